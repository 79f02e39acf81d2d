// Password entry with terminal echo off, and the guard that keeps secrets out
// of core dumps.
#pragma once

#include <cstddef>

namespace tarnwick {

inline constexpr size_t password_buffer_size = 1024;  // a password of up to 1023 bytes

// Ends core dumps of this process for the rest of its run, so that no core
// file holds a secret and only a privileged process can read its memory
// through ptrace or /proc/<pid>/mem. Guarded memory is left out of core dumps
// anyway; this covers the rest: stack, heap and stdio buffers.
void keep_secrets_out_of_core_dumps();

// Prompts on standard error and reads one line from standard input into
// `buffer`, with echo off when standard input is a terminal. The line goes from
// the input straight into `buffer`, with no copy anywhere else. Echo is switched
// on again afterwards; also when a signal ends the process during the read
// (which then ends by that signal), and while a signal (Ctrl-Z) stops it: when
// it goes on in the foreground, echo goes off again, the prompt is shown again
// and the read goes on. Ignored signals stay ignored. 0 when a line was read,
// else -1.
int get_password(char* buffer, size_t size, const char* prompt);
// The inner step: prompt, read one line, answer on standard error.
int prompt_line(char* buffer, size_t size, const char* prompt);

}  // namespace tarnwick
