// Lines of a text (an output, a trace, a key file) for tests that pick one,
// change one or look for one. A line ends at its LF, which it does not hold;
// what follows the last LF, if anything, is a line too.
#pragma once

#include <string>

namespace test_support {

// Line `index` (from 0) of `text`; empty when the text has fewer lines.
std::string line_of(const std::string& text, int index);
// `text` with line `index` replaced by `line`; `text` itself when it has fewer
// lines.
std::string replace_line(const std::string& text, int index, const std::string& line);
// Whether one of the lines of `text` is `line`, whole.
bool has_line(const std::string& text, const std::string& line);

}  // namespace test_support
