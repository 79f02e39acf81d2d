#!/usr/bin/env bash
# Shows what tintra would put on the panel, without the board: builds the
# host programs if needed, runs the real tintra on the simulated board and
# leaves the panel's picture as a PNG.
#
#   scripts/preview.sh OUT.png <color> <title> [line ...]
#   scripts/preview.sh OUT.png diag
#
# The picture is turned so that the frame reads upright, as the panel is
# mounted; BOARDSIM_PNG_TURN=0 shows the glass in its own scan order. Other
# BOARDSIM_* variables (BOARDSIM_TRACE=run.txt for the bus trace) pass through.
set -euo pipefail

if [ "$#" -lt 2 ] || [ "$2" = "waitkey" ]; then
  echo "usage: scripts/preview.sh OUT.png <color> <title> [line ...] | OUT.png diag" >&2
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
cmake --build --preset native --target tintra boardsim >/dev/null

rm -f "$out"
status=0
# tintra's own wiring variables stay out: the simulated panel is wired as the board is.
env -u TINTRA_DC_CHIP -u TINTRA_RST_CHIP -u TINTRA_DC_LINE -u TINTRA_RST_LINE \
    -u TINTRA_BL_CHIP -u TINTRA_BL_LINE \
    LD_PRELOAD="$root/build/lib/libboardsim.so" \
    BOARDSIM_PNG="$out" BOARDSIM_PNG_TURN="${BOARDSIM_PNG_TURN:-270}" \
    "$root/build/bin/tintra" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  # an argument error: tintra never reached the panel
  rm -f "$out"
  exit "$status"
fi
if [ ! -f "$out" ]; then
  echo "preview: no picture written" >&2
  exit 1
fi
echo "preview: wrote $out"
