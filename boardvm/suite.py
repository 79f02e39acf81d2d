#!/usr/bin/env python3
"""The board-vm tier: tintra, nuvira and tarnwick (the ARM build) on Debian's ARM
kernel in the emulated board, checked against the simulated board and the
host's own programs.

    suite.py OPTIONS run            boots the board once for every case
    suite.py OPTIONS check GROUP    checks one group of cases afterwards

"run" leaves the guest's results, the console, the trace and its decoding
in the work directory; each "check" reads them. Exit status 77 means the
tier was skipped (the reason is printed), as CTest's SKIP_RETURN_CODE.
"""

import argparse
import dataclasses
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boardvm  # noqa: E402

SKIP = 77

# --- the cases: what the guest runs and what the host expects --------------------
# The guest's job is generated from this table (job_script): guest/suite.sh's
# helpers, then every case in the table's order.


@dataclasses.dataclass
class Case:
    """One case: `group` names the check that looks at its results;
    `command`, `wiring`, `watch`, `setup`, `prepare`, `during` and `after`
    are what the guest does (see boardvm.case_script); `status` and
    `stderr` are the answer expected, where it is a fixed one."""
    name: str
    group: str
    command: list
    wiring: dict = dataclasses.field(default_factory=dict)
    watch: list = None
    setup: list = dataclasses.field(default_factory=list)
    prepare: list = dataclasses.field(default_factory=list)
    during: list = dataclasses.field(default_factory=list)
    after: list = dataclasses.field(default_factory=list)
    status: int = None
    stderr: str = None
    boot: str = "first"  # or "bufsiz": the second boot, with spidev's larger buffer
    panel_after: str = None  # the display's panel state, when not PANEL_AFTER_FRAME


TEXT_ARGS = ["yellow", "Board VM 6.1", "spidev + gpio v2", "on a real kernel", "",
             "Grüße, 0123456789", "a line that is longer than the glass"]
# DC and RST on the PL061, the backlight on /dev/gpiochip1.
DIAG_WIRING = {"TINTRA_DC_CHIP": "/dev/gpiochip2", "TINTRA_DC_LINE": "5",
               "TINTRA_RST_CHIP": "/dev/gpiochip2", "TINTRA_RST_LINE": "6",
               "TINTRA_BL_CHIP": "/dev/gpiochip1", "TINTRA_BL_LINE": "18"}
# The diag case also sets the clock at 20 MHz, which the kernel's spidev takes.
DIAG_SPI_WIRING = dict(DIAG_WIRING, TINTRA_SPI_HZ="20000000")
# Stream mode's DC and RST: lines of /dev/gpiochip1 (whose every change is
# traced) that no other case drives.
STREAM_WIRING = {"TINTRA_DC_CHIP": "/dev/gpiochip1", "TINTRA_DC_LINE": "22",
                 "TINTRA_RST_CHIP": "/dev/gpiochip1", "TINTRA_RST_LINE": "21"}
# The panel's state in the decoder's model once a display run has ended
# (panelmodel's state line, which ends the simulated board's trace too).
PANEL_AFTER_FRAME = "panel sleep-out=1 display-on=1 inversion=1 madctl=70 colmod=05 pixels=57600"

# waitkey's stores, at the top of the memory that the kernel leaves alone: a
# page's first and last word, another page, and a word that held all ones
# and is cleared. (address, value stored, value the word holds before)
STORES = [(0x4F000000, 0x12345678, 0), (0x4F000FFC, 0xCAFEF00D, 0),
          (0x4F7FF000, 0xFFFFFFFF, 0), (0x4F000004, 0, 0xFFFFFFFF)]


def hex32(value):
    return "0x%08X" % value


# The second boot's kernel gives spidev a buffer of 64 KiB: the frame goes out
# in two transfers (65536 and 49664 bytes) instead of 29.
LARGE_BUFSIZ = 65536
BUFSIZ_KERNEL_ARGS = boardvm.KERNEL_ARGS + " spidev.bufsiz=%d" % LARGE_BUFSIZ
# A picture taller than the panel and narrower, turned a quarter further.
PICTURE_SIZE = (200, 260)
ROTATED = {"TINTRA_ROTATION": "90"}
# A 240x280 module (its glass memory rows 20-299) at 90 degrees: a picture
# 240 wide and 280 high, the window of that rotation's addressing; DC and
# RST on the lines stream mode has in the first boot, which no case before
# it drives in the second, so that their grants show on the wire.
MODULE = dict(STREAM_WIRING, TINTRA_PANEL="240x280+0+20", TINTRA_ROTATION="90")
# The guest's clock around a display run, for the time of one frame.
STARTED = 'uptime_now > "$case_dir/started-at"'
ENDED = 'uptime_now > "$case_dir/ended-at"'


def picture_ppm():
    """A PPM picture with a different colour in every pixel's neighbourhood."""
    width, height = PICTURE_SIZE
    pixels = bytes(v & 0xFF for y in range(height) for x in range(width)
                   for v in (x * 5 + y, y * 3 + 40, (x ^ y) * 7))
    return b"P6\n# board-vm\n%d %d\n255\n" % (width, height) + pixels


def stream_clip():
    """Three pictures for stream mode: a whole one, then two small changes (a
    box of another colour, then the box moved), each a 240x240 PPM."""
    side = 240

    def picture(box):
        pixels = bytearray(v & 0xFF for y in range(side) for x in range(side)
                           for v in (x * 3 + y, y * 2 + 30, (x ^ y) * 5))
        if box:
            x0, y0 = box
            for y in range(y0, y0 + 20):
                for x in range(x0, x0 + 30):
                    at = 3 * (y * side + x)
                    pixels[at:at + 3] = b"\xff\xff\x00"
        return b"P6\n%d %d\n255\n" % (side, side) + bytes(pixels)

    return picture(None) + picture((100, 60)) + picture((108, 64))


def last_picture(clip):
    """The clip's last picture, as a PPM file of its own."""
    size = len(clip) // 3
    return clip[-size:]


