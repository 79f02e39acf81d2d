# The board-vm tier's cases, run in one boot (sourced by init.sh, which
# provides begin_case, run_lines, panel_lines, key_up and key_press). Each
# case leaves its program's output, status and the kernel's reports in
# /results/NAME; boardvm/suite.py checks them on the host against the
# simulated board and the host's own programs.

uptime_now() { cut -d' ' -f1 /proc/uptime; }

# sysfs GPIO number of line $2 of the chip whose device is $1.
sysfs_number() {
    for chip in /sys/class/gpio/gpiochip*; do
        [ "$(cat "$chip/label")" = "$1" ] && echo $(($(cat "$chip/base") + $2))
    done
}

# --- the display modes -------------------------------------------------------
# tintra's default wiring: DC and RST on /dev/gpiochip1, lines 20 and 19.
begin_case text
run_lines $(panel_lines) -- tintra yellow "Board VM 6.1" "spidev + gpio v2" \
    "on a real kernel" "" "Grüße, 0123456789" "a line that is longer than the glass"

# DC and RST on the PL061, the backlight on /dev/gpiochip1.
export TINTRA_DC_CHIP=/dev/gpiochip2 TINTRA_DC_LINE=5
export TINTRA_RST_CHIP=/dev/gpiochip2 TINTRA_RST_LINE=6
export TINTRA_BL_CHIP=/dev/gpiochip1 TINTRA_BL_LINE=18
begin_case diag
run_lines $(panel_lines) -- tintra diag
unset TINTRA_DC_CHIP TINTRA_DC_LINE TINTRA_RST_CHIP TINTRA_RST_LINE TINTRA_BL_CHIP TINTRA_BL_LINE

# --- waitkey -------------------------------------------------------------------
# Stores at the top of the memory that the kernel leaves alone (a page's
# first and last word, another page, a word that held all ones and is
# cleared), then the wait for the key on PL061 line 3.
begin_case waitkey
stores="0x4F000000 0x12345678 0x4F000FFC 0xCAFEF00D 0x4F7FF000 0xFFFFFFFF 0x4F000004 0"
for address in 0x4F000000 0x4F000FFC 0x4F7FF000; do devmem $address 32 0; done
devmem 0x4F000004 32 0xFFFFFFFF
key_up
# shellcheck disable=SC2086
run_lines /dev/gpiochip2:3 -- tintra waitkey /dev/gpiochip2 3 $stores &
sleep 1
pidof tintra > "$case_dir/waiting-pid"
cat /sys/kernel/debug/gpio > "$case_dir/gpio-while-waiting"
set -- $stores
while [ $# -ge 2 ]; do
    echo "$1 $(devmem "$1" 32)"
    shift 2
done > "$case_dir/stores"
uptime_now > "$case_dir/pressed-at"
key_press
wait
uptime_now > "$case_dir/ended-at"

# --- device failures through the real drivers ----------------------------------
# DC's line held by another consumer (the kernel's sysfs interface).
busy=$(sysfs_number 9010004.gpio 20)
echo "$busy" > /sys/class/gpio/export
begin_case busy-sysfs
run_lines $(panel_lines) -- tintra red "busy"
echo "$busy" > /sys/class/gpio/unexport

# Lines that spi-gpio holds: its clock for DC, its chip select for waitkey.
(
    export TINTRA_DC_CHIP=/dev/gpiochip2 TINTRA_DC_LINE=0
    begin_case busy-spi
    run_lines $(panel_lines) -- tintra diag
)
begin_case busy-waitkey
run_lines /dev/gpiochip2:2 -- tintra waitkey /dev/gpiochip2 2

# No such chip, and a line past the PL061's eight.
(
    export TINTRA_RST_CHIP=/dev/gpiochip7
    begin_case missing-chip
    run_lines $(panel_lines) -- tintra diag
)
begin_case missing-chip-waitkey
run_lines /dev/gpiochip7:3 -- tintra waitkey /dev/gpiochip7 3
begin_case line-past-end
run_lines /dev/gpiochip2:8 -- tintra waitkey /dev/gpiochip2 8

# No SPI device: spidev let go of the panel's chip select.
echo spi0.0 > /sys/bus/spi/drivers/spidev/unbind
begin_case missing-spidev
run_lines $(panel_lines) -- tintra diag
echo spi0.0 > /sys/bus/spi/drivers/spidev/bind
[ -c /dev/spidev0.0 ] && echo yes > "$case_dir/spidev-back"

# /dev/mem refuses the kernel's RAM and claimed registers (the PL061's, and
# /dev/gpiochip0's at the top of memory); stores before a refusal stay.
begin_case mem-ram
devmem 0x4F000100 32 0
run_lines -- tintra waitkey /dev/gpiochip2 3 0x4F000100 0x5A5A5A5A 0x40000000 1
devmem 0x4F000100 32 > "$case_dir/kept"
begin_case mem-pl061
run_lines -- tintra waitkey /dev/gpiochip2 3 0x09030000 1
begin_case mem-gpiochip0
run_lines -- tintra waitkey /dev/gpiochip2 3 0x4FF00000 1

# --- nuvira ------------------------------------------------------------------------
# Each conversion runs in /data, where the host put the frames, with the
# arguments listed in /data/nuvira-cases (one case a line: name, arguments);
# the outputs go back to the host.
while read -r name arguments; do
    begin_case "$name"
    # shellcheck disable=SC2086
    (cd /data && run_lines -- nuvira $arguments)
    for out in /data/*.rgb; do
        [ -f "$out" ] && mv "$out" "$case_dir/"
    done
done < /data/nuvira-cases
