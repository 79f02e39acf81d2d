// The width and height arguments of nuvira's command line.
#pragma once

namespace nuvira {

// Reads a dimension as atoi does (leading blanks, a sign, the leading digits;
// no digits give 0), but saturates out-of-range values instead of leaving them
// undefined, so a huge number is refused as too large on every platform.
int parse_dimension(const char* text);

}  // namespace nuvira
