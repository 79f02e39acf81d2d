// Loading of public keys (file or inline text) and of sealed secret keys.
//
// The readers of outside input return a code and never exit, so they can be
// tested and fuzzed in-process; load_public_key and load_secret_key report the
// code as the user sees it and end the process, or return a record in guarded
// memory of its own.
#pragma once

#include <cstdio>

#include "memory.h"
#include "records.h"

namespace tarnwick {

// Why a key text or key file was refused, in the order the checks run. With
// open_failed and close_failed, errno tells why.
enum class KeyFileError {
    none,
    open_failed,
    missing_line,  // end of file before the comment line or the key line
    close_failed,
    not_base64,  // not the base64 text of exactly one record
    unsupported_signature_algorithm,
    unsupported_kdf_algorithm,
    unsupported_checksum_algorithm,
    kdf_limits_too_high,  // stored limits above the largest that sealing writes
};

// Each reader fills `record` and returns none, or clears it and returns why not.

// Decodes a base64 public key text, nothing stripped, into `record`.
KeyFileError parse_public_key_text(const char* text, PublicKeyRecord& record);
// Reads a public key file: any comment line, then the key line.
KeyFileError read_public_key_file(const char* path, PublicKeyRecord& record);
// Reads a secret key file into `record` (still sealed), checks its tags in the
// order Ed, Sc, B2, then its stored key derivation limits. With `comment_line`
// (comment_line_size bytes), its first line, cut at its line end, goes there.
KeyFileError read_secret_key_file(const char* path, SecretKeyRecord& record,
                                  char* comment_line = nullptr);
// The two file readers on a stream that is already open, read from where it
// stands; the caller closes it. They never return open_failed or close_failed.
KeyFileError read_public_key_stream(FILE* file, PublicKeyRecord& record);
// `key_line` is the caller's buffer of secret_key_line_size bytes for the key
// line (guarded memory: it holds the sealed key's text); it is wiped on return.
KeyFileError read_secret_key_stream(FILE* file, char* key_line, SecretKeyRecord& record);

// The text a public key reader's refusal shows, as load_public_key shows it:
// for every code but none, open_failed and close_failed (whose texts are the
// system's).
const char* public_key_error_text(KeyFileError error);

// Exactly one of `file_path` and `inline_text` must be given (an empty text
// counts as given).
Guarded<PublicKeyRecord> load_public_key(const char* file_path, const char* inline_text);
// Whether the run asks for more passwords after this one (-C asks for the new
// one): when none, the password descriptor is closed once it is read.
enum class PromptsAfter {
    none,
    more
};
// Reads the secret key file, asks for its password with `prompt`, unseals the
// key and proves the password by the key checksum. With `comment_line`
// (comment_line_size bytes), the file's first line, cut at its line end, goes
// there.
Guarded<SecretKeyRecord> load_secret_key(const char* path, const char* prompt = "Password: ",
                                         char* comment_line = nullptr,
                                         PromptsAfter after = PromptsAfter::none);

}  // namespace tarnwick
