// The wire decoder, the bus log and the picture comparison: a real trace of
// the emulated board (tests/tintra_start.trace: the bus being claimed at
// boot, a case marker, and tintra's grants, reset pulse and first three
// commands) and synthetic traces for what a healthy bus never shows. The
// panel model has its own tests (panelmodel/tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bus_log.h"
#include "picture_compare.h"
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
        "panel sleep-out=0 display-on=0 inversion=0 madctl=70 colmod=05 pixels=0",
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
                                        "panel sleep-out=0 display-on=0 inversion=0 madctl=00 "
                                        "colmod=66 pixels=0"}));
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

// --- the pictures and the log's transfer lines ------------------------------

TEST(Pictures, ComparedPixelForPixel)
{
    panelmodel::Picture a{2, 1, {0xFF, 0xFF, 0xFF, 0x10, 0x20, 0x30}};
    panelmodel::Picture b = a;
    EXPECT_EQ(compare_pictures(a, b).pixels, 0);
    b.rgb[4] = 0x21;  // green 0x20 -> 0x21: the same 6 bits on top, still another colour
    PictureDifference d = compare_pictures(a, b);
    EXPECT_EQ(d.pixels, 1);
    EXPECT_EQ(d.first_x, 1);
    EXPECT_EQ(d.first_y, 0);
    EXPECT_EQ(d.first_a, 0x102030u);
    EXPECT_EQ(d.first_b, 0x102130u);
    b.rgb[0] = 0xF8;  // two pixels now differ; the first named is the leftmost
    d = compare_pictures(a, b);
    EXPECT_EQ(d.pixels, 2);
    EXPECT_EQ(d.first_x, 0);
    EXPECT_EQ(d.first_b, 0xF8FFFFu);
}

// A case's glass comes from its panel, and stays black where DC was not
// traced (its bytes were not taken for the panel at all).
TEST(Pictures, CaseGlass)
{
    CaseRecord c;
    // awake, on, inverted, RGB565, and one red pixel at memory (0, 0)
    const std::pair<std::uint8_t, int> bytes[] = {{0x11, 0}, {0x29, 0}, {0x21, 0}, {0x3A, 0},
                                                  {0x05, 1}, {0x2C, 0}, {0xF8, 1}, {0x00, 1}};
    for (const auto& [byte, dc] : bytes)
        panelmodel::panel_take_byte(c.panel, byte, dc, 0);
    std::vector<std::uint8_t> rgb = case_glass_rgb(c, 0);
    EXPECT_EQ(std::vector<int>(rgb.begin(), rgb.begin() + 3), (std::vector<int>{255, 0, 0}));
    c.dc = {};
    rgb = case_glass_rgb(c, 0);
    EXPECT_EQ(std::vector<int>(rgb.begin(), rgb.begin() + 3), (std::vector<int>{0, 0, 0}));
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
