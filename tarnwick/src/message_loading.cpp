#include "message_loading.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "blake2b.h"
#include "error_exit.h"
#include "memory.h"
#include "records.h"
#include "text.h"

namespace tarnwick {
namespace {

constexpr uint64_t whole_message_limit = 1073741824;  // 1 GiB, inclusive

// A file whose size reads as 0 is read to its end in steps that start here and
// double, so a /proc file of a few KiB costs one allocation.
constexpr size_t first_unsized_capacity = 65536;

// The message file while its whole content is loaded; closed when it ends.
struct OpenMessage {
    int fd = -1;
    ~OpenMessage()
    {
        if (fd != -1) {
            close(fd);
        }
    }
};

// Opens the file for reading; -1 with errno set.
int open_message(const char* path)
{
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// The size of the open file: st_size for a regular file, 0 (read to its end)
// for a pipe, FIFO or socket, otherwise the offset of its end. False with errno
// set for a directory (EISDIR) or where it cannot seek. A /proc file is regular
// with size 0.
bool message_size(int fd, uint64_t& size)
{
    struct stat status;
    if (fstat(fd, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            size = static_cast<uint64_t>(status.st_size);
            return true;
        }
        if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
            size = 0;
            return true;
        }
    }
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        return false;
    }
    size = static_cast<uint64_t>(end);
    return true;
}

// Reads up to `size` bytes at the file's current offset; returns how many came
// before its end, or -1 on a read error.
int64_t read_fully(int fd, uint8_t* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t count = read(fd, buffer + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return -1;
        }
        if (count == 0) {
            break;
        }
        done += static_cast<size_t>(count);
    }
    return static_cast<int64_t>(done);
}

// The `size` bytes of the file from its start into `message`: incomplete when
// the file ends before (it shrank after its size was taken), read_failed with
// errno on a read error. Bytes the file gained since are not read.
MessageLoadError read_sized_content(int fd, uint64_t size, SignedData& message)
{
    // Only this process writes the copy: read(2) fills it once, and what the
    // file becomes afterwards does not reach it.
    message.copy = alloc_bytes_or_die(static_cast<size_t>(size));
    message.bytes = message.copy.get();
    message.length = size;
    int64_t count = read_fully(fd, message.copy.get(), static_cast<size_t>(size));
    if (count < 0) {
        return MessageLoadError::read_failed;
    }
    return static_cast<uint64_t>(count) == size ? MessageLoadError::none
                                                : MessageLoadError::incomplete;
}

// Everything the file yields up to its end, for a file whose size reads as 0
// although it has content (/proc), or a pipe. Over 1 GiB: too_large, as for a
// file of that size.
MessageLoadError read_unsized_content(int fd, SignedData& message)
{
    size_t capacity = first_unsized_capacity;
    Heap<uint8_t[]> content(static_cast<uint8_t*>(alloc_or_die(capacity)));
    size_t length = 0;
    for (;;) {
        int64_t count = read_fully(fd, content.get() + length, capacity - length);
        if (count < 0) {
            return MessageLoadError::read_failed;
        }
        length += static_cast<size_t>(count);
        if (length < capacity) {
            break;
        }
        // One byte past the limit tells an oversized file from one of exactly 1 GiB.
        if (length > whole_message_limit) {
            return MessageLoadError::too_large;
        }
        size_t grown =
            static_cast<size_t>(std::min<uint64_t>(capacity * 2, whole_message_limit + 1));
        resize_heap_or_die(content, grown);
        capacity = grown;
    }
    if (length > whole_message_limit) {
        return MessageLoadError::too_large;
    }
    message.copy = std::move(content);
    message.bytes = message.copy.get();
    message.length = length;
    return MessageLoadError::none;
}

// The file's pages mapped read-only, or an empty mapping where the system
// cannot map it (then it is read instead). The page tables are filled as the
// pages are first read: for a large file by the page toucher below, ahead of
// the hash.
FileMapping map_content(int fd, uint64_t size)
{
    void* address = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
        return FileMapping();
    }
    return FileMapping(static_cast<const uint8_t*>(address), Unmap{static_cast<size_t>(size)});
}

// Closes the file; false with errno set.
bool close_message(OpenMessage& message)
{
    int fd = message.fd;
    message.fd = -1;
    return close(fd) == 0;
}

// Clears `data` and returns `error`, keeping errno for the report.
MessageLoadError fail_loading(SignedData& data, MessageLoadError error)
{
    int saved_errno = errno;
    data = SignedData();
    errno = saved_errno;
    return error;
}

// Reports a loader's refusal as the user sees it and ends the process.
[[noreturn]] void exit_on_load_error(MessageLoadError error, const char* path, bool prehashed)
{
    exit_with_message(message_load_error_text(error, path, prehashed, errno).c_str());
}

}  // namespace

