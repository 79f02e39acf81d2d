// Key pairs for tests, sealed with small scrypt limits so that loading them is
// cheap (the loader takes the limits from the file); raw Ed25519 key pairs and
// random content for tests of the signing calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records.h"

namespace tarnwick {

// N = 1024, r = 8, p = 1: about a megabyte and a few milliseconds.
inline constexpr uint64_t test_ops_limit = 32768;
inline constexpr uint64_t test_mem_limit = 1048576;

struct TestKeyPair {
    std::string secret_key_path;
    std::string public_key_path;
    std::string public_key_text;  // the 56 base64 characters
    unsigned long long key_id = 0;
};

// Writes <directory>/<name>.key and <directory>/<name>.pub.
TestKeyPair make_test_key_pair(const std::string& directory, const std::string& name,
                               const std::string& password, uint64_t ops = test_ops_limit,
                               uint64_t mem = test_mem_limit);

// The same for a given key pair: the Ed25519 key pair derived from the 32-byte
// `seed` (as libsodium's crypto_sign_seed_keypair derives it, RFC 8032 5.1.5),
// under the key id `key_id`, so that signatures are known answers.
inline constexpr size_t test_key_seed_size = 32;
TestKeyPair make_test_key_pair_from_seed(const std::string& directory, const std::string& name,
                                         const std::string& password,
                                         const uint8_t (&seed)[test_key_seed_size],
                                         const KeyId& key_id, uint64_t ops = test_ops_limit,
                                         uint64_t mem = test_mem_limit);

// A fresh Ed25519 key pair, as crypto_sign_keypair makes it.
struct Ed25519Key {
    uint8_t public_key[ed25519_public_key_size];
    uint8_t secret_key[ed25519_secret_key_size];
    Ed25519Key();
};

// `size` random bytes.
std::string random_bytes(size_t size);

}  // namespace tarnwick
