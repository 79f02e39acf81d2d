// tintra's register numbers (addresses and values of waitkey) against a
// reference worked out digit by digit: strtoul's automatic base, a sign that
// negates modulo 2^32, no number giving 0, nothing after the number looked
// at, and refusal of a magnitude beyond 32 bits.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "check.h"
#include "key_wait.h"

using namespace tintra;

namespace {

int digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

std::optional<uint32_t> expected_number(const char* text)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        p++;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (!(*p >= '0' && *p <= '9')) {
        return 0;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t magnitude = 0;
    for (; digit_value(*p) < base; p++) {
        magnitude =
            magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(*p));
        if (magnitude > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);  // up to its first NUL
    FUZZ_CHECK(parse_register_number(text.c_str()) == expected_number(text.c_str()));
    return 0;
}