def waitkey_case():
    """Stores at the top of memory, then the wait for the key on PL061 line
    3: held up from before tintra starts; a second later, while it waits,
    the kernel's view of the line and the stores are read back, and the key
    is pressed."""
    addresses = " ".join(hex32(address) for address, _value, _before in STORES)
    return Case(
        "waitkey", "waitkey",
        ["tintra", "waitkey", "/dev/gpiochip2", "3"] +
        [hex32(word) for address, value, _before in STORES for word in (address, value)],
        watch=["/dev/gpiochip2:3"],
        prepare=["devmem %s 32 %s" % (hex32(address), hex32(before))
                 for address, _value, before in STORES] + ["key_up"],
        during=["sleep 1",
                'pidof tintra > "$case_dir/waiting-pid"',
                'cat /sys/kernel/debug/gpio > "$case_dir/gpio-while-waiting"',
                'for address in %s; do echo "$address $(devmem "$address" 32)"; done '
                '> "$case_dir/stores"' % addresses,
                'uptime_now > "$case_dir/pressed-at"',
                "key_press"],
        after=['uptime_now > "$case_dir/ended-at"'],
        status=0, stderr="")


# The key wait with edge events, in the second boot: the key's line asked
# for falling edges, with the pull-up bias and the kernel's debounce, pressed
# a second after the start; and the time-out, the key held up.
KEY_EDGE_ENV = {"TINTRA_KEY_BIAS": "pull-up", "TINTRA_KEY_DEBOUNCE_MS": "5",
                "TINTRA_KEY_TIMEOUT_MS": "20000"}
KEY_TIMEOUT_MS = 700


def key_edge_cases():
    key = ["tintra", "waitkey", "/dev/gpiochip2", "3"]
    pressed = Case(
        "waitkey-edge", "key_edges", key, wiring=KEY_EDGE_ENV, watch=["/dev/gpiochip2:3"],
        prepare=["key_up"],
        during=["sleep 1", 'pidof tintra > "$case_dir/waiting-pid"',
                'uptime_now > "$case_dir/pressed-at"', "key_press"],
        after=[ENDED], status=0, stderr="", boot="bufsiz")
    timed_out = Case(
        "waitkey-timeout", "key_edges", key,
        wiring={"TINTRA_KEY_TIMEOUT_MS": str(KEY_TIMEOUT_MS)}, watch=["/dev/gpiochip2:3"],
        prepare=["key_up", STARTED], after=[ENDED, "key_press"], status=3, stderr="",
        boot="bufsiz")
    return [pressed, timed_out]


# An active-high key (TINTRA_KEY_ACTIVE=high) on the same line, in the second
# boot: resting low, as a key to 3.3 V against its pull-down, and held high a
# second after the start; the line asked for rising edges, never inverted.
KEY_HIGH_ENV = {"TINTRA_KEY_ACTIVE": "high", "TINTRA_KEY_TIMEOUT_MS": "20000"}


def key_high_case():
    return Case(
        "waitkey-high", "key_high", ["tintra", "waitkey", "/dev/gpiochip2", "3"],
        wiring=KEY_HIGH_ENV, watch=["/dev/gpiochip2:3"],
        during=["sleep 1", 'pidof tintra > "$case_dir/waiting-pid"',
                'uptime_now > "$case_dir/pressed-at"', "key_high"],
        after=[ENDED, "key_press"], status=0, stderr="", boot="bufsiz")


BUSY = "tintra: gpio request failed (Device or resource busy)\n" \
       "tintra: display GPIO request failed\n"


def failure(name, command, status, stderr, **guest):
    """A device failure through the real drivers."""
    return Case(name, "device_failures", command, status=status, stderr=stderr, **guest)


# nuvira runs in the guest's /data, where the frames are (nuvira_frames), and
# on the host in a copy of it; its outputs go back with the case's results.
# A frame with rows that are no multiple of any vector width, a wide short
# one, and the refusals (input too short, no input, odd width, no arguments).
NUVIRA_OUTPUTS_BACK = 'for out in /data/*.rgb; do [ -f "$out" ] && mv "$out" "$case_dir/"; done'


def nuvira_case(name, arguments):
    return Case(name, "nuvira", ["nuvira"] + arguments, watch=[], prepare=["cd /data || exit"],
                after=[NUVIRA_OUTPUTS_BACK])


# tarnwick on the board checks a signed update before it is installed: the
# committed fixture key's whole and prehashed signatures of its message, and a
# tampered copy of the message, which must be refused (status 1).
TARNWICK_FIXTURES = os.path.join(os.path.dirname(boardvm.HERE), "tarnwick", "tests", "fixtures")


def tarnwick_case(name, message, signature):
    return Case(name, "tarnwick",
                ["tarnwick", "-V", "-p", "fixture.pub", "-m", message, "-x", signature],
                watch=[], prepare=["cd /data || exit"])


def tarnwick_files():
    files = {}
    for name in ("fixture.pub", "message", "message.whole.tarnwick",
                 "message.prehashed.tarnwick"):
        with open(os.path.join(TARNWICK_FIXTURES, name), "rb") as f:
            files[name] = f.read()
    files["tampered"] = files["message"] + b"tampered"
    return files


