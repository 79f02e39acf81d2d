// The data signatures cover: the signed data of a message file (the whole file,
// or its BLAKE2b-512 digest), and what the global signature covers. Shared by
// signing and verification.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checked_io.h"
#include "records.h"

namespace tarnwick {

inline constexpr size_t message_chunk_size = 65536;

// Bytes a signature covers, with their owner.
struct SignedData {
    Heap<uint8_t[]> bytes;
    uint64_t length = 0;
};

// The message loaders end the process on failure (status 2).

// The whole file (at most 1 GiB): the signed data of tag "Ed". A file whose
// size reads as 0 (a /proc file) is read to its end.
SignedData read_message(const char* path);
// The BLAKE2b-512 digest of the file, read in 64 KiB chunks: the signed data
// of tag "ED".
SignedData prehash_message(const char* path);
// prehash_message with `prehashed`, read_message without.
SignedData load_signed_data(const char* path, bool prehashed);

// What the global signature covers: the 64-byte signature field, then the bytes
// of the trusted comment (no terminator).
SignedData global_signature_data(const SignatureRecord& record, const char* trusted_comment);

}  // namespace tarnwick
