// The bytes a signature covers, in memory of the process's own or as a mapped
// file, and the Ed25519 calls over them; a mapped file is hashed under a guard
// that turns a bus error (the file cut short under the hash) into an error
// exit, with a helper thread that reads its pages ahead of the hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory.h"
#include "records.h"

namespace tarnwick {

// Releases a read-only mapping of `length` bytes.
struct Unmap {
    size_t length = 0;
    void operator()(const uint8_t* address) const;
};
using FileMapping = std::unique_ptr<const uint8_t[], Unmap>;

// Bytes a signature covers: a copy in memory of the process's own (heap, or
// for a large file pages mapped for it alone: alloc_bytes_or_die; neither is
// wiped, as the message is no secret), or the pages of the message file mapped
// read-only (for verification only). `bytes` points into whichever of the two
// owns them.
struct SignedData {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    Bytes copy;
    FileMapping mapping;
    const char* path = nullptr;  // the mapped file, for the report if it shrinks
};

// What the global signature covers: the 64-byte signature field, then the bytes
// of the trusted comment (no terminator).
SignedData global_signature_data(const SignatureRecord& record, const char* trusted_comment);

// crypto_sign_detached and crypto_sign_verify_detached over signed data, with
// their results. Signing takes only data held in the process's own memory (a
// copy): given a mapping it aborts. For verification, a mapped file that
// shrinks or fails to read under the hash (SIGBUS) ends the process with
// "<path>: The file was truncated or could not be read while it was hashed"
// (status 2).
int sign_signed_data(uint8_t (&signature)[ed25519_signature_size], const SignedData& data,
                     const uint8_t (&secret_key)[ed25519_secret_key_size]);
int verify_signed_data(const uint8_t (&signature)[ed25519_signature_size], const SignedData& data,
                       const uint8_t (&public_key)[ed25519_public_key_size]);

}  // namespace tarnwick
