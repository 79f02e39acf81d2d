/*
 * Calls the settings parsers directly, with no program started and no device involved, and checks
 * what they make of arguments and environment text. The first tests feed single parsers from
 * tables of text and expected value; the later ones set variables and check the wiring and then
 * the complete settings, where the order of reading matters too. The environment belongs to the
 * whole process, so the tests that set variables also clear them at the end; a variable left
 * behind would change what a later test reads. In the tables a null text stands for an unset
 * variable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace tintra {
namespace {

// The lookup takes the whole name in lower case: a capital, a trailing space or a first letter
// alone finds nothing. Values are RGB565, five bits red, six green, five blue: orange 0xFD20 is
// red 31, green 41, blue 0. Both spellings of grey must give the same value.
TEST(FindColour, KnowsEveryNameExactly)
{
    const struct {
        const char* name;
        Colour value;
    } table[] = {
        {"red", 0xF800},     {"green", 0x07E0}, {"yellow", 0xFFE0}, {"cyan", 0x07FF},
        {"magenta", 0xF81F}, {"blue", 0x001F},  {"white", 0xFFFF},  {"orange", 0xFD20},
        {"grey", 0xAD55},    {"gray", 0xAD55},
    };
    for (const auto& entry : table)
        EXPECT_EQ(find_colour(entry.name), entry.value) << entry.name;
    // "diag" is a word the mode choice knows, but it must not pass for a colour; "black" is
    // refused like an unknown name.
    for (const char* other : {"Red", "GREY", "red ", "", "black", "diag", "r"})
        EXPECT_FALSE(find_colour(other).has_value()) << other;
}

// Takes a vector so that the tests can write argument lists in braces. The list starts at the
// first real argument, without the program's name, so an empty list is a run with no arguments.
ModeChoice choose(std::vector<const char*> args)
{
    return choose_mode(args);
}

TEST(ChooseMode, DispatchesOnTheFirstArgumentAndCount)
{
    EXPECT_EQ(choose({}).mode, Mode::general_usage);
    // A colour needs a title after it: alone it gets the usage text, just as an unknown word does.
    EXPECT_EQ(choose({"red"}).mode, Mode::general_usage);
    EXPECT_EQ(choose({"unknown"}).mode, Mode::general_usage);
    EXPECT_EQ(choose({"waitkey"}).mode, Mode::key_wait_usage);
    EXPECT_EQ(choose({"diag"}).mode, Mode::diag);
    // Extra arguments after "diag" are ignored, even when they look like a text run.
    EXPECT_EQ(choose({"diag", "red", "x"}).mode, Mode::diag);
    // One argument after "waitkey" is enough to choose the mode. That the line number is missing
    // is found later, when the key wait's arguments are parsed, and is reported as
    // KeyWaitArgError::usage.
    EXPECT_EQ(choose({"waitkey", "/dev/gpiochip0"}).mode, Mode::key_wait);
    // From two arguments on, a first word that is no mode is taken as a colour name, so the error
    // is about the colour and not the usage.
    EXPECT_EQ(choose({"Red", "title"}).mode, Mode::unknown_colour);
    EXPECT_EQ(choose({"GREY", "title"}).mode, Mode::unknown_colour);
    EXPECT_EQ(choose({"image"}).mode, Mode::image_usage);
    EXPECT_EQ(choose({"image", "-"}).mode, Mode::image);
    // "image" and "stream" take exactly one argument; none or two give the mode's own usage.
    EXPECT_EQ(choose({"image", "a", "b"}).mode, Mode::image_usage);
    EXPECT_EQ(choose({"stream"}).mode, Mode::stream_usage);
    EXPECT_EQ(choose({"stream", "-"}).mode, Mode::stream);
    EXPECT_EQ(choose({"stream", "a", "b"}).mode, Mode::stream_usage);
    EXPECT_EQ(choose({"Stream", "-"}).mode, Mode::unknown_colour);
    EXPECT_EQ(choose({"--version"}).mode, Mode::version);
    // "--version" and "--help" count only when they stand alone. With a second argument they fall
    // through to the colour lookup and fail there.
    EXPECT_EQ(choose({"--version", "x"}).mode, Mode::unknown_colour);
    EXPECT_EQ(choose({"-V"}).mode, Mode::general_usage);
    EXPECT_EQ(choose({"--help"}).mode, Mode::help);
    EXPECT_EQ(choose({"--help", "x"}).mode, Mode::unknown_colour);
    EXPECT_EQ(choose({"-h"}).mode, Mode::general_usage);

    // An empty title is still an argument, so this is a text run with a blank title and one line.
    const ModeChoice text = choose({"orange", "", "line"});
    EXPECT_EQ(text.mode, Mode::text);
    EXPECT_EQ(text.colour, 0xFD20);
    EXPECT_EQ(choose({"gray", "t"}).colour, choose({"grey", "t"}).colour);
}

TEST(ParseRotation, TakesOnlyTheFourAnglesInDegrees)
{
    // The result is in quarter turns, so "270" gives 270 / 90 = 3. An empty {} here means refused,
    // which is not the same as 0 turns. The spelling must match exactly: "090" and "00" are
    // refused although their values would fit, and "9", "27" and "2700" catch a comparison that
    // stops early.
    const struct {
        const char* text;
        std::optional<int> turns;
    } table[] = {
        {nullptr, 0}, {"", 0},    {"0", 0},     {"90", 1},   {"180", 2},  {"270", 3},
        {"360", {}},  {"45", {}}, {"-90", {}},  {"+90", {}}, {" 90", {}}, {"90 ", {}},
        {"090", {}},  {"00", {}}, {"0x5A", {}}, {"9", {}},   {"27", {}},  {"2700", {}},
    };
    for (const auto& entry : table)
        EXPECT_EQ(parse_rotation(entry.text), entry.turns)
            << (entry.text != nullptr ? entry.text : "(unset)");
}

TEST(ParseSpiSpeed, DigitsAloneFrom1HzTo100MHz)
{
    // Leading zeros are allowed, but a value of zero is refused however many digits it has.
    // 4294967297 is 2^32 + 1: cut to 32 bits it would become 1, a valid speed, so the range must
    // be checked before the value is narrowed.
    const struct {
        const char* text;
        std::optional<std::uint32_t> hz;
    } table[] = {
        {nullptr, 40000000},
        {"", 40000000},
        {"1", 1},
        {"40000000", 40000000},
        {"0040000000", 40000000},
        {"100000000", 100000000},
        {"0", {}},
        {"000", {}},
        {"100000001", {}},
        {"4294967296", {}},  // 2^32, which a 32-bit conversion would take for 0
        {"4294967297", {}},
        {"99999999999999999999999", {}},
        {"-1", {}},
        {"+1", {}},
        {" 1", {}},
        {"1 ", {}},
        {"40M", {}},
        {"4e7", {}},
        {"0x10", {}},
        {"1.5", {}},
    };
    for (const auto& entry : table)
        EXPECT_EQ(parse_spi_speed(entry.text), entry.hz)
            << (entry.text != nullptr ? entry.text : "(unset)");
}

// WxH+X+Y in decimal digits alone, "+X+Y" left out for +0+0, inside the
// 240 x 320 memory; unset and empty are the default 240x240+0+0.
TEST(ParsePanelGeometry, TakesWindowsOfTheMemoryOnly)
{
    using E = PanelGeometryError;
    // The geometry is width, height, X, Y. The window must end inside the memory: 1x1+239+319 is
    // the last pixel (239 + 1 = 240, 319 + 1 = 320), while 135x240+106+0 ends at 241 and is too
    // large. A side of zero is malformed, an offset of zero is fine, and "0x240" is width 0, not a
    // hexadecimal number. Digits too long for an integer are too large, not malformed; 4294967296
    // must not wrap round to offset 0.
    const struct {
        const char* text;
        PanelGeometry geometry;
        PanelGeometryError error;
    } table[] = {
        {nullptr, {240, 240, 0, 0}, E::none},
        {"", {240, 240, 0, 0}, E::none},
        {"240x240+0+0", {240, 240, 0, 0}, E::none},
        {"240x280+0+20", {240, 280, 0, 20}, E::none},
        {"240x280", {240, 280, 0, 0}, E::none},
        {"135x240+52+40", {135, 240, 52, 40}, E::none},
        {"172x320+34+0", {172, 320, 34, 0}, E::none},
        {"240x320", {240, 320, 0, 0}, E::none},
        {"1x1+239+319", {1, 1, 239, 319}, E::none},
        {"0240x0280+00+020", {240, 280, 0, 20}, E::none},
        {"240x240+0", {}, E::malformed},
        {"240x240+", {}, E::malformed},
        {"240x240+0+", {}, E::malformed},
        {"240x240+0+0+0", {}, E::malformed},
        {"240X240", {}, E::malformed},
        {"240*240", {}, E::malformed},
        {"240", {}, E::malformed},
        {"x240", {}, E::malformed},
        {"0x240", {}, E::malformed},
        {"240x0", {}, E::malformed},
        {"240x-20", {}, E::malformed},
        {"240x240-0-0", {}, E::malformed},
        {"+240x240", {}, E::malformed},
        {" 240x240", {}, E::malformed},
        {"240x240 ", {}, E::malformed},
        {"0x10x240x240", {}, E::malformed},
        {"241x240", {}, E::too_large},
        {"240x321", {}, E::too_large},
        {"240x280+0+41", {}, E::too_large},
        {"135x240+106+0", {}, E::too_large},
        {"99999999999999999999x1", {}, E::too_large},
        {"1x1+4294967296+0", {}, E::too_large},
    };
    for (const auto& entry : table) {
        const PanelGeometryChoice choice = parse_panel_geometry(entry.text);
        const char* shown = entry.text != nullptr ? entry.text : "(unset)";
        EXPECT_EQ(choice.error, entry.error) << shown;
        // The geometry is compared only for accepted text; the refused rows leave theirs empty and
        // promise nothing about it.
        if (entry.error == E::none) {
            EXPECT_EQ(choice.geometry, entry.geometry) << shown;
        }
    }
}

// Looser at the front than the speed and panel parsers: leading blanks and a sign are taken, so "
// 7" and "+7" are 7 and "-0" is 0. Nothing may follow the digits, which refuses "7 " and also
// "0x10", where the x is left over. Numbers are decimal, so "010" is ten and not octal eight. An
// expected 20 is the fallback passed below.
TEST(ParseSmallInt, AcceptsOnlyWholeNumbersFrom0To255)
{
    const struct {
        const char* text;
        int expected;
    } table[] = {
        {nullptr, 20},
        {"", 20},
        {"7", 7},
        {" 7", 7},
        {"\t7", 7},
        {"+7", 7},
        {"0", 0},
        {"255", 255},
        {"256", 20},
        {"-1", 20},
        {"-0", 0},
        {"20x", 20},
        {"7 ", 20},
        {"x", 20},
        {" ", 20},
        {"0x10", 20},
        {"010", 10},
        {"99999999999999999999", 20},
        {"-99999999999999999999", 20},
    };
    for (const auto& entry : table)
        EXPECT_EQ(parse_small_int(entry.text, 20), entry.expected)
            << (entry.text ? entry.text : "(unset)");
}

TEST(ReadEnvSmallInt, ReadsTheVariableOrFallsBack)
{
    // A name of the test's own, so that no real setting is touched.
    const char* name = "TINTRA_TEST_SMALL_INT";
    unsetenv(name);
    // The fallback comes back as it is and need not lie within 0 to 255; -1 lets a caller tell
    // that no line was given, since 0 is a valid line.
    EXPECT_EQ(read_env_small_int(name, -1), -1);
    setenv(name, "", 1);
    EXPECT_EQ(read_env_small_int(name, 19), 19);
    setenv(name, " 7", 1);
    EXPECT_EQ(read_env_small_int(name, 19), 7);
    setenv(name, "256", 1);
    EXPECT_EQ(read_env_small_int(name, -1), -1);
    unsetenv(name);
}

// Each case sets some of the six variables (null: unset) and expects the
// wiring; the backlight needs both of its variables.
// Sets each variable of `names` to its value of `values`, or unsets it where
// the value is null.
template <std::size_t count>
void set_environment(const char* const (&names)[count], const char* const (&values)[count])
{
    // Each name is either set or unset on every call, so nothing carries over from the previous
    // case. Both arrays share one deduced length, so a mismatch does not compile, and values left
    // out of a table row are null and therefore unset.
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] != nullptr)
            setenv(names[i], values[i], 1);
        else
            unsetenv(names[i]);
    }
}

TEST(ReadPanelWiring, VariablesOrDefaults)
{
    // The order here is the order of the values in each row: both chips, both lines, then the
    // backlight's chip and line.
    const char* const names[] = {"TINTRA_DC_CHIP",  "TINTRA_RST_CHIP", "TINTRA_DC_LINE",
                                 "TINTRA_RST_LINE", "TINTRA_BL_CHIP",  "TINTRA_BL_LINE"};
    const char* const chip0 = "/dev/gpiochip0";
    const char* const chip1 = "/dev/gpiochip1";
    const char* const chip2 = "/dev/gpiochip2";
    const struct {
        const char* values[6];
        PanelWiring expected;
    } table[] = {
        {{}, {chip1, chip1, 20, 19, nullptr, -1}},
        {{"", "", "", "", "", ""}, {chip1, chip1, 20, 19, nullptr, -1}},
        {{chip0, chip2, "7", " 0", chip2, "255"}, {chip0, chip2, 7, 0, chip2, 255}},
        {{nullptr, nullptr, "20x", "-1", chip0, "256"}, {chip1, chip1, 20, 19, nullptr, -1}},
        {{nullptr, nullptr, "0x10", "+7", chip0, " 0"}, {chip1, chip1, 20, 7, chip0, 0}},
        {{nullptr, nullptr, nullptr, nullptr, nullptr, "3"}, {chip1, chip1, 20, 19, nullptr, -1}},
        {{nullptr, nullptr, nullptr, nullptr, "", "3"}, {chip1, chip1, 20, 19, nullptr, -1}},
        {{nullptr, nullptr, nullptr, nullptr, chip0, nullptr}, {chip1, chip1, 20, 19, nullptr, -1}},
    };
    for (const auto& entry : table) {
        set_environment(names, entry.values);
        const PanelWiring wiring = read_panel_wiring();
        // The case number is the element's distance from the start of the table, which works only
        // because entry is a reference into it and not a copy.
        const std::string shown = "case " + std::to_string(&entry - table);
        // Compares the characters, not the addresses, and takes two null pointers as equal, which
        // the cases without a backlight need.
        EXPECT_STREQ(wiring.dc_chip_path, entry.expected.dc_chip_path) << shown;
        EXPECT_STREQ(wiring.rst_chip_path, entry.expected.rst_chip_path) << shown;
        EXPECT_EQ(wiring.dc_line, entry.expected.dc_line) << shown;
        EXPECT_EQ(wiring.rst_line, entry.expected.rst_line) << shown;
        EXPECT_STREQ(wiring.backlight_chip_path, entry.expected.backlight_chip_path) << shown;
        EXPECT_EQ(wiring.backlight_line, entry.expected.backlight_line) << shown;
    }
    for (const char* name : names)
        unsetenv(name);
}

// A line variable that is set, not empty and not taken falls back as before
// and is named, with its value and what the run uses instead; every other
// value is silent.
TEST(ReadPanelWiring, NamesEveryLineVariableItDoesNotTake)
{
    const char* const names[] = {"TINTRA_DC_LINE", "TINTRA_RST_LINE", "TINTRA_BL_CHIP",
                                 "TINTRA_BL_LINE"};
    // One expected refusal. They are listed in the order DC, RST, backlight, and a fallback of -1
    // stands for no backlight.
    struct Refused {
        const char* name;
        const char* value;
        int fallback;
    };
    const struct {
        const char* values[4];  // null: unset
        std::vector<Refused> refused;
    } table[] = {
        {{}, {}},
        {{"", "", "", ""}, {}},
        {{"24", " 7", "/dev/gpiochip0", "+3"}, {}},
        {{"24x", nullptr, nullptr, nullptr}, {{"TINTRA_DC_LINE", "24x", 20}}},
        {{nullptr, "256", nullptr, nullptr}, {{"TINTRA_RST_LINE", "256", 19}}},
        {{"-1", "0x05", "/dev/gpiochip0", "x"},
         {{"TINTRA_DC_LINE", "-1", 20},
          {"TINTRA_RST_LINE", "0x05", 19},
          {"TINTRA_BL_LINE", "x", -1}}},
        {{" ", "7 ", nullptr, nullptr},
         {{"TINTRA_DC_LINE", " ", 20}, {"TINTRA_RST_LINE", "7 ", 19}}},
        // the backlight line alone is no backlight either way; a bad one is named
        {{nullptr, nullptr, nullptr, "3"}, {}},
        {{nullptr, nullptr, nullptr, "3x"}, {{"TINTRA_BL_LINE", "3x", -1}}},
        {{nullptr, nullptr, "/dev/gpiochip0", "-0x1"}, {{"TINTRA_BL_LINE", "-0x1", -1}}},
    };
    for (const auto& entry : table) {
        set_environment(names, entry.values);
        const PanelWiring wiring = read_panel_wiring();
        const std::string shown = "case " + std::to_string(&entry - table);
        // Stops here on a wrong count, because the loop below uses the expected count to index the
        // refusals found.
        ASSERT_EQ(wiring.refused_count, entry.refused.size()) << shown;
        for (std::size_t i = 0; i < entry.refused.size(); ++i) {
            EXPECT_STREQ(wiring.refused[i].name, entry.refused[i].name) << shown;
            EXPECT_STREQ(wiring.refused[i].value, entry.refused[i].value) << shown;
            EXPECT_EQ(wiring.refused[i].fallback, entry.refused[i].fallback) << shown;
        }
    }
    for (const char* name : names)
        unsetenv(name);
}

// What each mode reads, and where reading stops: a refused rotation or
// key-wait argument leaves what comes after it unread, so that the run
// refuses it alone. The variables below are all a test sets; the display
// modes read the wiring, the key wait its own variables.
TEST(ReadSettings, EachModeReadsItsArgumentsAndVariables)
{
    const char* const names[] = {"TINTRA_ROTATION", "TINTRA_DC_LINE", "TINTRA_KEY_BIAS",
                                 "TINTRA_SPI_HZ"};
    // Rows for modes that must not read a variable give it a value that would be refused, so
    // reading it by mistake would show. Traced for {"red", "T", "a"} with "270" and "24x": 270 /
    // 90 = 3 turns, DC line back to 20 with one refusal counted, and reading goes on to the line
    // "a".
    const struct {
        std::vector<const char*> args;
        const char* values[4];  // null: unset
        Mode mode;
        // Empty both when the mode reads no rotation and when the rotation is refused; an unset
        // variable gives 0 in a display mode.
        std::optional<int> quarter_turns;
        int dc_line;  // -1: the wiring is not read
        // Counts refused line variables only; a refused speed is kept apart, in refused_spi_speed.
        std::size_t refused;
        std::vector<std::string_view> lines;
    } table[] = {
        {{}, {}, Mode::general_usage, {}, -1, 0, {}},
        {{"--help"}, {"45", "24x", "up"}, Mode::help, {}, -1, 0, {}},
        {{"--version", "x"}, {"45", "24x", "up"}, Mode::unknown_colour, {}, -1, 0, {}},
        {{"--version"}, {"45"}, Mode::version, {}, -1, 0, {}},
        {{"purple", "t"}, {"90"}, Mode::unknown_colour, {}, -1, 0, {}},
        {{"red", "T", "a", "", "b"}, {}, Mode::text, 0, 20, 0, {"a", "", "b"}},
        {{"red", "T", "a"}, {"270", "24x"}, Mode::text, 3, 20, 1, {"a"}},
        {{"red", "T", "a"}, {"45", "24x"}, Mode::text, {}, -1, 0, {}},
        {{"diag", "x"}, {"180"}, Mode::diag, 2, 20, 0, {}},
        {{"image", "-"}, {"", "7", "up"}, Mode::image, 0, 7, 0, {}},
        {{"image", "-"}, {"ninety"}, Mode::image, {}, -1, 0, {}},
        {{"stream", "clip"}, {"90", "24x", "up"}, Mode::stream, 1, 20, 1, {}},
        {{"stream", "-"}, {"ninety"}, Mode::stream, {}, -1, 0, {}},
        {{"waitkey", "chip", "5"}, {"45", "24x", "pull-up"}, Mode::key_wait, {}, -1, 0, {}},
        // a refused speed ends the reading after the wiring: no lines
        {{"red", "T", "a"}, {"90", "24x", nullptr, "0"}, Mode::text, 1, 20, 1, {}},
        {{"red", "T", "a"}, {"90", nullptr, nullptr, "20000000"}, Mode::text, 1, 20, 0, {"a"}},
        {{"waitkey", "chip", "5"},
         {nullptr, nullptr, "pull-up", "0"},
         Mode::key_wait,
         {},
         -1,
         0,
         {}},
    };
    for (const auto& entry : table) {
        set_environment(names, entry.values);
        const Settings settings = read_settings(entry.args);
        const std::string shown = "case " + std::to_string(&entry - table);
        EXPECT_EQ(settings.mode, entry.mode) << shown;
        // On plain character pointers this compares addresses: the settings must point at the
        // caller's own argument, not at a copy. The image and stream paths below are checked in
        // the same way.
        EXPECT_EQ(settings.first_argument, entry.args.empty() ? nullptr : entry.args[0]) << shown;
        EXPECT_EQ(settings.quarter_turns, entry.quarter_turns) << shown;
        const bool display = entry.mode == Mode::text || entry.mode == Mode::diag ||
                             entry.mode == Mode::image || entry.mode == Mode::stream;
        // The display modes keep the variable's text even when it is refused, as with "45"; the
        // other modes leave it null although the variable is set.
        EXPECT_STREQ(settings.rotation_text, display ? entry.values[0] : nullptr) << shown;
        const bool read_on = entry.dc_line >= 0;  // past the rotation
        // A null DC chip path shows that the wiring was never read; once read, it holds at least
        // the default path.
        EXPECT_EQ(settings.wiring.dc_chip_path != nullptr, read_on) << shown;
        if (read_on) {
            EXPECT_EQ(settings.wiring.dc_line, entry.dc_line) << shown;
        }
        EXPECT_EQ(settings.wiring.refused_count, entry.refused) << shown;
        // "0" is the one bad speed in the table. It counts only where reading got past the
        // rotation, so the key wait row with "0" expects no refusal.
        const bool speed_refused =
            read_on && entry.values[3] != nullptr && std::string_view(entry.values[3]) == "0";
        EXPECT_STREQ(settings.wiring.refused_spi_speed, speed_refused ? entry.values[3] : nullptr)
            << shown;
        // Arguments come last, after rotation, wiring and speed. A refusal of the rotation or the
        // speed therefore leaves colour, title, lines and paths at their empty values.
        const bool arguments_read = read_on && !speed_refused;
        EXPECT_EQ(settings.lines, entry.lines) << shown;
        // The accepted text rows all use "red" and "T", so one pair of expected values serves
        // them; an unknown colour such as "purple" leaves the colour 0.
        const bool text = entry.mode == Mode::text && arguments_read;
        EXPECT_EQ(settings.colour, text ? 0xF800 : 0) << shown;
        EXPECT_EQ(settings.title, text ? "T" : "") << shown;
        const bool image = entry.mode == Mode::image && arguments_read;
        EXPECT_EQ(settings.image_path, image ? entry.args[1] : nullptr) << shown;
        const bool stream = entry.mode == Mode::stream && arguments_read;
        EXPECT_EQ(settings.stream_path, stream ? entry.args[1] : nullptr) << shown;
        // Set for the key wait alone, so it tells whether the key line's options were filled in.
        EXPECT_EQ(settings.key_line.options.edge_wait, entry.mode == Mode::key_wait) << shown;
    }
    for (const char* name : names)
        unsetenv(name);
}

TEST(ReadSettings, KeyWaitVariablesAreReadOnlyForArgumentsTaken)
{
    // The rows fail at successive checks: no line, a bad line, an address without its value, a bad
    // value. Only the first row gets through them.
    const struct {
        std::vector<const char*> args;
        KeyWaitArgError error;
        const char* bad_variable;
    } table[] = {
        {{"waitkey", "chip", "5", "0x3F200004", "1"}, KeyWaitArgError::none, "TINTRA_KEY_BIAS"},
        {{"waitkey", "chip"}, KeyWaitArgError::usage, nullptr},
        {{"waitkey", "chip", "x"}, KeyWaitArgError::bad_line, nullptr},
        {{"waitkey", "chip", "5", "0x3F200004"}, KeyWaitArgError::pairs, nullptr},
        {{"waitkey", "chip", "5", "0x3F200004", "y"}, KeyWaitArgError::bad_register, nullptr},
    };
    // "up" is not a value this variable takes, so bad_variable works as a probe: it names the
    // variable if it was read and stays null if the arguments were refused first.
    setenv("TINTRA_KEY_BIAS", "up", 1);
    for (const auto& entry : table) {
        const Settings settings = read_settings(entry.args);
        const std::string shown = "case " + std::to_string(&entry - table);
        EXPECT_EQ(settings.mode, Mode::key_wait) << shown;
        EXPECT_EQ(settings.key_wait.error, entry.error) << shown;
        EXPECT_STREQ(settings.key_line.bad_variable, entry.bad_variable) << shown;
    }
    // The vector is gone after this statement, but the strings it pointed to are literals and live
    // on, so the chip path can still be compared below. The bias is still "up" here: a refused
    // variable does not keep the request from being filled in.
    const Settings taken =
        read_settings(std::vector<const char*>{"waitkey", "chip", "5", "0x10", "7"});
    EXPECT_STREQ(taken.key_wait.request.chip_path, "chip");
    EXPECT_EQ(taken.key_wait.request.line, 5u);
    // Must hold before the first entry is read. Register arguments may be hexadecimal, so "0x10"
    // is address 16, where a line variable would fall back.
    ASSERT_EQ(taken.key_wait.request.poke_count, 1u);
    EXPECT_EQ(taken.key_wait.request.pokes[0].address, 0x10u);
    EXPECT_EQ(taken.key_wait.request.pokes[0].value, 7u);
    unsetenv("TINTRA_KEY_BIAS");
}

}  // namespace
}  // namespace tintra
