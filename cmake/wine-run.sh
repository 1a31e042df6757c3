#!/usr/bin/env bash
# Runs one 64-bit Windows program under wine64 in the tests' Wine prefix (cmake/wine-prefix.sh).
# CTest uses it as the emulator for every Windows test executable. The prefix is made on first
# use, under a lock, so parallel tests wait for one set-up. Inside scripts/wine-session.sh the
# session's wineserver and services serve the program: it starts in a twentieth of a second
# instead of more than one.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
export WINEPREFIX
WINEPREFIX=$(boardlink_wine_prefix64)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
boardlink_wine_make_prefix "$WINEPREFIX"
exec "$boardlink_wine64" "$@"
