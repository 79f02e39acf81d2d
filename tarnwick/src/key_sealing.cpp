/*
 * Turns the secret part of a key record into its stored form and back by XOR with a
 * password-derived stream. Sealing draws a salt, derives the stream, records the limits that
 * worked, then checksums the plain block and masks it, checksum included. Unsealing derives the
 * same stream from the stored salt and limits, unmasks the block and recomputes the checksum. Both
 * work in place on the caller's record and end the process on failure.
 */
#include "key_sealing.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "checked_output.h"
#include "error_exit.h"
#include "key_derivation.h"

namespace tarnwick {
namespace {

// Starting limits of a new key's derivation: the largest a key may have.
constexpr uint64_t seal_ops_limit = max_kdf_ops_limit;  // 2^25
constexpr uint64_t seal_mem_limit = max_kdf_mem_limit;  // 2^30, 1 GiB
// A failed derivation is retried with both limits halved only while the failed
// attempt used at least these.
constexpr uint64_t seal_min_ops_limit = 65536;
constexpr uint64_t seal_min_mem_limit = 33554432;  // 32 MiB

}  // namespace

void xor_into(uint8_t* buffer, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        buffer[i] ^= data[i];
    }
}

// The sealed block must be in plain form here, since the key id and secret key are hashed as they
// stand. The salt and limits stay outside the hash.
void compute_key_checksum(uint8_t (&out)[key_checksum_size], const SecretKeyRecord& record)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, key_checksum_size);
    crypto_generichash_update(&state, record.signature_algorithm, tag_size);
    crypto_generichash_update(&state, record.sealed.key_id.bytes, key_id_size);
    crypto_generichash_update(&state, record.sealed.secret_key, ed25519_secret_key_size);
    crypto_generichash_final(&state, out, key_checksum_size);
}

void seal_secret_key(SecretKeyRecord& record, Guarded<char[]> password,
                     Guarded<char[]> confirmation)
{
    seal_secret_key_from(record, std::move(password), std::move(confirmation), seal_ops_limit,
                         seal_mem_limit);
}

void seal_secret_key_from(SecretKeyRecord& record, Guarded<char[]> password,
                          Guarded<char[]> confirmation, uint64_t ops_limit, uint64_t mem_limit)
{
    std::fputs("Deriving a key from the password in order to encrypt the secret key... ",
               progress_stream());
    // The text has no newline, so a buffered stream could otherwise hold it back until the slow
    // derivation is over.
    std::fflush(progress_stream());
    Guarded<uint8_t[]> key_stream = secure_alloc_array_or_die<uint8_t>(sizeof(SealedKeyBlock));
    randombytes_buf(record.salt, sizeof record.salt);
    uint64_t ops = ops_limit;
    uint64_t mem = mem_limit;
    while (derive_key_stream(key_stream.get(), sizeof(SealedKeyBlock), password.get(), record.salt,
                             ops, mem) != 0) {
        // The test looks at the attempt that just failed, so one attempt below the minimum can
        // still run: from 2^25 and 2^30, the sixth halving gives 2^19 operations and 16 MiB, and
        // only a failure there ends the process.
        if (ops < seal_min_ops_limit || mem < seal_min_mem_limit) {
            exit_with_error("Unable to complete key derivation - More memory would be needed");
        }
        ops >>= 1;
        mem >>= 1;
    }
    password.reset();
    confirmation.reset();
    // Both limits are halved together, so comparing one of them is enough.
    if (mem != mem_limit) {
        print_diagnostic(
            "Warning: due to limited memory the KDF used less memory than the default\n");
    }
    // Unsealing must repeat the derivation exactly, so the limits that succeeded are stored, not
    // the starting ones.
    store_u64_le(record.ops_limit, ops);
    store_u64_le(record.mem_limit, mem);
    // Must come before the XOR, which masks the hashed fields and this checksum along with them.
    compute_key_checksum(record.sealed.checksum, record);
    xor_into(record_bytes(record.sealed), key_stream.get(), sizeof(SealedKeyBlock));
    key_stream.reset();
    std::fputs("done\n\n", progress_stream());
}

void unseal_secret_key_or_die(SecretKeyRecord& record, Guarded<char[]> password)
{
    Guarded<uint8_t[]> key_stream = secure_alloc_array_or_die<uint8_t>(sizeof(SealedKeyBlock));
    if (derive_key_stream(key_stream.get(), sizeof(SealedKeyBlock), password.get(), record.salt,
                          load_u64_le(record.ops_limit), load_u64_le(record.mem_limit)) != 0) {
        exit_with_error("Unable to complete key derivation - This probably means out of memory");
    }
    password.reset();
    // XOR with the same stream undoes the seal; a wrong password leaves garbage in the block,
    // which the checksum comparison below catches.
    xor_into(record_bytes(record.sealed), key_stream.get(), sizeof(SealedKeyBlock));
    key_stream.reset();
    std::fputs("done\n\n", progress_stream());

    uint8_t checksum[key_checksum_size];
    compute_key_checksum(checksum, record);
    bool proven = sodium_memcmp(checksum, record.sealed.checksum, key_checksum_size) == 0;
    sodium_memzero(checksum, sizeof checksum);
    if (!proven) {
        exit_with_message("Wrong password for that key");
    }
}

}  // namespace tarnwick
