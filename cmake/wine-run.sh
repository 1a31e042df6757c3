#!/usr/bin/env bash
# Runs one 64-bit Windows program under wine64 in the project's own Wine prefix. CTest uses it
# as the emulator for every Windows test executable. The prefix is made on first use (under a
# lock, so parallel tests wait for one set-up) with the crash dialog switched off, so a crashing
# test prints a backtrace and ends instead of waiting for a click.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${BOARDLINK_WINEPREFIX:-$here/../build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.boardlink-ready" ]; then
    rm -rf "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.boardlink-ready"
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
