// Key pair generation (-G) and recreation of a lost public key file (-R).
#pragma once

#include "records.h"

namespace tarnwick {

// Makes a key pair, seals the secret key with a password asked twice, and
// writes the secret key file and the public key file; old ones are replaced
// only once both new ones are complete. Without `force` an existing key file
// ends the process with status 1; two paths naming one file end it with 2.
// Returns only on success.
void generate_key_pair(const char* secret_key_path, const char* public_key_path,
                       const char* comment, bool force);
// Rebuilds the public key file from the secret key file (asking its password).
// Returns only on success.
void recreate_public_key(const char* secret_key_path, const char* public_key_path, bool force);
// Asks for the secret key file's current password, then a new one twice, and
// replaces the file with the same key (and comment line) sealed under the new
// password, with a fresh salt and the limits of a new key. Returns only on
// success.
void change_password(const char* secret_key_path);

// Fills a new key pair's records: a random key id in both, a fresh Ed25519
// key pair, and the tags. The secret record's block is still plain (unsealed).
void make_key_pair_records(SecretKeyRecord& secret, PublicKeyRecord& public_record);
// Writes the public key file: the key id comment line, then the record; an old
// one is replaced only once the new one is complete.
void write_public_key_file(const char* path, const PublicKeyRecord& record);

}  // namespace tarnwick
