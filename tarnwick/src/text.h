// Text and path helpers: lines as the key and signature files hold them, base
// names, signature file names and the parent directory of a key file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "memory.h"
#include "records.h"

namespace tarnwick {

inline constexpr char signature_suffix[] = ".tarnwick";  // of a default signature path

// The path "-", which names standard input as a message (-m -).
inline constexpr char standard_input_path[] = "-";
bool is_standard_input_path(const char* path);

// Reads one line with fgets: up to and including its LF, but at most size - 1
// bytes (the rest of a longer line is left for the next read). False when end
// of file or an error comes before the first byte.
bool read_line(char* buffer, size_t size, FILE* file);
// Replaces every CR and LF by NUL, so the text ends at its first line break.
void strip_line_end(char* text);
// The text behind the last '/' of `path` (the whole path without one).
const char* base_name(const char* path);
// `path` followed by ".tarnwick", as a new string.
Heap<char> signature_file_name(const char* path);
// A key id as users see it: its value (key_id_value) in hexadecimal, "%llX".
std::string key_id_text(const KeyId& key_id);
// Makes the last directory of `path` (mode 0700). 0 when it exists or was made,
// or when the path has no directory part; -1 otherwise.
int create_parent_directory(const char* path);

}  // namespace tarnwick
