#!/usr/bin/env bash
# The main job: installs what is missing, builds every preset's deliverables, gathers the SDK in
# dist/, and runs a short session of the library against the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

for preset in native win32 win64; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo "== dist"
rm -rf dist
mkdir -p dist/windows-x86 dist/windows-x64
for file in boardlink.dll boardlink.lib libboardlink.dll.a boardlink.h boardlink_version.h boardlink.def; do
  cp "build/win32/bin/$file" dist/windows-x86/
done
if [ -f build/win64/bin/QuellmarEx.exe ]; then
  cp build/win64/bin/QuellmarEx.exe dist/windows-x64/
fi
find dist -type f | sort

echo "== smoke run on the simulated board"
build/native/bin/boardlink_smoke
