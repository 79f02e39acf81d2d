#include "error_exit.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnwick {
namespace {

// Temporary files the error exits remove: a key pair's two files are written
// before either is committed.
struct PendingFile {
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
PendingFile pending_files[2];

// Standard output is buffered when it is not a terminal and standard error
// never is: whatever is pending on standard output goes out first. errno is
// kept for the report that follows.
void flush_standard_output()
{
    int saved_errno = errno;
    std::fflush(stdout);
    errno = saved_errno;
}

void remove_pending_temporary_files()
{
    int saved_errno = errno;
    for (PendingFile& pending : pending_files) {
        if (pending.name[0] != '\0') {
            unlinkat(pending.directory, pending.name, 0);
            pending.name[0] = '\0';
        }
    }
    errno = saved_errno;
}

}  // namespace

void add_pending_temporary_file(int directory, const char* name)
{
    for (PendingFile& pending : pending_files) {
        if (pending.name[0] == '\0') {
            pending.directory = directory;
            std::snprintf(pending.name, sizeof pending.name, "%s", name);
            return;
        }
    }
    std::abort();  // cannot happen: no run has more than two files pending
}

void drop_pending_temporary_file(int directory, const char* name)
{
    for (PendingFile& pending : pending_files) {
        if (pending.directory == directory && std::strcmp(pending.name, name) == 0) {
            pending.name[0] = '\0';
        }
    }
}

std::string system_error_text(const char* operation, int error_number)
{
    std::string text = operation != nullptr && operation[0] != '\0' ? std::string(operation) + ": "
                                                                    : std::string();
    return text + std::strerror(error_number);
}

void exit_with_error(const char* operation)
{
    remove_pending_temporary_files();
    flush_standard_output();
    std::perror(operation != nullptr ? operation : "");
    std::exit(exit_failure);
}

void exit_with_message(const char* message)
{
    remove_pending_temporary_files();
    flush_standard_output();
    std::fprintf(stderr, "%s\n", message);
    std::exit(exit_failure);
}

void print_diagnostic(const char* format, ...)
{
    flush_standard_output();
    int saved_errno = errno;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    errno = saved_errno;
}

}  // namespace tarnwick
