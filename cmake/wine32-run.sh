#!/usr/bin/env bash
# Runs one 32-bit Windows program under 32-bit Wine, the way a host loads the DLL users receive.
# 32-bit Wine is a 32-bit Linux program, which this kernel cannot run itself: it runs under
# qemu's user-mode emulation through the qemu-i386 binfmt_misc entry, enabled for the length of
# the run only (scripts/qemu-i386.sh).
#
# Usage: wine32-run.sh [--pass REGEX] PROGRAM.exe [ARGUMENTS...]
#
# With --pass the run is judged by the program's own summary line: it passes when a line of its
# output matches REGEX (an extended regular expression), whatever the exit status. Wine under
# the emulation may end a program that finished cleanly with "wine client error ... Bad address"
# or "qemu: uncaught target signal 11", and may report a crash as a clean exit.
#
# The Wine prefix is made on first use (16 to 18 minutes measured on the 2-core development
# machine under the emulation) and kept outside the clone, for every later run on the machine:
# BOARDLINK_WINE32_PREFIX, by default ${XDG_CACHE_HOME:-$HOME/.cache}/boardlink/wine32-prefix.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver

fail() {
  echo "wine32-run.sh: $*" >&2
  exit 1
}

[ -x /usr/bin/qemu-i386 ] ||
  fail "qemu-i386 is missing: install qemu-user (scripts/deps.sh does, as root or with sudo)"
[ -x "$wine" ] && [ -d /usr/lib/i386-linux-gnu/wine ] ||
  fail "32-bit Wine is missing: install wine32:i386 (scripts/deps.sh adds the i386 architecture and installs it, as root or with sudo)"

if [ -z "${BOARDLINK_WINE32_ENTRY_HELD:-}" ]; then
  # Everything below, prefix set-up included, runs with the qemu-i386 entry enabled.
  BOARDLINK_WINE32_ENTRY_HELD=1 exec "$here/../scripts/qemu-i386.sh" run "${BASH_SOURCE[0]}" "$@"
fi
unset BOARDLINK_WINE32_ENTRY_HELD

pass=""
if [ "${1:-}" = --pass ]; then
  [ $# -ge 2 ] || fail "--pass needs a regular expression"
  pass=$2
  shift 2
fi
[ $# -gt 0 ] || fail "usage: wine32-run.sh [--pass REGEX] PROGRAM.exe [ARGUMENTS...]"
[ -f "$1" ] || fail "no program $1"

if [ -n "${BOARDLINK_WINE32_PREFIX:-}" ]; then
  prefix=$BOARDLINK_WINE32_PREFIX
elif [ -n "${XDG_CACHE_HOME:-}" ] || [ -n "${HOME:-}" ]; then
  prefix=${XDG_CACHE_HOME:-$HOME/.cache}/boardlink/wine32-prefix
else
  fail "no place for the Wine prefix: set BOARDLINK_WINE32_PREFIX (or HOME)"
fi
case $prefix in
  /*) ;;
  *) fail "the Wine prefix must be an absolute path: $prefix" ;;
esac
export WINEPREFIX=$prefix WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# Mono and Gecko are never installed, nor menu entries for the prefix's programs.
setup_overrides=mscoree,mshtml,winemenubuilder.exe=
# Every Wine process costs about a minute of CPU time under the emulation. The first program of
# a session starts wineboot, which starts services.exe and its services, explorer.exe and
# winemenubuilder.exe; a test program needs none of them (no window, no service, no menu), so in
# its session they stay off: about 2 minutes a run instead of 4 to 7. Wine still starts a wineboot
# process, which ends at once with its program switched off.
run_overrides=${WINEDLLOVERRIDES:-mscoree,mshtml,wineboot.exe,services.exe,explorer.exe,winemenubuilder.exe=}

# A 32-bit program must start at all: a cheap check that gives a clear message when the kernel
# does not hand 32-bit programs to qemu.
version=$("$wine" --version 2>&1) ||
  fail "cannot start 32-bit Wine ($wine): $version; check 'scripts/qemu-i386.sh status' and /proc/sys/fs/binfmt_misc"

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.boardlink-ready" ]; then
    # Only a prefix this script began may be thrown away: the directory could be anything.
    if [ -e "$prefix" ] && [ ! -f "$prefix/.boardlink-making" ] && [ -n "$(ls -A "$prefix" 2>/dev/null)" ]; then
      fail "$prefix is not empty and not a Wine prefix this script made: remove it, or set BOARDLINK_WINE32_PREFIX to another directory"
    fi
    rm -rf "$prefix"
    mkdir -p "$prefix"
    touch "$prefix/.boardlink-making"
    echo "wine32-run.sh: making the 32-bit Wine prefix $prefix (minutes under the emulation, once per machine)" >&2
    start=$SECONDS
    WINEDLLOVERRIDES=$setup_overrides "$wine" wineboot -i >/dev/null 2>&1 || true
    # Without the crash dialog a crashing program prints a backtrace and ends instead of waiting.
    WINEDLLOVERRIDES=$setup_overrides "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
      /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    "$wineserver" -w
    [ -f "$prefix/system.reg" ] && [ -d "$prefix/drive_c/windows/system32" ] ||
      fail "wineboot did not make the prefix $prefix (run WINEPREFIX=$prefix WINEARCH=win32 $wine wineboot -i to see why)"
    grep -q '#arch=win32' "$prefix/system.reg" || fail "the prefix $prefix is not a 32-bit one"
    touch "$prefix/.boardlink-ready"
    rm -f "$prefix/.boardlink-making"
    echo "wine32-run.sh: the prefix took $((SECONDS - start)) s" >&2
  fi
) 9>"$prefix.lock"

export WINEDLLOVERRIDES=$run_overrides
if [ -z "$pass" ]; then
  code=0
  "$wine" "$@" || code=$?
  "$wineserver" -w || true
  exit "$code"
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
code=0
"$wine" "$@" 2>&1 | tee "$output" || code=$?
"$wineserver" -w || true
if tr -d '\r' < "$output" | grep -Eq -- "$pass"; then
  exit 0
fi
echo "wine32-run.sh: no line of the output matches '$pass' (exit status $code): the program failed or did not finish" >&2
exit 1
