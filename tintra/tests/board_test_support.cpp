/*
 * Runs the tintra program on a simulated board and works out separately what it should have shown
 * and sent. The run functions return a BoardRun, whose trace is reduced to comparable lines and
 * matched against the sequence display_bus builds. The reference functions draw expected pictures
 * as RGB565 values, one per pixel in row-major order, without calling the renderer. The difference
 * counters then widen those values to 8-bit channels and compare them with the picture's pixels.
 * Several helpers assume a picture 240 pixels wide, while the reference pictures take any size.
 */
#include "board_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "lines.h"
#include "panel_start_table.h"

namespace tintra_board_test {

namespace {

// Glyphs of the bitmap font this test uses: the rows the font is known by.
// Every other code point in the test texts is blank (space, control bytes).
const std::map<int, std::array<uint8_t, 8>> glyphs = {
    {0x21, {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00}},
    {0x30, {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00}},
    {0x41, {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00}},
    {0x61, {0x00, 0x00, 0x1E, 0x30, 0x3E, 0x33, 0x6E, 0x00}},
    {0x67, {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x1F}},
};

// Draws only characters that have an entry in glyphs; any other leaves its cell untouched, as a
// blank would. A test text with a new visible character therefore needs its rows added there
// first, or the reference lacks that ink.
void reference_glyph(Frame& frame, Size frame_size, unsigned char ch, int x, int y, int size,
                     uint16_t colour)
{
    auto it = glyphs.find(ch & 0x7F);
    if (it == glyphs.end())
        return;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // Bit 0 is the leftmost column: a row of 0x1F inks columns 0 to 4.
            if ((it->second[static_cast<size_t>(r)] >> c & 1) == 0)
                continue;
            // Multiplying before dividing spreads the remainder over the cell. At size 20 the
            // edges fall at 0, 2, 5, 7, 10, 12, 15, 17 and 20, so neighbouring blocks meet without
            // gap or overlap.
            for (int py = y + r * size / 8; py < y + (r + 1) * size / 8; ++py)
                for (int px = x + c * size / 8; px < x + (c + 1) * size / 8; ++px)
                    if (px >= 0 && px < frame_size.w && py >= 0 && py < frame_size.h)
                        frame[static_cast<size_t>(py) * static_cast<size_t>(frame_size.w) +
                              static_cast<size_t>(px)] = colour;
        }
}

const char* const dc_low = "gpio set /dev/gpiochip1 line 20 = 0";
const char* const dc_high = "gpio set /dev/gpiochip1 line 20 = 1";

void command(std::vector<std::string>& bus, const std::string& byte, const std::string& data = "")
{
    bus.push_back(dc_low);
    bus.push_back("spi dc=0 len 1: " + byte);
    if (data.empty())
        return;
    bus.push_back(dc_high);
    // The data is text of two hex digits per byte with single spaces between, so n bytes take 3n -
    // 1 characters: "00 00 00 EF" has 11, and (11 + 1) / 3 gives 4.
    bus.push_back("spi dc=1 len " + std::to_string((data.size() + 1) / 3) + ": " + data);
}

}  // namespace

BoardRun tintra(const std::vector<std::string>& args, const Env& env, const std::string& input)
{
    return boardsim_test::run_on_board(TINTRA_PROGRAM, args, env, input);
}

// Takes env by value, so the added variable stays with this run and the caller's list is
// unchanged.
BoardRun tintra_upright(const std::vector<std::string>& args, Env env, const std::string& input)
{
    env.push_back({"BOARDSIM_PNG_TURN", "270"});
    return boardsim_test::run_on_board(TINTRA_PROGRAM, args, env, input);
}

std::string strerror_text(int error)
{
    return std::strerror(error);
}

std::vector<std::string> events(const BoardRun& run, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> lines = boardsim_test::trace_lines(run.trace, prefixes);
    for (std::string& line : lines) {
        line = boardsim_test::without_fds(line);
        // An spi line that ends in a dot is cut before its first colon, which leaves the form "spi
        // dc=1 len 4096" that display_bus expects. Lines with any other ending keep their bytes.
        if (line.compare(0, 4, "spi ") == 0 && line.size() > 4 && line.back() == '.')
            line = line.substr(0, line.find(':'));
    }
    return lines;
}

size_t count_lines(const BoardRun& run, const std::string& prefix)
{
    return boardsim_test::trace_lines(run.trace, {prefix}).size();
}

size_t full_chunks(const BoardRun& run)
{
    return count_lines(run, "spi dc=0 len 4096") + count_lines(run, "spi dc=1 len 4096");
}

bool has_line(const BoardRun& run, const std::string& line)
{
    return test_support::has_line(boardsim_test::without_fds(run.trace), line);
}

Rgb rgb_of(uint16_t c)
{
    // Five-bit channels are first widened to six bits by repeating their top bit, then to eight by
    // repeating the top two. Red 16 becomes 33 and then 134, where going straight from five bits
    // to eight would give 132; 31 still reaches 255.
    auto widen6 = [](unsigned v) { return static_cast<uint8_t>(v << 2 | v >> 4); };
    unsigned r = c >> 11 & 0x1F, g = c >> 5 & 0x3F, b = c & 0x1F;
    return {widen6(r << 1 | r >> 4), widen6(g), widen6(b << 1 | b >> 4)};
}

// Does no bounds check: x and y must lie in 0 to 239 and png must hold three bytes per pixel.
Rgb pixel(const std::vector<uint8_t>& png, int x, int y)
{
    size_t at = (static_cast<size_t>(y) * 240 + static_cast<size_t>(x)) * 3;
    return {png[at], png[at + 1], png[at + 2]};
}

