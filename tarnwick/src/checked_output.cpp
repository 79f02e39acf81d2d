#include "checked_output.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "error_exit.h"
#include "memory.h"
#include "records.h"
#include "whole_file.h"

namespace tarnwick {
namespace {

FILE* progress = nullptr;  // null: standard output

// Whether `path` leads to the file standard output is open on, and, with
// `regular_only`, that file is a regular one.
bool same_file_as_standard_output(const char* path, bool regular_only)
{
    struct stat output;
    return wholefile::leads_to_open_file(path, STDOUT_FILENO) &&
           (!regular_only || (fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode)));
}

}  // namespace

void xfprintf(FILE* stream, const char* format, ...)
{
    Guarded<char[]> buffer = secure_alloc_array_or_die<char>(xfprintf_buffer_size);
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer.get(), xfprintf_buffer_size, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without its NUL: 4095 fits, 4096 would
    // have been cut short.
    if (length < 0 || static_cast<size_t>(length) > xfprintf_buffer_size - 1) {
        // std::exit runs no destructors of locals, so the buffer is wiped and released by hand
        // first.
        buffer.reset();
        exit_with_message("xfprintf() overflow");
    }
    // fwrite of zero bytes reports zero items: an empty text has nothing to write.
    if (length > 0 && std::fwrite(buffer.get(), static_cast<size_t>(length), 1, stream) != 1) {
        buffer.reset();
        exit_with_error("fwrite()");
    }
}

void write_bytes_or_die(FILE* stream, const void* data, size_t length)
{
    if (length > 0 && std::fwrite(data, length, 1, stream) != 1) {
        exit_with_error("fwrite()");
    }
}

void write_base64_line(FILE* stream, const uint8_t* bytes, size_t length)
{
    size_t capacity = base64_encoded_capacity(length);
    Guarded<char[]> text = secure_alloc_array_or_die<char>(capacity);
    if (base64_encode(text.get(), capacity, bytes, length) == nullptr) {
        text.reset();
        std::abort();  // cannot happen: the capacity is what base64_encode asks for
    }
    // The text and its LF must fit xfprintf's limit: 4094 characters pass, 4095 end the process.
    xfprintf(stream, "%s\n", text.get());
}

void close_or_die(FILE* stream)
{
    if (std::fclose(stream) != 0) {
        exit_with_error("fclose()");
    }
}

FILE* progress_stream()
{
    return progress != nullptr ? progress : stdout;
}

void send_progress_to_standard_error()
{
    std::fflush(stdout);
    progress = stderr;
}

bool is_standard_output(const char* path)
{
    return same_file_as_standard_output(path, false);
}

bool is_standard_output_file(const char* path)
{
    return same_file_as_standard_output(path, true);
}

void close_standard_output_or_die()
{
    // Both states are read before fclose, after which the stream may not be touched. If descriptor
    // 1 was closed from the start and nothing was printed, both are false and fclose fails with
    // EBADF, which is let through; with text still buffered, the same EBADF is reported.
    bool pending = __fpending(stdout) != 0;
    bool failed_before = std::ferror(stdout) != 0;
    // fclose reports what the last flush and close(2) could not write.
    bool close_failed = std::fclose(stdout) != 0;
    if (close_failed && (pending || failed_before || errno != EBADF)) {
        std::perror("standard output");
        std::exit(exit_failure);
    }
    if (failed_before) {
        // An earlier write failed and its error number is gone.
        std::fputs("standard output: write error\n", stderr);
        std::exit(exit_failure);
    }
}

}  // namespace tarnwick
