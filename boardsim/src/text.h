// The two pieces of text handling that the settings, the error names and the
// device paths share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

// The non-empty parts of `text` between separators: "a,,b," is {"a", "b"}.
// The parts point into `text`.
inline std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}
// Not of a temporary string: it ends with the statement, before its parts
// are used (in a range-for, before the first pass).
std::vector<std::string_view> split(const std::string&& text, char separator) = delete;

// A whole decimal number of 1 to 18 digits (so it cannot overflow); false
// when anything else is there, a sign or a blank included.
inline bool parse_number(std::string_view text, unsigned long long& out)
{
    if (text.empty() || text.size() > 18)
        return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace boardsim
