// tintra end to end on the simulated board: the bus traffic of a run, the
// picture the panel shows, every argument and environment case, every
// device failure with its message and status, and the key wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "board_run.h"
#include "files.h"
#include "panel_start_table.h"
#include "run_program.h"

using namespace boardsim_test;

namespace {

BoardRun tintra(const std::vector<std::string>& args, const Env& env = {},
              const std::string& input = {})
{
    return run_on_board(TINTRA_PROGRAM, args, env, input);
}

// The picture as the frame is laid out: the panel's address mode puts it on
// the glass a quarter turn clockwise, so the PNG is turned back.
BoardRun tintra_upright(const std::vector<std::string>& args, Env env = {},
                        const std::string& input = {})
{
    env.push_back({"BOARDSIM_PNG_TURN", "270"});
    return run_on_board(TINTRA_PROGRAM, args, env, input);
}

std::string strerror_text(int error)
{
    return std::strerror(error);
}

// Lines of the trace with those prefixes, descriptor numbers as "fd N", and
// long SPI transfers cut to their length.
std::vector<std::string> events(const BoardRun& run, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> lines = trace_lines(run.trace, prefixes);
    for (std::string& line : lines) {
        line = without_fds(line);
        if (line.compare(0, 4, "spi ") == 0 && line.size() > 4 && line.back() == '.')
            line = line.substr(0, line.find(':'));
    }
    return lines;
}

size_t count_lines(const BoardRun& run, const std::string& prefix)
{
    return trace_lines(run.trace, {prefix}).size();
}

// 4096-byte transfers at either DC level (DC may be wired elsewhere).
size_t full_chunks(const BoardRun& run)
{
    return count_lines(run, "spi dc=0 len 4096") + count_lines(run, "spi dc=1 len 4096");
}

bool has_line(const BoardRun& run, const std::string& line)
{
    return ("\n" + without_fds(run.trace)).find("\n" + line + "\n") != std::string::npos;
}

const std::string usage = "usage: tintra <color> <line1> [line2 ...] | diag | waitkey ...\n";
const std::string waitkey_usage = "usage: tintra waitkey <chipdev> <line> [<addr> <value> ...]\n";

// ---- the picture ------------------------------------------------------------

using Rgb = std::array<uint8_t, 3>;

// The panel widens RGB565 to its 18-bit memory by repeating the top bits,
// and the PNG widens 6 bits to 8 the same way.
Rgb rgb_of(uint16_t c)
{
    auto widen6 = [](unsigned v) { return static_cast<uint8_t>(v << 2 | v >> 4); };
    unsigned r = c >> 11 & 0x1F, g = c >> 5 & 0x3F, b = c & 0x1F;
    return {widen6(r << 1 | r >> 4), widen6(g), widen6(b << 1 | b >> 4)};
}

Rgb pixel(const std::vector<uint8_t>& png, int x, int y)
{
    size_t at = (static_cast<size_t>(y) * 240 + static_cast<size_t>(x)) * 3;
    return {png[at], png[at + 1], png[at + 2]};
}

size_t count(const std::vector<uint8_t>& png, Rgb colour, int x0 = 0, int y0 = 0, int x1 = 239,
             int y1 = 239)
{
    size_t n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            n += pixel(png, x, y) == colour ? 1 : 0;
    return n;
}

// Glyphs of the bitmap font this test uses: the rows the font is known by.
// Every other code point in the test texts is blank (space, control bytes).
const std::map<int, std::array<uint8_t, 8>> glyphs = {
    {0x21, {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00}},
    {0x30, {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00}},
    {0x41, {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00}},
    {0x61, {0x00, 0x00, 0x1E, 0x30, 0x3E, 0x33, 0x6E, 0x00}},
    {0x67, {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x1F}},
};

using Frame = std::vector<uint16_t>;  // 240x240 RGB565, row-major

void reference_glyph(Frame& frame, unsigned char ch, int x, int y, int size, uint16_t colour)
{
    auto it = glyphs.find(ch & 0x7F);
    if (it == glyphs.end())
        return;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            if ((it->second[static_cast<size_t>(r)] >> c & 1) == 0)
                continue;
            for (int py = y + r * size / 8; py < y + (r + 1) * size / 8; ++py)
                for (int px = x + c * size / 8; px < x + (c + 1) * size / 8; ++px)
                    if (px >= 0 && px < 240 && py >= 0 && py < 240)
                        frame[static_cast<size_t>(py) * 240 + static_cast<size_t>(px)] = colour;
        }
}

// The text-mode picture drawn from its layout rules.
Frame reference_text(uint16_t colour, const std::string& title,
                     const std::vector<std::string>& lines)
{
    Frame frame(240 * 240, 0);
    int n = static_cast<int>(title.size());
    int size = 24 * n <= 240 ? 24 : 20 * n <= 240 ? 20 : 16;
    int x = (240 - size * n) / 2;
    if (x < 0)
        x = 0;
    for (char ch : title) {
        reference_glyph(frame, static_cast<unsigned char>(ch), x, 48, size, colour);
        x += size;
    }
    int y = size + 64;
    for (const std::string& line : lines) {
        if (y > 223)
            break;
        int lx = 8;
        for (char ch : line) {
            reference_glyph(frame, static_cast<unsigned char>(ch), lx, y, 16, colour);
            lx += 16;
        }
        y += 20;
    }
    return frame;
}

// Pixels where the picture differs from the frame (0: identical).
size_t differences(const std::vector<uint8_t>& png, const Frame& frame)
{
    size_t n = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x)
            n += pixel(png, x, y) !=
                         rgb_of(frame[static_cast<size_t>(y) * 240 + static_cast<size_t>(x)])
                     ? 1
                     : 0;
    return n;
}

struct Box {
    int x0 = 240, y0 = 240, x1 = -1, y1 = -1;
};

Box ink_box(const std::vector<uint8_t>& png, int y0, int y1)
{
    Box box;
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < 240; ++x) {
            if (pixel(png, x, y) == Rgb{0, 0, 0})
                continue;
            box.x0 = std::min(box.x0, x);
            box.x1 = std::max(box.x1, x);
            box.y0 = std::min(box.y0, y);
            box.y1 = std::max(box.y1, y);
        }
    return box;
}

// ---- the bus ------------------------------------------------------------------

const char* const dc_low = "gpio set /dev/gpiochip1 line 20 = 0";
const char* const dc_high = "gpio set /dev/gpiochip1 line 20 = 1";

void command(std::vector<std::string>& bus, const std::string& byte, const std::string& data = "")
{
    bus.push_back(dc_low);
    bus.push_back("spi dc=0 len 1: " + byte);
    if (data.empty())
        return;
    bus.push_back(dc_high);
    bus.push_back("spi dc=1 len " + std::to_string((data.size() + 1) / 3) + ": " + data);
}

// Reset pulse, the table, INVON, both windows, RAMWR and the frame.
std::vector<std::string> display_bus()
{
    std::vector<std::string> bus = {
        "gpio set /dev/gpiochip1 line 19 = 1", "wait 10000 us",
        "gpio set /dev/gpiochip1 line 19 = 0", "wait 10000 us",
        "gpio set /dev/gpiochip1 line 19 = 1", "wait 150000 us",
    };
    for (const tintra_test::StartStep& step : tintra_test::panel_start_table) {
        command(bus, step.command, step.parameters);
        if (step.waits)
            bus.push_back("wait 150000 us");
    }
    command(bus, "21");
    command(bus, "2A", "00 00 00 EF");
    command(bus, "2B", "00 00 00 EF");
    command(bus, "2C");
    bus.push_back(dc_high);
    for (int i = 0; i < 28; ++i)
        bus.push_back("spi dc=1 len 4096");
    bus.push_back("spi dc=1 len 512");
    return bus;
}

const std::vector<std::string> bus_prefixes = {"spi dc=", "wait ", "gpio set "};

// ---- tests --------------------------------------------------------------------

TEST(TintraBus, DisplayRunSendsTheWholeSequenceInOrder)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"diag"}, std::vector<std::string>{"green", "A0!ag", "line"}}) {
        BoardRun run = tintra(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(events(run, bus_prefixes), display_bus()) << args[0];
        std::vector<std::string> setup = {
            "open /dev/spidev0.0 O_WRONLY -> fd N (spi)",
            "spi fd N max-speed 40000000",
            "spi fd N mode 0",
            "spi fd N bits-per-word 8",
            "open /dev/gpiochip1 O_RDWR -> fd N (gpio chip)",
            "gpio request /dev/gpiochip1 line 20 output consumer \"tintra\" values=1/1 -> fd N",
            "gpio request /dev/gpiochip1 line 19 output consumer \"tintra\" values=1/1 -> fd N",
        };
        EXPECT_EQ(events(run, {"open ", "spi fd", "gpio request"}), setup);
        // nothing is closed or released, and the panel is left on with the whole frame
        EXPECT_EQ(count_lines(run, "close "), 0u);
        EXPECT_EQ(count_lines(run, "gpio release"), 0u);
        EXPECT_EQ(count_lines(run, "panel warning"), 0u) << run.trace;
        EXPECT_TRUE(has_line(
            run, "end panel sleep-out=1 display-on=1 inversion=1 madctl=70 colmod=05 pixels=57600"))
            << run.trace;
    }
}

