// The panel end to end on the simulated board: the devices a display run
// opens by the wiring, the bus traffic of the reset, the start-up table and
// the frame, the rotations, the transfer sizes, and every device failure
// with its message and status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_test_support.h"
#include "files.h"

namespace tintra_board_test {
namespace {

TEST(TintraBus, DisplayRunSendsTheWholeSequenceInOrder)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"diag"}, std::vector<std::string>{"green", "A0!ag", "line"}}) {
        BoardRun run = tintra(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(events(run, bus_prefixes), display_bus()) << args[0];
        std::vector<std::string> setup = {
            "open /dev/spidev0.0 O_WRONLY -> fd N (spi)",
            "spi fd N max-speed 40000000",
            "spi fd N mode 0",
            "spi fd N bits-per-word 8",
            "open /dev/gpiochip1 O_RDWR -> fd N (gpio chip)",
            "gpio request /dev/gpiochip1 line 20 output consumer \"tintra\" values=1/1 -> fd N",
            "gpio request /dev/gpiochip1 line 19 output consumer \"tintra\" values=1/1 -> fd N",
        };
        EXPECT_EQ(events(run, {"open ", "spi fd", "gpio request"}), setup);
        // nothing is closed or released, and the panel is left on with the whole frame
        EXPECT_EQ(count_lines(run, "close "), 0u);
        EXPECT_EQ(count_lines(run, "gpio release"), 0u);
        EXPECT_EQ(count_lines(run, "panel warning"), 0u) << run.trace;
        EXPECT_TRUE(has_line(
            run, "end panel sleep-out=1 display-on=1 inversion=1 madctl=70 colmod=05 pixels=57600"))
            << run.trace;
    }
}

TEST(TintraEnvironment, BacklightLineDrivesHighAndItsChipIsClosed)
{
    Env wired = {{"BOARDSIM_PANEL_BL", "/dev/gpiochip0:3"},
                 {"TINTRA_BL_CHIP", "/dev/gpiochip0"},
                 {"TINTRA_BL_LINE", "3"}};
    BoardRun lit = tintra({"diag"}, wired);
    EXPECT_EQ(count(lit.png, rgb_of(0xFFFF)), 9600u) << lit.err;
    EXPECT_TRUE(has_line(lit, "gpio level /dev/gpiochip0 line 3 = 1"));
    EXPECT_EQ(count_lines(lit, "gpio set /dev/gpiochip0"), 0u);  // nothing else touches it
    // at the end the three lines are still held by tintra
    std::vector<std::string> held = {
        "end gpio /dev/gpiochip0 line 3 output level 1 consumer \"tintra\"",
        "end gpio /dev/gpiochip1 line 19 output level 1 consumer \"tintra\"",
        "end gpio /dev/gpiochip1 line 20 output level 1 consumer \"tintra\"",
    };
    EXPECT_EQ(events(lit, {"end gpio"}), held);
    EXPECT_EQ(events(lit, {"close "}), (std::vector<std::string>{"close fd N (gpio chip)"}));
    EXPECT_EQ(count_lines(lit, "gpio release"), 0u);
}

TEST(TintraEnvironment, PanelWiredToOtherLinesStillShowsThePicture)
{
    BoardRun run = tintra({"diag"}, {{"TINTRA_DC_CHIP", "/dev/gpiochip0"},
                                     {"TINTRA_DC_LINE", "7"},
                                     {"TINTRA_RST_LINE", "0x05"},  // not a decimal number: line 19
                                     {"BOARDSIM_PANEL_DC", "/dev/gpiochip0:7"}});
    EXPECT_EQ(count(run.png, rgb_of(0xFFFF)), 9600u) << run.trace;
}

