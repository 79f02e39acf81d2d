#!/bin/busybox sh
# The emulated board's first process. Mounts the kernel's file systems,
# checks that the devices sit where the host's decoder expects them, runs
# the job the host packed as /job.sh (one or more cases), sends the cases'
# results to the host over the console and powers the board off.
#
# Lines for the host begin with "@@boardvm ". A case writes its name (and
# its panel wiring) on the bus's second chip select, so that the host can
# split the trace of the wires by case; its results go to /results/NAME/.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t debugfs debugfs /sys/kernel/debug
mount -t tmpfs tmpfs /tmp
dmesg -n 1
stty -echo -onlcr 2>/dev/null

say() { echo "@@boardvm $*"; }

# The chips as the device tree lays them out: /dev/gpiochip1 and the PL061
# (/dev/gpiochip2) are traced, /dev/gpiochip0 lies in memory.
board_ok=1
check_chip() {
    link=$(readlink "/sys/bus/gpio/devices/gpiochip$1")
    case "$link" in
    */"$2"/gpiochip"$1") ;;
    *) say "error /dev/gpiochip$1 is ${link:-missing}, not $2"; board_ok=0 ;;
    esac
}
check_chip 0 4ff00000.gpio
check_chip 1 9010004.gpio
check_chip 2 9030000.pl061
for dev in /dev/spidev0.0 /dev/spidev0.1 /dev/mem; do
    [ -c "$dev" ] || { say "error $dev is missing"; board_ok=0; }
done
say booted "$(cut -d' ' -f1 /proc/uptime)"

case_dir=/tmp
# begin_case NAME: marks the start of case NAME on the bus, with the panel
# wiring and module (TINTRA_PANEL) that tintra's variables give now.
begin_case() {
    case_name=$1
    case_dir=/results/$1
    mkdir -p "$case_dir"
    dc=${TINTRA_DC_CHIP:-/dev/gpiochip1}:${TINTRA_DC_LINE:-20}
    rst=${TINTRA_RST_CHIP:-/dev/gpiochip1}:${TINTRA_RST_LINE:-19}
    bl=
    [ -n "$TINTRA_BL_CHIP" ] && [ -n "$TINTRA_BL_LINE" ] && bl=" bl=$TINTRA_BL_CHIP:$TINTRA_BL_LINE"
    panel=
    [ -n "$TINTRA_PANEL" ] && panel=" panel=$TINTRA_PANEL"
    printf 'case %s dc=%s rst=%s%s%s\n' "$1" "$dc" "$rst" "$bl" "$panel" > /dev/spidev0.1
    say case "$1"
}

# run_lines LINES... -- PROGRAM ARGS...: runs the program in the case, with
# the kernel's reports on the given lines; standard output, standard error
# and the exit status go into the case's directory. No program may hang the
# board: a minute is far more than any needs.
run_lines() {
    lines=
    while [ "$1" != -- ]; do lines="$lines $1"; shift; done
    shift
    # shellcheck disable=SC2086
    boardvm_lines "$case_dir/lines.txt" $lines -- timeout 60 "$@" \
        < /dev/null > "$case_dir/stdout" 2> "$case_dir/stderr"
    echo $? > "$case_dir/status"
}

# The wiring's lines, for run_lines.
panel_lines() {
    echo "$dc $rst ${bl# bl=}"
}

# The key: QEMU's power button drives PL061 line 3. It rests low; each
# power-down request from the host's monitor raises it for 100 ms, so the
# host holds it high ("up") by repeating the request, and a press is the
# host stopping.
key_up() {
    say key up
    export_key
    n=0
    until [ "$(cat "$key_gpio/value")" = 1 ]; do
        n=$((n + 1))
        [ $n -gt 100 ] && { say "error the key line stays low"; break; }
        usleep 20000
    done
    echo "$key_number" > /sys/class/gpio/unexport
}
key_press() {
    say key press
}
# An active-high key's press: the line held high as for key_up, without its
# read of the level through sysfs, which cannot read a line that a program
# holds; key_press lets it fall again.
key_high() {
    say key up
}
export_key() {
    for chip in /sys/class/gpio/gpiochip*; do
        [ "$(cat "$chip/label")" = 9030000.pl061 ] && key_number=$(($(cat "$chip/base") + 3))
    done
    echo "$key_number" > /sys/class/gpio/export
    key_gpio=/sys/class/gpio/gpio$key_number
}

mkdir -p /results
if [ "$board_ok" = 1 ]; then
    . /job.sh
fi
say results-begin
tar -c -C /results . | base64
say results-end
say done "$(cut -d' ' -f1 /proc/uptime)"
poweroff -f
