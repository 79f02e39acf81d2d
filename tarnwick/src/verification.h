// Verification of a signature file (-V).
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"

namespace tarnwick {

// Verifies the signature file at `signature_path` for the message at
// `message_path` with `public_key`. Returns only on success; a key id mismatch or a bad
// signature ends the process with status 1, every other failure with status 2.
// With `output`, the verified bytes go to standard output and the report to
// standard error.
void verify_file(const PublicKeyRecord& public_key, const char* message_path,
                 const char* signature_path, int quiet, bool output);

}  // namespace tarnwick
