// The panel model on its own: where MADCTL puts a pixel, how the address
// counter runs through the window, how colours reach the 18-bit memory and
// the glass, reset and the controller's waits, and the picture files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "panel_model.h"
#include "panel_picture.h"

namespace {

using namespace panelmodel;

void command(Panel& p, std::uint8_t cmd, const std::vector<std::uint8_t>& parameters = {},
             std::uint64_t now_us = 0)
{
    panel_take_byte(p, cmd, 0, now_us);
    for (std::uint8_t b : parameters)
        panel_take_byte(p, b, 1, now_us);
}

Pixel18 memory_at(const Panel& p, int column, int row)
{
    return p.memory[static_cast<size_t>(row) * memory_columns + static_cast<size_t>(column)];
}

// A memory pixel as RGB565 again: red and blue lose the bit the controller
// added below their five.
unsigned memory_565(const Panel& p, int column, int row)
{
    Pixel18 v = memory_at(p, column, row);
    return (v >> 13 & 0x1F) << 11 | (v >> 6 & 0x3F) << 5 | (v >> 1 & 0x1F);
}

TEST(Panel, MemoryAccessOrderPlacesAPixel)
{
    // One red pixel written at window column 5, row 7 of the sender's
    // address space, and where each MADCTL puts it in memory.
    struct Case {
        std::uint8_t madctl;
        int column, row;
    };
    const Case cases[] = {
        {0x00, 5, 7},                // as sent
        {0x40, 234, 7},              // MX: columns mirrored
        {0x80, 5, 312},              // MY: rows mirrored over all 320
        {0x20, 7, 5},                // MV: the sender's columns run down memory rows
        {0x70, 232, 5},              // tintra's: MV and MX (ML changes no pixel)
        {0xE0, 232, 314},            // all three
        {0x08 | 0x10 | 0x04, 5, 7},  // BGR and the refresh orders move nothing
    };
    for (const Case& c : cases) {
        Panel p;
        command(p, 0x11);
        command(p, 0x36, {c.madctl});
        command(p, 0x3A, {0x55});
        command(p, 0x2A, {0x00, 0x05, 0x00, 0x05});
        command(p, 0x2B, {0x00, 0x07, 0x00, 0x07});
        command(p, 0x2C, {0xF8, 0x00});
        EXPECT_EQ(memory_565(p, c.column, c.row), 0xF800u) << int{c.madctl};
        EXPECT_EQ(p.pixels_written, 1u);
    }
}

TEST(Panel, AddressCounterRunsAlongTheWindowAndWraps)
{
    Panel p;
    command(p, 0x3A, {0x05});
    command(p, 0x2A, {0x00, 0x0A, 0x00, 0x0B});  // columns 10-11
    command(p, 0x2B, {0x00, 0x14, 0x00, 0x15});  // rows 20-21
    command(p, 0x2C, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05});
    EXPECT_EQ(memory_565(p, 10, 20), 0x05u);  // the fifth pixel wrapped to the start
    EXPECT_EQ(memory_565(p, 11, 20), 0x02u);
    EXPECT_EQ(memory_565(p, 10, 21), 0x03u);
    EXPECT_EQ(memory_565(p, 11, 21), 0x04u);
    // RAMWRC goes on from the counter; a command ends the pixel data.
    command(p, 0x3C, {0x00, 0x06});
    command(p, 0x00, {0x00, 0x07});
    EXPECT_EQ(memory_565(p, 11, 20), 0x06u);
    EXPECT_EQ(memory_565(p, 10, 21), 0x03u);
    EXPECT_EQ(p.pixels_written, 6u);
    // a new RAMWR counts its own pixels; the total goes on
    command(p, 0x2C, {0x00, 0x08});
    EXPECT_EQ(p.pixels_written, 1u);
    EXPECT_EQ(p.pixels_total, 7u);
    EXPECT_EQ(memory_565(p, 10, 20), 0x08u);
}

