// tintra's register numbers (addresses and values of waitkey) against a
// reference worked out digit by digit: strtoul's automatic base, a sign that
// negates modulo 2^32, and refusal of any text that is not wholly such a
// number (empty text, characters after the digits, "0x" alone, 8 or 9 in
// octal) or whose magnitude is beyond 32 bits. Also checked: an accepted
// text is wholly consumed by strtoull, which gives the same number, and a
// refused one has a character strtoull leaves or a magnitude beyond 32 bits;
// an accepted number reads back the same once printed in any base, and a
// character after it makes it refused.
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "check.h"
#include "key_wait_args.h"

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
        return std::nullopt;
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
    if (*p != '\0') {
        return std::nullopt;
    }
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// What the C library's strtoull makes of the whole text: the number modulo
// 2^32 when it converts every character and its magnitude fits in 32 bits.
std::optional<uint32_t> strtoull_number(const char* text)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long number = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE) {
        return std::nullopt;
    }
    // A leading '-' comes back negated modulo 2^64; undo it to see the
    // magnitude that was written.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        p++;
    }
    unsigned long long magnitude = *p == '-' ? 0ull - number : number;
    if (magnitude > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(number);
}

void check_reads_back(uint32_t value, const char* format)
{
    char text[16];
    int length = std::snprintf(text, sizeof text, format, value);
    FUZZ_CHECK(length > 0 && static_cast<size_t>(length) < sizeof text);
    FUZZ_CHECK(parse_register_number(text) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text up to the first NUL, as an argument would arrive.
    std::string text(reinterpret_cast<const char*>(data),
                     strnlen(reinterpret_cast<const char*>(data), size));
    std::optional<uint32_t> number = parse_register_number(text.c_str());
    FUZZ_CHECK(number == expected_number(text.c_str()));
    // The same text gives the same answer again.
    FUZZ_CHECK(parse_register_number(text.c_str()) == number);
    // The C library agrees, but for a binary prefix ("0b", C23's), which a
    // newer strtoull may take and tintra does not.
    if (text.find("0b") == std::string::npos && text.find("0B") == std::string::npos) {
        FUZZ_CHECK(number == strtoull_number(text.c_str()));
    }
    if (!number) {
        return 0;
    }
    // Printed in each base, and negated modulo 2^32, it reads back the same.
    check_reads_back(*number, "%" PRIu32);
    check_reads_back(*number, "0x%" PRIX32);
    check_reads_back(*number, "0%" PRIo32);
    std::string negated = "-" + std::to_string(static_cast<uint32_t>(0u - *number));
    FUZZ_CHECK(parse_register_number(negated.c_str()) == number);
    // Blanks before the number are skipped, as strtoul does; anything after
    // it is a typo.
    FUZZ_CHECK(parse_register_number((" " + text).c_str()) == number);
    FUZZ_CHECK(!parse_register_number((text + " ").c_str()));
    FUZZ_CHECK(!parse_register_number((text + "g").c_str()));
    return 0;
}
