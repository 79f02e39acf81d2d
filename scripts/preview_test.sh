#!/usr/bin/env bash
# Checks what scripts/preview.sh says: "wrote" and status 0 only for a clean
# run; tintra's failure message and status 1 when tintra reports one (an
# injected SPI fault); warnings for text the panel cannot show in full; and
# the statuses of argument errors.
#
#   scripts/preview_test.sh <build dir>
#
# runs preview.sh with that host build's tintra and simulated board, which
# must have been built; it builds nothing.
set -u
if [[ $# -ne 1 ]]; then
    echo "usage: scripts/preview_test.sh <build dir>" >&2
    exit 2
fi
# absolute: some checks run the script from other directories
PREVIEW_BUILD_DIR=$(cd "$1" && pwd) || exit 2
export PREVIEW_BUILD_DIR
preview="$(cd "$(dirname "$0")" && pwd)/preview.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME STATUS STDOUT_PATTERN STDERR_PATTERN -- [VAR=value ...] [cd:DIR SCRIPT] ARG...
# runs preview.sh with the arguments (and environment) and matches its
# status and each whole output (newlines included) against the extended
# regular expressions, in which \n stands for a newline; "^$" means no output.
check() {
    local name=$1 want_status=$2 want_out=$3 want_err=$4
    shift 5
    local assignments=() dir=$PWD script=$preview
    while [[ $# -gt 0 && $1 == *=* && $1 != *.png ]]; do
        assignments+=("$1")
        shift
    done
    # cd:DIR SCRIPT: run the script at SCRIPT (relative to DIR) from DIR
    if [[ $1 == cd:* ]]; then
        dir=${1#cd:} script=$2
        shift 2
    fi
    local status=0
    (cd "$dir" && env "${assignments[@]}" bash "$script" "$@") > "$work/out" 2> "$work/err" ||
        status=$?
    local out err
    out=$(cat "$work/out"; echo .)
    err=$(cat "$work/err"; echo .)
    want_out=${want_out//\\n/$'\n'}
    want_err=${want_err//\\n/$'\n'}
    if [[ $status -eq $want_status && ${out%.} =~ $want_out && ${err%.} =~ $want_err ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name (status $status, want $want_status)"
        echo "--- stdout:"; cat "$work/out"
        echo "--- stderr:"; cat "$work/err"
    fi
}
# A pattern for "exactly this much", whole output.
nothing='^$'

check "clean text" 0 "^preview: wrote $work/clean.png\n$" "$nothing" -- \
    "$work/clean.png" yellow "Hello" "fourteen chars" "second line"
[[ -s $work/clean.png ]] || { echo "FAIL: clean text wrote no picture"; failed=$((failed + 1)); }
check "diag" 0 "^preview: wrote" "$nothing" -- "$work/diag.png" diag extra words
# A picture: no text to lay out, so no warning about its arguments.
printf 'P6\n2 1\n255\n\377\0\0\0\0\377' > "$work/two.ppm"
check "image" 0 "^preview: wrote $work/image.png\n$" "$nothing" -- "$work/image.png" image "$work/two.ppm"
[[ -s $work/image.png ]] || { echo "FAIL: image wrote no picture"; failed=$((failed + 1)); }

# A parameter write fails and tintra goes on to send the frame, ending with
# 0; the SPI device is missing and tintra ends with 1: the preview claims
# success for neither.
check "injected SPI failure" 1 "$nothing" \
    "^tintra: spi transfer failed \(Input/output error\)\npreview: tintra reported a failure; $work/fault.png shows what the panel got\n$" \
    -- BOARDSIM_FAIL=spi-transfer@3=EIO "$work/fault.png" red "Fault"
check "missing SPI device" 1 "$nothing" "^tintra: /dev/spidev0.0 not available \(No such file or directory\)\npreview: tintra reported a failure; $work/nodev.png shows what the panel got\n$" \
    -- BOARDSIM_FAIL=spi-open@1=ENOENT "$work/nodev.png" diag
# Output of the simulated board on standard error is shown, not taken for
# a failure.
check "trace on standard error" 0 "^preview: wrote" "end panel " -- \
    BOARDSIM_TRACE=- "$work/trace.png" green "Traced"

# What does not fit, and what the font cannot show.
check "15-character line" 0 "^preview: wrote" \
    "^preview: warning: line 2 is 15 characters long; 14 fit, the 15th is half drawn and the rest cut off\n$" \
    -- "$work/long.png" cyan "Title" "fits" "fifteen chars!!"
check "15-character title" 0 "^preview: wrote" "$nothing" -- "$work/t15.png" cyan "fifteen chars!!"
check "16-character title" 0 "^preview: wrote" \
    "^preview: warning: the title is 16 characters long; 15 fit, the rest is cut off\n$" \
    -- "$work/t16.png" cyan "sixteen chars!!!"
check "non-ASCII and control bytes" 0 "^preview: wrote" \
    "^preview: warning: the title holds bytes the font cannot show[^\n]*: 'café' is drawn as 'cafC\)'; write it in ASCII [^\n]*ASCII//TRANSLIT[^\n]*\npreview: warning: line 2 holds bytes the font cannot show[^\n]*'tab.here' is drawn as 'tab here'[^\n]*\n$" \
    -- "$work/bytes.png" white "café" "plain" "$(printf 'tab\there')"
check "8 lines under a short title" 0 "^preview: wrote" \
    "^preview: warning: 8 lines given, 7 fit under this title; line 8 is not shown\n$" \
    -- "$work/lines.png" white "Short" 1 2 3 4 5 6 7 8
check "8 lines under a long title" 0 "^preview: wrote" "$nothing" \
    -- "$work/lines16.png" white "thirteen char" 1 2 3 4 5 6 7 8
check "10 lines" 0 "^preview: wrote" "lines 8 to 10 are not shown\n$" \
    -- "$work/lines10.png" white "Short" 1 2 3 4 5 6 7 8 9 10

# Relative paths are the caller's: from a directory outside the clone, and
# from a subdirectory of a clone whose root has a file of the same name (a
# copy of the script stands for the clone, its build PREVIEW_BUILD_DIR's).
mkdir -p "$work/clone/scripts" "$work/clone/sub" "$work/elsewhere"
cp "$preview" "$work/clone/scripts/preview.sh"
printf 'P6\n1 1\n255\n\377\0\0' > "$work/clone/photo.ppm"
printf 'P6\n1 1\n255\n\0\0\377' > "$work/clone/sub/photo.ppm"
cp "$work/clone/sub/photo.ppm" "$work/elsewhere/photo.ppm"
check "from a subdirectory" 0 "^preview: wrote $work/clone/sub/sub.png\n$" "$nothing" -- \
    cd:"$work/clone/sub" ../scripts/preview.sh sub.png image photo.ppm
check "from elsewhere" 0 "^preview: wrote $work/elsewhere/else.png\n$" "$nothing" -- \
    cd:"$work/elsewhere" "$work/clone/scripts/preview.sh" else.png image photo.ppm
check "the root's file" 0 "^preview: wrote" "$nothing" -- "$work/red.png" image "$work/clone/photo.ppm"
check "the subdirectory's file" 0 "^preview: wrote" "$nothing" -- \
    "$work/blue.png" image "$work/clone/sub/photo.ppm"
same_picture() {  # NAME A B: A and B the same PNG
    cmp -s "$1" "$2" && passed=$((passed + 1)) ||
        { echo "FAIL: $3"; failed=$((failed + 1)); }
}
same_picture "$work/clone/sub/sub.png" "$work/blue.png" "from a subdirectory: its own photo.ppm"
same_picture "$work/elsewhere/else.png" "$work/blue.png" "from elsewhere: its own photo.ppm"
cmp -s "$work/red.png" "$work/blue.png" &&
    { echo "FAIL: the two pictures are told apart"; failed=$((failed + 1)); }

# tintra's variables pass through, and the board is wired as they say: the
# same picture on other lines, chips and SPI device, at another speed; a
# refused speed is tintra's status 2; a rotation says how to see it upright.
check "wiring passed through" 0 "^preview: wrote" "$nothing" -- \
    TINTRA_DC_CHIP=/dev/gpiochip3 TINTRA_DC_LINE=7 TINTRA_RST_CHIP=/dev//gpiochip3 \
    TINTRA_RST_LINE=" +200" TINTRA_BL_CHIP=/dev/gpiochip0 TINTRA_BL_LINE=4 \
    TINTRA_SPI_DEVICE=/dev/spidev1.0 TINTRA_SPI_HZ=20000000 BOARDSIM_TRACE="$work/wired.txt" \
    "$work/wired.png" image "$work/clone/sub/photo.ppm"
same_picture "$work/wired.png" "$work/blue.png" "wiring passed through: the same picture"
for line in "gpio request /dev/gpiochip3 line 7 output" "gpio request /dev/gpiochip3 line 200 output" \
    "gpio request /dev/gpiochip0 line 4 output" "spi fd [0-9]+ max-speed 20000000" \
    "open /dev/spidev1.0 O_WRONLY"; do
    grep -Eq "^$line" "$work/wired.txt" && passed=$((passed + 1)) ||
        { echo "FAIL: wiring passed through: no '$line' in the trace"; failed=$((failed + 1)); }
done
check "a typo in a line" 1 "$nothing" \
    "^tintra: TINTRA_DC_LINE '24x' is not a line number; using 20\npreview: tintra reported a failure; $work/typo.png shows what the panel got\n$" \
    -- TINTRA_DC_LINE=24x "$work/typo.png" diag
same_picture "$work/typo.png" "$work/diag.png" "a typo in a line: the default line's picture"
check "speed refused" 2 "$nothing" \
    "^tintra: bad TINTRA_SPI_HZ '40M' \(1 to 100000000 Hz, digits only\)\n$" \
    -- TINTRA_SPI_HZ=40M "$work/speed.png" diag
check "rotation" 0 "^preview: wrote" \
    "^preview: TINTRA_ROTATION=90 turns the picture on the glass, [^\n]*BOARDSIM_PNG_TURN=180 shows the picture upright\n$" \
    -- TINTRA_ROTATION=90 "$work/turned.png" diag
check "rotation turned upright" 0 "^preview: wrote" "$nothing" \
    -- TINTRA_ROTATION=90 BOARDSIM_PNG_TURN=180 "$work/upright.png" diag
same_picture "$work/upright.png" "$work/diag.png" "rotation turned upright: the usual picture"
check "a chip the board cannot name" 2 "$nothing" \
    "^preview: TINTRA_DC_CHIP '/dev/gpio,chip0' cannot be wired on the simulated board" \
    -- TINTRA_DC_CHIP=/dev/gpio,chip0 "$work/comma.png" diag

# Argument errors: tintra's status, its message, no picture.
check "unknown colour" 2 "$nothing" "^tintra: unknown color 'Red'\n$" -- "$work/red.png" Red "x"
[[ ! -e $work/red.png ]] || { echo "FAIL: a picture after an argument error"; failed=$((failed + 1)); }
check "waitkey" 2 "$nothing" "^usage: scripts/preview.sh" -- "$work/wait.png" waitkey /dev/gpiochip0 5

echo "preview: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
