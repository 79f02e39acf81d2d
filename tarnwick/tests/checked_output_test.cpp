// Checked writes to streams: formatted lines within their limit, base64 lines,
// and a close whose final flush fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "checked_output.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

// The LF counts towards the limit, so 4094 letters are the longest line that passes with it, and
// one letter more is refused.
TEST(Xfprintf, WritesUpTo4095BytesAndRefuses4096BeforeWriting)
{
    TempDir dir;
    std::string path = dir / "out";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::string longest(4094, 'a');
    xfprintf(file, "%s\n", longest.c_str());
    std::fclose(file);
    EXPECT_EQ(read_file(path), longest + "\n");

    std::string empty_path = dir / "empty";
    // The child creates the file before the refusal, so the empty read below means that no part of
    // the long line reached it.
    EXPECT_EXIT(
        {
            FILE* f = std::fopen(empty_path.c_str(), "w");
            std::string too_long(4095, 'b');
            xfprintf(f, "%s\n", too_long.c_str());
        },
        testing::ExitedWithCode(2), "^xfprintf\\(\\) overflow\n$");
    EXPECT_EQ(read_file(empty_path), "");  // the exit flushed nothing
}

TEST(WriteBase64Line, OneLineWithLf)
{
    TempDir dir;
    std::string path = dir / "out";
    FILE* file = std::fopen(path.c_str(), "w");
    // The length is not a multiple of three, so the expected line also covers the padding.
    const uint8_t bytes[] = {'A', 'B', 'C', 'D'};
    write_base64_line(file, bytes, sizeof bytes);
    close_or_die(file);
    EXPECT_EQ(read_file(path), "QUJDRA==\n");
}

TEST(CloseOrDie, ReportsAFailedFinalFlush)
{
    // A write to /dev/full fails only once the buffer is flushed, which for so short a text
    // happens in the close.
    EXPECT_EXIT(
        {
            FILE* full = std::fopen("/dev/full", "w");
            std::fputs("data", full);
            close_or_die(full);
        },
        testing::ExitedWithCode(2), "^fclose\\(\\): No space left on device\n$");
}

}  // namespace

}  // namespace tarnwick
