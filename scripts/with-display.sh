#!/usr/bin/env bash
# Runs a command with a private Xvfb display (Wine needs a display driver to create windows).
# Xvfb picks a free display number itself and writes it once it is ready (-displayfd), so two
# runs on one machine never take the same number, and nothing waits on a guess.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: with-display.sh COMMAND [ARGUMENTS...]" >&2; exit 2; }
ready=$(mktemp -u)
mkfifo -m 600 "$ready"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  rm -f "$ready"
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
# Held open for reading and writing, the FIFO never blocks its opening; Xvfb writes the number
# when it accepts clients. Until then the loop looks each second whether Xvfb still runs.
exec 4<>"$ready"
display=""
for _ in $(seq 120); do
  read -r -t 1 display <&4 && break
  kill -0 "$xvfb" 2>/dev/null || break
done
exec 4<&-
[ -n "$display" ] || { echo "with-display.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
"$@"
