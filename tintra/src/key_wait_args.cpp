#include "key_wait_args.h"

#include <linux/gpio.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tintra {

namespace {

// A number as a register or line argument is written: its sign and its
// magnitude, at most 2^32 - 1.
struct SignedNumber {
    bool negative;
    std::uint32_t magnitude;
};

// strtoul's automatic base after optional leading white space and one
// optional sign; empty unless the text is wholly that number and its
// magnitude fits in 32 bits.
std::optional<SignedNumber> parse_whole_number(const char* text)
{
    const char* digits = text;
    while (std::isspace(static_cast<unsigned char>(*digits)))
        ++digits;
    bool negative = false;
    if (*digits == '+' || *digits == '-') {
        negative = *digits == '-';
        ++digits;
    }
    // A digit must follow: strtoull would skip blanks and take a sign here
    // ("- 1", "--1"), and empty text or a bare sign holds no number at all.
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return std::nullopt;
    // strtoul's automatic base, picked here and passed on, so that no C
    // library's further prefixes (C23's "0b") are taken.
    int base = 10;
    if (digits[0] == '0')
        base = digits[1] == 'x' || digits[1] == 'X' ? 16 : 8;
    char* end = nullptr;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits, &end, base);
    // Every character must belong to the number. A typo ("0x3F20000O" with
    // the letter O, "12junk", "0x" alone, "08" in octal) would otherwise
    // stand for the number before it, or for 0.
    if (*end != '\0')
        return std::nullopt;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return std::nullopt;
    return SignedNumber{negative, static_cast<std::uint32_t>(magnitude)};
}

}  // namespace

std::optional<std::uint32_t> parse_register_number(const char* text)
{
    const std::optional<SignedNumber> number = parse_whole_number(text);
    if (!number)
        return std::nullopt;
    return number->negative ? static_cast<std::uint32_t>(0u - number->magnitude)
                            : number->magnitude;
}

std::optional<unsigned> parse_line_argument(const char* text)
{
    const std::optional<SignedNumber> number = parse_whole_number(text);
    // "-0" is line 0; any other negative number is no line (and must not
    // wrap around to one as a register value does).
    if (!number || number->magnitude > max_line || (number->negative && number->magnitude != 0))
        return std::nullopt;
    return number->magnitude;
}

namespace {

// A decimal number of milliseconds up to `limit`, digits only.
std::optional<std::uint32_t> parse_milliseconds(const char* text, std::uint32_t limit)
{
    std::uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool is_set(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

}  // namespace

KeyLineChoice parse_key_line_options(const char* bias, const char* debounce, const char* timeout,
                                     const char* active)
{
    KeyLineChoice choice;
    KeyLineOptions& options = choice.options;
    auto refuse = [&choice](const char* variable, const char* value) {
        choice.bad_variable = variable;
        choice.bad_value = value;
        return choice;
    };
    if (is_set(bias)) {
        const std::string_view name = bias;
        if (name == "pull-up")
            options.bias_flag = GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
        else if (name == "pull-down")
            options.bias_flag = GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
        else if (name == "disabled")
            options.bias_flag = GPIO_V2_LINE_FLAG_BIAS_DISABLED;
        else
            return refuse("TINTRA_KEY_BIAS", bias);
        options.edge_wait = true;
    }
    if (is_set(debounce)) {
        const std::optional<std::uint32_t> ms = parse_milliseconds(debounce, max_debounce_ms);
        if (!ms)
            return refuse("TINTRA_KEY_DEBOUNCE_MS", debounce);
        options.debounce_ms = *ms;
        options.edge_wait = true;
    }
    if (is_set(timeout)) {
        const std::optional<std::uint32_t> ms = parse_milliseconds(timeout, max_timeout_ms);
        if (!ms)
            return refuse("TINTRA_KEY_TIMEOUT_MS", timeout);
        options.timeout_ms = *ms;
        options.has_timeout = true;
        options.edge_wait = true;
    }
    // The level alone asks for no edge events: "low" is the wait of a run
    // without the variable, to the byte.
    if (is_set(active)) {
        const std::string_view level = active;
        if (level == "high")
            options.active_high = true;
        else if (level != "low")
            return refuse("TINTRA_KEY_ACTIVE", active);
    }
    return choice;
}

KeyWaitArgs parse_key_wait_args(std::span<const char* const> args)
{
    KeyWaitArgs parsed;
    if (args.size() < 2) {
        parsed.error = KeyWaitArgError::usage;
        return parsed;
    }
    parsed.request.chip_path = args[0];

    // A line that is not wholly a number is refused like a register
    // argument: "abc" or "17x" would otherwise wait on line 0 or 17.
    const std::optional<unsigned> line = parse_line_argument(args[1]);
    if (!line) {
        parsed.error = KeyWaitArgError::bad_line;
        parsed.offending = args[1];
        return parsed;
    }
    parsed.request.line = *line;

    const std::span<const char* const> registers = args.subspan(2);
    if (registers.size() % 2 != 0 || registers.size() > 2 * max_register_pokes) {
        parsed.error = KeyWaitArgError::pairs;
        return parsed;
    }
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const std::optional<std::uint32_t> number = parse_register_number(registers[i]);
        if (!number) {
            parsed.error = KeyWaitArgError::bad_register;
            parsed.offending = registers[i];
            return parsed;
        }
        RegisterPoke& poke = parsed.request.pokes[i / 2];
        (i % 2 == 0 ? poke.address : poke.value) = *number;
    }
    parsed.request.poke_count = registers.size() / 2;
    return parsed;
}

}  // namespace tintra
