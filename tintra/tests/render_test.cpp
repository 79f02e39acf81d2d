#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render.h"

namespace tintra {
namespace {

// A frame that owns its bytes and starts all black. The view from span() is good only while the
// frame lives and `bytes` is not resized.
struct Frame {
    // The type is spelled out again because a member initialiser cannot be bare parentheses, and
    // braces would mean a list of elements, not a length.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(frame_bytes);
    FrameBuffer span() { return FrameBuffer(bytes.data(), frame_bytes); }
    Colour at(int x, int y) const
    {
        // Rows follow each other, two bytes a pixel: (30, 40) is at 2 * (40 * 240 + 30) = 19260.
        // Coordinates are not checked, so callers keep both within 0 to 239.
        const std::size_t i = 2 * static_cast<std::size_t>(y * panel_width + x);
        return static_cast<Colour>(bytes[i] << 8 | bytes[i + 1]);
    }
    int count(Colour colour) const
    {
        int n = 0;
        for (int y = 0; y < panel_height; ++y)
            for (int x = 0; x < panel_width; ++x)
                n += at(x, y) == colour;
        return n;
    }
};

// Must differ from 0: the tests tell ink from the black background by value, and to_pbm counts
// every non-zero pixel as ink.
constexpr Colour ink = 0xFFE0;

// Ink of font pixel (c, r) of 'A': 0C 1E 33 33 3F 33 33 00, bit 0 leftmost.
constexpr std::array<std::uint8_t, 8> glyph_a = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
// Both arguments must be 0 to 7. Row 0 is 0x0C, bits 2 and 3, so its ink is in columns 2 and 3.
bool a_ink(int c, int r)
{
    return (glyph_a[r] >> c & 1) != 0;
}

// Index of the block that frame offset `d` falls in, given the block edges.
int block_of(int d, const std::vector<int>& edges)
{
    // Each block runs from its edge up to, but not including, the next. With the edges of size 20,
    // offset 4 lies in 2 to 5 and gives block 1. Two equal edges make an empty block that no
    // offset matches, and an offset outside the cell gives -1.
    for (int i = 0; i < 8; ++i)
        if (d >= edges[i] && d < edges[i + 1])
            return i;
    return -1;
}

TEST(DrawGlyph, ScalesFontPixelsToBlocksWithIntegerEdges)
{
    // Edge i is i * size / 8 rounded down: for size 20, 20/8 gives 2, 40/8 gives 5 and 60/8 gives
    // 7, so blocks are two or three pixels wide.
    const struct {
        int size;
        std::vector<int> edges;
    } table[] = {
        {8, {0, 1, 2, 3, 4, 5, 6, 7, 8}},       {16, {0, 2, 4, 6, 8, 10, 12, 14, 16}},
        {20, {0, 2, 5, 7, 10, 12, 15, 17, 20}}, {24, {0, 3, 6, 9, 12, 15, 18, 21, 24}},
        {4, {0, 0, 1, 1, 2, 2, 3, 3, 4}},  // below 8 some font pixels vanish
    };
    for (const auto& entry : table) {
        Frame frame;
        draw_glyph(frame.span(), 'A', 30, 40, entry.size, ink);
        for (int y = 0; y < panel_height; ++y) {
            for (int x = 0; x < panel_width; ++x) {
                // The loops cover the whole frame. Pixels outside the cell get -1 and must stay
                // without ink, so stray drawing is caught as well.
                const int c = block_of(x - 30, entry.edges);
                const int r = block_of(y - 40, entry.edges);
                const bool expected = c >= 0 && r >= 0 && a_ink(c, r);
                ASSERT_EQ(frame.at(x, y) == ink, expected)
                    << "size " << entry.size << " at " << x << "," << y;
            }
        }
    }
}

TEST(DrawGlyph, WritesHighByteFirstAndLeavesClearBitsAlone)
{
    Frame frame;
    // The background has two different non-zero bytes, so a clear bit written as black or a
    // swapped byte pair would show.
    for (std::size_t i = 0; i < frame_bytes; i += 2) {
        frame.bytes[i] = 0x12;
        frame.bytes[i + 1] = 0x34;
    }
    // At size 8 each font pixel is one frame pixel, which makes the counts below plain bit counts:
    // 2+4+4+4+6+4+4.
    draw_glyph(frame.span(), 'A', 0, 0, 8, 0xFD20);
    EXPECT_EQ(frame.bytes[2 * 2], 0xFD);  // (2, 0) is ink
    EXPECT_EQ(frame.bytes[2 * 2 + 1], 0x20);
    EXPECT_EQ(frame.at(0, 0), 0x1234);   // (0, 0) is not
    EXPECT_EQ(frame.count(0xFD20), 28);  // the set bits of 'A'
    EXPECT_EQ(frame.count(0x1234), 240 * 240 - 28);
}

TEST(DrawGlyph, ClipsPixelByPixelAtEveryEdge)
{
    // 'A' at size 24: font pixel (c, r) is the 3x3 block at (x + 3c, y + 3r).
    const struct {
        // The positions cut the cell at each side and at two corners, or put it wholly outside. At
        // x = -9 three font columns are lost; at -24 the cell ends just before the frame; at 236,
        // 236 a 4x4 corner is left.
        int x, y;
    } table[] = {{-9, 0},  {230, 0}, {0, -5},  {0, 230},     {-20, -20},      {236, 236},
                 {240, 0}, {0, 240}, {-24, 0}, {-100000, 5}, {100000, 100000}};
    for (const auto& entry : table) {
        Frame frame;
        draw_glyph(frame.span(), 'A', entry.x, entry.y, 24, ink);
        int expected = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                // Every pixel of the cell is placed on its own and counted if it is ink and falls
                // on the frame, so a block cut in the middle counts in part.
                const long fx = static_cast<long>(entry.x) + x;
                const long fy = static_cast<long>(entry.y) + y;
                expected += a_ink(x / 3, y / 3) && fx >= 0 && fx < 240 && fy >= 0 && fy < 240;
            }
        EXPECT_EQ(frame.count(ink), expected) << entry.x << "," << entry.y;
    }
}

TEST(DrawGlyph, HighBytesDrawTheirLow7Bits)
{
    // Clearing the top bit maps 0x80 to 0xFF onto the 128 glyphs of the table: 0xC1 must draw as
    // 0x41, 'A'.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        Frame high, low;
        draw_glyph(high.span(), static_cast<std::uint8_t>(byte), 10, 10, 16, ink);
        draw_glyph(low.span(), static_cast<std::uint8_t>(byte & 0x7F), 10, 10, 16, ink);
        ASSERT_EQ(high.bytes, low.bytes) << byte;
    }
}

