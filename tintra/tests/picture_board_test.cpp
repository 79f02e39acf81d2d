// The pictures end to end on the simulated board: the text-mode picture and
// the test pattern as the glass shows them, and image mode's pictures from
// files and standard input, with every input it refuses before any device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_test_support.h"
#include "command_line.h"
#include "files.h"

namespace tintra_board_test {
namespace {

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
        {"P5 2 2 255\n" + pixels12,
         "neither a P6 PPM nor 172800 bytes of 240x240 RGB24 (23 bytes)"},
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
        {dir / "short.ppm",
         "tintra: image '" + dir / "short.ppm" + "': truncated, 5 of 12 pixel bytes\n"},
        {dir / "missing",
         "tintra: cannot open image '" + dir / "missing" + "' (" + strerror_text(ENOENT) + ")\n"},
        {dir.path,
         "tintra: cannot read image '" + dir.path + "' (" + strerror_text(EISDIR) + ")\n"},
    };
    for (const auto& [path, err] : files) {
        BoardRun run = tintra({"image", path});
        EXPECT_EQ(run.status, 2) << path;
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(count_lines(run, "open "), 0u) << path;
    }
    // the wiring's refused lines are named only by a run that goes on to the devices
    BoardRun typo = tintra({"image", "-"}, {{"TINTRA_DC_LINE", "24x"}}, "P6 2 2 255\n");
    EXPECT_EQ(typo.status, 2);
    EXPECT_EQ(typo.err, "tintra: image '-': truncated, 0 of 12 pixel bytes\n");
    // no file, or more than one: the image usage
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"image"}, std::vector<std::string>{"image", "a", "b"}}) {
        BoardRun run = tintra(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, tintra::image_usage_text);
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
}

}  // namespace
}  // namespace tintra_board_test
