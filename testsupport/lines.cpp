/*
 * Finds and edits lines by the positions of their LFs, without splitting the text. line_of and
 * replace_line share line_start, which skips one LF per index, while has_line searches the whole
 * text at once.
 */
#include "lines.h"

namespace test_support {
namespace {

// Where line `index` of `text` starts; npos when the text has fewer lines.
std::string::size_type line_start(const std::string& text, int index)
{
    std::string::size_type start = 0;
    for (int i = 0; i < index; i++) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            return std::string::npos;
        start = end + 1;
    }
    return start <= text.size() ? start : std::string::npos;
}

}  // namespace

std::string line_of(const std::string& text, int index)
{
    std::string::size_type start = line_start(text, index);
    if (start == std::string::npos)
        return "";
    // For an unended last line the count comes from npos and is too large; substr stops at the
    // end.
    return text.substr(start, text.find('\n', start) - start);
}

std::string replace_line(const std::string& text, int index, const std::string& line)
{
    std::string::size_type start = line_start(text, index);
    if (start == std::string::npos)
        return text;
    std::string::size_type end = text.find('\n', start);
    // The tail starts at the old line's LF, so `line` should bring none.
    return text.substr(0, start) + line + (end == std::string::npos ? "" : text.substr(end));
}

bool has_line(const std::string& text, const std::string& line)
{
    // LFs on both sides let only whole lines match: "a\n" becomes "\na\n", which holds no "\n\n"
    // and so no empty line.
    std::string lines = "\n" + text;
    if (lines.back() != '\n')
        lines += '\n';  // the last line, unended
    return lines.find("\n" + line + "\n") != std::string::npos;
}

}  // namespace test_support
