#include "report.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tintra {

namespace {

std::size_t lines_written = 0;

// Writes one diagnostic line: the prefix, the message, " (error_text)" when
// error_text is not null, and the newline. Standard error is unbuffered, so
// the line is formatted first and goes out with one write; a message too
// long for the buffer (a very long argument or path) goes out in pieces,
// with the same bytes.
void write_report(const char* error_text, const char* format, std::va_list args)
{
    ++lines_written;
    char message[1024];
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(message, sizeof message, format, args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof message) {
        if (error_text != nullptr)
            std::fprintf(stderr, "tintra: %s (%s)\n", message, error_text);
        else
            std::fprintf(stderr, "tintra: %s\n", message);
    } else {
        std::fputs("tintra: ", stderr);
        std::vfprintf(stderr, format, again);
        if (error_text != nullptr)
            std::fprintf(stderr, " (%s)", error_text);
        std::fputc('\n', stderr);
    }
    va_end(again);
}

}  // namespace

void report(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    write_report(nullptr, format, args);
    va_end(args);
}

void report_errno(const char* format, ...)
{
    const char* error_text = std::strerror(errno);
    std::va_list args;
    va_start(args, format);
    write_report(error_text, format, args);
    va_end(args);
}

std::size_t reports_made()
{
    return lines_written;
}

int close_output_stream(std::FILE* stream)
{
    const bool pending = __fpending(stream) != 0;
    const bool failed_before = std::ferror(stream) != 0;
    // fclose flushes what is pending and reports what that flush and
    // close(2) could not write.
    errno = 0;
    if (std::fclose(stream) != 0 && (pending || failed_before || errno != EBADF))
        return errno != 0 ? errno : -1;
    return failed_before ? -1 : 0;
}

}  // namespace tintra
