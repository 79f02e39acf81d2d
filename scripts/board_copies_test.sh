#!/usr/bin/env bash
# Checks the programs of a static board build (the arm-static preset): static,
# stripped ARM hard-float executables that need no files of a C library, and
# that run under qemu-arm without a sysroot.
#
#   scripts/board_copies_test.sh <static build dir> [<dynamic build dir>]
#
# As root, the run is repeated where the host's ARM libraries are hidden;
# the dynamic build, when given, must fail there, which shows that they are.
set -euo pipefail
static_dir=$1
dynamic_dir=${2-}
tintra=$static_dir/stripped/tintra
nuvira=$static_dir/stripped/nuvira
tarnwick=$static_dir/stripped/tarnwick
fixtures=$(cd "$(dirname "$0")/../tarnwick/tests/fixtures" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

for program in "$tintra" "$nuvira" "$tarnwick"; do
    description=$(file -b "$program")
    echo "$(basename "$program"): $description"
    for word in "32-bit LSB executable" "ARM, EABI5" "statically linked" "stripped"; do
        [[ $description == *"$word"* ]] || fail "$program is not: $word"
    done
    [[ $description != *"not stripped"* ]] || fail "$program is not stripped"
    # No program interpreter and no shared libraries: the kernel runs it alone.
    ! LC_ALL=C readelf -lW "$program" | grep -q INTERP || fail "$program has a program interpreter"
    ! LC_ALL=C readelf -dW "$program" | grep -q NEEDED || fail "$program needs shared libraries"
    LC_ALL=C readelf -A "$program" | grep -q 'Tag_ABI_VFP_args: VFP registers' ||
        fail "$program does not use the hard-float calling convention"
done

# Runs both programs as a board would, with whatever qemu-arm finds on its
# own (no -L, no QEMU_LD_PREFIX).
run_programs() {
    local status=0 output
    output=$(qemu-arm "$tintra" 2>&1) || status=$?
    [[ $status -eq 2 && $output == "usage: tintra"* ]] || fail "tintra without arguments: $status, $output"
    # No panel here: the display modes report the missing device and end with 1.
    status=0
    output=$(qemu-arm "$tintra" diag 2>&1) || status=$?
    [[ $status -eq 1 && $output == "tintra: /dev/spidev0.0 not available"* ]] ||
        fail "tintra diag: $status, $output"

    # Known conversions: grey stays grey, (100, 128, 228) gives (237, 30, 100).
    printf '\200\000\144\121\200\200' > "$work/grey.nv12"
    qemu-arm "$nuvira" "$work/grey.nv12" "$work/grey.rgb" 2 2 > /dev/null
    [[ $(od -An -tu1 -v "$work/grey.rgb" | xargs) == "128 128 128 0 0 0 100 100 100 81 81 81" ]] ||
        fail "nuvira grey frame: $(od -An -tu1 -v "$work/grey.rgb" | xargs)"
    printf '\144\144\144\144\200\344' > "$work/red.nv12"
    qemu-arm "$nuvira" "$work/red.nv12" "$work/red.rgb" 2 2 > /dev/null
    [[ $(od -An -tu1 -v "$work/red.rgb" | xargs) == "237 30 100 237 30 100 237 30 100 237 30 100" ]] ||
        fail "nuvira red frame: $(od -An -tu1 -v "$work/red.rgb" | xargs)"

    # tarnwick verifies the committed fixture, whole and prehashed, and refuses
    # a tampered copy.
    for kind in whole prehashed; do
        qemu-arm "$tarnwick" -V -q -p "$fixtures/fixture.pub" -m "$fixtures/message" \
            -x "$fixtures/message.$kind.tarnwick" || fail "tarnwick -V of the $kind fixture"
    done
    { cat "$fixtures/message"; printf 'tampered'; } > "$work/tampered"
    status=0
    qemu-arm "$tarnwick" -V -q -p "$fixtures/fixture.pub" -m "$work/tampered" \
        -x "$fixtures/message.whole.tarnwick" || status=$?
    [[ $status -eq 1 ]] || fail "tarnwick -V of a tampered copy: status $status"
}

unset QEMU_LD_PREFIX
run_programs
echo "ran under qemu-arm without a sysroot"

if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: hiding the host's ARM libraries needs root for a mount namespace"
    exit 0
fi
export -f run_programs fail
export tintra nuvira tarnwick fixtures work
unshare --mount bash -euo pipefail -c '
    mount -t tmpfs tmpfs /usr/lib/arm-linux-gnueabihf
    mount -t tmpfs tmpfs /usr/arm-linux-gnueabihf
    if [[ -x $0/bin/nuvira ]]; then
        if qemu-arm "$0/bin/nuvira" "$work/grey.nv12" "$work/dynamic.rgb" 2 2 > /dev/null 2>&1; then
            fail "the dynamic nuvira still runs: the ARM libraries are not hidden"
        fi
        echo "the dynamic build cannot start with the host'"'"'s ARM libraries hidden"
    fi
    run_programs
' "$dynamic_dir"
echo "ran under qemu-arm with the host's ARM libraries hidden"
