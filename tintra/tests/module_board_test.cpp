// Panel modules end to end on the simulated board: the glass sizes sold
// (TINTRA_PANEL) under every rotation, each picture checked pixel for pixel
// twice: on the module's glass as the board shows it, and in the
// controller's whole memory, where it must fill exactly the module's
// window and leave every other pixel as the reset left it. The windows are
// worked out here from the memory's 240 x 320 geometry, not from tintra's
// code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_test_support.h"
#include "files.h"

namespace tintra_board_test {
namespace {

// A module: its glass in memory columns x to x + w - 1 and rows y to
// y + h - 1, as its maker states it.
struct Module {
    const char* name;  // TINTRA_PANEL and BOARDSIM_PANEL
    int w, h, x, y;
};

const Module modules[] = {
    {"240x240", 240, 240, 0, 0},         {"240x280+0+20", 240, 280, 0, 20},
    {"135x240+52+40", 135, 240, 52, 40}, {"172x320+34+0", 172, 320, 34, 0},
    {"240x320+0+0", 240, 320, 0, 0},
};

// The rotations, and how the glass is turned so that the picture reads
// upright as the default panel is mounted (a quarter turn back for 0).
struct Turn {
    const char* degrees;
    int png_turn;  // clockwise quarter turns of the glass
};
const Turn turns[] = {{"0", 3}, {"90", 2}, {"180", 1}, {"270", 0}};

// The picture's size: 0 and 180 degrees show the module H wide and W
// high, 90 and 270 W wide and H high.
Size picture_size(const Module& m, const Turn& t)
{
    return t.png_turn % 2 == 1 ? Size{m.h, m.w} : Size{m.w, m.h};
}

// `rgb` (w x h, rows from the top) turned a quarter clockwise `quarters`
// times; w and h become the turned picture's.
std::vector<std::uint8_t> turn_clockwise(std::vector<std::uint8_t> rgb, int& w, int& h,
                                         int quarters)
{
    for (int q = 0; q < quarters; ++q) {
        std::vector<std::uint8_t> out(rgb.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    out[(static_cast<size_t>(x) * static_cast<size_t>(h) +
                         static_cast<size_t>(h - 1 - y)) *
                            3 +
                        static_cast<size_t>(c)] =
                        rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) +
                             static_cast<size_t>(x)) *
                                3 +
                            static_cast<size_t>(c)];
        rgb = std::move(out);
        std::swap(w, h);
    }
    return rgb;
}

// What a module shows: the same frame on its glass and in the memory.
struct Shown {
    std::string what;    // for the failure messages
    size_t glass = 0;    // pixels of the upright glass that differ from the frame
    size_t memory = 0;   // pixels of the module's window in memory that differ
    size_t outside = 0;  // memory pixels outside the window that are not black
    size_t pixels = 0;   // pixels the memory write carried
    int status = -1;
    std::string err;
};

// How a case is looked at: on the module's glass and in the memory, or in
// the memory alone (the glass is the memory's window, which the test
// pattern's and the raw frame's cases look at for every module).
enum class Look {
    glass_and_memory,
    memory
};

// Runs tintra on module `m` rotated by `t`: on a board with that module,
// the glass turned upright (unless `look` is the memory alone); and on a
// board whose glass is the whole memory, in its scan order.
Shown show(const Module& m, const Turn& t, const std::vector<std::string>& args, const Frame& frame,
           Look look = Look::glass_and_memory, const std::string& input = {})
{
    Shown shown;
    shown.what = std::string(m.name) + " at " + t.degrees + " " + args[0];
    const Size size = picture_size(m, t);
    const Env tintra_env = {{"TINTRA_PANEL", m.name}, {"TINTRA_ROTATION", t.degrees}};
    Env module = tintra_env, whole = tintra_env;
    module.push_back({"BOARDSIM_PANEL", m.name});
    module.push_back({"BOARDSIM_PNG_TURN", std::to_string(90 * t.png_turn)});
    whole.push_back({"BOARDSIM_PANEL", "240x320+0+0"});

    if (look == Look::glass_and_memory) {
        BoardRun on_module = tintra(args, module, input);
        shown.status = on_module.status;
        shown.err = on_module.err;
        shown.glass =
            differences(on_module.png, on_module.png_width, on_module.png_height, frame, size);
    }

    BoardRun in_memory = tintra(args, whole, input);
    if (look == Look::memory) {
        shown.status = in_memory.status;
        shown.err = in_memory.err;
    }
    const std::string written = "panel 2C RAMWR ";
    for (const std::string& line : events(in_memory, {written}))
        shown.pixels = std::stoul(line.substr(written.size()));
    if (in_memory.png_width != 240 || in_memory.png_height != 320) {
        shown.memory = shown.outside = frame.size();
        return shown;
    }
    std::vector<std::uint8_t> window;
    for (int row = 0; row < 320; ++row)
        for (int column = 0; column < 240; ++column) {
            const size_t at = (static_cast<size_t>(row) * 240 + static_cast<size_t>(column)) * 3;
            const bool inside =
                column >= m.x && column < m.x + m.w && row >= m.y && row < m.y + m.h;
            if (inside)
                window.insert(window.end(), in_memory.png.begin() + static_cast<long>(at),
                              in_memory.png.begin() + static_cast<long>(at) + 3);
            else if (in_memory.png[at] != 0 || in_memory.png[at + 1] != 0 ||
                     in_memory.png[at + 2] != 0)
                ++shown.outside;
        }
    int w = m.w, h = m.h;
    window = turn_clockwise(std::move(window), w, h, t.png_turn);
    shown.memory = differences(window, w, h, frame, size);
    return shown;
}

