// tintra's settings end to end on the simulated board: the arguments and
// the environment a run reads, what it refuses before any device, and what
// it goes on to the devices with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_test_support.h"
#include "command_line.h"
#include "files.h"

namespace tintra_board_test {
namespace {

const std::string usage = tintra::general_usage_text;
const std::string waitkey_usage = tintra::key_wait_usage_text;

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

// TINTRA_SPI_DEVICE and TINTRA_SPI_HZ: the device opened and the clock set
// on it, and nothing else of the run changed: the same requests, bus
// traffic, picture and silence as without them.
TEST(TintraSpi, DeviceAndSpeedAreTheRunsAndChangeNothingElse)
{
    struct Case {
        Env env;
        std::string device;
        std::string speed;
    };
    const Env moved = {{"BOARDSIM_SPI_DEVICE", "/dev/spidev1.0"},
                       {"TINTRA_SPI_DEVICE", "/dev/spidev1.0"}};
    const std::vector<Case> cases = {
        {{}, "/dev/spidev0.0", "40000000"},
        {{{"TINTRA_SPI_DEVICE", ""}, {"TINTRA_SPI_HZ", ""}}, "/dev/spidev0.0", "40000000"},
        {{{"TINTRA_SPI_HZ", "40000000"}}, "/dev/spidev0.0", "40000000"},
        {{{"TINTRA_SPI_HZ", "1"}}, "/dev/spidev0.0", "1"},
        {{{"TINTRA_SPI_HZ", "20000000"}}, "/dev/spidev0.0", "20000000"},
        {{{"TINTRA_SPI_HZ", "0062500000"}}, "/dev/spidev0.0", "62500000"},
        {{{"TINTRA_SPI_HZ", "100000000"}}, "/dev/spidev0.0", "100000000"},
        {moved, "/dev/spidev1.0", "40000000"},
        {{moved[0], moved[1], {"TINTRA_SPI_HZ", "10000000"}}, "/dev/spidev1.0", "10000000"},
    };
    const BoardRun plain = tintra({"diag"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const Case& c : cases) {
        BoardRun run = tintra({"diag"}, c.env);
        const std::string shown = testing::PrintToString(c.env);
        EXPECT_EQ(run.status, 0) << shown << run.err;
        EXPECT_EQ(run.err, "") << shown;
        EXPECT_EQ(events(run, {"open /dev/spi", "spi fd"}),
                  (std::vector<std::string>{"open " + c.device + " O_WRONLY -> fd N (spi)",
                                            "spi fd N max-speed " + c.speed, "spi fd N mode 0",
                                            "spi fd N bits-per-word 8"}))
            << shown;
        EXPECT_EQ(events(run, {"gpio request", "close "}),
                  events(plain, {"gpio request", "close "}))
            << shown;
        EXPECT_EQ(events(run, bus_prefixes), display_bus()) << shown;
        EXPECT_EQ(run.png, plain.png) << shown;
    }
    // every display mode goes to the device and speed named
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"red", "A"}, std::vector<std::string>{"image", "-"},
          std::vector<std::string>{"stream", "-"}}) {
        BoardRun run = tintra(args, {moved[0], moved[1], {"TINTRA_SPI_HZ", "8000000"}},
                              std::string("P6\n1 1\n255\n") + std::string("\xff\0\0", 3));
        EXPECT_EQ(run.status, 0) << args[0] << run.err;
        EXPECT_TRUE(has_line(run, "open /dev/spidev1.0 O_WRONLY -> fd N (spi)")) << args[0];
        EXPECT_TRUE(has_line(run, "spi fd N max-speed 8000000")) << args[0];
    }
}

