#!/usr/bin/env bash
# Installs the Debian packages the toolkit needs to build, test, benchmark and
# demonstrate its three programs, and fetches the emulated board's kernel and
# busybox (Debian's armhf packages, downloaded, not installed) into its cache.
# Idempotent and non-interactive: what is present is left alone, and apt is
# only touched when something is missing. Runs as root (or through sudo when
# it is available).
#
#   scripts/setup.sh [stage ...]           installs what the stages need
#   scripts/setup.sh --check [stage ...]   installs nothing: names what is
#                                          missing, and ends with status 1 if
#                                          anything is
#
# Stages: programs (the programs alone, built without tests by
# -DTOOLKIT_TESTS=OFF, and their packages), native (the host build and its tests), arm (the ARM builds, their
# tests under qemu-arm), board-vm (the emulated board: its emulator, tools,
# kernel and busybox), fuzz (clang and libFuzzer), packages (building and
# checking the Debian packages). No stage named: all of them.
#
# The check is cheap (one dpkg-query, and for the board's cache one look-up
# in apt's local package index), so scripts/test.sh runs it first and the
# installer only when it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

all_stages=(programs native arm board-vm fuzz packages)
check_only=0
if [ "${1-}" = --check ]; then
  check_only=1
  shift
fi
stages=("$@")
if [ "${#stages[@]}" -eq 0 ]; then
  stages=("${all_stages[@]}")
fi
for stage in "${stages[@]}"; do
  case " ${all_stages[*]} " in
    *" $stage "*) ;;
    *)
      echo "usage: scripts/setup.sh [--check] [stage ...], stages: ${all_stages[*]}" >&2
      exit 2
      ;;
  esac
done

# What building the programs alone needs (cmake -DTOOLKIT_TESTS=OFF): every
# stage that builds them takes it.
programs_packages=(build-essential cmake ninja-build pkg-config file libsodium-dev)

native_packages=() armhf_packages=() want_board_cache=0
for stage in "${stages[@]}"; do
  case $stage in
    programs)
      native_packages+=("${programs_packages[@]}" dpkg-dev)
      ;;
    native)
      native_packages+=(
        "${programs_packages[@]}"
        libgtest-dev libgmock-dev libbenchmark-dev
        libpng-dev zlib1g-dev
        python3 python3-cryptography
        util-linux procps mandoc
        # OpenBSD's signify, a peer that tarnwick's interoperability test runs.
        signify-openbsd
        # strace, whose fault injection kills a program at a chosen system call.
        strace
      )
      ;;
    arm)
      # GoogleTest's sources (libgtest-dev) are built with the cross compiler.
      native_packages+=(
        "${programs_packages[@]}" libgtest-dev python3
        g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
      )
      # Libraries the ARM builds link against (the board stand-ins write
      # PNGs, and the ARM benchmark links Google Benchmark), from Debian's
      # armhf archive.
      armhf_packages+=(libpng-dev:armhf zlib1g-dev:armhf libbenchmark-dev:armhf
                       libc6:armhf libstdc++6:armhf libgcc-s1:armhf
                       # tarnwick's ARM builds (the board's verifier) link libsodium.
                       libsodium-dev:armhf)
      ;;
    board-vm)
      # The full-system emulator, the device tree compiler and mkimage for
      # the kernel's boot image; the guest's kernel and busybox in the cache.
      native_packages+=(python3 qemu-system-arm device-tree-compiler u-boot-tools)
      # The guest's tarnwick needs the armhf libsodium.
      armhf_packages+=(libsodium-dev:armhf)
      want_board_cache=1
      ;;
    fuzz)
      # clang, its libFuzzer and sanitizer run-times, and llvm-symbolizer for
      # readable reports; clang 14, Debian 12's, which the unversioned
      # packages put on the PATH as clang and clang++ for the presets.
      native_packages+=(cmake ninja-build pkg-config libsodium-dev
                        clang-14 libclang-rt-14-dev llvm-14 clang libclang-rt-dev llvm)
      ;;
    packages)
      # CPack's Debian packages and their checks (lintian, the manual pages'
      # lint); the armhf C and C++ run-time libraries let dpkg-shlibdeps
      # compute the board package's dependencies, and make the board's root
      # for its test.
      native_packages+=(dpkg-dev file binutils-arm-linux-gnueabihf lintian mandoc)
      armhf_packages+=(libc6:armhf libstdc++6:armhf libgcc-s1:armhf libsodium-dev:armhf)
      ;;
  esac
done
# Each package once, in the order first named.
dedupe() { local -A seen=(); local p; for p in "$@"; do [ -n "${seen[$p]-}" ] || { seen[$p]=1; echo "$p"; }; done; }
mapfile -t native_packages < <(dedupe "${native_packages[@]}")
mapfile -t armhf_packages < <(dedupe ${armhf_packages[@]+"${armhf_packages[@]}"})

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# A package counts as present when it is installed for the architecture asked
# for: the host's (or "all") for the native list, armhf for the armhf list.
# Both architectures of a library can be installed side by side, so the query
# may answer with one line per architecture; it asks for every package at
# once, and names it does not know are simply missing from its answer.
host_arch=$(dpkg --print-architecture)
missing_packages() {
  local wanted=("${native_packages[@]}" ${armhf_packages[@]+"${armhf_packages[@]}"}) p name arch key status
  local -A installed=()
  while read -r key status; do
    [ "$status" = "install ok installed" ] && installed[$key]=1
  done < <(dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
  for p in "${wanted[@]}"; do
    name=${p%%:*} arch=${p#*:}
    [ "$arch" = "$p" ] && arch=$host_arch
    [ -n "${installed[$name:$arch]-}" ] || [ -n "${installed[$name:all]-}" ] || echo "$p"
  done
}

# The emulated board's cache (boardvm/boardvm.py's, which BOARDVM_CACHE moves):
# Debian's armhf kernel and busybox packages. boardvm.py takes a cached
# package only when its SHA-256 is the one apt's local package index records
# (and derives the boot files from it on each run); "check" asks it whether
# the cache passes as it is (reading the local index, downloading and
# changing nothing), "fetch" has it remove what does not pass and download
# what is missing.
board_cache=${BOARDVM_CACHE:-$root/build-boardvm/packages}
board_cache_do() {
  python3 - "$root/boardvm" "$board_cache" "$1" <<'PY'
import sys
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, sys.argv[1])
import boardvm
cache, action = sys.argv[2], sys.argv[3]
try:
    if action == "check":
        problems = boardvm.cache_problems(cache)
        for problem in problems:
            print("setup: the emulated board's cache: %s" % problem)
        sys.exit(1 if problems else 0)
    boardvm.prepare_packages(cache)
except boardvm.BoardError as error:
    sys.exit("setup: %s" % error)
PY
}
board_cache_ready() {
  [ "$want_board_cache" -eq 0 ] || { command -v python3 >/dev/null && board_cache_do check; }
}

mapfile -t missing < <(missing_packages)

if [ "$check_only" -eq 1 ]; then
  status=0
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: missing packages: ${missing[*]}"
    status=1
  fi
  if ! board_cache_ready; then
    echo "setup: missing: the emulated board's kernel and busybox in $board_cache"
    status=1
  fi
  exit "$status"
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "${#armhf_packages[@]}" -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    as_root dpkg --add-architecture armhf
  fi
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup: done"
fi

if ! board_cache_ready; then
  echo "setup: fetching the emulated board's kernel and busybox into $board_cache"
  board_cache_do fetch
  echo "setup: done"
fi
