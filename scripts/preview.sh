#!/usr/bin/env bash
# Shows what tintra would put on the panel, without the board: builds the
# host programs if needed, runs the real tintra on the simulated board and
# leaves the panel's picture as a PNG.
#
#   scripts/preview.sh OUT.png <color> <title> [line ...]
#   scripts/preview.sh OUT.png diag
#
# The programs are the native preset's (build/), configured and built as
# needed. PREVIEW_BUILD_DIR=DIR runs another host build's as they are and
# builds nothing: DIR must have tintra and the simulated board built (the
# preview_script test runs this script so, on its own build).
#
# The picture is turned so that the frame reads upright, as the panel is
# mounted; BOARDSIM_PNG_TURN=0 shows the glass in its own scan order. Other
# BOARDSIM_* variables (BOARDSIM_TRACE=run.txt for the bus trace) pass through.
#
# It tells what the panel cannot show: a warning for a title or line longer
# than fits, for lines past the last one shown, and for bytes outside the
# font. When tintra reports a failure on standard error (which its display
# modes do with status 0), the message is shown and the status is 1.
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

if [ -n "${PREVIEW_BUILD_DIR-}" ]; then
  if ! build=$(cd "$PREVIEW_BUILD_DIR" 2>/dev/null && pwd); then
    echo "preview: no build directory $PREVIEW_BUILD_DIR" >&2
    exit 1
  fi
  for file in bin/tintra lib/libboardsim.so; do
    if [ ! -f "$build/$file" ]; then
      echo "preview: $build/$file is missing: build it first" \
           "(cmake --build $build --target tintra boardsim)" >&2
      exit 1
    fi
  done
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ -z "${PREVIEW_BUILD_DIR-}" ]; then
  build=$root/build
  if [ ! -f build/build.ninja ]; then
    cmake --preset native >/dev/null
  fi
  cmake --build --preset native --target tintra boardsim >/dev/null
fi

# The panel's text layout: a title of up to 10 bytes is drawn 24 pixels wide
# per character, of 11 or 12 bytes 20, else 16; 240 pixels hold 15 characters
# at 16. Lines are 16 pixels wide per character from column 8: 14 whole ones,
# the 15th cut in half. 7 lines fit under a title of size 24 or 20, 8 under 16.
# The font has printable ASCII only: a byte of 0x80 or more draws the
# character of its low 7 bits, a control byte a blank.
warn() { echo "preview: warning: $*" >&2; }
byte_count() { printf '%s' "$1" | LC_ALL=C wc -c | tr -d ' '; }
outside_font() {
  case $1 in *$'\n'*) return 0 ;; esac
  printf '%s' "$1" | LC_ALL=C grep -q '[^ -~]'
}
check_text_layout() {
  local title=$1 title_bytes size fitting_lines number=0 line bytes
  shift
  title_bytes=$(byte_count "$title")
  if [ "$title_bytes" -le 10 ]; then size=24; elif [ "$title_bytes" -le 12 ]; then size=20; else size=16; fi
  if [ "$title_bytes" -gt 15 ]; then
    warn "the title is $title_bytes characters long; 15 fit, the rest is cut off"
  fi
  if outside_font "$title"; then
    warn "the title holds bytes the font cannot show (non-ASCII or control characters)"
  fi
  fitting_lines=7
  [ "$size" -eq 16 ] && fitting_lines=8
  for line in "$@"; do
    number=$((number + 1))
    if [ "$number" -gt "$fitting_lines" ]; then
      if [ "$number" -eq "$#" ]; then
        warn "$# lines given, $fitting_lines fit under this title; line $number is not shown"
      else
        warn "$# lines given, $fitting_lines fit under this title; lines $number to $# are not shown"
      fi
      break
    fi
    bytes=$(byte_count "$line")
    if [ "$bytes" -gt 14 ]; then
      warn "line $number is $bytes characters long; 14 fit, the 15th is half drawn and the rest cut off"
    fi
    if outside_font "$line"; then
      warn "line $number holds bytes the font cannot show (non-ASCII or control characters)"
    fi
  done
}

rm -f "$out"
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
# tintra's own wiring variables stay out: the simulated panel is wired as the board is.
env -u TINTRA_DC_CHIP -u TINTRA_RST_CHIP -u TINTRA_DC_LINE -u TINTRA_RST_LINE \
    -u TINTRA_BL_CHIP -u TINTRA_BL_LINE \
    LD_PRELOAD="$build/lib/libboardsim.so" \
    BOARDSIM_PNG="$out" BOARDSIM_PNG_TURN="${BOARDSIM_PNG_TURN:-270}" \
    "$build/bin/tintra" "$@" 2> "$errors" || status=$?
# Everything on standard error is shown (a trace written to "-" too).
cat "$errors" >&2
if [ "$status" -ne 0 ]; then
  # an argument error: tintra never reached the panel
  rm -f "$out"
  exit "$status"
fi
if [ "$1" != "diag" ]; then
  check_text_layout "${@:2}"
fi
if grep -q '^tintra: ' "$errors"; then
  if [ -f "$out" ]; then
    echo "preview: tintra reported a failure; $out shows what the panel got" >&2
  else
    echo "preview: tintra reported a failure; no picture" >&2
  fi
  exit 1
fi
if [ ! -f "$out" ]; then
  echo "preview: no picture written" >&2
  exit 1
fi
echo "preview: wrote $out"