CASES = [
    # The display modes: tintra's default wiring (DC and RST on
    # /dev/gpiochip1, lines 20 and 19), and DIAG_WIRING.
    Case("text", "text", ["tintra"] + TEXT_ARGS, status=0, stderr=""),
    Case("diag", "diag", ["tintra", "diag"], wiring=DIAG_SPI_WIRING, prepare=[STARTED],
         after=[ENDED], status=0, stderr=""),
    waitkey_case(),
    # DC's line held by another consumer (the kernel's sysfs interface).
    failure("busy-sysfs", ["tintra", "red", "busy"], 1, BUSY,
            setup=["busy=$(sysfs_number 9010004.gpio 20)",
                   'echo "$busy" > /sys/class/gpio/export'],
            after=['echo "$busy" > /sys/class/gpio/unexport']),
    # Lines that spi-gpio holds: its clock for DC, its chip select for waitkey.
    failure("busy-spi", ["tintra", "diag"], 1, BUSY,
            wiring={"TINTRA_DC_CHIP": "/dev/gpiochip2", "TINTRA_DC_LINE": "0"}),
    failure("busy-waitkey", ["tintra", "waitkey", "/dev/gpiochip2", "2"],
            1, "tintra: gpio input request failed (Device or resource busy)\n",
            watch=["/dev/gpiochip2:2"]),
    # No such chip, and a line past the PL061's eight.
    failure("missing-chip", ["tintra", "diag"],
            1, "tintra: /dev/gpiochip7 not available (No such file or directory)\n",
            wiring={"TINTRA_RST_CHIP": "/dev/gpiochip7"}),
    failure("missing-chip-waitkey", ["tintra", "waitkey", "/dev/gpiochip7", "3"],
            1, "tintra: /dev/gpiochip7 not available (No such file or directory)\n",
            watch=["/dev/gpiochip7:3"]),
    failure("line-past-end", ["tintra", "waitkey", "/dev/gpiochip2", "8"],
            1, "tintra: gpio input request failed (Invalid argument)\n",
            watch=["/dev/gpiochip2:8"]),
    # No SPI device: spidev let go of the panel's chip select.
    # TINTRA_SPI_DEVICE naming a chip select that has no spidev.
    failure("missing-named-spidev", ["tintra", "diag"],
            1, "tintra: /dev/spidev0.5 not available (No such file or directory)\n",
            wiring={"TINTRA_SPI_DEVICE": "/dev/spidev0.5"}),
    failure("missing-spidev", ["tintra", "diag"],
            1, "tintra: /dev/spidev0.0 not available (No such file or directory)\n",
            setup=["echo spi0.0 > /sys/bus/spi/drivers/spidev/unbind"],
            after=["echo spi0.0 > /sys/bus/spi/drivers/spidev/bind",
                   '[ -c /dev/spidev0.0 ] && echo yes > "$case_dir/spidev-back"']),
    # /dev/mem refuses the kernel's RAM and claimed registers (the PL061's,
    # and /dev/gpiochip0's at the top of memory); stores before a refusal
    # stay.
    failure("mem-ram", ["tintra", "waitkey", "/dev/gpiochip2", "3",
                        "0x4F000100", "0x5A5A5A5A", "0x40000000", "1"],
            1, "tintra: /dev/mem mmap of 0x40000000 failed (Operation not permitted)\n",
            watch=[], prepare=["devmem 0x4F000100 32 0"],
            after=['devmem 0x4F000100 32 > "$case_dir/kept"']),
    failure("mem-pl061", ["tintra", "waitkey", "/dev/gpiochip2", "3", "0x09030000", "1"],
            1, "tintra: /dev/mem mmap of 0x09030000 failed (Operation not permitted)\n",
            watch=[]),
    failure("mem-gpiochip0", ["tintra", "waitkey", "/dev/gpiochip2", "3", "0x4FF00000", "1"],
            1, "tintra: /dev/mem mmap of 0x4FF00000 failed (Operation not permitted)\n",
            watch=[]),
    nuvira_case("nuvira-frame", ["frame.nv12", "frame.rgb", "166", "94"]),
    nuvira_case("nuvira-wide", ["wide.nv12", "wide.rgb", "1280", "8"]),
    nuvira_case("nuvira-short", ["frame.nv12", "big.rgb", "640", "480"]),
    nuvira_case("nuvira-missing", ["missing.nv12", "x.rgb", "16", "16"]),
    nuvira_case("nuvira-odd", ["frame.nv12", "x.rgb", "15", "16"]),
    nuvira_case("nuvira-usage", []),
    tarnwick_case("tarnwick-whole", "message", "message.whole.tarnwick"),
    tarnwick_case("tarnwick-prehashed", "message", "message.prehashed.tarnwick"),
    tarnwick_case("tarnwick-tampered", "tampered", "message.whole.tarnwick"),
    tarnwick_case("tarnwick-tampered-prehashed", "tampered", "message.prehashed.tarnwick"),
    # Stream mode: three pictures from a file, the second and third small
    # changes that go as their window; on lines of /dev/gpiochip1 that no
    # case before has driven, so that their grants show on the wire.
    Case("stream", "stream", ["tintra", "stream", "clip.ppm"], wiring=STREAM_WIRING,
         prepare=["cd /data || exit"], status=0, stderr=""),
    # The second boot: image mode from a file, rotated, through spidev's
    # larger buffer.
    Case("image-rotated", "bufsiz", ["tintra", "image", "picture.ppm"], wiring=ROTATED,
         prepare=["cd /data || exit", STARTED], after=[ENDED], status=0, stderr="",
         boot="bufsiz", panel_after=PANEL_AFTER_FRAME.replace("madctl=70", "madctl=D0")),
    # The same picture on a 240x280 module at 90 degrees: centred on the
    # module's 240x280 picture, in the window of its glass.
    Case("module", "module", ["tintra", "image", "picture.ppm"], wiring=MODULE,
         prepare=["cd /data || exit"], status=0, stderr="", boot="bufsiz",
         panel_after=PANEL_AFTER_FRAME.replace("madctl=70", "madctl=D0")
         .replace("pixels=57600", "pixels=67200")),
] + key_edge_cases() + [key_high_case()]


def cases_of(group):
    return [case for case in CASES if case.group == group]


def job_script(boot="first"):
    """The guest's job for one boot: the helpers of guest/suite.sh and every
    case of that boot."""
    with open(os.path.join(boardvm.HERE, "guest", "suite.sh")) as helpers:
        script = helpers.read()
    script += "\n# --- the cases, generated from suite.py's table\n"
    for case in (c for c in CASES if c.boot == boot):
        script += "\n" + boardvm.case_script(case.name, case.command, case.wiring, case.watch,
                                             case.setup, case.prepare, case.during, case.after)
    return script


