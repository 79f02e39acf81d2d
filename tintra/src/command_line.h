// Command line and environment of tintra: the settings a run reads once,
// before anything else (the mode and its arguments, the rotation, the panel's
// wiring, the key wait's arguments and variables), the colour names, the
// usage texts and the readers of small numbers; touches no device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "colour.h"
#include "key_wait_args.h"

namespace tintra {

// The usage texts, written to standard error as they are, with status 2: the
// general one without arguments or with one that is no mode, the others for
// "waitkey", "image" and "stream" without their arguments.
inline constexpr const char* general_usage_text =
    "usage: tintra <color> <line1> [line2 ...] | diag | waitkey ...\n";
inline constexpr const char* key_wait_usage_text =
    "usage: tintra waitkey <chipdev> <line> [<addr> <value> ...]\n";
inline constexpr const char* image_usage_text = "usage: tintra image <file> | image -\n";
inline constexpr const char* stream_usage_text = "usage: tintra stream <file> | stream -\n";

// "tintra --help" writes the general usage text and then this, the modes
// the general text does not name, to standard output, with status 0.
inline constexpr const char* more_modes_usage_text = "       tintra image <file> | image -\n"
                                                     "       tintra stream <file> | stream -\n"
                                                     "       tintra --version | --help\n";

// The colour of an exact, case-sensitive name from the colour table.
std::optional<Colour> find_colour(std::string_view name);

// The modes, by the arguments after the program name (args[0] is the first).
enum class Mode {
    general_usage,   // print the general usage, status 2
    key_wait_usage,  // print the key-wait usage, status 2
    image_usage,     // print the image usage, status 2
    stream_usage,    // print the stream usage, status 2
    version,         // print the version, status 0
    help,            // print the general usage and the further modes, status 0
    unknown_colour,  // print the unknown-colour message for args[0], status 2
    text,            // args[0] the colour, args[1] the title, the lines after it
    diag,            // further arguments are ignored
    key_wait,        // the arguments after args[0] are the key wait's
    image,           // args[1] is the file, "-" for standard input
    stream,          // args[1] is the file of pictures, "-" for standard input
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

// TINTRA_ROTATION's text (null: unset): the picture turned clockwise by 0,
// 90, 180 or 270 degrees, as quarter turns 0-3; unset or empty is 0. Empty
// for any other text.
std::optional<int> parse_rotation(const char* text);

// The panel module's glass in the controller's 240x320 memory, as its maker
// states it in the memory's native addressing: `columns` columns from
// `first_column` and `rows` rows from `first_row`. The default, a 240x240
// module, shows memory rows 0-239.
struct PanelGeometry {
    int columns = 240;
    int rows = 240;
    int first_column = 0;
    int first_row = 0;
    bool operator==(const PanelGeometry&) const = default;
};

inline constexpr int memory_columns = 240;
inline constexpr int memory_rows = 320;

// Why TINTRA_PANEL's text is refused.
enum class PanelGeometryError {
    none,
    malformed,  // not WxH or WxH+X+Y in decimal digits, W and H at least 1
    too_large,  // X + W above 240 or Y + H above 320
};

struct PanelGeometryChoice {
    PanelGeometry geometry{};
    PanelGeometryError error = PanelGeometryError::none;
};

// TINTRA_PANEL's text (null: unset): "WxH+X+Y", or "WxH" for +0+0, each
// number decimal digits alone (no sign, no blank); unset or empty is the
// default 240x240+0+0.
PanelGeometryChoice parse_panel_geometry(const char* text);

// A line variable that is set and not empty but holds no line number: the
// run goes on with `fallback` (-1: without backlight control), and says so.
struct RefusedLineVariable {
    const char* name = nullptr;
    const char* value = nullptr;  // points into the environment
    int fallback = -1;
};

inline constexpr std::size_t line_variable_count = 3;  // DC, RST and backlight

inline constexpr const char* default_spi_device_path = "/dev/spidev0.0";
inline constexpr std::uint32_t default_spi_speed_hz = 40000000;
// Above what ST7789 modules are driven at over the shortest wires (some 80
// MHz) and what the boards' SPI controllers make: a larger number is a typo,
// a speed in another unit, or a digit too many.
inline constexpr std::uint32_t max_spi_speed_hz = 100000000;

// TINTRA_SPI_HZ's text (null: unset): the SPI clock in Hz, a decimal number
// of digits alone from 1 to max_spi_speed_hz; unset or empty is
// default_spi_speed_hz. Empty for any other text.
std::optional<std::uint32_t> parse_spi_speed(const char* text);

// The panel's wiring, from the environment. The texts point into it.
struct PanelWiring {
    const char* dc_chip_path;         // TINTRA_DC_CHIP, default /dev/gpiochip1
    const char* rst_chip_path;        // TINTRA_RST_CHIP, default /dev/gpiochip1
    int dc_line;                      // TINTRA_DC_LINE, default 20
    int rst_line;                     // TINTRA_RST_LINE, default 19
    const char* backlight_chip_path;  // TINTRA_BL_CHIP, or null: no backlight control
    int backlight_line;               // TINTRA_BL_LINE, or -1 without backlight control
    const char* spi_device_path = default_spi_device_path;  // TINTRA_SPI_DEVICE
    std::uint32_t spi_speed_hz = default_spi_speed_hz;      // TINTRA_SPI_HZ
    // TINTRA_SPI_HZ's text when parse_spi_speed refuses it (the run is
    // refused with status 2), else null.
    const char* refused_spi_speed = nullptr;
    // The line variables not taken, in the order DC, RST, backlight.
    std::array<RefusedLineVariable, line_variable_count> refused{};
    std::size_t refused_count = 0;
};

// Reads the TINTRA_* variables. An unset or empty chip or SPI device gives
// the default, and so does a speed refused (named in refused_spi_speed);
// a line that read_env_small_int does not take gives the default, and one
// that is set and not empty is listed in `refused`. The backlight is
// controlled only when TINTRA_BL_CHIP is set and not empty and
// TINTRA_BL_LINE is a line number; otherwise its chip is null and its line
// -1.
PanelWiring read_panel_wiring();

// Everything a run reads of its arguments and its environment, read once at
// its start. The texts point into the arguments and the environment.
struct Settings {
    Mode mode = Mode::general_usage;
    const char* first_argument = nullptr;  // the colour's name; null without arguments

