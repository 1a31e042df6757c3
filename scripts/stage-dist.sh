#!/usr/bin/env bash
# Gathers what users receive into one folder: the main job's dist/, and the package tests' copy of
# it (so the tests check the files users get, gathered the same way).
#
# Usage: stage-dist.sh --win32 BUILD [--win64 BUILD] OUT
#
#   OUT/README.md            what each file is, and the first steps (packaging/dist-README.md)
#   OUT/windows-x86/         the board's DLL: the win32 build's component windows-x86
#   OUT/windows-x86-sim/     the simulator's DLL: its component windows-x86-sim
#                            (what each holds: cmake/install.cmake)
#   OUT/windows-x64/         the job forwarder: the win64 build's component windows-x64, when given
#   OUT/simulator.ini        every setting of the simulated board, with its default
#   OUT/docs/                docs/, the programmer's guide among them
#   OUT/examples/            examples/: the C, C# and Python examples and their setting files
#   OUT/bindings/            the .NET and Python bindings, as sources
#   OUT/wireshark/           the dissector, boardlink.lua, and its README
#
# Folders of the source that are not there yet are left out. The project's own build and test
# files in them (CMakeLists.txt, .gitignore, tests/) and anything a build or a run left behind
# (bin/, obj/, build/, Python caches) are not shipped. OUT must not exist, or be an empty folder:
# the script never deletes anything.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
  echo "stage-dist.sh: $*" >&2
  exit 1
}
usage="usage: stage-dist.sh --win32 BUILD [--win64 BUILD] OUT"

win32="" win64="" out=""
while [ $# -gt 0 ]; do
  case $1 in
    --win32|--win64)
      [ $# -ge 2 ] && [ -n "$2" ] || fail "$1 needs a build folder; $usage"
      [ -f "$2/CMakeCache.txt" ] || fail "$2 is not a configured build folder (no CMakeCache.txt)"
      if [ "$1" = --win32 ]; then win32=$2; else win64=$2; fi
      shift 2
      ;;
    -*) fail "unknown option $1; $usage" ;;
    *)
      [ -z "$out" ] || fail "more than one output folder; $usage"
      out=$1
      shift
      ;;
  esac
done
[ -n "$win32" ] || fail "$usage"
[ -n "$out" ] || fail "no output folder; $usage"
if [ -e "$out" ] || [ -L "$out" ]; then
  [ -d "$out" ] && [ ! -L "$out" ] && [ -z "$(ls -A "$out")" ] ||
    fail "$out exists and is not an empty folder: remove it first"
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The SDK folders, as the builds' install rules say.
install_component() {  # install_component BUILD COMPONENT
  cmake --install "$1" --component "$2" --prefix "$out/$2" >/dev/null ||
    fail "cmake --install $1 --component $2 failed (is the build done?)"
  [ -n "$(ls -A "$out/$2" 2>/dev/null)" ] || fail "$1 installs nothing for the component $2"
}
install_component "$win32" windows-x86
install_component "$win32" windows-x86-sim
if [ -n "$win64" ]; then
  install_component "$win64" windows-x64
fi

# Sources, without the project's build glue and without what builds and runs leave behind.
copy_tree() {  # copy_tree FROM TO
  mkdir -p "$2"
  tar -C "$1" --exclude=CMakeLists.txt --exclude=.gitignore --exclude=tests --exclude=bin --exclude=obj --exclude=build \
      --exclude=__pycache__ --exclude='*.pyc' --exclude='*.egg-info' --exclude=.pytest_cache \
      -cf - . | tar -C "$2" --no-same-owner -xf -
}

cp "$source_dir/packaging/dist-README.md" "$out/README.md"
cp "$source_dir/examples/simulator.ini" "$out/simulator.ini"
mkdir -p "$out/wireshark"
cp "$source_dir/tools/wireshark/boardlink.lua" "$source_dir/tools/wireshark/README.md" "$out/wireshark/"
for folder in docs examples bindings/dotnet bindings/python; do
  if [ -d "$source_dir/$folder" ]; then
    copy_tree "$source_dir/$folder" "$out/$folder"
  else
    echo "stage-dist.sh: $folder is not in the source yet; left out" >&2
  fi
done

echo "staged $out: $(find "$out" -type f | wc -l) files, $(du -sk "$out" | cut -f1) KiB"