def nuvira_frames():
    """NV12 frames: ramps with a pseudo-random texture, the same every run."""
    noise = random.Random(10)
    frames = {}
    for name, width, height in (("frame.nv12", 166, 94), ("wide.nv12", 1280, 8)):
        luma = bytes((x * 3 + y * 5 + noise.randrange(48)) & 0xFF
                     for y in range(height) for x in range(width))
        chroma = bytes(noise.randrange(256) if (x + y) % 3 else (x * 7 + y * 11) & 0xFF
                       for y in range(height // 2) for x in range(width))
        frames[name] = luma + chroma
    return frames


# --- running ---------------------------------------------------------------------

def check_arm_programs(arm_build):
    """The guest's programs must be built and up to date in the ARM build:
    the tier configures and builds no other tree, and says how to."""
    how = ("configure the host build with -DTOOLKIT_ARM_BUILD=<the ARM build>, "
           "for the presets: cmake --preset native && cmake --workflow --preset arm")
    if not arm_build:
        raise boardvm.BoardError("no ARM build named: " + how)
    build_them = "cmake --build %s --target %s" % (arm_build, " ".join(boardvm.GUEST_PROGRAMS))
    missing = [name for name in boardvm.GUEST_PROGRAMS
               if not os.path.exists(os.path.join(arm_build, "bin", name))]
    if missing:
        raise boardvm.BoardError("the ARM build %s has no %s: %s" % (
            arm_build, ", ".join(missing),
            build_them if os.path.exists(os.path.join(arm_build, "CMakeCache.txt")) else how))
    # A Ninja build tells without building whether anything is out of date
    # (a dry run of the programs' targets has work to do).
    ninja = shutil.which("ninja")
    if ninja and os.path.exists(os.path.join(arm_build, "build.ninja")):
        dry_run = boardvm.run([ninja, "-C", arm_build, "-n"] + boardvm.GUEST_PROGRAMS).stdout
        if "ninja: no work to do." not in dry_run:
            raise boardvm.BoardError("the ARM build's programs are out of date: " + build_them)


def command_run(options):
    missing = boardvm.missing_tools()
    if missing:
        print("skipped: missing host tools %s (scripts/setup.sh installs them)"
              % ", ".join(missing))
        write_skip(options.work, "missing host tools: " + ", ".join(missing))
        return SKIP
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    started = time.monotonic()
    try:
        check_arm_programs(options.arm_build)
        built = time.monotonic()
        data = {"/data/" + name: frame for name, frame in nuvira_frames().items()}
        data.update({"/data/" + name: content for name, content in tarnwick_files().items()})
        data["/data/clip.ppm"] = stream_clip()
        result = boardvm.board_run(options.work, options.cache,
                                   os.path.join(options.arm_build, "bin"), job_script(),
                                   data_files=data, timeout=options.timeout)
        booted = time.monotonic()
        _wires, summary = boardvm.decode(options.decoder, options.work)
        decoded = time.monotonic()
        # The second boot, with spidev's larger buffer.
        second_work = os.path.join(options.work, "bufsiz")
        second = boardvm.board_run(second_work, options.cache,
                                   os.path.join(options.arm_build, "bin"), job_script("bufsiz"),
                                   data_files={"/data/picture.ppm": picture_ppm()},
                                   timeout=options.timeout, kernel_args=BUFSIZ_KERNEL_ARGS)
        booted_again = time.monotonic()
        _wires, second_summary = boardvm.decode(options.decoder, second_work)
    except boardvm.BoardError as error:
        print("board-vm run failed: %s" % error)
        return 1
    finally:
        # Some 190 MB a frame; the bus log holds what it says.
        for work in (options.work, os.path.join(options.work, "bufsiz")):
            trace = os.path.join(work, "trace.txt")
            if os.environ.get("BOARDVM_KEEP_TRACE") != "1" and os.path.exists(trace):
                os.remove(trace)
    done = time.monotonic()
    boot_seconds = [t for t, e in result.events if e.startswith("booted")]
    timings = ("ARM programs up to date in %.1f s; board booted in %.1f s, powered off after "
               "%.1f s; trace decoded in %.1f s; with spidev.bufsiz=%d: %.1f s and %.1f s" % (
                   built - started, boot_seconds[0] if boot_seconds else float("nan"),
                   result.seconds, decoded - booted, LARGE_BUFSIZ,
                   second.seconds, done - booted_again))
    with open(os.path.join(options.work, "timings.txt"), "w") as out:
        out.write(timings + "\n")
    print(summary.rstrip("\n"))
    print(second_summary.rstrip("\n"))
    print(timings)
    errors = [e for _t, e in result.events + second.events if e.startswith("error")]
    if errors:
        print("the board reported: " + "; ".join(errors))
        return 1
    return 0


def write_skip(work, reason):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "skipped"), "w") as out:
        out.write(reason + "\n")


# --- checking ------------------------------------------------------------------

class Check:
    """Collects failures; a group passes when none was recorded."""

    def __init__(self):
        self.failures = []

    def equal(self, what, got, expected):
        if got != expected:
            self.failures.append("%s: got %r, expected %r" % (what, got, expected))

    def true(self, what, condition, detail=""):
        if not condition:
            self.failures.append(what + (": " + detail if detail else ""))


def read(path, default=None):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        if default is None:
            raise
        return default


class Results:
    def __init__(self, options, work=None):
        self.options = options
        self.work = work or options.work
        self.bus = boardvm.bus_log_cases(os.path.join(self.work, "wires", "bus.txt"))

    def case_dir(self, name):
        return os.path.join(self.work, "results", name)

    def file(self, name, what, default=None):
        return read(os.path.join(self.case_dir(name), what), default)

    def status(self, name):
        return int(self.file(name, "status").strip())

    def lines_report(self, name):
        return self.file(name, "lines.txt", "").splitlines()

    def transfers(self, name):
        return [line for line in self.bus.get(name, []) if line.startswith("spi ")]


def expect_program(check, results, name, status, stderr, stdout=""):
    check.equal(name + ": exit status", results.status(name), status)
    check.equal(name + ": standard error", results.file(name, "stderr"), stderr)
    check.equal(name + ": standard output", results.file(name, "stdout"), stdout)


def line_ref(chip, line):
    return "%s line %s" % (chip, line)


def panel_lines(wiring):
    refs = [line_ref(wiring.get("TINTRA_DC_CHIP", "/dev/gpiochip1"),
                     wiring.get("TINTRA_DC_LINE", "20")),
            line_ref(wiring.get("TINTRA_RST_CHIP", "/dev/gpiochip1"),
                     wiring.get("TINTRA_RST_LINE", "19"))]
    if "TINTRA_BL_CHIP" in wiring:
        refs.append(line_ref(wiring["TINTRA_BL_CHIP"], wiring["TINTRA_BL_LINE"]))
    return refs


