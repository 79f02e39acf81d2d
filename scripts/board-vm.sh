#!/usr/bin/env bash
# Runs tintra on a real kernel: the ARM build inside the emulated board
# (Debian's own 32-bit ARM kernel under qemu-system-arm, with its real
# spidev, GPIO character device and /dev/mem drivers), and writes the panel's
# picture as decoded from the SPI wire. Builds what is missing and fetches
# the kernel and busybox packages once (into build-boardvm/).
#
#   scripts/board-vm.sh OUT.png <color> <title> [line ...]
#   scripts/board-vm.sh OUT.png diag
#   scripts/board-vm.sh OUT.png waitkey <chipdev> <line> [<addr> <value> ...]
#
# tintra's messages and exit status are its own on the board. Beside OUT.png
# come OUT.bus.txt (every transfer on the bus with its DC level, and every
# change of the traced GPIO lines) and OUT.kernel.txt (what the kernel
# reported about tintra's lines: requests, consumers, flags, levels after).
# The picture is turned so that it reads upright, as the panel is mounted;
# BOARDVM_PNG_TURN=0 shows the glass in its own scan order. tintra's
# variables (TINTRA_DC_CHIP, TINTRA_ROTATION, TINTRA_SPI_HZ, TINTRA_KEY_*,
# every TINTRA_*) pass through to the board, whose chips are /dev/gpiochip0
# and /dev/gpiochip1 (32 lines each) and /dev/gpiochip2 (the PL061: lines 3,
# 5, 6, 7 free; line 3 is the key, held up from the start of a waitkey run
# and let fall after BOARDVM_PRESS_AFTER seconds, 1 by default; with
# TINTRA_KEY_ACTIVE=high, low from the start and held up then). Exit status:
# tintra's, or 125 when the board could not run it.
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: scripts/board-vm.sh OUT.png <color> <title> [line ...] | OUT.png diag | OUT.png waitkey ..." >&2
  exit 2
fi
out=$1
shift
case "$out" in
  /*) ;;
  *) out="$PWD/$out" ;;
esac

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ ! -f build/build.ninja ]; then
  cmake --preset native >/dev/null
fi
cmake --build --preset native --target boardvm_decode >/dev/null
if [ ! -f build-arm/build.ninja ]; then
  cmake --preset arm >/dev/null
fi
# The programs the guest's initramfs holds, as boardvm/boardvm.py lists them.
programs=$(python3 "$root/boardvm/boardvm.py" --guest-programs)
read -ra guest_programs <<< "$programs"
cmake --build --preset arm --target "${guest_programs[@]}" >/dev/null

exec python3 "$root/boardvm/boardvm.py" --png "$out" --arm-bin build-arm/bin \
  --decoder build/bin/boardvm_decode --turn "${BOARDVM_PNG_TURN:-270}" \
  --press-after "${BOARDVM_PRESS_AFTER:-1}" -- tintra "$@"
