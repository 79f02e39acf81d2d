#!/usr/bin/env python3
"""The emulated board's package cache, without a boot: boardvm.prepare_guest
against a temporary cache, with apt-cache, apt-get and mkimage replaced by
small scripts first on PATH (an index and an archive of packages built here
with dpkg-deb), so that it needs neither the network nor Debian's packages.

A cached package is used only when its SHA-256 is the one the index records
for its name and version and its control file names that package; any other
is removed and downloaded again, and the boot files are always derived from
the checked package, never taken from the cache."""

import hashlib
import json
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import boardvm  # noqa: E402

KERNEL = "linux-image-6.1.0-9-armmp"
KERNEL_VERSION = "6.1.20-1"
BUSYBOX = "busybox-static"
BUSYBOX_VERSION = "1:1.35.0-4"
RAW_KERNEL = b"the raw kernel image\n" * 64
CONFIG = b"CONFIG_ARM=y\nCONFIG_ARCH_MESON=y\n"
LOAD = "0x40208000"  # RAM_START + TEXT_OFFSET for CONFIG_ARCH_MESON


def file_name(package, version):
    """The name apt-get download gives the file."""
    return "%s_%s_armhf.deb" % (package, version.replace(":", "%3a"))


def zimage(raw):
    """A zImage as raw_kernel_image reads one: decompressor code, the xz
    payload, its uncompressed size."""
    return b"decompressor\0" + lzma.compress(raw, format=lzma.FORMAT_XZ) + \
        len(raw).to_bytes(4, "little")


def build_deb(directory, package, version, files, label=None):
    """A .deb of `files` {path: bytes}, its control file naming `label` (or
    `package`) and `version`; returns its path, named as apt-get names it."""
    root = tempfile.mkdtemp(dir=directory)
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as control:
        control.write("Package: %s\nVersion: %s\nArchitecture: armhf\n"
                      "Maintainer: Test <test@example.invalid>\nDescription: test package\n"
                      % (label or package, version))
    for path, content in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "wb") as out:
            out.write(content)
    deb = os.path.join(directory, file_name(package, version))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, deb],
                   check=True, capture_output=True)
    shutil.rmtree(root)
    return deb


def kernel_files(raw=RAW_KERNEL):
    return {"boot/vmlinuz-6.1.0-9-armmp": zimage(raw), "boot/config-6.1.0-9-armmp": CONFIG}


def busybox_files(content=b"the genuine busybox\n"):
    return {"bin/busybox": content}


# The stand-ins. apt-cache: `show PKG:ARCH=VERSION ...` prints the index's
# records of those versions (nothing for one it does not know, as apt-cache
# does), `depends` the metapackage's dependency. apt-get: `download PKG:ARCH`
# copies the archive's package into the current directory, and fails while
# the file "offline" exists; `update` does nothing (offline, apt-get update
# warns and keeps the old index). Every call is logged.
APT_CACHE = """\
import json, os, sys
state = os.environ["FAKE_APT"]
with open(os.path.join(state, "calls"), "a") as log:
    log.write("apt-cache " + " ".join(sys.argv[1:]) + "\\n")
index = json.load(open(os.path.join(state, "index.json")))
if sys.argv[1] == "depends":
    print("linux-image-armmp:armhf\\n  Depends: %s:armhf" % index["kernel"])
    sys.exit(0)
for argument in sys.argv[2:]:
    name, _, version = argument.partition("=")
    for record in index["records"]:
        if record["Package"] + ":armhf" == name and record["Version"] == version:
            print("".join("%s: %s\\n" % item for item in record.items()))
"""
APT_GET = """\
import os, shutil, sys
state = os.environ["FAKE_APT"]
with open(os.path.join(state, "calls"), "a") as log:
    log.write("apt-get " + " ".join(sys.argv[1:]) + "\\n")
if sys.argv[1] == "download":
    if os.path.exists(os.path.join(state, "offline")):
        sys.exit("E: Failed to fetch %s: Temporary failure resolving" % sys.argv[-1])
    name = sys.argv[-1].split(":")[0]
    archive = os.path.join(state, "archive")
    for deb in os.listdir(archive):
        if deb.startswith(name + "_"):
            shutil.copyfile(os.path.join(archive, deb), deb)
"""
# mkimage: the header is the load address and name, then the image.
MKIMAGE = """\
import sys
arguments = sys.argv[1:]
option = lambda flag: arguments[arguments.index(flag) + 1]
with open(arguments[-1], "wb") as out:
    out.write(("uImage %s %s\\n" % (option("-a"), option("-n"))).encode())
    out.write(open(option("-d"), "rb").read())
"""


