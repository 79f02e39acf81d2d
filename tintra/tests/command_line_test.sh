#!/usr/bin/env bash
# Runs the real tintra binary on argument errors and checks its standard
# error, empty standard output and exit status byte for byte.
# Usage: command_line_test.sh [emulator args...] path/to/tintra
set -u
program=("$@")
failures=0
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# expect <status> <stderr text> -- <arguments...>
expect() {
    local status=$1 message=$2
    shift 3
    "${program[@]}" "$@" >"$out/stdout" 2>"$out/stderr" </dev/null
    local got=$?
    printf '%s' "$message" >"$out/expected"
    if [[ $got -ne $status ]] || ! cmp -s "$out/stderr" "$out/expected" || [[ -s $out/stdout ]]; then
        echo "FAIL: tintra $*"
        echo "  status $got, expected $status"
        echo "  stderr: $(cat -A "$out/stderr")"
        echo "  wanted: $(cat -A "$out/expected")"
        [[ -s $out/stdout ]] && echo "  stdout: $(cat -A "$out/stdout")"
        failures=$((failures + 1))
    fi
}

usage=$'usage: tintra <color> <line1> [line2 ...] | diag | waitkey ...\n'
wait_usage=$'usage: tintra waitkey <chipdev> <line> [<addr> <value> ...]\n'
pairs=$'tintra: register args must be addr/value pairs\n'

expect 2 "$usage" --
expect 2 "$usage" -- red
expect 2 "$usage" -- grey
expect 2 "$usage" -- nonsense
expect 2 "$usage" -- ""
expect 2 "$wait_usage" -- waitkey
expect 2 "$wait_usage" -- waitkey /dev/gpiochip0
expect 2 $'tintra: unknown color \'Red\'\n' -- Red title
expect 2 $'tintra: unknown color \'GREY\'\n' -- GREY title line
expect 2 $'tintra: unknown color \'\'\n' -- "" title
expect 2 $'tintra: unknown color \'purple\'\n' -- purple ""
expect 2 $'tintra: bad line \'256\'\n' -- waitkey /dev/gpiochip0 256
expect 2 $'tintra: bad line \'-1\'\n' -- waitkey /dev/gpiochip0 -1
expect 2 $'tintra: bad line \'0x100\'\n' -- waitkey /dev/gpiochip0 0x100 0x3F200000 1
expect 2 "$pairs" -- waitkey /dev/gpiochip0 5 0x3F200000
expect 2 "$pairs" -- waitkey /dev/gpiochip0 5 0x3F200000 1 0x3F200004
pairs17=()
for i in $(seq 1 17); do pairs17+=(0x3F200000 $i); done
expect 2 "$pairs" -- waitkey /dev/gpiochip0 5 "${pairs17[@]}"
expect 2 $'tintra: bad register value \'0x100000000\'\n' -- waitkey /dev/gpiochip0 5 0x100000000 1
expect 2 $'tintra: bad register value \'-4294967296\'\n' -- waitkey /dev/gpiochip0 5 0 -4294967296

# Past the argument checks, on a machine without the board's devices: the
# display modes report the missing SPI device and still end with 0; key wait
# without registers reports the missing chip with 1.
if [[ ! -e /dev/spidev0.0 ]]; then
    no_spi=$'tintra: /dev/spidev0.0 not available (No such file or directory)\n'
    expect 0 "$no_spi" -- diag
    expect 0 "$no_spi" -- diag red title
    expect 0 "$no_spi" -- red title
    expect 0 "$no_spi" -- gray "" line
fi
missing=/nonexistent/gpiochip9
expect 1 "tintra: $missing not available (No such file or directory)"$'\n' -- waitkey $missing 0x14
# 16 pairs pass the checks; run only where they cannot reach real memory.
if [[ ! -e /dev/mem ]]; then
    pairs16=()
    for i in $(seq 1 16); do pairs16+=(0x3F200000 $i); done
    expect 1 $'tintra: /dev/mem not available (No such file or directory)\n' -- \
        waitkey $missing 5 "${pairs16[@]}"
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