TEST(TintraPicture, DiagPatternOnTheGlassAndInTheFrame)
{
    BoardRun glass = tintra({"diag", "ignored", "words"});
    ASSERT_EQ(glass.png.size(), 240u * 240u * 3u) << glass.err;
    const Rgb white = rgb_of(0xFFFF), red = rgb_of(0xF800), green = rgb_of(0x07E0), black{0, 0, 0};
    // frame rows become glass columns counted from the right
    EXPECT_EQ(count(glass.png, white, 100, 0, 139, 239), 9600u);
    EXPECT_EQ(count(glass.png, red, 200, 200, 239, 239), 1600u);
    EXPECT_EQ(count(glass.png, green, 0, 0, 39, 39), 1600u);
    EXPECT_EQ(count(glass.png, black), 240u * 240u - 9600u - 3200u);

    BoardRun frame = tintra_upright({"diag"});
    EXPECT_EQ(count(frame.png, white, 0, 100, 239, 139), 9600u);
    EXPECT_EQ(count(frame.png, red, 200, 0, 239, 39), 1600u);
    EXPECT_EQ(count(frame.png, green, 0, 200, 39, 239), 1600u);
    EXPECT_EQ(count(frame.png, black), 240u * 240u - 9600u - 3200u);
}

// The title sizes for every length are the renderer's unit test; here one
// title, 11 cells at 20 pixels from column 10, goes through the real program.
TEST(TintraPicture, TitleSizeAndPlacement)
{
    const std::string title(11, 'A');
    const int size = 20, start = 10;
    BoardRun run = tintra_upright({"white", title, "A"});
    ASSERT_FALSE(run.png.empty()) << run.err;
    EXPECT_EQ(differences(run.png, reference_text(0xFFFF, title, {"A"})), 0u);
    // 'A' has ink in its leftmost column and top row, none in row 7 or beyond column 5
    Box box = ink_box(run.png, 0, size + 63);
    EXPECT_EQ(box.x0, start);
    EXPECT_EQ(box.y0, 48);
    EXPECT_EQ(box.y1, 48 + 7 * size / 8 - 1);
    EXPECT_EQ(box.x1, start + 10 * size + 6 * size / 8 - 1);
    // the first line starts a 16-pixel gap under the title
    EXPECT_EQ(ink_box(run.png, size + 64, 239).y0, size + 64);
}

TEST(TintraPicture, LinesStopAtTheBottomAndClipAtTheRight)
{
    struct Case {
        std::string title;
        size_t shown;
        int last_row;
    };
    const Case cases[] = {{"A0", 7, 208}, {"AAAAAAAAAAA", 7, 204}, {"AAAAAAAAAAAAA", 8, 220}};
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i)
        lines.push_back(std::string(static_cast<size_t>(i + 1), "A0!ag"[i % 5]));
    lines[0] = "Ag0!aAg0!aAg0!aAg0!a";  // 20 glyphs: 14 whole, half of the 15th, the rest clipped
    for (const Case& c : cases) {
        std::vector<std::string> args = {"orange", c.title};
        args.insert(args.end(), lines.begin(), lines.end());
        BoardRun run = tintra_upright(args);
        ASSERT_FALSE(run.png.empty()) << run.err;
        std::vector<std::string> drawn(lines.begin(), lines.begin() + static_cast<long>(c.shown));
        EXPECT_EQ(differences(run.png, reference_text(0xFD20, c.title, drawn)), 0u) << c.title;
        Box below = ink_box(run.png, c.last_row, 239);
        EXPECT_EQ(below.y0, c.last_row) << c.title;
        EXPECT_LT(below.y1, c.last_row + 16) << c.title;
    }
    // the 15th glyph of the long line ('a') shows its left half in columns 232-239
    BoardRun run = tintra_upright({"white", "", lines[0]});
    EXPECT_EQ(differences(run.png, reference_text(0xFFFF, "", {lines[0]})), 0u);
    EXPECT_GT(count(run.png, rgb_of(0xFFFF), 232, 88, 239, 103), 0u);
}

TEST(TintraPicture, EmptyTitleAndArgumentsKeepTheirRows)
{
    BoardRun run = tintra_upright({"red", "", "A", "", "g"});
    ASSERT_FALSE(run.png.empty()) << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(differences(run.png, reference_text(0xF800, "", {"A", "", "g"})), 0u);
    EXPECT_EQ(ink_box(run.png, 0, 87).x1, -1);  // black above the first line
    EXPECT_EQ(ink_box(run.png, 88, 239).y0, 88);
    EXPECT_EQ(ink_box(run.png, 108, 127).x1, -1);  // the empty second line
    BoardRun black = tintra({"red", ""});
    EXPECT_EQ(count(black.png, Rgb{0, 0, 0}), 240u * 240u);
}

TEST(TintraPicture, HighAndControlBytesDrawTheirLowSevenBits)
{
    struct Case {
        std::string text, same_as;
    };
    const Case cases[] = {
        {"\xC1\xE1\xB0\xA1\xE7", "Aa0!g"},  // each byte its low 7 bits
        {"\xC3\xA9", "C)"},                 // a two-byte UTF-8 character is two cells
        {std::string("\x01\x1F"
                     "A\x7F",
                     4),
         "  A "},  // control bytes are blank cells that advance
    };
    for (const Case& c : cases) {
        BoardRun a = tintra_upright({"cyan", c.text, c.text});
        BoardRun b = tintra_upright({"cyan", c.same_as, c.same_as});
        ASSERT_FALSE(a.png.empty()) << a.err;
        EXPECT_EQ(a.png, b.png) << c.same_as;
        EXPECT_GT(count(a.png, rgb_of(0x07FF)), 0u) << c.same_as;
    }
}

TEST(TintraPicture, ColourNames)
{
    const std::pair<const char*, uint16_t> colours[] = {
        {"red", 0xF800},     {"green", 0x07E0}, {"yellow", 0xFFE0}, {"cyan", 0x07FF},
        {"magenta", 0xF81F}, {"blue", 0x001F},  {"white", 0xFFFF},  {"orange", 0xFD20},
        {"grey", 0xAD55},    {"gray", 0xAD55},
    };
    for (const auto& [name, value] : colours) {
        BoardRun run = tintra_upright({name, "A0", "ag!"});
        ASSERT_FALSE(run.png.empty()) << name << run.err;
        EXPECT_EQ(differences(run.png, reference_text(value, "A0", {"ag!"})), 0u) << name;
    }
}

TEST(TintraArguments, ErrorsEndBeforeAnyDevice)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string pairs = "tintra: register args must be addr/value pairs\n";
    std::vector<std::string> seventeen = {"waitkey", "/dev/gpiochip0", "5"};
    for (int i = 1; i <= 17; ++i)
        seventeen.insert(seventeen.end(), {"0x3F200000", std::to_string(i)});
    const std::vector<Case> cases = {
        {{}, 2, usage},
        {{"red"}, 2, usage},
        {{"grey"}, 2, usage},
        {{"nonsense"}, 2, usage},
        {{""}, 2, usage},
        {{"waitkey"}, 2, waitkey_usage},
        {{"Red", "title"}, 2, "tintra: unknown color 'Red'\n"},
        {{"GREY", "title"}, 2, "tintra: unknown color 'GREY'\n"},
        {{"GREY", "title", "line"}, 2, "tintra: unknown color 'GREY'\n"},
        {{"", "title"}, 2, "tintra: unknown color ''\n"},
        {{"purple", ""}, 2, "tintra: unknown color 'purple'\n"},
        {{"purple", "title", "line"}, 2, "tintra: unknown color 'purple'\n"},
        {{"waitkey", "/dev/gpiochip0"}, 2, waitkey_usage},
        {{"waitkey", "/dev/gpiochip0", "256"}, 2, "tintra: bad line '256'\n"},
        {{"waitkey", "/dev/gpiochip0", "-1"}, 2, "tintra: bad line '-1'\n"},
        {{"waitkey", "/dev/gpiochip0", "0x100"}, 2, "tintra: bad line '0x100'\n"},
        {{"waitkey", "/dev/gpiochip0", "0x100", "0x3F200000", "1"},
         2,
         "tintra: bad line '0x100'\n"},
        {{"waitkey", "/dev/gpiochip0", "5", "0x3F200000"}, 2, pairs},
        {{"waitkey", "/dev/gpiochip0", "5", "0x3F200000", "1", "0x3F200004"}, 2, pairs},
        {seventeen, 2, pairs},
        {{"waitkey", "/dev/gpiochip0", "5", "0x100000000", "1"},
         2,
         "tintra: bad register value '0x100000000'\n"},
        {{"waitkey", "/dev/gpiochip0", "5", "0", "-4294967296"},
         2,
         "tintra: bad register value '-4294967296'\n"},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra(c.args);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(count_lines(run, "open "), 0u) << shown << run.trace;
    }
}

