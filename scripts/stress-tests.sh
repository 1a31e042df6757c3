#!/usr/bin/env bash
# The flake hunt: runs the native test suites many times over, each run pinned to one core that a
# busy loop keeps busy at the same time, so that every test meets a slow, crowded machine and its
# threads and processes run in orders a quiet machine never shows. At the end it lists every test
# that failed even once, how many times and how (failed, timed out), with its output. CI does not
# run it; run it before you stop work on anything that touches threads, processes or waits.
#
#   scripts/stress-tests.sh [--rounds N] [--presets LIST] [--jobs N] [--core N] [--timeout SECONDS]
#                           [--parallel] [-R REGEX]
#
#   --rounds N        runs of each preset's suite (default 20)
#   --presets LIST    comma-separated, from native, native-asan, native-tsan (default all three)
#   --jobs N          tests run at once on the core (ctest -j; default 4)
#   --core N          the core to pin to (default the last one this shell may use)
#   --timeout S       the limit of each test that sets none of its own (default 300): a test that
#                     hangs is a failure (Timeout), never a stress run that hangs
#   --parallel        run the presets side by side, each on a core of its own with a busy loop of its
#                     own (needs a core per preset); otherwise one after another on one core
#   -R REGEX          only the tests whose names match (ctest -R), to hunt one flake down
#
# Each preset is configured (when build/<preset> has no cache yet) and built first, unpinned. The
# output of every run is kept under build/<preset>/stress/<time>-<pid>/: round-N.log (what ctest
# said, with each failed test's output) and round-N.xml (JUnit, each test's output). Exit status 0
# when every test passed in every round, 1 when any test failed or timed out, 2 for bad usage or a
# build that failed, 130 when interrupted with nothing found. Ctrl-C stops the runs and the busy
# loops, and still lists what was found in the rounds that ran to their end.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)

usage() {
  sed -n '8,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
die() {
  echo "stress-tests: $*" >&2
  exit 2
}
whole_number() { [[ $1 =~ ^[0-9]+$ ]] && [ "${#1}" -le 6 ] && [ "$((10#$1))" -ge "$2" ]; }

rounds=20 jobs=4 timeout=300 core="" parallel=no regex="" presets_text="native,native-asan,native-tsan"
while [ $# -gt 0 ]; do
  case $1 in
    --rounds|--presets|--jobs|--core|--timeout|-R)
      [ $# -ge 2 ] || die "$1 needs a value (see --help)"
      case $1 in
        --rounds) rounds=$2 ;;
        --presets) presets_text=$2 ;;
        --jobs) jobs=$2 ;;
        --core) core=$2 ;;
        --timeout) timeout=$2 ;;
        -R) regex=$2 ;;
      esac
      shift 2 ;;
    --rounds=*) rounds=${1#*=}; shift ;;
    --presets=*) presets_text=${1#*=}; shift ;;
    --jobs=*) jobs=${1#*=}; shift ;;
    --core=*) core=${1#*=}; shift ;;
    --timeout=*) timeout=${1#*=}; shift ;;
    --parallel) parallel=yes; shift ;;
    -h|--help) usage ;;
    *) die "unknown argument '$1' (see --help)" ;;
  esac
done
whole_number "$rounds" 1 || die "--rounds must be a whole number from 1, not '$rounds'"
whole_number "$jobs" 1 || die "--jobs must be a whole number from 1, not '$jobs'"
whole_number "$timeout" 1 || die "--timeout must be a whole number of seconds from 1, not '$timeout'"
rounds=$((10#$rounds)) jobs=$((10#$jobs)) timeout=$((10#$timeout))

IFS=, read -r -a presets <<< "$presets_text"
[ "${#presets[@]}" -gt 0 ] || die "--presets names no preset"
declare -A seen_preset=()
for preset in "${presets[@]}"; do
  case $preset in
    native|native-asan|native-tsan) ;;
    *) die "'$preset' is not a native preset (native, native-asan, native-tsan)" ;;
  esac
  [ -z "${seen_preset[$preset]:-}" ] || die "the preset $preset is named twice"
  seen_preset[$preset]=1
done

command -v taskset >/dev/null || die "taskset is missing (Debian package util-linux)"
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || die "python3 is missing: it reads the runs' JUnit files"

