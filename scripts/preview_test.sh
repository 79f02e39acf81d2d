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
export PREVIEW_BUILD_DIR=$1
preview="$(cd "$(dirname "$0")" && pwd)/preview.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME STATUS STDOUT_PATTERN STDERR_PATTERN -- [VAR=value ...] ARG...
# runs preview.sh with the arguments (and environment) and matches its
# status and each whole output (newlines included) against the extended
# regular expressions, in which \n stands for a newline; "^$" means no output.
check() {
    local name=$1 want_status=$2 want_out=$3 want_err=$4
    shift 5
    local assignments=()
    while [[ $# -gt 0 && $1 == *=* && $1 != *.png ]]; do
        assignments+=("$1")
        shift
    done
    local status=0
    env "${assignments[@]}" bash "$preview" "$@" > "$work/out" 2> "$work/err" || status=$?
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
    "^preview: warning: the title holds bytes the font cannot show[^\n]*\npreview: warning: line 2 holds bytes the font cannot show[^\n]*\n$" \
    -- "$work/bytes.png" white "café" "plain" "$(printf 'tab\there')"
check "8 lines under a short title" 0 "^preview: wrote" \
    "^preview: warning: 8 lines given, 7 fit under this title; line 8 is not shown\n$" \
    -- "$work/lines.png" white "Short" 1 2 3 4 5 6 7 8
check "8 lines under a long title" 0 "^preview: wrote" "$nothing" \
    -- "$work/lines16.png" white "thirteen char" 1 2 3 4 5 6 7 8
check "10 lines" 0 "^preview: wrote" "lines 8 to 10 are not shown\n$" \
    -- "$work/lines10.png" white "Short" 1 2 3 4 5 6 7 8 9 10

# Argument errors: tintra's status, its message, no picture.
check "unknown colour" 2 "$nothing" "^tintra: unknown color 'Red'\n$" -- "$work/red.png" Red "x"
[[ ! -e $work/red.png ]] || { echo "FAIL: a picture after an argument error"; failed=$((failed + 1)); }
check "waitkey" 2 "$nothing" "^usage: scripts/preview.sh" -- "$work/wait.png" waitkey /dev/gpiochip0 5

echo "preview: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
