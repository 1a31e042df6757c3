#!/usr/bin/env bash
# Static check of a 32-bit DLL as users receive it (the suite also runs it, under 32-bit Wine):
#   - the DLL is a 32-bit PE (pei-i386) with a version resource;
#   - it is lean (scripts/check-lean.sh): only the imports its allowlist names, every one present
#     in Windows XP SP3; no larger than its limit; no thread runtime, emulated TLS or C++
#     exception runtime in its link map; OS and subsystem versions of at most 5.1;
#   - its export table is exactly the .def list, and the .def list is the export list the
#     library promises (boardlink/exports.txt) once every family is built;
#   - the MSVC import library resolves every export for an MSVC-style link (lld-link), with the
#     undecorated names in the program's import table;
#   - the headers beside it compile as C and as C++.
# Usage: check-dll.sh <bin dir> <boardlink.def> <exports list that must match exactly> <allowlist> <max bytes>
set -euo pipefail
bin=$1
def=$2
promised=$3
allowlist=$4
max_bytes=$5
dll=$bin/boardlink.dll
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

objdump=i686-w64-mingw32-objdump
format=$($objdump -f "$dll" | sed -n 's/.*file format //p')
[ "$format" = pei-i386 ] || fail "machine: $format, expected pei-i386"
echo "machine: $format"

sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | awk '{print $1}' | grep -v '^$' | sort > "$work/def"
$objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort > "$work/exports"
diff -u "$work/def" "$work/exports" > "$work/diff" || { cat "$work/diff"; fail "export table differs from the .def"; }
echo "exports: $(wc -l < "$work/exports") names, equal to the .def"
sort "$promised" | grep -v '^$' > "$work/promised"
diff -u "$work/promised" "$work/exports" > "$work/diff" || { cat "$work/diff"; fail "export table differs from $promised"; }
echo "exports: equal to $(basename "$promised")"

"$(dirname "$0")/check-lean.sh" "$dll" "$allowlist" "$max_bytes" "$bin/boardlink.map" 5.1

command -v wrestool >/dev/null || fail "wrestool is missing: install icoutils (scripts/deps.sh does)"
resources=$(wrestool -l "$dll") || fail "wrestool cannot read $dll"
grep -q 'type=version' <<< "$resources" || fail "no version resource"
echo "version resource: present"

# An MSVC-style program that imports every export through boardlink.lib.
{
  echo '#define BOARDLINK_NO_DEPRECATION  /* every export, the deprecated ones too */'
  echo '#include "boardlink.h"'
  echo 'typedef void (*any_fn)(void);'
  echo 'static any_fn const everything[] = {'
  sed 's/.*/    (any_fn)\&&,/' "$work/def"
  echo '};'
  echo 'int __cdecl entry(void) { unsigned i; int n = 0; for (i = 0; i < sizeof everything / sizeof *everything; ++i) n += everything[i] != 0; return n; }'
} > "$work/uses_all.c"
clang --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -Wall -Werror -I"$bin" -c "$work/uses_all.c" -o "$work/uses_all.obj"
lld-link /nologo /entry:entry /subsystem:console /nodefaultlib /out:"$work/uses_all.exe" "$work/uses_all.obj" "$bin/boardlink.lib"
$objdump -p "$work/uses_all.exe" | awk '/DLL Name: boardlink.dll/{on=1; next} /DLL Name:/{on=0} on && NF==3 && $1 ~ /^[0-9a-f]+$/ {print $3}' | sort > "$work/linked"
diff -u "$work/def" "$work/linked" > "$work/diff" || { cat "$work/diff"; fail "boardlink.lib does not import every export by its plain name"; }
echo "boardlink.lib: an MSVC-style link imports all $(wc -l < "$work/linked") names from boardlink.dll"

# The headers compile as C and as C++, for the MinGW and the MSVC ABI.
printf '#include "boardlink.h"\nint boardlink_header_check;\n' > "$work/header.c"
i686-w64-mingw32-gcc-posix -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$bin" "$work/header.c"
i686-w64-mingw32-g++-posix -x c++ -std=c++11 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$bin" "$work/header.c"
clang --target=i686-pc-windows-msvc -ffreestanding -Wall -Werror -fsyntax-only -I"$bin" "$work/header.c"
echo "headers: compile as C99 and C++11"
echo "dll static check: passed"