def expected_uimage(raw=RAW_KERNEL):
    return ("uImage %s vmlinuz-6.1.0-9-armmp\n" % LOAD).encode() + raw


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class CacheTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="boardvm-cache-test-")
        stubs = os.path.join(cls.top, "bin")
        os.makedirs(stubs)
        for name, text in (("apt-cache", APT_CACHE), ("apt-get", APT_GET),
                           ("mkimage", MKIMAGE)):
            with open(os.path.join(stubs, name), "w") as out:
                out.write("#!%s\n%s" % (sys.executable, text))
            os.chmod(os.path.join(stubs, name), 0o755)
        cls.saved_path = os.environ["PATH"]
        os.environ["PATH"] = stubs + os.pathsep + cls.saved_path
        # The archive's packages and the index's records of them.
        cls.archive = os.path.join(cls.top, "archive")
        os.makedirs(cls.archive)
        cls.kernel_deb = build_deb(cls.archive, KERNEL, KERNEL_VERSION, kernel_files())
        cls.busybox_deb = build_deb(cls.archive, BUSYBOX, BUSYBOX_VERSION, busybox_files())
        # Packages of the same names planted in a cache.
        planted = os.path.join(cls.top, "planted")
        os.makedirs(planted)
        cls.planted = {
            # same name and version, other bytes
            "kernel": build_deb(tempfile.mkdtemp(dir=planted), KERNEL, KERNEL_VERSION,
                                kernel_files(b"a planted kernel\n" * 64)),
            "busybox": build_deb(tempfile.mkdtemp(dir=planted), BUSYBOX, BUSYBOX_VERSION,
                                 busybox_files(b"a planted busybox\n")),
            # a version the index no longer has
            "old busybox": build_deb(tempfile.mkdtemp(dir=planted), BUSYBOX, "1:1.30.1-6",
                                     busybox_files(b"an old busybox\n")),
            # named as the wanted busybox, its control file another package's
            "mislabelled": build_deb(tempfile.mkdtemp(dir=planted), BUSYBOX, BUSYBOX_VERSION,
                                     busybox_files(b"a mislabelled busybox\n"),
                                     label="busybox-evil"),
        }
        records = [
            {"Package": KERNEL, "Architecture": "armhf", "Version": KERNEL_VERSION,
             "SHA256": sha256(cls.kernel_deb)},
            {"Package": BUSYBOX, "Architecture": "armhf", "Version": BUSYBOX_VERSION,
             "SHA256": sha256(cls.busybox_deb)},
            # a second archive's record of the version, for the mislabelled file
            {"Package": BUSYBOX, "Architecture": "armhf", "Version": BUSYBOX_VERSION,
             "SHA256": sha256(cls.planted["mislabelled"])},
        ]
        with open(os.path.join(cls.top, "index.json"), "w") as out:
            json.dump({"kernel": KERNEL, "records": records}, out)

    @classmethod
    def tearDownClass(cls):
        os.environ["PATH"] = cls.saved_path
        shutil.rmtree(cls.top)

    def setUp(self):
        self.fresh_cache()

    def fresh_cache(self):
        self.state = tempfile.mkdtemp(dir=self.top)
        os.symlink(self.archive, os.path.join(self.state, "archive"))
        os.symlink(os.path.join(self.top, "index.json"), os.path.join(self.state, "index.json"))
        os.environ["FAKE_APT"] = self.state
        self.cache = os.path.join(self.state, "cache")
        self.work = os.path.join(self.state, "work")
        os.makedirs(self.cache)

    def plant(self, source, name=None):
        shutil.copyfile(source, os.path.join(self.cache, name or os.path.basename(source)))

    def downloads(self):
        try:
            with open(os.path.join(self.state, "calls")) as log:
                return [line.split()[-1].split(":")[0] for line in log
                        if line.startswith("apt-get download")]
        except FileNotFoundError:
            return []

    def test_cache(self):
        genuine = {"kernel": self.kernel_deb, "busybox": self.busybox_deb}
        # name, what is planted in the cache ({"kernel"|"busybox": the
        # package file}, other files {name: bytes}), the packages expected
        # to be downloaded
        cases = [
            ("checked packages are reused", genuine, {}, []),
            ("an empty cache is filled", {}, {}, [KERNEL, BUSYBOX]),
            ("a kernel with other bytes is replaced",
             {"kernel": self.planted["kernel"], "busybox": self.busybox_deb}, {}, [KERNEL]),
            ("a busybox with other bytes is replaced",
             {"kernel": self.kernel_deb, "busybox": self.planted["busybox"]}, {}, [BUSYBOX]),
            ("a version the index does not know is replaced",
             {"kernel": self.kernel_deb, "busybox": self.planted["old busybox"]}, {}, [BUSYBOX]),
            ("a package whose control file names another is replaced",
             {"kernel": self.kernel_deb, "busybox": self.planted["mislabelled"]}, {},
             [BUSYBOX]),
            ("boot files planted in the cache are not used", genuine,
             {"uImage": b"uImage planted\n", "busybox": b"a planted busybox binary\n",
              "vmlinuz": zimage(b"planted\n"), "config": b"CONFIG_PLANTED=y\n"}, []),
        ]
        for name, debs, others, downloaded in cases:
            with self.subTest(name):
                self.fresh_cache()
                for deb in debs.values():
                    self.plant(deb)
                for other, content in others.items():
                    with open(os.path.join(self.cache, other), "wb") as out:
                        out.write(content)
                # setup's check: ready exactly when no download is due, and
                # it changes nothing
                before = sorted(os.listdir(self.cache))
                self.assertEqual(bool(boardvm.cache_problems(self.cache)), bool(downloaded))
                self.assertEqual(sorted(os.listdir(self.cache)), before)

                guest = boardvm.prepare_guest(self.cache, self.work)
                self.assertEqual(self.downloads(), downloaded)
                with open(guest["uimage"], "rb") as f:
                    self.assertEqual(f.read(), expected_uimage())
                with open(guest["busybox"], "rb") as f:
                    self.assertEqual(f.read(), b"the genuine busybox\n")
                # the cache holds the genuine packages, and nothing else
                self.assertEqual(sorted(n for n in os.listdir(self.cache) if n != ".lock"),
                                 sorted(os.path.basename(p) for p in genuine.values()))
                for deb in genuine.values():
                    self.assertEqual(sha256(os.path.join(self.cache, os.path.basename(deb))),
                                     sha256(deb))
                self.assertEqual(boardvm.cache_problems(self.cache), [])

    def test_refused_package_offline(self):
        """A package that does not pass, with no way to download: the run
        fails, saying why, and the package is gone from the cache."""
        self.plant(self.kernel_deb)
        self.plant(self.planted["busybox"])
        open(os.path.join(self.state, "offline"), "w").close()
        with self.assertRaises(boardvm.BoardError) as raised:
            boardvm.prepare_guest(self.cache, self.work)
        self.assertIn("apt-get download busybox-static:armhf failed", str(raised.exception))
        self.assertIn("Temporary failure resolving", str(raised.exception))
        self.assertEqual(sorted(n for n in os.listdir(self.cache) if n != ".lock"),
                         [os.path.basename(self.kernel_deb)])
        self.assertFalse(os.path.exists(os.path.join(self.work, "busybox")))

    def test_lock_is_not_followed(self):
        """A link planted as the lock is neither followed nor its target
        truncated."""
        target = os.path.join(self.state, "someone's file")
        with open(target, "w") as out:
            out.write("kept\n")
        os.symlink(target, os.path.join(self.cache, ".lock"))
        with self.assertRaises(boardvm.BoardError):
            boardvm.prepare_guest(self.cache, self.work)
        with open(target) as f:
            self.assertEqual(f.read(), "kept\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