// The title's cells as the layout puts them: `size` and first column.
void draw_expected_title(Frame& frame, const std::string& title, int size, int x)
{
    // No cell is left out at the right edge; draw_glyph drops what lies outside, so the 16th cell
    // of size 16, at column 240, adds nothing.
    for (const char byte : title) {
        draw_glyph(frame.span(), static_cast<std::uint8_t>(byte), x, 48, size, ink);
        x += size;
    }
}

TEST(RenderText, TitleSizeAndColumnFollowItsLength)
{
    // Size 24 holds up to 10 characters, 20 up to 12 and 16 up to 15, each filling 240 columns at
    // its limit. Shorter titles are centred: 11 at size 20 take 220 columns and start at (240 -
    // 220) / 2 = 10. Longer ones start at 0 and are cut.
    const struct {
        std::string title;
        int size, x;
    } table[] = {
        {"A", 24, 108},
        {"0123456789", 24, 0},
        {"Hello World", 20, 10},
        {"Hello, panel", 20, 0},
        {"Thirteen char", 16, 16},
        {"fifteen chars!!", 16, 0},
        {"sixteen letters!", 16, 0},
        {"a title of thirty-one bytes....", 16, 0},
    };
    for (const auto& entry : table) {
        Frame drawn, expected;
        render_text(drawn.span(), ink, entry.title, {});
        draw_expected_title(expected, entry.title, entry.size, entry.x);
        EXPECT_EQ(drawn.bytes, expected.bytes) << entry.title;
        // Two black frames would compare equal above, so this makes sure that something was drawn.
        EXPECT_GT(drawn.count(ink), 0) << entry.title;
        // the layout the preview's warnings are made from says the same
        const TextLayout layout = text_layout(entry.title.size(), 0);
        EXPECT_EQ(layout.title_size, entry.size) << entry.title;
        EXPECT_EQ(layout.title_column, entry.x) << entry.title;
        EXPECT_EQ(layout.title_row, 48) << entry.title;
    }
}

