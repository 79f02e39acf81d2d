// Verification of a signature file (-V).
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"

namespace tarnwick {

// A signature file as read and decoded.
struct SignatureFile {
    SignatureRecord record;  // tag "Ed" or "ED"
    uint8_t global_signature[global_signature_size];
    // The third line behind its prefix, cut at its first CR or LF.
    char trusted_comment[trusted_comment_line_size - trusted_comment_prefix_length];
};

// Why a signature file was refused, in the order the checks run. With
// open_failed and close_failed, errno tells why.
enum class SignatureFileError {
    none,
    open_failed,
    missing_line,  // line 1, 2 or 4
    untrusted_prefix,
    missing_trusted_comment,  // line 3
    trusted_prefix,
    close_failed,
    signature_not_base64,  // line 2 is not the base64 text of a SignatureRecord
    unsupported_signature_algorithm,
    global_signature_not_base64,  // line 4 is not the base64 text of 64 bytes
};

// Reads and decodes the four lines of a signature file; nothing after them is
// read. Fills `signature_file` and returns none, or clears it and returns why
// not. Never exits, so it can be tested and fuzzed in-process.
SignatureFileError read_signature_file(const char* path, SignatureFile& signature_file);
// The same on a stream that is already open, read from where it stands; the
// caller closes it. Never open_failed or close_failed.
SignatureFileError read_signature_stream(FILE* file, SignatureFile& signature_file);

// Verifies the signature file at `signature_path` for the message at
// `message_path` with `public_key`. Returns only on success; a key id mismatch or a bad
// signature ends the process with status 1, every other failure with status 2.
// With `output`, the verified bytes go to standard output and the report to
// standard error.
void verify_file(const PublicKeyRecord& public_key, const char* message_path,
                 const char* signature_path, int quiet, bool output);

}  // namespace tarnwick
