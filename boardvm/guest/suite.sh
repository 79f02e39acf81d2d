# The board-vm tier's job begins with these helpers; suite.py appends the
# cases, generated from its table, to make the job that init.sh sources
# (init.sh provides begin_case, run_lines, panel_lines, key_up, key_press
# and key_high). Each case leaves its program's output, status and the
# kernel's reports in /results/NAME; suite.py checks them on the host
# against the simulated board and the host's own programs.

uptime_now() { cut -d' ' -f1 /proc/uptime; }

# sysfs GPIO number of line $2 of the chip whose device is $1.
sysfs_number() {
    for chip in /sys/class/gpio/gpiochip*; do
        [ "$(cat "$chip/label")" = "$1" ] && echo $(($(cat "$chip/base") + $2))
    done
}
