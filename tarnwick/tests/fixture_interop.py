#!/usr/bin/python3
"""The committed fixtures checked with an independent implementation of the
primitives (hashlib's scrypt and BLAKE2b, Ed25519 from python3-cryptography):
the secret key unseals with its password and matches the public key file, and
both signature files hold valid signatures of the message and trusted comments.

Usage: fixture_interop.py <fixtures directory>
"""
import base64
import hashlib
import os
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

FIXTURES = sys.argv[1]
PASSWORD = b"fixture password"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def lines(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read().split(b"\n")


def valid(public_key, signature, data):
    try:
        public_key.verify(signature, data)
        return True
    except InvalidSignature:
        return False


def main():
    with open(os.path.join(FIXTURES, "message"), "rb") as f:
        message = f.read()

    public_record = base64.b64decode(lines("fixture.pub")[1], validate=True)
    check(len(public_record) == 42 and public_record[:2] == b"Ed", "public key record")
    key_id = public_record[2:10]
    public_key = Ed25519PublicKey.from_public_bytes(public_record[10:])

    # The secret key was sealed at ops limit 32768 and memory limit 1 MiB, which
    # libsodium's scryptsalsa208sha256 turns into N = 1024, r = 8, p = 1.
    record = base64.b64decode(lines("fixture.key")[1], validate=True)
    check(len(record) == 158 and record[:6] == b"EdScB2", "secret key record and tags")
    limits = int.from_bytes(record[38:46], "little"), int.from_bytes(record[46:54], "little")
    check(limits == (32768, 1048576), "secret key sealed at the small limits")
    stream = hashlib.scrypt(PASSWORD, salt=record[6:38], n=1024, r=8, p=1, dklen=104)
    plain = bytes(a ^ b for a, b in zip(record[54:], stream))
    sealed_key_id, secret_key, checksum = plain[:8], plain[8:72], plain[72:]
    check(hashlib.blake2b(b"Ed" + sealed_key_id + secret_key, digest_size=32).digest() == checksum,
          "secret key unseals with its password (checksum)")
    seed_public = Ed25519PrivateKey.from_private_bytes(secret_key[:32]).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    check(sealed_key_id == key_id and secret_key[32:] == seed_public == public_record[10:],
          "secret key matches the public key file")

    for name, tag, data in (("message.whole.tarnwick", b"Ed", message),
                            ("message.prehashed.tarnwick", b"ED",
                             hashlib.blake2b(message, digest_size=64).digest())):
        signature_lines = lines(name)
        signature_record = base64.b64decode(signature_lines[1], validate=True)
        trusted = signature_lines[2][len(b"trusted comment: "):]
        global_signature = base64.b64decode(signature_lines[3], validate=True)
        check(signature_record[:2] == tag and signature_record[2:10] == key_id,
              name + ": tag and key id")
        check(valid(public_key, signature_record[10:], data), name + ": signature")
        check(valid(public_key, global_signature, signature_record[10:] + trusted),
              name + ": global signature")
        check(not valid(public_key, signature_record[10:], data[:-1] + b"\0"),
              name + ": signature refused for other bytes")

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
