#!/usr/bin/env bash
# A C program built with the i686 MinGW toolchain against the staged windows-x86-sim folder
# through find_package (boardlink_DIR: the toolchain keeps package searches to its own root), the
# folder copied to another place first. With the C examples in the source, they are built into the
# same program (all_examples, cancel_wait's second thread among them), so one Wine start runs
# them all. Checked: the program imports boardlink.dll, the DLL copied beside it is the folder's,
# and under 32-bit Wine the program prints its summary line "boardlink_consumer: passed" (with the
# examples: ", with the C examples"); Wine's exit status under the emulation is no verdict.
# SETTINGS is the simulated board's setting file; the examples' own (examples/c/all_examples.ini)
# takes its place when they are built in.
# Usage: check-windows-consumer.sh DIST WORK SETTINGS
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/work-folder.sh"
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 3 ] || { echo "usage: check-windows-consumer.sh DIST WORK SETTINGS" >&2; exit 2; }
dist=$(cd "$1" && pwd)
work=$2
settings=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -f "$settings" ] || fail "no setting file $settings"

fresh_work "$work"
mkdir -p "$work/elsewhere"
work=$(cd "$work" && pwd)
cp -R "$dist/windows-x86-sim" "$work/elsewhere/"
root=$work/elsewhere/windows-x86-sim

examples=()
pass='^boardlink_consumer: passed$'
if [ -f "$source_dir/examples/c/all_examples.c" ]; then
  examples=(-DBOARDLINK_CONSUMER_EXAMPLES="$source_dir/examples/c")
  pass='^boardlink_consumer: passed, with the C examples$'
  # The board all the examples run on in one process, when they name one.
  if [ -f "$source_dir/examples/c/all_examples.ini" ]; then
    settings=$source_dir/examples/c/all_examples.ini
  fi
  echo "the C examples are in the source: built into the program, run on $settings"
else
  echo "examples/c/all_examples.c is not in the source yet: the program alone"
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
build=$work/build
cmake -S "$here/app" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw-i686.cmake" \
  -Dboardlink_DIR="$root/cmake" "${examples[@]}" > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "configuring the program failed"; }
cmake --build "$build" >> "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building the program failed"; }
program=$build/boardlink_consumer.exe
# The headers are read whole before they are searched: `objdump | grep -q` under pipefail fails
# whenever grep has its match and stops reading before objdump has written everything.
headers=$(i686-w64-mingw32-objdump -p "$program") || fail "objdump cannot read $program"
grep -q 'DLL Name: boardlink.dll' <<< "$headers" || fail "the program does not import boardlink.dll"
cmp -s "$build/boardlink.dll" "$root/boardlink.dll" || fail "the DLL beside the program is not the SDK folder's"
echo "built $program against $root; its boardlink.dll is the folder's"

BOARDLINK_SIM_SETTINGS="Z:$settings" "$source_dir/cmake/wine32-run.sh" --pass "$pass" "$program"
