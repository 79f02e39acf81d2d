// Loading of public keys (file or inline text) and of sealed secret keys. Every
// loader returns a record in guarded memory that the caller releases with
// sodium_free, or ends the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Exactly one of `file_path` and `inline_text` must be given (an empty text
// counts as given).
uint8_t* load_public_key(const char* file_path, const char* inline_text);
uint8_t* parse_public_key_text(const char* text);
uint8_t* read_public_key_file(const char* path);
// Reads the secret key file, asks for its password, unseals the key and proves
// the password by the key checksum.
uint8_t* load_secret_key(const char* path);

}  // namespace tarnwick