TEST(TintraDeviceFailures, DisplayModesExitOneUnlessTheFrameWentOutWhole)
{
    struct Case {
        Env env;
        std::string err;
        size_t frame_chunks;  // 4096-byte transfers that went out
        int status;           // 1 when the failure ends the run before the whole frame is sent
    };
    const std::string eio = strerror_text(EIO), ebusy = strerror_text(EBUSY),
                      enoent = strerror_text(ENOENT);
    const std::vector<Case> cases = {
        {{{"BOARDSIM_FAIL", "spi-open@1=ENOENT"}},
         "tintra: /dev/spidev0.0 not available (" + enoent + ")\n",
         0,
         1},
        {{{"BOARDSIM_FAIL", "spi-speed@1=EINVAL"}},
         "tintra: spi setup failed (" + strerror_text(EINVAL) + ")\n",
         0,
         1},
        {{{"BOARDSIM_FAIL", "spi-mode@1=EIO"}}, "tintra: spi setup failed (" + eio + ")\n", 0, 1},
        {{{"BOARDSIM_FAIL", "spi-bits@1=EPERM"}},
         "tintra: spi setup failed (" + strerror_text(EPERM) + ")\n",
         0,
         1},
        {{{"BOARDSIM_FAIL", "gpio-open@1=EACCES"}},
         "tintra: /dev/gpiochip1 not available (" + strerror_text(EACCES) + ")\n",
         0,
         1},
        {{{"TINTRA_DC_CHIP", "/dev/gpiochip9"}},
         "tintra: /dev/gpiochip9 not available (" + enoent + ")\n",
         0,
         1},
        {{{"TINTRA_RST_CHIP", "/dev/gpiochip8"}},
         "tintra: /dev/gpiochip8 not available (" + enoent + ")\n",
         0,
         1},
        {{{"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}},
         "tintra: gpio request failed (" + ebusy + ")\ntintra: display GPIO request failed\n",
         0,
         1},
        {{{"TINTRA_RST_LINE", "20"}},
         "tintra: gpio request failed (" + ebusy + ")\ntintra: display GPIO request failed\n",
         0,
         1},
        {{{"TINTRA_DC_LINE", "40"}},
         "tintra: gpio request failed (" + strerror_text(EINVAL) +
             ")\ntintra: display GPIO request failed\n",
         0,
         1},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip9"}, {"TINTRA_BL_LINE", "3"}},
         "tintra: /dev/gpiochip9 not available (" + enoent + ")\n",
         28,
         0},
        {{{"TINTRA_BL_CHIP", "/dev/gpiochip1"}, {"TINTRA_BL_LINE", "20"}},
         "tintra: gpio request failed (" + ebusy + ")\ntintra: backlight request failed\n",
         28,
         0},
        {{{"BOARDSIM_FAIL", "gpio-set@1=EIO"}}, "tintra: gpio set failed (" + eio + ")\n", 28, 0},
        // the 35th transfer is the first frame chunk: 15 commands, 13 parameter
        // writes, INVON, two windows of two transfers each, RAMWR
        {{{"BOARDSIM_FAIL", "spi-transfer@37=EIO"}},
         "tintra: spi transfer failed (" + eio + ")\ntintra: framebuffer write failed\n",
         2,
         1},
        {{{"BOARDSIM_FAIL", "spi-transfer@63=ETIMEDOUT"}},
         "tintra: spi transfer failed (" + strerror_text(ETIMEDOUT) +
             ")\ntintra: framebuffer write failed\n",
         28,
         1},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"diag"}, c.env);
        std::string shown = c.env[0].first + "=" + c.env[0].second;
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(count_lines(run, "spi dc=1 len 4096"), c.frame_chunks) << shown;
    }
}

