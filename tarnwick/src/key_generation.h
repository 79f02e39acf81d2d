// Key pair generation (-G) and recreation of a lost public key file (-R).
#pragma once

#include "records.h"

namespace tarnwick {

// Fills a new key pair's records: a random key id in both, a fresh Ed25519
// key pair, and the tags. The secret record's block is still plain (unsealed).
void make_key_pair_records(SecretKeyRecord& secret, PublicKeyRecord& public_record);
int generate_key_pair(const char* secret_key_path, const char* public_key_path,
                      const char* comment, bool force);
int recreate_public_key(const char* secret_key_path, const char* public_key_path, bool force);
// Returns only when no file can be opened for reading at `path`; otherwise
// explains and ends the process with status 1.
void refuse_existing_key_file(const char* path);
void write_public_key_file(const char* path, const PublicKeyRecord& record);

}  // namespace tarnwick