// Past the argument checks the display modes and the key wait end with 1 when
// the SPI device, the key's chip or /dev/mem is missing.
TEST(TintraArguments, AcceptedArgumentsGoOnToTheDevices)
{
    struct Case {
        std::vector<std::string> args;
        Env env;
        int status;
        std::string err;
    };
    const Env no_spi = {{"BOARDSIM_FAIL", "spi-open@1=ENOENT"}};
    const std::string no_spi_err =
        "tintra: /dev/spidev0.0 not available (No such file or directory)\n";
    const std::string missing = "/nonexistent/gpiochip9";
    std::vector<std::string> sixteen = {"waitkey", missing, "5"};
    for (int i = 1; i <= 16; ++i)
        sixteen.insert(sixteen.end(), {"0x3F200000", std::to_string(i)});
    const std::vector<Case> cases = {
        {{"diag"}, no_spi, 1, no_spi_err},
        {{"diag", "red", "title"}, no_spi, 1, no_spi_err},
        {{"red", "title"}, no_spi, 1, no_spi_err},
        {{"gray", "", "line"}, no_spi, 1, no_spi_err},
        {{"waitkey", missing, "0x14"},
         {},
         1,
         "tintra: " + missing + " not available (No such file or directory)\n"},
        {sixteen,
         {{"BOARDSIM_FAIL", "mem-open@1=ENOENT"}},
         1,
         "tintra: /dev/mem not available (No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra(c.args, c.env);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
}

TEST(TintraEnvironment, LineNumbersAndChips)
{
    struct Case {
        Env env;
        std::vector<std::string> requests;  // line requests in order
        size_t chip_opens;
        std::string err = "";
    };
    const std::string dc20 =
        "gpio request /dev/gpiochip1 line 20 output consumer \"tintra\" values=1/1 -> fd N";
    const std::string rst19 =
        "gpio request /dev/gpiochip1 line 19 output consumer \"tintra\" values=1/1 -> fd N";
    auto on = [](const std::string& chip, int line) {
        return "gpio request " + chip + " line " + std::to_string(line) +
               " output consumer \"tintra\" values=1/1 -> fd N";
    };
    const std::vector<Case> cases = {
        {{{"TINTRA_DC_LINE", "20x"}},
         {dc20, rst19},
         1,
         "tintra: TINTRA_DC_LINE '20x' is not a line number; using 20\n"},
        {{{"TINTRA_DC_LINE", "256"}},
         {dc20, rst19},
         1,
         "tintra: TINTRA_DC_LINE '256' is not a line number; using 20\n"},
        {{{"TINTRA_DC_LINE", "-1"}},
         {dc20, rst19},
         1,
         "tintra: TINTRA_DC_LINE '-1' is not a line number; using 20\n"},
        {{{"TINTRA_DC_LINE", ""}}, {dc20, rst19}, 1},
        {{{"TINTRA_DC_LINE", "7"}}, {on("/dev/gpiochip1", 7), rst19}, 1},
        {{{"TINTRA_DC_LINE", " 7"}}, {on("/dev/gpiochip1", 7), rst19}, 1},
        {{{"TINTRA_RST_LINE", "0"}}, {dc20, on("/dev/gpiochip1", 0)}, 1},
        {{{"TINTRA_DC_CHIP", ""}, {"TINTRA_RST_CHIP", ""}}, {dc20, rst19}, 1},
        {{{"TINTRA_DC_CHIP", "/dev/gpiochip0"}}, {on("/dev/gpiochip0", 20), rst19}, 2},
        {{{"TINTRA_RST_CHIP", "/dev//gpiochip1"}}, {dc20, on("/dev/gpiochip1", 19)}, 2},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip0"}, {"TINTRA_BL_LINE", "3"}},
         {dc20, rst19, on("/dev/gpiochip0", 3)},
         2},
        {{{"TINTRA_BL_LINE", "3"}}, {dc20, rst19}, 1},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip0"}}, {dc20, rst19}, 1},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip0"}, {"TINTRA_BL_LINE", "x"}},
         {dc20, rst19},
         1,
         "tintra: TINTRA_BL_LINE 'x' is not a line number; no backlight control\n"},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip0"}, {"TINTRA_BL_LINE", "-1"}},
         {dc20, rst19},
         1,
         "tintra: TINTRA_BL_LINE '-1' is not a line number; no backlight control\n"},
        {{{"TINTRA_BL_CHIP", ""}, {"TINTRA_BL_LINE", "3"}}, {dc20, rst19}, 1},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"diag"}, c.env);
        std::string shown = c.env[0].first + "='" + c.env[0].second + "'";
        EXPECT_EQ(run.status, 0) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(events(run, {"gpio request"}), c.requests) << shown;
        EXPECT_EQ(count_lines(run, "open /dev/gpiochip") + count_lines(run, "open /dev//gpiochip"),
                  c.chip_opens)
            << shown;
        EXPECT_EQ(full_chunks(run), 28u) << shown;
    }
}

// A line variable that is not taken is named on standard error, one line
// each, and the run is the default wiring's to the byte: the same devices,
// requests, bus traffic and status. Unset, empty and valid values say nothing.
TEST(TintraEnvironment, LineVariablesNotTakenAreNamedAndChangeNothingElse)
{
    struct Case {
        Env env;
        std::string err;
    };
    const std::string no_backlight = "is not a line number; no backlight control\n";
    const std::vector<Case> cases = {
        {{{"TINTRA_DC_LINE", "24x"}},
         "tintra: TINTRA_DC_LINE '24x' is not a line number; using 20\n"},
        {{{"TINTRA_DC_LINE", " "}}, "tintra: TINTRA_DC_LINE ' ' is not a line number; using 20\n"},
        {{{"TINTRA_RST_LINE", "0x13"}},
         "tintra: TINTRA_RST_LINE '0x13' is not a line number; using 19\n"},
        {{{"TINTRA_RST_LINE", "19 "}},
         "tintra: TINTRA_RST_LINE '19 ' is not a line number; using 19\n"},
        {{{"TINTRA_BL_LINE", "3x"}}, "tintra: TINTRA_BL_LINE '3x' " + no_backlight},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip0"}, {"TINTRA_BL_LINE", "300"}},
         "tintra: TINTRA_BL_LINE '300' " + no_backlight},
        {{{"TINTRA_DC_LINE", "twenty"}, {"TINTRA_RST_LINE", "-19"}, {"TINTRA_BL_LINE", "+"}},
         "tintra: TINTRA_DC_LINE 'twenty' is not a line number; using 20\n"
         "tintra: TINTRA_RST_LINE '-19' is not a line number; using 19\n"
         "tintra: TINTRA_BL_LINE '+' " +
             no_backlight},
        {{}, ""},
        {{{"TINTRA_DC_LINE", ""}, {"TINTRA_RST_LINE", ""}, {"TINTRA_BL_LINE", ""}}, ""},
        {{{"TINTRA_DC_LINE", "20"}, {"TINTRA_RST_LINE", " +19"}, {"TINTRA_BL_LINE", "3"}}, ""},
    };
    const BoardRun plain = tintra({"diag"});
    const std::vector<std::string> setup_prefixes = {"open ", "spi fd", "gpio request", "close "};
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const Case& c : cases) {
        BoardRun run = tintra({"diag"}, c.env);
        std::string shown = c.env.empty() ? "unset" : c.env[0].first + "='" + c.env[0].second + "'";
        EXPECT_EQ(run.status, 0) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(events(run, setup_prefixes), events(plain, setup_prefixes)) << shown;
        EXPECT_EQ(events(run, bus_prefixes), display_bus()) << shown;
        EXPECT_EQ(run.png, plain.png) << shown;
    }
    // a device failure after them keeps its own message and status
    BoardRun failed =
        tintra({"diag"}, {{"TINTRA_DC_LINE", "24x"}, {"BOARDSIM_FAIL", "spi-open@1=ENOENT"}});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "tintra: TINTRA_DC_LINE '24x' is not a line number; using 20\n"
                          "tintra: /dev/spidev0.0 not available (" +
                              strerror_text(ENOENT) + ")\n");
}