# The cores this shell may run on, from a list such as 0-3,8,10-11.
allowed=()
allowed_text=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
IFS=, read -r -a ranges <<< "$allowed_text"
for range in "${ranges[@]}"; do
  if [[ $range =~ ^([0-9]+)-([0-9]+)$ ]]; then
    for ((c = BASH_REMATCH[1]; c <= BASH_REMATCH[2]; c++)); do allowed+=("$c"); done
  elif [[ $range =~ ^[0-9]+$ ]]; then
    allowed+=("$range")
  fi
done
[ "${#allowed[@]}" -gt 0 ] || die "cannot tell which cores this shell may use"
lanes=1
[ "$parallel" = yes ] && lanes=${#presets[@]}
[ "$lanes" -le "${#allowed[@]}" ] || die "--parallel needs a core for each of the ${#presets[@]} presets; ${#allowed[@]} can be used"
cores=()
if [ -n "$core" ]; then
  whole_number "$core" 0 || die "--core must be a core number, not '$core'"
  core=$((10#$core))
  found=no
  for c in "${allowed[@]}"; do [ "$c" != "$core" ] || found=yes; done
  [ "$found" = yes ] || die "core $core is not one this shell may use (${allowed_text})"
  cores+=("$core")
  for c in "${allowed[@]}"; do
    [ "${#cores[@]}" -lt "$lanes" ] || break
    [ "$c" = "$core" ] || cores+=("$c")
  done
else
  for ((i = ${#allowed[@]} - 1; i >= 0 && ${#cores[@]} < lanes; i--)); do cores+=("${allowed[i]}"); done
fi

# Configured and built first, with every core: the hunt is in the runs, not in the build.
for preset in "${presets[@]}"; do
  if [ ! -f "$source_dir/build/$preset/CMakeCache.txt" ]; then
    echo "stress-tests: configuring $preset"
    (cd "$source_dir" && cmake --preset "$preset" >/dev/null) || die "configuring $preset failed"
  fi
  echo "stress-tests: building $preset"
  (cd "$source_dir" && cmake --build --preset "$preset" -j "$(nproc)" >/dev/null) ||
    die "building $preset failed: run cmake --build --preset $preset to see why"
done

# A preset with no test the filter takes (the sanitizer presets build no boardctl, say) has
# nothing to hunt: it is left out, and said so, rather than counted as a failed run.
if [ -n "$regex" ]; then
  kept=()
  for preset in "${presets[@]}"; do
    listed=$(ctest --test-dir "$source_dir/build/$preset" -N -R "$regex" 2>/dev/null) || listed=""
    count=$(printf '%s\n' "$listed" | sed -n 's/^Total Tests: *//p')
    if [ "${count:-0}" -gt 0 ]; then
      kept+=("$preset")
    else
      echo "stress-tests: $preset has no test matching '$regex': left out"
    fi
  done
  [ ${#kept[@]} -gt 0 ] || die "no preset has a test matching '$regex'"
  presets=("${kept[@]}")
fi

stamp=$(date +%Y%m%d-%H%M%S)-$$
declare -A log_dir=()
for preset in "${presets[@]}"; do
  log_dir[$preset]=$source_dir/build/$preset/stress/$stamp
  mkdir -p "${log_dir[$preset]}" || die "cannot make ${log_dir[$preset]}"
done

# One lane: the preset's rounds on `core`, with a busy loop pinned to the same core for as long
# as they run. It ends the busy loop and the ctest run under way however it ends.
run_lane() {
  local preset=$1 lane_core=$2 busy="" run=""
  local dir=${log_dir[$preset]}
  stop_lane() {
    [ -z "$run" ] || kill -TERM -- "-$run" 2>/dev/null
    [ -z "$busy" ] || kill "$busy" 2>/dev/null
    [ -z "$run" ] || wait "$run" 2>/dev/null
    [ -z "$busy" ] || wait "$busy" 2>/dev/null
    run="" busy=""
  }
  trap 'stop_lane; exit 130' INT TERM
  trap stop_lane EXIT
  taskset -c "$lane_core" sh -c 'while :; do :; done' &
  busy=$!
  local round started filter=()
  [ -z "$regex" ] || filter=(-R "$regex")
  for ((round = 1; round <= rounds; round++)); do
    started=$SECONDS
    # A session of its own, so that the run and every test it started can be stopped together.
    taskset -c "$lane_core" setsid ctest --test-dir "$source_dir/build/$preset" -j "$jobs" --timeout "$timeout" \
      --output-on-failure --output-junit "$dir/round-$round.xml" "${filter[@]}" > "$dir/round-$round.log" 2>&1 &
    run=$!
    wait "$run"
    local code=$?
    run=""
    : > "$dir/round-$round.done"  # the round ran to its end: the summary counts it
    local failed
    failed=$(sed -n '/^The following tests FAILED:/,$p' "$dir/round-$round.log" | grep -c ' - ' || true)
    echo "stress-tests: $preset round $round/$rounds on core $lane_core: $failed failed, ctest exit $code ($((SECONDS - started)) s)"
  done
}

lane_pids=()
stop_all() {
  for pid in "${lane_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${lane_pids[@]}"; do wait "$pid" 2>/dev/null; done
  lane_pids=()
}
trap 'echo "stress-tests: interrupted; what was found so far:" >&2; stop_all; interrupted=yes' INT TERM
interrupted=no

echo "stress-tests: ${presets[*]}, $rounds rounds each, ctest -j $jobs, each run pinned to one core beside a busy loop on it"
if [ "$parallel" = yes ]; then
  for i in "${!presets[@]}"; do
    run_lane "${presets[i]}" "${cores[i]}" &
    lane_pids+=($!)
  done
  for pid in "${lane_pids[@]}"; do wait "$pid"; done
else
  for preset in "${presets[@]}"; do
    [ "$interrupted" = no ] || break
    run_lane "$preset" "${cores[0]}" &
    lane_pids=($!)
    wait "${lane_pids[0]}"
  done
fi
lane_pids=()

# What failed: each round's list of failed tests (with how: Failed, Timeout, Not Run, ...) from its
# ctest output, and each failed test's own output from the round's JUnit file.
summary_args=()
for preset in "${presets[@]}"; do summary_args+=("$preset" "${log_dir[$preset]}"); done
"$python" - "$rounds" "${summary_args[@]}" <<'PYTHON'
import collections
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

rounds = int(sys.argv[1])
pairs = list(zip(sys.argv[2::2], sys.argv[3::2]))
LINES_SHOWN = 120
failures = collections.OrderedDict()  # (preset, test) -> [(round, how, output)]
ran = {}
for preset, folder in pairs:
    ran[preset] = 0
    for number in range(1, rounds + 1):
        out = os.path.join(folder, "round-{}.log".format(number))
        if not os.path.exists(os.path.join(folder, "round-{}.done".format(number))):
            continue
        ran[preset] += 1
        with open(out, errors="replace") as file:
            text = file.read()
        listed = text.split("The following tests FAILED:", 1)
        failed = re.findall(r"^\s*\d+ - (.+) \(([^()]+)\)\s*$", listed[1], re.M) if len(listed) == 2 else []
        if len(listed) != 2 and "tests passed" not in text:
            failed = [("(the ctest run itself)", "no result")]
        outputs = {}
        try:
            for case in ElementTree.parse(os.path.join(folder, "round-{}.xml".format(number))).getroot().iter("testcase"):
                outputs[case.get("name")] = case.findtext("system-out") or ""
        except (OSError, ElementTree.ParseError):
            pass
        for name, how in failed:
            output = outputs.get(name, text if name.startswith("(") else "")
            failures.setdefault((preset, name), []).append((number, how, output))

print()
print("stress-tests: rounds run: " + ", ".join("{} {} of {}".format(p, ran[p], rounds) for p, _ in pairs))
if not failures:
    print("stress-tests: every test passed in every round")
else:
    print("stress-tests: {} test(s) failed at least once:".format(len(failures)))
    for (preset, name), runs in failures.items():
        kinds = collections.Counter(how for _, how, _ in runs)
        print("  {}  {}: failed in {} of {} rounds ({})".format(
            preset, name, len(runs), ran[preset], ", ".join("{} {}".format(k, n) for k, n in kinds.items())))
    for (preset, name), runs in failures.items():
        for number, how, output in runs:
            lines = output.rstrip("\n").split("\n")
            print()
            print("---- {} {}, round {} ({}){} ----".format(
                preset, name, number, how, ": its last {} lines".format(LINES_SHOWN) if len(lines) > LINES_SHOWN else ""))
            print("\n".join(lines[-LINES_SHOWN:]))
print()
for preset, folder in pairs:
    print("stress-tests: {} logs: {}".format(preset, folder))
sys.exit(1 if failures else 0)
PYTHON
status=$?
[ "$interrupted" = no ] || [ "$status" -ne 0 ] || status=130
exit "$status"