// Each colour from the wire to the 18-bit memory and on to the PNG's 8 bits:
// green keeps its six bits; red and blue get a sixth from their own top bit
// (so 16 = 10000 becomes 33 = 100001, 15 = 01111 becomes 30 = 011110); 6
// bits become 8 by repeating their top two.
TEST(Panel, ColoursReachMemoryAndGlassAsTheControllerWidensThem)
{
    struct Case {
        std::vector<std::uint8_t> bytes;  // one pixel as sent
        std::uint8_t colmod;
        Pixel18 memory;
        std::vector<int> glass;
    };
    const Case cases[] = {
        {{0xF8, 0x00}, 0x05, 63u << 12, {255, 0, 0}},
        {{0x07, 0xE0}, 0x05, 63u << 6, {0, 255, 0}},
        {{0x00, 0x1F}, 0x05, 63u, {0, 0, 255}},
        {{0x84, 0x10}, 0x05, 33u << 12 | 32u << 6 | 33u, {134, 130, 134}},
        {{0x7B, 0xEF}, 0x05, 30u << 12 | 31u << 6 | 30u, {121, 125, 121}},
        {{0xAD, 0x55}, 0x05, 43u << 12 | 42u << 6 | 43u, {174, 170, 174}},  // tintra's grey
        {{0xFC, 0x80, 0x04}, 0x66, 63u << 12 | 32u << 6 | 1u, {255, 130, 4}},
        {{0xFF, 0x83, 0x07}, 0x77, 63u << 12 | 32u << 6 | 1u, {255, 130, 4}},  // 24 bits cut
    };
    for (const Case& c : cases) {
        Panel p;
        command(p, 0x11);
        command(p, 0x29);
        command(p, 0x21);
        command(p, 0x3A, {c.colmod});
        command(p, 0x2C, c.bytes);
        EXPECT_EQ(memory_at(p, 0, 0), c.memory) << int{c.bytes[0]};
        std::vector<std::uint8_t> rgb = panel_glass_rgb(p, true, 0);
        EXPECT_EQ(std::vector<int>(rgb.begin(), rgb.begin() + 3), c.glass) << int{c.bytes[0]};
    }
    for (unsigned v = 0; v < 0x10000; ++v) {
        // every RGB565 value keeps its bits in the top of the memory's
        Pixel18 m = pixel18_from_rgb565(static_cast<std::uint16_t>(v));
        ASSERT_EQ((m >> 13 & 0x1F) << 11 | (m >> 6 & 0x3F) << 5 | (m >> 1 & 0x1F), v);
    }
}

TEST(Panel, ResetHoldsAndRestores)
{
    Panel p;
    command(p, 0x36, {0x70});
    command(p, 0x11);
    panel_set_reset(p, true, 0);
    command(p, 0x29);  // ignored in reset
    EXPECT_FALSE(p.display_on);
    panel_set_reset(p, false, 0);
    EXPECT_EQ(p.madctl, 0);
    EXPECT_TRUE(p.sleeping);
    EXPECT_EQ(p.colmod, 0x66);
    EXPECT_EQ(p.row_end, 319);
    EXPECT_EQ(p.notes, (std::vector<std::string>{
                           "panel 36 MADCTL 70", "panel 11 SLPOUT", "panel reset asserted",
                           "panel ignored 1 byte(s) sent during reset", "panel reset released"}));
}

// With a clock the controller's waits after reset and sleep-out hold; a
// model without one takes every byte whatever times it is given.
TEST(Panel, WaitsHoldOnlyWithAClock)
{
    for (bool clocked : {true, false}) {
        Panel p;
        p.clocked = clocked;
        panel_set_reset(p, true, 1000);
        panel_set_reset(p, false, 2000);
        command(p, 0x29, {}, 6999);    // 4999 us after the reset
        command(p, 0x11, {}, 100000);  // 98 ms after it
        command(p, 0x21, {}, 101000);  // 1 ms after SLPOUT
        panel_finish(p);
        EXPECT_EQ(p.display_on, !clocked);
        EXPECT_TRUE(p.inverted);
        std::vector<std::string> expected = {"panel reset asserted", "panel reset released"};
        if (clocked) {
            expected.push_back("panel ignored 1 byte(s) sent within 5 ms of reset");
            expected.push_back("panel warning: SLPOUT only 98000 us after reset");
            expected.push_back("panel 11 SLPOUT");
            expected.push_back("panel warning: command 21 only 1000 us after SLPOUT");
        } else {
            expected.push_back("panel 29 DISPON");
            expected.push_back("panel 11 SLPOUT");
        }
        expected.push_back("panel 21 INVON");
        EXPECT_EQ(p.notes, expected) << clocked;
    }
}

