// Command line and environment of tintra: mode choice, colour names, usage
// texts and the reader for small numeric environment values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "colour.h"

namespace tintra {

inline constexpr const char* general_usage_text =
    "usage: tintra <color> <line1> [line2 ...] | diag | waitkey ...\n";
inline constexpr const char* key_wait_usage_text =
    "usage: tintra waitkey <chipdev> <line> [<addr> <value> ...]\n";
inline constexpr const char* image_usage_text = "usage: tintra image <file> | image -\n";

// The colour of an exact, case-sensitive name from the colour table.
std::optional<Colour> find_colour(std::string_view name);

enum class Mode {
    general_usage,   // print the general usage, status 2
    key_wait_usage,  // print the key-wait usage, status 2
    image_usage,     // print the image usage, status 2
    version,         // print the version, status 0
    unknown_colour,  // print the unknown-colour message for argv[1], status 2
    text,
    diag,
    key_wait,
    image,  // argv[2] is the file, "-" for standard input
};

struct ModeChoice {
    Mode mode;
    Colour colour;  // text mode only
};

// Picks the mode from the arguments after the program name; looks at
// nothing else and touches no device.
ModeChoice choose_mode(std::span<const char* const> args);

// The value of environment variable `name` when it is a decimal number 0-255
// with nothing after it (leading blanks and a sign allowed); else `fallback`.
int read_env_small_int(const char* name, int fallback);

// read_env_small_int's rule applied to a text; null or empty gives `fallback`.
int parse_small_int(const char* text, int fallback);

// The same rule without a fallback: the number, or empty when the text is
// null, empty or not such a number.
std::optional<int> parse_line_variable(const char* text);

// TINTRA_ROTATION: the picture turned clockwise by 0, 90, 180 or 270 degrees,
// as quarter turns 0-3; unset or empty is 0. Empty for any other text.
std::optional<int> read_rotation();
std::optional<int> parse_rotation(const char* text);

// A line variable that is set and not empty but holds no line number: the
// run goes on with `fallback` (-1: without backlight control), and says so.
struct RefusedLineVariable {
    const char* name = nullptr;
    const char* value = nullptr;  // points into the environment
    int fallback = -1;
};

inline constexpr std::size_t line_variable_count = 3;  // DC, RST and backlight

// The panel's wiring, from the environment. The texts point into it.
struct PanelWiring {
    const char* dc_chip_path;         // TINTRA_DC_CHIP, default /dev/gpiochip1
    const char* rst_chip_path;        // TINTRA_RST_CHIP, default /dev/gpiochip1
    int dc_line;                      // TINTRA_DC_LINE, default 20
    int rst_line;                     // TINTRA_RST_LINE, default 19
    const char* backlight_chip_path;  // TINTRA_BL_CHIP, or null: no backlight control
    int backlight_line;               // TINTRA_BL_LINE, or -1 without backlight control
    // The line variables not taken, in the order DC, RST, backlight.
    std::array<RefusedLineVariable, line_variable_count> refused{};
    std::size_t refused_count = 0;
};

// Reads the TINTRA_* variables. An unset or empty chip gives the default;
// a line that read_env_small_int does not take gives the default, and one
// that is set and not empty is listed in `refused`. The backlight is
// controlled only when TINTRA_BL_CHIP is set and not empty and
// TINTRA_BL_LINE is a line number; otherwise its chip is null and its line
// -1.
PanelWiring read_panel_wiring();

}  // namespace tintra
