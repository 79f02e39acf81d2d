// Verification of signature files against a set of trusted public keys: the
// check of one signature file as a result that other units can call
// (verify_against_keys), and the -V run over one file or several.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "checksum_list.h"
#include "message_loading.h"
#include "records.h"
#include "signature_file.h"
#include "signed_data.h"
#include "trusted_keys.h"

namespace tarnwick {

// How the verification of one signature file ended, in the order the checks
// run (after the signature file and the message are read).
enum class VerificationOutcome {
    verified,
    signature_unreadable,       // the signature file was refused: signature_error tells why
    message_unreadable,         // the message could not be read: message_error tells why
    key_not_trusted,            // no key of the set has the signature's key id
    signature_invalid,          // the signature of the message does not verify
    comment_signature_invalid,  // the global signature over the trusted comment does not
};

// The exit status an outcome gives: 0 verified, 1 a signature that is not good
// (by a key not trusted, or not of this content), 2 a file that could not be read.
int verification_status(VerificationOutcome outcome);

// What a verification takes from a signature file.
struct ReadSignature {
    SignatureRecord record{};  // tag "Ed" (whole message) or "ED" (prehashed)
    uint8_t global_signature[global_signature_size]{};
    std::string trusted_comment;  // the third line behind its prefix
};

struct VerificationResult {
    VerificationOutcome outcome = VerificationOutcome::signature_unreadable;
    SignatureFileError signature_error = SignatureFileError::none;
    MessageLoadError message_error = MessageLoadError::none;
    int error_number = 0;     // errno of a failed open, read or close
    ReadSignature signature;  // as read, from message_unreadable on
    bool prehashed = false;   // from message_unreadable on: the signature is over the digest
    const PublicKeyRecord* key = nullptr;  // verified: the key of the set that verified it
    // verified through verify_against_keys with `copied` access and a
    // whole-message signature: the bytes that verified, in the process's own
    // memory, whatever became of the file since.
    SignedData data;
};

// Verifies the signature file at `signature_path` for the message at
// `message_path` against `keys`: reads the signature file, then the message (a
// whole-message signature: the file, at most 1 GiB, held as `access` says; a
// prehashed one: the file's BLAKE2b-512 digest, streamed; "-": standard input,
// read to its end), then checks the signature and the global signature with
// the key of the set whose key id the signature names. Never exits for what
// the files hold, so a caller can check many and report each: only a file
// mapped (`mapped`) that shrinks under the hash ends the process (see
// verify_signed_data), which `copied` rules out.
VerificationResult verify_against_keys(const PublicKeySet& keys, const char* message_path,
                                       const char* signature_path,
                                       MessageAccess access = MessageAccess::copied);
// The same for a message the caller holds in memory: `content` itself is
// checked (its digest, for a prehashed signature), so what verified is what
// the caller goes on to use. `data` stays empty. Never exits.
VerificationResult verify_content_against_keys(const PublicKeySet& keys,
                                               std::span<const uint8_t> content,
                                               const char* signature_path);

// What a result that did not verify shows, as -V of one file shows it (each
// line with its LF): the signature file's and the message's refusals; "Signature
// key id in <signature_path> is <id>\nbut the key id in the public key is
// <id>\n" for a set of one key, "...\nbut none of the <N> public keys has that
// key id\n" for more; "Signature verification failed\n", "Comment signature
// verification failed\n".
std::string verification_refusal_text(const VerificationResult& result, const PublicKeySet& keys,
                                      const char* message_path, const char* signature_path);

// verify_against_keys, a result that did not verify reported as -V of one file
// reports it and the process ended with its status: 1 (the texts of an invalid
// signature only at quiet level 0), or 2. Returns the verified result.
VerificationResult verify_against_keys_or_die(const PublicKeySet& keys, const char* message_path,
                                              const char* signature_path, int quiet,
                                              MessageAccess access = MessageAccess::copied);

// What a -V run is asked to do, as the command line gives it.
struct VerificationRequest {
    std::span<const char* const> messages;  // the -m file, then the further files
    const char* signature_path = nullptr;   // -x, one file only; null or empty: <file>.tarnwick
    int quiet = 0;                          // -q 1, -Q 2
    bool output = false;                    // -o, one file only
};

// Runs -V; returns its exit status, or ends the process (status 2) on an
// error that stops the run.
//
// One file: as it always has: "Signature and comment signature verified\n
// Trusted comment: <comment>\n" (-Q: the comment alone; -q: nothing) on
// standard output, or on standard error with -o, which then passes the
// verified file on to standard output; a refusal as verify_against_keys_or_die
// reports it. Returns 0 (every other outcome has ended the process).
//
// Several files, each against <file>.tarnwick: first every signature file is
// read and every file opened (a pipe or FIFO kept open), so that a typo ends
// the run with "<path>: <refusal>" (status 2) before anything is hashed; then
// each file is verified in turn and has one line: "<file>: OK, trusted comment:
// <comment>" on standard output (-Q: "<file>: <comment>"; -q: nothing), or
// "<file>: FAILED: <why>" on standard error, <why> a refusal's text on one line
// (an invalid signature's only at quiet level 0). The status is the worst of
// the files': 0 when every one verified, 1 when one did not, 2 when one could
// not be read.
int verify_files(const PublicKeySet& keys, const VerificationRequest& request);

// What a -V -L run is asked to do.
struct ChecksumListRequest {
    const char* list_path = nullptr;       // -m: the checksum list
    const char* signature_path = nullptr;  // -x; null or empty: <list>.tarnwick
    std::span<const char* const> names;    // the files to check; empty: every listed file
    ChecksumAlgorithm untagged = ChecksumAlgorithm::none;  // -A; none: from the list's name
    bool allow_outside = false;                            // -a
    int quiet = 0;
};

// Runs -V -L; returns its exit status, or ends the process. The list is read
// once into memory and that copy is verified (its digest, for a prehashed
// signature) against `keys` before a byte of it is parsed: a list whose
// signature does not verify ends the run as -V of one file does (status 1 or
// 2, the same texts), and nothing listed is looked at. Then the verified copy
// is parsed (a malformed line ends the run with "<list>:<n>: <why>", status
// 2), and each listed file (or each of `names`) is opened beneath the current
// directory (unless `allow_outside`), hashed and reported on standard output:
// "<name>: OK" (left out with -q or -Q), "<name>: FAILED", "<name>: MISSING",
// "<name>: could not be read (...)", "<name>: refused: ...", "<name>: not in the
// checksum list". The list's own report comes first, as -V of one file prints
// it ("Signature and comment signature verified\nTrusted comment: ..."; -Q the
// comment alone; -q nothing). Status 0 only when every file checked is OK;
// otherwise 1, with a summary on standard error ("3 of 7 files did not check:
// ...").
int verify_checksum_list(const PublicKeySet& keys, const ChecksumListRequest& request);

}  // namespace tarnwick
