#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when any is missing, and a
# qemu-user new enough to run 32-bit Wine at a usable speed (see below).
set -euo pipefail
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
  googletest libgtest-dev libbenchmark-dev
  clang lld llvm libclang-rt-14-dev
  icoutils
  libcli11-dev nlohmann-json3-dev tshark
  mono-mcs mono-runtime
  python3-pytest python3-venv python3-pip python3-setuptools python3-wheel
  pkgconf
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

installed_version() {  # the installed version of a package, or nothing
  dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null | sed -n 's/^install ok installed //p'
}

codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
missing=()
for package in "${packages[@]}"; do
  # On Debian 12 qemu-user comes from bookworm-backports (below), not from the release itself.
  [ "$package" = qemu-user ] && [ "$codename" = bookworm ] && continue
  [ -n "$(installed_version "$package")" ] || missing+=("$package")
done
updated=""
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # 32-bit Wine comes from the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  updated=1
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# qemu-user 7.2, Debian 12's own, tracks the guest's memory map page by page: every 32-bit Wine
# process spends about 70 s of CPU time in it before its first instruction of the program (a
# hello-world program: 70 s). qemu 8 and later keep that map as intervals; with 10.0 from
# bookworm-backports the same program takes 0.4 s. So on Debian 12 qemu-user comes from
# bookworm-backports, the Debian project's own newer builds for its stable release.
qemu_version=$(installed_version qemu-user)
if [ "$codename" = bookworm ] && dpkg --compare-versions "${qemu_version:-0}" lt 1:8; then
  echo "Installing qemu-user from bookworm-backports${qemu_version:+ (the installed $qemu_version starts each 32-bit Wine process in about a minute)}"
  if ! grep -rqs '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
      $sudo tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
    updated=""
  fi
  [ -n "$updated" ] || $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null || {
    echo "deps.sh: installing qemu-user from bookworm-backports failed (is http://deb.debian.org/debian reachable?)" >&2
    exit 1
  }
fi
