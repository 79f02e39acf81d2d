// Password entry with terminal echo off, and the sealing of a secret key with a
// key stream that scrypt derives from the password.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checked_io.h"
#include "records.h"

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

// buffer[i] ^= data[i] for i below `length`.
void xor_into(uint8_t* buffer, const uint8_t* data, size_t length);
// BLAKE2b-256 of signature_algorithm, key_id and secret_key of a plain
// SecretKeyRecord.
void compute_key_checksum(uint8_t (&out)[key_checksum_size], const SecretKeyRecord& record);

// Seals a plain SecretKeyRecord in place: random salt, scrypt key stream from
// `password` starting at 2^25 / 1 GiB and halving on failure down to 2^16 /
// 32 MiB, checksum, XOR.
// Releases both password buffers once the derivation has succeeded.
void seal_secret_key(SecretKeyRecord& record, Guarded<char[]> password,
                     Guarded<char[]> confirmation);
// The same with other starting limits; the reduced-memory warning is shown when
// the limits used are below the starting ones.
void seal_secret_key_from(SecretKeyRecord& record, Guarded<char[]> password,
                          Guarded<char[]> confirmation, uint64_t ops_limit, uint64_t mem_limit);

}  // namespace tarnwick
