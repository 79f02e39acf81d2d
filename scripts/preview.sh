#!/usr/bin/env bash
# Shows what tintra would put on the panel, without the board: builds the
# host programs if needed, runs the real tintra on the simulated board and
# leaves the panel's picture as a PNG.
#
#   scripts/preview.sh OUT.png <color> <title> [line ...]
#   scripts/preview.sh OUT.png diag
#   scripts/preview.sh OUT.png image FILE   (FILE may be - for standard input)
#   scripts/preview.sh OUT.png stream FILE  (the panel after the last picture)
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
# font. When tintra reports a failure on standard error (with status 1 when
# the frame did not go out whole, 0 when it still did), the message is shown
# and the status is 1.
set -euo pipefail

if [ "$#" -lt 2 ] || [ "$2" = "waitkey" ]; then
  echo "usage: scripts/preview.sh OUT.png <color> <title> [line ...] | OUT.png diag | OUT.png image FILE | OUT.png stream FILE" >&2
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
  for file in bin/tintra bin/tintra_layout lib/libboardsim.so; do
    if [ ! -f "$build/$file" ]; then
      echo "preview: $build/$file is missing: build it first" \
           "(cmake --build $build --target tintra boardsim tintra_layout)" >&2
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
  cmake --build --preset native --target tintra boardsim tintra_layout >/dev/null
fi

# What the panel cannot show in full, as tintra's own renderer lays the text
# out (bin/tintra_layout of the build prints its sizes, cells and lines): a title or
# line with more bytes than whole cells on the frame, lines past the last one
# drawn, and bytes the font cannot show as themselves (a byte of 0x80 or more
# draws the character of its low 7 bits, a control byte a blank).
warn() { echo "preview: warning: $*" >&2; }
# field NAME LINE: the value of NAME=value in a line of tintra_layout's report.
field() {
  local word
  for word in $2; do
    if [ "${word%%=*}" = "$1" ]; then
      echo "${word#*=}"
      return
    fi
  done
}
check_text_layout() {
  local report item name bytes whole cut size given drawn
  report=$("$build/bin/tintra_layout" "$@")
  while IFS= read -r item; do
    case $item in
      title\ *) name="the title" ;;
      line\ *)
        name=${item#line }
        name="line ${name%% *}" ;;
      lines\ *)
        given=$(field given "$item")
        drawn=$(field drawn "$item")
        if [ "$given" -gt "$drawn" ]; then
          if [ "$((drawn + 1))" -eq "$given" ]; then
            warn "$given lines given, $drawn fit under this title; line $given is not shown"
          else
            warn "$given lines given, $drawn fit under this title; lines $((drawn + 1)) to $given are not shown"
          fi
        fi
        continue ;;
      *) continue ;;
    esac
    bytes=$(field bytes "$item")
    whole=$(field whole "$item")
    cut=$(field cut "$item")
    size=$(field size "$item")
    if [ "$bytes" -gt "$whole" ]; then
      if [ "$cut" -eq 0 ]; then
        warn "$name is $bytes characters long; $whole fit, the rest is cut off"
      elif [ "$((2 * cut))" -eq "$size" ]; then
        warn "$name is $bytes characters long; $whole fit, the $((whole + 1))th is half drawn and the rest cut off"
      else
        warn "$name is $bytes characters long; $whole fit, the $((whole + 1))th is partly drawn and the rest cut off"
      fi
    fi
    if [ "$(field outside "$item")" -gt 0 ]; then
      warn "$name holds bytes the font cannot show (non-ASCII or control characters)"
    fi
  done <<< "$report"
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
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
  # an argument error: tintra never reached the panel
  rm -f "$out"
  exit "$status"
fi
case $1 in
  diag | image | stream) ;;  # no text to lay out
  *) check_text_layout "$@" ;;
esac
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
