#!/usr/bin/env bash
# Installs what is missing (scripts/setup.sh, run only when its check finds
# something missing), then builds and runs every test suite: the x86-64
# host build, the 32-bit ARM build under qemu-arm user-mode emulation, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, a bounded run of every
# fuzz target, the ARM programs on a real ARM kernel in the emulated board
# (boardvm/), the static board build, and the Debian packages.
#
#   scripts/test.sh               every stage, in this order
#   scripts/test.sh native asan   only the stages named
#
# Stages: native, arm, asan, fuzz, arm-static (the CMake presets of these
# names: configure, build, test; fuzz's tests run each libFuzzer target for
# 12 seconds from its committed corpus), board-vm (the host build's board-vm
# tests, which boot the emulated board with the ARM build's programs; the
# stage builds those first) and packages (scripts/package.sh, then what the
# checks run beside the packages, then scripts/package_test.sh, and
# scripts/reproducible_test.sh, which builds the programs and packages a
# second time elsewhere and compares). No test
# configures or builds another tree: each stage builds what its tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(native arm board-vm asan fuzz arm-static packages)
stages=("$@")
if [ "${#stages[@]}" -eq 0 ]; then
  stages=("${all_stages[@]}")
fi
for stage in "${stages[@]}"; do
  case " ${all_stages[*]} " in
    *" $stage "*) ;;
    *)
      echo "usage: scripts/test.sh [stage ...], stages: ${all_stages[*]}" >&2
      exit 2
      ;;
  esac
done

# What the stages asked for need installed: the set-up stages of each.
setup_stages=()
for stage in "${stages[@]}"; do
  case $stage in
    native | asan) setup_stages+=(native) ;;
    arm | arm-static) setup_stages+=(arm) ;;
    board-vm) setup_stages+=(native arm board-vm) ;;
    fuzz) setup_stages+=(fuzz) ;;
    packages) setup_stages+=(native arm packages) ;;
  esac
done
if ! bash scripts/setup.sh --check "${setup_stages[@]}"; then
  echo "test: something is missing; running scripts/setup.sh"
  bash scripts/setup.sh "${setup_stages[@]}"
fi
for stage in "${stages[@]}"; do
  echo "=== $stage ==="
  start=$SECONDS
  case $stage in
    board-vm)
      cmake --preset native >/dev/null
      cmake --build --preset native
      # The guest's programs, from the ARM build the native preset names.
      cmake --preset arm >/dev/null
      cmake --build --preset arm --target tintra nuvira boardvm_lines tarnwick
      ctest --preset board-vm
      ;;
    packages)
      bash scripts/package.sh
      # What the package checks run beside the packages: a test key maker,
      # and the tested ARM tintra with its simulated board.
      cmake --build --preset native --target make_test_key
      cmake --build --preset arm --target tintra boardsim
      bash scripts/package_test.sh
      # The programs and packages again, elsewhere: the same bytes.
      bash scripts/reproducible_test.sh
      ;;
    *)
      cmake --workflow --preset "$stage"
      ;;
  esac
  echo "=== $stage: $((SECONDS - start)) s ==="
done
