#!/usr/bin/env bash
# Checks a folder gathered by scripts/stage-dist.sh against what users must receive:
#   - each SDK folder (windows-x86, windows-x86-sim) holds the DLL, both import libraries, the
#     public headers as they are in the source, the export list, boardctl.exe and the CMake
#     package, and nothing else; the two hold the same files but for the DLL and its import
#     library, and each holds its own DLL: the board's imports DeviceIoControl (the driver), the
#     simulator's does not;
#   - the shared files are the source's: README.md, simulator.ini, the dissector and its README;
#     docs/, examples/ and bindings/ hold every file git tracks in the source's folders but the
#     project's build and test files, and nothing more (no build or run leftovers);
#   - README.md names every file and folder it holds at the top and in windows-x86/, and every
#     path it names exists;
#   - no symbolic link, no empty built file, and no text file that names the source or build folder
#     (the packages must hold no absolute path of this machine).
#   - windows-x64/ holds the job forwarder, unless --no-win64 says it was gathered without it;
#   - with --built BUILD (the win32 build it was gathered from): the DLLs and import libraries are
#     that build's, byte for byte (the files its suites check), and boardctl.exe, stripped, keeps
#     the link's time stamp, so every gathering of one build gives the same files.
# Usage: check-dist.sh [--no-win64] [--built BUILD] DIST
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: check-dist.sh [--no-win64] [--built BUILD] DIST"
win64=yes built=""
while [ $# -gt 1 ]; do
  case $1 in
    --no-win64) win64=no; shift ;;
    --built) [ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }; built=$(cd "$2" && pwd); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
dist=$(cd "$1" && pwd)
errors=0
bad() {
  echo "FAIL: $*" >&2
  errors=$((errors + 1))
}
same() {  # same FILE-IN-DIST SOURCE-FILE
  if [ ! -f "$dist/$1" ]; then
    bad "$1 is missing"
  elif ! cmp -s "$dist/$1" "$2"; then
    bad "$1 differs from ${2#"$source_dir"/}"
  fi
}

# The SDK folders.
headers=$(cd "$source_dir/boardlink/include" && ls -- *.h)
sdk_files=$(printf '%s\n' boardlink.dll boardlink.lib libboardlink.dll.a boardlink.def boardctl.exe \
            cmake/boardlinkConfig.cmake cmake/boardlinkConfigVersion.cmake $headers | sort)
for folder in windows-x86 windows-x86-sim; do
  if [ ! -d "$dist/$folder" ]; then
    bad "$folder/ is missing"
    continue
  fi
  held=$(cd "$dist/$folder" && find . -type f -o -type l | sed 's|^\./||' | sort)
  if [ "$held" != "$sdk_files" ]; then
    bad "$folder/ holds other files than an SDK folder must:"
    diff <(echo "$sdk_files") <(echo "$held") | sed -n 's/^</  missing:/p; s/^>/  extra:  /p' >&2 || true
  fi
  for header in $headers; do
    same "$folder/$header" "$source_dir/boardlink/include/$header"
  done
  same "$folder/boardlink.def" "$source_dir/boardlink/boardlink.def"
  same "$folder/cmake/boardlinkConfig.cmake" "$source_dir/cmake/package/boardlinkConfig-windows.cmake"
done
for file in boardctl.exe boardlink.def cmake/boardlinkConfigVersion.cmake; do
  cmp -s "$dist/windows-x86/$file" "$dist/windows-x86-sim/$file" ||
    bad "windows-x86/$file and windows-x86-sim/$file differ"
done
imports() { i686-w64-mingw32-objdump -p "$1" 2>/dev/null | grep -c 'DeviceIoControl' || true; }
[ -f "$dist/windows-x86/boardlink.dll" ] && [ "$(imports "$dist/windows-x86/boardlink.dll")" -gt 0 ] ||
  bad "windows-x86/boardlink.dll is not the board's DLL (it does not import DeviceIoControl)"
[ -f "$dist/windows-x86-sim/boardlink.dll" ] && [ "$(imports "$dist/windows-x86-sim/boardlink.dll")" -eq 0 ] ||
  bad "windows-x86-sim/boardlink.dll is not the simulator's DLL (it imports DeviceIoControl)"
for folder in windows-x86 windows-x86-sim; do
  [ -f "$dist/$folder/boardctl.exe" ] || continue
  # Read whole, then searched: a grep that stops at its match would break objdump's pipe.
  sections=$(i686-w64-mingw32-objdump -h "$dist/$folder/boardctl.exe") || { bad "$folder/boardctl.exe cannot be read"; continue; }
  if grep -q '\.debug_' <<< "$sections"; then
    bad "$folder/boardctl.exe has debug sections (it ships stripped)"
  fi
done

