// The scrypt key stream that seals a secret key: derived from the password, the
// salt and the two limits stored beside the sealed key, through the scrypt
// parameters those limits stand for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"

namespace tarnwick {

// The largest limits a key is sealed with (the first attempt of sealing) and
// the largest a stored key may ask for: 2^25 operations and 1 GiB of memory.
// A stored key above either is refused before its password is asked for, so a
// hostile key file cannot make a run allocate or compute without bound.
inline constexpr uint64_t max_kdf_ops_limit = 33554432;
inline constexpr uint64_t max_kdf_mem_limit = 1073741824;

// Whether stored limits are within the largest that sealing writes.
bool kdf_limits_acceptable(uint64_t ops_limit, uint64_t mem_limit);

// scrypt's cost parameters: N = 2^n_log2 (the number of 128 r-byte blocks it
// keeps), r (the block size factor) and p (the number of sequential passes).
struct ScryptParameters {
    uint32_t n_log2 = 0;
    uint32_t r = 0;
    uint32_t p = 0;
};

// The parameters an operation count and a memory limit stand for, as libsodium
// picks them for crypto_pwhash_scryptsalsa208sha256 (so keys sealed through
// that call and through this unit agree):
//   - an operation count below 32768 counts as 32768; r is always 8;
//   - when the operations are the tighter limit (ops < mem / 32): p = 1 and N
//     the largest power of two not above ops / (4 r), at least 2;
//   - otherwise N is the largest power of two not above mem / (128 r), at
//     least 2, and p = min(ops / 4 / N, 2^30 - 1) / r.
// Both branches hold the work N r p to ops / 4 (at least 8 r for tiny limits),
// and the second holds the 128 r N bytes of the block table to mem.
ScryptParameters scrypt_parameters(uint64_t ops_limit, uint64_t mem_limit);

// The memory a derivation with these parameters allocates: the block table
// (128 r N bytes), the p input blocks (128 r p) and the working blocks
// (256 r + 64).
uint64_t scrypt_memory(const ScryptParameters& parameters);

// Derives `length` bytes of key stream into `out` from the password text, the
// salt and the stored limits. 0, or -1 when scrypt fails (memory).
int derive_key_stream(uint8_t* out, size_t length, const char* password,
                      const uint8_t (&salt)[salt_size], uint64_t ops_limit, uint64_t mem_limit);

}  // namespace tarnwick
