// Loading of public keys (file or inline text) and of sealed secret keys. Every
// loader returns a record in guarded memory of its own, or ends the process.
#pragma once

#include "checked_io.h"
#include "records.h"

namespace tarnwick {

// Exactly one of `file_path` and `inline_text` must be given (an empty text
// counts as given).
Guarded<PublicKeyRecord> load_public_key(const char* file_path, const char* inline_text);
Guarded<PublicKeyRecord> parse_public_key_text(const char* text);
Guarded<PublicKeyRecord> read_public_key_file(const char* path);
// Reads the secret key file, asks for its password, unseals the key and proves
// the password by the key checksum.
Guarded<SecretKeyRecord> load_secret_key(const char* path);

}  // namespace tarnwick
