// Signing of one file into its signature file (-S).
#pragma once

#include <cstddef>

#include "records.h"

namespace tarnwick {

// Longest comments whose lines the verifier reads back whole:
// "untrusted comment: " + 1003 + LF = 1023, "trusted comment: " + 8173 + LF = 8191.
inline constexpr size_t untrusted_comment_compatible_length = 1003;
inline constexpr size_t max_trusted_comment_length = 8173;

// Signs the file at `message_path` with the unsealed `secret_key` record and
// writes the signature file at `signature_path`. `trusted_comment` null or
// empty: "timestamp:<now>\tfile:<base name>". With `public_key`, the result is
// checked against it first. Every refusal comes before the signature file is
// touched, and the file is replaced only once it is complete.
void sign(const SecretKeyRecord& secret_key, const PublicKeyRecord* public_key,
          const char* message_path,
          const char* signature_path, const char* untrusted_comment,
          const char* trusted_comment, bool prehash);

}  // namespace tarnwick
