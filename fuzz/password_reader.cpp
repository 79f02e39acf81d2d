// get_password, the password reader, on any bytes arriving on standard input
// through a pipe, as when a password is piped into tarnwick. Each input is
// answered by two prompts in a row (as -G asks twice), each with the 1024-byte
// buffer every caller passes; standard error is captured during the calls.
// Checked against a plain model of the documented reading, for each call:
// - the result is 0 when at least one byte was available, else -1;
// - the buffer holds the line's first bytes up to and including its LF, at
//   most 1023 of them, with the CRs and LFs before its first NUL turned into
//   NULs, and zeros after them; so the password is the line up to its first
//   CR, LF or NUL, and what followed that byte on the line stays behind the
//   terminator;
// - standard error holds the prompt and then "(truncated to 1024 characters)\n"
//   when the password is 1023 bytes long, "(empty)\n" when it is empty, else
//   "\n" (nothing after the prompt when nothing was read);
// - exactly the bytes stored are taken from the pipe: the second call reads
//   from where the first one stopped, and all the rest is still in the pipe.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "password.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define FUZZ_SANITIZED 1
#endif
#endif

using namespace tarnwick;

namespace {

// tarnwick's password buffer: a password of up to 1023 bytes and its NUL.
constexpr size_t buffer_size = 1024;
constexpr char first_prompt[] = "Password: ";
constexpr char second_prompt[] = "Password (one more time): ";

int saved_stdin = -1;
int saved_stderr = -1;
int captured_stderr = -1;  // a memory file that stands for standard error during the calls

[[noreturn]] void fail(const char* operation)
{
    std::perror(operation);
    std::abort();
}

// What one call must do, from the bytes still in the pipe.
struct ExpectedRead {
    int result = -1;
    size_t consumed = 0;
    std::string buffer = std::string(buffer_size, '\0');
    std::string standard_error;
};

ExpectedRead expected_read(const uint8_t* data, size_t available, const char* prompt)
{
    ExpectedRead expected;
    expected.standard_error = prompt;
    if (available == 0) {
        return expected;  // end of input before the first byte
    }
    expected.result = 0;
    // The read stops after a LF or when buffer_size - 1 bytes are stored.
    size_t limit = std::min(available, buffer_size - 1);
    const void* line_feed = std::memchr(data, '\n', limit);
    expected.consumed =
        line_feed != nullptr ? static_cast<const uint8_t*>(line_feed) - data + 1 : limit;
    expected.buffer.replace(0, expected.consumed, reinterpret_cast<const char*>(data),
                            expected.consumed);
    // The line end is stripped from the text as a C string sees it (up to its
    // first NUL): every CR and every LF in it becomes a NUL, so the text ends
    // at the first of them. Bytes of the line after that one stay behind the
    // terminator.
    size_t text_length = std::strlen(expected.buffer.c_str());
    for (size_t i = 0; i < text_length; i++) {
        if (expected.buffer[i] == '\r' || expected.buffer[i] == '\n') {
            expected.buffer[i] = '\0';
        }
    }
    size_t password_length = std::strlen(expected.buffer.c_str());
    if (password_length == buffer_size - 1) {
        expected.standard_error += "(truncated to 1024 characters)\n";
    } else if (password_length == 0) {
        expected.standard_error += "(empty)\n";
    } else {
        expected.standard_error += "\n";
    }
    return expected;
}

// Reads the descriptor to its end.
std::string read_to_end(int fd)
{
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0) {
            fail("read");
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(chunk, static_cast<size_t>(count));
    }
}

std::string captured_text()
{
    struct stat status;
    if (fstat(captured_stderr, &status) != 0) {
        fail("fstat");
    }
    std::string text(static_cast<size_t>(status.st_size), '\0');
    if (pread(captured_stderr, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        fail("pread");
    }
    return text;
}

void check_call(const ExpectedRead& expected, int result, const char* buffer,
                const std::string& standard_error)
{
    FUZZ_CHECK(result == expected.result);
    FUZZ_CHECK(std::memcmp(buffer, expected.buffer.data(), buffer_size) == 0);
    FUZZ_CHECK(standard_error == expected.standard_error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The prompt is written through guarded memory.
    if (sodium_init() < 0) {
        std::abort();
    }
    saved_stdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    captured_stderr = memfd_create("standard error", MFD_CLOEXEC);
    if (saved_stdin < 0 || saved_stderr < 0 || captured_stderr < 0) {
        fail("descriptors for standard input and error");
    }
#ifdef FUZZ_SANITIZED
    // A sanitizer's report of a fault inside the calls goes to the real
    // standard error, not into the capture.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(saved_stderr)));
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The whole input is in the pipe, its write end closed, before the first
    // read, so neither side waits: an input longer than the pipe holds is cut
    // to its capacity (64 KiB, beyond the target's length limit).
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    int capacity = fcntl(pipe_ends[1], F_GETPIPE_SZ);
    if (capacity <= 0) {
        fail("F_GETPIPE_SZ");
    }
    size = std::min(size, static_cast<size_t>(capacity));
    for (size_t written = 0; written < size;) {
        ssize_t count = write(pipe_ends[1], data + written, size - written);
        if (count <= 0) {
            fail("write");
        }
        written += static_cast<size_t>(count);
    }
    close(pipe_ends[1]);

    static char* first = new char[buffer_size];
    static char* second = new char[buffer_size];
    std::memset(first, 0xA5, buffer_size);  // the reader clears the buffer itself
    std::memset(second, 0xA5, buffer_size);
    if (ftruncate(captured_stderr, 0) != 0 || lseek(captured_stderr, 0, SEEK_SET) != 0) {
        fail("memfd");
    }

    std::fflush(stderr);
    if (dup2(pipe_ends[0], STDIN_FILENO) < 0 || dup2(captured_stderr, STDERR_FILENO) < 0) {
        fail("dup2");
    }
    close(pipe_ends[0]);
    int first_result = get_password(first, buffer_size, first_prompt);
    std::string first_error = captured_text();
    int second_result = get_password(second, buffer_size, second_prompt);
    std::fflush(stderr);
    if (dup2(saved_stderr, STDERR_FILENO) < 0) {
        fail("dup2");
    }
    std::string rest = read_to_end(STDIN_FILENO);
    if (dup2(saved_stdin, STDIN_FILENO) < 0) {
        fail("dup2");
    }
    std::string second_error = captured_text().substr(first_error.size());

    ExpectedRead expected_first = expected_read(data, size, first_prompt);
    check_call(expected_first, first_result, first, first_error);
    ExpectedRead expected_second = expected_read(data + expected_first.consumed,
                                                 size - expected_first.consumed, second_prompt);
    check_call(expected_second, second_result, second, second_error);
    size_t consumed = expected_first.consumed + expected_second.consumed;
    FUZZ_CHECK(rest.size() == size - consumed);
    FUZZ_CHECK(std::memcmp(rest.data(), data + consumed, rest.size()) == 0);
    return 0;
}