// The state line after each command of a run, in order: every register it
// names moves it, and its pixels are those of the last memory write, RAMWRC
// counting on.
TEST(Panel, StateLineFollowsTheRegistersAndTheLastMemoryWrite)
{
    struct Step {
        std::uint8_t command;
        std::vector<std::uint8_t> parameters;
        const char* line;
    };
    const Step steps[] = {
        {0x00, {}, "panel sleep-out=0 display-on=0 inversion=0 madctl=00 colmod=66 pixels=0"},
        {0x11, {}, "panel sleep-out=1 display-on=0 inversion=0 madctl=00 colmod=66 pixels=0"},
        {0x29, {}, "panel sleep-out=1 display-on=1 inversion=0 madctl=00 colmod=66 pixels=0"},
        {0x21, {}, "panel sleep-out=1 display-on=1 inversion=1 madctl=00 colmod=66 pixels=0"},
        {0x36, {0xD0}, "panel sleep-out=1 display-on=1 inversion=1 madctl=D0 colmod=66 pixels=0"},
        {0x3A, {0x05}, "panel sleep-out=1 display-on=1 inversion=1 madctl=D0 colmod=05 pixels=0"},
        {0x2C,
         {0, 1, 0, 2, 0},
         "panel sleep-out=1 display-on=1 inversion=1 madctl=D0 colmod=05 pixels=2"},
        {0x3C, {0, 3}, "panel sleep-out=1 display-on=1 inversion=1 madctl=D0 colmod=05 pixels=3"},
        {0x2C, {0, 4}, "panel sleep-out=1 display-on=1 inversion=1 madctl=D0 colmod=05 pixels=1"},
        {0x20, {}, "panel sleep-out=1 display-on=1 inversion=0 madctl=D0 colmod=05 pixels=1"},
        {0x28, {}, "panel sleep-out=1 display-on=0 inversion=0 madctl=D0 colmod=05 pixels=1"},
        {0x10, {}, "panel sleep-out=0 display-on=0 inversion=0 madctl=D0 colmod=05 pixels=1"},
        {0x01, {}, "panel sleep-out=0 display-on=0 inversion=0 madctl=00 colmod=66 pixels=1"},
    };
    Panel p;
    for (const Step& step : steps) {
        command(p, step.command, step.parameters);
        EXPECT_EQ(panel_state_line(p), step.line) << int{step.command};
    }
}

// A memory write ends when its last pixel fills the window, or when it is
// closed having written pixels since it began or last filled it, or none.
TEST(Panel, MemoryWritesEndWhenTheyFillTheWindowOrAreClosed)
{
    Panel p;
    command(p, 0x3A, {0x55});
    command(p, 0x2A, {0x00, 0x00, 0x00, 0x01});
    command(p, 0x2B, {0x00, 0x00, 0x00, 0x00});
    const struct {
        std::vector<std::uint8_t> pixel_bytes;  // after a RAMWR
        std::uint64_t ended_before_closing, ended_after;
    } table[] = {
        {{}, 0, 1},                                    // none at all: ends when closed
        {{0xF8, 0x00}, 0, 1},                          // one of two: when closed
        {{0xF8, 0x00, 0x07, 0xE0}, 1, 1},              // both: with the last
        {{0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F}, 1, 2},  // and one more
        {{0, 0, 0, 0, 0, 0, 0, 0}, 2, 2},              // the window twice
    };
    for (const auto& entry : table) {
        const std::uint64_t before = p.memory_writes_ended;
        command(p, 0x2C, entry.pixel_bytes);
        EXPECT_EQ(p.memory_writes_ended - before, entry.ended_before_closing)
            << "case " << &entry - table;
        panel_command_coming(p);
        command(p, 0x00);  // NOP closes it
        EXPECT_EQ(p.memory_writes_ended - before, entry.ended_after) << "case " << &entry - table;
    }
    // a reset and the end of the run close one too; other commands end none
    const std::uint64_t before = p.memory_writes_ended;
    command(p, 0x29);
    command(p, 0x2C);
    panel_set_reset(p, true, 0);
    panel_set_reset(p, false, 0);
    EXPECT_EQ(p.memory_writes_ended - before, 1u);
    command(p, 0x2C, {0x00});
    panel_finish(p);
    EXPECT_EQ(p.memory_writes_ended - before, 2u);
}

