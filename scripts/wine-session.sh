#!/usr/bin/env bash
# Runs a command (a test suite) with one wineserver kept for its whole length in each of the
# tests' Wine prefixes (cmake/wine-prefix.sh), instead of one per Windows program: a program
# then starts in a twentieth of a second instead of more than one. The prefixes are made first
# when they are not there yet, and booted once (boardlink_wine_boot).
#
# Usage: wine-session.sh COMMAND [ARGUMENTS...]   (run it inside scripts/with-display.sh when
# the command's programs make windows: explorer.exe takes the display it starts with)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../cmake/wine-prefix.sh"
[ $# -gt 0 ] || { echo "usage: wine-session.sh COMMAND [ARGUMENTS...]" >&2; exit 2; }

prefixes=("$(boardlink_wine_prefix64)")
[ "$(boardlink_wine_prefix32)" = "${prefixes[0]}" ] || prefixes+=("$(boardlink_wine_prefix32)")

ours=()
cleanup() {
  local prefix
  for prefix in "${ours[@]}"; do
    WINEPREFIX=$prefix "$boardlink_wineserver" -k 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

session=""
for prefix in "${prefixes[@]}"; do
  boardlink_wine_make_prefix "$prefix"
  code=0
  boardlink_wine_boot "$prefix" || code=$?
  case $code in
    0) ours+=("$prefix") ;;
    2) ;;  # a server of someone else's runs for this prefix already: it is used, and left running
    *) exit 1 ;;
  esac
  session+="${session:+:}$prefix"
done
export BOARDLINK_WINE_SESSION=$session
code=0
"$@" || code=$?
exit "$code"