// Lines at size 16 from column 8, one row every 20 pixels from size + 64.
TEST(RenderText, LinesStartUnderTheTitleAndStopAtRow223)
{
    const std::vector<std::string_view> ten = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    // The last start row allowed is 223. From 88 the seventh line is at 208 and the eighth would
    // be at 228; from 84 the eighth would be at 224, one too far; from 80 it is at 220 and is
    // shown.
    const struct {
        std::string title;
        int first_row;
        std::size_t shown;
    } table[] = {
        {"", 88, 7},
        {"short", 88, 7},
        {"Hello World", 84, 7},
        {"Thirteen char", 80, 8},
    };
    for (const auto& entry : table) {
        Frame drawn, expected;
        render_text(drawn.span(), ink, entry.title, ten);
        // The title is taken from render_text itself, since the test before covers it; only the
        // lines are drawn by hand.
        render_text(expected.span(), ink, entry.title, {});
        for (std::size_t i = 0; i < entry.shown; ++i) {
            int x = 8;
            for (const char byte : ten[i]) {
                draw_glyph(expected.span(), static_cast<std::uint8_t>(byte), x,
                           entry.first_row + 20 * static_cast<int>(i), 16, ink);
                x += 16;
            }
        }
        EXPECT_EQ(drawn.bytes, expected.bytes) << entry.title;
        const TextLayout layout = text_layout(entry.title.size(), ten.size());
        EXPECT_EQ(layout.first_line_row, entry.first_row) << entry.title;
        EXPECT_EQ(layout.lines_drawn, entry.shown) << entry.title;
        // With fewer lines than fit, the layout reports the number given, not the number there is
        // room for.
        EXPECT_EQ(text_layout(entry.title.size(), 2).lines_drawn, 2u) << entry.title;
        EXPECT_EQ(layout.line_size, 16);
        EXPECT_EQ(layout.line_column, 8);
        EXPECT_EQ(layout.line_pitch, 20);
    }
}

// Cells against the frame's right edge: those wholly on it, and the pixel
// columns shown of the one the edge cuts; cells starting past it are not drawn.
TEST(RenderText, CellsShownAtTheRightEdge)
{
    // From column 8 the 15th cell of size 16 starts at 8 + 14 * 16 = 232, so 8 of its columns
    // show. However long the text, no more than one cell can be cut, so 40 bytes give the same
    // answer as 15.
    const struct {
        std::size_t bytes;
        int column, size;
        std::size_t whole;
        int cut;
    } table[] = {
        {15, 0, 16, 15, 0},                       // a title of 15 fills the width at size 16
        {16, 0, 16, 15, 0},                       // the 16th would start at 240
        {14, 8, 16, 14, 0},                       // a line of 14 from column 8
        {15, 8, 16, 14, 8},                       // the 15th shows its left half
        {40, 8, 16, 14, 8}, {11, 10, 20, 11, 0},  // a title of 11 at size 20
        {0, 8, 16, 0, 0},   {3, 240, 16, 0, 0},   // nothing starts on the frame
    };
    for (const auto& entry : table) {
        const CellsShown shown = cells_shown(entry.bytes, entry.column, entry.size);
        EXPECT_EQ(shown.whole, entry.whole) << entry.bytes << " from " << entry.column;
        EXPECT_EQ(shown.cut_columns, entry.cut) << entry.bytes << " from " << entry.column;
    }
}

TEST(RenderText, EmptyTitleLeavesItsRowBlack)
{
    Frame frame;
    const std::vector<std::string_view> lines = {"first"};
    render_text(frame.span(), ink, "", lines);
    // An empty title is laid out at size 24, so the first line starts at row 24 + 64 = 88 and
    // everything above it must stay black.
    for (int y = 0; y < 88; ++y)
        for (int x = 0; x < 240; ++x)
            ASSERT_EQ(frame.at(x, y), 0) << x << "," << y;
    EXPECT_GT(frame.count(ink), 0);
}