pe_time_stamp() { i686-w64-mingw32-objdump -p "$1" 2>/dev/null | sed -n 's/^Time\/Date[[:space:]]*//p'; }
if [ -n "$built" ]; then
  for pair in windows-x86:bin windows-x86-sim:bin/sim; do
    folder=${pair%%:*} from=$built/${pair#*:}
    for file in boardlink.dll boardlink.lib libboardlink.dll.a; do
      [ -f "$dist/$folder/$file" ] || continue
      cmp -s "$dist/$folder/$file" "$from/$file" || bad "$folder/$file is not the build's ${from#"$built"/}/$file"
    done
    [ -f "$dist/$folder/boardctl.exe" ] || continue
    shipped=$(pe_time_stamp "$dist/$folder/boardctl.exe")
    linked=$(pe_time_stamp "$built/bin/boardctl.exe")
    [ -n "$shipped" ] && [ "$shipped" = "$linked" ] ||
      bad "$folder/boardctl.exe has the time stamp '$shipped', the build's has '$linked'"
  done
fi

if [ "$win64" = yes ]; then
  held=$(cd "$dist/windows-x64" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | sort || true)
  [ "$held" = QuellmarEx.exe ] || bad "windows-x64/ must hold QuellmarEx.exe alone; it holds: ${held:-nothing}"
elif [ -e "$dist/windows-x64" ]; then
  bad "windows-x64/ is there, and --no-win64 says it was not gathered"
fi

# The shared files.
same README.md "$source_dir/packaging/dist-README.md"
same simulator.ini "$source_dir/examples/simulator.ini"
same wireshark/boardlink.lua "$source_dir/tools/wireshark/boardlink.lua"
same wireshark/README.md "$source_dir/tools/wireshark/README.md"
for folder in docs examples bindings/dotnet bindings/python; do
  if [ ! -d "$source_dir/$folder" ]; then
    [ ! -e "$dist/$folder" ] || bad "$folder is in dist but not in the source"
    continue
  fi
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # What the source holds: the files git tracks (or is told to add), present in the folder.
    expected=$(cd "$source_dir" && git ls-files --cached --others --exclude-standard -- "$folder" |
               while IFS= read -r file; do [ -f "$file" ] && echo "${file#"$folder"/}"; done |
               grep -Ev '(^|/)(CMakeLists\.txt|\.gitignore|tests/.*)$' | sort || true)
  else
    echo "note: $source_dir is no git work tree; $folder/ is compared with the files on disk" >&2
    expected=$(cd "$source_dir/$folder" && find . -type f | sed 's|^\./||' |
               grep -Ev '(^|/)(CMakeLists\.txt|\.gitignore|tests/.*|bin/.*|obj/.*|build/.*|__pycache__/.*|.*\.pyc|.*\.egg-info/.*|\.pytest_cache/.*)$' |
               sort || true)
  fi
  held=$(cd "$dist/$folder" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | sort || true)
  if [ "$held" != "$expected" ]; then
    bad "$folder/ differs from the source's $folder/:"
    diff <(echo "$expected") <(echo "$held") | sed -n 's/^</  missing:/p; s/^>/  extra:  /p' >&2 || true
  fi
  while IFS= read -r file; do
    [ -n "$file" ] && [ -f "$dist/$folder/$file" ] && same "$folder/$file" "$source_dir/$folder/$file"
  done <<< "$expected"
done

# README.md names what dist/ holds, and nothing that is not there.
readme=$dist/README.md
if [ -f "$readme" ]; then
  named=$(grep -o '`[^` ]*`' "$readme" | tr -d '`' | sort -u)
  for entry in $(cd "$dist" && ls -A) $(cd "$dist/windows-x86" 2>/dev/null && ls -A | sed 's|^|windows-x86/|'); do
    [ "$entry" = README.md ] && continue
    [ -d "$dist/$entry" ] && entry_dir="$entry/" || entry_dir=$entry
    grep -qxF -e "$entry" -e "$entry_dir" -e "${entry#windows-x86/}" -e "${entry_dir#windows-x86/}" <<< "$named" ||
      bad "README.md does not name $entry_dir"
  done
  for path in $(grep -E '^(windows-x86|windows-x86-sim|windows-x64|docs|examples|bindings|wireshark)(/|$)' <<< "$named" || true); do
    [ -e "$dist/${path%/}" ] && continue
    if [ "$win64" = no ] && [[ $path == windows-x64* ]]; then
      continue
    fi
    case $path in
      docs/*|examples/*|bindings/*)
        if [ ! -e "$source_dir/${path%/}" ]; then
          echo "note: README.md names $path, which the source does not hold yet" >&2
          continue
        fi ;;
    esac
    bad "README.md names $path, which dist does not hold"
  done
fi

# Whole, and of this machine's paths free.
while IFS= read -r link; do bad "${link#"$dist"/} is a symbolic link"; done < <(find "$dist" -type l)
# (An empty file is fine among sources, Python's py.typed marker is one; not among the built files.)
while IFS= read -r empty; do
  bad "${empty#"$dist"/} is empty"
done < <(find "$dist"/windows-x* -type f -empty 2>/dev/null)
while IFS= read -r file; do
  bad "${file#"$dist"/} names the source folder $source_dir"
done < <(grep -rlIF -- "$source_dir" "$dist" || true)

if [ "$errors" -gt 0 ]; then
  echo "check-dist.sh: $errors faults in $dist" >&2
  exit 1
fi
echo "check-dist.sh: $dist holds what users receive ($(find "$dist" -type f | wc -l) files, $(du -sk "$dist" | cut -f1) KiB)"
