// Writes to streams that either succeed or end the process (status 2), and
// what goes where: the stream of progress texts, and the close of standard
// output that tells a run whether its results were written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarnwick {

inline constexpr size_t xfprintf_buffer_size = 4096;  // one formatted write holds 4095 bytes

// Formats into a 4096-byte guarded buffer and writes the text as one item.
// Longer than 4095 bytes: "xfprintf() overflow" before anything is written.
void xfprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes exactly `length` bytes or exits with "fwrite()".
void write_bytes_or_die(FILE* stream, const void* data, size_t length);
// Writes the base64 text of the bytes and one LF as one write.
void write_base64_line(FILE* stream, const uint8_t* bytes, size_t length);
// fclose, reporting a failed final flush as "fclose()".
void close_or_die(FILE* stream);

// The stream of progress texts ("Deriving a key ...", "done", the report of a
// new key pair): standard output, or standard error once a run has found that
// a file it writes is its standard output, so that file holds its records only.
FILE* progress_stream();
void send_progress_to_standard_error();
// Whether `path` names the file standard output is open on (after symbolic
// links, /dev/stdout included). False when either cannot be examined.
bool is_standard_output(const char* path);
// Whether `path` and standard output are one regular file.
bool is_standard_output_file(const char* path);
// Flushes and closes standard output at the end of a successful run; a write
// that failed on the way, or now, ends the process with "standard output:
// <system error text>" (status 2). A standard output that was closed before
// the run started and never written is no error.
void close_standard_output_or_die();

}  // namespace tarnwick