// Both corners are included, so the whole picture is 0, 0, 239, 239.
size_t count(const std::vector<uint8_t>& png, Rgb colour, int x0, int y0, int x1, int y1)
{
    size_t n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            n += pixel(png, x, y) == colour ? 1 : 0;
    return n;
}

Frame reference_text(uint16_t colour, const std::string& title,
                     const std::vector<std::string>& lines, Size frame_size)
{
    Frame frame(static_cast<size_t>(frame_size.w) * static_cast<size_t>(frame_size.h), 0);
    const int w = frame_size.w;
    int n = static_cast<int>(title.size());
    // On 240 columns, 10 bytes get size 24, 11 and 12 get size 20, and 13 or more get size 16.
    int size = 24 * n <= w ? 24 : 20 * n <= w ? 20 : 16;
    int x = static_cast<int>(std::floor((w - size * n) / 2.0));
    if (x < 0)
        x = 0;
    for (char ch : title) {
        reference_glyph(frame, frame_size, static_cast<unsigned char>(ch), x, 48, size, colour);
        x += size;
    }
    int y = size + 64;
    for (const std::string& line : lines) {
        // After a size 20 title the lines start at rows 84, 104 and so on to 204; the next, 224,
        // is refused because 224 + 16 reaches 240.
        if (y + 16 >= frame_size.h)  // the line's 16 rows and one below it
            break;
        int lx = 8;
        for (char ch : line) {
            reference_glyph(frame, frame_size, static_cast<unsigned char>(ch), lx, y, 16, colour);
            lx += 16;
        }
        y += 20;
    }
    return frame;
}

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

size_t differences(const std::vector<uint8_t>& rgb, int rgb_w, int rgb_h, const Frame& frame,
                   Size size)
{
    // A picture of the wrong size counts as different in every pixel, and the early return keeps
    // the indexing below within rgb.
    if (rgb_w != size.w || rgb_h != size.h || rgb.size() != frame.size() * 3)
        return frame.size();
    size_t n = 0;
    for (size_t i = 0; i < frame.size(); ++i)
        n += Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]} != rgb_of(frame[i]) ? 1 : 0;
    return n;
}

// Rows y0 to y1 are both searched. If they are entirely black, the result is a Box with its
// initial values.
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
    // The preceding command has no data and so adds no dc change; the level is raised once here
    // for all the pixel chunks.
    bus.push_back(dc_high);
    // A 240 x 240 frame has 115200 bytes: 28 chunks of 4096 make 114688, and the last 512 follow.
    for (int i = 0; i < 28; ++i)
        bus.push_back("spi dc=1 len 4096");
    bus.push_back("spi dc=1 len 512");
    return bus;
}

const std::vector<std::string> bus_prefixes = {"spi dc=", "wait ", "gpio set "};

// Each channel has its own formula, so mixed-up channels or axes generally give a different
// picture. Values wrap at 256; the pixel at x 1, y 2 is 9, 13, 23.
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

Frame reference_image(int w, int h, const std::string& rgb, Size size)
{
    Frame frame(static_cast<size_t>(size.w) * static_cast<size_t>(size.h), 0);
    // The floor matters for pictures larger than the frame: 243 columns on 240 give -1.5, hence
    // -2, losing two columns on the left and one on the right. Integer division would give -1.
    const int left = static_cast<int>(std::floor((size.w - w) / 2.0));
    const int top = static_cast<int>(std::floor((size.h - h) / 2.0));
    auto level = [](unsigned char v, int top_level) {
        // Rounds to the nearest level instead of dropping low bits: 128 becomes 16 of 31, since
        // 128 * 31 / 255 is about 15.6.
        return static_cast<unsigned>(std::lround(v * top_level / 255.0));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int fx = left + x, fy = top + y;
            if (fx < 0 || fx >= size.w || fy < 0 || fy >= size.h)
                continue;
            const size_t at =
                (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
            // Read as unsigned, because a plain char may be signed and would turn bytes above 127
            // negative.
            const auto* p = reinterpret_cast<const unsigned char*>(rgb.data() + at);
            frame[static_cast<size_t>(fy) * static_cast<size_t>(size.w) + static_cast<size_t>(fx)] =
                static_cast<uint16_t>(level(p[0], 31) << 11 | level(p[1], 63) << 5 |
                                      level(p[2], 31));
        }
    return frame;
}

Frame reference_diag(Size size)
{
    Frame frame(static_cast<size_t>(size.w) * static_cast<size_t>(size.h), 0);
    // Columns x0 to x1 - 1 and rows y0 to y1 - 1 of the 240 x 240 pattern.
    auto fill = [&frame, size](int x0, int y0, int x1, int y1, uint16_t colour) {
        // Edges scale with the side and round down: on 320 rows the band from 100 to 140 covers
        // rows 133 to 185.
        for (int y = y0 * size.h / 240; y < y1 * size.h / 240; ++y)
            for (int x = x0 * size.w / 240; x < x1 * size.w / 240; ++x)
                frame[static_cast<size_t>(y) * static_cast<size_t>(size.w) +
                      static_cast<size_t>(x)] = colour;
    };
    fill(0, 100, 240, 140, 0xFFFF);
    fill(200, 0, 240, 40, 0xF800);
    fill(0, 200, 40, 240, 0x07E0);
    return frame;
}

}  // namespace tintra_board_test
