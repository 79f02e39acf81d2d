// Loading of the data a signature covers from a message file: the whole file,
// or its BLAKE2b-512 digest. Shared by signing and verification.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

inline constexpr uint64_t whole_message_limit = 1073741824;  // 1 GiB, inclusive
inline constexpr size_t message_chunk_size = 65536;

// The whole file in a new buffer (free it); `*length` gets its size.
uint8_t* read_message(const char* path, uint64_t* length);
// The BLAKE2b-512 digest of the file in a new 64-byte buffer (free it), read in
// 64 KiB chunks; `*length` gets 64.
uint8_t* prehash_message(const char* path, uint64_t* length);

}  // namespace tarnwick