def expect_lines_requested(check, results, name, refs, flags, after_level):
    """The kernel's reports: each line requested by tintra (in this order)
    with the flags, released at its end, and at `after_level` afterwards."""
    report = results.lines_report(name)
    requested = [line for line in report if line.startswith("requested ")]
    check.equal(name + ": lines requested, as the kernel reports them", requested,
                ['requested %s: consumer "tintra" flags %s' % (ref, flags) for ref in refs])
    released = sorted(line.split(":")[0] for line in report if line.startswith("released "))
    check.equal(name + ": lines released", released, sorted("released " + ref for ref in refs))
    after = [line for line in report if line.startswith("after ")]
    check.equal(name + ": levels after the run", after,
                ["after %s: level %d" % (ref, after_level) for ref in refs])


def wired(wiring, chip, line, default_line):
    """"/dev/gpiochipN:L" of one of tintra's lines under `wiring`."""
    return "%s:%s" % (wiring.get(chip, "/dev/gpiochip1"), wiring.get(line, default_line))


def simulated_board(options, args, wiring, out, board_env=None):
    """tintra (host build) on the simulated board, with the emulated board's
    chips and the panel wired as tintra's variables say; returns (status,
    standard error, trace lines, PNG of the glass)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TINTRA_") and not k.startswith("BOARDSIM_")}
    env.update(wiring)
    if wiring.get("TINTRA_PANEL"):
        env["BOARDSIM_PANEL"] = wiring["TINTRA_PANEL"]  # the module's glass
    env.update({
        "LD_PRELOAD": options.boardsim,
        "BOARDSIM_TRACE": os.path.join(out, "trace.txt"),
        "BOARDSIM_TRACE_BYTES": "0",
        "BOARDSIM_PNG": os.path.join(out, "glass.png"),
        "BOARDSIM_PNG_TURN": "0",
        "BOARDSIM_CHIPS": "/dev/gpiochip0:32,/dev/gpiochip1:32,/dev/gpiochip2:8",
        "BOARDSIM_PANEL_DC": wired(wiring, "TINTRA_DC_CHIP", "TINTRA_DC_LINE", "20"),
        "BOARDSIM_PANEL_RST": wired(wiring, "TINTRA_RST_CHIP", "TINTRA_RST_LINE", "19"),
        "BOARDSIM_PANEL_BL": wired(wiring, "TINTRA_BL_CHIP", "TINTRA_BL_LINE", "")
        if "TINTRA_BL_CHIP" in wiring else "none",
    })
    env.update(board_env or {})
    # image and stream mode's pictures, where the guest has them (/data, its
    # working directory)
    clip = stream_clip()
    for name, content in (("picture.ppm", picture_ppm()), ("clip.ppm", clip),
                          ("last.ppm", last_picture(clip))):
        with open(os.path.join(out, name), "wb") as picture:
            picture.write(content)
    run = subprocess.run([options.tintra] + args, env=env, capture_output=True, cwd=out)
    trace = read(os.path.join(out, "trace.txt"), "").splitlines()
    return run.returncode, run.stderr.decode(errors="replace"), trace, \
        os.path.join(out, "glass.png")


def wire_events(lines, pattern, refs):
    """Transfers and the panel lines' level changes, in order."""
    events, levels = [], {}
    for line in lines:
        match = pattern.match(line)
        if match and match.group(1) in refs:
            ref, level = match.groups()
            if levels.get(ref) != level:
                levels[ref] = level
                events.append("%s = %s" % (ref, level))
        elif line.startswith("spi dc="):
            events.append(line)
    return events


def wire_events_simulated(trace, refs):
    """The simulated board's trace as the wire would show it: the transfers,
    and the panel lines' levels from their grant on."""
    return wire_events(trace, re.compile(r"gpio (?:level|set) (\S+ line \d+) = (\d)$"), refs)


def wire_events_decoded(bus, refs):
    """The decoded wires of a case in the same form. The PL061's driver
    writes an output's value before making it an output, and the PL061
    ignores the value then: a line granted high is low for one register
    write. That flicker is taken out (and counted)."""
    kept, flickers = [], 0
    for i, line in enumerate(bus):
        match = re.match(r"gpio (\S+ line \d+) output = 0$", line)
        if match and i + 1 < len(bus) and bus[i + 1] == "gpio %s = 1" % match.group(1):
            flickers += 1
            continue
        kept.append(line.replace(" output = ", " = "))
    return wire_events(kept, re.compile(r"gpio (\S+ line \d+)(?: input)? = (\d)$"), refs), \
        flickers


# The simulated board's trace lines are cut at 1023 characters (its line
# buffer), so a long transfer shows its first 335 bytes there; the pictures
# are compared whole.
SIMULATED_LINE_MAX = 1023


def same_event(real, simulated):
    if len(simulated) == SIMULATED_LINE_MAX:
        return real.startswith(simulated)
    return real == simulated


def same_events(real, simulated):
    return len(real) == len(simulated) and all(map(same_event, real, simulated))


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if same_event(x, y):
            continue
        words_x, words_y = x.split(), y.split()
        for j, (p, q) in enumerate(zip(words_x, words_y)):
            if p != q:
                return "event %d, word %d: %r on the real kernel, %r on the simulated board " \
                       "(%s ...)" % (i, j, p, q, " ".join(words_y[:4]))
        return "event %d: %d words on the real kernel, %d on the simulated board" % (
            i, len(words_x), len(words_y))
    return "%d events on the real kernel, %d on the simulated board" % (len(a), len(b))


def check_display(check, results, cases):
    for case in cases:
        check_display_case(check, results, case)


