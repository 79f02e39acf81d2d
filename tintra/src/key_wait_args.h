// Key-wait mode's command line and environment: the chip, the line and the
// register pairs after "waitkey", and the TINTRA_KEY_* variables that choose
// how the key's line is requested and waited on; touches no device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tintra {

struct RegisterPoke {
    std::uint32_t address;  // physical address
    std::uint32_t value;
};

inline constexpr std::size_t max_register_pokes = 16;

struct KeyWaitRequest {
    const char* chip_path = nullptr;
    unsigned line = 0;
    std::array<RegisterPoke, max_register_pokes> pokes{};
    std::size_t poke_count = 0;
};

enum class KeyWaitArgError {
    none,
    usage,         // no line argument
    bad_line,      // a line argument that is not wholly a number, or not 0-255
    pairs,         // odd number of register arguments, or more than 16 pairs
    bad_register,  // a register argument that is not wholly a number or does not fit in 32 bits
};

struct KeyWaitArgs {
    KeyWaitArgError error = KeyWaitArgError::none;
    const char* offending = nullptr;  // the argument a bad_line or bad_register names
    KeyWaitRequest request;
};

// The key's line request and wait from the TINTRA_KEY_* variables. With
// none of the bias, debounce and time-out set the line is a plain input read
// every 50 ms; with any of them, the wait is for an edge event. The key is
// pressed at the raw level 0, or 1 when it is active-high
// (TINTRA_KEY_ACTIVE=high), and its edge events are the falling or the
// rising ones to match.
struct KeyLineOptions {
    bool edge_wait = false;
    std::uint64_t bias_flag = 0;    // TINTRA_KEY_BIAS: a GPIO_V2_LINE_FLAG_BIAS_* flag, or 0
    std::uint32_t debounce_ms = 0;  // TINTRA_KEY_DEBOUNCE_MS, 0: none
    bool has_timeout = false;
    std::uint32_t timeout_ms = 0;  // TINTRA_KEY_TIMEOUT_MS
    bool active_high = false;      // TINTRA_KEY_ACTIVE: "high", or "low" (the default)
};

inline constexpr std::uint32_t max_debounce_ms = 4294967;  // in microseconds, 32 bits
inline constexpr std::uint32_t max_timeout_ms = 2147483647;

struct KeyLineChoice {
    KeyLineOptions options;
    const char* bad_variable = nullptr;  // the first variable whose value is refused
    const char* bad_value = nullptr;
};

// The four variables' values (null: unset): unset or empty is not set; a
// bias is "pull-up", "pull-down" or "disabled"; a time is a decimal number
// of milliseconds with nothing else, at most max_debounce_ms or
// max_timeout_ms; the key's active level is "high" or "low". The first
// value refused is named, in this order.
KeyLineChoice parse_key_line_options(const char* bias, const char* debounce, const char* timeout,
                                     const char* active);

// Parses the arguments after "waitkey": <chipdev> <line> [<addr> <value> ...].
KeyWaitArgs parse_key_wait_args(std::span<const char* const> args);

// A register argument in strtoul's automatic base (0x hex, leading 0 octal,
// else decimal), after optional leading white space and one optional sign; a
// '-' negates modulo 2^32. Empty unless the text is wholly that number (no
// empty text, no character after the digits, no "0x" without hex digits, no
// 8 or 9 in octal) and its magnitude fits in 32 bits.
std::optional<std::uint32_t> parse_register_number(const char* text);

inline constexpr unsigned max_line = 255;

// A line argument: a number written as a register argument is (automatic
// base, optional blanks and one sign before it, nothing after it), from 0 to
// max_line; "-0" is 0, any other negative number is refused. Empty for any
// other text.
std::optional<unsigned> parse_line_argument(const char* text);

}  // namespace tintra