TEST(TintraDeviceFailures, EarlyFailuresStopBeforeTheirNextStep)
{
    BoardRun speed = tintra({"diag"}, {{"BOARDSIM_FAIL", "spi-speed@1=EINVAL"}});
    EXPECT_EQ(count_lines(speed, "spi fd"), 1u);  // mode and word size not tried
    EXPECT_EQ(count_lines(speed, "open /dev/gpiochip"), 0u);
    BoardRun refused = tintra({"diag"}, {{"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}});
    EXPECT_EQ(count_lines(refused, "gpio request"), 2u);  // the RST request is still made
    EXPECT_EQ(count_lines(refused, "gpio set"), 0u);      // no reset pulse
    EXPECT_EQ(count_lines(refused, "spi dc="), 0u);
}

TEST(TintraDeviceFailures, FailedTableWriteSkipsTheRestButSendsTheFrame)
{
    // transfer 2 is MADCTL's parameter; transfer 1 is its command byte
    BoardRun param = tintra({"diag"}, {{"BOARDSIM_FAIL", "spi-transfer@2=EIO"}});
    EXPECT_EQ(param.status, 0);
    EXPECT_EQ(param.err, "tintra: spi transfer failed (" + strerror_text(EIO) + ")\n");
    std::vector<std::string> spi = events(param, {"spi dc="});
    ASSERT_GE(spi.size(), 3u);
    EXPECT_EQ(spi[0], "spi dc=0 len 1: 36");
    EXPECT_EQ(spi[1], "spi dc=0 len 1: 21");  // straight to INVON
    EXPECT_EQ(count_lines(param, "spi dc=1 len 4096"), 28u);
    EXPECT_EQ(count_lines(param, "wait 150000 us"), 1u);  // only the reset's

    BoardRun cmd = tintra({"diag"}, {{"BOARDSIM_FAIL", "spi-transfer@1=EIO"}});
    EXPECT_EQ(cmd.status, 0);
    EXPECT_EQ(cmd.err, "tintra: spi transfer failed (" + strerror_text(EIO) + ")\n");
    EXPECT_EQ(events(cmd, {"spi dc="})[0], "spi dc=1 len 1: 70");  // the parameters still go
    EXPECT_EQ(count_lines(cmd, "spi dc=1 len 4096"), 28u);
}

// Every rotation shows the whole picture upright when the glass is looked at
// turned as the panel is mounted: the default's quarter turn back, less the
// rotation.
TEST(TintraRotation, EveryRotationShowsEveryPictureUprightAndWhole)
{
    test_support::TempDir dir("tintra-rotation");
    const std::string picture = pattern_rgb(243, 231);
    test_support::write_file(dir / "p.ppm", "P6\n243 231\n255\n" + picture);
    struct Picture {
        std::vector<std::string> args;
        Frame frame;
    };
    const Picture pictures[] = {
        {{"magenta", "A0!ag", "Ag0!aAg0!aAg0!a", "a0"},
         reference_text(0xF81F, "A0!ag", {"Ag0!aAg0!aAg0!a", "a0"})},
        {{"diag"}, reference_diag()},
        {{"image", dir / "p.ppm"}, reference_image(243, 231, picture)},
    };
    const std::pair<const char*, const char*> rotations[] = {
        {"", "270"}, {"0", "270"}, {"90", "180"}, {"180", "90"}, {"270", "0"}};
    for (const auto& [degrees, png_turn] : rotations) {
        for (const Picture& p : pictures) {
            BoardRun run =
                tintra(p.args, {{"TINTRA_ROTATION", degrees}, {"BOARDSIM_PNG_TURN", png_turn}});
            std::string shown = std::string(degrees) + " " + p.args[0];
            EXPECT_EQ(run.status, 0) << shown << run.err;
            EXPECT_EQ(run.err, "") << shown;
            ASSERT_FALSE(run.png.empty()) << shown;
            EXPECT_EQ(differences(run.png, p.frame), 0u) << shown;
            EXPECT_EQ(count_lines(run, "panel warning"), 0u) << shown;
            // every pixel of the frame went to memory the glass shows
            EXPECT_EQ(count_lines(run, "panel 2C RAMWR 57600 pixel(s)"), 1u) << shown;
        }
    }
}

// Rotation 0, given or not, is today's traffic to the byte; the others change
// only MADCTL's byte and the two windows.
TEST(TintraRotation, OnlyMadctlAndTheWindowsChange)
{
    for (const char* degrees : {"", "0"}) {
        BoardRun run = tintra({"diag"}, {{"TINTRA_ROTATION", degrees}});
        EXPECT_EQ(events(run, bus_prefixes), display_bus()) << degrees;
    }
    struct Case {
        const char* degrees;
        std::string madctl, columns, rows;
    };
    const Case cases[] = {{"90", "D0", "00 00 00 EF", "00 50 01 3F"},
                          {"180", "B0", "00 50 01 3F", "00 00 00 EF"},
                          {"270", "10", "00 00 00 EF", "00 00 00 EF"}};
    for (const Case& c : cases) {
        BoardRun run = tintra({"diag"}, {{"TINTRA_ROTATION", c.degrees}});
        std::vector<std::string> bus = display_bus();
        for (std::string& line : bus) {
            if (line == "spi dc=1 len 1: 70")
                line = "spi dc=1 len 1: " + c.madctl;
        }
        auto window = std::find(bus.begin(), bus.end(), "spi dc=1 len 4: 00 00 00 EF");
        ASSERT_NE(window, bus.end());
        *window = "spi dc=1 len 4: " + c.columns;
        window = std::find(window + 1, bus.end(), "spi dc=1 len 4: 00 00 00 EF");
        ASSERT_NE(window, bus.end());
        *window = "spi dc=1 len 4: " + c.rows;
        EXPECT_EQ(events(run, bus_prefixes), bus) << c.degrees;
    }
}

// The frame goes out in transfers of the size spidev's bufsiz parameter file
// gives (what the driver accepts), or of 4096 bytes when the file is missing
// or holds no size; the picture is the same.
TEST(TintraTransfers, FrameChunksFollowTheDriversBufferSize)
{
    struct Case {
        Env env;
        std::vector<std::string> frame;  // the frame's transfers after RAMWR
    };
    auto chunks = [](size_t size, size_t count, size_t last) {
        std::vector<std::string> out(count, "spi dc=1 len " + std::to_string(size));
        if (last != 0)
            out.push_back("spi dc=1 len " + std::to_string(last));
        return out;
    };
    const std::vector<Case> cases = {
        {{}, chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}}, chunks(65536, 1, 49664)},
        {{{"BOARDSIM_SPI_BUFSIZ", "115200"}}, chunks(115200, 1, 0)},
        {{{"BOARDSIM_SPI_BUFSIZ", "4194304"}}, chunks(115200, 1, 0)},
        {{{"BOARDSIM_SPI_BUFSIZ", "1000"}}, chunks(1000, 115, 200)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "32768"}},
         chunks(32768, 3, 16896)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "none"}},
         chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "0\n"}},
         chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "8192x\n"}},
         chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "-1\n"}},
         chunks(4096, 28, 512)},
        {{{"BOARDSIM_SPI_BUFSIZ", "65536"}, {"BOARDSIM_SPIDEV_BUFSIZ_FILE", "99999999999\n"}},
         chunks(4096, 28, 512)},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra_upright({"diag"}, c.env);
        std::string shown = c.env.empty() ? "default" : c.env.back().second;
        EXPECT_EQ(run.status, 0) << shown << run.err;
        EXPECT_EQ(run.err, "") << shown;
        std::vector<std::string> spi = events(run, {"spi dc="});
        auto ramwr = std::find(spi.begin(), spi.end(), "spi dc=0 len 1: 2C");
        ASSERT_NE(ramwr, spi.end()) << shown;
        EXPECT_EQ(std::vector<std::string>(ramwr + 1, spi.end()), c.frame) << shown;
        EXPECT_EQ(differences(run.png, reference_diag()), 0u) << shown;
    }
    // a file that says more than the driver takes: the driver refuses the
    // first frame transfer, as spidev does
    BoardRun lie = tintra({"diag"}, {{"BOARDSIM_SPIDEV_BUFSIZ_FILE", "8192\n"}});
    EXPECT_EQ(lie.status, 1);
    EXPECT_EQ(lie.err, "tintra: spi transfer failed (" + strerror_text(EMSGSIZE) +
                           ")\ntintra: framebuffer write failed\n");
}

}  // namespace
}  // namespace tintra_board_test
