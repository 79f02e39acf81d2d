// tintra's diagnostics and exit statuses. Every message goes to standard
// error as one line that begins with "tintra: "; the usage texts, which begin
// with "usage: tintra", are written as they are. Also the end of standard
// output, which decides whether what was written to it went out.
#pragma once

#include <cstddef>
#include <cstdio>

namespace tintra {

// Exit statuses: a pressed key, and a display run whose frame went out whole;
// a device failure that ended the run first; usage and argument errors.
inline constexpr int exit_ok = 0;
inline constexpr int exit_device_failure = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_key_timeout = 3;  // waitkey: no press within TINTRA_KEY_TIMEOUT_MS

// Writes "tintra: ", the formatted message and a newline to standard error.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...);

// As report, with " (" the system's text for the current errno ")" before the
// newline. Reads errno before anything else, so call it straight after the
// failed call.
[[gnu::format(printf, 1, 2)]] void report_errno(const char* format, ...);

// How many lines report and report_errno have written in this run: a run
// that goes on after a failure it reported can tell that one came.
std::size_t reports_made();

// Flushes and closes `stream` (standard output, at the end of a run).
// Returns 0 when everything written to it went out, and when nothing was
// written and its descriptor was closed before the run began (EBADF with
// nothing pending); else the errno of the failed flush or close, or -1 when
// an earlier write failed and its error number is gone.
int close_output_stream(std::FILE* stream);

}  // namespace tintra
