#!/usr/bin/env bash
# Runs a command with a private Xvfb display (Wine needs a display driver to create windows), and
# stops the display and the project's wineserver afterwards.
#
# Xvfb picks a free display number itself and writes it on a pipe (-displayfd) once it accepts
# clients: two runs at once on one machine never take the same display, and nothing waits by the
# clock for the display to come up.
set -euo pipefail
exec {from_xvfb}< <(exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>&1 >/dev/null 2>&1)
xvfb=$!
cleanup() {
  WINEPREFIX=${BOARDLINK_WINEPREFIX:-$(pwd)/build/wineprefix} /usr/lib/wine/wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
display=""
read -r -t 60 -u "$from_xvfb" display || true
exec {from_xvfb}<&-
[[ $display =~ ^[0-9]+$ ]] || { echo "Xvfb did not start a display within a minute" >&2; exit 1; }
export DISPLAY=":$display"
"$@"
