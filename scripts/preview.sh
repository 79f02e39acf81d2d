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
# Paths (OUT.png, FILE, BOARDSIM_TRACE=run.txt) are the caller's: tintra runs
# in the directory the script was started from. The programs are the native
# preset's (the clone's build/), configured and built as needed.
# PREVIEW_BUILD_DIR=DIR runs another host build's as they are and builds
# nothing: DIR must have tintra and the simulated board built (the
# preview_script test runs this script so, on its own build).
#
# tintra's own variables (TINTRA_ROTATION, TINTRA_SPI_HZ, TINTRA_KEY_*, the
# wiring, any other TINTRA_*) pass through, and the simulated board is wired
# as they say: the panel's DC, RST and backlight on the chips and lines
# tintra will drive, on the SPI device it will open. A chip that the board
# cannot stand for (a path with ',' or ':') is refused with a message.
#
# The picture is turned so that the frame reads upright, as the panel is
# mounted without TINTRA_ROTATION (with it, the script says how to turn the
# picture upright); BOARDSIM_PNG_TURN=0 shows the glass in its own scan
# order. Other BOARDSIM_* variables (BOARDSIM_TRACE=run.txt for the bus
# trace) pass through.
# TINTRA_PANEL (a module of another size) gives the simulated panel that
# module's glass too, and the warnings below follow its width and height.
#
# It tells what the panel cannot show: a warning for a title or line longer
# than fits, for lines past the last one shown, and for bytes outside the
# font (with what is drawn instead). When tintra reports a failure on
# standard error (with status 1 when the frame did not go out whole, 0 when
# it still did), the message is shown and the status is 1.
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
if [ -z "${PREVIEW_BUILD_DIR-}" ]; then
  build=$root/build
  (
    cd "$root"
    if [ ! -f build/build.ninja ]; then
      cmake --preset native >/dev/null
    fi
    cmake --build --preset native --target tintra boardsim tintra_layout >/dev/null
  )
fi

