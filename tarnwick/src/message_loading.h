// The data signatures cover: the signed data of a message file (the whole file,
// or its BLAKE2b-512 digest), and what the global signature covers. Shared by
// signing and verification, with the Ed25519 operations over signed data that
// may be a mapped file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "checked_io.h"
#include "records.h"

namespace tarnwick {

// Bytes per read when a message file is streamed: large enough that a read
// costs little beside hashing what it brings, small enough to stay in the
// core's L2 cache while it is hashed.
inline constexpr size_t message_chunk_size = 256 * 1024;

// Releases a read-only mapping of `length` bytes.
struct Unmap {
    size_t length = 0;
    void operator()(const uint8_t* address) const;
};
using FileMapping = std::unique_ptr<const uint8_t[], Unmap>;

// Bytes a signature covers: a copy in memory, or the pages of the message file
// mapped read-only (for verification only). `bytes` points into whichever of
// the two owns them.
struct SignedData {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    Heap<uint8_t[]> copy;
    FileMapping mapping;
    const char* path = nullptr;  // the mapped file, for the report if it shrinks
};

// How the whole content of a message is held: `copied` when the bytes are
// signed or used after the check (passed on with -o), `mapped` when only a
// verification, which reads them once, needs them.
enum class MessageAccess {
    copied,
    mapped
};

// Why a message could not be loaded. With open_failed, size_failed,
// read_failed and close_failed, errno tells why.
enum class MessageLoadError {
    none,
    open_failed,
    size_failed,  // neither a regular file nor one that can seek (a pipe)
    too_large,    // over 1 GiB for a whole-message signature
    incomplete,   // the file ended before its size (it shrank while it was read)
    read_failed,
    close_failed,
};

// Each loader fills its result and returns none, or clears it and returns why not.

// The whole file (at most 1 GiB) as read_message holds it.
MessageLoadError load_message(const char* path, MessageAccess access, SignedData& message);
// The BLAKE2b-512 digest of the file, streamed.
MessageLoadError hash_message(const char* path, SignedData& digest);

// The same loaders ending the process on failure (status 2), with the reports
// the user sees.

// The whole file (at most 1 GiB), the signed data of tag "Ed". A file whose
// size reads as 0 (a /proc file) is read to its end. `mapped` maps a regular
// file instead of reading it, where the system can; the checks, messages and
// limit are the same.
SignedData read_message(const char* path, MessageAccess access = MessageAccess::copied);
// The BLAKE2b-512 digest of the file, streamed: the signed data of tag "ED".
SignedData prehash_message(const char* path);
// prehash_message with `prehashed`, read_message without.
SignedData load_signed_data(const char* path, bool prehashed, MessageAccess access);

// The signed data of a message to sign, in memory of the process's own: read
// once, never mapped (see load_data_to_sign in the source).
SignedData load_data_to_sign(const char* path, bool prehashed);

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

// A message file read once from start to end in chunks of message_chunk_size,
// with the kernel told to read ahead of the reader. The descriptor is closed
// when the stream ends.
class MessageStream {
public:
    // Opens the file; exit_with_error with the path on failure.
    explicit MessageStream(const char* path);
    // Opens the file; opened() tells whether it could, errno why not.
    MessageStream(const char* path, std::nothrow_t);
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    bool opened() const { return fd_ != -1; }
    // The next bytes of the file into `chunk`, empty at its end; valid until the
    // next call. False on a read error, with errno set.
    bool next_chunk(std::span<const uint8_t>& chunk);
    // The same; a read error ends the process with exit_with_error with the path.
    std::span<const uint8_t> read_chunk();
    // Closes the file at the end of the pass: false with errno set on failure,
    // or, for close_or_die, the process ends like close_or_die.
    bool close();
    void close_or_die();

private:
    int fd_;
    const char* path_;
    Heap<uint8_t[]> chunk_;
};

}  // namespace tarnwick