MessageLoadError load_message(const char* path, MessageAccess access, SignedData& message, int held)
{
    message = SignedData();
    OpenMessage file{held != -1 ? held : open_message(path)};
    if (file.fd == -1) {
        return MessageLoadError::open_failed;
    }
    uint64_t size = 0;
    struct stat status;
    if (held != -1 && fstat(file.fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return MessageLoadError::size_failed;
    }
    // A held descriptor is read to its end from where it stands (size 0).
    if (held == -1 && !message_size(file.fd, size)) {
        return MessageLoadError::size_failed;
    }
    if (size > whole_message_limit) {
        return MessageLoadError::too_large;
    }
    FileMapping mapping;
    if (size > 0 && access == MessageAccess::mapped) {
        mapping = map_content(file.fd, size);
    }
    MessageLoadError error = MessageLoadError::none;
    if (mapping) {
        message.bytes = mapping.get();
        message.length = size;
        message.mapping = std::move(mapping);
        message.path = path;
    } else if (size == 0) {
        error = read_unsized_content(file.fd, message);
    } else {
        error = read_sized_content(file.fd, size, message);
    }
    if (error == MessageLoadError::none && !close_message(file)) {
        error = MessageLoadError::close_failed;
    }
    return error == MessageLoadError::none ? error : fail_loading(message, error);
}

MessageLoadError hash_message(const char* path, SignedData& digest, int held)
{
    digest = SignedData();
    MessageStream stream =
        held != -1 ? MessageStream(path, held) : MessageStream(path, std::nothrow);
    if (!stream.opened()) {
        return MessageLoadError::open_failed;
    }
    Blake2b512 hash(blake2b_engine_for(stream.expected_length()));
    std::span<const uint8_t> chunk;
    for (;;) {
        if (!stream.next_chunk(chunk)) {
            return MessageLoadError::read_failed;
        }
        if (chunk.empty()) {
            break;
        }
        hash.update(chunk);
    }
    if (!stream.close()) {
        return MessageLoadError::close_failed;
    }
    digest.copy.reset(static_cast<uint8_t*>(alloc_or_die(prehash_size)));
    digest.bytes = digest.copy.get();
    digest.length = prehash_size;
    hash.finish(std::span<uint8_t, prehash_size>(digest.copy.get(), prehash_size));
    return MessageLoadError::none;
}

SignedData read_message(const char* path, MessageAccess access)
{
    SignedData message;
    MessageLoadError error = load_message(path, access, message);
    if (error != MessageLoadError::none) {
        exit_on_load_error(error, path, false);
    }
    return message;
}

SignedData prehash_message(const char* path)
{
    SignedData digest;
    MessageLoadError error = hash_message(path, digest);
    if (error != MessageLoadError::none) {
        exit_on_load_error(error, path, true);
    }
    return digest;
}

MessageLoadError load_message_data(const char* path, bool prehashed, MessageAccess access,
                                   SignedData& data, int held)
{
    return prehashed ? hash_message(path, data, held) : load_message(path, access, data, held);
}

std::string message_load_error_text(MessageLoadError error, const char* path, bool prehashed,
                                    int error_number)
{
    // The digest's stream meets only open, read and close failures, and names
    // the path for a read failure too.
    switch (error) {
    case MessageLoadError::open_failed:
    case MessageLoadError::size_failed: return system_error_text(path, error_number);
    case MessageLoadError::read_failed:
        return prehashed ? system_error_text(path, error_number)
                         : "Error while loading the message";
    case MessageLoadError::close_failed: return system_error_text("close()", error_number);
    case MessageLoadError::none:
    case MessageLoadError::too_large:
    case MessageLoadError::incomplete: break;
    }
    return message_load_reason(error, error_number);
}

std::string message_load_reason(MessageLoadError error, int error_number)
{
    switch (error) {
    case MessageLoadError::too_large:
        return "Data has to be smaller than 1 GB. Or use the -H option.";
    case MessageLoadError::incomplete: return "Error while loading the message";
    case MessageLoadError::close_failed:
        return std::string("close(): ") + std::strerror(error_number);
    case MessageLoadError::none:
    case MessageLoadError::open_failed:
    case MessageLoadError::size_failed:
    case MessageLoadError::read_failed: break;
    }
    return std::strerror(error_number);
}

SignedData load_signed_data(const char* path, bool prehashed, MessageAccess access,
                            HeldMessage held)
{
    int fd = held.release();
    if (fd == -1) {
        return prehashed ? prehash_message(path) : read_message(path, access);
    }
    SignedData data;
    MessageLoadError error = load_message_data(path, prehashed, access, data, fd);
    if (error != MessageLoadError::none) {
        exit_on_load_error(error, path, prehashed);
    }
    return data;
}

SignedData load_data_to_sign(const char* path, bool prehashed, HeldMessage held)
{
    // Ed25519 hashes a whole message twice: once for the nonce, once for the
    // challenge. Both passes must see the same bytes, or the signature pairs a
    // nonce with a challenge over other content, and such a signature together
    // with any other signature of either content gives away the secret key.
    // A mapping of the file shows every change another process makes to it
    // between the passes, so the message is read once into memory that only
    // this process can change, and that copy is what is signed. (A prehashed
    // message is read once anyway: its digest is what is signed.)
    return load_signed_data(path, prehashed, MessageAccess::copied, std::move(held));
}

MessageLoadError check_message(const char* path, bool prehashed, CheckedMessage& checked)
{
    checked = CheckedMessage();
    const bool standard_input = is_standard_input_path(path);
    // A blocking open: a FIFO's open waits here for its writer, as the read
    // would. Nothing else blocks in open.
    OpenMessage file{standard_input ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : open_message(path)};
    struct stat status;
    if (file.fd == -1 || fstat(file.fd, &status) != 0) {
        return MessageLoadError::open_failed;
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return MessageLoadError::size_failed;
    }
    // Standard input is read from where it stands: what is left of a regular file.
    uint64_t size = static_cast<uint64_t>(status.st_size);
    if (off_t at = standard_input ? lseek(file.fd, 0, SEEK_CUR) : 0; at > 0) {
        size -= std::min(size, static_cast<uint64_t>(at));
    }
    if (!prehashed && S_ISREG(status.st_mode) && size > whole_message_limit) {
        return MessageLoadError::too_large;
    }
    checked.regular = S_ISREG(status.st_mode) && !standard_input;
    if (standard_input || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        checked.held = HeldMessage(file.fd);
        file.fd = -1;
    }
    return MessageLoadError::none;
}

CheckedMessage check_message_or_die(const char* path, bool prehashed)
{
    CheckedMessage checked;
    MessageLoadError error = check_message(path, prehashed, checked);
    if (error != MessageLoadError::none) {
        exit_on_load_error(error, path, prehashed);
    }
    return checked;
}

HeldMessage standard_input_message_or_die()
{
    int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd == -1) {
        exit_with_error("-");
    }
    return HeldMessage(fd);
}

