// The key wait end to end on the simulated board: the register stores
// through /dev/mem, the key's line polled or waited on for edges, and every
// device failure with its message and status.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "board_run.h"
#include "board_test_support.h"

namespace tintra_board_test {
namespace {

TEST(TintraKeyWait, StoresInOrderThenPollsUntilLow)
{
    BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1", "0x3F200008",
                           "0xFFFFFFFF", "0x3F200004", "2"},
                          {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=1*3,0"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> expected = {
        "open /dev/mem O_RDWR -> fd N (mem)",
        "mem map 0x3F200000 length 4096 PROT_READ|PROT_WRITE MAP_SHARED -> ok",
        "mem store 0x3F200004 = 0x00000001 (was 0xC0DFFFFB)",
        "mem unmap 0x3F200000 length 4096",
        "close fd N (mem)",
        "open /dev/mem O_RDWR -> fd N (mem)",
        "mem map 0x3F200000 length 4096 PROT_READ|PROT_WRITE MAP_SHARED -> ok",
        "mem store 0x3F200008 = 0xFFFFFFFF (was 0xC0DFFFF7)",
        "mem unmap 0x3F200000 length 4096",
        "close fd N (mem)",
        "open /dev/mem O_RDWR -> fd N (mem)",
        "mem map 0x3F200000 length 4096 PROT_READ|PROT_WRITE MAP_SHARED -> ok",
        "mem store 0x3F200004 = 0x00000002 (was 0x00000001)",
        "mem unmap 0x3F200000 length 4096",
        "close fd N (mem)",
        "open /dev/gpiochip0 O_RDWR -> fd N (gpio chip)",
        "gpio request /dev/gpiochip0 line 5 input consumer \"tintra\" -> fd N",
        "wait 100000 us",
        "gpio get /dev/gpiochip0 line 5 = 1",
        "wait 50000 us",
        "gpio get /dev/gpiochip0 line 5 = 1",
        "wait 50000 us",
        "gpio get /dev/gpiochip0 line 5 = 1",
        "wait 50000 us",
        "gpio get /dev/gpiochip0 line 5 = 0",
        "close fd N (gpio line request)",
        "gpio release /dev/gpiochip0 line 5",
        "close fd N (gpio chip)",
    };
    EXPECT_EQ(events(run, {"open ", "mem ", "close ", "gpio ", "wait ", "spi "}), expected)
        << run.trace;
}

TEST(TintraKeyWait, PressedAtOnceAndWithoutRegisters)
{
    BoardRun run =
        tintra({"waitkey", "/dev/gpiochip0", "5"}, {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count_lines(run, "open /dev/mem"), 0u);
    EXPECT_EQ(events(run, {"wait ", "gpio get"}),
              (std::vector<std::string>{"wait 100000 us", "gpio get /dev/gpiochip0 line 5 = 0"}));
}

TEST(TintraKeyWait, MappingCoversTheWholeWord)
{
    struct Case {
        const char* address;
        const char* map;
    };
    const Case cases[] = {
        {"0x20000FFC", "mem map 0x20000000 length 4096"},
        {"0x20000FFD", "mem map 0x20000000 length 8192"},
        {"0x20000FFE", "mem map 0x20000000 length 8192"},
        {"0x20000FFF", "mem map 0x20000000 length 8192"},
        {"0xFE201000", "mem map 0xFE201000 length 4096"},  // above 2 GiB on a 32-bit board
        {"536875008", "mem map 0x20001000 length 4096"},   // decimal
        {"0x1ffff", "mem map 0x0001F000 length 8192"},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5", c.address, "0x11223344"},
                              {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
        EXPECT_EQ(run.status, 0) << c.address << run.err;
        std::vector<std::string> maps = events(run, {"mem map"});
        ASSERT_EQ(maps.size(), 1u) << c.address;
        EXPECT_EQ(maps[0], std::string(c.map) + " PROT_READ|PROT_WRITE MAP_SHARED -> ok");
        EXPECT_GE(count_lines(run, "mem store"), 1u) << c.address;
    }
    BoardRun two = tintra({"waitkey", "/dev/gpiochip0", "5", "0x20000FFE", "0xAABBCCDD"},
                          {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(events(two, {"mem store"}),
              (std::vector<std::string>{"mem store 0x20000FFC = 0xCCDDF003 (was 0xDFFFF003)",
                                        "mem store 0x20001000 = 0xDFFFAABB (was 0xDFFFEFFF)"}));
}

TEST(TintraKeyWait, LineArgumentsAndPairCounts)
{
    struct Case {
        std::string line;
        std::string requested;
    };
    const Case lines[] = {{"0x14", "20"}, {"024", "20"}, {"20", "20"},   {"+17", "17"},
                          {"0X11", "17"}, {"-0", "0"},   {"255", "255"}, {" 9", "9"}};
    for (const Case& c : lines) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip4", c.line},
                              {{"BOARDSIM_CHIPS", "/dev/gpiochip4:256,/dev/gpiochip1:32"},
                               {"BOARDSIM_INPUT", "/dev/gpiochip4:" + c.requested + "=0"}});
        EXPECT_EQ(run.status, 0) << c.line << run.err;
        EXPECT_EQ(events(run, {"gpio request"}),
                  std::vector<std::string>{"gpio request /dev/gpiochip4 line " + c.requested +
                                           " input consumer \"tintra\" -> fd N"})
            << c.line;
    }
    std::vector<std::string> sixteen = {"waitkey", "/dev/gpiochip0", "5"};
    for (int i = 0; i < 16; ++i) {
        sixteen.push_back(std::to_string(0x1000 + 4 * i));
        sixteen.push_back(std::to_string(i));
    }
    BoardRun run = tintra(sixteen, {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_lines(run, "mem store"), 16u);
    EXPECT_EQ(count_lines(run, "open /dev/mem"), 16u);
}

// A line argument that is not wholly a number is refused as a register
// argument is: status 2 and its name, before /dev/mem or the chip is opened
// and before any register is written. (strtol read "abc" as line 0 and "17x"
// as line 17, both of which read low here.)
TEST(TintraKeyWait, LineThatIsNotWhollyANumberWritesNothing)
{
    const char* const typos[] = {"abc", "17x", "", " ", "1 7", "17 ", "0x", "08", "1e1", "-"};
    for (const char* typo : typos) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip0", typo, "0x3F200004", "1"},
                              {{"BOARDSIM_INPUT", "/dev/gpiochip0:0=0;/dev/gpiochip0:1=0;"
                                                  "/dev/gpiochip0:17=0"},
                               {"BOARDSIM_MAX_READS", "5"}});
        EXPECT_EQ(run.status, 2) << "'" << typo << "'";
        EXPECT_EQ(run.err, "tintra: bad line '" + std::string(typo) + "'\n");
        EXPECT_EQ(run.out, "") << "'" << typo << "'";
        EXPECT_EQ(count_lines(run, "open "), 0u) << "'" << typo << "'" << run.trace;
        EXPECT_EQ(count_lines(run, "mem "), 0u) << "'" << typo << "'";
    }
}

TEST(TintraKeyWait, DeviceFailuresExitOne)
{
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string err;
        size_t stores;
    };
    const std::vector<std::string> one_pair = {"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1"};
    const std::vector<std::string> two_pairs = {"waitkey", "/dev/gpiochip0", "5", "0x3F200004",
                                                "1",       "0x3F20001C",     "3"};
    const std::vector<Case> cases = {
        {one_pair,
         {{"BOARDSIM_FAIL", "mem-open@1=EACCES"}},
         "tintra: /dev/mem not available (" + strerror_text(EACCES) + ")\n",
         0},
        {one_pair,
         {{"BOARDSIM_FAIL", "mem-mmap@1=EINVAL"}},
         "tintra: /dev/mem mmap of 0x3F200004 failed (" + strerror_text(EINVAL) + ")\n",
         0},
        {two_pairs,
         {{"BOARDSIM_FAIL", "mem-mmap@2=ENOMEM"}},
         "tintra: /dev/mem mmap of 0x3F20001C failed (" + strerror_text(ENOMEM) + ")\n",
         1},
        {{"waitkey", "/dev/gpiochip9", "5", "0x3F200004", "1"},
         {},
         "tintra: /dev/gpiochip9 not available (" + strerror_text(ENOENT) + ")\n",
         1},
        {one_pair,
         {{"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}},
         "tintra: gpio input request failed (" + strerror_text(EBUSY) + ")\n",
         1},
        {{"waitkey", "/dev/gpiochip0", "40"},
         {},
         "tintra: gpio input request failed (" + strerror_text(EINVAL) + ")\n",
         0},
        {one_pair,
         {{"BOARDSIM_FAIL", "gpio-get@3=EIO"}, {"BOARDSIM_INPUT", "/dev/gpiochip0:5=1"}},
         "tintra: gpio read failed (" + strerror_text(EIO) + ")\n",
         1},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra(c.args, c.env);
        std::string shown = c.args[1] + (c.env.empty() ? "" : " " + c.env[0].second);
        EXPECT_EQ(run.status, 1) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(count_lines(run, "mem store"), c.stores) << shown;
        EXPECT_EQ(count_lines(run, "open /dev/spidev"), 0u) << shown;
    }
    // a refused input request closes the chip; a failed read closes the line
    BoardRun refused = tintra(one_pair, {{"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}});
    EXPECT_EQ(events(refused, {"close "}),
              (std::vector<std::string>{"close fd N (mem)", "close fd N (gpio chip)"}));
    BoardRun unread =
        tintra({"waitkey", "/dev/gpiochip0", "5"}, {{"BOARDSIM_FAIL", "gpio-get@1=EIO"}});
    EXPECT_EQ(events(unread, {"close "}),
              (std::vector<std::string>{"close fd N (gpio line request)"}));
}

TEST(TintraKeyWait, NoTimeOut)
{
    BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5"}, {{"BOARDSIM_MAX_READS", "500"}});
    EXPECT_EQ(run.status, 124);  // the board gave up; tintra was still polling
    EXPECT_EQ(count_lines(run, "wait 50000 us"), 500u);
}

// With any TINTRA_KEY_* variable the key's line is requested for falling
// edges, with its bias and debounce, and tintra waits in poll for an edge:
// the board's timed line levels (milliseconds from the request) with their
// bounces, and the time-out's own status.
// The polls and events of a run; a poll's time-out in milliseconds, which
// counts from the line's request on the program's own clock, shows as
// "timeout T ms" once it is checked to lie within 100 ms below `limit`.
std::vector<std::string> edge_waits(const BoardRun& run, long limit)
{
    std::vector<std::string> lines = events(run, {"gpio poll", "gpio event"});
    for (std::string& line : lines) {
        const size_t at = line.find(" timeout ");
        if (at == std::string::npos || line.compare(at, 12, " timeout -1 ") == 0)
            continue;
        const size_t end = line.find(" ms", at);
        const long ms = std::stol(line.substr(at + 9, end - at - 9));
        EXPECT_TRUE(ms <= limit && ms > limit - 100) << line;
        line.replace(at + 9, end - at - 9, "T");
    }
    return lines;
}

TEST(TintraKeyEdges, EdgeWaitWithBiasDebounceAndTimeOut)
{
    struct Case {
        std::string name;
        Env env;
        int status;
        std::string request;              // the line request's flags and attributes
        long timeout_ms;                  // the largest time-out a poll may be given
        std::vector<std::string> waited;  // polls and events, in order
    };
    const std::string line5 = "/dev/gpiochip0 line 5";
    const std::string bouncing = "/dev/gpiochip0:5=1*300,0*2,1*3,0*1,1*4,0";
    const std::vector<Case> cases = {
        // the kernel's debounce hides the bounces: the level seen falls
        // 10 ms after it last went low, at 310 + 10 ms
        {"debounced",
         {{"BOARDSIM_INPUT_MS", bouncing}, {"TINTRA_KEY_DEBOUNCE_MS", "10"}},
         0,
         "input|edge-falling consumer \"tintra\" debounce=10000us/1",
         -1,
         {"gpio poll " + line5 + " timeout -1 ms -> edge falling after 220000 us",
          "gpio event " + line5 + " falling at 320000 us"}},
        // without it the first falling edge is the press
        {"bias only",
         {{"BOARDSIM_INPUT_MS", bouncing}, {"TINTRA_KEY_BIAS", "pull-up"}},
         0,
         "input|edge-falling|pull-up consumer \"tintra\"",
         -1,
         {"gpio poll " + line5 + " timeout -1 ms -> edge falling after 200000 us",
          "gpio event " + line5 + " falling at 300000 us"}},
        {"pull-down",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*150,0"}, {"TINTRA_KEY_BIAS", "pull-down"}},
         0,
         "input|edge-falling|pull-down consumer \"tintra\"",
         -1,
         {"gpio poll " + line5 + " timeout -1 ms -> edge falling after 50000 us",
          "gpio event " + line5 + " falling at 150000 us"}},
        // a press within the time-out
        {"pressed in time",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*400,0"},
          {"TINTRA_KEY_BIAS", "disabled"},
          {"TINTRA_KEY_TIMEOUT_MS", "1000"}},
         0,
         "input|edge-falling|bias-disabled consumer \"tintra\"",
         1000,
         {"gpio poll " + line5 + " timeout T ms -> edge falling after 300000 us",
          "gpio event " + line5 + " falling at 400000 us"}},
        // bounces shorter than the debounce are no press: the time-out ends it
        {"only bounces",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*300,0*2,1*3,0*4,1"},
          {"TINTRA_KEY_DEBOUNCE_MS", "5"},
          {"TINTRA_KEY_TIMEOUT_MS", "2000"}},
         3,
         "input|edge-falling consumer \"tintra\" debounce=5000us/1",
         2000,
         {"gpio poll " + line5 + " timeout T ms -> nothing"}},
        {"no press",
         {{"TINTRA_KEY_TIMEOUT_MS", "500"}},
         3,
         "input|edge-falling consumer \"tintra\"",
         500,
         {"gpio poll " + line5 + " timeout T ms -> nothing"}},
        {"zero time-out",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*200,0"}, {"TINTRA_KEY_TIMEOUT_MS", "0"}},
         3,
         "input|edge-falling consumer \"tintra\"",
         0,
         {"gpio poll " + line5 + " timeout T ms -> nothing"}},
        // a key held down from the start is a press, as when polling; no wait
        {"down at the start",
         {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=0"}, {"TINTRA_KEY_TIMEOUT_MS", "500"}},
         0,
         "input|edge-falling consumer \"tintra\"",
         500,
         {}},
        // empty variables are unset: today's polling
        {"empty",
         {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=1,0"},
          {"TINTRA_KEY_BIAS", ""},
          {"TINTRA_KEY_DEBOUNCE_MS", ""},
          {"TINTRA_KEY_TIMEOUT_MS", ""}},
         0,
         "input consumer \"tintra\"",
         -1,
         {}},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1"}, c.env);
        EXPECT_EQ(run.status, c.status) << c.name << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(count_lines(run, "mem store 0x3F200004 = 0x00000001"), 1u) << c.name;
        EXPECT_EQ(events(run, {"gpio request"}),
                  std::vector<std::string>{"gpio request " + line5 + " " + c.request + " -> fd N"})
            << c.name;
        EXPECT_EQ(edge_waits(run, c.timeout_ms), c.waited) << c.name;
        // the level is read once after the settling time, then no more
        if (c.name != "empty") {
            EXPECT_EQ(count_lines(run, "gpio get"), 1u) << c.name;
            EXPECT_EQ(count_lines(run, "wait 50000 us"), 0u) << c.name;
        }
        EXPECT_EQ(events(run, {"close "}),
                  (std::vector<std::string>{"close fd N (mem)", "close fd N (gpio line request)",
                                            "close fd N (gpio chip)"}))
            << c.name;
    }
}

TEST(TintraKeyEdges, BadValuesEndBeforeAnyDevice)
{
    const std::pair<const char*, const char*> cases[] = {
        {"TINTRA_KEY_BIAS", "up"},
        {"TINTRA_KEY_BIAS", "Pull-Up"},
        {"TINTRA_KEY_BIAS", "pull-up "},
        {"TINTRA_KEY_DEBOUNCE_MS", "-1"},
        {"TINTRA_KEY_DEBOUNCE_MS", "10ms"},
        {"TINTRA_KEY_DEBOUNCE_MS", " 10"},
        {"TINTRA_KEY_DEBOUNCE_MS", "4294968"},
        {"TINTRA_KEY_TIMEOUT_MS", "x"},
        {"TINTRA_KEY_TIMEOUT_MS", "+5"},
        {"TINTRA_KEY_TIMEOUT_MS", "2147483648"},
    };
    for (const auto& [name, value] : cases) {
        BoardRun run =
            tintra({"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1"}, {{name, value}});
        EXPECT_EQ(run.status, 2) << name << "=" << value;
        EXPECT_EQ(run.err, "tintra: bad " + std::string(name) + " '" + value + "'\n");
        EXPECT_EQ(count_lines(run, "open "), 0u) << name << "=" << value;
    }
    // the largest values are taken
    BoardRun largest =
        tintra({"waitkey", "/dev/gpiochip0", "5"}, {{"TINTRA_KEY_DEBOUNCE_MS", "4294967"},
                                                    {"TINTRA_KEY_TIMEOUT_MS", "2147483647"},
                                                    {"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=0"}});
    EXPECT_EQ(largest.status, 0) << largest.err;
    EXPECT_TRUE(has_line(largest, "gpio request /dev/gpiochip0 line 5 input|edge-falling consumer "
                                  "\"tintra\" debounce=4294967000us/1 -> fd N"))
        << largest.trace;
}

TEST(TintraKeyEdges, DeviceFailuresExitOne)
{
    const Env edge = {{"TINTRA_KEY_TIMEOUT_MS", "500"}};
    BoardRun refused = tintra({"waitkey", "/dev/gpiochip0", "5"},
                              {edge[0], {"BOARDSIM_FAIL", "gpio-request@1=EBUSY"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tintra: gpio input request failed (" + strerror_text(EBUSY) + ")\n");
    EXPECT_EQ(events(refused, {"close "}), (std::vector<std::string>{"close fd N (gpio chip)"}));
    BoardRun unread =
        tintra({"waitkey", "/dev/gpiochip0", "5"}, {edge[0], {"BOARDSIM_FAIL", "gpio-get@1=EIO"}});
    EXPECT_EQ(unread.status, 1);
    EXPECT_EQ(unread.err, "tintra: gpio read failed (" + strerror_text(EIO) + ")\n");
    BoardRun missing = tintra({"waitkey", "/dev/gpiochip9", "5"}, edge);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "tintra: /dev/gpiochip9 not available (" + strerror_text(ENOENT) + ")\n");
}

// TINTRA_KEY_ACTIVE=high: a key wired to 3.3 V, its line resting low
// (the chip's pull-down, or the board's own resistor) and high while the
// key is down. The wait is for a high level, and for a rising edge when
// edge events are asked for; the line is still requested without
// inversion, so the levels read are the raw ones.
TEST(TintraKeyActive, HighWaitsForAHighLevelOrARisingEdge)
{
    struct Case {
        std::string name;
        Env env;
        int status;
        std::string request;
        std::vector<std::string> levels;  // the line's reads, in order
        std::vector<std::string> waited;  // polls and events
    };
    const std::string line5 = "/dev/gpiochip0 line 5";
    const std::string get = "gpio get " + line5 + " = ";
    const Env high = {{"TINTRA_KEY_ACTIVE", "high"}};
    const std::vector<Case> cases = {
        // polled as without the variable, until the line reads 1
        {"polled",
         {high[0], {"BOARDSIM_INPUT", "/dev/gpiochip0:5=0*3,1"}},
         0,
         "input consumer \"tintra\"",
         {get + "0", get + "0", get + "0", get + "1"},
         {}},
        {"held from the start",
         {high[0], {"BOARDSIM_INPUT", "/dev/gpiochip0:5=1"}},
         0,
         "input consumer \"tintra\"",
         {get + "1"},
         {}},
        // the chip's pull-down rests the released key low: no press comes
        {"pull-down, released",
         {high[0], {"TINTRA_KEY_BIAS", "pull-down"}, {"TINTRA_KEY_TIMEOUT_MS", "500"}},
         3,
         "input|edge-rising|pull-down consumer \"tintra\"",
         {get + "0"},
         {"gpio poll " + line5 + " timeout T ms -> nothing"}},
        {"pull-down, pressed",
         {high[0],
          {"TINTRA_KEY_BIAS", "pull-down"},
          {"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=0*150,1"}},
         0,
         "input|edge-rising|pull-down consumer \"tintra\"",
         {get + "0"},
         {"gpio poll " + line5 + " timeout -1 ms -> edge rising after 50000 us",
          "gpio event " + line5 + " rising at 150000 us"}},
        // a bouncing contact: the kernel's debounce lets the rise through
        // 10 ms after the level last went high, at 310 + 10 ms
        {"debounced",
         {high[0],
          {"TINTRA_KEY_DEBOUNCE_MS", "10"},
          {"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=0*300,1*2,0*3,1*1,0*4,1"}},
         0,
         "input|edge-rising consumer \"tintra\" debounce=10000us/1",
         {get + "0"},
         {"gpio poll " + line5 + " timeout -1 ms -> edge rising after 220000 us",
          "gpio event " + line5 + " rising at 320000 us"}},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra({"waitkey", "/dev/gpiochip0", "5"}, c.env);
        EXPECT_EQ(run.status, c.status) << c.name << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(events(run, {"gpio request"}),
                  std::vector<std::string>{"gpio request " + line5 + " " + c.request + " -> fd N"})
            << c.name;
        EXPECT_EQ(events(run, {"gpio get"}), c.levels) << c.name;
        EXPECT_EQ(edge_waits(run, 500), c.waited) << c.name << run.trace;
    }
}

// The fault the variable is for, as the board shows it: a key to 3.3 V with
// the pull-down reads pressed at once when the key is taken as active-low.
TEST(TintraKeyActive, AKeyToPowerTakenAsActiveLowIsPressedAtOnce)
{
    const Env key_to_power = {{"TINTRA_KEY_BIAS", "pull-down"}, {"TINTRA_KEY_TIMEOUT_MS", "500"}};
    BoardRun low = tintra({"waitkey", "/dev/gpiochip0", "5"}, key_to_power);
    EXPECT_EQ(low.status, 0) << low.err;
    EXPECT_EQ(events(low, {"gpio get", "gpio poll"}),
              std::vector<std::string>{"gpio get /dev/gpiochip0 line 5 = 0"});
    BoardRun high = tintra({"waitkey", "/dev/gpiochip0", "5"},
                           {key_to_power[0], key_to_power[1], {"TINTRA_KEY_ACTIVE", "high"}});
    EXPECT_EQ(high.status, 3) << high.err;
}

// The trace with descriptor numbers and poll time-outs in milliseconds (which
// count from the request on the program's own clock) left out.
std::string without_timeouts(const std::string& trace)
{
    static const std::regex timeout(" timeout [0-9]+ ms");
    return std::regex_replace(boardsim_test::without_fds(trace), timeout, " timeout T ms");
}

// TINTRA_KEY_ACTIVE=low is the run without it, to the byte, polled or with
// edge events; any other value than high or low is refused before anything
// is opened or written.
TEST(TintraKeyActive, LowIsTheDefaultAndOtherValuesAreRefused)
{
    const std::vector<Env> runs = {
        {{"BOARDSIM_INPUT", "/dev/gpiochip0:5=1*3,0"}},
        {{"BOARDSIM_INPUT_MS", "/dev/gpiochip0:5=1*300,0*2,1*3,0*1,1*4,0"},
         {"TINTRA_KEY_DEBOUNCE_MS", "10"},
         {"TINTRA_KEY_BIAS", "pull-up"}},
        {{"TINTRA_KEY_TIMEOUT_MS", "500"}},
    };
    const std::vector<std::string> args = {"waitkey", "/dev/gpiochip0", "5", "0x3F200004", "1"};
    for (const Env& env : runs) {
        const BoardRun plain = tintra(args, env);
        for (const char* value : {"low", ""}) {
            Env with = env;
            with.push_back({"TINTRA_KEY_ACTIVE", value});
            BoardRun run = tintra(args, with);
            EXPECT_EQ(run.status, plain.status) << env[0].second << " " << value;
            EXPECT_EQ(run.err, plain.err) << env[0].second;
            EXPECT_EQ(without_timeouts(run.trace), without_timeouts(plain.trace)) << env[0].second;
        }
    }
    for (const char* value : {"High", "LOW", "1", "0", "active-high", "rising", "high ", " low"}) {
        BoardRun run = tintra(args, {{"TINTRA_KEY_ACTIVE", value}});
        EXPECT_EQ(run.status, 2) << value;
        EXPECT_EQ(run.err, "tintra: bad TINTRA_KEY_ACTIVE '" + std::string(value) + "'\n");
        EXPECT_EQ(count_lines(run, "open "), 0u) << value;
    }
    // the display modes do not look at it
    BoardRun diag = tintra({"diag"}, {{"TINTRA_KEY_ACTIVE", "sideways"}});
    EXPECT_EQ(diag.status, 0) << diag.err;
}

}  // namespace
}  // namespace tintra_board_test
