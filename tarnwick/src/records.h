// Byte layouts of the key and signature records, their algorithm tags, the key
// id shown to users, and the base64 codec every reader and writer of the key and
// signature files goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarnwick {

inline constexpr size_t tag_size = 2;
inline constexpr size_t key_id_size = 8;
inline constexpr size_t u64_size = 8;  // little-endian integer fields
inline constexpr size_t ed25519_public_key_size = 32;
inline constexpr size_t ed25519_secret_key_size = 64;  // 32-byte seed, then the public key
inline constexpr size_t ed25519_signature_size = 64;
inline constexpr size_t salt_size = 32;
inline constexpr size_t key_checksum_size = 32;
inline constexpr size_t global_signature_size = 64;
inline constexpr size_t prehash_size = 64;  // BLAKE2b-512 digest of a prehashed message

// Each record is a packed array of bytes: a struct of byte arrays whose size and
// field offsets are asserted below against the file format. Integers are stored
// as little-endian bytes and converted with load_u64_le / store_u64_le.

// 8 random bytes made once per key pair and copied into every record of that
// pair and every signature made with it.
struct KeyId {
    uint8_t bytes[key_id_size];
};
static_assert(sizeof(KeyId) == key_id_size);

inline constexpr size_t public_key_record_size = 42;
struct PublicKeyRecord {
    uint8_t signature_algorithm[tag_size];  // "Ed"
    KeyId key_id;
    uint8_t public_key[ed25519_public_key_size];
};
static_assert(sizeof(PublicKeyRecord) == public_key_record_size);
static_assert(offsetof(PublicKeyRecord, signature_algorithm) == 0);
static_assert(offsetof(PublicKeyRecord, key_id) == 2);
static_assert(offsetof(PublicKeyRecord, public_key) == 10);

// The last 104 bytes of a SecretKeyRecord, stored XORed with the key stream
// that scrypt derives from the password.
inline constexpr size_t sealed_block_size = 104;
struct SealedKeyBlock {
    KeyId key_id;
    uint8_t secret_key[ed25519_secret_key_size];
    // BLAKE2b-256 of signature_algorithm, key_id and secret_key, proving the password.
    uint8_t checksum[key_checksum_size];
};
static_assert(sizeof(SealedKeyBlock) == sealed_block_size);
static_assert(offsetof(SealedKeyBlock, key_id) == 0);
static_assert(offsetof(SealedKeyBlock, secret_key) == 8);
static_assert(offsetof(SealedKeyBlock, checksum) == 72);

inline constexpr size_t secret_key_record_size = 158;
struct SecretKeyRecord {
    uint8_t signature_algorithm[tag_size];  // "Ed"
    uint8_t kdf_algorithm[tag_size];        // "Sc"
    uint8_t checksum_algorithm[tag_size];   // "B2"
    uint8_t salt[salt_size];
    uint8_t ops_limit[u64_size];  // the scrypt limits that sealed the key
    uint8_t mem_limit[u64_size];
    SealedKeyBlock sealed;
};
static_assert(sizeof(SecretKeyRecord) == secret_key_record_size);
static_assert(offsetof(SecretKeyRecord, signature_algorithm) == 0);
static_assert(offsetof(SecretKeyRecord, kdf_algorithm) == 2);
static_assert(offsetof(SecretKeyRecord, checksum_algorithm) == 4);
static_assert(offsetof(SecretKeyRecord, salt) == 6);
static_assert(offsetof(SecretKeyRecord, ops_limit) == 38);
static_assert(offsetof(SecretKeyRecord, mem_limit) == 46);
static_assert(offsetof(SecretKeyRecord, sealed) == 54);

inline constexpr size_t signature_record_size = 74;
struct SignatureRecord {
    uint8_t signature_algorithm[tag_size];  // "Ed" or "ED"
    KeyId key_id;
    uint8_t signature[ed25519_signature_size];
};
static_assert(sizeof(SignatureRecord) == signature_record_size);
static_assert(offsetof(SignatureRecord, signature_algorithm) == 0);
static_assert(offsetof(SignatureRecord, key_id) == 2);
static_assert(offsetof(SignatureRecord, signature) == 10);

