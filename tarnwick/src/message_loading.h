// Loading of a message file as the data a signature covers: the whole file
// (copied, or mapped for a verification) or its BLAKE2b-512 digest, and the
// stream that reads a file once from start to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "signed_data.h"

namespace tarnwick {

// Bytes per read when a message file is streamed: large enough that a read
// costs little beside hashing what it brings, small enough to stay in the
// core's L2 cache while it is hashed. (From 32 KiB to 1 MiB a read of a cached
// file took the same time per byte, once the buffer starts a page: see
// alloc_page_aligned_or_die.)
inline constexpr size_t message_chunk_size = 256 * 1024;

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
    size_failed,  // a directory (errno EISDIR), or a file that fails to seek
    too_large,    // over 1 GiB for a whole-message signature
    incomplete,   // the file ended before its size (it shrank while it was read)
    read_failed,
    close_failed,
};

// A message opened by check_message_or_die and kept open until it is read: a
// pipe or FIFO, whose content a second open would not see again (a FIFO opened
// anew waits for another writer, and one opened and closed ends its writer's
// pipe). Otherwise it holds nothing and the message is opened by its path when
// it is read. The descriptor is closed with the holder.
class HeldMessage {
public:
    HeldMessage() = default;
    explicit HeldMessage(int fd) : fd_(fd) {}
    ~HeldMessage();
    HeldMessage(HeldMessage&& other) noexcept : fd_(other.release()) {}
    HeldMessage& operator=(HeldMessage&& other) noexcept;
    HeldMessage(const HeldMessage&) = delete;
    HeldMessage& operator=(const HeldMessage&) = delete;

    // The descriptor, which the caller now owns; -1 when none is held.
    int release();

private:
    int fd_ = -1;
};

// Each loader fills its result and returns none, or clears it and returns why not.
// A descriptor `held` (not -1) is the message already open, which the loader
// takes over and closes, and reads from where it stands to its end into memory
// (never mapped: a pipe, a FIFO or standard input); otherwise it opens `path`.

// The whole file (at most 1 GiB) as read_message holds it.
MessageLoadError load_message(const char* path, MessageAccess access, SignedData& message,
                              int held = -1);
// The BLAKE2b-512 digest of the file, streamed.
MessageLoadError hash_message(const char* path, SignedData& digest, int held = -1);
// hash_message with `prehashed`, load_message without.
MessageLoadError load_message_data(const char* path, bool prehashed, MessageAccess access,
                                   SignedData& data, int held = -1);
// The text of a loader's refusal as the user sees it (the *_or_die loaders'
// report, without its LF), with errno's value `error_number`.
std::string message_load_error_text(MessageLoadError error, const char* path, bool prehashed,
                                    int error_number);
// The text of a loader's refusal without the path, with errno's value
// `error_number`: the system's error text, or for too_large "Data has to be
// smaller than 1 GB. Or use the -H option." and for incomplete "Error while
// loading the message".
std::string message_load_reason(MessageLoadError error, int error_number);

// The same loaders ending the process on failure (status 2), with the reports
// the user sees.

// The whole file (at most 1 GiB), the signed data of tag "Ed". A file whose
// size reads as 0 (a /proc file), a pipe and a FIFO are read to their end.
// `mapped` maps a regular file instead of reading it, where the system can; the
// checks, messages and limit are the same. A directory ends the process with
// "<path>: Is a directory".
SignedData read_message(const char* path, MessageAccess access = MessageAccess::copied);
// The BLAKE2b-512 digest of the file, streamed: the signed data of tag "ED".
SignedData prehash_message(const char* path);
// prehash_message with `prehashed`, read_message without; a message `held`
// open (a pipe, FIFO or standard input) is read from that descriptor instead.
SignedData load_signed_data(const char* path, bool prehashed, MessageAccess access,
                            HeldMessage held = HeldMessage());

// The signed data of a message to sign, in memory of the process's own: read
// once, never mapped (see load_data_to_sign in the source). `held` is what
// check_message_or_die kept open for it.
SignedData load_data_to_sign(const char* path, bool prehashed, HeldMessage held = HeldMessage());

// What check_message_or_die found of a message.
struct CheckedMessage {
    HeldMessage held;      // a pipe, FIFO or socket, kept open to be read once
    bool regular = false;  // a regular file (a /proc file among them)
};

// What can be told of a message before it is read: it opens for reading
// (open_failed), it is not a directory (size_failed, errno EISDIR), and a whole
// message (not `prehashed`) whose size is known is at most 1 GiB (too_large).
// A pipe or FIFO is kept open (its open waits for a FIFO's writer) and handed
// back in `checked`; so is standard input for the path "-". Nothing is read.
MessageLoadError check_message(const char* path, bool prehashed, CheckedMessage& checked);
// The same, the refusal reported as the loaders report it (status 2).
CheckedMessage check_message_or_die(const char* path, bool prehashed);

// Standard input as a message ("-m -"): a descriptor of its own, read from
// where standard input stands to its end. A closed standard input ends the
// process with "-: Bad file descriptor".
HeldMessage standard_input_message_or_die();

// A message file read once from start to end in chunks of message_chunk_size,
// with the kernel told to read ahead of the reader. The descriptor is closed
// when the stream ends.
class MessageStream {
public:
    // Opens the file; exit_with_error with the path on failure.
    explicit MessageStream(const char* path);
    // Opens the file; opened() tells whether it could, errno why not.
    MessageStream(const char* path, std::nothrow_t);
    // Reads the open descriptor `fd` (taken over) of the file at `path`.
    MessageStream(const char* path, int fd);
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    bool opened() const { return fd_ != -1; }
    // The file's size as it reads now, for a regular file (a hint: the file
    // may change while it is read), else unknown_length (blake2b.h).
    uint64_t expected_length() const;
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
