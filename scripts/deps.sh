#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when any is missing, and
# registers the qemu-i386 binfmt_misc entry that runs 32-bit Wine (left disabled between runs,
# see scripts/qemu-i386.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# the build; the 32-bit DLL and the 64-bit programs; running the 64-bit Windows tests with a
# display; running the 32-bit DLLs under 32-bit Wine through qemu's user-mode emulation; unit
# tests and benchmarks; the MSVC import library, its link check and the fuzzer; reading
# resources back from the built programs; boardctl's command line and JSON (header-only); the
# Wireshark dissector's tests through tshark; the .NET binding and the C# examples (mono's C#
# compiler and runtime); the Python package's tests (pytest, and pip installing it offline into a
# virtual environment with the system's setuptools); pkg-config for the package
# tests' consumer
packages=(
  cmake ninja-build g++ git
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine64 xvfb
  qemu-user wine32:i386
  googletest libbenchmark-dev
  clang lld llvm libclang-rt-14-dev
  icoutils
  libcli11-dev nlohmann-json3-dev tshark
  mono-mcs mono-runtime
  python3-pytest python3-venv python3-pip python3-setuptools python3-wheel
  pkgconf
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # 32-bit Wine comes from the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$here/qemu-i386.sh" register