TEST(TintraEnvironment, BacklightLineDrivesHighAndItsChipIsClosed)
{
    Env wired = {{"BOARDSIM_PANEL_BL", "/dev/gpiochip0:3"},
                 {"TINTRA_BL_CHIP", "/dev/gpiochip0"},
                 {"TINTRA_BL_LINE", "3"}};
    BoardRun lit = tintra({"diag"}, wired);
    EXPECT_EQ(count(lit.png, rgb_of(0xFFFF)), 9600u) << lit.err;
    EXPECT_TRUE(has_line(lit, "gpio level /dev/gpiochip0 line 3 = 1"));
    EXPECT_EQ(count_lines(lit, "gpio set /dev/gpiochip0"), 0u);  // nothing else touches it
    // at the end the three lines are still held by tintra
    std::vector<std::string> held = {
        "end gpio /dev/gpiochip0 line 3 output level 1 consumer \"tintra\"",
        "end gpio /dev/gpiochip1 line 19 output level 1 consumer \"tintra\"",
        "end gpio /dev/gpiochip1 line 20 output level 1 consumer \"tintra\"",
    };
    EXPECT_EQ(events(lit, {"end gpio"}), held);
    EXPECT_EQ(events(lit, {"close "}), (std::vector<std::string>{"close fd N (gpio chip)"}));
    EXPECT_EQ(count_lines(lit, "gpio release"), 0u);
}

TEST(TintraEnvironment, PanelWiredToOtherLinesStillShowsThePicture)
{
    BoardRun run = tintra({"diag"}, {{"TINTRA_DC_CHIP", "/dev/gpiochip0"},
                                     {"TINTRA_DC_LINE", "7"},
                                     {"TINTRA_RST_LINE", "0x05"},  // not a decimal number: line 19
                                     {"BOARDSIM_PANEL_DC", "/dev/gpiochip0:7"}});
    EXPECT_EQ(count(run.png, rgb_of(0xFFFF)), 9600u) << run.trace;
}

TEST(TintraDeviceFailures, DisplayModesExitOneUnlessTheFrameWentOutWhole)
{
    struct Case {
        Env env;
        std::string err;
        size_t frame_chunks;  // 4096-byte transfers that went out
        int status;           // 1 when the failure ends the run before the whole frame is sent
    };
    const std::string eio = strerror_text(EIO), ebusy = strerror_text(EBUSY),
                      enoent = strerror_text(ENOENT);
    const std::vector<Case> cases = {
        {{{"BOARDSIM_FAIL", "spi-open@1=ENOENT"}},
         "tintra: /dev/spidev0.0 not available (" + enoent + ")\n",
         0, 1},
        {{{"BOARDSIM_FAIL", "spi-speed@1=EINVAL"}},
         "tintra: spi setup failed (" + strerror_text(EINVAL) + ")\n",
         0, 1},
        {{{"BOARDSIM_FAIL", "spi-mode@1=EIO"}}, "tintra: spi setup failed (" + eio + ")\n", 0, 1},
        {{{"BOARDSIM_FAIL", "spi-bits@1=EPERM"}},
         "tintra: spi setup failed (" + strerror_text(EPERM) + ")\n",
         0, 1},
        {{{"BOARDSIM_FAIL", "gpio-open@1=EACCES"}},
         "tintra: /dev/gpiochip1 not available (" + strerror_text(EACCES) + ")\n",
         0, 1},
        {{{"TINTRA_DC_CHIP", "/dev/gpiochip9"}},
         "tintra: /dev/gpiochip9 not available (" + enoent + ")\n",
         0, 1},
        {{{"TINTRA_RST_CHIP", "/dev/gpiochip8"}},
         "tintra: /dev/gpiochip8 not available (" + enoent + ")\n",
         0, 1},
        {{{"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}},
         "tintra: gpio request failed (" + ebusy + ")\ntintra: display GPIO request failed\n",
         0, 1},
        {{{"TINTRA_RST_LINE", "20"}},
         "tintra: gpio request failed (" + ebusy + ")\ntintra: display GPIO request failed\n",
         0, 1},
        {{{"TINTRA_DC_LINE", "40"}},
         "tintra: gpio request failed (" + strerror_text(EINVAL) +
             ")\ntintra: display GPIO request failed\n",
         0, 1},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip9"}, {"TINTRA_BL_LINE", "3"}},
         "tintra: /dev/gpiochip9 not available (" + enoent + ")\n",
         28, 0},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip1"}, {"TINTRA_BL_LINE", "20"}},
         "tintra: gpio request failed (" + ebusy + ")\ntintra: backlight request failed\n",
         28, 0},
        {{{"BOARDSIM_FAIL", "gpio-set@1=EIO"}}, "tintra: gpio set failed (" + eio + ")\n", 28, 0},
        // the 35th transfer is the first frame chunk: 15 commands, 13 parameter
        // writes, INVON, two windows of two transfers each, RAMWR
        {{{"BOARDSIM_FAIL", "spi-transfer@37=EIO"}},
         "tintra: spi transfer failed (" + eio + ")\ntintra: framebuffer write failed\n",
         2, 1},
        {{{"BOARDSIM_FAIL", "spi-transfer@63=ETIMEDOUT"}},
         "tintra: spi transfer failed (" + strerror_text(ETIMEDOUT) +
             ")\ntintra: framebuffer write failed\n",
         28, 1},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"diag"}, c.env);
        std::string shown = c.env[0].first + "=" + c.env[0].second;
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(count_lines(run, "spi dc=1 len 4096"), c.frame_chunks) << shown;
    }
}

