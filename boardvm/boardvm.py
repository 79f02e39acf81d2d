#!/usr/bin/env python3
"""The emulated board: Debian's own 32-bit ARM kernel under qemu-system-arm,
with an SPI bus bit-banged on the PL061's pins and GPIO chips that the
emulator traces, running the ARM build's programs against the kernel's real
spidev, GPIO character device and /dev/mem drivers.

This module prepares the guest (kernel and busybox from Debian's armhf
archive, cached and checked against apt's package index; the device tree;
an initramfs), boots it once for a job of one or more cases, and collects
what came back: the console, the results the guest sent, and the trace of
the wires, which boardvm_decode turns into the bus log and the panel's
picture.

    boardvm.py --png OUT.png --arm-bin DIR --decoder PATH -- tintra ARG ...

runs one tintra command line on the board (scripts/board-vm.sh wraps it);

    boardvm.py --guest-programs

prints the ARM build's programs that the guest needs (GUEST_PROGRAMS), for
the scripts that build them.
"""

import argparse
import base64
import fcntl
import functools
import hashlib
import io
import lzma
import os
import re
import selectors
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The machine. highmem=off keeps every device below 4 GiB for the 32-bit
# kernel; no network card (its option ROM is not installed).
QEMU_MACHINE = ["-M", "virt,highmem=off", "-cpu", "cortex-a15", "-smp", "1", "-m", "256",
                "-nodefaults", "-no-user-config", "-display", "none"]
# mem=240M leaves the top 16 MiB of the 256 outside the kernel's memory:
# the first gpio-mmio chip's registers live there, and waitkey's stores go
# to the rest (neither System RAM nor claimed, so /dev/mem maps it).
# cryptomgr.notests skips the crypto self-tests (seconds under emulation).
KERNEL_ARGS = ("console=ttyAMA0 mem=240M quiet loglevel=1 cryptomgr.notests "
               "rdinit=/init panic=-1")
# The raw kernel image is loaded at PHYS_OFFSET (RAM starts at 0x40000000
# on virt) + TEXT_OFFSET: loading it raw saves the zImage's
# self-decompression, some 5 s under emulation.
RAM_START = 0x40000000
# TEXT_OFFSET follows from the configuration (arch/arm/Makefile, 6.1): 0x8000
# unless one of these platforms is built in (a later one wins), for boot
# ROMs or loaders that need the first megabytes. Debian's armmp kernel has
# ARCH_MESON, hence 0x208000.
TEXT_OFFSETS = [("CONFIG_PM_H1940", 0x108000), ("CONFIG_ARCH_REALTEK", 0x108000),
                ("CONFIG_ARCH_IPQ40XX", 0x208000), ("CONFIG_ARCH_MSM8X60", 0x208000),
                ("CONFIG_ARCH_MSM8960", 0x208000), ("CONFIG_ARCH_MESON", 0x208000),
                ("CONFIG_ARCH_AXXIA", 0x308000)]
# Every write to the PL061 (the SPI bus's pins, the key, free lines) and to
# the PL031 registers under /dev/gpiochip1.
TRACE_EVENTS = ["pl061_update", "pl031_write"]

PACKAGES = {
    # the metapackage names the versioned image package
    "kernel": "linux-image-armmp:armhf",
    "busybox": "busybox-static:armhf",
}
ARM_SYSROOT = "/usr/arm-linux-gnueabihf"
ARM_LIBRARY_DIRS = [ARM_SYSROOT + "/lib", "/usr/lib/arm-linux-gnueabihf",
                    "/lib/arm-linux-gnueabihf"]
# The ARM build's programs in the guest's initramfs: the three under test
# and the guest's helper (guest/boardvm_lines.cpp). The one list of them:
# board_run and the tier (suite.py) check them, scripts/board-vm.sh and
# scripts/test.sh build them (boardvm.py --guest-programs).
GUEST_PROGRAMS = ["tintra", "nuvira", "boardvm_lines", "tarnwick"]
DEFAULT_CACHE = os.environ.get("BOARDVM_CACHE", os.path.join(ROOT, "build-boardvm", "packages"))
HOST_TOOLS = ["qemu-system-arm", "dtc", "mkimage", "apt-get", "apt-cache", "dpkg-deb",
              "arm-linux-gnueabihf-readelf"]


class BoardError(Exception):
    """The board could not be prepared or did not run its job."""


def log(message):
    print("boardvm: " + message, file=sys.stderr, flush=True)


def missing_tools():
    return [tool for tool in HOST_TOOLS if shutil.which(tool) is None]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(command, **kwargs):
    try:
        return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)
    except subprocess.CalledProcessError as error:
        raise BoardError("%s failed (status %d): %s" % (
            " ".join(command), error.returncode, (error.stderr or error.stdout).strip()))


# --- the guest's packages ------------------------------------------------

