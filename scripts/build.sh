#!/usr/bin/env bash
# The main job: installs what is missing, builds every preset's deliverables (what users receive
# and the programs of the session below; the tests are scripts/test.sh's), gathers what users
# receive in dist/, and runs a short session of the library against the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

for preset in native win32 win64; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target deliverables
done

echo "== dist"
# What users receive, gathered as the package tests gather it (scripts/stage-dist.sh), and checked.
rm -rf dist
scripts/stage-dist.sh --win32 build/win32 --win64 build/win64 dist
scripts/check-dist.sh --built build/win32 dist
find dist -maxdepth 2 | sort

echo "== a session of the library on the simulated board"
build/native/bin/boardlink_smoke

echo
echo "== boardctl on the simulator"
boardctl=build/native/bin/boardctl
image=build/native/sample-image.raw
head -c 196608 /dev/zero | tr '\0' '\125' > "$image"
export BOARDLINK_SIM_SETTINGS=examples/simulator.ini BOARDLINK_TRACE=build/native/boardctl-trace.txt
rm -f "$BOARDLINK_TRACE"
set -x
"$boardctl" info
"$boardctl" move horizontal 12000 --speed 200 --wait
"$boardctl" heads get temperature
"$boardctl" print "$image" --length 4096
"$boardctl" --json read 0x0E
set +x
echo "== the last lines of that session's trace ($BOARDLINK_TRACE)"
tail -n 4 "$BOARDLINK_TRACE"
echo "== the same session told in the board's terms, and written as a capture for Wireshark"
session=build/native/boardctl-session.txt
mv "$BOARDLINK_TRACE" "$session"
unset BOARDLINK_TRACE
set -x
"$boardctl" trace "$session" > build/native/boardctl-session-decoded.txt
grep -m 3 -E "motor control :=|horizontal move :=|image length :=" build/native/boardctl-session-decoded.txt
"$boardctl" trace "$session" --pcap build/native/boardctl-session.pcapng
set +x