TEST(TintraDeviceFailures, EarlyFailuresStopBeforeTheirNextStep)
{
    BoardRun speed = tintra({"diag"}, {{"BOARDSIM_FAIL", "spi-speed@1=EINVAL"}});
    EXPECT_EQ(count_lines(speed, "spi fd"), 1u);  // mode and word size not tried
    EXPECT_EQ(count_lines(speed, "open /dev/gpiochip"), 0u);
    BoardRun refused = tintra({"diag"}, {{"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}});
    EXPECT_EQ(count_lines(refused, "gpio request"), 2u);  // the RST request is still made
    EXPECT_EQ(count_lines(refused, "gpio set"), 0u);      // no reset pulse
    EXPECT_EQ(count_lines(refused, "spi dc="), 0u);
}

TEST(TintraDeviceFailures, FailedTableWriteSkipsTheRestButSendsTheFrame)
{
    // transfer 2 is MADCTL's parameter; transfer 1 is its command byte
    BoardRun param = tintra({"diag"}, {{"BOARDSIM_FAIL", "spi-transfer@2=EIO"}});
    EXPECT_EQ(param.status, 0);
    EXPECT_EQ(param.err, "tintra: spi transfer failed (" + strerror_text(EIO) + ")\n");
    std::vector<std::string> spi = events(param, {"spi dc="});
    ASSERT_GE(spi.size(), 3u);
    EXPECT_EQ(spi[0], "spi dc=0 len 1: 36");
    EXPECT_EQ(spi[1], "spi dc=0 len 1: 21");  // straight to INVON
    EXPECT_EQ(count_lines(param, "spi dc=1 len 4096"), 28u);
    EXPECT_EQ(count_lines(param, "wait 150000 us"), 1u);  // only the reset's

    BoardRun cmd = tintra({"diag"}, {{"BOARDSIM_FAIL", "spi-transfer@1=EIO"}});
    EXPECT_EQ(cmd.status, 0);
    EXPECT_EQ(cmd.err, "tintra: spi transfer failed (" + strerror_text(EIO) + ")\n");
    EXPECT_EQ(events(cmd, {"spi dc="})[0], "spi dc=1 len 1: 70");  // the parameters still go
    EXPECT_EQ(count_lines(cmd, "spi dc=1 len 4096"), 28u);
}

TEST(TintraDeviceFailures, OutOfMemory)
{
    BoardRun run = tintra({"red", "A"}, {{"BOARDSIM_FAIL", "alloc@1=ENOMEM"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tintra: out of memory\n");
    EXPECT_EQ(count_lines(run, "spi dc=0 len 1: 21"), 1u);  // INVON went out before the allocation
    EXPECT_EQ(count_lines(run, "spi dc=0 len 1: 2A"), 0u);
    // the board's own allocations (trace, picture) never fail
    BoardRun every = tintra({"red", "A"}, {{"BOARDSIM_FAIL", "alloc@1+=ENOMEM"}});
    EXPECT_EQ(every.err, "tintra: out of memory\n");
    EXPECT_EQ(every.png.size(), 240u * 240u * 3u);
    EXPECT_NE(every.trace.find("end panel"), std::string::npos);
}

TEST(TintraKeyWait, StoresInOrderThenPollsUntilLow)
{
    BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1", "0x3F200008",
                           "0xFFFFFFFF", "0x3F200004", "2"},
                          {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=1*3,0"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> expected = {
        "open /dev/mem O_RDWR -> fd N (mem)",
        "mem map 0x3F200000 length 4096 PROT_READ|PROT_WRITE MAP_SHARED -> ok",
        "mem store 0x3F200004 = 0x00000001 (was 0xC0DFFFFB)",
        "mem unmap 0x3F200000 length 4096",
        "close fd N (mem)",
        "open /dev/mem O_RDWR -> fd N (mem)",
        "mem map 0x3F200000 length 4096 PROT_READ|PROT_WRITE MAP_SHARED -> ok",
        "mem store 0x3F200008 = 0xFFFFFFFF (was 0xC0DFFFF7)",
        "mem unmap 0x3F200000 length 4096",
        "close fd N (mem)",
        "open /dev/mem O_RDWR -> fd N (mem)",
        "mem map 0x3F200000 length 4096 PROT_READ|PROT_WRITE MAP_SHARED -> ok",
        "mem store 0x3F200004 = 0x00000002 (was 0x00000001)",
        "mem unmap 0x3F200000 length 4096",
        "close fd N (mem)",
        "open /dev/gpiochip0 O_RDWR -> fd N (gpio chip)",
        "gpio request /dev/gpiochip0 line 5 input consumer \"tintra\" -> fd N",
        "wait 100000 us",
        "gpio get /dev/gpiochip0 line 5 = 1",
        "wait 50000 us",
        "gpio get /dev/gpiochip0 line 5 = 1",
        "wait 50000 us",
        "gpio get /dev/gpiochip0 line 5 = 1",
        "wait 50000 us",
        "gpio get /dev/gpiochip0 line 5 = 0",
        "close fd N (gpio line request)",
        "gpio release /dev/gpiochip0 line 5",
        "close fd N (gpio chip)",
    };
    EXPECT_EQ(events(run, {"open ", "mem ", "close ", "gpio ", "wait ", "spi "}), expected)
        << run.trace;
}

TEST(TintraKeyWait, PressedAtOnceAndWithoutRegisters)
{
    BoardRun run =
        tintra({"waitkey", "/dev/gpiochip0", "5"}, {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count_lines(run, "open /dev/mem"), 0u);
    EXPECT_EQ(events(run, {"wait ", "gpio get"}),
              (std::vector<std::string>{"wait 100000 us", "gpio get /dev/gpiochip0 line 5 = 0"}));
}

TEST(TintraKeyWait, MappingCoversTheWholeWord)
{
    struct Case {
        const char* address;
        const char* map;
    };
    const Case cases[] = {
        {"0x20000FFC", "mem map 0x20000000 length 4096"},
        {"0x20000FFD", "mem map 0x20000000 length 8192"},
        {"0x20000FFE", "mem map 0x20000000 length 8192"},
        {"0x20000FFF", "mem map 0x20000000 length 8192"},
        {"0xFE201000", "mem map 0xFE201000 length 4096"},  // above 2 GiB on a 32-bit board
        {"536875008", "mem map 0x20001000 length 4096"},   // decimal
        {"0x1ffff", "mem map 0x0001F000 length 8192"},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5", c.address, "0x11223344"},
                              {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
        EXPECT_EQ(run.status, 0) << c.address << run.err;
        std::vector<std::string> maps = events(run, {"mem map"});
        ASSERT_EQ(maps.size(), 1u) << c.address;
        EXPECT_EQ(maps[0], std::string(c.map) + " PROT_READ|PROT_WRITE MAP_SHARED -> ok");
        EXPECT_GE(count_lines(run, "mem store"), 1u) << c.address;
    }
    BoardRun two = tintra({"waitkey", "/dev/gpiochip0", "5", "0x20000FFE", "0xAABBCCDD"},
                          {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(events(two, {"mem store"}),
              (std::vector<std::string>{"mem store 0x20000FFC = 0xCCDDF003 (was 0xDFFFF003)",
                                        "mem store 0x20001000 = 0xDFFFAABB (was 0xDFFFEFFF)"}));
}

TEST(TintraKeyWait, LineArgumentsAndPairCounts)
{
    struct Case {
        std::string line;
        std::string requested;
    };
    const Case lines[] = {{"0x14", "20"}, {"024", "20"}, {"20", "20"}, {"+17", "17"},
                          {"0X11", "17"}, {"-0", "0"},   {"255", "255"}, {" 9", "9"}};
    for (const Case& c : lines) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip4", c.line},
                              {{"BOARDSIM_CHIPS", "/dev/gpiochip4:256,/dev/gpiochip1:32"},
                               {"BOARDSIM_INPUT", "/dev/gpiochip4:" + c.requested + "=0"}});
        EXPECT_EQ(run.status, 0) << c.line << run.err;
        EXPECT_EQ(events(run, {"gpio request"}),
                  std::vector<std::string>{"gpio request /dev/gpiochip4 line " + c.requested +
                                           " input consumer \"tintra\" -> fd N"})
            << c.line;
    }
    std::vector<std::string> sixteen = {"waitkey", "/dev/gpiochip0", "5"};
    for (int i = 0; i < 16; ++i) {
        sixteen.push_back(std::to_string(0x1000 + 4 * i));
        sixteen.push_back(std::to_string(i));
    }
    BoardRun run = tintra(sixteen, {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_lines(run, "mem store"), 16u);
    EXPECT_EQ(count_lines(run, "open /dev/mem"), 16u);
}

// A line argument that is not wholly a number is refused as a register
// argument is: status 2 and its name, before /dev/mem or the chip is opened
// and before any register is written. (strtol read "abc" as line 0 and "17x"
// as line 17, both of which read low here.)
TEST(TintraKeyWait, LineThatIsNotWhollyANumberWritesNothing)
{
    const char* const typos[] = {"abc", "17x", "", " ", "1 7", "17 ", "0x", "08", "1e1", "-"};
    for (const char* typo : typos) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip0", typo, "0x3F200004", "1"},
                              {{"BOARDSIM_INPUT", "/dev/gpiochip0:0=0;/dev/gpiochip0:1=0;"
                                                  "/dev/gpiochip0:17=0"},
                               {"BOARDSIM_MAX_READS", "5"}});
        EXPECT_EQ(run.status, 2) << "'" << typo << "'";
        EXPECT_EQ(run.err, "tintra: bad line '" + std::string(typo) + "'\n");
        EXPECT_EQ(run.out, "") << "'" << typo << "'";
        EXPECT_EQ(count_lines(run, "open "), 0u) << "'" << typo << "'" << run.trace;
        EXPECT_EQ(count_lines(run, "mem "), 0u) << "'" << typo << "'";
    }
}

TEST(TintraKeyWait, DeviceFailuresExitOne)
{
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string err;
        size_t stores;
    };
    const std::vector<std::string> one_pair = {"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1"};
    const std::vector<std::string> two_pairs = {"waitkey", "/dev/gpiochip0", "5", "0x3F200004",
                                                "1",       "0x3F20001C",     "3"};
    const std::vector<Case> cases = {
        {one_pair,
         {{"BOARDSIM_FAIL", "mem-open@1=EACCES"}},
         "tintra: /dev/mem not available (" + strerror_text(EACCES) + ")\n",
         0},
        {one_pair,
         {{"BOARDSIM_FAIL", "mem-mmap@1=EINVAL"}},
         "tintra: /dev/mem mmap of 0x3F200004 failed (" + strerror_text(EINVAL) + ")\n",
         0},
        {two_pairs,
         {{"BOARDSIM_FAIL", "mem-mmap@2=ENOMEM"}},
         "tintra: /dev/mem mmap of 0x3F20001C failed (" + strerror_text(ENOMEM) + ")\n",
         1},
        {{"waitkey", "/dev/gpiochip9", "5", "0x3F200004", "1"},
         {},
         "tintra: /dev/gpiochip9 not available (" + strerror_text(ENOENT) + ")\n",
         1},
        {one_pair,
         {{"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}},
         "tintra: gpio input request failed (" + strerror_text(EBUSY) + ")\n",
         1},
        {{"waitkey", "/dev/gpiochip0", "40"},
         {},
         "tintra: gpio input request failed (" + strerror_text(EINVAL) + ")\n",
         0},
        {one_pair,
         {{"BOARDSIM_FAIL", "gpio-get@3=EIO"}, {"BOARDSIM_INPUT", "/dev/gpiochip0:5=1"}},
         "tintra: gpio read failed (" + strerror_text(EIO) + ")\n",
         1},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra(c.args, c.env);
        std::string shown = c.args[1] + (c.env.empty() ? "" : " " + c.env[0].second);
        EXPECT_EQ(run.status, 1) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(count_lines(run, "mem store"), c.stores) << shown;
        EXPECT_EQ(count_lines(run, "open /dev/spidev"), 0u) << shown;
    }
    // a refused input request closes the chip; a failed read closes the line
    BoardRun refused = tintra(one_pair, {{"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}});
    EXPECT_EQ(events(refused, {"close "}),
              (std::vector<std::string>{"close fd N (mem)", "close fd N (gpio chip)"}));
    BoardRun unread =
        tintra({"waitkey", "/dev/gpiochip0", "5"}, {{"BOARDSIM_FAIL", "gpio-get@1=EIO"}});
    EXPECT_EQ(events(unread, {"close "}),
              (std::vector<std::string>{"close fd N (gpio line request)"}));
}

TEST(TintraKeyWait, NoTimeOut)
{
    BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5"}, {{"BOARDSIM_MAX_READS", "500"}});
    EXPECT_EQ(run.status, 124);  // the board gave up; tintra was still polling
    EXPECT_EQ(count_lines(run, "wait 50000 us"), 500u);
}

// ---- image mode and rotation ----------------------------------------------------

// A picture of w x h pixels whose every pixel differs from its neighbours in
// each colour, so that a pixel out of place or a wrong level shows.
std::string pattern_rgb(int w, int h)
{
    std::string rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb.push_back(static_cast<char>((x * 7 + y) & 0xFF));
            rgb.push_back(static_cast<char>((x * 3 + y * 5) & 0xFF));
            rgb.push_back(static_cast<char>((x ^ (y * 11)) & 0xFF));
        }
    return rgb;
}

// The picture placed on black as the rules say, each colour rounded to its
// nearest RGB565 level.
Frame reference_image(int w, int h, const std::string& rgb)
{
    Frame frame(240 * 240, 0);
    const int left = static_cast<int>(std::floor((240 - w) / 2.0));
    const int top = static_cast<int>(std::floor((240 - h) / 2.0));
    auto level = [](unsigned char v, int top_level) {
        return static_cast<unsigned>(std::lround(v * top_level / 255.0));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int fx = left + x, fy = top + y;
            if (fx < 0 || fx >= 240 || fy < 0 || fy >= 240)
                continue;
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(w) +
                               static_cast<size_t>(x)) * 3;
            const auto* p = reinterpret_cast<const unsigned char*>(rgb.data() + at);
            frame[static_cast<size_t>(fy) * 240 + static_cast<size_t>(fx)] =
                static_cast<uint16_t>(level(p[0], 31) << 11 | level(p[1], 63) << 5 |
                                      level(p[2], 31));
        }
    return frame;
}

Frame reference_diag()
{
    Frame frame(240 * 240, 0);
    auto fill = [&frame](int x0, int y0, int w, int h, uint16_t colour) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                frame[static_cast<size_t>(y) * 240 + static_cast<size_t>(x)] = colour;
    };
    fill(0, 100, 240, 40, 0xFFFF);
    fill(200, 0, 40, 40, 0xF800);
    fill(0, 200, 40, 40, 0x07E0);
    return frame;
}

// Every rotation shows the whole picture upright when the glass is looked at
// turned as the panel is mounted: the default's quarter turn back, less the
// rotation.
TEST(TintraRotation, EveryRotationShowsEveryPictureUprightAndWhole)
{
    test_support::TempDir dir("tintra-rotation");
    const std::string picture = pattern_rgb(243, 231);
    test_support::write_file(dir / "p.ppm", "P6\n243 231\n255\n" + picture);
    struct Picture {
        std::vector<std::string> args;
        Frame frame;
    };
    const Picture pictures[] = {
        {{"magenta", "A0!ag", "Ag0!aAg0!aAg0!a", "a0"},
         reference_text(0xF81F, "A0!ag", {"Ag0!aAg0!aAg0!a", "a0"})},
        {{"diag"}, reference_diag()},
        {{"image", dir / "p.ppm"}, reference_image(243, 231, picture)},
    };
    const std::pair<const char*, const char*> rotations[] = {
        {"", "270"}, {"0", "270"}, {"90", "180"}, {"180", "90"}, {"270", "0"}};
    for (const auto& [degrees, png_turn] : rotations) {
        for (const Picture& p : pictures) {
            BoardRun run =
                tintra(p.args, {{"TINTRA_ROTATION", degrees}, {"BOARDSIM_PNG_TURN", png_turn}});
            std::string shown = std::string(degrees) + " " + p.args[0];
            EXPECT_EQ(run.status, 0) << shown << run.err;
            EXPECT_EQ(run.err, "") << shown;
            ASSERT_FALSE(run.png.empty()) << shown;
            EXPECT_EQ(differences(run.png, p.frame), 0u) << shown;
            EXPECT_EQ(count_lines(run, "panel warning"), 0u) << shown;
            // every pixel of the frame went to memory the glass shows
            EXPECT_EQ(count_lines(run, "panel 2C RAMWR 57600 pixel(s)"), 1u) << shown;
        }
    }
}

// Rotation 0, given or not, is today's traffic to the byte; the others change
// only MADCTL's byte and the two windows.
TEST(TintraRotation, OnlyMadctlAndTheWindowsChange)
{
    for (const char* degrees : {"", "0"}) {
        BoardRun run = tintra({"diag"}, {{"TINTRA_ROTATION", degrees}});
        EXPECT_EQ(events(run, bus_prefixes), display_bus()) << degrees;
    }
    struct Case {
        const char* degrees;
        std::string madctl, columns, rows;
    };
    const Case cases[] = {{"90", "D0", "00 00 00 EF", "00 50 01 3F"},
                          {"180", "B0", "00 50 01 3F", "00 00 00 EF"},
                          {"270", "10", "00 00 00 EF", "00 00 00 EF"}};
    for (const Case& c : cases) {
        BoardRun run = tintra({"diag"}, {{"TINTRA_ROTATION", c.degrees}});
        std::vector<std::string> bus = display_bus();
        for (std::string& line : bus) {
            if (line == "spi dc=1 len 1: 70")
                line = "spi dc=1 len 1: " + c.madctl;
        }
        auto window = std::find(bus.begin(), bus.end(), "spi dc=1 len 4: 00 00 00 EF");
        ASSERT_NE(window, bus.end());
        *window = "spi dc=1 len 4: " + c.columns;
        window = std::find(window + 1, bus.end(), "spi dc=1 len 4: 00 00 00 EF");
        ASSERT_NE(window, bus.end());
        *window = "spi dc=1 len 4: " + c.rows;
        EXPECT_EQ(events(run, bus_prefixes), bus) << c.degrees;
    }
}

TEST(TintraRotation, InvalidValuesEndBeforeAnyDevice)
{
    for (const char* degrees : {"45", "360", "-90", " 90", "90 ", "090", "0x5A", "ninety"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"diag"}, std::vector<std::string>{"red", "A"},
              std::vector<std::string>{"image", "-"}}) {
            BoardRun run = tintra(args, {{"TINTRA_ROTATION", degrees}});
            EXPECT_EQ(run.status, 2) << degrees;
            EXPECT_EQ(run.err, "tintra: bad TINTRA_ROTATION '" + std::string(degrees) +
                                   "' (0, 90, 180 or 270)\n");
            EXPECT_EQ(count_lines(run, "open "), 0u) << degrees;
        }
    }
    // the key wait does not touch the panel and does not look at it
    BoardRun key = tintra({"waitkey", "/dev/gpiochip0", "5"},
                          {{"TINTRA_ROTATION", "45"}, {"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(key.status, 0) << key.err;
}

TEST(TintraImage, PicturesFromFilesAndStandardInputPixelForPixel)
{
    test_support::TempDir dir("tintra-image");
    struct Case {
        std::string name;
        std::string header;  // empty: raw
        int w, h;
        std::string after;  // bytes after the pixels
        bool from_stdin;
    };
    const Case cases[] = {
        // centred on black: odd margins round toward the top left
        {"small", "P6 5 3 255\n", 5, 3, "", true},
        {"comments", "P6#a\n# b\n7\t#c\n\r4\n#d\n255\r", 7, 4, "", false},
        // cropped: the picture starts left of and above the frame
        {"wide", "P6\n4096 1\n255\n", 4096, 1, "", false},
        {"cropped", "P6\n241 243\n255\n", 241, 243, "more bytes are not read", false},
        {"tall", "P6 1 4096 255 ", 1, 4096, "", true},
        {"raw", "", 240, 240, "", true},
        {"raw file", "", 240, 240, "", false},
    };
    for (const Case& c : cases) {
        const std::string rgb = pattern_rgb(c.w, c.h);
        const std::string content = c.header + rgb + c.after;
        std::string path = "-";
        if (!c.from_stdin) {
            path = dir / "picture";
            test_support::write_file(path, content);
        }
        BoardRun run = tintra_upright({"image", path}, {}, c.from_stdin ? content : "");
        EXPECT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        ASSERT_FALSE(run.png.empty()) << c.name;
        EXPECT_EQ(differences(run.png, reference_image(c.w, c.h, rgb)), 0u) << c.name;
        // the same traffic as any other picture
        std::vector<std::string> bus = events(run, bus_prefixes);
        EXPECT_EQ(bus, display_bus()) << c.name;
    }
}

// Every level of each colour, through the program: a 256 x 1 grey ramp and
// its reverse, each pixel one level.
TEST(TintraImage, EachColourGoesToItsNearestLevel)
{
    std::string rgb;
    for (int v = 0; v < 256; ++v)
        rgb += {static_cast<char>(v), static_cast<char>(255 - v), static_cast<char>(v)};
    BoardRun run = tintra_upright({"image", "-"}, {}, "P6 256 1 255\n" + rgb);
    ASSERT_FALSE(run.png.empty()) << run.err;
    EXPECT_EQ(differences(run.png, reference_image(256, 1, rgb)), 0u);
    // the ramp starts 8 pixels left of the frame, on row 119: value 8 is
    // red and blue level 1 (0.97, where cutting off would give 0) and 247
    // green 61 (61.02); 13 is level 2 (1.58) and 242 green 60 (59.79)
    EXPECT_EQ(pixel(run.png, 0, 119), rgb_of(1 << 11 | 61 << 5 | 1));
    EXPECT_EQ(pixel(run.png, 5, 119), rgb_of(2 << 11 | 60 << 5 | 2));
}

TEST(TintraImage, BadInputsEndBeforeAnyDevice)
{
    test_support::TempDir dir("tintra-image");
    const std::string pixels12 = pattern_rgb(2, 2);
    struct Case {
        std::string input;
        std::string err;  // after "tintra: image '-': "
    };
    const std::string bad = "bad PPM header";
    const std::vector<Case> cases = {
        {"", "neither a P6 PPM nor 172800 bytes of 240x240 RGB24 (0 bytes)"},
        {"P", "neither a P6 PPM nor 172800 bytes of 240x240 RGB24 (1 bytes)"},
        {"P5 2 2 255\n" + pixels12, "neither a P6 PPM nor 172800 bytes of 240x240 RGB24 (23 bytes)"},
        {std::string(172799, '\0'),
         "neither a P6 PPM nor 172800 bytes of 240x240 RGB24 (172799 bytes)"},
        {std::string(172801, '\0'),
         "neither a P6 PPM nor 172800 bytes of 240x240 RGB24 (172801 bytes)"},
        {"P6", bad},
        {"P62 2 255\n" + pixels12, bad},
        {"P6 2 2 255", bad},
        {"P6 2 2 255#\n" + pixels12, bad},
        {"P6 2 x 255\n" + pixels12, bad},
        {"P6 -2 2 255\n" + pixels12, bad},
        {"P6 2 2\n", bad},
        {"P6 2 2 65535\n" + pixels12, "maxval 65535, only 255 is taken"},
        {"P6 2 2 1\n" + pixels12, "maxval 1, only 255 is taken"},
        {"P6 0 2 255\n", "0x2 is outside 1x1 to 4096x4096"},
        {"P6 4097 1 255\n", "4097x1 is outside 1x1 to 4096x4096"},
        {"P6 1 4097 255\n", "1x4097 is outside 1x1 to 4096x4096"},
        {"P6 99999999999999999999 1 255\n", "1000000+x1 is outside 1x1 to 4096x4096"},
        {"P6 2 2 255\n" + pixels12.substr(0, 11), "truncated, 11 of 12 pixel bytes"},
        {"P6 4096 4096 255\n", "truncated, 0 of 50331648 pixel bytes"},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"image", "-"}, {}, c.input);
        std::string shown = c.input.substr(0, 24);
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_EQ(run.err, "tintra: image '-': " + c.err + "\n") << shown;
        EXPECT_EQ(count_lines(run, "open "), 0u) << shown;
    }
    // the same checks for a file; a file that cannot be opened or read
    test_support::write_file(dir / "short.ppm", "P6 2 2 255\n" + pixels12.substr(0, 5));
    const std::pair<std::string, std::string> files[] = {
        {dir / "short.ppm", "tintra: image '" + dir / "short.ppm" +
                                "': truncated, 5 of 12 pixel bytes\n"},
        {dir / "missing", "tintra: cannot open image '" + dir / "missing" + "' (" +
                              strerror_text(ENOENT) + ")\n"},
        {dir.path, "tintra: cannot read image '" + dir.path + "' (" + strerror_text(EISDIR) +
                       ")\n"},
    };
    for (const auto& [path, err] : files) {
        BoardRun run = tintra({"image", path});
        EXPECT_EQ(run.status, 2) << path;
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(count_lines(run, "open "), 0u) << path;
    }
    // no file, or more than one: the image usage
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"image"}, std::vector<std::string>{"image", "a", "b"}}) {
        BoardRun run = tintra(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "usage: tintra image <file> | image -\n");
        EXPECT_EQ(count_lines(run, "open "), 0u);
    }
}

TEST(TintraImage, DeviceFailuresAfterTheImageWasRead)
{
    BoardRun run = tintra({"image", "-"}, {{"BOARDSIM_FAIL", "spi-transfer@40=EIO"}},
                          "P6 1 1 255\n\xFF\xFF\xFF");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tintra: spi transfer failed (" + strerror_text(EIO) +
                           ")\ntintra: framebuffer write failed\n");
    // the frame is allocated before any device is opened
    BoardRun memory = tintra({"image", "-"}, {{"BOARDSIM_FAIL", "alloc@1=ENOMEM"}},
                             "P6 1 1 255\n\xFF\xFF\xFF");
    EXPECT_EQ(memory.status, 1);
    EXPECT_EQ(memory.err, "tintra: out of memory\n");
    EXPECT_EQ(count_lines(memory, "open "), 0u);
}

TEST(TintraVersion, PrintsTheToolkitVersionAndTouchesNothing)
{
    BoardRun run = tintra({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "tintra " TOOLKIT_VERSION "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(count_lines(run, "open "), 0u);
    // other forms stay as they were
    EXPECT_EQ(tintra({"--version", "x"}).err, "tintra: unknown color '--version'\n");
    EXPECT_EQ(tintra({"-V"}).err, usage);
}

// What tintra writes to standard output must go out: a full disk or a closed
// descriptor ends --version with 1 and the system's reason. Modes that write
// nothing there keep their own status and messages whatever it is. No board:
// none of these runs reaches a device.
TEST(TintraStandardOutput, AWriteThatFailsEndsWithOneAndSaysWhy)
{
    struct Case {
        std::vector<std::string> args;
        const char* redirection;  // of the shell that starts tintra
        int status;
        std::string err;
    };
    const std::string cannot = "tintra: cannot write standard output (";
    const std::string full = cannot + strerror_text(ENOSPC) + ")\n";
    const std::string closed = cannot + strerror_text(EBADF) + ")\n";
    const std::vector<Case> cases = {
        {{"--version"}, ">/dev/full", 1, full},
        {{"--version"}, ">&-", 1, closed},
        {{"--version"}, ">/dev/null", 0, ""},
        {{"waitkey"}, ">/dev/full", 2, waitkey_usage},
        {{"waitkey"}, ">&-", 2, waitkey_usage},
        {{}, ">/dev/full", 2, usage},
        {{"waitkey", "/dev/gpiochip0", "5", "0x3F200000"},
         ">&-",
         2,
         "tintra: register args must be addr/value pairs\n"},
        {{"purple", "title"}, ">/dev/full", 2, "tintra: unknown color 'purple'\n"},
    };
    for (const Case& c : cases) {
        test_support::Command command;
        command.wrapper = {"sh", "-c", std::string("exec \"$@\" ") + c.redirection, "sh"};
        command.program = TINTRA_PROGRAM;
        command.args = c.args;
        const test_support::ProgramResult run = test_support::run_program(command);
        const std::string shown = testing::PrintToString(c.args) + " " + c.redirection;
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
    }
}

// The frame goes out in transfers of the size spidev's bufsiz parameter file
// gives (what the driver accepts), or of 4096 bytes when the file is missing
// or holds no size; the picture is the same.
TEST(TintraTransfers, FrameChunksFollowTheDriversBufferSize)
{
    struct Case {
        Env env;
        std::vector<std::string> frame;  // the frame's transfers after RAMWR
    };
    auto chunks = [](size_t size, size_t count, size_t last) {
        std::vector<std::string> out(count, "spi dc=1 len " + std::to_string(size));
        if (last != 0)
            out.push_back("spi dc=1 len " + std::to_string(last));
        return out;
    };
    const std::vector<Case> cases = {
        {{}, chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}}, chunks(65536, 1, 49664)},
        {{{"BOARDSIM_SPI_BUFSIZ", "115200"}}, chunks(115200, 1, 0)},
        {{{"BOARDSIM_SPI_BUFSIZ", "4194304"}}, chunks(115200, 1, 0)},
        {{{"BOARDSIM_SPI_BUFSIZ", "1000"}}, chunks(1000, 115, 200)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "32768"}},
         chunks(32768, 3, 16896)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "none"}},
         chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "0\n"}},
         chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "8192x\n"}},
         chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "-1\n"}},
         chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "99999999999\n"}},
         chunks(4096, 28, 512)},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra_upright({"diag"}, c.env);
        std::string shown = c.env.empty() ? "default" : c.env.back().second;
        EXPECT_EQ(run.status, 0) << shown << run.err;
        EXPECT_EQ(run.err, "") << shown;
        std::vector<std::string> spi = events(run, {"spi dc="});
        auto ramwr = std::find(spi.begin(), spi.end(), "spi dc=0 len 1: 2C");
        ASSERT_NE(ramwr, spi.end()) << shown;
        EXPECT_EQ(std::vector<std::string>(ramwr + 1, spi.end()), c.frame) << shown;
        EXPECT_EQ(differences(run.png, reference_diag()), 0u) << shown;
    }
    // a file that says more than the driver takes: the driver refuses the
    // first frame transfer, as spidev does
    BoardRun lie = tintra({"diag"}, {{"BOARDSIM_SPIDEV_BUFSIZ_FILE", "8192\n"}});
    EXPECT_EQ(lie.status, 1);
    EXPECT_EQ(lie.err, "tintra: spi transfer failed (" + strerror_text(EMSGSIZE) +
                           ")\ntintra: framebuffer write failed\n");
}

