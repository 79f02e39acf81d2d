/*
 * Turns the program's arguments and the TINTRA_* variables into one Settings value. read_settings
 * asks choose_mode for the mode, and the mode decides which variables are parsed and in what
 * order; the first refused value ends the reading. The parsers work on a text passed in and report
 * refusal by an empty optional or an error code, so they can be used without touching the
 * environment. Paths, title and lines are kept as pointers or views, so the arguments and the
 * environment must stay unchanged while a Settings is in use.
 */
#include "command_line.h"

#include <array>
#include <cstdlib>

namespace tintra {

namespace {

struct NamedColour {
    std::string_view name;
    Colour value;
};

// Orange, for example, packs red 31, green 41 and blue 0 into 0xFD20. Both spellings of grey have
// an entry with the same value, as the lookup compares names exactly.
constexpr std::array<NamedColour, 10> colour_table = {{
    {"red", 0xF800},
    {"green", 0x07E0},
    {"yellow", 0xFFE0},
    {"cyan", 0x07FF},
    {"magenta", 0xF81F},
    {"blue", 0x001F},
    {"white", 0xFFFF},
    {"orange", 0xFD20},
    {"grey", 0xAD55},
    {"gray", 0xAD55},
}};

constexpr const char* default_chip_path = "/dev/gpiochip1";
constexpr int default_dc_line = 20;
constexpr int default_rst_line = 19;

// Text of an environment variable, or `fallback` when it is unset or empty.
const char* env_path(const char* name, const char* fallback)
{
    const char* text = std::getenv(name);
    // A null `fallback` is passed through, which lets read_panel_wiring tell that no backlight
    // chip was named.
    return text != nullptr && text[0] != '\0' ? text : fallback;
}

}  // namespace

std::optional<Colour> find_colour(std::string_view name)
{
    for (const NamedColour& entry : colour_table) {
        if (entry.name == name)
            return entry.value;
    }
    return std::nullopt;
}

ModeChoice choose_mode(std::span<const char* const> args)
{
    if (args.empty())
        return {Mode::general_usage, 0};
    const std::string_view first = args[0];
    // A lone argument is never text mode, which needs a title as well, so "red" by itself ends in
    // the general usage. The checks after this block therefore see at least two arguments, and
    // read_settings relies on that when it reads args[1].
    if (args.size() == 1) {
        if (first == "diag")
            return {Mode::diag, 0};
        if (first == "waitkey")
            return {Mode::key_wait_usage, 0};
        if (first == "image")
            return {Mode::image_usage, 0};
        if (first == "stream")
            return {Mode::stream_usage, 0};
        if (first == "--version")
            return {Mode::version, 0};
        if (first == "--help")
            return {Mode::help, 0};
        return {Mode::general_usage, 0};
    }
    // Exactly one operand is taken: "image a b" gives the image usage instead of dropping "b".
    if (first == "image")
        return {args.size() == 2 ? Mode::image : Mode::image_usage, 0};
    if (first == "stream")
        return {args.size() == 2 ? Mode::stream : Mode::stream_usage, 0};
    if (first == "waitkey")
        return {Mode::key_wait, 0};
    if (first == "diag")
        return {Mode::diag, 0};
    // The colour lookup comes after the mode words, so whatever is left is treated as a colour
    // name; "--help x" ends up as unknown_colour.
    if (const std::optional<Colour> colour = find_colour(first))
        return {Mode::text, *colour};
    return {Mode::unknown_colour, 0};
}

std::optional<int> parse_line_variable(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return std::nullopt;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    // strtol stops at the first character it cannot use: "12a" leaves `end` at the 'a', and a text
    // without digits leaves it at the start, so both are refused. A number too large for long
    // comes back clamped and fails the range check below.
    if (*end != '\0')
        return std::nullopt;
    // Taken as unsigned, every negative number is above 255 too.
    if (static_cast<unsigned long>(number) > 255)
        return std::nullopt;
    return static_cast<int>(number);
}

int parse_small_int(const char* text, int fallback)
{
    return parse_line_variable(text).value_or(fallback);
}

int read_env_small_int(const char* name, int fallback)
{
    return parse_small_int(std::getenv(name), fallback);
}

std::optional<int> parse_rotation(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    constexpr std::string_view degrees[] = {"0", "90", "180", "270"};
    for (int turns = 0; turns < 4; ++turns) {
        // The index is the result, so "180" gives 2. The whole text must match, which refuses
        // "090" and "360".
        if (degrees[turns] == text)
            return turns;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_spi_speed(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return default_spi_speed_hz;
    std::uint64_t hz = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        hz = hz * 10 + static_cast<std::uint64_t>(*c - '0');
        // Testing after every digit keeps `hz` at 100000000 or less before the next
        // multiplication, so a text of any length can overflow neither the sum nor the 32-bit cast
        // at the end.
        if (hz > max_spi_speed_hz)
            return std::nullopt;
    }
    if (hz == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(hz);
}

namespace {

// Decimal digits from `text`, at least one, their value capped above the
// memory's size so that no number of digits overflows; `text` moves past them.
std::optional<int> geometry_number(const char*& text)
{
    if (*text < '0' || *text > '9')
        return std::nullopt;
    int value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 10000)
            value = 10000;
    }
    return value;
}

}  // namespace

PanelGeometryChoice parse_panel_geometry(const char* text)
{
    PanelGeometryChoice choice;
    if (text == nullptr || text[0] == '\0')
        return choice;
    const char* at = text;
    // Each geometry_number call leaves `at` on the first character after its digits, where the
    // separator is then tested. For "240x280+0+20" it stops at the 'x', at each '+' and at the
    // terminator.
    const std::optional<int> columns = geometry_number(at);
    std::optional<int> rows;
    if (columns && *at == 'x')
        rows = geometry_number(++at);
    // The offsets start at 0 so that a plain "240x240" passes. Once a '+' is seen both must parse:
    // "240x240+5" leaves first_row empty and is malformed.
    std::optional<int> first_column = 0, first_row = 0;
    if (rows && *at == '+') {
        first_column = geometry_number(++at);
        first_row = first_column && *at == '+' ? geometry_number(++at) : std::nullopt;
    }
    // `rows` can hold a number only when `columns` does, so testing `rows` first makes it valid to
    // read *columns later in this condition.
    if (!rows || !first_column || !first_row || *at != '\0' || *columns < 1 || *rows < 1) {
        choice.error = PanelGeometryError::malformed;
        return choice;
    }
    // 280 rows from row 20 end at 300 and fit in 320; from row 41 they end at 321 and are refused.
    // On either error choice.geometry keeps its default.
    if (*first_column + *columns > memory_columns || *first_row + *rows > memory_rows) {
        choice.error = PanelGeometryError::too_large;
        return choice;
    }
    choice.geometry = {*columns, *rows, *first_column, *first_row};
    return choice;
}

namespace {

// The line of variable `name`, or `fallback`; a value that is set, not empty
// and not taken is added to the wiring's refused ones, so that a typo does
// not go unseen.
int read_line_variable(PanelWiring& wiring, const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (const std::optional<int> line = parse_line_variable(text))
        return *line;
    // parse_line_variable gives the same empty result for unset, empty and bad texts, so the text
    // is looked at again to list only the bad ones. The count test keeps the write inside the
    // array.
    if (text != nullptr && text[0] != '\0' && wiring.refused_count < wiring.refused.size())
        wiring.refused[wiring.refused_count++] = {name, text, fallback};
    return fallback;
}

}  // namespace

PanelWiring read_panel_wiring()
{
    PanelWiring wiring{};
    wiring.spi_device_path = env_path("TINTRA_SPI_DEVICE", default_spi_device_path);
    const char* speed_text = std::getenv("TINTRA_SPI_HZ");
    const std::optional<std::uint32_t> speed = parse_spi_speed(speed_text);
    wiring.spi_speed_hz = speed.value_or(default_spi_speed_hz);
    // parse_spi_speed takes null and empty texts as the default, so speed_text is not null here.
    // read_settings depends on that, since a non-null refused_spi_speed is its sign to stop.
    if (!speed)
        wiring.refused_spi_speed = speed_text;
    wiring.dc_chip_path = env_path("TINTRA_DC_CHIP", default_chip_path);
    wiring.rst_chip_path = env_path("TINTRA_RST_CHIP", default_chip_path);
    // The order of the three read_line_variable calls is the order of the entries in `refused`.
    wiring.dc_line = read_line_variable(wiring, "TINTRA_DC_LINE", default_dc_line);
    wiring.rst_line = read_line_variable(wiring, "TINTRA_RST_LINE", default_rst_line);
    // The backlight needs both variables; either one alone is ignored.
    wiring.backlight_chip_path = env_path("TINTRA_BL_CHIP", nullptr);
    wiring.backlight_line = read_line_variable(wiring, "TINTRA_BL_LINE", -1);
    // A line that was taken is 0-255, so a negative one can only be the fallback. Both fields are
    // reset together, so that a half-set pair never leaves this function.
    if (wiring.backlight_chip_path == nullptr || wiring.backlight_line < 0) {
        wiring.backlight_chip_path = nullptr;
        wiring.backlight_line = -1;
    }
    return wiring;
}

Settings read_settings(std::span<const char* const> args)
{
    Settings settings;
    const ModeChoice choice = choose_mode(args);
    settings.mode = choice.mode;
    if (!args.empty())
        settings.first_argument = args[0];
    switch (choice.mode) {
    case Mode::general_usage:
    case Mode::key_wait_usage:
    case Mode::image_usage:
    case Mode::stream_usage:
    case Mode::version:
    case Mode::help:
    case Mode::unknown_colour: return settings;
    case Mode::key_wait:
        // choose_mode gives key_wait only with two or more arguments, so the span left after the
        // mode word is not empty.
        settings.key_wait = parse_key_wait_args(args.subspan(1));
        if (settings.key_wait.error == KeyWaitArgError::none)
            settings.key_line = parse_key_line_options(
                std::getenv("TINTRA_KEY_BIAS"), std::getenv("TINTRA_KEY_DEBOUNCE_MS"),
                std::getenv("TINTRA_KEY_TIMEOUT_MS"), std::getenv("TINTRA_KEY_ACTIVE"));
        return settings;
    case Mode::text:
    case Mode::diag:
    case Mode::image:
    case Mode::stream: break;
    }
    settings.rotation_text = std::getenv("TINTRA_ROTATION");
    settings.quarter_turns = parse_rotation(settings.rotation_text);
    if (!settings.quarter_turns)
        return settings;
    settings.panel_text = std::getenv("TINTRA_PANEL");
    settings.panel = parse_panel_geometry(settings.panel_text);
    if (settings.panel.error != PanelGeometryError::none)
        return settings;
    settings.wiring = read_panel_wiring();
    if (settings.wiring.refused_spi_speed != nullptr)
        return settings;
    if (choice.mode == Mode::image) {
        settings.image_path = args[1];
    } else if (choice.mode == Mode::stream) {
        settings.stream_path = args[1];
    } else if (choice.mode == Mode::text) {
        settings.colour = choice.colour;
        settings.title = args[1];
        // With a colour and a title alone, begin() + 2 equals end() and `lines` is empty.
        settings.lines.assign(args.begin() + 2, args.end());
    }
    return settings;
}

}  // namespace tintra
