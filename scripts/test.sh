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
# Stages, in the order of scripts/stages.txt, which lists what each needs
# installed: native, arm, asan, fuzz, arm-static (the CMake presets of these
# names: configure, build, test; fuzz's tests run each libFuzzer target for
# 8 seconds from its committed corpus), board-vm (the host build's board-vm
# tests, which boot the emulated board with the ARM build's programs; the
# stage builds those first, and the tests run beside the next stage, their
# report after it) and packages (scripts/package.sh, then what the checks
# run beside the packages, then scripts/package_test.sh, and beside it
# scripts/reproducible_test.sh, which builds the programs and packages a
# second time elsewhere and compares). No test
# configures or builds another tree: each stage builds what its tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/stages.sh
mapfile -t all_stages < <(stage_names tested)
stages=("$@")
if [ "${#stages[@]}" -eq 0 ]; then
  stages=("${all_stages[@]}")
fi
check_stages "scripts/test.sh [stage ...]" "${all_stages[*]}" "${stages[@]}"

# What the stages need installed (scripts/stages.txt): set up only when the
# check finds something missing.
if ! bash scripts/setup.sh --check "${stages[@]}"; then
  echo "test: something is missing; running scripts/setup.sh"
  bash scripts/setup.sh "${stages[@]}"
fi
# The emulated board runs on one processor: unless it is the last stage, its
# tests run beside the next stage, and their report follows that stage's.
board_vm_pid=""
board_vm_log=""
board_vm_start=0
stop_board_vm() {
  if [ -n "$board_vm_pid" ]; then
    kill "$board_vm_pid" 2>/dev/null || true
  fi
  rm -f "$board_vm_log"
}
trap stop_board_vm EXIT
finish_board_vm() {
  [ -n "$board_vm_pid" ] || return 0
  local status=0
  wait "$board_vm_pid" || status=$?
  board_vm_pid=""
  echo "=== board-vm (beside $1) ==="
  cat "$board_vm_log"
  echo "=== board-vm: $((SECONDS - board_vm_start)) s, beside $1 ==="
  return "$status"
}

last_stage=${stages[${#stages[@]}-1]}
for stage in "${stages[@]}"; do
  echo "=== $stage ==="
  start=$SECONDS
  case $stage in
    board-vm)
      cmake --preset native >/dev/null
      cmake --build --preset native
      # The guest's programs (boardvm/boardvm.py lists them), from the ARM
      # build the native preset names.
      cmake --preset arm >/dev/null
      programs=$(python3 boardvm/boardvm.py --guest-programs)
      read -ra guest_programs <<< "$programs"
      cmake --build --preset arm --target "${guest_programs[@]}"
      if [ "$stage" = "$last_stage" ]; then
        ctest --preset board-vm
      else
        board_vm_log=$(mktemp)
        board_vm_start=$start
        ctest --preset board-vm > "$board_vm_log" 2>&1 &
        board_vm_pid=$!
        echo "=== board-vm: its tests run beside the next stage ==="
        continue
      fi
      ;;
    packages)
      bash scripts/package.sh
      # What the package checks run beside the packages: a test key maker,
      # and the tested ARM tintra with its simulated board.
      cmake --build --preset native --target make_test_key
      cmake --build --preset arm --target tintra boardsim
      # The programs and packages again, elsewhere, must give the same bytes:
      # that second build runs (niced) beside the package checks, which are
      # mostly one process at a time.
      reproducible_log=$(mktemp)
      nice -n 10 bash scripts/reproducible_test.sh > "$reproducible_log" 2>&1 &
      reproducible_pid=$!
      checks=0
      bash scripts/package_test.sh || checks=$?
      reproducible=0
      wait "$reproducible_pid" || reproducible=$?
      cat "$reproducible_log"
      rm -f "$reproducible_log"
      if [ "$checks" -ne 0 ] || [ "$reproducible" -ne 0 ]; then
        exit 1
      fi
      ;;
    *)
      cmake --workflow --preset "$stage"
      ;;
  esac
  echo "=== $stage: $((SECONDS - start)) s ==="
  finish_board_vm "$stage"
done
