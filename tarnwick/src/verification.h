// Loading of the signed data of a message file (whole, or its BLAKE2b-512
// digest) and verification of a signature file.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t whole_message_limit = 1073741824;  // 1 GiB, inclusive
inline constexpr size_t message_chunk_size = 65536;

// The whole file in a new buffer (free it); `*length` gets its size.
uint8_t* read_message(const char* path, uint64_t* length);
// The BLAKE2b-512 digest of the file in a new 64-byte buffer (free it), read in
// 64 KiB chunks; `*length` gets 64.
uint8_t* prehash_message(const char* path, uint64_t* length);

// Verifies the signature file at `signature_path` for the message at
// `message_path` with `public_key` (which it takes over and releases). Returns
// 0; a key id mismatch or a bad signature ends the process with status 1, every
// other failure with status 2. With `output`, the verified bytes go to standard
// output and the report to standard error.
int verify_file(uint8_t* public_key, const char* message_path, const char* signature_path,
                int quiet, bool output);
