// Password entry with terminal echo off, where the passwords come from
// (standard input, or a descriptor given with -d), and the guard that keeps
// secrets out of core dumps.
#pragma once

#include <cstddef>

namespace tarnwick {

inline constexpr size_t password_buffer_size = 1024;  // a password of up to 1023 bytes

// Ends core dumps of this process for the rest of its run, so that no core
// file holds a secret and only a privileged process can read its memory
// through ptrace or /proc/<pid>/mem. Guarded memory is left out of core dumps
// anyway; this covers the rest: stack, heap and stdio buffers.
void keep_secrets_out_of_core_dumps();

// Why the text of -d was refused, in the order the checks run. With
// not_open and directory, errno tells why.
enum class PasswordDescriptorError {
    none,
    not_a_number,     // not digits only, or beyond an int
    standard_output,  // 1 or 2: the run's own output streams
    not_open,
    write_only,
    directory,
};

// Reads the -d text: a decimal descriptor number (0 is standard input, the
// default) of a descriptor open for reading that is no directory, and not 1 or
// 2. Sets `fd` and returns none, or returns why not; opens and reads nothing.
PasswordDescriptorError parse_password_descriptor(const char* text, int& fd);
// The same, the refusal reported as the user sees it (status 2): "-d must be a
// file descriptor number, not \"<text>\"", "-d <N>: standard output and
// standard error cannot carry the password", "-d <N>: <system error text>"
// (not open, a directory) or "-d <N>: not open for reading". On success the
// passwords of the run come from that descriptor.
void read_passwords_from_or_die(const char* text);
// The descriptor the passwords come from: STDIN_FILENO unless -d named another.
int password_descriptor();
// Closes the -d descriptor once the run has read its last password, so that a
// writer of a pipe given there sees its end; standard input stays open. Each
// mode calls it after its last prompt.
void close_password_descriptor();

// Prompts on standard error and reads one line from the password descriptor
// into `buffer`, with echo off when that descriptor is a terminal. The line
// goes from the input straight into `buffer`, with no copy anywhere else. Echo
// is switched on again afterwards; also when a signal ends the process during
// the read (which then ends by that signal), and while a signal (Ctrl-Z) stops
// it: when it goes on in the foreground, echo goes off again, the prompt is
// shown again and the read goes on. Ignored signals stay ignored. 0 when a line
// was read; -1 at end of input before its first byte (and for a buffer of
// fewer than 2 bytes); -2 on a read error, with errno set.
int get_password(char* buffer, size_t size, const char* prompt);
// get_password, ending the process (status 2) unless a line was read: after the
// prompt, "no password on standard input" (or "no password on descriptor <N>")
// at end of input, "<standard input or descriptor N>: <system error text>" on a
// read error.
void get_password_or_die(char* buffer, size_t size, const char* prompt);
// The inner step: prompt, read one line, answer on standard error.
int prompt_line(char* buffer, size_t size, const char* prompt);

}  // namespace tarnwick
