#!/usr/bin/python3
"""Interoperability of tarnwick's files with an independent implementation of the
primitives: hashlib's scrypt and BLAKE2b, and Ed25519 from python3-cryptography.

Python writes a sealed secret key, a public key and signatures that the tool must
accept, and checks signatures the tool writes with that key.

Usage: interop.py <path to tarnwick>
"""
import base64
import hashlib
import os
import subprocess
import sys
import tempfile

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

TOOL = sys.argv[1]
PASSWORD = b"interop password"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def scrypt_parameters(ops_limit, mem_limit):
    """N, r, p as libsodium's scryptsalsa208sha256 derives them from its two limits."""
    ops_limit = max(ops_limit, 32768)
    r = 8
    if ops_limit < mem_limit // 32:
        p = 1
        max_n = ops_limit // (r * 4)
    else:
        max_n = mem_limit // (r * 128)
    n_log2 = 1
    while n_log2 < 63 and (1 << n_log2) <= max_n // 2:
        n_log2 += 1
    if not ops_limit < mem_limit // 32:
        max_rp = min((ops_limit // 4) // (1 << n_log2), 0x3FFFFFFF)
        p = max_rp // r
    return 1 << n_log2, r, p


def run(args, password=None, cwd=None):
    return subprocess.run([TOOL] + args, input=password, capture_output=True, cwd=cwd)


def raw(private_key):
    return private_key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                     serialization.NoEncryption())


def public_raw(public_key):
    return public_key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def signature_file(private_key, key_id, message, prehashed, trusted, untrusted="from python"):
    data = hashlib.blake2b(message, digest_size=64).digest() if prehashed else message
    signature = private_key.sign(data)
    record = (b"ED" if prehashed else b"Ed") + key_id + signature
    global_signature = private_key.sign(signature + trusted.encode())
    return (b"untrusted comment: " + untrusted.encode() + b"\n" + base64.b64encode(record) +
            b"\ntrusted comment: " + trusted.encode() + b"\n" +
            base64.b64encode(global_signature) + b"\n")


def verify_tool_signature(path, public_key, key_id, message):
    lines = open(path, "rb").read().split(b"\n")
    record = base64.b64decode(lines[1], validate=True)
    trusted = lines[2][len(b"trusted comment: "):]
    global_signature = base64.b64decode(lines[3], validate=True)
    tag, signer, signature = record[:2], record[2:10], record[10:]
    data = hashlib.blake2b(message, digest_size=64).digest() if tag == b"ED" else message
    try:
        public_key.verify(signature, data)
        public_key.verify(global_signature, signature + trusted)
        return tag, signer == key_id, trusted
    except InvalidSignature:
        return tag, False, trusted


def main():
    directory = tempfile.mkdtemp(prefix="tarnwick-interop-")
    path = lambda name: os.path.join(directory, name)

    # A key pair sealed by Python with limits of its own choosing.
    private_key = Ed25519PrivateKey.generate()
    public_key = private_key.public_key()
    key_id = os.urandom(8)
    secret_key = raw(private_key) + public_raw(public_key)
    checksum = hashlib.blake2b(b"Ed" + key_id + secret_key, digest_size=32).digest()
    salt = os.urandom(32)
    ops_limit, mem_limit = 524288, 16777216
    n, r, p = scrypt_parameters(ops_limit, mem_limit)
    stream = hashlib.scrypt(PASSWORD, salt=salt, n=n, r=r, p=p, maxmem=64 << 20, dklen=104)
    sealed = bytes(a ^ b for a, b in zip(key_id + secret_key + checksum, stream))
    record = (b"EdScB2" + salt + ops_limit.to_bytes(8, "little") + mem_limit.to_bytes(8, "little")
              + sealed)
    assert len(record) == 158
    with open(path("py.key"), "wb") as f:
        f.write(b"untrusted comment: sealed by python\n" + base64.b64encode(record) + b"\n")
    public_record = b"Ed" + key_id + public_raw(public_key)
    public_text = base64.b64encode(public_record).decode()
    with open(path("py.pub"), "wb") as f:
        f.write(b"untrusted comment: python public key\n" + public_text.encode() + b"\n")

    message = os.urandom(100000) + b"end"
    with open(path("message"), "wb") as f:
        f.write(message)

    # The tool accepts Python's signatures, whole and prehashed.
    for prehashed in (False, True):
        name = "python-%s.sig" % ("prehashed" if prehashed else "whole")
        with open(path(name), "wb") as f:
            f.write(signature_file(private_key, key_id, message, prehashed, "made by python"))
        result = run(["-V", "-Q", "-m", path("message"), "-x", path(name), "-P", public_text])
        check(result.returncode == 0 and result.stdout == b"made by python\n",
              "tool verifies Python's %s signature" % ("prehashed" if prehashed else "whole"))
        result = run(["-V", "-q", "-m", path("py.pub"), "-x", path(name), "-p", path("py.pub")])
        check(result.returncode == 1, "tool refuses Python's signature for another file")

    # The tool unseals Python's key: it recreates the same public key...
    result = run(["-R", "-s", path("py.key"), "-p", path("recreated.pub")], PASSWORD + b"\n")
    check(result.returncode == 0, "tool unseals the key Python sealed")
    recreated = open(path("recreated.pub"), "rb").read().split(b"\n")
    check(recreated[1] == public_text.encode(), "recreated public key equals Python's")
    check(recreated[0] == ("untrusted comment: tarnwick public key %X" %
                           int.from_bytes(key_id, "little")).encode(),
          "key id shown as the little-endian value")
    result = run(["-R", "-f", "-s", path("py.key"), "-p", path("recreated.pub")], b"wrong\n")
    check(result.returncode == 2 and result.stderr.endswith(b"Wrong password for that key\n"),
          "tool refuses a wrong password for Python's key")

    # ...and signs with it; Python checks both signatures of each file.
    for flags, expected_tag in (([], b"Ed"), (["-H"], b"ED")):
        signature_path = path("tool%s.sig" % "".join(flags))
        result = run(["-S"] + flags + ["-s", path("py.key"), "-p", path("py.pub"), "-x",
                                        signature_path, "-t", "made by tarnwick", "-m",
                                        path("message")], PASSWORD + b"\n")
        check(result.returncode == 0, "tool signs with Python's key %s" % flags)
        tag, valid, trusted = verify_tool_signature(signature_path, public_key, key_id, message)
        check(tag == expected_tag and valid and trusted == b"made by tarnwick",
              "Python verifies the tool's %s signature" % expected_tag.decode())
        tag, valid, _ = verify_tool_signature(signature_path, public_key, key_id, message + b"x")
        check(not valid, "Python refuses the tool's %s signature for other bytes"
              % expected_tag.decode())

    # A key made by the tool itself, checked by Python's checksum and scrypt.
    result = run(["-S", "-s", path("py.key"), "-m", path("message")], PASSWORD + b"\n")
    check(result.returncode == 0, "default signature path")
    tag, valid, trusted = verify_tool_signature(path("message.tarnwick"), public_key, key_id, message)
    check(valid and trusted.startswith(b"timestamp:") and trusted.endswith(b"\tfile:message"),
          "default trusted comment")

    # A key sealed by the tool, unsealed by Python. The address-space limit makes
    # the sealing settle on 16 MiB; where the binary cannot start under it (the
    # sanitizer build), the key is sealed at full cost.
    generate = ["-G", "-s", path("tool.key"), "-p", path("tool.pub")]
    result = subprocess.run(["prlimit", "--as=%d" % (30 << 20), TOOL] + generate,
                            input=PASSWORD + b"\n" + PASSWORD + b"\n", capture_output=True)
    if result.returncode != 0:
        result = run(generate, PASSWORD + b"\n" + PASSWORD + b"\n")
    check(result.returncode == 0, "tool generates a key pair")
    record = base64.b64decode(open(path("tool.key"), "rb").read().split(b"\n")[1], validate=True)
    check(record[:6] == b"EdScB2", "tags of the tool's secret key")
    ops_limit = int.from_bytes(record[38:46], "little")
    mem_limit = int.from_bytes(record[46:54], "little")
    n, r, p = scrypt_parameters(ops_limit, mem_limit)
    stream = hashlib.scrypt(PASSWORD, salt=record[6:38], n=n, r=r, p=p, maxmem=min(mem_limit + (64 << 20), 2**31 - 1),
                            dklen=104)
    plain = bytes(a ^ b for a, b in zip(record[54:], stream))
    key_id, secret_key, checksum = plain[:8], plain[8:72], plain[72:]
    check(hashlib.blake2b(b"Ed" + key_id + secret_key, digest_size=32).digest() == checksum,
          "Python unseals the tool's key and its checksum matches")
    seed_public = public_raw(Ed25519PrivateKey.from_private_bytes(secret_key[:32]).public_key())
    tool_public = base64.b64decode(open(path("tool.pub"), "rb").read().split(b"\n")[1])
    check(seed_public == secret_key[32:] and tool_public == b"Ed" + key_id + seed_public,
          "the tool's public key file matches its sealed secret key")

    subprocess.run(["rm", "-rf", directory])
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
