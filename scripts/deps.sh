#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when any is missing.
set -euo pipefail
# the build; the 32-bit DLL and the 64-bit programs; running the 64-bit Windows tests with a
# display; unit tests and benchmarks; the MSVC import library, its link check and the fuzzer;
# reading resources back from the built programs; tracekit's JSON and the Wireshark dissector's
# tests through tshark
packages=(
  cmake ninja-build g++ git
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine64 xvfb
  googletest libbenchmark-dev
  clang lld llvm libclang-rt-14-dev
  icoutils
  nlohmann-json3-dev tshark
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
