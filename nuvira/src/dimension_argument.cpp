/*
 * Parses as long long and then clamps to int: "3000000000" gives INT_MAX and "12x" gives 12.
 */
#include "dimension_argument.h"

#include <climits>
#include <cstdlib>

namespace nuvira {

int parse_dimension(const char* text)
{
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace nuvira
