#!/usr/bin/env bash
# Every test suite: installs what is missing, then builds and runs
#   native       unit tests of every export against the simulated board, the tools, the readers,
#                the examples, the bindings (mono, pytest); the library installed into a
#                throwaway prefix and a C program built against it (label package)
#   native-asan  the library, the simulated board, the readers and their tests under
#                AddressSanitizer and UndefinedBehaviorSanitizer
#   native-tsan  the same under ThreadSanitizer (the request lock test among them)
#   fuzz         a short libFuzzer run over every export, the readers and the replay (clang)
#   win32        the static check of the 32-bit DLLs users receive, both DLLs and boardctl.exe run
#                under 32-bit Wine through qemu's user-mode emulation; dist/ gathered and checked,
#                its CMake package, and a C program with the C examples built against the
#                simulator's SDK folder and run under 32-bit Wine (label package)
#   win64        the unit tests, the Windows port and the forwarder under wine64, with Xvfb
# The two Windows suites share one Wine session (scripts/wine-session.sh): one wineserver for
# both, in the clone's own prefix, made on first use.
#
# Usage: test.sh [PRESET...]   (every preset above, in that order, when none is named)
# It ends with one line per preset: its build and test seconds and its three slowest tests.
# CI runs exactly this script, with no argument.
set -euo pipefail
cd "$(dirname "$0")/.."
all=(native native-asan native-tsan fuzz win32 win64)

# Inside the Windows suites' session (see below): run the presets named, then stop.
if [ "${1:-}" = --in-wine-session ]; then
  shift
  inner=1
  : "${BOARDLINK_TEST_SUMMARY:=/dev/stdout}"
else
  inner=""
  for preset in "$@"; do
    case " ${all[*]} " in
      *" $preset "*) ;;
      *) echo "test.sh: no preset $preset (the presets: ${all[*]})" >&2; exit 2 ;;
    esac
  done
  scripts/deps.sh
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=("${all[@]}")
jobs=$(nproc)

# Each preset's line of the summary, kept in a file the session's run adds to as well.
if [ -z "$inner" ]; then
  BOARDLINK_TEST_SUMMARY=$(mktemp)
  export BOARDLINK_TEST_SUMMARY
  start=$SECONDS
  finish() {
    local code=$?
    echo
    echo "== time per preset (build, test, the three slowest tests)"
    cat "$BOARDLINK_TEST_SUMMARY"
    rm -f "$BOARDLINK_TEST_SUMMARY"
    if [ "$code" -eq 0 ]; then
      echo "== all suites passed in $((SECONDS - start)) s"
    else
      echo "== a suite failed, after $((SECONDS - start)) s"
    fi
  }
  trap finish EXIT
fi

# The three slowest tests of a CTest log: "name 12.3 s, ...".
slowest() {
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .*]*[A-Za-z][^0-9]* \([0-9.]*\) sec$/\2 \1/p' "$1" |
    sort -rn | head -n 3 | awk '{printf "%s%s %s s", (NR > 1 ? ", " : ""), $2, $1}'
}

# run_preset PRESET: configures, builds and tests it, and adds its line to the summary. A preset
# that fails does not stop the others: the run says everything that failed, then fails.
run_preset() {
  local preset=$1 begun built code=0 log
  echo "== $preset: build"
  begun=$SECONDS
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
    printf '%-12s build FAILED after %d s\n' "$preset" "$((SECONDS - begun))" >> "$BOARDLINK_TEST_SUMMARY"
    return 1
  fi
  built=$((SECONDS - begun))
  echo "== $preset: test"
  log=build/$preset/test-output.txt
  begun=$SECONDS
  set +e
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  code=${PIPESTATUS[0]}
  set -e
  printf '%-12s build %4d s, test %4d s; slowest: %s%s\n' "$preset" "$built" "$((SECONDS - begun))" \
    "$(slowest "$log")" "$([ "$code" -eq 0 ] || echo "; FAILED")" >> "$BOARDLINK_TEST_SUMMARY"
  return "$code"
}

failed=0
windows=()
for preset in "${presets[@]}"; do
  case $preset in
    win32|win64)
      if [ -n "$inner" ]; then run_preset "$preset" || failed=1; else windows+=("$preset"); fi
      ;;
    *) run_preset "$preset" || failed=1 ;;
  esac
done
if [ ${#windows[@]} -gt 0 ]; then
  scripts/with-display.sh scripts/wine-session.sh scripts/test.sh --in-wine-session "${windows[@]}" || failed=1
fi
exit "$failed"
