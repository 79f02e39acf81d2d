// Lines and base64 texts of key and signature files, for tests that take them
// apart and put them together again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records.h"

namespace tarnwick {

// Line `index` (from 0) of `text`, without its LF.
inline std::string line_of(const std::string& text, int index)
{
    size_t start = 0;
    for (int i = 0; i < index; i++)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// `text` with line `index` replaced by `line`.
inline std::string replace_line(const std::string& text, int index, const std::string& line)
{
    size_t start = 0;
    for (int i = 0; i < index; i++)
        start = text.find('\n', start) + 1;
    size_t end = text.find('\n', start);
    return text.substr(0, start) + line + text.substr(end);
}

// The base64 text of `bytes` (up to 380 bytes).
inline std::string encode(const std::string& bytes)
{
    char text[512];
    base64_encode(text, sizeof text, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return text;
}

// The bytes of a base64 text of up to 256 bytes; what decoded before an error.
inline std::string decode(const std::string& text)
{
    uint8_t bytes[256];
    size_t length = 0;
    base64_decode(bytes, sizeof bytes, text.c_str(), text.size(), &length);
    return std::string(reinterpret_cast<char*>(bytes), length);
}

}  // namespace tarnwick
