// Lines and base64 texts of key and signature files, for tests that take them
// apart and put them together again: the lines are testsupport's, the base64
// texts tarnwick's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lines.h"
#include "records.h"

namespace tarnwick {

using test_support::line_of;
using test_support::replace_line;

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
