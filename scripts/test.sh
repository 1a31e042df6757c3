#!/usr/bin/env bash
# Every test suite: installs what is missing, then builds and runs
#   native       unit tests of every export against the simulated board; the library installed
#                into a throwaway prefix and a C program built against it (label package)
#   native-asan  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   native-tsan  the same under ThreadSanitizer (the request lock test among them)
#   fuzz         a short libFuzzer run over every export (clang, ASan and UBSan)
#   win32        the static check of the 32-bit DLLs users receive, and both DLLs run under
#                32-bit Wine through qemu's user-mode emulation; dist/ gathered and checked, its
#                CMake package, and a C program with the C examples built against the simulator's
#                SDK folder and run under 32-bit Wine (label package)
#   win64        the unit tests, the Windows port and the forwarder under wine64, with Xvfb
# CI runs exactly this script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

run_preset() {
  local preset=$1
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs"
}

start=$SECONDS
run_preset native
run_preset native-asan
run_preset native-tsan
run_preset fuzz
run_preset win32
scripts/with-display.sh bash -c "$(declare -f run_preset); jobs=$jobs; run_preset win64"
echo "== all suites passed in $((SECONDS - start)) s"