# The simulated board, wired where tintra's variables say (the settings a
# caller gives the board itself are kept). board holds BOARDSIM_* settings.
board=()
# line_taken TEXT: the line tintra takes from a line variable (a decimal
# number 0-255, blanks and one sign before it), or nothing.
line_taken() {
  local sign digits
  [[ $1 =~ ^[[:space:]]*([+-]?)0*([0-9]+)$ ]] || return 0
  sign=${BASH_REMATCH[1]} digits=${BASH_REMATCH[2]}
  [ "${#digits}" -le 3 ] && [ "$((10#$digits))" -le 255 ] || return 0
  [ "$sign" = - ] && [ "$((10#$digits))" -ne 0 ] && return 0
  echo "$((10#$digits))"
}
# chip_wired NAME PATH: PATH, refused when the board's settings cannot name it.
chip_wired() {
  case $2 in
    *,* | *:*)
      echo "preview: $1 '$2' cannot be wired on the simulated board (no ',' or ':' in a chip path)" >&2
      exit 2 ;;
  esac
}
wire_board() {
  local dc_chip=${TINTRA_DC_CHIP:-/dev/gpiochip1} rst_chip=${TINTRA_RST_CHIP:-/dev/gpiochip1}
  local dc_line rst_line bl_line chips chip
  chip_wired TINTRA_DC_CHIP "$dc_chip"
  chip_wired TINTRA_RST_CHIP "$rst_chip"
  dc_line=$(line_taken "${TINTRA_DC_LINE-}")
  rst_line=$(line_taken "${TINTRA_RST_LINE-}")
  # Every chip the board stands for has every line a variable can name (a
  # board's chips have their own sizes); a chip path that is no device node
  # stays missing, as on a board.
  chips="/dev/gpiochip0:256,/dev/gpiochip1:256"
  for chip in "$dc_chip" "$rst_chip" "${TINTRA_BL_CHIP-}"; do
    case $chip in
      /*dev*)
        chip=$(realpath -ms -- "$chip")  # the board's spelling: no //, . or ..
        case ",$chips," in
          *",$chip:"*) ;;
          *) chips="$chips,$chip:256" ;;
        esac ;;
    esac
  done
  [ -n "${BOARDSIM_CHIPS-}" ] || board+=(BOARDSIM_CHIPS="$chips")
  [ -n "${BOARDSIM_PANEL_DC-}" ] || board+=(BOARDSIM_PANEL_DC="$dc_chip:${dc_line:-20}")
  [ -n "${BOARDSIM_PANEL_RST-}" ] || board+=(BOARDSIM_PANEL_RST="$rst_chip:${rst_line:-19}")
  if [ -n "${TINTRA_BL_CHIP-}" ]; then
    chip_wired TINTRA_BL_CHIP "$TINTRA_BL_CHIP"
    bl_line=$(line_taken "${TINTRA_BL_LINE-}")
    if [ -n "$bl_line" ] && [ -z "${BOARDSIM_PANEL_BL-}" ]; then
      board+=(BOARDSIM_PANEL_BL="$TINTRA_BL_CHIP:$bl_line")
    fi
  fi
  case ${TINTRA_SPI_DEVICE-} in
    /dev/*) [ -n "${BOARDSIM_SPI_DEVICE-}" ] || board+=(BOARDSIM_SPI_DEVICE="$TINTRA_SPI_DEVICE") ;;
  esac
  # The module's glass, when TINTRA_PANEL names one that fits the memory
  # (one that does not is tintra's to refuse, before it touches the panel).
  local geometry='^([0-9]{1,9})x([0-9]{1,9})(\+([0-9]{1,9})\+([0-9]{1,9}))?$'
  if [ -z "${BOARDSIM_PANEL-}" ] && [[ ${TINTRA_PANEL-} =~ $geometry ]] &&
     (( 10#${BASH_REMATCH[1]} >= 1 && 10#${BASH_REMATCH[2]} >= 1 &&
        10#${BASH_REMATCH[1]} + 10#${BASH_REMATCH[4]:-0} <= 240 &&
        10#${BASH_REMATCH[2]} + 10#${BASH_REMATCH[5]:-0} <= 320 )); then
    board+=(BOARDSIM_PANEL="$TINTRA_PANEL")
  fi
}
wire_board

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
      warn "$name holds bytes the font cannot show (non-ASCII or control characters):" \
           "'$(text_of "$name")' is drawn as '$(text_of "$name" | drawn_as)'; write it in ASCII" \
           "(in a UTF-8 locale, iconv -f UTF-8 -t ASCII//TRANSLIT does)"
    fi
  done <<< "$report"
}
# text_of NAME: the text of "the title" or "line N" from the arguments.
text_of() {
  case $1 in
    "the title") printf '%s' "${texts[1]}" ;;
    *) printf '%s' "${texts[$((${1#line } + 1))]}" ;;
  esac
}
# What the font draws of a text: each byte of 0x80 or more the character of
# its low 7 bits, each control byte a blank.
drawn_as() {
  LC_ALL=C tr '\200-\377' '\000-\177' | LC_ALL=C tr '\000-\037\177' ' '
}

rm -f "$out"
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
# tintra runs where the caller stands, with every TINTRA_* variable.
env "${board[@]}" LD_PRELOAD="$build/lib/libboardsim.so" \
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
  *)
    texts=("$@")
    check_text_layout "$@" ;;
esac
case ${TINTRA_ROTATION-} in
  90 | 180 | 270)
    if [ -z "${BOARDSIM_PNG_TURN-}" ]; then
      echo "preview: TINTRA_ROTATION=$TINTRA_ROTATION turns the picture on the glass, shown as" \
           "the panel is mounted without it; BOARDSIM_PNG_TURN=$(( (270 + 360 - TINTRA_ROTATION) % 360 ))" \
           "shows the picture upright" >&2
    fi ;;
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
