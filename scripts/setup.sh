#!/usr/bin/env bash
# Installs every Debian package the toolkit needs to build, test, benchmark and
# demonstrate its three programs. Idempotent and non-interactive: packages that
# are already present are left alone, and apt is only touched when something is
# missing. Runs as root (or through sudo when it is available).
set -euo pipefail

native_packages=(
  build-essential cmake ninja-build pkg-config file
  libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev zlib1g-dev
  g++-arm-linux-gnueabihf qemu-user
  python3 python3-cryptography
  util-linux procps
  dpkg-dev binutils-arm-linux-gnueabihf lintian mandoc
  # the emulated board (boardvm/): the full-system emulator, the device tree
  # compiler and mkimage for the kernel's boot image
  qemu-system-arm device-tree-compiler u-boot-tools
  # the fuzz build (fuzz/): clang, its libFuzzer and sanitizer run-times, and
  # llvm-symbolizer for readable reports; clang 14, Debian 12's, which the
  # unversioned packages put on the PATH as clang and clang++ for the presets
  clang-14 libclang-rt-14-dev llvm-14 clang libclang-rt-dev llvm
)
# Libraries the ARM builds link against (the board stand-ins write PNGs, and the
# ARM benchmark links Google Benchmark), from Debian's armhf archive.
# The armhf C and C++ run-time libraries also let dpkg-shlibdeps compute the
# board package's dependencies, and make the board's root for its test.
armhf_packages=(
  libpng-dev:armhf zlib1g-dev:armhf libbenchmark-dev:armhf
  libc6:armhf libstdc++6:armhf libgcc-s1:armhf
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# A package counts as present when it is installed for the architecture asked
# for: the host's (or "all") for the native list, armhf for the armhf list.
# Both architectures of a library can be installed side by side, so the query
# may answer with one line per architecture.
host_arch=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=${1#*:}
  [ "$arch" = "$1" ] && arch=$host_arch
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -Eq "^install ok installed ($arch|all)\$"
}

missing=()
for p in "${native_packages[@]}" "${armhf_packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  as_root dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -qq
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
