#!/usr/bin/env bash
# Checks that a shipped Windows file is as lean as promised:
#   - it imports only functions its allowlist names (each with its minimum Windows version), so a
#     new import, a thread function or anything later than the oldest supported Windows fails
#     here by name;
#   - it is no larger than its limit;
#   - its link map shows no thread runtime (winpthread), no emulated thread-local storage, no C++
#     exception machinery and nothing else of libstdc++, libsupc++ or libgcc_eh;
#   - optionally, its PE header asks for no newer OS or subsystem version than given (Windows
#     XP's loader refuses a file that asks for more than 5.1).
# Usage: check-lean.sh FILE ALLOWLIST MAX_BYTES MAP [MAX_VERSION]
set -euo pipefail
file=$1 allowlist=$2 max_bytes=$3 map=$4 max_version=${5:-}
name=$(basename "$file")
fail() { echo "FAIL: $name: $*" >&2; exit 1; }
objdump=objdump
for candidate in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump; do
  command -v "$candidate" >/dev/null && objdump=$candidate && break
done
headers=$($objdump -p "$file")

# Imports, as "DLL function" pairs (DLL names folded to the allowlist's spelling by case).
imports=$(printf '%s\n' "$headers" | awk '
  /DLL Name:/ { dll = $3; next }
  /^\s*$/ { if (dll != "" && seen) dll = ""; next }
  dll != "" && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print toupper(dll) " " $3; seen = 1 }
' | sort -u)
allowed=$(grep -v '^\s*#' "$allowlist" | awk 'NF >= 2 { print toupper($1) " " $2 }' | sort -u)
unexpected=$(comm -23 <(printf '%s\n' "$imports") <(printf '%s\n' "$allowed") || true)
if [ -n "$unexpected" ]; then
  printf '%s\n' "$unexpected" | sed 's/^/  not allowed: /' >&2
  fail "imports functions that $(basename "$allowlist") does not allow"
fi
echo "$name: $(printf '%s\n' "$imports" | wc -l) imports, all in $(basename "$allowlist")"

size=$(stat -c %s "$file")
[ "$size" -le "$max_bytes" ] || fail "$size bytes, more than the limit of $max_bytes"
echo "$name: $size bytes (limit $max_bytes)"

[ -f "$map" ] || fail "no link map at $map"
runtime=$(grep -oE '(libwinpthread|libgcc_eh|libstdc\+\+|libsupc\+\+)[^ ()]*\.a\([^)]*\)' "$map" | sort -u || true)
if [ -n "$runtime" ]; then
  printf '%s\n' "$runtime" | sed 's/^/  linked: /' >&2
  fail "links runtime pieces it must not carry (threads, emulated TLS, exceptions, libstdc++)"
fi
echo "$name: no thread runtime, emulated TLS or C++ exception runtime linked"

if [ -n "$max_version" ]; then
  version_of() { printf '%s\n' "$headers" | awk -v major="Major$1" -v minor="Minor$1" '$1 == major { a = $2 } $1 == minor { b = $2 } END { print a "." b }'; }
  for field in OSystemVersion SubsystemVersion; do
    version=$(version_of "$field")
    awk -v v="$version" -v m="$max_version" 'BEGIN { split(v, a, "."); split(m, b, "."); exit !(a[1] < b[1] || (a[1] == b[1] && a[2] <= b[2])) }' ||
      fail "$field $version is later than $max_version"
  done
  echo "$name: OS and subsystem versions $(version_of OSystemVersion), $(version_of SubsystemVersion) (at most $max_version)"
fi
