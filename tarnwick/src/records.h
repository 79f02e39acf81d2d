// Byte layouts of the key and signature records, their algorithm tags, the key
// id shown to users, and the base64 codec every reader and writer of the key and
// signature files goes through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

inline constexpr size_t tag_size = 2;
inline constexpr size_t key_id_size = 8;
inline constexpr size_t ed25519_public_key_size = 32;
inline constexpr size_t ed25519_secret_key_size = 64;  // 32-byte seed, then the public key
inline constexpr size_t ed25519_signature_size = 64;
inline constexpr size_t salt_size = 32;
inline constexpr size_t key_checksum_size = 32;
inline constexpr size_t global_signature_size = 64;
inline constexpr size_t prehash_size = 64;  // BLAKE2b-512 digest of a prehashed message

// PublicKeyRecord, 42 bytes.
inline constexpr size_t public_signature_algorithm_offset = 0;
inline constexpr size_t public_key_id_offset = 2;
inline constexpr size_t public_public_key_offset = 10;
inline constexpr size_t public_key_record_size = 42;
static_assert(public_public_key_offset + ed25519_public_key_size == public_key_record_size);

// SecretKeyRecord, 158 bytes; its last 104 bytes are the SealedKeyBlock
// (key id, secret key, checksum), stored XORed with the scrypt key stream.
inline constexpr size_t secret_signature_algorithm_offset = 0;
inline constexpr size_t secret_kdf_algorithm_offset = 2;
inline constexpr size_t secret_checksum_algorithm_offset = 4;
inline constexpr size_t secret_salt_offset = 6;
inline constexpr size_t secret_ops_limit_offset = 38;
inline constexpr size_t secret_mem_limit_offset = 46;
inline constexpr size_t sealed_block_offset = 54;
inline constexpr size_t secret_key_id_offset = 54;
inline constexpr size_t secret_secret_key_offset = 62;
inline constexpr size_t secret_checksum_offset = 126;
inline constexpr size_t sealed_block_size = 104;
inline constexpr size_t secret_key_record_size = 158;
static_assert(secret_salt_offset + salt_size == secret_ops_limit_offset);
static_assert(secret_mem_limit_offset + 8 == sealed_block_offset);
static_assert(secret_key_id_offset + key_id_size == secret_secret_key_offset);
static_assert(secret_secret_key_offset + ed25519_secret_key_size == secret_checksum_offset);
static_assert(secret_checksum_offset + key_checksum_size == secret_key_record_size);
static_assert(sealed_block_offset + sealed_block_size == secret_key_record_size);

// SignatureRecord, 74 bytes.
inline constexpr size_t signature_signature_algorithm_offset = 0;
inline constexpr size_t signature_key_id_offset = 2;
inline constexpr size_t signature_signature_offset = 10;
inline constexpr size_t signature_record_size = 74;
static_assert(signature_signature_offset + ed25519_signature_size == signature_record_size);

// Two-byte algorithm tags, stored in reading order.
inline constexpr char tag_ed25519[] = "Ed";            // any record; a whole-message signature
inline constexpr char tag_ed25519_prehashed[] = "ED";  // signature over the BLAKE2b-512 digest
inline constexpr char tag_scrypt[] = "Sc";             // kdf_algorithm
inline constexpr char tag_blake2b[] = "B2";            // checksum_algorithm

// True when the two bytes at `field` are the tag `tag`.
bool tag_equals(const uint8_t* field, const char* tag);
// Writes the two bytes of `tag` at `field`.
void set_tag(uint8_t* field, const char* tag);

uint64_t load_u64_le(const uint8_t* bytes);
void store_u64_le(uint8_t* bytes, uint64_t value);

// The value a key id is shown as, with "%lX": its 8 bytes read little-endian.
static_assert(sizeof(unsigned long) == 8, "key ids are printed with %lX");
unsigned long key_id_value(const uint8_t* key_id);

// Capacity base64_encode needs for `in_length` bytes, terminating NUL included.
constexpr size_t base64_encoded_capacity(size_t in_length) {
    // Every started group of 3 bytes gives 4 characters, plus the NUL; SIZE_MAX
    // when that does not fit a size_t.
    if (in_length > (SIZE_MAX / 4 - 1) * 3) {
        return SIZE_MAX;
    }
    return (in_length + 2) / 3 * 4 + 1;
}

// Writes the base64 text of `in` and a NUL into `out`. Returns `out`, or nullptr
// (writing nothing) when `out_capacity` is too small.
char* base64_encode(char* out, size_t out_capacity, const uint8_t* in, size_t in_length);

// Decodes `in_length` characters into at most `out_capacity` bytes. Returns
// `out` and stores the count written in `*out_length` (when given), or nullptr
// on any error; `out` may then hold part of the output.
uint8_t* base64_decode(uint8_t* out, size_t out_capacity, const char* in, size_t in_length,
                       size_t* out_length);

}  // namespace tarnwick