// A speed that is not wholly a number from 1 to 100 MHz is refused before
// any device is opened, in every display mode; a device that cannot be
// opened is a device failure that names it.
TEST(TintraSpi, BadSpeedEndsBeforeAnyDeviceAndAMissingDeviceIsNamed)
{
    // every speed in diag mode, two of them in each display mode
    struct Case {
        const char* speed;
        std::vector<std::string> args;
    };
    std::vector<Case> cases;
    for (const char* speed :
         {"0", "00", "100000001", "4294967296", "99999999999999999999", "40M", "40 MHz",
          " 40000000", "40000000 ", "+40000000", "-1", "4e7", "0x2625A00", "40000000\n"})
        cases.push_back({speed, {"diag"}});
    for (const char* speed : {"0", "40M"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"red", "A"}, std::vector<std::string>{"image", "-"},
              std::vector<std::string>{"stream", "-"}})
            cases.push_back({speed, args});
    }
    for (const Case& c : cases) {
        // the missing device and the line typo come after: neither is reached
        BoardRun run = tintra(c.args, {{"TINTRA_SPI_HZ", c.speed},
                                       {"TINTRA_SPI_DEVICE", "/dev/spidev7.0"},
                                       {"TINTRA_DC_LINE", "24x"}});
        EXPECT_EQ(run.status, 2) << c.speed << " " << c.args[0];
        EXPECT_EQ(run.err, "tintra: bad TINTRA_SPI_HZ '" + std::string(c.speed) +
                               "' (1 to 100000000 Hz, digits only)\n");
        EXPECT_EQ(count_lines(run, "open "), 0u) << c.speed << " " << c.args[0];
    }
    // a bad rotation is named first; the key wait looks at neither
    BoardRun rotated = tintra({"diag"}, {{"TINTRA_ROTATION", "45"}, {"TINTRA_SPI_HZ", "0"}});
    EXPECT_EQ(rotated.err, "tintra: bad TINTRA_ROTATION '45' (0, 90, 180 or 270)\n");
    BoardRun key =
        tintra({"waitkey", "/dev/gpiochip0", "5"}, {{"TINTRA_SPI_HZ", "0"},
                                                    {"TINTRA_SPI_DEVICE", "/dev/spidev7.0"},
                                                    {"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(key.status, 0) << key.err;
    EXPECT_EQ(count_lines(key, "open /dev/spi"), 0u);

    for (const char* device : {"/dev/spidev7.0", "/nonexistent/spidev0.0"}) {
        BoardRun missing =
            tintra({"diag"}, {{"TINTRA_SPI_DEVICE", device}, {"TINTRA_DC_LINE", "24x"}});
        EXPECT_EQ(missing.status, 1) << device;
        EXPECT_EQ(missing.err, "tintra: TINTRA_DC_LINE '24x' is not a line number; using 20\n"
                               "tintra: " +
                                   std::string(device) + " not available (" +
                                   strerror_text(ENOENT) + ")\n");
        EXPECT_EQ(count_lines(missing, "gpio request"), 0u) << device;
    }
    // the board's own device refusing the speed: a set-up failure
    BoardRun refused =
        tintra({"diag"}, {{"TINTRA_SPI_HZ", "1000"}, {"BOARDSIM_FAIL", "spi-speed@1=EINVAL"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tintra: spi setup failed (" + strerror_text(EINVAL) + ")\n");
}

// TINTRA_SPI_DEVICE names a path from the environment: a file that is no
// SPI device is opened write-only, never created, and refuses the first
// set-up request, so not a byte is written to it; a path that names nothing
// is not made.
TEST(TintraSpi, AFileThatIsNoSpiDeviceIsNeverWritten)
{
    test_support::TempDir dir("tintra-spi-device");
    const std::string file = dir / "notes.txt";
    test_support::write_file(file, "keep me\n");
    BoardRun run = tintra({"diag"}, {{"TINTRA_SPI_DEVICE", file}});
    EXPECT_EQ(run.status, 1);
    // The kernel's answer is ENOTTY; qemu-arm answers a request it does not
    // know with ENOSYS.
    EXPECT_TRUE(run.err == "tintra: spi setup failed (" + strerror_text(ENOTTY) + ")\n" ||
                run.err == "tintra: spi setup failed (" + strerror_text(ENOSYS) + ")\n")
        << run.err;
    EXPECT_EQ(test_support::read_file(file), "keep me\n");
    EXPECT_EQ(count_lines(run, "spi "), 0u) << run.trace;
    BoardRun missing = tintra({"diag"}, {{"TINTRA_SPI_DEVICE", dir / "spidev9.9"}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(test_support::file_exists(dir / "spidev9.9"));
}

// A module that is no window of the memory, in every display mode: status
// 2 and its message before any device (the stream's file is not opened
// either); a bad rotation is named first. The key wait does not look at it.
TEST(TintraModule, InvalidPanelsEndBeforeAnyDevice)
{
    const std::string malformed = "' (WxH or WxH+X+Y: W columns from X, H rows from Y)\n";
    const std::string too_large =
        "' (X+W at most 240, Y+H at most 320: the controller's 240x320 memory)\n";
    const std::pair<const char*, std::string> panels[] = {
        {"240x280+0", malformed},    {"240X280", malformed},      {"240x", malformed},
        {"0x240", malformed},        {" 240x240", malformed},     {"240x240+0+0 ", malformed},
        {"240x-1", malformed},       {"240x280+0+41", too_large}, {"241x240", too_large},
        {"135x240+106+0", too_large}};
    for (const auto& [panel, why] : panels) {
        // every display mode for the first of each kind, the test pattern for the rest
        std::vector<std::vector<std::string>> modes = {{"diag"}};
        if (std::string(panel) == "240x280+0" || std::string(panel) == "240x280+0+41")
            modes.insert(modes.end(), {{"red", "A"}, {"image", "-"}, {"stream", "-"}});
        for (const std::vector<std::string>& args : modes) {
            BoardRun run = tintra(args, {{"TINTRA_PANEL", panel}}, "P6 1 1 255\n\xFF\xFF\xFF");
            EXPECT_EQ(run.status, 2) << panel;
            EXPECT_EQ(run.err, "tintra: bad TINTRA_PANEL '" + std::string(panel) + why) << panel;
            EXPECT_EQ(count_lines(run, "open "), 0u) << panel;
        }
    }
    BoardRun both = tintra({"diag"}, {{"TINTRA_PANEL", "x"}, {"TINTRA_ROTATION", "45"}});
    EXPECT_EQ(both.err, "tintra: bad TINTRA_ROTATION '45' (0, 90, 180 or 270)\n");
    BoardRun key = tintra({"waitkey", "/dev/gpiochip0", "5"},
                          {{"TINTRA_PANEL", "x"}, {"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(key.status, 0) << key.err;
}

}  // namespace
}  // namespace tintra_board_test
