// tintra's diagnostics and exit statuses. Every message goes to standard
// error as one line that begins with "tintra: "; the usage texts, which begin
// with "usage: tintra", are written as they are.
#pragma once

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

}  // namespace tintra
