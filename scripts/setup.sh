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
# Stages (scripts/stages.txt lists them with what each needs): programs (the
# programs alone, built without tests by -DTOOLKIT_TESTS=OFF, and their
# packages), and the stages scripts/test.sh runs: native, arm, board-vm, asan,
# fuzz, arm-static, packages. No stage named: all of them.
#
# The check is cheap (one dpkg-query, and for the board's cache one look-up
# in apt's local package index), so scripts/test.sh runs it first and the
# installer only when it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

source "$root/scripts/stages.sh"

check_only=0
if [ "${1-}" = --check ]; then
  check_only=1
  shift
fi
stages=("$@")
if [ "${#stages[@]}" -eq 0 ]; then
  mapfile -t stages < <(stage_names)
fi
check_stages "scripts/setup.sh [--check] [stage ...]" "$(stage_names | xargs)" "${stages[@]}"

# What the stages need: packages of the host's architecture, armhf packages,
# and the emulated board's cache.
native_packages=() armhf_packages=() want_board_cache=0
while read -r need; do
  case $need in
    board-cache) want_board_cache=1 ;;
    *:armhf) armhf_packages+=("$need") ;;
    *) native_packages+=("$need") ;;
  esac
done < <(stage_needs "${stages[@]}")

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