void expect_shown(const Shown& shown, const Module& m)
{
    EXPECT_EQ(shown.status, 0) << shown.what << shown.err;
    EXPECT_EQ(shown.err, "") << shown.what;
    EXPECT_EQ(shown.glass, 0u) << shown.what;
    EXPECT_EQ(shown.memory, 0u) << shown.what;
    EXPECT_EQ(shown.outside, 0u) << shown.what;
    EXPECT_EQ(shown.pixels, static_cast<size_t>(m.w * m.h)) << shown.what;
}

// The window in the addressing that each rotation's memory access order
// gives: a mirrored axis counts from its last address (column 239, row
// 319), and with the exchange CASET runs along memory rows.
TEST(TintraModule, EachRotationOpensTheModulesWindow)
{
    auto pair = [](int first, int last) {
        char text[32];
        std::snprintf(text, sizeof text, "%02X %02X %02X %02X ", first >> 8, first & 0xFF,
                      last >> 8, last & 0xFF);
        return std::string(text);
    };
    for (const Module& m : modules) {
        const int columns_down = 240 - m.x - m.w, rows_down = 320 - m.y - m.h;
        const std::string expected[] = {
            // 0: MX and MV (MADCTL 70): CASET along rows, RASET along mirrored columns
            pair(m.y, m.y + m.h - 1) + pair(columns_down, columns_down + m.w - 1),
            // 90: MY and MX (D0): both mirrored
            pair(columns_down, columns_down + m.w - 1) + pair(rows_down, rows_down + m.h - 1),
            // 180: MY and MV (B0): CASET along mirrored rows, RASET along columns
            pair(rows_down, rows_down + m.h - 1) + pair(m.x, m.x + m.w - 1),
            // 270: neither (10)
            pair(m.x, m.x + m.w - 1) + pair(m.y, m.y + m.h - 1),
        };
        for (int q = 0; q < 4; ++q) {
            BoardRun run =
                tintra({"diag"}, {{"TINTRA_PANEL", m.name}, {"TINTRA_ROTATION", turns[q].degrees}});
            std::string window;
            for (const std::string& line : events(run, {"spi dc=1 len 4: "}))
                window += line.substr(16) + " ";
            EXPECT_EQ(window, expected[q]) << m.name << " at " << turns[q].degrees;
        }
    }
}

TEST(TintraModule, TestPatternFillsEveryModuleUnderEveryRotation)
{
    for (const Module& m : modules)
        for (const Turn& t : turns)
            expect_shown(show(m, t, {"diag"}, reference_diag(picture_size(m, t))), m);
}

// The title's size follows the width, the lines go on as the height allows
// and are cut at the right edge.
TEST(TintraModule, TextFitsEveryModuleUnderEveryRotation)
{
    const std::string title = "A0!ag";
    const std::vector<std::string> lines = {"Ag0!aAg0!aAg0!aAg0!aAg0!",
                                            "0",
                                            "a",
                                            "g",
                                            "!",
                                            "A",
                                            "0a",
                                            "ga",
                                            "!A",
                                            "A!",
                                            "00",
                                            "gg",
                                            "aa"};
    std::vector<std::string> args = {"magenta", title};
    args.insert(args.end(), lines.begin(), lines.end());
    for (const Module& m : modules)
        for (const Turn& t : turns)
            expect_shown(show(m, t, args, reference_text(0xF81F, title, lines, picture_size(m, t)),
                              Look::memory),
                         m);
}

