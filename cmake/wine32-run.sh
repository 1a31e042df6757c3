#!/usr/bin/env bash
# Runs one 32-bit Windows program under 32-bit Wine, the way a host loads the DLL users receive.
# 32-bit Wine is a 32-bit Linux program, which this kernel cannot run itself: it runs under
# qemu's user-mode emulation, started here directly (no binfmt_misc entry, nothing machine-wide),
# in the WoW64 side of the tests' 64-bit prefix (cmake/wine-prefix.sh). The program's Windows
# services, where it needs any, are the prefix's own 64-bit ones, which run natively.
#
# Usage: wine32-run.sh [--pass REGEX] PROGRAM.exe [ARGUMENTS...]
#
# With --pass the run is judged by the program's own summary line: it passes when a line of its
# output matches REGEX (an extended regular expression), whatever the exit status. A Windows
# program's exit status through Wine and the emulation is no proof that it ran to its end.
#
# qemu-i386 must be version 8 or later (scripts/deps.sh installs it): 7.2 spends about a minute
# of every 32-bit Wine start tracking the guest's memory map. BOARDLINK_QEMU_I386 names another.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
wine=/usr/lib/wine/wine
qemu=${BOARDLINK_QEMU_I386:-/usr/bin/qemu-i386}

fail() {
  echo "wine32-run.sh: $*" >&2
  exit 1
}

[ -x "$qemu" ] || fail "$qemu is missing: install qemu-user (scripts/deps.sh does, as root or with sudo)"
qemu_version=$("$qemu" --version 2>/dev/null | sed -n '1s/.* version \([0-9][0-9]*\)\..*/\1/p')
[ -n "$qemu_version" ] || fail "$qemu --version does not say its version"
[ "$qemu_version" -ge 8 ] ||
  fail "$qemu is version $qemu_version, which takes about a minute to start each 32-bit Wine process: run scripts/deps.sh (it installs qemu-user from bookworm-backports)"
[ -x "$wine" ] && [ -d /usr/lib/i386-linux-gnu/wine ] ||
  fail "32-bit Wine is missing: install wine32:i386 (scripts/deps.sh adds the i386 architecture and installs it, as root or with sudo)"

pass=""
if [ "${1:-}" = --pass ]; then
  [ $# -ge 2 ] || fail "--pass needs a regular expression"
  pass=$2
  shift 2
fi
[ $# -gt 0 ] || fail "usage: wine32-run.sh [--pass REGEX] PROGRAM.exe [ARGUMENTS...]"
[ -f "$1" ] || fail "no program $1"

export WINEPREFIX
WINEPREFIX=$(boardlink_wine_prefix32)
boardlink_wine_make_prefix "$WINEPREFIX" || fail "no Wine prefix"
# Outside a session (scripts/wine-session.sh), the prefix is booted for this run, and the
# server ends two seconds after the last of the programs it serves.
boardlink_wine_in_session "$WINEPREFIX" || boardlink_wine_boot "$WINEPREFIX" 2 || [ $? -eq 2 ] || fail "no wineserver"
export WINEDEBUG=${WINEDEBUG:--all}
# The prefix is booted already: its services run as 64-bit programs. A 32-bit one that started
# them itself would start them under the emulation.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}
# Wine's loader starts itself again once to set its address space up; under qemu, started
# directly, that second start would go to the kernel, which cannot run it. The variable is the
# one the loader sets for that second start.
export WINELOADERNOEXEC=1

if [ -z "$pass" ]; then
  code=0
  "$qemu" "$wine" "$@" || code=$?
  exit "$code"
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
set +e
"$qemu" "$wine" "$@" 2>&1 | tee "$output"
code=${PIPESTATUS[0]}
set -e
# grep reads the whole file (no -q): under pipefail an early exit would fail the pipeline.
if tr -d '\r' < "$output" | grep -E -- "$pass" >/dev/null; then
  exit 0
fi
echo "wine32-run.sh: no line of the output matches '$pass' (exit status $code): the program failed or did not finish" >&2
exit 1
