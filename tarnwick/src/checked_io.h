// Error exits, checked operations that end the process on failure (status 2),
// and the file and text helpers the signing tool's runs share.
#pragma once

#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

#include "whole_file.h"

namespace tarnwick {

inline constexpr int exit_refused = 1;  // existing key file, key id mismatch, bad signature
inline constexpr int exit_failure = 2;  // usage and every other error

inline constexpr size_t xfprintf_buffer_size = 4096;  // one formatted write holds 4095 bytes

// Writes "<operation>: <system error text>" (only the text when `operation` is
// null or empty) on standard error and exits with status 2.
[[noreturn]] void exit_with_error(const char* operation);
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

void* alloc_or_die(size_t size);  // ordinary heap; 0 bytes is allowed
char* strdup_or_die(const char* text);
void* secure_alloc_or_die(size_t size);  // guarded; release with sodium_free

// Owners: guarded memory is released with sodium_free, which wipes it first;
// ordinary heap memory with free.
struct SodiumFree {
    void operator()(void* block) const;
};
struct HeapFree {
    void operator()(void* block) const;
};
template <class T> using Guarded = std::unique_ptr<T, SodiumFree>;
template <class T> using Heap = std::unique_ptr<T, HeapFree>;

// A record in guarded memory of its own; its bytes are not set.
template <class Record> Guarded<Record> secure_alloc_record_or_die()
{
    static_assert(std::is_trivially_destructible_v<Record> && alignof(Record) == 1);
    return Guarded<Record>(::new (secure_alloc_or_die(sizeof(Record))) Record);
}
// `size` bytes (or characters) of guarded memory.
template <class Byte> Guarded<Byte[]> secure_alloc_array_or_die(size_t size)
{
    static_assert(sizeof(Byte) == 1);
    return Guarded<Byte[]>(static_cast<Byte*>(secure_alloc_or_die(size)));
}

// Formats into a 4096-byte guarded buffer and writes the text as one item.
// Longer than 4095 bytes: "xfprintf() overflow" before anything is written.
int xfprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes exactly `length` bytes or exits with "fwrite()".
void write_bytes_or_die(FILE* stream, const void* data, size_t length);
// Writes the base64 text of the bytes and one LF as one write.
int write_base64_line(FILE* stream, const uint8_t* bytes, size_t length);
// fclose, reporting a failed final flush as "fclose()".
int close_or_die(FILE* stream);

// Reads one line with fgets: up to and including its LF, but at most size - 1
// bytes (the rest of a longer line is left for the next read). False when end
// of file or an error comes before the first byte.
bool read_line(char* buffer, size_t size, FILE* file);
// Replaces every CR and LF by NUL, so the text ends at its first line break.
void strip_line_end(char* text);
// The text behind the last '/' of `path` (the whole path without one).
const char* base_name(const char* path);

// A file being written whole (wholefile/ writes it), through a stream. A named
// temporary file is registered with the error exits while it exists.
struct OutputFile {
    wholefile::WholeFile whole;  // its descriptor belongs to the stream once open
    FILE* stream = nullptr;      // the new content goes here
    const char* path = nullptr;  // the path as given, which every report names

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an uncommitted replacement is discarded
};

// Opens `path` to write its whole content, refusing what a plain open for
// writing would refuse (and another user's link or file in a sticky
// world-writable directory, as wholefile/ does), with "<path>: <system error
// text>". A new file gets the permission bits `new_file_mode` less the umask,
// from its first byte; a replaced one takes `attributes`: by default its bits,
// owner and group as far as the user may keep them, or with `callers_own` none,
// for a secret key file, which is always the user's own.
void open_output_file_or_die(
    OutputFile& file, const char* path, mode_t new_file_mode,
    wholefile::Attributes attributes = wholefile::Attributes::keep_replaced);
// Flushes the content and forces it to disk: "fclose()" for a failed flush, as
// a closing stream reports it, "fsync()" for a failed sync.
void finish_output_file_or_die(OutputFile& file);
// Puts the finished content at its path (the temporary file renamed over it, the
// directory synced) and closes the file.
void commit_output_file_or_die(OutputFile& file);
// Finishes and commits.
void close_output_file_or_die(OutputFile& file);
// Whether the two paths name one file: the same file now (through symbolic and
// hard links), or the same name in the same directory for one yet to be made.
bool name_the_same_file(const char* first, const char* second);
// Whether two open output files would be committed to one name in one directory.
bool same_output_file(const OutputFile& first, const OutputFile& second);
// Makes the last directory of `path` (mode 0700). 0 when it exists or was made,
// or when the path has no directory part; -1 otherwise.
int create_parent_directory(const char* path);
// `path` followed by ".tarnwick", as a new string.
Heap<char> signature_file_name(const char* path);

}  // namespace tarnwick