// With any TINTRA_KEY_* variable the key's line is requested for falling
// edges, with its bias and debounce, and tintra waits in poll for an edge:
// the board's timed line levels (milliseconds from the request) with their
// bounces, and the time-out's own status.
// The polls and events of a run; a poll's time-out in milliseconds, which
// counts from the line's request on the program's own clock, shows as
// "timeout T ms" once it is checked to lie within 100 ms below `limit`.
std::vector<std::string> edge_waits(const BoardRun& run, long limit)
{
    std::vector<std::string> lines = events(run, {"gpio poll", "gpio event"});
    for (std::string& line : lines) {
        const size_t at = line.find(" timeout ");
        if (at == std::string::npos || line.compare(at, 12, " timeout -1 ") == 0)
            continue;
        const size_t end = line.find(" ms", at);
        const long ms = std::stol(line.substr(at + 9, end - at - 9));
        EXPECT_TRUE(ms <= limit && ms > limit - 100) << line;
        line.replace(at + 9, end - at - 9, "T");
    }
    return lines;
}

TEST(TintraKeyEdges, EdgeWaitWithBiasDebounceAndTimeOut)
{
    struct Case {
        std::string name;
        Env env;
        int status;
        std::string request;              // the line request's flags and attributes
        long timeout_ms;                  // the largest time-out a poll may be given
        std::vector<std::string> waited;  // polls and events, in order
    };
    const std::string line5 = "/dev/gpiochip0 line 5";
    const std::string bouncing = "/dev/gpiochip0:5=1*300,0*2,1*3,0*1,1*4,0";
    const std::vector<Case> cases = {
        // the kernel's debounce hides the bounces: the level seen falls
        // 10 ms after it last went low, at 310 + 10 ms
        {"debounced",
         {{"BOARDSIM_INPUT_MS", bouncing}, {"TINTRA_KEY_DEBOUNCE_MS", "10"}},
         0,
         "input|edge-falling consumer \"tintra\" debounce=10000us/1",
         -1,
         {"gpio poll " + line5 + " timeout -1 ms -> edge falling after 220000 us",
          "gpio event " + line5 + " falling at 320000 us"}},
        // without it the first falling edge is the press
        {"bias only",
         {{"BOARDSIM_INPUT_MS", bouncing}, {"TINTRA_KEY_BIAS", "pull-up"}},
         0,
         "input|edge-falling|pull-up consumer \"tintra\"",
         -1,
         {"gpio poll " + line5 + " timeout -1 ms -> edge falling after 200000 us",
          "gpio event " + line5 + " falling at 300000 us"}},
        {"pull-down",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*150,0"}, {"TINTRA_KEY_BIAS", "pull-down"}},
         0,
         "input|edge-falling|pull-down consumer \"tintra\"",
         -1,
         {"gpio poll " + line5 + " timeout -1 ms -> edge falling after 50000 us",
          "gpio event " + line5 + " falling at 150000 us"}},
        // a press within the time-out
        {"pressed in time",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*400,0"},
          {"TINTRA_KEY_BIAS", "disabled"},
          {"TINTRA_KEY_TIMEOUT_MS", "1000"}},
         0,
         "input|edge-falling|bias-disabled consumer \"tintra\"",
         1000,
         {"gpio poll " + line5 + " timeout T ms -> edge falling after 300000 us",
          "gpio event " + line5 + " falling at 400000 us"}},
        // bounces shorter than the debounce are no press: the time-out ends it
        {"only bounces",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*300,0*2,1*3,0*4,1"},
          {"TINTRA_KEY_DEBOUNCE_MS", "5"},
          {"TINTRA_KEY_TIMEOUT_MS", "2000"}},
         3,
         "input|edge-falling consumer \"tintra\" debounce=5000us/1",
         2000,
         {"gpio poll " + line5 + " timeout T ms -> nothing"}},
        {"no press",
         {{"TINTRA_KEY_TIMEOUT_MS", "500"}},
         3,
         "input|edge-falling consumer \"tintra\"",
         500,
         {"gpio poll " + line5 + " timeout T ms -> nothing"}},
        {"zero time-out",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*200,0"}, {"TINTRA_KEY_TIMEOUT_MS", "0"}},
         3,
         "input|edge-falling consumer \"tintra\"",
         0,
         {"gpio poll " + line5 + " timeout T ms -> nothing"}},
        // a key held down from the start is a press, as when polling; no wait
        {"down at the start",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=0"}, {"TINTRA_KEY_TIMEOUT_MS", "500"}},
         0,
         "input|edge-falling consumer \"tintra\"",
         500,
         {}},
        // empty variables are unset: today's polling
        {"empty",
         {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=1,0"},
          {"TINTRA_KEY_BIAS", ""},
          {"TINTRA_KEY_DEBOUNCE_MS", ""},
          {"TINTRA_KEY_TIMEOUT_MS", ""}},
         0,
         "input consumer \"tintra\"",
         -1,
         {}},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1"}, c.env);
        EXPECT_EQ(run.status, c.status) << c.name << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(count_lines(run, "mem store 0x3F200004 = 0x00000001"), 1u) << c.name;
        EXPECT_EQ(events(run, {"gpio request"}),
                  std::vector<std::string>{"gpio request " + line5 + " " + c.request + " -> fd N"})
            << c.name;
        EXPECT_EQ(edge_waits(run, c.timeout_ms), c.waited) << c.name;
        // the level is read once after the settling time, then no more
        if (c.name != "empty") {
            EXPECT_EQ(count_lines(run, "gpio get"), 1u) << c.name;
            EXPECT_EQ(count_lines(run, "wait 50000 us"), 0u) << c.name;
        }
        EXPECT_EQ(events(run, {"close "}),
                  (std::vector<std::string>{"close fd N (mem)", "close fd N (gpio line request)",
                                            "close fd N (gpio chip)"}))
            << c.name;
    }
}

