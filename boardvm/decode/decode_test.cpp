// The wire decoder, the panel model and the picture comparison: a real trace
// of the emulated board (tests/tintra_start.trace: the bus being claimed at
// boot, a case marker, and tintra's grants, reset pulse and first three
// commands), synthetic traces for what a healthy bus never shows, and known
// answers for the panel's addressing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bus_log.h"
#include "panel.h"
#include "png_file.h"
#include "wire.h"

namespace {

using namespace boardvm;

Decoding decode_lines(const std::vector<std::string>& lines)
{
    Decoding d;
    std::vector<BusItem> items;
    for (const std::string& line : lines) {
        wire_take_line(d.wire, line, items);
        decoding_take(d, items);
    }
    wire_finish(d.wire, items);
    decoding_take(d, items);
    decoding_finish(d);
    return d;
}

TEST(WireFixture, RealTraceDecodesToTintrasFirstCommands)
{
    std::ifstream file(BOARDVM_TESTS_DIR "/tintra_start.trace");
    ASSERT_TRUE(file.is_open());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    Decoding d = decode_lines(lines);

    EXPECT_EQ(d.wire.events, 414);
    ASSERT_EQ(d.cases.size(), 2u);
    // Claiming the chip selects as outputs flickers them low for one write.
    EXPECT_EQ(d.cases[0].log,
              (std::vector<std::string>{"spi dc=? len 0:", "spi cs=1 dc=? len 0:"}));
    const std::vector<std::string> expected = {
        "case f",
        "gpio /dev/gpiochip1 line 20 output = 1",  // DC granted high
        "gpio /dev/gpiochip1 line 19 output = 1",  // RST granted high
        "gpio /dev/gpiochip1 line 19 = 0",
        "gpio /dev/gpiochip1 line 19 = 1",
        "gpio /dev/gpiochip1 line 20 = 0",
        "spi dc=0 len 1: 36",
        "gpio /dev/gpiochip1 line 20 = 1",
        "spi dc=1 len 1: 70",
        "gpio /dev/gpiochip1 line 20 = 0",
        "spi dc=0 len 1: 3A",
        "gpio /dev/gpiochip1 line 20 = 1",
        "spi dc=1 len 1: 05",
        "gpio /dev/gpiochip1 line 20 = 0",
        "spi dc=0 len 1: B2",
        "gpio /dev/gpiochip1 line 20 = 1",
        "spi dc=1 len 5: 0C 0C 00 33 33",
        "panel reset=0 sleep-out=0 display-on=0 inversion=0 madctl=70 colmod=05 pixels=0",
    };
    EXPECT_EQ(d.cases[1].log, expected);
    EXPECT_EQ(d.cases[1].faults, 0);
    EXPECT_EQ(d.cases[1].transfers, 6);
}

// Synthetic PL061 traces: SCK on pin 0, MOSI 1, CS0 2, CS1 4, as the
// kernel leaves them after claiming the bus (all outputs, selects high).
struct Pins {
    std::uint32_t dir = 0x17;
    std::uint32_t data = 0x14;
    std::vector<std::string> lines;
};

void update(Pins& p)
{
    char line[128];
    std::snprintf(line, sizeof line,
                  "pl061_update /machine/unattached/device[6] GPIODIR 0x%x GPIODATA 0x%x "
                  "pullups 0x0 floating 0x0",
                  p.dir, p.data);
    p.lines.push_back(line);
}

void set_pin(Pins& p, int pin, bool high)
{
    p.data = high ? (p.data | 1u << pin) : (p.data & ~(1u << pin));
    update(p);
}

// Mode 0 as spi-gpio drives it: data out, clock up (taken), clock down.
void send_bits(Pins& p, unsigned value, int bits)
{
    for (int n = bits - 1; n >= 0; --n) {
        set_pin(p, pin_mosi, (value >> n & 1u) != 0);
        set_pin(p, pin_sck, true);
        set_pin(p, pin_sck, false);
    }
}

void send_transfer(Pins& p, int select_pin, const std::vector<unsigned>& bytes)
{
    set_pin(p, select_pin, false);
    for (unsigned b : bytes)
        send_bits(p, b, 8);
    set_pin(p, select_pin, true);
}

void mmio_write(Pins& p, unsigned offset, std::uint32_t value)
{
    char line[96];
    std::snprintf(line, sizeof line, "pl031_write addr 0x%08x value 0x%08x", offset, value);
    p.lines.push_back(line);
}

void marker(Pins& p, const std::string& text)
{
    std::vector<unsigned> bytes(text.begin(), text.end());
    send_transfer(p, pin_cs1, bytes);
}

TEST(Wire, BytesAreTakenMostSignificantBitFirstOnTheRisingEdge)
{
    Pins p;
    send_transfer(p, pin_cs0, {0xA5, 0x00, 0xFF, 0x3C});
    Decoding d = decode_lines(p.lines);
    EXPECT_EQ(d.cases[0].log, (std::vector<std::string>{"spi dc=? len 4: A5 00 FF 3C",
                                                        "panel not decoded: DC is not traced"}));
}

TEST(Wire, MarkersSplitCasesAndNameTheirWiring)
{
    Pins p;
    marker(p, "case one\n");
    mmio_write(p, 8, 1u << 20);  // DC (default wiring) an output, low
    send_transfer(p, pin_cs0, {0x2C});
    marker(p, "case two dc=/dev/gpiochip2:5 rst=/dev/gpiochip2:6\n");
    set_pin(p, 5, true);  // a write to an input pin does not change its level
    p.dir |= 1u << 5;
    set_pin(p, 5, true);
    send_transfer(p, pin_cs0, {0x00});
    marker(p, "case three dc=/dev/gpiochip0:20\n");
    send_transfer(p, pin_cs0, {0x11});

    Decoding d = decode_lines(p.lines);
    ASSERT_EQ(d.cases.size(), 4u);
    EXPECT_EQ(d.cases[1].log,
              (std::vector<std::string>{"case one", "gpio /dev/gpiochip1 line 20 output = 0",
                                        "spi dc=0 len 1: 2C",
                                        "panel reset=0 sleep-out=0 display-on=0 inversion=0 "
                                        "madctl=00 colmod=66 pixels=0"}));
    EXPECT_EQ(d.cases[2].name, "two");
    EXPECT_EQ(d.cases[2].rst.chip, 2);
    EXPECT_EQ(d.cases[2].rst.line, 6);
    EXPECT_EQ(d.cases[2].log[1], "gpio /dev/gpiochip2 line 5 = 1");  // an input's level
    EXPECT_EQ(d.cases[2].log[2], "gpio /dev/gpiochip2 line 5 output = 1");
    EXPECT_EQ(d.cases[2].log[3], "spi dc=1 len 1: 00");
    // /dev/gpiochip0 lies in memory: its lines leave no trace.
    EXPECT_EQ(d.cases[3].log[1], "spi dc=? len 1: 11");
    EXPECT_EQ(d.cases[3].log[2], "panel not decoded: DC is not traced");
}

TEST(Wire, WhatAHealthyBusNeverShowsIsReported)
{
    struct Case {
        const char* what;
        void (*make)(Pins&);
        const char* fault;
    };
    const Case cases[] = {
        {"clock without a select", [](Pins& p) { send_bits(p, 0x55, 8); },
         "fault clock edge with no chip select"},
        {"select released inside a byte",
         [](Pins& p) {
             set_pin(p, pin_cs0, false);
             send_bits(p, 0x5, 3);
             set_pin(p, pin_cs0, true);
         },
         "fault chip select 0 released after 3 bit(s) of a byte"},
        {"both selects",
         [](Pins& p) {
             set_pin(p, pin_cs0, false);
             set_pin(p, pin_cs1, false);
         },
         "fault both chip selects asserted"},
        {"DC moving inside a transfer",
         [](Pins& p) {
             marker(p, "case x\n");
             mmio_write(p, 8, 1u << 20);
             set_pin(p, pin_cs0, false);
             send_bits(p, 0x2C, 8);
             mmio_write(p, 4, 1u << 20);
             set_pin(p, pin_cs0, true);
         },
         "fault DC changed during a transfer"},
        {"a second PL061",
         [](Pins& p) {
             update(p);
             p.lines.push_back("pl061_update /machine/other GPIODIR 0x0 GPIODATA 0x0");
         },
         "fault events of a second PL061: /machine/other"},
        {"trace cut inside a transfer",
         [](Pins& p) {
             set_pin(p, pin_cs0, false);
             send_bits(p, 0x2C, 8);
         },
         "fault trace ends inside a transfer on chip select 0"},
    };
    for (const Case& c : cases) {
        Pins p;
        c.make(p);
        Decoding d = decode_lines(p.lines);
        bool found = false;
        for (const std::string& line : d.cases.back().log)
            found = found || line == c.fault;
        EXPECT_TRUE(found) << c.what;
        EXPECT_GT(d.cases.back().faults, 0) << c.what;
    }
}

TEST(Wire, TimestampPrefixAndOtherEventsAreHandled)
{
    Pins p;
    send_transfer(p, pin_cs0, {0x29});
    for (std::string& line : p.lines)
        line = "7490@1797448201.582267:" + line;
    p.lines.insert(p.lines.begin() + 2, "7490@1797448201.582300:pl011_write addr 0x0 value 0x41");
    p.lines.insert(p.lines.begin() + 3, "unrelated text: with colon");
    Decoding d = decode_lines(p.lines);
    EXPECT_EQ(d.cases[0].log, (std::vector<std::string>{"spi dc=? len 1: 29",
                                                        "panel not decoded: DC is not traced"}));
    EXPECT_EQ(d.wire.events, static_cast<long>(p.lines.size()) - 2);
}

TEST(Wire, LineReferences)
{
    EXPECT_EQ(parse_line_ref("/dev/gpiochip2:5").chip, 2);
    EXPECT_EQ(parse_line_ref("/dev/gpiochip2:5").line, 5);
    EXPECT_EQ(parse_line_ref("/dev/gpiochip1:20").line, 20);
    for (const char* bad : {"/dev/gpiochip1", "gpiochip1:20", "/dev/gpiochip1:2x",
                            "/dev/gpiochipA:2", "/dev/gpiochip1:"})
        EXPECT_EQ(parse_line_ref(bad).chip, -1) << bad;
    EXPECT_TRUE(line_is_traced({1, 31}));
    EXPECT_FALSE(line_is_traced({1, 32}));
    EXPECT_TRUE(line_is_traced({2, 7}));
    EXPECT_FALSE(line_is_traced({2, 8}));
    EXPECT_FALSE(line_is_traced({0, 20}));
}

// --- the panel ---------------------------------------------------------------

void command(Panel& p, std::uint8_t cmd, const std::vector<std::uint8_t>& parameters = {})
{
    panel_take_byte(p, cmd, 0);
    for (std::uint8_t b : parameters)
        panel_take_byte(p, b, 1);
}

// Memory cell (column, row) as RGB565 again (the top bits of each colour).
unsigned memory_565(const Panel& p, int column, int row)
{
    const std::uint8_t* c =
        &p.memory[(static_cast<size_t>(row) * memory_columns + static_cast<size_t>(column)) * 3];
    return static_cast<unsigned>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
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
        EXPECT_EQ(p.pixels_written, 1);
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
    EXPECT_EQ(p.pixels_written, 6);
}

TEST(Panel, ColoursAreWidenedFromTheirTopBits)
{
    Panel p;
    command(p, 0x3A, {0x05});
    command(p, 0x2C, {0xF8, 0x00, 0x07, 0xE0, 0x84, 0x10});
    const std::uint8_t* m = p.memory.data();
    EXPECT_EQ(std::vector<int>(m, m + 9), (std::vector<int>{255, 0, 0, 0, 255, 0, 132, 130, 132}));
    command(p, 0x3A, {0x06});
    command(p, 0x2C, {0xFC, 0x80, 0x04});
    EXPECT_EQ(std::vector<int>(m, m + 3), (std::vector<int>{255, 130, 4}));  // 18 bits
}

TEST(Panel, ResetHoldsAndRestores)
{
    Panel p;
    command(p, 0x36, {0x70});
    command(p, 0x11);
    panel_set_reset(p, true);
    command(p, 0x29);  // ignored in reset
    EXPECT_FALSE(p.display_on);
    panel_set_reset(p, false);
    EXPECT_EQ(p.madctl, 0);
    EXPECT_TRUE(p.sleeping);
    EXPECT_EQ(p.colmod, 0x66);
    EXPECT_EQ(p.row_end, 319);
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

// --- the pictures and the log's transfer lines ------------------------------

TEST(Pictures, ComparedAsPanelColours)
{
    Picture a{2, 1, {0xF8, 0xFC, 0xF8, 0x10, 0x20, 0x30}};
    Picture b{2, 1, {0xFF, 0xFF, 0xFF, 0x10, 0x20, 0x30}};
    EXPECT_EQ(compare_rgb565(a, b).pixels, 0);  // the same RGB565 white
    b.rgb[4] = 0x24;                            // green 0x20 -> 0x24: another 6-bit value
    PictureDifference d = compare_rgb565(a, b);
    EXPECT_EQ(d.pixels, 1);
    EXPECT_EQ(d.first_x, 1);
    EXPECT_EQ(d.first_y, 0);
    EXPECT_EQ(d.first_a, 0x1106);
    EXPECT_EQ(d.first_b, 0x1126);
}

TEST(Pictures, WrittenAndReadBack)
{
    Picture a{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
    std::string path = testing::TempDir() + "boardvm_picture.png";
    std::string error;
    ASSERT_EQ(write_png(path, a, error), 0) << error;
    Picture b;
    ASSERT_EQ(read_png(path, b, error), 0) << error;
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 2);
    EXPECT_EQ(b.rgb, a.rgb);
    std::remove(path.c_str());
    EXPECT_EQ(read_png(path, b, error), -1);
}

TEST(BusLog, TransferLines)
{
    BusItem t;
    t.kind = ItemKind::transfer;
    t.dc = 1;
    t.bytes = {0x00, 0x00, 0x00, 0xEF};
    EXPECT_EQ(transfer_line(t), "spi dc=1 len 4: 00 00 00 EF");
    t.dc = -1;
    t.bytes = {};
    EXPECT_EQ(transfer_line(t), "spi dc=? len 0:");
}

}  // namespace