def kernel_package_name():
    """The versioned kernel package the metapackage depends on."""
    out = run(["apt-cache", "depends", PACKAGES["kernel"]]).stdout
    match = re.search(r"Depends: (linux-image-[0-9][^\s:]*-armmp)", out)
    if not match:
        raise BoardError("apt-cache names no kernel for %s (is armhf set up? "
                         "scripts/setup.sh does it)" % PACKAGES["kernel"])
    return match.group(1) + ":armhf"


# The cache directory may be writable by others (BOARDVM_CACHE can name a
# shared one), so nothing in it is taken on trust: a cached package is used
# only when its SHA-256 is the one apt's local package index records for its
# name and version (the index is apt's, and apt checked it against the
# archive's signed release files), and the boot files are derived from the
# checked package, read through the file that was hashed, into the run's own
# work directory on every run. A package that does not pass is removed and
# downloaded again (apt-get download checks what it fetches against the same
# index). Checking needs no network.
ARCH = "armhf"
# A cached package: the name apt-get download gives the file, and what it is.
GUEST_PACKAGES = {
    # the versioned image package that linux-image-armmp depends on
    "kernel": {"stem": "linux-image-", "name": re.compile(r"linux-image-[0-9][^_/]*-armmp")},
    "busybox": {"stem": "busybox-static_", "name": re.compile(r"busybox-static")},
}
# The boot files that earlier versions derived into the cache, and their
# temporary files: a cache never holds them now.
OLD_DERIVED_FILES = ["uImage", "busybox", "vmlinuz", "config", "Image", "uImage.new",
                     "busybox.new"]


class CachedPackage:
    """A cached .deb that passed the checks, with the open file whose bytes
    were hashed: what is derived from it is read from this file, whatever
    the directory entry names afterwards."""

    def __init__(self, path, package, version, file):
        self.path = path
        self.package = package
        self.version = version
        self.file = file


def package_file_fields(file_name):
    """(package, version, architecture) from the name apt-get download gives
    a package's file, PACKAGE_VERSION_ARCH.deb, its characters ':', '_', '%'
    and others quoted as %xx; None for another name."""
    if not file_name.endswith(".deb"):
        return None
    parts = file_name[:-len(".deb")].split("_")
    if len(parts) != 3 or not all(parts):
        return None
    return tuple(urllib.parse.unquote(part) for part in parts)


def index_checksums(wanted):
    """The SHA-256 values apt's local package index records for each
    (package, version) of `wanted`, armhf: {(package, version): {sha256}}.
    One apt-cache call, which reads the local index only; a version the
    index does not know has no entry."""
    if not wanted:
        return {}
    try:
        result = subprocess.run(["apt-cache", "show"] + sorted(
            "%s:%s=%s" % (package, ARCH, version) for package, version in wanted),
            capture_output=True, text=True)
    except OSError as error:
        raise BoardError("apt-cache: %s" % error)
    checksums = {}
    for record in re.split(r"\n\s*\n", result.stdout):
        fields = dict(re.findall(r"^([\w-]+):[ \t]*(.*?)[ \t]*$", record, re.MULTILINE))
        key = (fields.get("Package"), fields.get("Version"))
        if key in wanted and fields.get("Architecture") == ARCH and "SHA256" in fields:
            checksums.setdefault(key, set()).add(fields["SHA256"].lower())
    return checksums


