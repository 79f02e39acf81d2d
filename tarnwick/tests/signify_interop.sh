#!/usr/bin/env bash
# What interoperates between tarnwick and OpenBSD's signify (Debian's
# signify-openbsd), run as a peer, in each direction:
#   - a tarnwick public key file is a signify public key file, and a tarnwick
#     whole-file signature file verifies with signify (signify reads its first
#     two lines, the untrusted comment and the signature);
#   - tarnwick reads a signify public key file;
#   - a signify signature file (two lines, no trusted comment) is refused by
#     tarnwick, a prehashed tarnwick signature (tag ED) by signify, and neither
#     reads the other's secret key file (scrypt against bcrypt_pbkdf).
#
#   signify_interop.sh <tarnwick> <make_test_key> <fixtures directory>
# Exit status 77 (skipped) when signify-openbsd is not installed.
set -uo pipefail
tarnwick=$(realpath "$1")
make_test_key=$(realpath "$2")
fixtures=$(realpath "$3")
signify=$(command -v signify-openbsd) || { echo "skipped: no signify-openbsd"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# expect STATUS TEXT COMMAND...: the command's status, and TEXT in its output.
expect() {
    local status=$1 text=$2 output got=0
    shift 2
    output=$("$@" 2>&1 < /dev/null) || got=$?
    if [[ $got -ne $status || $output != *"$text"* ]]; then
        fail "$*: status $got (expected $status), output: $output (expected: $text)"
    else
        echo "ok: $*"
    fi
}

"$make_test_key" "$work" t 'pw' > /dev/null || exit 1
"$signify" -G -n -c "signify key" -p s.pub -s s.sec || exit 1
printf 'a release\n' > release
printf 'pw\n' | "$tarnwick" -S -s t.key -m release -x release.whole > /dev/null 2>&1 || exit 1
printf 'pw\n' | "$tarnwick" -S -H -s t.key -m release -x release.prehashed > /dev/null 2>&1 ||
    exit 1
"$signify" -S -s s.sec -m release -x release.sig || exit 1
{ cat release; printf 'tampered\n'; } > tampered

# tarnwick to signify: public key file and whole-file signature.
expect 0 "Signature Verified" "$signify" -V -p t.pub -m release -x release.whole
expect 0 "Signature Verified" "$signify" -V -p "$fixtures/fixture.pub" -m "$fixtures/message" \
    -x "$fixtures/message.whole.tarnwick"
expect 1 "verification failed" "$signify" -V -p t.pub -m tampered -x release.whole
expect 1 "checked against wrong key" "$signify" -V -p s.pub -m release -x release.whole
# Not a prehashed signature, nor a secret key.
expect 1 "unsupported file" "$signify" -V -p t.pub -m release -x release.prehashed
expect 1 "unable to parse" "$signify" -S -s t.key -m release -x out.sig

# signify to tarnwick: the public key file is read (the key ids are compared),
# a signature file without a trusted comment is not, nor a secret key.
expect 0 "Trusted comment: " "$tarnwick" -V -p t.pub -m release -x release.whole
expect 1 "but the key id in the public key is" "$tarnwick" -V -p s.pub -m release -x release.whole
expect 2 "Trusted comment not present" "$tarnwick" -V -p s.pub -m release -x release.sig
expect 2 "base64 conversion failed - was an actual secret key given?" \
    "$tarnwick" -S -s s.sec -m release -x out.tarnwick
[[ ! -e out.tarnwick && ! -e out.sig ]] || fail "a refused run wrote a signature"
exit $failed