// The bytes of a record (or of a byte array), for base64, hashing and XOR.
template <class Record> uint8_t* record_bytes(Record& record)
{
    static_assert(std::has_unique_object_representations_v<Record> && alignof(Record) == 1,
                  "a record is bytes without gaps");
    return reinterpret_cast<uint8_t*>(&record);
}
template <class Record> const uint8_t* record_bytes(const Record& record)
{
    static_assert(std::has_unique_object_representations_v<Record> && alignof(Record) == 1,
                  "a record is bytes without gaps");
    return reinterpret_cast<const uint8_t*>(&record);
}

// Two-byte algorithm tags, stored in reading order.
inline constexpr char tag_ed25519[] = "Ed";            // any record; a whole-message signature
inline constexpr char tag_ed25519_prehashed[] = "ED";  // signature over the BLAKE2b-512 digest
inline constexpr char tag_scrypt[] = "Sc";             // kdf_algorithm
inline constexpr char tag_blake2b[] = "B2";            // checksum_algorithm

// True when the tag field holds `tag`.
bool tag_equals(const uint8_t (&field)[tag_size], const char (&tag)[tag_size + 1]);
// Writes the two bytes of `tag` into the tag field.
void set_tag(uint8_t (&field)[tag_size], const char (&tag)[tag_size + 1]);

// The unsigned 64-bit little-endian value of the 8 bytes at `bytes`.
uint64_t load_u64_le(const uint8_t* bytes);
// Writes `value` as 8 little-endian bytes at `bytes`.
void store_u64_le(uint8_t* bytes, uint64_t value);

// The value a key id is shown as, with "%llX": its 8 bytes read little-endian.
static_assert(sizeof(unsigned long long) == 8, "key ids are printed with %llX");
unsigned long long key_id_value(const KeyId& key_id);
bool key_ids_equal(const KeyId& a, const KeyId& b);

// Capacity base64_encode needs for `in_length` bytes, terminating NUL included.
constexpr size_t base64_encoded_capacity(size_t in_length)
{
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

// Decodes the zero-terminated `text` straight into `record`: true only when it
// is the base64 text of exactly sizeof(Record) bytes. On false the record may
// hold part of the output.
bool base64_decode_exactly(uint8_t* out, size_t size, const char* text);
template <class Record> bool decode_record(Record& record, const char* text)
{
    return base64_decode_exactly(record_bytes(record), sizeof record, text);
}

// Text layout of the key and signature files. Comment lines are a prefix and
// the comment; readers take each line with one fgets into a buffer of fixed
// size, whose last byte holds the NUL.
inline constexpr char untrusted_comment_prefix[] = "untrusted comment: ";
inline constexpr char trusted_comment_prefix[] = "trusted comment: ";
inline constexpr size_t untrusted_comment_prefix_length = sizeof untrusted_comment_prefix - 1;
inline constexpr size_t trusted_comment_prefix_length = sizeof trusted_comment_prefix - 1;
inline constexpr size_t comment_line_size = 1024;  // first line of every file
inline constexpr size_t trusted_comment_line_size = 8192;

// A record line buffer: the record's base64 text, then room for CR, LF and NUL.
constexpr size_t record_line_size(size_t record_size)
{
    return base64_encoded_capacity(record_size) - 1 + 3;
}
inline constexpr size_t public_key_line_size = record_line_size(public_key_record_size);
inline constexpr size_t secret_key_line_size = record_line_size(secret_key_record_size);
inline constexpr size_t signature_line_size = record_line_size(signature_record_size);
inline constexpr size_t global_signature_line_size = record_line_size(global_signature_size);
static_assert(public_key_line_size == 56 + 3 && secret_key_line_size == 212 + 3);
static_assert(signature_line_size == 100 + 3 && global_signature_line_size == 88 + 3);

// The longest comments whose lines read back whole: prefix, comment and LF fit
// the buffer less its NUL.
inline constexpr size_t max_untrusted_comment_length =
    comment_line_size - untrusted_comment_prefix_length - 2;
inline constexpr size_t max_trusted_comment_length =
    trusted_comment_line_size - trusted_comment_prefix_length - 2;
static_assert(max_untrusted_comment_length == 1003 && max_trusted_comment_length == 8173);

}  // namespace tarnwick