HeldMessage::~HeldMessage()
{
    if (fd_ != -1) {
        close(fd_);
    }
}

HeldMessage& HeldMessage::operator=(HeldMessage&& other) noexcept
{
    if (this != &other) {
        if (fd_ != -1) {
            close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

int HeldMessage::release()
{
    return std::exchange(fd_, -1);
}

MessageStream::MessageStream(const char* path, std::nothrow_t)
    : fd_(open_message(path)), path_(path),
      chunk_(static_cast<uint8_t*>(alloc_page_aligned_or_die(message_chunk_size)))
{
    if (fd_ != -1) {
        // Doubles the kernel's read-ahead window: reading from disk overlaps hashing.
        int saved_errno = errno;
        posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        errno = saved_errno;
    }
}

MessageStream::MessageStream(const char* path, int fd)
    : fd_(fd), path_(path),
      chunk_(static_cast<uint8_t*>(alloc_page_aligned_or_die(message_chunk_size)))
{}

MessageStream::MessageStream(const char* path) : MessageStream(path, std::nothrow)
{
    if (fd_ == -1) {
        exit_with_error(path);
    }
}

MessageStream::~MessageStream()
{
    if (fd_ != -1) {
        ::close(fd_);
    }
}

bool MessageStream::next_chunk(std::span<const uint8_t>& chunk)
{
    ssize_t count;
    do {
        count = read(fd_, chunk_.get(), message_chunk_size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        chunk = {};
        return false;
    }
    chunk = {chunk_.get(), static_cast<size_t>(count)};
    return true;
}

uint64_t MessageStream::expected_length() const
{
    struct stat status;
    int saved_errno = errno;
    bool regular = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
    errno = saved_errno;
    return regular ? static_cast<uint64_t>(status.st_size) : unknown_length;
}

std::span<const uint8_t> MessageStream::read_chunk()
{
    std::span<const uint8_t> chunk;
    if (!next_chunk(chunk)) {
        exit_with_error(path_);
    }
    return chunk;
}

bool MessageStream::close()
{
    int fd = fd_;
    fd_ = -1;
    chunk_.reset();
    return ::close(fd) == 0;
}

void MessageStream::close_or_die()
{
    if (!close()) {
        exit_with_error("close()");
    }
}

}  // namespace tarnwick
