// The runner every component's tests rely on, against a small program of
// this build (run under the emulator in a cross build).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "run_program.h"

namespace test_support {
namespace {

Command child(std::vector<std::string> args)
{
    Command command;
    command.program = TEST_SUPPORT_CHILD;
    command.args = std::move(args);
    return command;
}

// Input larger than the pipes hold, copied to both outputs as it comes: a
// runner that waited on one stream, or wrote all input first, would stall.
TEST(RunProgram, LargeInputAndBothOutputsFlowTogether)
{
    Command command = child({"copy"});
    for (int i = 0; i < (3 << 20); ++i)
        command.input.push_back(static_cast<char>(i * 7 + i / 4096));
    ProgramResult r = run_program(command);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == command.input) << r.out.size() << " bytes out";
    EXPECT_TRUE(r.err == command.input) << r.err.size() << " bytes on standard error";
}

TEST(RunProgram, ExitStatusOrSignal)
{
    // A child that ends without reading its input: the rest of the input is
    // dropped (EPIPE), without a SIGPIPE for the test.
    Command unread = child({"exit", "3"});
    unread.input = std::string(1 << 20, 'x');
    EXPECT_EQ(run_program(unread).status, 3);
    EXPECT_EQ(run_program(child({"exit", "0"})).status, 0);
    EXPECT_EQ(run_program(child({"signal", std::to_string(SIGTERM)})).status, 128 + SIGTERM);
}

TEST(RunProgram, EnvironmentChanges)
{
    ASSERT_EQ(setenv("TEST_SUPPORT_INHERITED", "kept", 1), 0);
    ASSERT_EQ(setenv("TEST_SUPPORT_REMOVED", "there", 1), 0);
    Command command = child({"getenv", "TEST_SUPPORT_INHERITED", "TEST_SUPPORT_REMOVED",
                             "TEST_SUPPORT_SET", "TEST_SUPPORT_PROGRAM"});
    command.env = {{"TEST_SUPPORT_SET", "a=b"},
                   {"TEST_SUPPORT_REMOVED", std::nullopt},
                   {"TEST_SUPPORT_SET", "last"}};
    command.program_env = {{"TEST_SUPPORT_PROGRAM", "its own"}};
    ProgramResult r = run_program(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TEST_SUPPORT_INHERITED=kept\n"
                     "TEST_SUPPORT_REMOVED unset\n"
                     "TEST_SUPPORT_SET=last\n"
                     "TEST_SUPPORT_PROGRAM=its own\n");

    Command empty = child({"environ"});
    empty.empty_environment = true;
    empty.env = {{"ONLY", "this"}};
    r = run_program(empty);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ONLY=this\n");
    unsetenv("TEST_SUPPORT_INHERITED");
    unsetenv("TEST_SUPPORT_REMOVED");
}

TEST(RunProgram, WorkingDirectory)
{
    TempDir dir("test-support");
    Command command = child({"cwd"});
    command.cwd = dir.path;
    ProgramResult r = run_program(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path).string() + "\n");
}

void count_alarm(int) {}

// Signals arriving at the test while it waits (an interval timer without
// SA_RESTART) interrupt poll and waitpid: the run still ends normally. The
// child closes its outputs first, so most of the wait is in waitpid.
TEST(RunProgram, WaitsThroughInterruptions)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval every_ms{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    ProgramResult detached = run_program(child({"detach", "200"}));
    ProgramResult copied = [] {
        Command command = child({"copy"});
        command.input = std::string(1 << 20, 'c');
        return run_program(command);
    }();
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(detached.status, 7);
    EXPECT_EQ(copied.status, 0);
    EXPECT_EQ(copied.out.size(), 1u << 20);
}

TEST(StartProgram, PipesToTheThreeStreams)
{
    StartedProgram started = start_program(child({"copy"}));
    ASSERT_EQ(write(started.in, "abc", 3), 3);
    close(started.in);
    // three bytes fit in the pipes: the child ends without the test reading
    EXPECT_EQ(wait_for_exit(started.pid), 0);
    char out[4] = {}, err[4] = {};
    EXPECT_EQ(read(started.out, out, sizeof out), 3);
    EXPECT_EQ(read(started.err, err, sizeof err), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_STREQ(err, "abc");
    close(started.out);
    close(started.err);
}

TEST(Files, TempDirHelpersAndCleanUp)
{
    std::string path;
    {
        TempDir dir("test-support");
        path = dir.path;
        const std::string bytes("a\0b\n\xFF", 5);
        write_file(dir / "f", bytes);
        EXPECT_EQ(read_file(dir / "f"), bytes);
        EXPECT_EQ(read_file(dir / "missing"), "");
        EXPECT_THROW(write_file(dir / "no/such/dir", "x"), std::runtime_error);
        ASSERT_EQ(chmod((dir / "f").c_str(), 0640), 0);
        EXPECT_EQ(file_mode(dir / "f"), 0640u);
        EXPECT_EQ(file_mode(dir / "missing"), 0u);
        ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
        EXPECT_TRUE(file_exists(dir / "dangling"));
        EXPECT_FALSE(file_exists(dir / "missing"));
        std::filesystem::create_directories(dir / "sub/deeper");
        write_file(dir / "sub/deeper/g", "g");
    }
    EXPECT_FALSE(file_exists(path));
}

// The wrapper hides O_TMPFILE from the program it runs, and only that.
TEST(Faults, WithoutUnnamedTemporaryFiles)
{
    std::optional<std::vector<std::string>> wrapper = without_unnamed_temporary_files();
    if (!wrapper)
        GTEST_SKIP() << "an emulated program cannot be kept from O_TMPFILE";
    TempDir dir;
    Command plain = child({"tmpfile", dir.path});
    EXPECT_EQ(run_program(plain).out, "opened\n");
    Command hidden = plain;
    hidden.wrapper = *wrapper;
    ProgramResult r = run_program(hidden);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Operation not supported\n");
    hidden.args = {"cwd"};
    hidden.cwd = dir.path;
    EXPECT_EQ(run_program(hidden).out, dir.path + "\n");
}

// The wrapper refuses anonymous mappings above its bound to the program it
// runs, and only those.
TEST(Faults, AnonymousMappingsUpToABound)
{
    std::optional<std::vector<std::string>> wrapper = with_anonymous_mappings_up_to(8 << 20);
    if (!wrapper)
        GTEST_SKIP() << "no bound on mappings on a 32-bit processor";
    Command large = child({"map", std::to_string(16 << 20)});
    EXPECT_EQ(run_program(large).out, "mapped\n");
    large.wrapper = *wrapper;
    ProgramResult r = run_program(large);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Cannot allocate memory\n");
    Command small = child({"map", std::to_string(4 << 20)});
    small.wrapper = *wrapper;
    EXPECT_EQ(run_program(small).out, "mapped\n");
}

}  // namespace
}  // namespace test_support