TEST(TintraKeyEdges, BadValuesEndBeforeAnyDevice)
{
    const std::pair<const char*, const char*> cases[] = {
        {"TINTRA_KEY_BIAS", "up"},
        {"TINTRA_KEY_BIAS", "Pull-Up"},
        {"TINTRA_KEY_BIAS", "pull-up "},
        {"TINTRA_KEY_DEBOUNCE_MS", "-1"},
        {"TINTRA_KEY_DEBOUNCE_MS", "10ms"},
        {"TINTRA_KEY_DEBOUNCE_MS", " 10"},
        {"TINTRA_KEY_DEBOUNCE_MS", "4294968"},
        {"TINTRA_KEY_TIMEOUT_MS", "x"},
        {"TINTRA_KEY_TIMEOUT_MS", "+5"},
        {"TINTRA_KEY_TIMEOUT_MS", "2147483648"},
    };
    for (const auto& [name, value] : cases) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1"},
                              {{name, value}});
        EXPECT_EQ(run.status, 2) << name << "=" << value;
        EXPECT_EQ(run.err, "tintra: bad " + std::string(name) + " '" + value + "'\n");
        EXPECT_EQ(count_lines(run, "open "), 0u) << name << "=" << value;
    }
    // the largest values are taken
    BoardRun largest = tintra({"waitkey", "/dev/gpiochip0", "5"},
                              {{"TINTRA_KEY_DEBOUNCE_MS", "4294967"},
                               {"TINTRA_KEY_TIMEOUT_MS", "2147483647"},
                               {"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(largest.status, 0) << largest.err;
    EXPECT_TRUE(has_line(largest, "gpio request /dev/gpiochip0 line 5 input|edge-falling consumer "
                                  "\"tintra\" debounce=4294967000us/1 -> fd N"))
        << largest.trace;
}

TEST(TintraKeyEdges, DeviceFailuresExitOne)
{
    const Env edge = {{"TINTRA_KEY_TIMEOUT_MS", "500"}};
    BoardRun refused = tintra({"waitkey", "/dev/gpiochip0", "5"},
                              {edge[0], {"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tintra: gpio input request failed (" + strerror_text(EBUSY) + ")\n");
    EXPECT_EQ(events(refused, {"close "}), (std::vector<std::string>{"close fd N (gpio chip)"}));
    BoardRun unread = tintra({"waitkey", "/dev/gpiochip0", "5"},
                             {edge[0], {"BOARDSIM_FAIL", "gpio-get@1=EIO"}});
    EXPECT_EQ(unread.status, 1);
    EXPECT_EQ(unread.err, "tintra: gpio read failed (" + strerror_text(EIO) + ")\n");
    BoardRun missing = tintra({"waitkey", "/dev/gpiochip9", "5"}, edge);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tintra: /dev/gpiochip9 not available (" + strerror_text(ENOENT) + ")\n");
}

}  // namespace