def check_display_case(check, results, case, board_env=None):
    name, wiring = case.name, case.wiring
    options = results.options
    expect_program(check, results, name, case.status, case.stderr)
    refs = panel_lines(wiring)
    expect_lines_requested(check, results, name, refs, "used,output", 1)

    bus = results.bus.get(name, [])
    check.true(name + ": the trace holds the case", bool(bus))
    check.equal(name + ": wire faults", [line for line in bus if line.startswith("fault")], [])
    check.equal(name + ": the panel after the frame",
                [line for line in bus if line.startswith("panel ")],
                [case.panel_after or PANEL_AFTER_FRAME])
    # The reset pulse: RST high from its grant, low, high again, all before
    # the first byte.
    rst = refs[1]
    first = next((i for i, line in enumerate(bus) if line.startswith("spi ")), len(bus))
    pulse = [line.split("=")[-1].strip() for line in bus[:first]
             if line.startswith("gpio " + rst + " ")]
    check.true(name + ": RST pulsed low before the first byte", pulse[-3:] == ["1", "0", "1"],
               repr(pulse))
    ramwr = [t for t in results.transfers(name) if t == "spi dc=0 len 1: 2C"]
    check.true(name + ": one RAMWR", len(ramwr) == 1, "%d" % len(ramwr))

    # The host's tintra on the simulated board, wired the same: every
    # transfer (its DC level, length and bytes) and every level of the panel
    # lines must be its, event by event. That holds the wire to the start-up
    # table and to spidev's 4096-byte chunks of the frame (28 and one of
    # 512), which tintra/tests/tintra_board_test.cpp checks the host's
    # tintra against literally.
    with tempfile.TemporaryDirectory() as out:
        status, stderr, trace, glass = simulated_board(options, case.command[1:], wiring, out,
                                                       board_env)
        check.equal(name + ": simulated board's run", (status, stderr), (0, ""))
        real, flickers = wire_events_decoded(bus, refs)
        if flickers:
            print("%s: %d line(s) flickered low as they were granted high (PL061 driver)"
                  % (name, flickers))
        simulated = wire_events_simulated(trace, refs)
        check.equal(name + ": the panel's state is the one the simulated board ends with",
                    [line for line in bus if line.startswith("panel ")],
                    [line[len("end "):] for line in trace if line.startswith("end panel ")])
        check.true(name + ": the wires (transfers with DC, panel line levels) match the "
                   "simulated board's", same_events(real, simulated),
                   first_difference(real, simulated))
        picture = os.path.join(results.work, "wires", name + ".png")
        if not os.path.exists(picture):
            check.true(name + ": a picture decoded from the wires", False,
                       "the panel took no pixels")
            return
        compare = subprocess.run([options.decoder, "compare", picture, glass],
                                 capture_output=True, text=True)
        check.true(name + ": the panel's glass decoded from the wires is the simulated "
                   "board's, pixel for pixel", compare.returncode == 0,
                   compare.stdout.strip() + compare.stderr.strip())


FRAME_TRANSFER = re.compile(r"spi dc=1 len (\d+)")


def frame_transfers(results, name):
    """The lengths of the transfers after the case's RAMWR."""
    transfers = results.transfers(name)
    if "spi dc=0 len 1: 2C" not in transfers:
        return []
    after = transfers[transfers.index("spi dc=0 len 1: 2C") + 1:]
    return [int(m.group(1)) for m in map(FRAME_TRANSFER.match, after) if m]


def frame_seconds(results, name):
    return float(results.file(name, "ended-at", "nan")) - \
        float(results.file(name, "started-at", "nan"))


def check_bufsiz(check, results, cases):
    """The second boot: a rotated image through spidev's larger buffer, the
    same, event by event and pixel by pixel, as the simulated board's with
    that buffer; the same picture as with the 4096-byte buffer, in fewer,
    larger transfers."""
    (case,) = cases
    name = case.name
    check_display_case(check, results, case, {"BOARDSIM_SPI_BUFSIZ": str(LARGE_BUFSIZ)})
    lengths = frame_transfers(results, name)
    check.equal(name + ": the frame's transfers", lengths, [LARGE_BUFSIZ, 115200 - LARGE_BUFSIZ])
    picture = os.path.join(results.work, "wires", name + ".png")
    with tempfile.TemporaryDirectory() as out:
        status, stderr, _trace, glass = simulated_board(results.options, case.command[1:],
                                                        case.wiring, out)
        check.equal(name + ": simulated board's run with 4096 bytes", (status, stderr), (0, ""))
        compare = subprocess.run([results.options.decoder, "compare", picture, glass],
                                 capture_output=True, text=True)
        check.true(name + ": the glass is the one a 4096-byte buffer gives, pixel for pixel",
                   compare.returncode == 0, compare.stdout.strip() + compare.stderr.strip())
    # One frame at each buffer size: the first boot's diag run and this one.
    first = Results(results.options, os.path.dirname(results.work))
    default_lengths = frame_transfers(first, "diag")
    check.equal("diag: the frame's transfers with 4096 bytes", default_lengths,
                [4096] * 28 + [512])
    for size, count, seconds in ((4096, len(default_lengths), frame_seconds(first, "diag")),
                                 (LARGE_BUFSIZ, len(lengths), frame_seconds(results, name))):
        print("spidev.bufsiz=%d: %d frame transfer(s); tintra's display run took %.2f s "
              "on the board's clock" % (size, count, seconds))


