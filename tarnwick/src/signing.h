// Signing of one file into its signature file (-S).
#pragma once

#include <span>

#include "records.h"

namespace tarnwick {

// Signs the file at `message_path` with the unsealed `secret_key` record and
// writes the signature file at `signature_path`. `trusted_comment` null or
// empty: "timestamp:<now>\tfile:<base name>". With `public_key` (may be null),
// the result is checked against it first. Every refusal comes before the
// signature file is touched, and the file is replaced only once it is complete.
void sign(const SecretKeyRecord& secret_key, const PublicKeyRecord* public_key,
          const char* message_path, const char* signature_path, const char* untrusted_comment,
          const char* trusted_comment, bool prehash);

// Ends the process (status 2) when `signature_path` is, after links, one of the
// regular files the run reads: a message of `messages`, the secret key file or
// the public key file (null when there is none). Writing the signature there
// would destroy it.
void refuse_signature_over_inputs(const char* signature_path,
                                  std::span<const char* const> messages,
                                  const char* secret_key_path, const char* public_key_path);

}  // namespace tarnwick
