// The signing tool's error exits (status 2), the report of a warning, and the
// temporary files the exits remove before the process ends.
#pragma once

#include <string>

namespace tarnwick {

inline constexpr int exit_refused = 1;  // existing key file, key id mismatch, bad signature
inline constexpr int exit_failure = 2;  // usage and every other error

// Writes "<operation>: <system error text>" (only the text when `operation` is
// null or empty) on standard error and exits with status 2.
[[noreturn]] void exit_with_error(const char* operation);
// What exit_with_error writes for `operation` and errno's value
// `error_number`, without the newline.
std::string system_error_text(const char* operation, int error_number);
// Writes the message and a newline on standard error and exits with status 2.
[[noreturn]] void exit_with_message(const char* message);
// Writes a warning or report on standard error. Standard output is flushed
// first, so that with both streams on one pipe or terminal every message comes
// after the output it follows (as do the two error exits above). Keeps errno.
void print_diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While a file (a name in an open directory) is registered here, the error
// exits remove it before the process ends, so an interrupted write leaves no
// partial file behind. Two can be registered at a time.
void add_pending_temporary_file(int directory, const char* name);
void drop_pending_temporary_file(int directory, const char* name);

}  // namespace tarnwick
