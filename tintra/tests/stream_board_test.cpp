// Stream mode end to end on the simulated board: every picture of a stream
// shows as image mode shows it alone, pixel for pixel, after the picture
// before it; the panel starts once, and after the first picture the bus
// carries the rows or the rectangle that changed, through their window;
// what it cannot show, a device failure and the signals that end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "board_test_support.h"
#include "command_line.h"
#include "files.h"
#include "run_program.h"

namespace tintra_board_test {
namespace {

// A picture as its RGB bytes and size, and its bytes in a stream.
struct Picture {
    int w = 240, h = 240;
    std::string rgb;
    std::string ppm() const
    {
        return "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" + rgb;
    }
    Frame frame() const { return reference_image(w, h, rgb); }
};

Picture patterned(int w = 240, int h = 240)
{
    return {w, h, pattern_rgb(w, h)};
}

// The picture with a white box from (x, y), w x h pixels.
Picture boxed(Picture picture, int x, int y, int w, int h)
{
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column)
            for (int c = 0; c < 3; ++c)
                picture.rgb[3 * static_cast<size_t>(row * picture.w + column) +
                            static_cast<size_t>(c)] = '\xFF';
    return picture;
}

// The picture with every byte's top bit turned: every pixel changes.
Picture turned(Picture picture)
{
    for (char& byte : picture.rgb)
        byte = static_cast<char>(byte ^ 0x80);
    return picture;
}

// One line of the board's picture report.
struct Reported {
    unsigned long bytes = 0, transfers = 0, pixels = 0;
};

// A stream run, with the glass after each picture (upright unless the
// run's BOARDSIM_PNG_TURN says otherwise) and the picture report's lines.
struct StreamRun {
    BoardRun run;
    std::vector<std::vector<std::uint8_t>> glasses;
    std::vector<Reported> reported;
};

bool has_setting(const Env& env, const std::string& name)
{
    for (const auto& [key, value] : env)
        if (key == name)
            return true;
    return false;
}

// The per-picture outputs in `dir`, as far as they go.
void take_outputs(const test_support::TempDir& dir, StreamRun& stream)
{
    for (int i = 1;; ++i) {
        int width = 0, height = 0;
        std::vector<std::uint8_t> glass =
            boardsim_test::read_png(dir / ("glass-" + std::to_string(i) + ".png"), &width, &height);
        if (glass.empty())
            break;
        stream.glasses.push_back(std::move(glass));
    }
    const std::string report = test_support::read_file(dir / "report");
    for (size_t at = 0; at < report.size();) {
        size_t end = report.find('\n', at);
        Reported line;
        unsigned long number = 0;
        EXPECT_EQ(std::sscanf(report.c_str() + at, "picture %lu bytes %lu transfers %lu", &number,
                              &line.bytes, &line.transfers),
                  3);
        const size_t pixels = report.find(" pixels ", at);
        line.pixels = std::stoul(report.substr(pixels + 8));
        stream.reported.push_back(line);
        at = end == std::string::npos ? report.size() : end + 1;
    }
}

Env with_outputs(const test_support::TempDir& dir, Env env)
{
    env.push_back({"BOARDSIM_PICTURE_REPORT", dir / "report"});
    env.push_back({"BOARDSIM_PNG_EACH", dir / "glass-%d.png"});
    if (!has_setting(env, "BOARDSIM_PNG_TURN"))
        env.push_back({"BOARDSIM_PNG_TURN", "270"});
    return env;
}

StreamRun stream(const std::string& input, const Env& env = {},
                 const std::vector<std::string>& args = {"stream", "-"},
                 const std::vector<std::string>& wrapper = {})
{
    test_support::TempDir dir("tintra-stream");
    StreamRun result;
    result.run =
        boardsim_test::run_on_board(TINTRA_PROGRAM, args, with_outputs(dir, env), input, wrapper);
    take_outputs(dir, result);
    return result;
}

// ---- the bus after the first picture ------------------------------------------

const char* const dc_low = "gpio set /dev/gpiochip1 line 20 = 0";
const char* const dc_high = "gpio set /dev/gpiochip1 line 20 = 1";

std::string hex16(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", value >> 8, value & 0xFF);
    return text;
}

void add_command(std::vector<std::string>& bus, const std::string& byte)
{
    bus.push_back(dc_low);
    bus.push_back("spi dc=0 len 1: " + byte);
}

void add_window(std::vector<std::string>& bus, const std::string& command, int first, int last)
{
    add_command(bus, command);
    bus.push_back(dc_high);
    bus.push_back("spi dc=1 len 4: " + hex16(first) + " " + hex16(last));
}

// The memory write of `bytes` pixel bytes in transfers of 4096.
void add_memory_write(std::vector<std::string>& bus, size_t bytes)
{
    add_command(bus, "2C");
    if (bytes == 0)
        return;
    bus.push_back(dc_high);
    for (; bytes > 4096; bytes -= 4096)
        bus.push_back("spi dc=1 len 4096");
    bus.push_back("spi dc=1 len " + std::to_string(bytes) +
                  (bytes <= 16 ? ":" : ""));  // short ones show their bytes
}

// The bus events after the first picture's.
std::vector<std::string> after_first(const BoardRun& run)
{
    std::vector<std::string> bus = events(run, bus_prefixes);
    const size_t first = display_bus().size();
    return bus.size() > first ? std::vector<std::string>(bus.begin() + first, bus.end())
                              : std::vector<std::string>{};
}

// ---- the tests ----------------------------------------------------------------

// Still, a small change, a large one, PPMs of other sizes (centred and
// cropped), blanks between pictures: after each one the glass is that
// picture's, as image mode makes it.
TEST(TintraStream, EachPictureShowsAsImageModeShowsItAlone)
{
    const Picture base = patterned();
    const Picture pictures[] = {base,
                                base,
                                boxed(base, 100, 50, 10, 6),
                                turned(base),
                                patterned(5, 3),
                                patterned(243, 231),
                                patterned(7, 4),
                                base};
    std::string input;
    for (const Picture& p : pictures)
        input += p.ppm() + (p.w == 5 ? "\n\n" : "");
    input += " \n";
    StreamRun run = stream(input);
    EXPECT_EQ(run.run.status, 0) << run.run.err;
    EXPECT_EQ(run.run.err, "");
    ASSERT_EQ(run.glasses.size(), std::size(pictures));
    for (size_t i = 0; i < std::size(pictures); ++i)
        EXPECT_EQ(differences(run.glasses[i], pictures[i].frame()), 0u) << "picture " << i + 1;
    // the panel is started once: one reset, one start-up table
    EXPECT_EQ(count_lines(run.run, "panel reset released"), 1u);
    EXPECT_EQ(count_lines(run.run, "panel 11 SLPOUT"), 1u);
    EXPECT_EQ(count_lines(run.run, "panel warning"), 0u) << run.run.trace;
    EXPECT_EQ(events(run.run, {"wait "}).size(), 4u);  // the reset's three and SLPOUT's
    // and the glass is image mode's glass, to the byte
    for (size_t i : {size_t{2}, size_t{5}}) {
        BoardRun alone = tintra_upright({"image", "-"}, {}, pictures[i].ppm());
        EXPECT_EQ(run.glasses[i], alone.png) << "picture " << i + 1;
    }
}

// The first picture's traffic is a display run's; then a picture the same
// as the one before is a memory write of nothing (one byte), a small change
// is its window and pixels, and a change everywhere the whole frame.
TEST(TintraStream, SmallChangesGoAsTheirWindowAndPixels)
{
    const Picture base = patterned();
    const Picture box = boxed(base, 100, 50, 10, 6);  // columns 100-109, rows 50-55
    const Picture row = boxed(base, 0, 200, 240, 2);  // rows 200-201, whole width
    const Picture pictures[] = {base, base, box, box, base, row, turned(base)};
    std::string input;
    for (const Picture& p : pictures)
        input += p.ppm();
    StreamRun run = stream(input);
    EXPECT_EQ(run.run.status, 0) << run.run.err;
    const std::vector<std::string> bus = events(run.run, bus_prefixes);
    const std::vector<std::string> first = display_bus();
    ASSERT_GE(bus.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(bus.begin(), bus.begin() + static_cast<long>(first.size())),
              first);
    std::vector<std::string> expected;
    add_memory_write(expected, 0);  // 2: the same
    add_window(expected, "2A", 100, 109);
    add_window(expected, "2B", 50, 55);
    add_memory_write(expected, 2 * 60);  // 3: the box
    add_memory_write(expected, 0);       // 4: the same box
    add_memory_write(expected, 2 * 60);  // 5: the box again, in the window held
    add_window(expected, "2A", 0, 239);
    add_window(expected, "2B", 200, 201);
    add_memory_write(expected, 2 * 480);  // 6: two whole rows
    add_window(expected, "2B", 0, 239);
    add_memory_write(expected, 115200);  // 7: everything
    EXPECT_EQ(after_first(run.run), expected);
    // the board's tally of each picture: commands, parameters and pixels
    const std::vector<std::pair<unsigned long, unsigned long>> bytes_transfers = {
        {1, 1}, {11 + 120, 6}, {1, 1}, {1 + 120, 2}, {11 + 960, 6}, {6 + 115200, 3 + 29}};
    ASSERT_EQ(run.reported.size(), 7u);
    for (size_t i = 1; i < 7; ++i) {
        EXPECT_EQ(run.reported[i].bytes, bytes_transfers[i - 1].first) << "picture " << i + 1;
        EXPECT_EQ(run.reported[i].transfers, bytes_transfers[i - 1].second) << "picture " << i + 1;
    }
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(differences(run.glasses[i], pictures[i].frame()), 0u) << "picture " << i + 1;
    EXPECT_TRUE(has_line(
        run.run,
        "end panel sleep-out=1 display-on=1 inversion=1 madctl=70 colmod=05 pixels=57600"));
}

// Each rotation turns every picture, and the changed rectangle's window is
// in the rotation's own addressing: rows from 80 for 90, columns for 180.
TEST(TintraStream, EveryRotationTurnsEveryPictureAndItsWindows)
{
    const Picture base = patterned(), box = boxed(base, 100, 50, 10, 6);
    const Picture pictures[] = {base, box, turned(box), box};
    std::string input;
    for (const Picture& p : pictures)
        input += p.ppm();
    struct Case {
        const char* degrees;
        const char* png_turn;
        int column0, row0;  // the window's origin
    };
    for (const Case& c : {Case{"", "270", 0, 0}, Case{"90", "180", 0, 80}, Case{"180", "90", 80, 0},
                          Case{"270", "0", 0, 0}}) {
        StreamRun run =
            stream(input, {{"TINTRA_ROTATION", c.degrees}, {"BOARDSIM_PNG_TURN", c.png_turn}});
        EXPECT_EQ(run.run.status, 0) << c.degrees << run.run.err;
        ASSERT_EQ(run.glasses.size(), 4u) << c.degrees;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(differences(run.glasses[i], pictures[i].frame()), 0u)
                << c.degrees << " picture " << i + 1;
        std::vector<std::string> expected;
        add_window(expected, "2A", c.column0 + 100, c.column0 + 109);
        add_window(expected, "2B", c.row0 + 50, c.row0 + 55);
        add_memory_write(expected, 120);
        add_window(expected, "2A", c.column0, c.column0 + 239);
        add_window(expected, "2B", c.row0, c.row0 + 239);
        add_memory_write(expected, 115200);
        add_memory_write(expected, 115200);  // the window held already
        EXPECT_EQ(after_first(run.run), expected) << c.degrees;
        EXPECT_EQ(count_lines(run.run, "panel warning"), 0u) << c.degrees;
    }
}

// A stream of raw frames stays one: a later frame whose first bytes read
// "P6" is a frame too, and a small change goes as its window.
TEST(TintraStream, RawFramesStayRawFrames)
{
    const Picture first = patterned();
    Picture p6 = turned(first);
    p6.rgb[0] = 'P';
    p6.rgb[1] = '6';
    const Picture pictures[] = {first, boxed(first, 3, 4, 5, 6), p6};
    std::string input;
    for (const Picture& p : pictures)
        input += p.rgb;
    StreamRun run = stream(input);
    EXPECT_EQ(run.run.status, 0) << run.run.err;
    ASSERT_EQ(run.glasses.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(differences(run.glasses[i], pictures[i].frame()), 0u) << "picture " << i + 1;
    ASSERT_EQ(run.reported.size(), 3u);
    EXPECT_EQ(run.reported[1].bytes, 11u + 2 * 30);
    EXPECT_EQ(run.reported[1].pixels, 30u);
}

// What a stream cannot show: the first picture's faults touch nothing
// (status 2, as image mode's); a later picture's leave the one before it
// on the panel (status 1); the messages name the picture.
TEST(TintraStream, PicturesItCannotShowAreNamed)
{
    test_support::TempDir dir("tintra-stream-files");
    const Picture base = patterned();
    const std::string good = base.ppm(), other = boxed(base, 1, 1, 2, 2).ppm();
    const std::string raw = base.rgb;
    struct Case {
        std::string name;
        std::string input;
        int status;
        std::string err;  // after "tintra: "
        size_t shown;     // pictures shown
        std::vector<std::string> args = {"stream", "-"};
    };
    test_support::write_file(dir / "short", good + other.substr(0, 1000));
    const std::vector<Case> cases = {
        {"empty", "", 2, "stream '-': no picture", 0},
        {"bad first header", "P6 x", 2, "picture 1 of '-': bad PPM header", 0},
        {"short first raw frame", raw.substr(0, 1000), 2,
         "picture 1 of '-': neither a P6 PPM nor 172800 bytes of 240x240 RGB24 (1000 bytes)", 0},
        {"first picture cut short", good.substr(0, 100), 2,
         "picture 1 of '-': truncated, 85 of 172800 pixel bytes", 0},
        {"third picture cut short", good + other + other.substr(0, 1000), 1,
         "picture 3 of '-': truncated, 985 of 172800 pixel bytes", 2},
        {"a raw frame after a PPM", good + raw, 1, "picture 2 of '-': bad PPM header", 1},
        {"a stray byte after a PPM", good + other + "x", 1, "picture 3 of '-': bad PPM header", 2},
        {"a raw frame cut short", raw + raw.substr(0, 1000), 1,
         "picture 2 of '-': truncated, 1000 of 172800 bytes", 1},
        {"maxval", good + "P6 2 2 65535\n", 1, "picture 2 of '-': maxval 65535, only 255 is taken",
         1},
        {"size", good + other + "P6 4097 1 255\n", 1,
         "picture 3 of '-': 4097x1 is outside 1x1 to 4096x4096", 2},
        {"a file cut short",
         "",
         1,
         "picture 2 of '" + dir / "short" + "': truncated, 985 of 172800 pixel bytes",
         1,
         {"stream", dir / "short"}},
        {"no such file",
         "",
         2,
         "cannot open stream '" + dir / "missing" + "' (" + strerror_text(ENOENT) + ")",
         0,
         {"stream", dir / "missing"}},
        {"a directory",
         "",
         2,
         "cannot read picture 1 of '" + dir.path + "' (" + strerror_text(EISDIR) + ")",
         0,
         {"stream", dir.path}},
    };
    for (const Case& c : cases) {
        StreamRun run = stream(c.input, {}, c.args);
        EXPECT_EQ(run.run.status, c.status) << c.name;
        EXPECT_EQ(run.run.err, "tintra: " + c.err + "\n") << c.name;
        EXPECT_EQ(run.glasses.size(), c.shown) << c.name;
        if (c.shown == 0)
            EXPECT_EQ(count_lines(run.run, "open "), 0u) << c.name;
        else
            EXPECT_EQ(
                differences(run.run.png, (c.shown == 1 ? base : boxed(base, 1, 1, 2, 2)).frame()),
                0u)
                << c.name;
    }
    // the usage, a rotation refused and the wiring's refused lines, which are
    // named only by a run that goes on to the devices
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stream"}, std::vector<std::string>{"stream", "a", "b"}}) {
        BoardRun run = tintra(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, tintra::stream_usage_text);
        EXPECT_EQ(count_lines(run, "open "), 0u);
    }
    BoardRun rotation = tintra({"stream", "-"}, {{"TINTRA_ROTATION", "45"}}, good);
    EXPECT_EQ(rotation.status, 2);
    EXPECT_EQ(rotation.err, "tintra: bad TINTRA_ROTATION '45' (0, 90, 180 or 270)\n");
    const std::string typo = "tintra: TINTRA_DC_LINE '24x' is not a line number; using 20\n";
    EXPECT_EQ(tintra({"stream", "-"}, {{"TINTRA_DC_LINE", "24x"}}, good + other).err, typo);
    EXPECT_EQ(tintra({"stream", "-"}, {{"TINTRA_DC_LINE", "24x"}}, "P6 x").err,
              "tintra: picture 1 of '-': bad PPM header\n");
}

// The writer is never cut off: the stream is read to its end (a writer
// that dies of SIGPIPE, or sees a write fail, says so).
TEST(TintraStream, ReadsItsInputToTheEnd)
{
    test_support::TempDir dir("tintra-stream-writer");
    const Picture base = patterned();
    std::string input;
    for (int i = 0; i < 4; ++i)
        input += boxed(base, i, i, 1, 1).ppm();
    test_support::write_file(dir / "clip", input + "\n\n\n");
    StreamRun run = stream(
        "", {}, {"stream", "-"},
        {"sh", "-c", "{ cat \"$0\" || echo \"writer failed: $?\" >&2; } | \"$@\"", dir / "clip"});
    EXPECT_EQ(run.run.status, 0);
    EXPECT_EQ(run.run.err, "");
    EXPECT_EQ(run.glasses.size(), 4u);
}

// No memory for either frame: nothing is touched.
TEST(TintraStream, NoMemoryForTheFrames)
{
    for (const char* fail : {"alloc@1=ENOMEM", "alloc@2=ENOMEM"}) {
        BoardRun run = tintra({"stream", "-"}, {{"BOARDSIM_FAIL", fail}}, patterned().ppm());
        EXPECT_EQ(run.status, 1) << fail;
        EXPECT_EQ(run.err, "tintra: out of memory\n") << fail;
        EXPECT_EQ(count_lines(run, "open "), 0u) << fail;
    }
}

// A failed memory write ends the run as a display run's does; a failed
// window command is reported and the run goes on, and the next picture
// goes whole with both windows, which puts the glass right.
TEST(TintraStream, DeviceFailuresMidStream)
{
    const Picture base = patterned();
    const Picture box = boxed(base, 100, 50, 10, 6), box2 = boxed(base, 20, 30, 10, 6),
                  box3 = boxed(base, 200, 200, 4, 4);
    // transfers: 63 for the first picture (34 commands, parameters and
    // windows, 29 of the frame); 6 for the box (windows, RAMWR, pixels)
    const std::string eio = strerror_text(EIO);
    StreamRun failed = stream(base.ppm() + box.ppm() + turned(base).ppm() + box.ppm(),
                              {{"BOARDSIM_FAIL", "spi-transfer@77=EIO"}});
    EXPECT_EQ(failed.run.status, 1);
    EXPECT_EQ(failed.run.err,
              "tintra: spi transfer failed (" + eio + ")\ntintra: framebuffer write failed\n");
    // picture 3: CASET, RASET, RAMWR and two of its 29 transfers went out
    ASSERT_EQ(failed.reported.size(), 3u);
    EXPECT_EQ(failed.reported[2].pixels, 4096u);
    EXPECT_EQ(differences(failed.glasses[1], box.frame()), 0u);

    StreamRun repaired = stream(base.ppm() + box.ppm() + box2.ppm() + box3.ppm(),
                                {{"BOARDSIM_FAIL", "spi-transfer@70=EIO"}});  // picture 3's CASET
    EXPECT_EQ(repaired.run.status, 0);
    EXPECT_EQ(repaired.run.err, "tintra: spi transfer failed (" + eio + ")\n");
    // picture 3's pixels landed in the box's old columns (each time they
    // filled that window the board saw a picture); picture 4 put it right
    ASSERT_GE(repaired.glasses.size(), 4u);
    const size_t last = repaired.glasses.size() - 1;
    EXPECT_NE(differences(repaired.glasses[last - 1], box2.frame()), 0u);
    EXPECT_EQ(differences(repaired.glasses[last], box3.frame()), 0u);
    ASSERT_EQ(repaired.reported.size(), repaired.glasses.size());
    EXPECT_EQ(repaired.reported[last].bytes, 11u + 115200);
}

// SIGTERM or SIGINT while a picture goes out: the picture goes out whole,
// and the run ends by the signal before the next one; one that the run was
// started with ignored changes nothing.
TEST(TintraStream, ASignalEndsTheRunAfterThePicture)
{
    const Picture base = patterned(), other = turned(base), box = boxed(base, 1, 2, 3, 4);
    const std::string input = base.ppm() + other.ppm() + box.ppm();
    // picture 2 is RAMWR (transfer 64) and the 29 of the frame: 80 is among them
    struct Case {
        const char* signal;
        int status;
    };
    for (const Case& c :
         {Case{"spi-transfer@80=TERM", 128 + SIGTERM}, Case{"spi-transfer@80=INT", 128 + SIGINT},
          Case{"spi-transfer@20=TERM", 128 + SIGTERM}}) {
        StreamRun run = stream(input, {{"BOARDSIM_SIGNAL", c.signal}});
        EXPECT_EQ(run.run.status, c.status) << c.signal;
        EXPECT_EQ(run.run.err, "") << c.signal;
        const size_t shown = c.signal[13] == '8' ? 2 : 1;
        ASSERT_EQ(run.glasses.size(), shown) << c.signal;
        ASSERT_EQ(run.reported.size(), shown) << c.signal;
        EXPECT_EQ(run.reported.back().pixels, 57600u) << c.signal;
        EXPECT_EQ(differences(run.glasses.back(), (shown == 2 ? other : base).frame()), 0u)
            << c.signal;
    }
    StreamRun ignored = stream(input, {{"BOARDSIM_SIGNAL", "spi-transfer@80=TERM"}},
                               {"stream", "-"}, {"sh", "-c", "trap '' TERM; exec \"$@\"", "sh"});
    EXPECT_EQ(ignored.run.status, 0) << ignored.run.err;
    EXPECT_EQ(ignored.glasses.size(), 3u);
}

// SIGTERM while the next picture is awaited, from a writer that is still
// there: the run ends at once, by the signal.
TEST(TintraStream, ASignalWhileThePictureIsAwaited)
{
    test_support::TempDir dir("tintra-stream-wait");
    test_support::Command command = boardsim_test::board_command(
        TINTRA_PROGRAM, {"stream", "-"}, with_outputs(dir, {}), dir / "trace", dir / "png");
    test_support::StartedProgram started = test_support::start_program(command);
    const Picture base = patterned(), other = turned(base);
    test_support::write_all(started.in, base.ppm() + other.ppm());
    // the board reports a picture as it ends; a generous bound on the wait
    bool both = false;
    for (int i = 0; i < 600 && !both; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string report = test_support::read_file(dir / "report");
        both = report.find("picture 2 ") != std::string::npos && report.back() == '\n';
    }
    EXPECT_TRUE(both);
    kill(started.pid, SIGTERM);
    const int status = test_support::wait_for_exit(started.pid);
    const std::string err = test_support::read_to_end(started.err);
    close(started.in);
    close(started.out);
    close(started.err);
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(err, "");
    StreamRun run;
    take_outputs(dir, run);
    ASSERT_EQ(run.glasses.size(), 2u);
    EXPECT_EQ(differences(run.glasses[1], other.frame()), 0u);
}

// The camera pipeline: 640x480 NV12 frames, a grey field with a bright box
// that moves a few pixels each frame, through nuvira --fill 240x240 --ppm into
// tintra stream -. The glass after each picture is that frame as nuvira
// converted it, and after the first only the box's window crosses the bus.
TEST(TintraStream, TheCameraPipelineShowsEveryConvertedFrame)
{
    constexpr int w = 640, h = 480, frames = 4;
    std::string nv12;
    for (int f = 0; f < frames; ++f) {
        std::string luma(static_cast<size_t>(w * h), '\x50');
        const int x0 = 280 + 6 * f, y0 = 200 + 4 * f;  // inside the middle 480x480
        for (int y = y0; y < y0 + 32; ++y)
            for (int x = x0; x < x0 + 32; ++x)
                luma[static_cast<size_t>(y * w + x)] = '\xE0';
        nv12 += luma + std::string(static_cast<size_t>(w * h / 2), '\x80');
    }
    test_support::Command convert;
    convert.program = TINTRA_TEST_NUVIRA;
    convert.args = {"--fill", "240x240", "--ppm", "-", "-", std::to_string(w), std::to_string(h)};
    convert.input = nv12;
    const test_support::ProgramResult converted = test_support::run_program(convert);
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::string header = "P6\n240 240\n255\n";
    const size_t picture_bytes = header.size() + 240 * 240 * 3;
    ASSERT_EQ(converted.out.size(), frames * picture_bytes);

    StreamRun run = stream(converted.out);
    EXPECT_EQ(run.run.status, 0) << run.run.err;
    ASSERT_EQ(run.glasses.size(), static_cast<size_t>(frames));
    ASSERT_EQ(run.reported.size(), static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE("picture " + std::to_string(f + 1));
        const std::string picture = converted.out.substr(f * picture_bytes, picture_bytes);
        ASSERT_EQ(picture.substr(0, header.size()), header);
        EXPECT_EQ(differences(run.glasses[static_cast<size_t>(f)],
                              reference_image(240, 240, picture.substr(header.size()))),
                  0u);
        if (f > 0) {
            // The box is 32 / 3 pixels wide on the glass and moves 2 by 1.33;
            // with the samples the resize blends at its edges, its old and
            // new places lie in a window well under 24 x 24 pixels, not the
            // frame's 57600.
            EXPECT_LE(run.reported[static_cast<size_t>(f)].pixels, 24u * 24u);
            EXPECT_GT(run.reported[static_cast<size_t>(f)].pixels, 0u);
        }
    }
}

}  // namespace
}  // namespace tintra_board_test
