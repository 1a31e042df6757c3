#!/usr/bin/env bash
# The Windows SDK folder's CMake package, as each kind of build meets it. The staged windows-x86
# folder is copied to another place first: the package must find itself where it lies.
#   - configure-only, for compilers not at hand here (the variables their detection sets given on
#     the command line): Visual C++ and clang targeting the MSVC ABI get boardlink.lib, MinGW gets
#     libboardlink.dll.a, each with the DLL and the include folder; versions 1.0 and 1.1.0 are
#     taken, 1.2 and 2 refused; a 64-bit build, a build for Linux and a project with no language
#     are refused, each with its reason;
#   - a real configure with the x86_64 MinGW toolchain is refused with the 32-bit reason.
# Usage: check-windows-package.sh DIST WORK
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/work-folder.sh"
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: check-windows-package.sh DIST WORK" >&2; exit 2; }
dist=$(cd "$1" && pwd)
work=$2
errors=0
bad() {
  echo "FAIL: $*" >&2
  errors=$((errors + 1))
}

version=$(sed -n 's/^#define BOARDLINK_VERSION_\(MAJOR\|MINOR\|PATCH\) \+\([0-9]\+\).*/\2/p' \
          "$source_dir/boardlink/include/boardlink_version.h" | paste -sd.)
fresh_work "$work"
mkdir -p "$work/elsewhere"
work=$(cd "$work" && pwd)
cp -R "$dist/windows-x86" "$work/elsewhere/"
root=$work/elsewhere/windows-x86

# run_case NAME found|refused PATTERN CMAKE-ARGUMENTS...: PATTERN is an extended regular expression
# the configure's output must match, its blanks and line breaks run together.
run_case() {
  local name=$1 expect=$2 pattern=$3 code=0
  shift 3
  rm -rf "$work/$name"
  cmake "$@" > "$work/$name.log" 2>&1 || code=$?
  local said
  said=$(tr -s ' \n' '  ' < "$work/$name.log")
  if [ "$expect" = found ] && [ "$code" -ne 0 ]; then
    bad "$name: the configure failed:"; cat "$work/$name.log" >&2; return
  fi
  if [ "$expect" = refused ] && [ "$code" -eq 0 ]; then
    bad "$name: the configure took the package:"; cat "$work/$name.log" >&2; return
  fi
  if ! grep -Eq -- "$pattern" <<< "$said"; then
    bad "$name: the output does not match '$pattern':"; cat "$work/$name.log" >&2; return
  fi
  echo "ok: $name ($expect)"
}

check=(-S "$here/config" -DCMAKE_PREFIX_PATH="$root" -DEXPECT_ROOT="$root" -DEXPECT_VERSION="$version")
windows32=(-DPRETEND_WIN32=1 -DPRETEND_CMAKE_SIZEOF_VOID_P=4)
as_expected="boardlink::boardlink: as expected"
#        name                  expect   pattern                                   arguments
run_case msvc                  found    "$as_expected"                            "${check[@]}" -B "$work/msvc" "${windows32[@]}" -DPRETEND_MSVC=1 -DEXPECT_IMPLIB=boardlink.lib
run_case clang-msvc-abi        found    "$as_expected"                            "${check[@]}" -B "$work/clang-msvc-abi" "${windows32[@]}" -DEXPECT_IMPLIB=boardlink.lib
run_case mingw                 found    "$as_expected"                            "${check[@]}" -B "$work/mingw" "${windows32[@]}" -DPRETEND_MINGW=1 -DEXPECT_IMPLIB=libboardlink.dll.a
run_case version-1.0           found    "$as_expected"                            "${check[@]}" -B "$work/version-1.0" "${windows32[@]}" -DPRETEND_MSVC=1 -DEXPECT_IMPLIB=boardlink.lib -DREQUEST_VERSION=1.0
run_case version-exact         found    "$as_expected"                            "${check[@]}" -B "$work/version-exact" "${windows32[@]}" -DPRETEND_MSVC=1 -DEXPECT_IMPLIB=boardlink.lib -DREQUEST_VERSION="$version"
run_case version-1.2           refused  'compatible with requested version "1\.2"' "${check[@]}" -B "$work/version-1.2" "${windows32[@]}" -DPRETEND_MSVC=1 -DREQUEST_VERSION=1.2
run_case version-2             refused  'compatible with requested version "2"'   "${check[@]}" -B "$work/version-2" "${windows32[@]}" -DPRETEND_MSVC=1 -DREQUEST_VERSION=2
run_case msvc-64-bit           refused  'is a 32-bit \(x86\) DLL, and this build makes 64-bit programs.*-A Win32' \
                                                                                  "${check[@]}" -B "$work/msvc-64-bit" -DPRETEND_WIN32=1 -DPRETEND_MSVC=1 -DPRETEND_CMAKE_SIZEOF_VOID_P=8
run_case not-windows           refused  'SDK for 32-bit Windows programs, and this build is for' \
                                                                                  "${check[@]}" -B "$work/not-windows" -DPRETEND_CMAKE_SIZEOF_VOID_P=4
run_case no-language           refused  'enable C or C\+\+'                       "${check[@]}" -B "$work/no-language" -DPRETEND_WIN32=1

# A real 64-bit Windows compiler.
run_case mingw-x86_64          refused  'is a 32-bit \(x86\) DLL, and this build makes 64-bit programs' \
  -S "$here/app" -B "$work/mingw-x86_64" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw-x86_64.cmake" \
  -Dboardlink_DIR="$root/cmake"

if [ "$errors" -gt 0 ]; then
  echo "check-windows-package.sh: $errors faults" >&2
  exit 1
fi
echo "check-windows-package.sh: the package of $dist/windows-x86 behaves for every build"