TEST(RenderText, HighBytesTakeOneCellEach)
{
    // "Grüße" in UTF-8 is G r C3 BC C3 9F e: seven cells; BC and 9F stand for
    // '<' and a blank control code.
    Frame utf8, seven_bit;
    // 0xC3 and 0xA9 without their top bit are 0x43 and 0x29, 'C' and ')', which gives the second
    // list its text.
    const std::vector<std::string_view> utf8_lines = {"\xC3\xA9t\xC3\xA9"};
    const std::vector<std::string_view> low_lines = {"C)tC)"};
    // The title literal is split before the "e" because a hexadecimal escape takes every hex digit
    // that follows it, and 'e' is one.
    render_text(utf8.span(), ink,
                "Gr\xC3\xBC\xC3\x9F"
                "e",
                utf8_lines);
    render_text(seven_bit.span(), ink,
                "GrC<C\x1F"
                "e",
                low_lines);
    EXPECT_EQ(utf8.bytes, seven_bit.bytes);
}

TEST(RenderDiagPattern, ThreeBlocksOnBlack)
{
    Frame frame;
    render_diag_pattern(frame.span());
    // The white band is 240 x 40 pixels and each coloured square 40 x 40. The totals rule out
    // extra pixels of these colours; the loop below checks the places.
    EXPECT_EQ(frame.count(0xFFFF), 9600);
    EXPECT_EQ(frame.count(0xF800), 1600);
    EXPECT_EQ(frame.count(0x07E0), 1600);
    EXPECT_EQ(frame.count(0x0000), 240 * 240 - 9600 - 3200);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 240; ++x) {
            // The three areas do not overlap, so the order of the tests does not matter. Red is at
            // the top right and green at the bottom left.
            Colour expected = 0;
            if (y >= 100 && y < 140)
                expected = 0xFFFF;
            else if (x >= 200 && y < 40)
                expected = 0xF800;
            else if (x < 40 && y >= 200)
                expected = 0x07E0;
            ASSERT_EQ(frame.at(x, y), expected) << x << "," << y;
        }
    }
}

// Another module's picture: each edge at the same fraction of its side,
// rounded down, and nothing drawn outside the shape.
TEST(RenderDiagPattern, EdgesScaleWithTheSides)
{
    const FrameShape shape{135, 320};
    std::vector<std::uint8_t> bytes(frame_bytes_of(shape) + 2, 0x5A);  // one pixel past the end
    const FrameBuffer frame(bytes.data(), frame_bytes_of(shape));
    std::fill(frame.begin(), frame.end(), 0);
    render_diag_pattern(frame, shape);
    EXPECT_EQ(bytes[frame.size()], 0x5A);
    for (int y = 0; y < shape.height; ++y) {
        for (int x = 0; x < shape.width; ++x) {
            // rows 133-186 white; red from column 112 in rows 0-52; green in
            // columns 0-21 from row 266
            Colour expected = 0;
            if (y >= 133 && y < 186)
                expected = 0xFFFF;
            else if (x >= 112 && y < 53)
                expected = 0xF800;
            else if (x < 22 && y >= 266)
                expected = 0x07E0;
            const std::size_t at = 2 * static_cast<std::size_t>(y * shape.width + x);
            ASSERT_EQ(frame[at] << 8 | frame[at + 1], expected) << x << "," << y;
        }
    }
}

// The layout on each module's picture: the title's size and centre follow
// the width, the lines the height; a 240-wide picture keeps the default's.
TEST(RenderText, LayoutFollowsTheFramesShape)
{
    const struct {
        FrameShape shape;
        std::size_t title_bytes, lines;
        int size, column, first_row;
        std::size_t drawn;
    } table[] = {
        {{240, 240}, 5, 20, 24, 60, 88, 7},  {{240, 280}, 5, 20, 24, 60, 88, 9},
        {{280, 240}, 11, 20, 24, 8, 88, 7},  {{135, 240}, 6, 20, 20, 7, 84, 7},
        {{240, 135}, 6, 20, 24, 48, 88, 2},  {{240, 320}, 13, 20, 16, 16, 80, 12},
        {{320, 172}, 14, 20, 20, 20, 84, 4}, {{172, 320}, 8, 3, 20, 6, 84, 3},
        {{240, 100}, 1, 3, 24, 108, 88, 0},  {{1, 1}, 0, 1, 24, 0, 88, 0},
        {{1, 1}, 1, 1, 16, 0, 80, 0},
    };
    for (const auto& entry : table) {
        const TextLayout layout = text_layout(entry.title_bytes, entry.lines, entry.shape);
        const std::string shown = std::to_string(entry.shape.width) + "x" +
                                  std::to_string(entry.shape.height) + " " +
                                  std::to_string(entry.title_bytes);
        EXPECT_EQ(layout.title_size, entry.size) << shown;
        EXPECT_EQ(layout.title_column, entry.column) << shown;
        EXPECT_EQ(layout.first_line_row, entry.first_row) << shown;
        EXPECT_EQ(layout.lines_drawn, entry.drawn) << shown;
        EXPECT_EQ(layout.line_column, 8) << shown;
        EXPECT_EQ(layout.line_pitch, 20) << shown;
    }
    // a line on the 135-wide picture: 7 cells whole, 15 columns of the 8th
    const CellsShown narrow = cells_shown(15, 8, 16, 135);
    EXPECT_EQ(narrow.whole, 7u);
    EXPECT_EQ(narrow.cut_columns, 15);
}