    // Text mode.
    Colour colour = 0;
    std::string_view title{};
    std::vector<std::string_view> lines{};

    // Image mode: the file, "-" for standard input.
    const char* image_path = nullptr;

    // Stream mode: the file of pictures, "-" for standard input.
    const char* stream_path = nullptr;

    // The display modes (text, diag, image and stream).
    const char* rotation_text = nullptr;  // TINTRA_ROTATION as set, null when unset
    std::optional<int> quarter_turns{};   // empty: rotation_text is no rotation taken
    const char* panel_text = nullptr;     // TINTRA_PANEL as set, null when unset
    PanelGeometryChoice panel{};          // read only once the rotation is taken
    PanelWiring wiring{};

    // Key-wait mode.
    KeyWaitArgs key_wait{};
    KeyLineChoice key_line{};
};

// Reads the settings of the mode that `args` (the arguments after the
// program name) choose: for the display modes TINTRA_ROTATION, then
// TINTRA_PANEL, then the wiring and the mode's arguments; for the key wait its arguments, then the
// TINTRA_KEY_* variables. The first value refused ends the reading, so what
// comes after it keeps its default: a bad rotation (empty quarter_turns),
// a bad panel (panel.error), a bad SPI speed (the wiring's
// refused_spi_speed),
// key-wait arguments with an error, a key variable refused. The usage,
// version, help and unknown-colour modes read nothing further.
Settings read_settings(std::span<const char* const> args);

}  // namespace tintra
