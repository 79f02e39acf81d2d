// The simulated board on its own, driven by the probe program: the devices
// answer as the kernel's do, the trace records what happened, faults come
// where they are asked for, and the panel shows what the bus told it.
#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "board_run.h"
#include "files.h"
#include "lines.h"

using namespace boardsim_test;

namespace {

// Runs the probe program on a fresh board. A step is a name and its arguments, separated by
// colons. Successful opens and line requests are numbered from fds[0] in order, and later steps
// name a descriptor by that index; a failed one takes no index.
BoardRun probe(const std::vector<std::string>& steps, const Env& env = {})
{
    return run_on_board(BOARDSIM_PROBE, steps, env);
}

// The probe's result of each step, in order.
std::vector<std::string> results(const BoardRun& run)
{
    std::vector<std::string> out;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        // A line without an arrow is kept whole, so unexpected output shows up in a failed
        // comparison instead of vanishing.
        size_t arrow = line.find(" -> ");
        out.push_back(arrow == std::string::npos ? line : line.substr(arrow + 4));
    }
    return out;
}

// The text that the probe prints for a failed call.
std::string error_text(int error)
{
    return std::string("error ") + std::strerror(error);
}

std::vector<std::string> without_fds(std::vector<std::string> lines)
{
    // The qualified name is needed: inside the unnamed namespace the plain one finds this vector
    // overload first and would not accept a string.
    for (std::string& line : lines)
        line = boardsim_test::without_fds(line);
    return lines;
}

// Looks for a whole expected line after descriptor numbers have become "N", so expectations can
// say "fd N". Both inner calls are qualified; a plain has_line here would call itself without end.
bool has_line(const std::string& trace, const std::string& line)
{
    return test_support::has_line(boardsim_test::without_fds(trace), line);
}

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255};

// Reads from an image that must be 240 pixels wide with three bytes a pixel, stored row by row;
// there is no bounds check. Pixel (10, 30) starts at byte (30 * 240 + 10) * 3 = 21630.
Rgb pixel(const std::vector<uint8_t>& png, int x, int y)
{
    size_t at = (static_cast<size_t>(y) * 240 + static_cast<size_t>(x)) * 3;
    return {png[at], png[at + 1], png[at + 2]};
}

// Counts over the whole 240x240 glass, 57600 pixels, so a block painted in the wrong place still
// adds to the count. Use filled to check the position.
size_t count(const std::vector<uint8_t>& png, Rgb colour)
{
    size_t n = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x)
            n += pixel(png, x, y) == colour ? 1 : 0;
    return n;
}

// Every pixel of the rectangle has the colour.
bool filled(const std::vector<uint8_t>& png, int x0, int y0, int x1, int y1, Rgb colour)
{
    // Both corners are included: columns 10 to 19 and rows 30 to 34 are 50 pixels.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (pixel(png, x, y) != colour)
                return false;
    return true;
}

// Starts the panel, clears the frame to black and paints a 10x5 red block
// at frame columns 10-19, rows 30-34 under the given address mode.
std::vector<std::string> paint_block(const std::string& madctl, const std::string& inversion = "21",
                                     bool display_on = true)
{
    // "c:" sends a command byte and "d:" sends data, both in hex. The 120 ms wait follows SLPOUT
    // (11) because the panel model warns about commands that come too soon after it. The 05 after
    // 3A selects 16-bit pixels. The inversion argument is the command itself, 21 for on or 20 for
    // off.
    std::vector<std::string> steps = {"panel",       "reset", "c:11", "usleep:120000", "c:36",
                                      "d:" + madctl, "c:3A",  "d:05", "c:" + inversion};
    if (display_on)
        steps.push_back("c:29");
    // The window parameters are start and end as 16-bit numbers, end included: 000000EF is 0 to
    // 239, 000A0013 is 10 to 19 and 001E0022 is 30 to 34. The two fills send exactly as many
    // pixels as their windows hold, 57600 black and 50 red, so both memory writes end by filling
    // the window.
    for (const char* s : {"c:2A", "d:000000EF", "c:2B", "d:000000EF", "c:2C", "fill:57600:0000",
                          "c:2A", "d:000A0013", "c:2B", "d:001E0022", "c:2C", "fill:50:F800"})
        steps.push_back(s);
    return steps;
}