// Whole pictures against committed 1-bit images (P4 PBM, 1 = ink) that were
// checked by eye. TINTRA_WRITE_PICTURES=<dir> writes the drawn pictures there.
std::vector<std::uint8_t> to_pbm(const Frame& frame)
{
    // The format packs each row into whole bytes; 240 pixels make exactly 30, so no padding is
    // needed.
    const std::string header = "P4\n240 240\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    for (int y = 0; y < panel_height; ++y) {
        for (int x = 0; x < panel_width; x += 8) {
            std::uint8_t packed = 0;
            // The leftmost pixel goes into the top bit, the reverse of the glyph table, where bit
            // 0 is leftmost.
            for (int bit = 0; bit < 8; ++bit)
                packed |= static_cast<std::uint8_t>((frame.at(x + bit, y) != 0) << (7 - bit));
            out.push_back(packed);
        }
    }
    return out;
}

// `name` is the picture's file name without ".pbm". The lines are views, so their text must
// outlive the case; the literals used below do.
struct PictureCase {
    const char* name;
    std::string title;
    std::vector<std::string_view> lines;
};

TEST(RenderText, MatchesCheckedPictures)
{
    const std::vector<PictureCase> cases = {
        {"title_1_ten_lines",
         "A",
         {"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8", "line 9",
          "line 10"}},
        {"title_10_clipped_line",
         "0123456789",
         {"The quick brown fox jumps over", "gjpqy descenders"}},
        {"title_11", "Hello World", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"title_12", "Hello, panel", {}},
        {"title_13_nine_lines",
         "Thirteen char",
         {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"}},
        {"title_15", "fifteen chars!!", {"", "after an empty line"}},
        {"title_28_clipped", "A title that is far too long", {"x"}},
        {"empty_title",
         "",
         {"first", "", "third",
          "Gr\xC3\xBC\xC3\x9F"
          "e"}},
    };
    const char* write_dir = std::getenv("TINTRA_WRITE_PICTURES");
    for (const PictureCase& entry : cases) {
        Frame frame;
        render_text(frame.span(), ink, entry.title, entry.lines);
        // to_pbm keeps only whether a pixel is black, so a wrong colour would be lost in the
        // comparison; this check catches it first.
        EXPECT_EQ(frame.count(ink) + frame.count(0), 240 * 240) << entry.name;
        const std::vector<std::uint8_t> drawn = to_pbm(frame);
        // Written before the comparison, so a case that fails still leaves its picture. The stream
        // closes at the end of this block, so the file is complete before the read below, even if
        // both directories are the same.
        if (write_dir != nullptr) {
            std::ofstream out(std::string(write_dir) + "/" + entry.name + ".pbm", std::ios::binary);
            out.write(reinterpret_cast<const char*>(drawn.data()),
                      static_cast<std::streamsize>(drawn.size()));
        }
        std::ifstream in(std::string(TINTRA_PICTURES_DIR) + "/" + entry.name + ".pbm",
                         std::ios::binary);
        // A missing file fails its own case only; the loop goes on, so one run names every missing
        // picture.
        if (!in) {
            ADD_FAILURE() << "no picture " << entry.name;
            continue;
        }
        // The empty braces are the end-of-stream iterator, so the whole file is taken, header
        // included, and must match byte for byte.
        const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(drawn, expected) << entry.name;
    }
}

}  // namespace
}  // namespace tintra
