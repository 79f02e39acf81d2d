#include "key_derivation.h"

#include <sodium.h>

#include <cstring>

namespace tarnwick {
namespace {

constexpr uint64_t min_ops_limit = 32768;  // smaller counts are raised to it
constexpr uint32_t block_size_factor = 8;  // r
constexpr uint64_t max_rp = 0x3fffffff;    // scrypt's bound on r p: below 2^30

// The smallest n_log2 from 1 up with 2^n_log2 above max_n / 2: for max_n of 2
// or more the largest power of two not above max_n, else 2 (N = 1 is no table).
uint32_t table_size_log2(uint64_t max_n)
{
    uint32_t n_log2 = 1;
    while (n_log2 < 63 && (uint64_t{1} << n_log2) <= max_n / 2) {
        n_log2++;
    }
    return n_log2;
}

}  // namespace

bool kdf_limits_acceptable(uint64_t ops_limit, uint64_t mem_limit)
{
    return ops_limit <= max_kdf_ops_limit && mem_limit <= max_kdf_mem_limit;
}

ScryptParameters scrypt_parameters(uint64_t ops_limit, uint64_t mem_limit)
{
    uint64_t ops = ops_limit < min_ops_limit ? min_ops_limit : ops_limit;
    ScryptParameters parameters;
    parameters.r = block_size_factor;
    if (ops < mem_limit / 32) {
        // One pass over a table of about ops / 32 blocks: 4 r operations a block.
        parameters.p = 1;
        parameters.n_log2 = table_size_log2(ops / (uint64_t{block_size_factor} * 4));
    } else {
        // The table as large as the memory allows (128 r bytes a block), and as
        // many passes as the operations then pay for.
        parameters.n_log2 = table_size_log2(mem_limit / (uint64_t{block_size_factor} * 128));
        uint64_t rp = (ops / 4) / (uint64_t{1} << parameters.n_log2);
        if (rp > max_rp) {
            rp = max_rp;
        }
        parameters.p = static_cast<uint32_t>(rp) / block_size_factor;
    }
    return parameters;
}

uint64_t scrypt_memory(const ScryptParameters& parameters)
{
    uint64_t block = 128 * uint64_t{parameters.r};
    return block * (uint64_t{1} << parameters.n_log2) + block * parameters.p + 2 * block + 64;
}

int derive_key_stream(uint8_t* out, size_t length, const char* password,
                      const uint8_t (&salt)[salt_size], uint64_t ops_limit, uint64_t mem_limit)
{
    ScryptParameters parameters = scrypt_parameters(ops_limit, mem_limit);
    return crypto_pwhash_scryptsalsa208sha256_ll(
        reinterpret_cast<const uint8_t*>(password), std::strlen(password), salt, salt_size,
        uint64_t{1} << parameters.n_log2, parameters.r, parameters.p, out, length);
}

}  // namespace tarnwick
