#!/usr/bin/env bash
# A short tour of the toolkit: installs what is missing, builds the programs
# for the host and for the 32-bit ARM board, then runs each program's main job.
# Pictures of the panel are left in preview/ to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
qemu=(qemu-arm -L /usr/arm-linux-gnueabihf)

# The compilers' progress goes to a log; one line per build step shows here.
log=$root/demo-build.log
: > "$log"
build_step() {
  local what=$1
  shift
  printf '%s ... ' "$what"
  if "$@" >> "$log" 2>&1; then
    echo "done"
  else
    echo "failed; the end of $log:"
    tail -n 30 "$log"
    exit 1
  fi
}

step "Building: host preset, then the 32-bit ARM board preset (log: demo-build.log)"
build_step "host (native preset): configuring" cmake --preset native
build_step "host: building tarnwick, nuvira, tintra, the simulated board" \
  cmake --build --preset native --target tarnwick nuvira tintra boardsim
build_step "ARM (arm preset): configuring" cmake --preset arm
build_step "ARM: building nuvira, tintra, the simulated board" \
  cmake --build --preset arm --target nuvira tintra boardsim
file -b build-arm/bin/nuvira | cut -d, -f1-2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarnwick=$root/build/bin/tarnwick

step "tarnwick: a key pair sealed with a throwaway password"
"$tarnwick" -v
printf 'throwaway password\nthrowaway password\n' |
  "$tarnwick" -G -p "$work/demo.pub" -s "$work/demo.key" -c "demo key"

step "tarnwick: signing a file, then verifying it"
printf 'Quarterly figures: 42\n' > "$work/report.txt"
printf 'throwaway password\n' | "$tarnwick" -S -s "$work/demo.key" -m "$work/report.txt"
echo "--- report.txt.tarnwick:"
cat "$work/report.txt.tarnwick"
echo "---"
"$tarnwick" -V -p "$work/demo.pub" -m "$work/report.txt"

step "tarnwick: a tampered copy is refused"
printf 'Quarterly figures: 43\n' > "$work/tampered.txt"
cp "$work/report.txt.tarnwick" "$work/tampered.txt.tarnwick"
status=0
"$tarnwick" -V -p "$work/demo.pub" -m "$work/tampered.txt" || status=$?
echo "exit status $status"
[ "$status" -eq 1 ]

step "nuvira: a generated 640x480 NV12 frame to packed RGB"
# A luma ramp with four chroma quadrants.
python3 - "$work/frame.nv12" <<'PY'
import sys
w, h = 640, 480
luma = bytes((x + r) * 255 // (w + h) for r in range(h) for x in range(w))
chroma = bytes(v for r in range(h // 2) for x in range(w // 2)
               for v in (64 if x < w // 4 else 192, 64 if r < h // 4 else 192))
open(sys.argv[1], "wb").write(luma + chroma)
PY
build/bin/nuvira "$work/frame.nv12" "$work/frame.rgb" 640 480
echo "$(stat -c %s "$work/frame.rgb") bytes of RGB; first pixels (R G B): $(od -An -tu1 -N9 "$work/frame.rgb")"
echo "the ARM build under qemu-arm:"
"${qemu[@]}" build-arm/bin/nuvira "$work/frame.nv12" "$work/frame-arm.rgb" 640 480
cmp "$work/frame.rgb" "$work/frame-arm.rgb" && echo "ARM output is byte for byte the same"

step "tintra: the panel pictures, on the simulated board"
mkdir -p preview
scripts/preview.sh preview/text.png yellow "Hello, board" "tintra on a" "simulated LCD" "240x240 ST7789"
scripts/preview.sh preview/diag.png diag
echo "the ARM build under qemu-arm, with the board's bus trace:"
BOARDSIM_PNG="$root/preview/diag-arm.png" BOARDSIM_PNG_TURN=270 BOARDSIM_TRACE="$work/trace.txt" \
  "${qemu[@]}" -E LD_PRELOAD="$root/build-arm/lib/libboardsim.so" build-arm/bin/tintra diag
head -n 12 "$work/trace.txt"
echo "... ($(wc -l < "$work/trace.txt") lines)"
cmp preview/diag.png preview/diag-arm.png && echo "ARM picture is the same as the host's"
echo
echo "Look at preview/text.png and preview/diag.png."
