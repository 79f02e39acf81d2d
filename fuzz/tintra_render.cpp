// tintra's drawing into the 240x240 RGB565 frame: the text-mode picture
// (title and lines), the diag pattern, and single glyphs at any place and
// size. Input: a mode byte (its value modulo 3: text, glyph, diag; bit 7 puts
// a glyph far outside the frame), the colour and a background colour (2
// bytes each, high byte first), then for text the title and the lines, each
// ended by a NUL; for a glyph its byte, then column, row and size (2 bytes
// each).
//
// Checked, for every input: nothing is written outside the frame (canaries
// of over 8 rows on each side, inside the same object, where the address
// sanitizer sees no overflow); the same input draws the same frame again; every pixel equals a
// plain reference that asks, pixel by pixel, which character cell and which
// font pixel it lies in (the drawing code goes the other way, from font
// pixels to blocks); and a title or lines longer than the panel give the
// same frame as the title cut to 15 characters, the lines cut to 15
// characters and to 8 lines (what a panel of 240 columns can hold), so
// nothing wraps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "check.h"
#include "glyph_table.h"
#include "render.h"

using namespace tintra;

namespace {

// The checks below go over all 57600 pixels several times per input; with
// the fuzzer's comparison tracing and the sanitizers' checks they took 25 ms
// an input. They are not the code under test, so they go without both, on
// plain arrays (a sanitized library function would not be inlined here).
#define NOT_TRACED __attribute__((no_sanitize("coverage", "address", "undefined")))

constexpr size_t guard_bytes = 4096;  // over 8 rows of the frame
constexpr size_t max_lines = 16;

// The font as a plain array, filled once from tintra's glyph table.
uint8_t font[128][8];

// A frame with a canary on each side.
struct GuardedFrame {
    uint8_t bytes[guard_bytes + frame_bytes + guard_bytes];
};
GuardedFrame drawn, again, cut;  // three at a time; static, being large

NOT_TRACED uint8_t guard_byte(size_t i)
{
    return static_cast<uint8_t>(0xA5 ^ (i * 31));
}

// Sets the canaries and every pixel to `background`.
NOT_TRACED void prepare(GuardedFrame& guarded, Colour background)
{
    for (size_t i = 0; i < guard_bytes; i++) {
        guarded.bytes[i] = guard_byte(i);
        guarded.bytes[guard_bytes + frame_bytes + i] = guard_byte(i + guard_bytes);
    }
    for (size_t i = guard_bytes; i < guard_bytes + frame_bytes; i += 2) {
        guarded.bytes[i] = static_cast<uint8_t>(background >> 8);
        guarded.bytes[i + 1] = static_cast<uint8_t>(background & 0xFF);
    }
}

NOT_TRACED bool canaries_intact(const GuardedFrame& guarded)
{
    for (size_t i = 0; i < guard_bytes; i++) {
        if (guarded.bytes[i] != guard_byte(i) ||
            guarded.bytes[guard_bytes + frame_bytes + i] != guard_byte(i + guard_bytes)) {
            return false;
        }
    }
    return true;
}

FrameBuffer frame_of(GuardedFrame& guarded)
{
    return FrameBuffer(guarded.bytes + guard_bytes, frame_bytes);
}

bool same_bytes(const GuardedFrame& a, const GuardedFrame& b)
{
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// The pixel at column x, row y: two bytes, high byte first.
NOT_TRACED Colour pixel(const GuardedFrame& guarded, int x, int y)
{
    size_t i = guard_bytes + 2 * (static_cast<size_t>(y) * 240 + static_cast<size_t>(x));
    return static_cast<Colour>(guarded.bytes[i] << 8 | guarded.bytes[i + 1]);
}

// Whether the pixel at (dx, dy) inside a size x size cell is ink of the
// glyph of `ch`. Font column c covers cell columns c*size/8 up to
// (c+1)*size/8, rounded down; so dx lies in the last column c whose start
// c*size/8 is at most dx: c = ceil(8 (dx + 1) / size) - 1.
NOT_TRACED bool cell_ink(uint8_t ch, int64_t dx, int64_t dy, int64_t size)
{
    int64_t c = (8 * (dx + 1) + size - 1) / size - 1;
    int64_t r = (8 * (dy + 1) + size - 1) / size - 1;
    return (font[ch & 0x7F][r] >> c & 1) != 0;
}

// A run of text as the text-mode layout places it: one cell per byte from
// (left, top), `size` pixels wide and high.
struct TextBand {
    const char* text;
    size_t length;
    int left;
    int top;
    int size;
};

// Whether pixel (x, y) is ink of the band's text.
NOT_TRACED bool band_ink(const TextBand& band, int x, int y)
{
    if (x < band.left || y < band.top || y >= band.top + band.size) {
        return false;
    }
    size_t cell = static_cast<size_t>((x - band.left) / band.size);
    if (cell >= band.length) {
        return false;
    }
    return cell_ink(static_cast<uint8_t>(band.text[cell]), (x - band.left) % band.size,
                    y - band.top, band.size);
}

// The text-mode picture, pixel by pixel, on a frame of `background`. The
// layout: the title in the largest of 24, 20 and 16 pixels that fits its
// length in 240 columns, centred at row 48; the lines at 16 pixels from
// column 8, from 16 rows under the title, 20 rows apart, as long as a line
// starts at row 223 or above.
NOT_TRACED bool matches_text_reference(const GuardedFrame& guarded, std::string_view title,
                                       const std::vector<std::string_view>& lines, Colour colour,
                                       Colour background)
{
    TextBand bands[1 + max_lines];
    size_t band_count = 0;
    int size = title.size() <= 10 ? 24 : title.size() <= 12 ? 20 : 16;
    size_t width = static_cast<size_t>(size) * title.size();
    int left = width < 240 ? static_cast<int>(240 - width) / 2 : 0;
    bands[band_count++] = {title.data(), title.size(), left, 48, size};
    int top = 48 + size + 16;
    for (size_t i = 0; i < lines.size() && i < max_lines && top <= 223; i++, top += 20) {
        bands[band_count++] = {lines[i].data(), lines[i].size(), 8, top, 16};
    }

    // The bands do not overlap (the title ends by row 71, the lines start at
    // row 80 or below and are 20 rows apart), so a row meets at most one.
    for (int y = 0; y < 240; y++) {
        const TextBand* band = nullptr;
        for (size_t i = 0; i < band_count; i++) {
            if (y >= bands[i].top && y < bands[i].top + bands[i].size) {
                band = &bands[i];
            }
        }
        for (int x = 0; x < 240; x++) {
            bool ink = band != nullptr && band_ink(*band, x, y);
            if (pixel(guarded, x, y) != (ink ? colour : background)) {
                return false;
            }
        }
    }
    return true;
}

void check_text(const uint8_t* data, size_t size, Colour colour, Colour background)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> words;
    while (!rest.empty() && words.size() < 1 + max_lines) {
        size_t end = rest.find('\0');
        words.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::string_view title = words.empty() ? std::string_view() : words[0];
    std::vector<std::string_view> lines;
    if (words.size() > 1) {
        lines.assign(words.begin() + 1, words.end());
    }

    prepare(drawn, background);
    render_text(frame_of(drawn), colour, title, lines);
    FUZZ_CHECK(canaries_intact(drawn));

    prepare(again, background);
    render_text(frame_of(again), colour, title, lines);
    FUZZ_CHECK(same_bytes(again, drawn));

    FUZZ_CHECK(matches_text_reference(drawn, title, lines, colour, background));

    // What lies past the 15th character or the 8th line cannot show.
    std::vector<std::string_view> shown;
    for (size_t i = 0; i < lines.size() && i < 8; i++) {
        shown.push_back(lines[i].substr(0, 15));
    }
    prepare(cut, background);
    render_text(frame_of(cut), colour, title.substr(0, 15), shown);
    FUZZ_CHECK(same_bytes(cut, drawn));
}

// A glyph alone, pixel by pixel: ink inside its cell where the font says so.
NOT_TRACED bool matches_glyph_reference(const GuardedFrame& guarded, uint8_t ch, int x, int y,
                                        int cell, Colour colour, Colour background)
{
    for (int py = 0; py < 240; py++) {
        for (int px = 0; px < 240; px++) {
            int64_t dx = int64_t{px} - x;
            int64_t dy = int64_t{py} - y;
            bool ink = cell > 0 && dx >= 0 && dx < cell && dy >= 0 && dy < cell &&
                       cell_ink(ch, dx, dy, cell);
            if (pixel(guarded, px, py) != (ink ? colour : background)) {
                return false;
            }
        }
    }
    return true;
}

void check_glyph(const uint8_t* data, size_t size, bool far, Colour colour, Colour background)
{
    uint8_t field[7] = {};
    std::memcpy(field, data, size < sizeof field ? size : sizeof field);
    uint8_t ch = field[0];
    unsigned column = static_cast<unsigned>(field[1] << 8 | field[2]);
    unsigned row = static_cast<unsigned>(field[3] << 8 | field[4]);
    int cell = (field[5] << 8 | field[6]) % 400 - 8;  // -8 to 391; up to 0 draws nothing
    int x = static_cast<int>(column % 800) - 400;
    int y = static_cast<int>(row % 800) - 400;
    if (far) {
        // At the ends of int's range, where the cell's far edge is beyond it.
        x = (column & 1) != 0 ? INT32_MAX - static_cast<int>(column >> 1)
                              : INT32_MIN + static_cast<int>(column >> 1);
        y = (row & 1) != 0 ? INT32_MAX - static_cast<int>(row >> 1)
                           : INT32_MIN + static_cast<int>(row >> 1);
    }

    prepare(drawn, background);
    draw_glyph(frame_of(drawn), ch, x, y, cell, colour);
    FUZZ_CHECK(canaries_intact(drawn));

    prepare(again, background);
    draw_glyph(frame_of(again), ch, x, y, cell, colour);
    FUZZ_CHECK(same_bytes(again, drawn));

    FUZZ_CHECK(matches_glyph_reference(drawn, ch, x, y, cell, colour, background));
}

// A white band across rows 100-139, red in columns 200-239 of rows 0-39,
// green in columns 0-39 of rows 200-239; the rest as it was.
NOT_TRACED bool matches_diag_reference(const GuardedFrame& guarded, Colour background)
{
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 240; x++) {
            Colour expected = background;
            if (y >= 100 && y < 140) {
                expected = 0xFFFF;
            } else if (x >= 200 && y < 40) {
                expected = 0xF800;
            } else if (x < 40 && y >= 200) {
                expected = 0x07E0;
            }
            if (pixel(guarded, x, y) != expected) {
                return false;
            }
        }
    }
    return true;
}

void check_diag(Colour background)
{
    prepare(drawn, background);
    render_diag_pattern(frame_of(drawn));
    FUZZ_CHECK(canaries_intact(drawn));
    FUZZ_CHECK(matches_diag_reference(drawn, background));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static_assert(sizeof font == glyph_count * sizeof(Glyph));
    for (size_t ch = 0; ch < glyph_count; ch++) {
        std::memcpy(font[ch], glyph_table[ch].data(), sizeof font[ch]);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    uint8_t mode = data[0];
    Colour colour = static_cast<Colour>(data[1] << 8 | data[2]);
    Colour background = static_cast<Colour>(data[3] << 8 | data[4]);
    data += 5;
    size -= 5;
    switch (mode % 3) {
    case 0: check_text(data, size, colour, background); break;
    case 1: check_glyph(data, size, (mode & 0x80) != 0, colour, background); break;
    default: check_diag(background); break;
    }
    return 0;
}