TEST(Panel, GlassIsDarkUntilLitAndShowsComplementsWithoutInversion)
{
    Panel p;
    command(p, 0x3A, {0x05});
    command(p, 0x2C, {0xF8, 0x00});  // red at memory (0, 0)
    auto red_at_origin = [&](bool backlight) {
        std::vector<std::uint8_t> rgb = panel_glass_rgb(p, backlight, 0);
        return std::vector<int>(rgb.begin(), rgb.begin() + 3);
    };
    EXPECT_EQ(red_at_origin(true), (std::vector<int>{0, 0, 0}));  // asleep, off
    command(p, 0x11);
    command(p, 0x29);
    EXPECT_EQ(red_at_origin(true), (std::vector<int>{0, 255, 255}));  // no INVON
    command(p, 0x21);
    EXPECT_EQ(red_at_origin(true), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(red_at_origin(false), (std::vector<int>{0, 0, 0}));
    command(p, 0x36, {0x08});
    EXPECT_EQ(red_at_origin(true), (std::vector<int>{0, 0, 255}));  // BGR
    panel_set_reset(p, true, 0);
    EXPECT_EQ(red_at_origin(true), (std::vector<int>{0, 0, 0}));
}

TEST(Panel, TurnsAreClockwise)
{
    Panel p;
    command(p, 0x11);
    command(p, 0x29);
    command(p, 0x21);
    command(p, 0x3A, {0x05});
    command(p, 0x2C, {0xFF, 0xFF});  // white at memory column 0, row 0
    // Where the top-left memory pixel shows after each turn.
    const int corners[4][2] = {{0, 0}, {239, 0}, {239, 239}, {0, 239}};
    for (int turns = 0; turns < 4; ++turns) {
        std::vector<std::uint8_t> rgb = panel_glass_rgb(p, true, turns);
        size_t at = (static_cast<size_t>(corners[turns][1]) * glass_size +
                     static_cast<size_t>(corners[turns][0])) *
                    3;
        EXPECT_EQ(rgb[at], 255) << turns;
    }
}

// A module's glass is its window of the memory: a 135x240 module from
// column 52 and row 40 shows memory pixel (52, 40) at its top-left corner,
// 135 wide and 240 high in scan order and the other way round turned.
TEST(Panel, GlassIsTheModulesWindowOfTheMemory)
{
    GlassWindow window;
    EXPECT_TRUE(parse_glass_window("135x240+52+40", window));
    EXPECT_EQ(window.columns, 135);
    EXPECT_EQ(window.first_row, 40);
    EXPECT_TRUE(parse_glass_window("240x320", window));
    EXPECT_EQ(window.rows, 320);
    EXPECT_EQ(window.first_column, 0);
    for (const char* bad : {"", "240x280+0", "240x280+0+41", "241x1", "0x5", "240x240 ", "x"})
        EXPECT_FALSE(parse_glass_window(bad, window)) << bad;

    Panel p;
    ASSERT_TRUE(parse_glass_window("135x240+52+40", p.glass));
    command(p, 0x11);
    command(p, 0x29);
    command(p, 0x21);
    command(p, 0x3A, {0x05});
    command(p, 0x2A, {0, 52, 0, 52});
    command(p, 0x2B, {0, 40, 0, 40});
    command(p, 0x2C, {0xFF, 0xFF});  // white at the window's first pixel alone
    const int sizes[4][2] = {{135, 240}, {240, 135}, {135, 240}, {240, 135}};
    const int corners[4][2] = {{0, 0}, {239, 0}, {134, 239}, {0, 134}};
    for (int turns = 0; turns < 4; ++turns) {
        int width = 0, height = 0;
        panel_glass_size(p, turns, width, height);
        EXPECT_EQ(width, sizes[turns][0]) << turns;
        EXPECT_EQ(height, sizes[turns][1]) << turns;
        std::vector<std::uint8_t> rgb = panel_glass_rgb(p, true, turns);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(width * height * 3)) << turns;
        size_t white = 0;
        for (size_t i = 0; i < rgb.size(); i += 3)
            white += rgb[i] == 255 ? 1 : 0;
        EXPECT_EQ(white, 1u) << turns;
        EXPECT_EQ(rgb[(static_cast<size_t>(corners[turns][1]) * static_cast<size_t>(width) +
                       static_cast<size_t>(corners[turns][0])) *
                      3],
                  255)
            << turns;
    }
}

TEST(Pictures, WrittenAndReadBack)
{
    Picture a{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
    std::string path = testing::TempDir() + "panelmodel_picture.png";
    std::string error;
    ASSERT_EQ(write_png(path, a, error), 0) << error;
    Picture b;
    ASSERT_EQ(read_png(path, b, error), 0) << error;
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 2);
    EXPECT_EQ(b.rgb, a.rgb);
    std::remove(path.c_str());
    EXPECT_EQ(read_png(path, b, error), -1);
    EXPECT_EQ(write_png(testing::TempDir() + "no/such/directory.png", a, error), -1);
}

}  // namespace