// A picture wider than some modules' pictures and narrower than others, of
// odd sides: centred or cropped on each.
TEST(TintraModule, ImageIsCentredOrCroppedOnEveryModuleUnderEveryRotation)
{
    test_support::TempDir dir("tintra-module");
    const std::string picture = pattern_rgb(243, 231);
    test_support::write_file(dir / "p.ppm", "P6\n243 231\n255\n" + picture);
    for (const Module& m : modules)
        for (const Turn& t : turns)
            expect_shown(show(m, t, {"image", dir / "p.ppm"},
                              reference_image(243, 231, picture, picture_size(m, t)), Look::memory),
                         m);
}

// A raw frame is the picture's own size: 240x280 at 90 degrees takes
// 240 x 280 x 3 bytes, and says so when given the default's 172800.
TEST(TintraModule, RawFrameIsThePicturesSize)
{
    const Module& m = modules[1];
    const Turn& t = turns[1];
    const Size size = picture_size(m, t);
    const std::string raw = pattern_rgb(size.w, size.h);
    expect_shown(show(m, t, {"image", "-"}, reference_image(size.w, size.h, raw, size),
                      Look::glass_and_memory, raw),
                 m);
    BoardRun full =
        tintra({"image", "-"}, {{"TINTRA_PANEL", m.name}, {"TINTRA_ROTATION", "90"}}, raw);
    EXPECT_EQ(full.status, 0) << full.err;
    BoardRun short_one =
        tintra({"image", "-"}, {{"TINTRA_PANEL", m.name}, {"TINTRA_ROTATION", "90"}},
               pattern_rgb(240, 240));
    EXPECT_EQ(short_one.status, 2);
    EXPECT_EQ(short_one.err, "tintra: image '-': neither a P6 PPM nor 201600 bytes of 240x280 "
                             "RGB24 (172800 bytes)\n");
    EXPECT_EQ(count_lines(short_one, "open /dev/spidev"), 0u);
}

// A stream on every module under every rotation: each picture on the glass
// after it, and the second and third as the rectangle that changed, their
// window offset by the module's in the rotation's addressing.
TEST(TintraModule, StreamUpdatesEveryModuleUnderEveryRotation)
{
    for (const Module& m : modules)
        for (const Turn& t : turns) {
            const Size size = picture_size(m, t);
            const std::string base = pattern_rgb(size.w, size.h);
            auto boxed = [&](int x0, int y0) {
                std::string rgb = base;
                for (int y = y0; y < y0 + 20; ++y)
                    for (int x = x0; x < x0 + 30; ++x)
                        rgb.replace(3 * static_cast<size_t>(y * size.w + x), 3,
                                    std::string("\xFF\xFF\x00", 3));
                return rgb;
            };
            const std::string pictures[] = {base, boxed(60, 70), boxed(68, 74)};
            std::string input;
            for (const std::string& rgb : pictures)
                input +=
                    "P6 " + std::to_string(size.w) + " " + std::to_string(size.h) + " 255\n" + rgb;
            test_support::TempDir dir("tintra-module-stream");
            const std::string what = std::string(m.name) + " at " + t.degrees;
            BoardRun run = tintra({"stream", "-"},
                                  {{"TINTRA_PANEL", m.name},
                                   {"TINTRA_ROTATION", t.degrees},
                                   {"BOARDSIM_PANEL", m.name},
                                   {"BOARDSIM_PNG_TURN", std::to_string(90 * t.png_turn)},
                                   {"BOARDSIM_PNG_EACH", dir / "glass-%d.png"}},
                                  input);
            EXPECT_EQ(run.status, 0) << what << run.err;
            EXPECT_EQ(run.err, "") << what;
            for (int i = 0; i < 3; ++i) {
                int w = 0, h = 0;
                const std::vector<std::uint8_t> glass = boardsim_test::read_png(
                    dir / ("glass-" + std::to_string(i + 1) + ".png"), &w, &h);
                EXPECT_EQ(differences(glass, w, h,
                                      reference_image(size.w, size.h, pictures[i], size), size),
                          0u)
                    << what << " picture " << i + 1;
            }
            const std::vector<std::string> writes = {
                "panel 2C RAMWR " + std::to_string(m.w * m.h) + " pixel(s)",
                "panel 2C RAMWR 600 pixel(s)",   // the box, 30 x 20
                "panel 2C RAMWR 912 pixel(s)"};  // where it was and is, 38 x 24
            EXPECT_EQ(events(run, {"panel 2C RAMWR"}), writes) << what;
            EXPECT_EQ(count_lines(run, "panel warning"), 0u) << what;
        }
}

}  // namespace
}  // namespace tintra_board_test
