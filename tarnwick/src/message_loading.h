// The data signatures cover: the signed data of a message file (the whole file,
// or its BLAKE2b-512 digest), and what the global signature covers. Shared by
// signing and verification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "checked_io.h"
#include "records.h"

namespace tarnwick {

// Bytes per read when a message file is streamed: large enough that a read
// costs little beside hashing what it brings, small enough to stay in the
// core's L2 cache while it is hashed.
inline constexpr size_t message_chunk_size = 256 * 1024;

// Bytes a signature covers, with their owner.
struct SignedData {
    Heap<uint8_t[]> bytes;
    uint64_t length = 0;
};

// The message loaders end the process on failure (status 2).

// The whole file (at most 1 GiB): the signed data of tag "Ed". A file whose
// size reads as 0 (a /proc file) is read to its end.
SignedData read_message(const char* path);
// The BLAKE2b-512 digest of the file, streamed: the signed data of tag "ED".
SignedData prehash_message(const char* path);
// prehash_message with `prehashed`, read_message without.
SignedData load_signed_data(const char* path, bool prehashed);

// What the global signature covers: the 64-byte signature field, then the bytes
// of the trusted comment (no terminator).
SignedData global_signature_data(const SignatureRecord& record, const char* trusted_comment);

// A message file read once from start to end in chunks of message_chunk_size,
// with the kernel told to read ahead of the reader. The descriptor is closed
// when the stream ends.
class MessageStream {
public:
    // Opens the file; exit_with_error with the path on failure.
    explicit MessageStream(const char* path);
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // The next bytes of the file, empty at its end; valid until the next call.
    // A read error ends the process with exit_with_error with the path.
    std::span<const uint8_t> read_chunk();
    // Closes the file at the end of the pass; a failure ends the process like
    // close_or_die.
    void close_or_die();

private:
    int fd_;
    const char* path_;
    Heap<uint8_t[]> chunk_;
};

}  // namespace tarnwick
