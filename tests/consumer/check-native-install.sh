#!/usr/bin/env bash
# The native build as a Linux user installs and uses it: `cmake --install` into a throwaway
# prefix, which is then moved (the packages must find themselves where they lie), and a C program
# configured and built against it with find_package and with pkg-config, then run on the
# simulated board.
#   - the library's names: libboardlink.so.X.Y.Z, the SONAME libboardlink.so.X linked to it,
#     libboardlink.so for linking; no run path into the build; the programs need the SONAME;
#   - the headers are the source's; nothing is installed but the library, its headers and its
#     two packages; the package files name no absolute path;
#   - both programs run and print the library's version, the simulator's, and "passed".
# Usage: check-native-install.sh BUILD WORK
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/work-folder.sh"
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: check-native-install.sh BUILD WORK" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

version=$(sed -n 's/^#define BOARDLINK_VERSION_\(MAJOR\|MINOR\|PATCH\) \+\([0-9]\+\).*/\2/p' \
          "$source_dir/boardlink/include/boardlink_version.h" | paste -sd.)
major=${version%%.*}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "cannot read the version from boardlink_version.h ($version)"

fresh_work "$work"
work=$(cd "$work" && pwd)
cmake --install "$build" --prefix "$work/installed" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
lib=$prefix/lib
echo "installed into $work/installed, moved to $prefix"

# The library's names.
real=libboardlink.so.$version
[ -f "$lib/$real" ] && [ ! -L "$lib/$real" ] || fail "lib/$real is missing or not a file"
[ "$(readlink "$lib/libboardlink.so.$major")" = "$real" ] || fail "lib/libboardlink.so.$major does not link to $real"
[ "$(readlink "$lib/libboardlink.so")" = "libboardlink.so.$major" ] || fail "lib/libboardlink.so does not link to libboardlink.so.$major"
soname=$(readelf -d "$lib/$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libboardlink.so.$major" ] || fail "SONAME is '$soname', expected libboardlink.so.$major"
if readelf -d "$lib/$real" | grep -E '\((RPATH|RUNPATH)\)'; then
  fail "the installed library keeps a run path"
fi
echo "library: $real, SONAME $soname"

# What is installed, and nothing else.
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
unexpected=$(grep -Ev '^(include/boardlink[a-z_]*\.h|lib/libboardlink\.so(\.[0-9]+)*|lib/cmake/boardlink/boardlink[A-Za-z-]*\.cmake|lib/pkgconfig/boardlink\.pc)$' <<< "$installed" || true)
[ -z "$unexpected" ] || fail "installed beyond the library, its headers and packages: $unexpected"
for header in "$source_dir"/boardlink/include/*.h; do
  cmp -s "$header" "$prefix/include/$(basename "$header")" || fail "include/$(basename "$header") is not the source's"
done
for file in lib/cmake/boardlink/boardlinkConfig.cmake lib/cmake/boardlink/boardlinkConfigVersion.cmake \
            lib/cmake/boardlink/boardlinkTargets.cmake lib/pkgconfig/boardlink.pc; do
  [ -f "$prefix/$file" ] || fail "$file is missing"
done
if grep -rlF -e "$work" -e "$source_dir" "$lib/cmake" "$lib/pkgconfig"; then
  fail "the package files above name an absolute path of this machine"
fi
grep -qx "Version: $version" "$lib/pkgconfig/boardlink.pc" || fail "boardlink.pc does not say Version: $version"
echo "installed: $(wc -l <<< "$installed") files, headers equal to the source's, packages free of absolute paths"

# A program built against it both ways, run on the simulated board.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
for find in package pkg-config; do
  out=$work/consumer-$find
  if [ "$find" = package ]; then
    configure=(env -u PKG_CONFIG_PATH cmake -DCMAKE_PREFIX_PATH="$prefix")
  else
    configure=(env PKG_CONFIG_PATH="$lib/pkgconfig" cmake)
  fi
  "${configure[@]}" -S "$here/app" -B "$out" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBOARDLINK_CONSUMER_FIND="$find" > "$out.log" 2>&1 || { cat "$out.log"; fail "configuring the program ($find) failed"; }
  cmake --build "$out" >> "$out.log" 2>&1 || { cat "$out.log"; fail "building the program ($find) failed"; }
  needed=$(readelf -d "$out/boardlink_consumer" | sed -n 's/.*(NEEDED).*\[\(libboardlink[^]]*\)\]/\1/p')
  [ "$needed" = "libboardlink.so.$major" ] || fail "the program ($find) needs '$needed', expected libboardlink.so.$major"
  output=$(env -u LD_LIBRARY_PATH -u BOARDLINK_TRACE BOARDLINK_SIM_SETTINGS="$source_dir/tests/simulator/virtual.ini" \
           "$out/boardlink_consumer" 2>&1) || { echo "$output"; fail "the program ($find) failed"; }
  echo "$output" | sed "s/^/  ($find) /"
  grep -q "loaded boardlink $version, the simulator$" <<< "$output" || fail "the program ($find) did not load the simulator $version"
  grep -qx "boardlink_consumer: passed" <<< "$output" || fail "the program ($find) did not pass"
done
echo "package and pkg-config: built, linked to libboardlink.so.$major, ran on the simulated board"