def check_stream(check, results, cases):
    """Stream mode on the real kernel: the same wire, event by event, as the
    simulated board's run of the clip; three memory writes, the last two of a
    window and not of the whole frame; and the glass decoded from the wire
    is the clip's last picture as image mode shows it alone."""
    (case,) = cases
    name = case.name
    expect_program(check, results, name, case.status, case.stderr)
    refs = panel_lines(case.wiring)
    bus = results.bus.get(name, [])
    check.true(name + ": the trace holds the case", bool(bus))
    check.equal(name + ": wire faults", [line for line in bus if line.startswith("fault")], [])
    transfers = results.transfers(name)
    writes = [i for i, t in enumerate(transfers) if t == "spi dc=0 len 1: 2C"]
    check.equal(name + ": one memory write a picture", len(writes), 3)
    for number, start in enumerate(writes[1:], start=2):
        after = transfers[start + 1:writes[number] if number < len(writes) else None]
        pixel_bytes = sum(int(m.group(1)) for m in map(FRAME_TRANSFER.match, after) if m)
        check.true("%s: picture %d goes as its window" % (name, number),
                   0 < pixel_bytes < 115200 // 10, "%d pixel bytes" % pixel_bytes)
    picture = os.path.join(results.work, "wires", name + ".png")
    with tempfile.TemporaryDirectory() as out:
        status, stderr, trace, _glass = simulated_board(results.options, case.command[1:],
                                                        case.wiring, out)
        check.equal(name + ": simulated board's run", (status, stderr), (0, ""))
        real, _flickers = wire_events_decoded(bus, refs)
        simulated = wire_events_simulated(trace, refs)
        check.true(name + ": the wires (transfers with DC, panel line levels) match the "
                   "simulated board's", same_events(real, simulated),
                   first_difference(real, simulated))
    with tempfile.TemporaryDirectory() as out:
        status, stderr, _trace, alone = simulated_board(results.options, ["image", "last.ppm"],
                                                        case.wiring, out)
        check.equal(name + ": the last picture alone in image mode", (status, stderr), (0, ""))
        if not os.path.exists(picture):
            check.true(name + ": a picture decoded from the wires", False,
                       "the panel took no pixels")
            return
        compare = subprocess.run([results.options.decoder, "compare", picture, alone],
                                 capture_output=True, text=True)
        check.true(name + ": the glass decoded from the wires is the last picture's, pixel for "
                   "pixel", compare.returncode == 0,
                   compare.stdout.strip() + compare.stderr.strip())


def check_module(check, results, cases):
    """A 240x280 module at 90 degrees on the real kernel: the wire event by
    event and the module's glass pixel for pixel the simulated board's; the
    window is its glass in MADCTL D0's addressing (both axes mirrored:
    columns 0-239, rows 320 - 20 - 280 = 20 to 299), and one memory write
    of its 240 x 280 pixels (134400 bytes) in spidev's 64 KiB transfers."""
    (case,) = cases
    name = case.name
    check_display_case(check, results, case, {"BOARDSIM_SPI_BUFSIZ": str(LARGE_BUFSIZ)})
    transfers = results.transfers(name)
    windows = [transfers[i + 1] for i, t in enumerate(transfers[:-1])
               if t in ("spi dc=0 len 1: 2A", "spi dc=0 len 1: 2B")]
    check.equal(name + ": the column and row window", windows,
                ["spi dc=1 len 4: 00 00 00 EF", "spi dc=1 len 4: 00 14 01 2B"])
    check.equal(name + ": the frame's transfers", frame_transfers(results, name),
                [LARGE_BUFSIZ, LARGE_BUFSIZ, 2 * 240 * 280 - 2 * LARGE_BUFSIZ])
    picture = os.path.join(results.work, "wires", name + ".png")
    # a PNG's IHDR: width and height, big-endian, at bytes 16-23
    with open(picture, "rb") as png:
        size = struct.unpack(">II", png.read(24)[16:24])
    check.equal(name + ": the decoded glass is the module's, 240 x 280 in scan order", size,
                (240, 280))


def check_key_edges(check, results, cases):
    """A real falling edge through the kernel's GPIO character device ends
    the wait; without one the time-out ends it with status 3."""
    pressed, timed_out = cases
    for case in cases:
        expect_program(check, results, case.name, case.status, case.stderr)
        report = results.lines_report(case.name)
        requested = [line for line in report if line.startswith("requested ")]
        check.true(case.name + ": the key line requested for falling edges", len(requested) == 1
                   and "edge-falling" in requested[0], repr(requested))
        check.equal(case.name + ": transfers", results.transfers(case.name), [])
    check.true(pressed.name + ": pulled up, as the kernel reports it",
               any("pull-up" in line for line in results.lines_report(pressed.name)
                   if line.startswith("requested ")), repr(results.lines_report(pressed.name)))
    check.true(pressed.name + ": still waiting a second after its start, the key up",
               results.file(pressed.name, "waiting-pid", "").strip() != "")
    waited = float(results.file(pressed.name, "ended-at", "nan")) - \
        float(results.file(pressed.name, "pressed-at", "nan"))
    check.true(pressed.name + ": tintra ended within 2 s of the press", 0 <= waited < 2.0,
               "%.2f s" % waited)
    waited = frame_seconds(results, timed_out.name)
    check.true(timed_out.name + ": gave up after its %d ms" % KEY_TIMEOUT_MS,
               KEY_TIMEOUT_MS / 1000.0 - 0.05 <= waited < KEY_TIMEOUT_MS / 1000.0 + 3.0,
               "%.2f s" % waited)


def check_key_high(check, results, cases):
    """An active-high key: the line's rise through the kernel's GPIO character
    device ends the wait, asked for as a rising edge and not inverted."""
    (case,) = cases
    name = case.name
    expect_program(check, results, name, case.status, case.stderr)
    requested = [line for line in results.lines_report(name) if line.startswith("requested ")]
    check.equal(name + ": the key line requested for rising edges, as the kernel reports it",
                requested, ['requested /dev/gpiochip2 line 3: consumer "tintra" flags '
                            'used,input,edge-rising'])
    check.true(name + ": still waiting a second after its start, the key low",
               results.file(name, "waiting-pid", "").strip() != "")
    waited = float(results.file(name, "ended-at", "nan")) - \
        float(results.file(name, "pressed-at", "nan"))
    check.true(name + ": tintra ended within 2 s of the key going high", 0 <= waited < 2.0,
               "%.2f s" % waited)
    check.equal(name + ": transfers", results.transfers(name), [])


def check_waitkey(check, results, cases):
    (case,) = cases
    name = case.name
    key_line = line_ref(*case.command[2:4])  # tintra waitkey CHIP LINE ...
    expect_program(check, results, name, case.status, case.stderr)
    check.true(name + ": tintra still waiting one second after its start, the key up",
               results.file(name, "waiting-pid", "").strip() != "")
    # debugfs lists the requested key line with its consumer and level.
    gpio = results.file(name, "gpio-while-waiting", "")
    waiting = [line for line in gpio.splitlines() if "|tintra" in line]
    check.true(name + ": the kernel lists the key line as tintra's input, high",
               len(waiting) == 1 and re.search(r"\|tintra\s*\) in\s+hi", waiting[0]) is not None,
               repr(waiting))
    stores = results.file(name, "stores", "").split()
    got = dict(zip(stores[0::2], stores[1::2]))
    for address, value, _before in STORES:
        check.equal(name + ": devmem " + hex32(address), got.get(hex32(address)), hex32(value))
    expect_lines_requested(check, results, name, [key_line], "used,input", 0)
    pressed = float(results.file(name, "pressed-at", "nan"))
    ended = float(results.file(name, "ended-at", "nan"))
    check.true(name + ": tintra ended within 2 s of the press", 0 <= ended - pressed < 2.0,
               "%.2f s" % (ended - pressed))
    bus = results.bus.get(name, [])
    check.equal(name + ": transfers (waitkey never touches SPI)", results.transfers(name), [])
    key = [line.split("=")[1].strip() for line in bus if line.startswith("gpio " + key_line + " ")]
    check.true(name + ": the key line went high, then low", key[-2:] == ["1", "0"], repr(key))


def check_device_failures(check, results, cases):
    for case in cases:
        expect_program(check, results, case.name, case.status, case.stderr)
        check.equal(case.name + ": transfers", results.transfers(case.name), [])
    # Who held the lines, as the kernel reports it.
    check.true("busy-sysfs: line 20 held by sysfs",
               any(line.startswith('before /dev/gpiochip1 line 20: consumer "sysfs" flags used,')
                   for line in results.lines_report("busy-sysfs")))
    check.true("busy-spi: line 0 held by spi-gpio as its clock",
               'before /dev/gpiochip2 line 0: consumer "sck" flags used,output'
               in results.lines_report("busy-spi"))
    check.true("busy-waitkey: line 2 held as the panel's chip select",
               'before /dev/gpiochip2 line 2: consumer "spi0 CS0" flags used,active-low,output'
               in results.lines_report("busy-waitkey"))
    # The other line of a refused pair was granted and let go again.
    for name in ("busy-sysfs", "busy-spi"):
        check.true(name + ": RST requested by tintra all the same",
                   'requested /dev/gpiochip1 line 19: consumer "tintra" flags used,output'
                   in results.lines_report(name))
    check.equal("missing-chip: lines requested",
                [l for l in results.lines_report("missing-chip") if l.startswith("requested")],
                [])
    check.true("line-past-end: the kernel has no line 8 on the PL061",
               "unwatched /dev/gpiochip2:8: Invalid argument"
               in results.lines_report("line-past-end"))
    check.equal("missing-spidev: /dev/spidev0.0 back after binding again",
                results.file("missing-spidev", "spidev-back", "").strip(), "yes")
    check.equal("mem-ram: the store before the refusal stays",
                results.file("mem-ram", "kept", "").strip(), "0x5A5A5A5A")


def check_nuvira(check, results, cases):
    options = results.options
    with tempfile.TemporaryDirectory() as data:
        for name, frame in nuvira_frames().items():
            with open(os.path.join(data, name), "wb") as out:
                out.write(frame)
        for case in cases:
            name = case.name
            host = subprocess.run(case.command, executable=options.nuvira, cwd=data,
                                  capture_output=True)
            expect_program(check, results, name, host.returncode,
                           host.stderr.decode(errors="replace"),
                           host.stdout.decode(errors="replace"))
            outputs = sorted(f for f in os.listdir(data) if f.endswith(".rgb"))
            guest_outputs = sorted(f for f in os.listdir(results.case_dir(name))
                                   if f.endswith(".rgb"))
            check.equal(name + ": output files", guest_outputs, outputs)
            for f in outputs:
                with open(os.path.join(data, f), "rb") as a, \
                        open(os.path.join(results.case_dir(name), f), "rb") as b:
                    check.true("%s: %s byte for byte the host's" % (name, f),
                               a.read() == b.read())
                os.remove(os.path.join(data, f))
    check.equal("nuvira-frame: the conversion happened", results.status("nuvira-frame"), 0)


def check_tarnwick(check, results, cases):
    files = tarnwick_files()
    for case in cases:
        signature = files[case.command[-1]].decode().splitlines()
        trusted = signature[2][len("trusted comment: "):]
        if case.name.startswith("tarnwick-tampered"):
            expect_program(check, results, case.name, 1, "Signature verification failed\n")
        else:
            expect_program(check, results, case.name, 0, "",
                           "Signature and comment signature verified\nTrusted comment: %s\n"
                           % trusted)


GROUPS = {
    "text": check_display,
    "diag": check_display,
    "waitkey": check_waitkey,
    "device_failures": check_device_failures,
    "nuvira": check_nuvira,
    "tarnwick": check_tarnwick,
    "bufsiz": check_bufsiz,
    "key_edges": check_key_edges,
    "key_high": check_key_high,
    "stream": check_stream,
    "module": check_module,
}


def command_check(options, group):
    skipped = os.path.join(options.work, "skipped")
    if os.path.exists(skipped):
        print("skipped: " + read(skipped).strip())
        return SKIP
    if not os.path.exists(os.path.join(options.work, "wires", "bus.txt")):
        print("no results of the board run in %s (the boardvm_boot test makes them)"
              % options.work)
        return 1
    check = Check()
    try:
        second_boot = any(case.boot == "bufsiz" for case in cases_of(group))
        work = os.path.join(options.work, "bufsiz") if second_boot else None
        GROUPS[group](check, Results(options, work), cases_of(group))
    except (FileNotFoundError, ValueError) as error:
        check.failures.append("missing or unreadable result: %s" % error)
    for failure in check.failures:
        print("FAIL " + failure)
    if not check.failures:
        print("%s: all checks passed" % group)
    return 1 if check.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--arm-build", required=True,
                        help="the ARM build directory, its programs built (empty: none named)")
    parser.add_argument("--decoder", required=True)
    parser.add_argument("--tintra", required=True, help="the host build's tintra")
    parser.add_argument("--boardsim", required=True, help="the host build's libboardsim.so")
    parser.add_argument("--nuvira", required=True, help="the host build's nuvira")
    parser.add_argument("--cache", default=boardvm.DEFAULT_CACHE)
    parser.add_argument("--timeout", type=int, default=400)
    parser.add_argument("command", choices=["run", "check"])
    parser.add_argument("group", nargs="?", choices=sorted(GROUPS))
    options = parser.parse_args()
    for name in ("work", "arm_build", "decoder", "tintra", "boardsim", "nuvira", "cache"):
        if getattr(options, name):  # an empty --arm-build names none
            setattr(options, name, os.path.abspath(getattr(options, name)))
    if options.command == "run":
        return command_run(options)
    if options.group is None:
        parser.error("check needs a group")
    return command_check(options, options.group)


if __name__ == "__main__":
    sys.exit(main())