def open_regular(path):
    """The file at `path` opened for reading when it is a regular file (a
    FIFO or device planted under a package's name is not read), else None."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    file = os.fdopen(fd, "rb")
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        file.close()
        return None
    return file


def sha256_of(file):
    digest = hashlib.sha256()
    file.seek(0)
    for block in iter(lambda: file.read(1 << 20), b""):
        digest.update(block)
    file.seek(0)
    return digest.hexdigest()


def control_fields(file):
    """Package, Version and Architecture from the control file of the .deb
    open in `file`."""
    file.seek(0)
    result = subprocess.run(["dpkg-deb", "-f", "/dev/stdin", "Package", "Version",
                             "Architecture"], stdin=file, capture_output=True, text=True)
    file.seek(0)
    fields = dict(re.findall(r"^(\w+):[ \t]*(.*?)[ \t]*$", result.stdout, re.MULTILINE))
    return fields.get("Package"), fields.get("Version"), fields.get("Architecture")


def check_packages(directory, files):
    """Checks the package files `files` (names in `directory`), each against
    the index. Returns ({what: [CachedPackage]}, [(path, why)]): those that
    passed, by what they are ("kernel", "busybox"), and those that did not."""
    named = {}
    refused = []
    for file_name in files:
        path = os.path.join(directory, file_name)
        fields = package_file_fields(file_name)
        what = None
        if fields and fields[2] == ARCH:
            what = next((w for w, p in GUEST_PACKAGES.items() if p["name"].fullmatch(fields[0])),
                        None)
        if what is None:
            refused.append((path, "not the file name of an %s kernel or busybox package" % ARCH))
        else:
            named[path] = (what, fields[0], fields[1])
    checksums = index_checksums({(package, version) for _w, package, version in named.values()})
    passed = {}
    for path, (what, package, version) in sorted(named.items()):
        recorded = checksums.get((package, version))
        file = None if recorded is None else open_regular(path)
        if recorded is None:
            why = "apt's package index has no %s %s (%s)" % (package, version, ARCH)
        elif file is None:
            why = "not a regular file"
        else:
            sha256 = sha256_of(file)
            if sha256 not in recorded:
                why = "its SHA-256 %s is not the one apt's package index records for %s %s" % (
                    sha256, package, version)
            elif control_fields(file) != (package, version, ARCH):
                why = "its control file does not name %s %s (%s)" % (package, version, ARCH)
            else:
                passed.setdefault(what, []).append(
                    CachedPackage(path, package, version, file))
                continue
        if file is not None:
            file.close()
        refused.append((path, why))
    return passed, refused


def newest(packages):
    """The package of the highest version (dpkg's order); the others' files
    are closed."""
    def compare(a, b):
        if a.version == b.version:
            return 0
        later = subprocess.run(["dpkg", "--compare-versions", a.version, "gt", b.version])
        return 1 if later.returncode == 0 else -1
    ordered = sorted(packages, key=functools.cmp_to_key(compare))
    for package in ordered[:-1]:
        package.file.close()
    return ordered[-1]


def check_cache(cache):
    """Checks the cached packages against apt's local index, changing
    nothing. Returns ({what: CachedPackage}, [(path, why)]): for "kernel"
    and "busybox", the newest cached package that passed, if any; and the
    cached package files that did not pass."""
    try:
        names = os.listdir(cache)
    except OSError:
        return {}, []
    files = [n for n in names if n.endswith(".deb") and
             any(n.startswith(p["stem"]) for p in GUEST_PACKAGES.values())]
    passed, refused = check_packages(cache, files)
    return {what: newest(found) for what, found in passed.items()}, refused


def cache_problems(cache):
    """What keeps the cache from giving a board without a download, as
    sentences (none: ready). Reads the local index only; changes nothing."""
    found, refused = check_cache(cache)
    problems = ["%s: %s" % (path, why) for path, why in refused]
    problems += ["no checked %s package in %s" % (what, cache)
                 for what in GUEST_PACKAGES if what not in found]
    for package in found.values():
        package.file.close()
    return problems


def download(package_name, what, cache):
    """apt-get download into a new directory of the cache (once more after
    an index update when the archive has moved on since the last one), the
    package checked as a cached one is, then moved into the cache. Returns
    the CachedPackage. `package_name` is asked for the name each time (the
    kernel's changes with its version)."""
    command = ["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root"]
    incoming = tempfile.mkdtemp(prefix=".download-", dir=cache)
    try:
        for attempt in range(2):
            package = package_name()
            result = subprocess.run(command + [package], cwd=incoming, capture_output=True,
                                    text=True)
            if result.returncode == 0:
                break
            if attempt == 0:
                log("apt-get download %s failed; updating the package index" % package)
                run(["apt-get", "update", "-qq"])
        else:
            raise BoardError("apt-get download %s failed: %s" % (package, result.stderr.strip()))
        files = [n for n in os.listdir(incoming) if n.endswith(".deb")]
        passed, refused = check_packages(incoming, files)
        arrived = passed.get(what, [])
        if len(files) != 1 or len(arrived) != 1:
            for found in passed.values():
                for p in found:
                    p.file.close()
            raise BoardError("apt-get download %s did not give one checked package: %s" % (
                package, "; ".join("%s: %s" % (os.path.basename(path), why)
                                   for path, why in refused) or ", ".join(files) or "no file"))
        fetched = arrived[0]
        destination = os.path.join(cache, files[0])
        os.replace(fetched.path, destination)
        fetched.path = destination
        return fetched
    finally:
        shutil.rmtree(incoming, ignore_errors=True)


def extract_members(deb, wanted):
    """Files of the data archive of a CachedPackage's .deb (read from its
    open file): `wanted` maps a regular expression for a path to the
    destination of the first file that matches it. Returns {expression: path
    in the archive}. The archive is read only as far as the last of them (a
    kernel's /boot comes first)."""
    found = {}
    deb.file.seek(0)
    with subprocess.Popen(["dpkg-deb", "--fsys-tarfile", "/dev/stdin"], stdin=deb.file,
                          stdout=subprocess.PIPE) as fsys:
        try:
            with tarfile.open(fileobj=fsys.stdout, mode="r|") as archive:
                for entry in archive:
                    for pattern, destination in wanted.items():
                        if pattern in found or not entry.isfile() or \
                                not re.fullmatch(pattern, entry.name):
                            continue
                        with open(destination, "wb") as out:
                            shutil.copyfileobj(archive.extractfile(entry), out)
                        found[pattern] = entry.name
                    if len(found) == len(wanted):
                        return found
        finally:
            # The rest of the archive is not wanted: dpkg-deb ends here.
            fsys.kill()
    raise BoardError("%s holds no file like %s" % (
        deb.path, ", ".join(p for p in wanted if p not in found)))


def text_offset(config):
    enabled = set(re.findall(r"^(CONFIG_\w+)=y$", config, re.MULTILINE))
    offset = 0x8000
    for option, value in TEXT_OFFSETS:
        if option in enabled:
            offset = value
    return offset


def raw_kernel_image(zimage):
    """The zImage's xz payload, uncompressed. The payload is followed by its
    uncompressed size (32 bits, little-endian); the decompressor's own code
    may hold the xz magic too, so the stream whose size matches is the one."""
    data = read_bytes(zimage)
    start = data.find(b"\xfd7zXZ\x00")
    while start >= 0:
        decompressor = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
        try:
            image = decompressor.decompress(data[start:])
        except lzma.LZMAError:
            image = None
        if image and decompressor.eof and len(decompressor.unused_data) >= 4 and \
                int.from_bytes(decompressor.unused_data[:4], "little") == len(image):
            return image
        start = data.find(b"\xfd7zXZ\x00", start + 1)
    raise BoardError("%s: no xz payload of the announced size" % zimage)


def open_lock(cache):
    """The cache's lock file, opened without following a link planted under
    its name and without truncating what is there."""
    try:
        fd = os.open(os.path.join(cache, ".lock"),
                     os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    except OSError as error:
        raise BoardError("the cache's lock %s: %s" % (os.path.join(cache, ".lock"), error))
    return os.fdopen(fd, "r+b")


def fetch_packages(cache):
    """The kernel and busybox packages, checked against apt's local index:
    {"kernel": CachedPackage, "busybox": CachedPackage}. A cached package
    that does not pass is removed, and a missing one downloaded. The caller
    holds the cache's lock and closes the packages' files."""
    found, refused = check_cache(cache)
    for path, why in refused:
        try:
            os.remove(path)
        except OSError as error:
            raise BoardError("%s: %s, and it cannot be removed: %s" % (path, why, error.strerror))
        log("%s: %s; removed" % (path, why))
    for name in OLD_DERIVED_FILES:
        path = os.path.join(cache, name)
        if os.path.lexists(path) and not os.path.isdir(path):
            os.remove(path)
    try:
        if "kernel" not in found:
            found["kernel"] = download(kernel_package_name, "kernel", cache)
        if "busybox" not in found:
            found["busybox"] = download(lambda: PACKAGES["busybox"], "busybox", cache)
    except BaseException:
        for package in found.values():
            package.file.close()
        raise
    return found


def prepare_packages(cache):
    """fetch_packages for scripts/setup.sh: the cache holds the checked
    packages afterwards."""
    os.makedirs(cache, exist_ok=True)
    with open_lock(cache) as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for package in fetch_packages(cache).values():
            package.file.close()


def prepare_guest(cache, work):
    """Checks (and downloads, once) the kernel and busybox packages and
    derives the boot files from them into the work directory. Returns
    {"uimage": path, "busybox": path}. Runs that share the cache take
    turns."""
    os.makedirs(cache, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    with open_lock(cache) as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        packages = fetch_packages(cache)
        try:
            return derive_boot_files(packages["kernel"], packages["busybox"], work)
        finally:
            for package in packages.values():
                package.file.close()


def derive_boot_files(kernel_deb, busybox_deb, work):
    """The uImage (the kernel's raw image at its load address) and busybox,
    from the checked packages, into `work`."""
    uimage = os.path.join(work, "uImage")
    busybox = os.path.join(work, "busybox")
    zimage = os.path.join(work, "vmlinuz")
    config = os.path.join(work, "config")
    names = extract_members(kernel_deb, {r"\./boot/vmlinuz-.*": zimage,
                                         r"\./boot/config-.*": config})
    with open(config) as text:
        load = RAM_START + text_offset(text.read())
    raw = os.path.join(work, "Image")
    with open(raw, "wb") as out:
        out.write(raw_kernel_image(zimage))
    run(["mkimage", "-A", "arm", "-O", "linux", "-T", "kernel", "-C", "none",
         "-a", "0x%08X" % load, "-e", "0x%08X" % load,
         "-n", os.path.basename(names[r"\./boot/vmlinuz-.*"]), "-d", raw, uimage + ".new"])
    os.replace(uimage + ".new", uimage)
    for path in (raw, zimage, config):
        os.remove(path)

    extract_members(busybox_deb, {r"\./bin/busybox": busybox + ".new"})
    os.chmod(busybox + ".new", 0o755)
    os.replace(busybox + ".new", busybox)
    return {"uimage": uimage, "busybox": busybox}


# --- device tree and initramfs -------------------------------------------

def make_device_tree(work):
    """QEMU's own tree for this machine, with the board's edits appended
    (boardvm/board.dtsi)."""
    base = os.path.join(work, "virt.dtb")
    run(["qemu-system-arm"] + QEMU_MACHINE + ["-machine", "dumpdtb=" + base])
    source = run(["dtc", "-q", "-I", "dtb", "-O", "dts", base]).stdout
    with open(os.path.join(HERE, "board.dtsi")) as edits:
        source += "\n" + edits.read()
    board = os.path.join(work, "board.dtb")
    run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", board, "-"], input=source)
    return board


def needed_libraries(program):
    out = run(["arm-linux-gnueabihf-readelf", "-d", "-l", program]).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    interpreter = re.findall(r"Requesting program interpreter: ([^\]]+)\]", out)
    return needed, interpreter


def find_library(name):
    for directory in ARM_LIBRARY_DIRS:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return path
    raise BoardError("no ARM library %s in %s" % (name, ", ".join(ARM_LIBRARY_DIRS)))


def runtime_files(programs):
    """{guest path: host path} for the programs' shared libraries and the
    loader, followed through every library's own needs."""
    files = {}
    pending = list(programs)
    while pending:
        needed, interpreter = needed_libraries(pending.pop())
        for path in interpreter:
            files.setdefault(path, os.path.realpath(find_library(os.path.basename(path))))
        for name in needed:
            guest = "/lib/" + name
            if guest not in files:
                files[guest] = os.path.realpath(find_library(name))
                pending.append(files[guest])
    return files


def cpio_newc(entries):
    """An uncompressed "newc" cpio archive: [(name, mode, data)], every file
    owned by root."""
    out = io.BytesIO()
    for number, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
        major, minor = (5, 1) if name == "dev/console" else (0, 0)
        fields = [number, mode, 0, 0, 1, 0, len(data), 0, 0, major if mode & 0o20000 else 0,
                  minor if mode & 0o20000 else 0, len(name) + 1, 0]
        header = b"070701" + b"".join(b"%08X" % v for v in fields)
        out.write(header + name.encode() + b"\0")
        out.write(b"\0" * (-(len(header) + len(name) + 1) % 4))
        out.write(data + b"\0" * (-len(data) % 4))
    return out.getvalue()


def make_initramfs(work, busybox, programs, job, data_files=None):
    """The guest's root: busybox, the init script, the programs in /bin with
    their libraries, the job script and data files ({guest path: bytes})."""
    entries = [(d, 0o40755, b"") for d in
               ["bin", "dev", "lib", "proc", "sys", "tmp", "data", "results"]]
    entries.append(("dev/console", 0o20600, b""))
    entries.append(("bin/busybox", 0o100755, read_bytes(busybox)))
    entries.append(("init", 0o100755, read_bytes(os.path.join(HERE, "guest", "init.sh"))))
    entries.append(("job.sh", 0o100644, job.encode()))
    for program in programs:
        entries.append(("bin/" + os.path.basename(program), 0o100755, read_bytes(program)))
    for guest, host in sorted(runtime_files(programs).items()):
        entries.append((guest.lstrip("/"), 0o100755, read_bytes(host)))
    for guest, data in sorted((data_files or {}).items()):
        entries.append((guest.lstrip("/"), 0o100644, data))
    path = os.path.join(work, "initramfs.cpio")
    with open(path, "wb") as out:
        out.write(cpio_newc(entries))
    return path


# --- booting --------------------------------------------------------------

# The start of the guest's lines for the host (guest/init.sh's `say`).
HOST_PREFIX = "@@boardvm "


class BootResult:
    def __init__(self):
        self.console = []        # lines, without the results block
        self.events = []         # (seconds since start, "@@boardvm" line)
        self.results = None      # directory of the guest's results
        self.exit_status = None
        self.seconds = 0.0


def write_trace_events(work):
    """The list of the emulator's events to trace (TRACE_EVENTS); returns
    its path."""
    path = os.path.join(work, "trace-events")
    with open(path, "w") as out:
        out.write("\n".join(TRACE_EVENTS) + "\n")
    return path


def emulator_command(guest, dtb, initrd, monitor_path, events, trace, kernel_args=KERNEL_ARGS):
    """The emulator booting the board: the console on its standard input
    and output, the monitor on a Unix socket, the events listed in `events`
    traced to `trace`."""
    return ["qemu-system-arm"] + QEMU_MACHINE + [
        "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
        "-monitor", "unix:%s,server=on,wait=off" % monitor_path,
        "-kernel", guest["uimage"], "-initrd", initrd, "-dtb", dtb,
        "-append", kernel_args, "-no-reboot",
        "-trace", "events=%s,file=%s" % (events, trace)]


def set_death_signal():
    """Runs in the emulator's process before exec: it gets SIGKILL when the
    process that started it ends, however that ends."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_emulator(command):
    """The emulator, in a session of its own (its process group is what
    stop_emulator kills), console and messages on one pipe."""
    return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, preexec_fn=set_death_signal,
                            start_new_session=True)


def stop_emulator(qemu):
    """Kills the emulator's process group unless it has ended."""
    if qemu.poll() is None:
        os.killpg(qemu.pid, signal.SIGKILL)
        qemu.wait()


def wait_for_exit(qemu, deadline):
    """The emulator's exit status once the board has powered off."""
    try:
        return qemu.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        raise BoardError("the emulator did not exit after the board powered off")


class Monitor:
    """QEMU's human monitor on a Unix socket, for the power button. Opening
    it waits for the emulator to listen, until `deadline`."""

    def __init__(self, path, qemu, deadline):
        self.sock = None
        while self.sock is None:
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(path)
                sock.setblocking(False)
                self.sock = sock
            except OSError:
                sock.close()
                if qemu.poll() is not None:
                    raise BoardError("the emulator ended at once (status %d): %s" % (
                        qemu.returncode, qemu.stdout.read().decode(errors="replace").strip()))
                if time.monotonic() > deadline:
                    raise BoardError("the emulator's monitor did not open")
                time.sleep(0.02)

    def __enter__(self):
        return self

    def __exit__(self, *_exception):
        self.sock.close()

    def command(self, text):
        """Sends one command; its answer is read and dropped."""
        self.sock.sendall(text.encode() + b"\n")
        try:
            while self.sock.recv(4096):
                pass
        except BlockingIOError:
            pass


class Key:
    """The board's push button: QEMU's power button, on PL061 line 3. It
    rests low and each power-down request raises it for 100 ms, so the key
    is held up by repeating the request every `pulse` seconds, and pressed
    by stopping."""

    def __init__(self, monitor, pulse):
        self.monitor = monitor
        self.pulse = pulse
        self.held = False
        self.next_request = 0.0

    def hold_up(self):
        self.held = True
        self.next_request = 0.0

    def press(self):
        self.held = False

    def keep_up(self, now):
        """Sends the next power-down request if one is due."""
        if self.held and now >= self.next_request:
            self.monitor.command("system_powerdown")
            self.next_request = now + self.pulse

    def wait(self, now, longest):
        """How long the host may wait for the console (at most `longest`)
        without the key falling."""
        if not self.held:
            return longest
        return max(0.0, min(longest, self.next_request - now))


class Console:
    """The guest's console as it arrives: its lines (kept for console.txt),
    the lines for the host ("@@boardvm WORDS", each with the seconds since
    `start` when it came) and the results block, the base64 text of a tar
    between "results-begin" and "results-end"."""

    def __init__(self, start):
        self.start = start
        self.lines = []           # every line, without the results block
        self.events = []          # (seconds since start, WORDS)
        self.results_text = None  # the results block, once it has ended
        self.block = None         # the results block while it comes
        self.partial = b""        # the line that has not ended yet

    def feed(self, chunk):
        """Takes bytes from the console; returns the WORDS of the lines for
        the host that they complete."""
        lines = (self.partial + chunk).split(b"\n")
        self.partial = lines.pop()
        words = []
        for raw in lines:
            word = self.take(raw.decode("utf-8", "replace").rstrip("\r"))
            if word is not None:
                words.append(word)
        return words

    def take(self, line):
        """One line of the console: its WORDS if it is for the host."""
        if not line.startswith(HOST_PREFIX):
            if self.block is not None:
                self.block.append(line)
            else:
                self.lines.append(line)
            return None
        word = line[len(HOST_PREFIX):]
        self.lines.append(line)
        self.events.append((time.monotonic() - self.start, word))
        if word == "results-begin":
            self.block = []
        elif word == "results-end" and self.block is not None:
            self.results_text = self.block
            self.block = None
        return word


def follow_console(qemu, console, key, timeout):
    """Reads the emulator's console until it closes, holding the key up and
    pressing it as the guest says. Raises BoardError when `timeout` seconds
    from the console's start pass first."""
    deadline = console.start + timeout
    with selectors.DefaultSelector() as selector:
        selector.register(qemu.stdout, selectors.EVENT_READ)
        while True:
            now = time.monotonic()
            if now > deadline:
                raise BoardError("the board did not finish within %d s" % timeout)
            key.keep_up(now)
            if not selector.select(key.wait(now, min(deadline - now, 0.5))):
                continue
            chunk = os.read(qemu.stdout.fileno(), 65536)
            if not chunk:
                return
            for word in console.feed(chunk):
                if word == "key up":
                    key.hold_up()
                elif word == "key press":
                    key.press()


def write_console(work, lines):
    with open(os.path.join(work, "console.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


def check_finished(result):
    """Raises BoardError unless the emulator ended well and the board sent
    its results."""
    if result.exit_status != 0:
        raise BoardError("the emulator ended with status %d:\n%s" % (
            result.exit_status, "\n".join(result.console[-20:])))
    if result.results is None:
        raise BoardError("the board sent no results; console:\n" +
                         "\n".join(result.console[-30:]))


def boot(work, guest, dtb, initrd, timeout, key_pulse=0.02, kernel_args=KERNEL_ARGS):
    """Boots the board once and follows its console until it powers off;
    the console goes to work/console.txt, the trace of the wires to
    work/trace.txt, the guest's results to work/results/. Raises BoardError
    when the emulator fails or the time runs out (the emulator is killed
    either way)."""
    monitor_path = os.path.join(work, "monitor.sock")
    if os.path.exists(monitor_path):
        os.remove(monitor_path)
    command = emulator_command(guest, dtb, initrd, monitor_path, write_trace_events(work),
                               os.path.join(work, "trace.txt"), kernel_args)
    result = BootResult()
    console = Console(time.monotonic())
    deadline = console.start + timeout
    with start_emulator(command) as qemu:
        try:
            with Monitor(monitor_path, qemu, deadline) as monitor:
                follow_console(qemu, console, Key(monitor, key_pulse), timeout)
            result.exit_status = wait_for_exit(qemu, deadline)
            result.seconds = time.monotonic() - console.start
        finally:
            stop_emulator(qemu)
            write_console(work, console.lines)
    result.console = console.lines
    result.events = console.events
    if console.results_text is not None:
        result.results = unpack_results(work, console.results_text)
    check_finished(result)
    return result


def unpack_results(work, lines):
    directory = os.path.join(work, "results")
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    data = base64.b64decode("".join(lines))
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            if member.name.startswith("/") or ".." in member.name.split("/"):
                raise BoardError("unexpected path in the results: " + member.name)
        archive.extractall(directory)
    return directory


def decode(decoder, work, turn=0):
    """The bus log (work/wires/bus.txt) and the panel pictures
    (work/wires/NAME.png) from the trace."""
    out = os.path.join(work, "wires")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    summary = run([decoder, "bus", os.path.join(work, "trace.txt"), out, str(turn)]).stdout
    return out, summary


def bus_log_cases(bus_txt):
    """{case name: [log lines]} from a bus log."""
    cases = {"start": []}
    current = cases["start"]
    with open(bus_txt) as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("case "):
                current = cases.setdefault(line.split()[1], [])
            current.append(line)
    return cases


def board_run(work, cache, arm_bin, job, data_files=None, timeout=300, kernel_args=KERNEL_ARGS):
    """Prepares everything and boots once (the kernel's command line
    `kernel_args`); the work directory keeps the job, the trace, the console
    and the results."""
    missing = missing_tools()
    if missing:
        raise BoardError("missing host tools: %s (scripts/setup.sh installs them)"
                         % ", ".join(missing))
    os.makedirs(work, exist_ok=True)
    guest = prepare_guest(cache, work)
    programs = [os.path.join(arm_bin, p) for p in GUEST_PROGRAMS]
    for program in programs:
        if not os.path.exists(program):
            raise BoardError("%s is missing: build the arm preset" % program)
    with open(os.path.join(work, "job.sh"), "w") as out:
        out.write(job)
    dtb = make_device_tree(work)
    initrd = make_initramfs(work, guest["busybox"], programs, job, data_files)
    return boot(work, guest, dtb, initrd, timeout, kernel_args=kernel_args)


# --- the guest's job -------------------------------------------------------

def case_script(name, command, wiring=None, watch=None, setup=(), prepare=(), during=(),
                after=()):
    """The guest's lines for one case of a job (guest/init.sh runs the job
    and gives it begin_case, run_lines, panel_lines, key_up, key_press and
    key_high).
    The case is a subshell, so that its variables end with it:
      wiring   tintra's TINTRA_* variables for the case, {name: value}
      setup    shell lines before the case begins (so before its part of
               the bus log)
      prepare  shell lines once it has begun, before the program
      command  the program and its arguments, run with the kernel's reports
               on the lines in `watch` ("CHIP:LINE"; None: the wiring's
               panel lines); its output, messages and status go to the
               case's directory, "$case_dir"
      during   shell lines while the program runs: it then runs in the
               background, and the case waits for it after them
      after    shell lines once it has ended"""
    watched = ["$(panel_lines)"] if watch is None else [shlex.quote(w) for w in watch]
    run = " ".join(["run_lines"] + watched + ["--"] + [shlex.quote(w) for w in command])
    body = ["export %s=%s" % (variable, shlex.quote(value))
            for variable, value in (wiring or {}).items()]
    body += list(setup) + ["begin_case " + shlex.quote(name)] + list(prepare)
    if during:
        body += [run + " &"] + list(during) + ["wait"]
    else:
        body.append(run)
    body += after
    return "(\n" + "".join("    " + line + "\n" for line in body) + ")\n"


# --- one tintra command line ------------------------------------------------

def tintra_job(arguments, environment, press_after):
    """The guest script for one tintra run, with every TINTRA_* variable of
    `environment` (an empty one too: tintra takes it as unset). A waitkey run
    gets the key released from its start and pressed after `press_after`
    seconds: held up, then let fall; with TINTRA_KEY_ACTIVE=high, left low,
    then held up (and let fall once the run has ended)."""
    wiring = {name: value for name, value in sorted(environment.items())
              if name.startswith("TINTRA_")}
    command = ["tintra"] + arguments
    gpio_after = ['cat /sys/kernel/debug/gpio > "$case_dir/gpio"']
    if arguments[:1] == ["waitkey"]:
        watch = ["%s:%s" % (arguments[1], arguments[2])] if len(arguments) >= 3 else []
        wait = "sleep " + shlex.quote(str(press_after))
        if environment.get("TINTRA_KEY_ACTIVE") == "high":
            return case_script("run", command, wiring, watch, during=[wait, "key_high"],
                               after=gpio_after + ["key_press"])
        return case_script("run", command, wiring, watch, prepare=["key_up"],
                           during=[wait, "key_press"], after=gpio_after)
    return case_script("run", command, wiring, after=gpio_after)


def copy_if_present(source, destination):
    if os.path.exists(source):
        shutil.copyfile(source, destination)
        return True
    return False


def main():
    parser = argparse.ArgumentParser(
        description="Run one tintra command line on the emulated board.")
    parser.add_argument("--guest-programs", action="store_true",
                        help="print the ARM build's programs that the guest needs, on one line, "
                             "and end")
    parser.add_argument("--png",
                        help="the panel's picture; NAME.bus.txt and NAME.kernel.txt go beside it")
    parser.add_argument("--arm-bin", help="the ARM build's bin directory")
    parser.add_argument("--decoder", help="the host's boardvm_decode")
    parser.add_argument("--work", default=os.path.join(ROOT, "build-boardvm", "run"),
                        help="the run's files: trace, console, results")
    parser.add_argument("--cache", default=DEFAULT_CACHE, help="the guest's packages")
    parser.add_argument("--turn", type=int, default=270, choices=[0, 90, 180, 270],
                        help="turn the picture clockwise (270: upright as mounted)")
    parser.add_argument("--press-after", type=float, default=1.0,
                        help="waitkey: seconds from the start to the key press")
    parser.add_argument("--keep-trace", action="store_true",
                        default=os.environ.get("BOARDVM_KEEP_TRACE") == "1",
                        help="keep the emulator's raw trace (some 190 MB a frame; "
                             "BOARDVM_KEEP_TRACE=1 too)")
    parser.add_argument("--timeout", type=int, default=300)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if options.guest_programs:
        print(" ".join(GUEST_PROGRAMS))
        return 0
    for name in ("png", "arm_bin", "decoder"):
        if getattr(options, name) is None:
            parser.error("the following argument is required: --" + name.replace("_", "-"))
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if command[:1] != ["tintra"]:
        parser.error("the command must be: tintra ARG ...")
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    try:
        boot_result = board_run(work, options.cache, options.arm_bin,
                                tintra_job(command[1:], os.environ, options.press_after),
                                timeout=options.timeout)
        wires, _summary = decode(options.decoder, work, options.turn)
    except BoardError as error:
        log(str(error))
        return 125
    finally:
        if not options.keep_trace and os.path.exists(os.path.join(work, "trace.txt")):
            os.remove(os.path.join(work, "trace.txt"))

    errors = [event for _t, event in boot_result.events if event.startswith("error")]
    if errors:
        log("the board is not as expected: " + "; ".join(e[6:] for e in errors))
        return 125
    case = os.path.join(boot_result.results, "run")
    sys.stdout.write(read_text(os.path.join(case, "stdout")))
    sys.stdout.flush()
    sys.stderr.write(read_text(os.path.join(case, "stderr")))
    status = read_text(os.path.join(case, "status")).strip()

    stem = options.png[:-4] if options.png.endswith(".png") else options.png
    os.makedirs(os.path.dirname(os.path.abspath(options.png)), exist_ok=True)
    bus = bus_log_cases(os.path.join(wires, "bus.txt")).get("run", [])
    with open(stem + ".bus.txt", "w") as out:
        out.write("\n".join(bus) + "\n")
    with open(stem + ".kernel.txt", "w") as out:
        out.write(read_text(os.path.join(case, "lines.txt")))
        out.write("--- /sys/kernel/debug/gpio after the run:\n")
        out.write(read_text(os.path.join(case, "gpio")))
    pixels = [line for line in bus if line.startswith("panel ")]
    if copy_if_present(os.path.join(wires, "run.png"), options.png):
        log("wrote %s (%s)" % (options.png, pixels[-1][6:] if pixels else "panel"))
    else:
        if os.path.exists(options.png):
            os.remove(options.png)
        log("no picture: %s" % (pixels[-1] if pixels else "nothing went to the panel"))
    log("bus log %s.bus.txt, kernel's reports %s.kernel.txt" % (stem, stem))
    booted = [t for t, e in boot_result.events if e.startswith("booted")]
    log("tintra's exit status %s%s; the board booted in %.1f s and powered off after %.1f s"
        % (status, " (ended by the board's one-minute limit)" if status == "124" else "",
           booted[0] if booted else float("nan"), boot_result.seconds))
    return int(status) if status.isdigit() else 125


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


if __name__ == "__main__":
    sys.exit(main())
