// tintra's run end to end on the simulated board: the version and help
// texts, the end of standard output, and a display run's picture made before
// any device is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_test_support.h"
#include "command_line.h"
#include "run_program.h"

namespace tintra_board_test {
namespace {

const std::string usage = tintra::general_usage_text;
const std::string waitkey_usage = tintra::key_wait_usage_text;

TEST(TintraVersion, PrintsTheToolkitVersionAndTouchesNothing)
{
    BoardRun run = tintra({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "tintra " TINTRA_VERSION "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(count_lines(run, "open "), 0u);
    // other forms stay as they were
    EXPECT_EQ(tintra({"--version", "x"}).err, "tintra: unknown color '--version'\n");
    EXPECT_EQ(tintra({"-V"}).err, usage);
}

// --help writes the general usage, as it is, and the modes it does not name
// to standard output; with a further argument it is read as a colour.
TEST(TintraHelp, PrintsTheUsageAndTheFurtherModesAndTouchesNothing)
{
    BoardRun run = tintra({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, usage + tintra::more_modes_usage_text);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(count_lines(run, "open "), 0u);
    EXPECT_EQ(tintra({"--help", "x"}).err, "tintra: unknown color '--help'\n");
    EXPECT_EQ(tintra({"-h"}).err, usage);
}

// What tintra writes to standard output must go out: a full disk or a closed
// descriptor ends --version and --help with 1 and the system's reason. Modes
// that write nothing there keep their own status and messages whatever it
// is. No board: none of these runs reaches a device.
TEST(TintraStandardOutput, AWriteThatFailsEndsWithOneAndSaysWhy)
{
    struct Case {
        std::vector<std::string> args;
        const char* redirection;  // of the shell that starts tintra
        int status;
        std::string err;
    };
    const std::string cannot = "tintra: cannot write standard output (";
    const std::string full = cannot + strerror_text(ENOSPC) + ")\n";
    const std::string closed = cannot + strerror_text(EBADF) + ")\n";
    const std::vector<Case> cases = {
        {{"--version"}, ">/dev/full", 1, full},
        {{"--version"}, ">&-", 1, closed},
        {{"--version"}, ">/dev/null", 0, ""},
        {{"--help"}, ">/dev/full", 1, full},
        {{"--help"}, ">&-", 1, closed},
        {{"waitkey"}, ">/dev/full", 2, waitkey_usage},
        {{"waitkey"}, ">&-", 2, waitkey_usage},
        {{}, ">/dev/full", 2, usage},
        {{"waitkey", "/dev/gpiochip0", "5", "0x3F200000"},
         ">&-",
         2,
         "tintra: register args must be addr/value pairs\n"},
        {{"purple", "title"}, ">/dev/full", 2, "tintra: unknown color 'purple'\n"},
    };
    for (const Case& c : cases) {
        test_support::Command command;
        command.wrapper = {"sh", "-c", std::string("exec \"$@\" ") + c.redirection, "sh"};
        command.program = TINTRA_PROGRAM;
        command.args = c.args;
        const test_support::ProgramResult run = test_support::run_program(command);
        const std::string shown = testing::PrintToString(c.args) + " " + c.redirection;
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
    }
}

// Every display mode makes its picture in memory before it opens a device:
// no memory for the frame ends the run with 1 before the panel is touched,
// and before the wiring's refused lines are named (the run uses none).
TEST(TintraDeviceFailures, OutOfMemory)
{
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string input;
    };
    const std::string pixel = "P6 1 1 255\n\xFF\xFF\xFF";
    const Env no_memory = {{"BOARDSIM_FAIL", "alloc@1=ENOMEM"}};
    const std::vector<Case> cases = {
        {{"red", "A"}, no_memory, ""},
        {{"diag"}, no_memory, ""},
        {{"image", "-"}, no_memory, pixel},
        {{"red", "A"}, {no_memory[0], {"TINTRA_DC_LINE", "24x"}}, ""},
        {{"image", "-"}, {no_memory[0], {"TINTRA_DC_LINE", "24x"}}, pixel},
    };
    for (const Case& c : cases) {
        BoardRun run = tintra(c.args, c.env, c.input);
        const std::string shown = testing::PrintToString(c.args) + " " + c.env.back().first;
        EXPECT_EQ(run.status, 1) << shown;
        EXPECT_EQ(run.err, "tintra: out of memory\n") << shown;
        EXPECT_EQ(count_lines(run, "open "), 0u) << shown << run.trace;
    }
    // So is a text run of more lines than the settings can hold without the
    // memory that fails first.
    std::vector<std::string> many(5000, "line");
    many.insert(many.begin(), {"red", "A"});
    BoardRun lines = tintra(many, no_memory);
    EXPECT_EQ(lines.status, 1);
    EXPECT_EQ(lines.err, "tintra: out of memory\n");
    EXPECT_EQ(count_lines(lines, "open "), 0u) << lines.trace;
    // the board's own allocations (trace, picture) never fail
    BoardRun every = tintra({"red", "A"}, {{"BOARDSIM_FAIL", "alloc@1+=ENOMEM"}});
    EXPECT_EQ(every.err, "tintra: out of memory\n");
    EXPECT_EQ(every.png.size(), 240u * 240u * 3u);
    EXPECT_NE(every.trace.find("end panel"), std::string::npos);
}

}  // namespace
}  // namespace tintra_board_test
