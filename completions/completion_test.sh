#!/usr/bin/env bash
# Checks the bash completions: each case sets up the words of a command line
# as bash does, calls the function that the completion file registered for
# the program, and compares the candidates it leaves in COMPREPLY.
#
#   completion_test.sh          (the completion files beside this script)
set -u
here=$(cd "$(dirname "$0")" && pwd)
for program in tarnwick tintra nuvira; do
    # shellcheck source=/dev/null
    source "$here/$program"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch alice.pub alice.key bob.pub report.txt report.txt.tarnwick 'two words.txt'
mkdir keys

passed=0
failed=0

# expect WANT WORD...: completing the last WORD of the command line WORD...
# offers exactly WANT, the candidates sorted and joined by "|".
expect()
{
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local function
    function=$(complete -p "$1" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    if [[ -z $function ]]; then
        echo "FAIL: no completion registered for $1"
        failed=$((failed + 1))
        return
    fi
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}"; fi | LC_ALL=C sort | paste -sd '|')
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        echo "FAIL: $* <TAB>"
        echo "  want: $want"
        echo "  got:  $got"
        failed=$((failed + 1))
    fi
}

common_cases()
{
    # tarnwick: modes first, then the options of the mode, file names by kind.
    expect '--help|--version|-C|-G|-R|-S|-V|-h|-v' tarnwick ''
    expect '--help|--version|-C|-G|-R|-S|-V|-h|-v' tarnwick -
    expect '--help|--version' tarnwick --
    expect '-d|-s' tarnwick -C -
    expect 'alice.key|keys' tarnwick -C -s ''
    expect '-A|-L|-P|-Q|-a|-k|-m|-o|-p|-q|-x' tarnwick -V -
    expect '-A|-L|-P|-Q|-a|-k|-m|-o|-p|-q|-x' tarnwick -Vq -
    expect 'blake2b|sha256|sha512' tarnwick -V -L -A ''
    expect '-c|-d|-f|-p|-s' tarnwick -G -
    expect '-d|-f|-p|-s' tarnwick -R -s alice.key -
    expect '-H|-P|-c|-d|-k|-m|-p|-s|-t|-x' tarnwick -S -c G -
    expect '-H|-P|-c|-d|-k|-m|-p|-s|-t|-x' tarnwick -S -cV -
    expect '-H|-P|-c|-d|-k|-m|-p|-s|-t|-x' tarnwick -S -d 3 -
    expect 'alice.pub|bob.pub|keys' tarnwick -V -p ''
    expect 'alice.pub' tarnwick -V -p a
    expect 'alice.key|keys' tarnwick -S -s ''
    expect 'report.txt.tarnwick' tarnwick -V -x r
    expect 'report.txt' tarnwick -Vm r
    expect 'report.txt' tarnwick -V -q -m rep
    expect 'two words.txt' tarnwick -S -m report.txt t
    expect 'two words.txt' tarnwick -V -m report.txt t
    expect 'alice.key|alice.pub|bob.pub|keys|report.txt|two words.txt' tarnwick -V -k ''
    expect '' tarnwick -V -k -  # a key list's name, not an option
    expect '' tarnwick -S -d -
    expect '' tarnwick -V -P ''
    expect '' tarnwick -V -P alice -P ''
    expect '' tarnwick -S -t ''
    expect '' tarnwick -G -d ''

    # tintra: colours and modes, free text after them, chips for waitkey,
    # files and - for image and stream.
    expect '--help|--version|blue|cyan|diag|gray|green|grey|image|magenta|orange|red|stream|waitkey|white|yellow' tintra ''
    expect 'gray|green|grey' tintra gr
    expect 'stream' tintra st
    expect 'report.txt|report.txt.tarnwick' tintra image rep
    expect '-|alice.key|alice.pub|bob.pub|keys|report.txt|report.txt.tarnwick|two words.txt' tintra image ''
    expect 'report.txt|report.txt.tarnwick' tintra stream rep
    expect '-|alice.key|alice.pub|bob.pub|keys|report.txt|report.txt.tarnwick|two words.txt' tintra stream ''
    expect '' tintra stream - ''
    expect '' tintra red Title ''
    expect '' tintra diag ''
    expect '' tintra waitkey /dev/gpiochip0 ''

    # nuvira: two file names, then the two numbers.
    expect 'alice.key|alice.pub|bob.pub|keys|report.txt|report.txt.tarnwick|two words.txt' nuvira ''
    expect 'report.txt|report.txt.tarnwick' nuvira frame.nv12 r
    expect '' nuvira frame.nv12 frame.rgb ''
    # Options first, with their values; files after them.
    expect '--|--crop|--fill|--format|--help|--matrix|--nv21|--ppm|--range|--scale|--stride' nuvira --
    expect '--|--crop|--fill|--format|--matrix|--nv21|--ppm|--range|--scale|--stride' nuvira --nv21 --
    expect '--matrix' nuvira --nv21 --m
    expect 'bt2020|bt601|bt709' nuvira --matrix ''
    expect 'full|limited' nuvira --nv21 --range ''
    expect 'rgb24|rgba' nuvira --format rg
    expect '' nuvira --stride ''
    expect 'report.txt|report.txt.tarnwick' nuvira --matrix bt709 --stride 2048 frame.nv12 r
    expect '' nuvira --ppm -- frame.nv12 frame.rgb ''
    expect '--scale|--stride' nuvira --crop 0,0,2,2 --s
    expect '' nuvira --fill ''
    expect 'report.txt|report.txt.tarnwick' nuvira --fill 240x240 --crop 0,0,2,2 frame.nv12 r
}

# The chip devices of waitkey, in a mount namespace whose /dev holds three of
# them (a machine without GPIO chips offers none).
chip_cases()
{
    mount -t tmpfs tmpfs /dev || exit 1
    touch /dev/gpiochip0 /dev/gpiochip1 /dev/gpiochip12 /dev/spidev0.0
    expect '/dev/gpiochip0|/dev/gpiochip1|/dev/gpiochip12' tintra waitkey ''
    expect '/dev/gpiochip1|/dev/gpiochip12' tintra waitkey /dev/gpiochip1
    expect '' tintra red /dev/gpiochip1
}

if [[ ${1-} == --chips ]]; then
    chip_cases
else
    common_cases
    if [[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
        unshare --mount bash "$here/completion_test.sh" --chips || failed=$((failed + 1))
    else
        echo "skipped: the waitkey chip cases need root for a mount namespace"
    fi
fi

echo "completion${1:+ $1}: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