// The limit holds for the sum of a message's transfers, not for one transfer: 4000 + 97 bytes are
// refused, while 2000 + 2096 make exactly 4096 and pass. A plain write has the same limit.
TEST(BoardSpi, SetUpAndTransfersBoundedByTheDriverBuffer)
{
    BoardRun run = probe({"open:/dev/spidev0.0:w", "spi-setup:0", "spi-read:0", "xfer:0:1",
                          "xfer:0:4096", "xfer:0:4097", "xfer:0:4000,97", "xfer:0:2000,2096",
                          "write:0:4096", "write:0:4097"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The third result is what the three read requests return after the set-up: speed, mode and
    // bits per word.
    std::vector<std::string> expected = {
        "fds[0]", "ok ok ok",           "40000000 0 8",       "1",
        "4096",   error_text(EMSGSIZE), error_text(EMSGSIZE), "4096",
        "4096",   error_text(EMSGSIZE)};
    EXPECT_EQ(results(run), expected);
    std::vector<std::string> spi = without_fds(trace_lines(run.trace, {"spi "}));
    // An accepted message leaves one line for each transfer, so the 2000 + 2096 message gives two,
    // while a refused one leaves a single line with its total. Nothing drives the DC line in this
    // run, so it reads 0. The dumps stop after 16 bytes, the trace's default length.
    std::vector<std::string> expected_trace = {
        "spi fd N max-speed 40000000",
        "spi fd N mode 0",
        "spi fd N bits-per-word 8",
        "spi dc=0 len 1: 00",
        "spi dc=0 len 4096: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ...",
        "spi fd N message of 4097 bytes -> EMSGSIZE",
        "spi fd N message of 4097 bytes -> EMSGSIZE",
        "spi dc=0 len 2000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ...",
        "spi dc=0 len 2096: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ...",
        "spi write dc=0 len 4096",
        "spi write 4097 bytes -> EMSGSIZE",
    };
    EXPECT_EQ(spi, expected_trace) << run.trace;
}

// The configured size is itself still accepted; one byte more is not.
TEST(BoardSpi, DriverBufferSizeIsConfigurable)
{
    BoardRun run =
        probe({"open:/dev/spidev0.0:w", "xfer:0:64", "xfer:0:65"}, {{"BOARDSIM_SPI_BUFSIZ", "64"}});
    EXPECT_EQ(results(run), (std::vector<std::string>{"fds[0]", "64", error_text(EMSGSIZE)}));
}

// In a request the third number is the flag word and the fourth the initial value: 8 is output,
// driven to 1 at once. The set step gives the value bits and then the mask. Line info reports 9
// for the granted line, used (1) plus output (8), and 4, a free input, for its untouched
// neighbour.
TEST(BoardGpio, GrantedOutputDrivesItsValueAndShowsItsConsumer)
{
    BoardRun run = probe({"open:/dev/gpiochip1:rw", "req:0:20:8:1", "get:1:1", "info:0:20",
                          "set:1:0:1", "get:1:1", "info:0:21"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = {
        "fds[0]", "fds[1]", "1", "consumer=\"probe\" flags=9", "ok", "0", "consumer=\"\" flags=4"};
    EXPECT_EQ(results(run), expected);
    EXPECT_TRUE(has_line(
        run.trace,
        "gpio request /dev/gpiochip1 line 20 output consumer \"probe\" values=1/1 -> fd N"))
        << run.trace;
    EXPECT_TRUE(has_line(run.trace, "gpio level /dev/gpiochip1 line 20 = 1"));
    EXPECT_TRUE(has_line(run.trace, "gpio set /dev/gpiochip1 line 20 = 0"));
}

TEST(BoardGpio, RequestsTheKernelRefuses)
{
    struct Case {
        const char* step;
        int error;
    };
    // The last number is the flag word of linux/gpio.h: 4 input, 8 output, 16 rising edge, 64 open
    // drain, 256 pull-up and 512 pull-down. So 12 is 4 + 8, and 772 is 4 + 256 + 512.
    const Case cases[] = {
        {"req:0:5:12", EINVAL},   // input and output at once
        {"req:0:5:16", EINVAL},   // edge detection on a line that is not an input
        {"req:0:5:64", EINVAL},   // open drain without output
        {"req:0:5:772", EINVAL},  // input with two biases
        {"req:0:32:4", EINVAL},   // beyond the chip's 32 lines
        {"req:0:5,5:4", EBUSY},   // the same line twice
        {"req:0:7:4", EBUSY},     // already requested by the first step
    };
    for (const Case& c : cases) {
        BoardRun run = probe({"open:/dev/gpiochip0:rw", "req:0:7:4", c.step});
        ASSERT_EQ(results(run).size(), 3u) << c.step;
        EXPECT_EQ(results(run)[2], error_text(c.error)) << c.step;
    }
}

TEST(BoardGpio, BusyUntilReleasedAcrossDescriptorsAndPathSpellings)
{
    BoardRun run =
        probe({"open:/dev/gpiochip1:rw", "open:/dev//gpiochip1:rw", "req:0:20:8:1", "req:1:20:8:1",
               "close:2", "req:1:20:8:1", "set:3:1:1", "open:/dev/gpiochip7:rw"});
    std::vector<std::string> expected = {"fds[0]", "fds[1]", "fds[2]", error_text(EBUSY),
                                         "ok",     "fds[3]", "ok",     error_text(ENOENT)};
    EXPECT_EQ(results(run), expected);
}

// The script "1*3,0" serves three reads of 1, then 0 for the fourth and, since the last level
// holds on, for the fifth.
TEST(BoardGpio, InputFollowsItsScriptAndRefusesWrites)
{
    BoardRun run = probe({"open:/dev/gpiochip0:rw", "req:0:5:4", "get:1:1", "get:1:1", "get:1:1",
                          "get:1:1", "get:1:1", "set:1:1:1", "get:1:0"},
                         {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=1*3,0"}});
    std::vector<std::string> expected = {
        "fds[0]", "fds[1]", "1", "1", "1", "0", "0", error_text(EPERM), error_text(EINVAL)};
    EXPECT_EQ(results(run), expected);
    // Five reads, five lines: neither the refused set nor the get with an empty mask leaves a
    // "gpio get" line.
    EXPECT_EQ(trace_lines(run.trace, {"gpio get "}).size(), 5u);
}

// With a limit of 2 the third read ends the run with status 124, so its result is missing from the
// output. This is how a program that polls an input forever gets stopped.
TEST(BoardGpio, UnscriptedInputIdlesHighAndEndlessPollingIsCut)
{
    BoardRun run = probe({"open:/dev/gpiochip0:rw", "req:0:6:4", "get:1:1", "get:1:1", "get:1:1"},
                         {{"BOARDSIM_MAX_READS", "2"}});
    EXPECT_EQ(run.status, 124);
    EXPECT_EQ(results(run), (std::vector<std::string>{"fds[0]", "fds[1]", "1", "1"}));
    EXPECT_NE(run.err.find("read more than 2 times"), std::string::npos) << run.err;
}

// A released key's line rests where its resistor holds it: high (a key to
// ground and a pull-up) unless the request asks for the chip's pull-down,
// as for a key to 3.3 V.
TEST(BoardGpio, UnscriptedInputRestsWhereItsBiasHoldsIt)
{
    const std::string input = std::to_string(GPIO_V2_LINE_FLAG_INPUT);
    auto with = [&input](std::uint64_t bias) {
        return std::to_string(GPIO_V2_LINE_FLAG_INPUT | bias);
    };
    // Line n is requested as descriptor n, which pairs each get with its bias. With the bias
    // disabled the line reads high, the same as with no bias flag.
    BoardRun run = probe({"open:/dev/gpiochip0:rw", "req:0:1:" + input,
                          "req:0:2:" + with(GPIO_V2_LINE_FLAG_BIAS_PULL_UP),
                          "req:0:3:" + with(GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN),
                          "req:0:4:" + with(GPIO_V2_LINE_FLAG_BIAS_DISABLED), "get:1:1", "get:2:1",
                          "get:3:1", "get:4:1"});
    EXPECT_EQ(results(run), (std::vector<std::string>{"fds[0]", "fds[1]", "fds[2]", "fds[3]",
                                                      "fds[4]", "1", "1", "0", "1"}));
}

// A request with the active-low flag sees the level inverted, and its edges
// are those of the inverted value, as the kernel reports them: the line
// falling is a rising edge. The timed line falls at 100 ms and rises again
// at 200 ms.
TEST(BoardGpio, ActiveLowInvertsLevelsAndEdges)
{
    const std::string rising =
        std::to_string(GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING);
    const std::string inverted_rising = std::to_string(
        GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_ACTIVE_LOW);
    // The line is high from 0 to 100 ms, low until 200 ms and high from then on, counted from its
    // request.
    const Env timed = {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*100,0*100,1"}};
    // An event wait with -1 has no time limit; the board's clock moves on to the edge, here the
    // one at 200 ms. The fall at 100 ms is passed over because the request asked for rising edges.
    BoardRun plain = probe(
        {"open:/dev/gpiochip0:rw", "req:0:5:" + rising, "get:1:1", "event:1:-1", "get:1:1"}, timed);
    EXPECT_EQ(results(plain), (std::vector<std::string>{"fds[0]", "fds[1]", "1", "rising", "1"}))
        << plain.trace;
    EXPECT_TRUE(has_line(plain.trace, "gpio event /dev/gpiochip0 line 5 rising at 200000 us"))
        << plain.trace;
    // The same line seen inverted: it first reads 0, its fall at 100 ms counts as rising, and it
    // then reads 1. The last wait finds nothing, since the line's rise at 200 ms is a falling edge
    // to this request.
    BoardRun inverted = probe({"open:/dev/gpiochip0:rw", "req:0:5:" + inverted_rising, "get:1:1",
                               "event:1:-1", "get:1:1", "event:1:500"},
                              timed);
    EXPECT_EQ(results(inverted),
              (std::vector<std::string>{"fds[0]", "fds[1]", "0", "rising", "1", "none"}))
        << inverted.trace;
    EXPECT_TRUE(has_line(inverted.trace, "gpio event /dev/gpiochip0 line 5 rising at 100000 us"))
        << inverted.trace;
}

// The panel's SPI device is /dev/spidev0.0 unless BOARDSIM_SPI_DEVICE names
// another node; no other spidev path is the board's.
TEST(BoardSpi, DeviceNodeIsConfigurable)
{
    // The double slash is normalised, so the setting matches the plain path that the program
    // opens. Moving the device also removes the default node, hence ENOENT for spidev0.0.
    BoardRun moved = probe({"open:/dev/spidev1.0:w", "spi-setup:0", "open:/dev/spidev0.0:w"},
                           {{"BOARDSIM_SPI_DEVICE", "/dev//spidev1.0"}});
    EXPECT_EQ(results(moved), (std::vector<std::string>{"fds[0]", "ok ok ok", error_text(ENOENT)}));
    EXPECT_TRUE(has_line(moved.trace, "open /dev/spidev1.0 O_WRONLY -> fd N (spi)")) << moved.trace;
    BoardRun plain = probe({"open:/dev/spidev1.0:w"});
    EXPECT_EQ(results(plain), (std::vector<std::string>{error_text(ENOENT)}));
}

TEST(BoardGpio, ChipsAreConfigurable)
{
    BoardRun run = probe({"open:/dev/gpiochip4:rw", "req:0:255:4", "open:/dev/gpiochip0:rw"},
                         {{"BOARDSIM_CHIPS", "gpiochip4:256"},
                          {"BOARDSIM_PANEL_DC", "none"},
                          {"BOARDSIM_PANEL_RST", "none"}});
    EXPECT_EQ(results(run), (std::vector<std::string>{"fds[0]", "fds[1]", error_text(ENOENT)}));
}

// A word that has not been stored to reads as the complement of its address: 0x3F20000C gives
// 0xC0DFFFF3. That makes the "was" value of a first store predictable. The first word still holds
// 1 when a later step reads it back.
TEST(BoardMem, StoresAreRecordedInOrderAndPersist)
{
    BoardRun run = probe({"poke:0x3F200004:1", "poke:0x3F200008:0x12345678", "peek:0x3F200004",
                          "peek:0x3F20000C", "poke:0xFE200000:0"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = {"00000001", "12345678", "00000001", "C0DFFFF3",
                                         "00000000"};
    EXPECT_EQ(results(run), expected);
    std::vector<std::string> stores = trace_lines(run.trace, {"mem store"});
    std::vector<std::string> expected_stores = {
        "mem store 0x3F200004 = 0x00000001 (was 0xC0DFFFFB)",
        "mem store 0x3F200008 = 0x12345678 (was 0xC0DFFFF7)",
        "mem store 0xFE200000 = 0x00000000 (was 0x01DFFFFF)",
    };
    EXPECT_EQ(stores, expected_stores) << run.trace;
    EXPECT_TRUE(has_line(run.trace,
                         "mem map 0x3F200000 length 4096 PROT_READ|PROT_WRITE MAP_SHARED -> ok"));
    EXPECT_TRUE(has_line(run.trace, "mem unmap 0x3F200000 length 4096"));
}

// The four bytes start two before the page edge at 0x20001000, so the mapping needs 8192 bytes. In
// little-endian order DD and CC go into the upper half of the first word and BB and AA into the
// lower half of the second; the other halves keep their complement-of-address values, F003 and
// DFFF.
TEST(BoardMem, StoreAcrossAPageEdgeMapsTwoPages)
{
    BoardRun run = probe({"poke:0x20000FFE:0xAABBCCDD"});
    EXPECT_EQ(results(run), (std::vector<std::string>{"AABBCCDD"}));
    EXPECT_TRUE(
        has_line(run.trace, "mem map 0x20000000 length 8192 PROT_READ|PROT_WRITE MAP_SHARED -> ok"))
        << run.trace;
    // the unaligned word changes the upper half of one word and the lower half of the next
    std::vector<std::string> expected = {"mem store 0x20000FFC = 0xCCDDF003 (was 0xDFFFF003)",
                                         "mem store 0x20001000 = 0xDFFFAABB (was 0xDFFFEFFF)"};
    EXPECT_EQ(trace_lines(run.trace, {"mem store"}), expected);
}

// An offset of 0x1004 is not on a page boundary and a length of 0 maps nothing; mmap answers both
// with EINVAL.
TEST(BoardMem, MappingsTheKernelRefuses)
{
    BoardRun run =
        probe({"map:rw:0x1000:4096", "map:rw:0x1004:4096", "map:r:0x1000:4096", "map:rw:0x1000:0"});
    std::vector<std::string> expected = {"ok", error_text(EINVAL), error_text(EACCES),
                                         error_text(EINVAL)};
    EXPECT_EQ(results(run), expected);
}

TEST(BoardWaits, RecordedNotSlept)
{
    BoardRun run = probe({"usleep:150000", "nanosleep:1500", "nanosleep:2000000"});
    // A nanosleep of whole microseconds is written in us, so 2000000 ns becomes 2000 us; 1500 ns
    // would lose its fraction and stays in ns.
    std::vector<std::string> expected = {"wait 150000 us", "wait 1500 ns", "wait 2000 us"};
    EXPECT_EQ(trace_lines(run.trace, {"wait "}), expected);
    // Real waiting changes how long the program takes, not what the trace says.
    BoardRun real = probe({"usleep:1000"}, {{"BOARDSIM_REAL_WAITS", "1"}});
    EXPECT_EQ(trace_lines(real.trace, {"wait "}), std::vector<std::string>{"wait 1000 us"});
}

TEST(BoardFaults, TheNthCallOfAKindFails)
{
    struct Case {
        const char* fail;
        std::vector<std::string> steps;
        std::vector<std::string> expected;
    };
    // "@2" fails the second call and lets the third through, while "@2+" goes on failing. Messages
    // and plain writes share the spi-transfer count: in the second case the write is the third
    // call. An error can be given by number, so 5 is EIO. The set-up cases show that one failed
    // request does not stop the other two, and the last one that a mapping works again after its
    // fault has been used up.
    const std::vector<Case> cases = {
        {"spi-transfer@2=EIO",
         {"open:/dev/spidev0.0:w", "xfer:0:1", "xfer:0:1", "xfer:0:1"},
         {"fds[0]", "1", error_text(EIO), "1"}},
        {"spi-transfer@2+=ETIMEDOUT",
         {"open:/dev/spidev0.0:w", "xfer:0:1", "xfer:0:1", "write:0:1"},
         {"fds[0]", "1", error_text(ETIMEDOUT), error_text(ETIMEDOUT)}},
        {"spi-open@1=ENOENT",
         {"open:/dev/spidev0.0:w", "open:/dev/spidev0.0:w"},
         {error_text(ENOENT), "fds[0]"}},
        {"spi-mode@1=EINVAL",
         {"open:/dev/spidev0.0:w", "spi-setup:0"},
         {"fds[0]", "ok " + error_text(EINVAL) + " ok"}},
        {"spi-speed@1=EIO,spi-bits@1=EPERM",
         {"open:/dev/spidev0.0:w", "spi-setup:0"},
         {"fds[0]", error_text(EIO) + " ok " + error_text(EPERM)}},
        {"gpio-open@2=EACCES",
         {"open:/dev/gpiochip0:rw", "open:/dev/gpiochip1:rw"},
         {"fds[0]", error_text(EACCES)}},
        {"gpio-request@1=EBUSY",
         {"open:/dev/gpiochip0:rw", "req:0:3:8:1"},
         {"fds[0]", error_text(EBUSY)}},
        {"gpio-set@1=EIO",
         {"open:/dev/gpiochip0:rw", "req:0:3:8:1", "set:1:0:1"},
         {"fds[0]", "fds[1]", error_text(EIO)}},
        {"gpio-get@2=5",
         {"open:/dev/gpiochip0:rw", "req:0:3:4", "get:1:1", "get:1:1"},
         {"fds[0]", "fds[1]", "1", error_text(EIO)}},
        {"mem-open@1=EPERM", {"poke:0x1000:1"}, {error_text(EPERM)}},
        {"mem-mmap@1=ENOMEM", {"poke:0x1000:1", "poke:0x1000:1"}, {error_text(ENOMEM), "00000001"}},
    };
    for (const Case& c : cases) {
        BoardRun run = probe(c.steps, {{"BOARDSIM_FAIL", c.fail}});
        EXPECT_EQ(results(run), c.expected) << c.fail << "\n" << run.trace;
        // An injected fault also leaves a "fault" line, which tells it apart from a refusal by the
        // board's own rules.
        EXPECT_NE(run.trace.find("fault "), std::string::npos) << c.fail;
    }
}

// The 100-byte allocation is not counted as a call of this kind, so "alloc@1" hits the first one
// of 115200 bytes and the next succeeds.
TEST(BoardFaults, LargeAllocations)
{
    BoardRun run =
        probe({"alloc:100", "alloc:115200", "alloc:115200"}, {{"BOARDSIM_FAIL", "alloc@1=ENOMEM"}});
    EXPECT_EQ(results(run), (std::vector<std::string>{"ok", "failed", "ok"}));
}

TEST(BoardSettings, BadSettingsStopTheProgramBeforeItRuns)
{
    // One bad variable to a run. Some are bad by their range: calls count from 1, the default
    // chips have 32 lines, a glass of 280 rows starting at row 41 would end at 321 of the
    // controller's 320, and a transfer may cost at most 1000000 us. "p%%d.png" fails because its
    // first '%' is not followed by 'd'.
    const Env cases[] = {
        {{"BOARDSIM_FAIL", "spi-transfer@0=EIO"}},
        {{"BOARDSIM_FAIL", "nothing@1=EIO"}},
        {{"BOARDSIM_FAIL", "spi-open@1=EWHAT"}},
        {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=2"}},
        {{"BOARDSIM_INPUT", "/dev/gpiochip9:5=1"}},
        {{"BOARDSIM_PNG_TURN", "45"}},
        {{"BOARDSIM_PANEL", "240x280+0+41"}},
        {{"BOARDSIM_PANEL", "240x280+0"}},
        {{"BOARDSIM_CHIPS", "gpiochip0"}},
        {{"BOARDSIM_PANEL_DC", "/dev/gpiochip0:99"}},
        {{"BOARDSIM_PNG_EACH", "p.png"}},
        {{"BOARDSIM_PNG_EACH", "p%d-%d.png"}},
        {{"BOARDSIM_PNG_EACH", "p%s.png"}},
        {{"BOARDSIM_PNG_EACH", "p%%d.png"}},
        {{"BOARDSIM_SPI_TRANSFER_US", "1.5"}},
        {{"BOARDSIM_SPI_TRANSFER_US", "1000001"}},
        {{"BOARDSIM_SIGNAL", "spi-transfer@1=KILL9"}},
        {{"BOARDSIM_SIGNAL", "nothing@1=TERM"}},
        {{"BOARDSIM_SIGNAL", "spi-transfer@0=TERM"}},
        {{"BOARDSIM_SIGNAL", "spi-transfer@1=65"}},
        {{"BOARDSIM_SPI_DEVICE", "spidev1.0"}},
        {{"BOARDSIM_SPI_DEVICE", "/tmp/spidev1.0"}},
    };
    for (const Env& env : cases) {
        BoardRun run = probe({"usleep:1"}, env);
        EXPECT_EQ(run.status, 125) << env[0].second;
        // Empty output proves that the process ended before the probe could print the result of
        // its first step.
        EXPECT_EQ(run.out, "") << env[0].second;
        EXPECT_NE(run.err.find("boardsim: bad "), std::string::npos) << run.err;
    }
}

// The two input settings share their syntax but not their counts: a step of
// BOARDSIM_INPUT holds for 1 to 1000000 reads, one of BOARDSIM_INPUT_MS for
// 0 to 100000000 ms.
TEST(BoardSettings, InputStepsTakeTheirSettingsCounts)
{
    struct Case {
        const char* setting;
        const char* steps;
        bool taken;
    };
    // The limits themselves are tried along with the values just beyond them. "1*" has an empty
    // count and "0*-1" a sign, neither of which parse_number takes. A lone "," splits into no
    // steps at all, which is refused like an empty list.
    const Case cases[] = {
        {"BOARDSIM_INPUT", "1,0", true},
        {"BOARDSIM_INPUT", "1*1000000,0", true},
        {"BOARDSIM_INPUT", "1*1000001", false},
        {"BOARDSIM_INPUT", "1*0,0", false},
        {"BOARDSIM_INPUT_MS", "1*0,0", true},
        {"BOARDSIM_INPUT_MS", "1*100000000,0", true},
        {"BOARDSIM_INPUT_MS", "1*100000001,0", false},
        {"BOARDSIM_INPUT", "1*", false},
        {"BOARDSIM_INPUT_MS", "1*", false},
        {"BOARDSIM_INPUT", "2", false},
        {"BOARDSIM_INPUT_MS", "2*5", false},
        {"BOARDSIM_INPUT", ",", false},
        {"BOARDSIM_INPUT_MS", "", false},
        {"BOARDSIM_INPUT_MS", "0*-1", false},
    };
    for (const Case& c : cases) {
        const std::string item = std::string("/dev/gpiochip0:5=") + c.steps;
        BoardRun run = probe({"usleep:1"}, {{c.setting, item}});
        EXPECT_EQ(run.status, c.taken ? 0 : 125) << c.setting << " " << item;
        // The message must quote the whole item with its chip and line, not just the faulty step;
        // a good setting must leave the error output empty.
        EXPECT_EQ(run.err,
                  c.taken ? "" : "boardsim: bad " + std::string(c.setting) + " '" + item + "'\n");
    }
}

// Timed levels count from the line's request on the board's clock: high for
// 10 ms, low for 5, then high on; two items for one line are one script.
TEST(BoardGpio, TimedInputFollowsTheClockFromTheRequest)
{
    // The 50 ms before the request do not use up any of the script. Counted from the request, the
    // line still reads 1 at 9999 us, 0 at 10000 us and 1 again at 15000 us; a second later it
    // holds that last level. The second item's steps follow the first's, which is what puts the
    // low period at 10 ms.
    BoardRun run = probe({"usleep:50000", "open:/dev/gpiochip0:rw", "req:0:5:4", "get:1:1",
                          "usleep:9999", "get:1:1", "usleep:1", "get:1:1", "usleep:5000", "get:1:1",
                          "usleep:1000000", "get:1:1"},
                         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*10;/dev/gpiochip0:5=0*5,1"}});
    EXPECT_EQ(results(run), (std::vector<std::string>{"ok", "fds[0]", "fds[1]", "1", "ok", "1",
                                                      "ok", "0", "ok", "1", "ok", "1"}))
        << run.trace;
}

TEST(BoardPanel, AddressModeDecidesWhereTheFrameLandsOnTheGlass)
{
    struct Case {
        const char* madctl;
        int x0, y0, x1, y1;  // where the red block shows on the glass
        Rgb colour;
        size_t count;
    };
    // The block is at frame columns 10-19 and rows 30-34. Mirroring the columns gives 239 - 19 =
    // 220 to 239 - 10 = 229. Mode 70 turns frame rows into mirrored columns, 239 - 34 = 205 to 239
    // - 30 = 209, and frame columns into rows. Mirroring the rows uses the controller's 320 rows:
    // 319 - 34 = 285 to 319 - 30 = 289.
    const Case cases[] = {
        {"00", 10, 30, 19, 34, red, 50},
        {"70", 205, 10, 209, 19, red, 50},  // rows and columns exchanged, column order mirrored
        {"40", 220, 30, 229, 34, red, 50},  // column order mirrored
        {"80", 0, 0, 0, 0, red, 0},  // row order mirrored: memory rows 285-289 are not on the glass
        {"08", 10, 30, 19, 34, blue, 50},  // BGR order
    };
    for (const Case& c : cases) {
        BoardRun run = probe(paint_block(c.madctl));
        // Has to come before the pixel checks, which index the image without bounds checks.
        ASSERT_EQ(run.png.size(), 240u * 240u * 3u) << c.madctl << run.err;
        EXPECT_EQ(count(run.png, c.colour), c.count) << c.madctl;
        // With a count of 0 the rectangle is a placeholder; testing it would look for red at (0,
        // 0).
        if (c.count != 0) {
            EXPECT_TRUE(filled(run.png, c.x0, c.y0, c.x1, c.y1, c.colour)) << c.madctl;
        }
        // The rest must be black, so a stray pixel of another colour fails as well.
        EXPECT_EQ(count(run.png, black), 240u * 240u - c.count) << c.madctl;
    }
}

// Mode 70 puts the block on its side at columns 205-209, rows 10-19. A turn of 270 degrees takes
// (x, y) to (y, 239 - x), which brings it back to columns 10-19, rows 30-34.
TEST(BoardPanel, TurnedPictureShowsTheFrameUpright)
{
    BoardRun run = probe(paint_block("70"), {{"BOARDSIM_PNG_TURN", "270"}});
    ASSERT_FALSE(run.png.empty());
    EXPECT_EQ(count(run.png, red), 50u);
    EXPECT_TRUE(filled(run.png, 10, 30, 19, 34, red));
}

TEST(BoardPanel, GlassShowsNothingUnlessAwakeOnAndNotInverted)
{
    // This glass shows true colours with inversion on (21). With it off (20), the black background
    // comes out white and the red block cyan.
    BoardRun inverted_off = probe(paint_block("00", "20"));
    EXPECT_EQ(count(inverted_off.png, white), 240u * 240u - 50u);  // black shown as its complement
    EXPECT_TRUE(filled(inverted_off.png, 10, 30, 19, 34, Rgb{0, 255, 255}));
    BoardRun display_off = probe(paint_block("00", "21", false));
    EXPECT_EQ(count(display_off.png, black), 240u * 240u);
    std::vector<std::string> asleep = paint_block("00");
    // Without SLPOUT the frame is still sent in full, but a sleeping panel shows black.
    asleep.erase(std::find(asleep.begin(), asleep.end(), "c:11"));
    EXPECT_EQ(count(probe(asleep).png, black), 240u * 240u);
    // without a reset, commands are taken; the panel starts asleep and dark
    EXPECT_EQ(count(probe({"usleep:1"}).png, black), 240u * 240u);
}

TEST(BoardPanel, EighteenBitPixelsResetAndSleepOutTiming)
{
    // The 66 after 3A selects 18-bit pixels, sent as three bytes with the colour in the upper six
    // bits: FC is full intensity and shows as 255. The window is two columns by one row, so the
    // two pixels fill it and the trace can report them as one complete write.
    BoardRun run =
        probe({"panel", "reset", "c:11", "usleep:120000", "c:3A", "d:66", "c:21", "c:29", "c:2A",
               "d:00000001", "c:2B", "d:00000000", "c:2C", "d:FC0000", "d:00FC00", "usleep:1000"});
    ASSERT_FALSE(run.png.empty()) << run.err;
    EXPECT_EQ(pixel(run.png, 0, 0), red);
    EXPECT_EQ(pixel(run.png, 1, 0), (Rgb{0, 255, 0}));
    EXPECT_TRUE(has_line(run.trace, "panel 2C RAMWR 2 pixel(s)")) << run.trace;

    // The command and the data byte sent while RST is low make up the 2 ignored bytes. Command 29
    // comes straight after RST rises and is ignored too; after a further 5000 us command 28 is
    // taken.
    BoardRun held = probe(
        {"panel", "rst:0", "c:11", "d:00", "usleep:20", "rst:1", "c:29", "usleep:5000", "c:28"});
    EXPECT_TRUE(has_line(held.trace, "panel ignored 2 byte(s) sent during reset")) << held.trace;
    EXPECT_TRUE(has_line(held.trace, "panel ignored 1 byte(s) sent within 5 ms of reset"))
        << held.trace;
    EXPECT_TRUE(has_line(held.trace, "panel 28 DISPOFF")) << held.trace;
    EXPECT_FALSE(has_line(held.trace, "panel 11 SLPOUT"));

    // No wait separates the two commands, and sending bytes does not move the board's clock, so
    // the warning says 0 us.
    BoardRun early = probe({"panel", "reset", "c:11", "c:29"});
    EXPECT_TRUE(has_line(early.trace, "panel 11 SLPOUT")) << early.trace;
    EXPECT_TRUE(has_line(early.trace, "panel warning: command 29 only 0 us after SLPOUT"))
        << early.trace;
}

}  // namespace

namespace {

// The fields of a picture report's lines: picture N bytes B transfers T
// bus-us U pixels P (and the processor times, which vary).
struct PictureLine {
    unsigned long number = 0, bytes = 0, transfers = 0, pixels = 0;
    double bus_us = -1;
    // Compares bus_us exactly as well, so a caller must settle the rounding of that field before
    // it uses this.
    bool operator==(const PictureLine&) const = default;
};

// Lets a failed comparison print the picture in the report's own wording.
std::ostream& operator<<(std::ostream& out, const PictureLine& p)
{
    return out << "picture " << p.number << " bytes " << p.bytes << " transfers " << p.transfers
               << " bus-us " << p.bus_us << " pixels " << p.pixels;
}

// A line must give all seven fields and no negative processor time. A bad one is reported as a
// failure yet still added, so the entries after it keep their positions.
std::vector<PictureLine> picture_lines(const std::string& report)
{
    std::vector<PictureLine> lines;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        PictureLine p;
        double program = -1, board = -1;
        if (std::sscanf(line.c_str(),
                        "picture %lu bytes %lu transfers %lu bus-us %lf pixels %lu "
                        "program-cpu-us %lf board-cpu-us %lf",
                        &p.number, &p.bytes, &p.transfers, &p.bus_us, &p.pixels, &program,
                        &board) != 7 ||
            program < 0 || board < 0)
            ADD_FAILURE() << "not a picture line: " << line;
        lines.push_back(p);
    }
    return lines;
}

}  // namespace

// Each memory write the panel ends is a picture: one that fills its window
// ends with its last pixel, one that does not (or writes nothing) with the
// next command or the end of the run. Its line counts the bus since the
// picture before (a command byte that ends one belongs to the next) and its
// time, 0.2 us a byte at 40 MHz and the cost of each transfer; its PNG shows
// the glass at its end.
TEST(BoardPictures, EachMemoryWriteIsAPictureWithItsBusAndItsPng)
{
    std::vector<std::string> steps = paint_block("00");
    // After the block: a memory write that gets no pixels and is ended by the NOP (00), then one
    // with a single blue pixel that stays open until the run ends.
    for (const char* s : {"c:2C", "c:00", "c:2C", "d:001F"})
        steps.push_back(s);
    // 8 commands, 4 parameter writes of 10 bytes, and a whole frame in 29 transfers
    const PictureLine first{1, 8 + 10 + 115200, 8 + 4 + 29, 57600, 0};
    // Two window commands with four parameter bytes each, the memory write command, and 50 pixels
    // of two bytes: 111 bytes in 2 + 2 + 1 + 1 transfers.
    const PictureLine block{2, 5 + 5 + 1 + 100, 6, 50, 0};
    // Its one byte is its own RAMWR command; the NOP that ends it is counted for the picture after
    // it.
    const PictureLine empty{3, 1, 1, 0, 0};
    const PictureLine last{4, 1 + 1 + 2, 3, 1, 0};  // NOP, RAMWR, one pixel
    struct Case {
        const char* transfer_us;  // BOARDSIM_SPI_TRANSFER_US; empty: its default, 10
        double cost_us;
    };
    for (const Case& c : {Case{"", 10}, Case{"0", 0}, Case{"25", 25}}) {
        test_support::TempDir dir("boardsim-pictures");
        Env env = {{"BOARDSIM_PICTURE_REPORT", dir / "report"},
                   {"BOARDSIM_PNG_EACH", dir / "glass-%d.png"}};
        // Left unset in the first case, so that the built-in cost is what gets tested.
        if (c.transfer_us[0] != '\0')
            env.push_back({"BOARDSIM_SPI_TRANSFER_US", c.transfer_us});
        BoardRun run = probe(steps, env);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<PictureLine> expected;
        for (PictureLine p : {first, block, empty, last}) {
            // For the first picture at the default cost this is 115218 * 0.2 + 41 * 10 = 23453.6
            // us.
            p.bus_us =
                static_cast<double>(p.bytes) * 0.2 + static_cast<double>(p.transfers) * c.cost_us;
            expected.push_back(p);
        }
        std::vector<PictureLine> got = picture_lines(test_support::read_file(dir / "report"));
        ASSERT_EQ(got.size(), expected.size()) << c.transfer_us;
        for (size_t i = 0; i < got.size(); ++i) {
            // The report rounds the time to one decimal, so it is compared with a tolerance; the
            // expected value is then copied in, which lets the exact comparison below check the
            // other fields.
            EXPECT_NEAR(got[i].bus_us, expected[i].bus_us, 0.05) << c.transfer_us << " " << i;
            got[i].bus_us = expected[i].bus_us;
            EXPECT_EQ(got[i], expected[i]) << c.transfer_us;
        }
        int width = 0, height = 0;
        // The third picture wrote nothing, so the glass is unchanged. The fourth write starts
        // again at the first pixel of the same window and turns one of the 50 red pixels blue.
        const size_t reds[] = {0, 50, 50, 49}, blues[] = {0, 0, 0, 1};
        for (size_t i = 0; i < 4; ++i) {
            std::vector<uint8_t> glass =
                read_png(dir / ("glass-" + std::to_string(i + 1) + ".png"), &width, &height);
            ASSERT_EQ(glass.size(), 240u * 240u * 3u) << i;
            EXPECT_EQ(count(glass, red), reds[i]) << i;
            EXPECT_EQ(count(glass, blue), blues[i]) << i;
            EXPECT_EQ(count(glass, black), 240u * 240u - reds[i] - blues[i]) << i;
        }
        EXPECT_FALSE(test_support::file_exists(dir / "glass-5.png"));
        // The last picture ends as the run does, so the PNG written at exit must show the same
        // glass.
        EXPECT_EQ(run.png, read_png(dir / "glass-4.png", &width, &height));
    }
    // a report that cannot be written stops the program before it runs
    BoardRun nowhere = probe({"usleep:1"}, {{"BOARDSIM_PICTURE_REPORT", "/nonexistent/report"}});
    EXPECT_EQ(nowhere.status, 125);
    EXPECT_EQ(nowhere.out, "");
    // rfind from position 0 finds the text at the very start or not at all; what follows the
    // bracket is the system's wording and is left open.
    EXPECT_EQ(nowhere.err.rfind("boardsim: cannot write /nonexistent/report (", 0), 0u)
        << nowhere.err;
}

// A signal at the n-th call of a kind comes as from another process: the
// probe, which leaves every signal's action at its default, ends by it there.
TEST(BoardSignals, TheNthCallOfAKindSendsTheSignal)
{
    struct Case {
        const char* signal;
        int status;
    };
    // A signal can be named with or without SIG or given by number. An end by signal shows as 128
    // plus its number. The third case waits for a fourth transfer that does not come, so the run
    // ends normally with 0.
    for (const Case& c :
         {Case{"spi-transfer@2=TERM", 128 + SIGTERM}, Case{"spi-transfer@2=SIGUSR1", 128 + SIGUSR1},
          Case{"spi-transfer@4=INT", 0}, Case{"spi-open@1=2", 128 + SIGINT}}) {
        BoardRun run = probe({"open:/dev/spidev0.0:w", "xfer:0:1", "xfer:0:1", "xfer:0:1"},
                             {{"BOARDSIM_SIGNAL", c.signal}});
        EXPECT_EQ(run.status, c.status) << c.signal;
    }
}
