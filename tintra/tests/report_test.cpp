/*
 * Runs report and report_errno with standard error redirected to a temporary file and compares the
 * exact bytes they print. The fixture swaps descriptor 2 before a test body and puts the saved
 * copy back after it. Within a test, written() returns what came since its last call and empties
 * the file, so a test alternates a report with a check.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "report.h"

namespace tintra {
namespace {

// What report and report_errno write to standard error, caught in a file.
class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::fflush(stderr);
        saved_ = dup(2);
        ASSERT_GE(saved_, 0);
        caught_ = std::tmpfile();
        ASSERT_NE(caught_, nullptr);
        ASSERT_GE(dup2(fileno(caught_), 2), 0);
    }

    void TearDown() override
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::fclose(caught_);
    }

    // Everything written since the last call.
    std::string written()
    {
        std::fflush(stderr);
        std::string text;
        // Descriptor 2 and caught_ share one file offset after dup2, so reading moves the place
        // where the next report lands. Without the second rewind that report would start past the
        // end of the emptied file, behind a run of zero bytes.
        std::rewind(caught_);
        for (int c = std::fgetc(caught_); c != EOF; c = std::fgetc(caught_))
            text.push_back(static_cast<char>(c));
        std::rewind(caught_);
        EXPECT_EQ(ftruncate(fileno(caught_), 0), 0);
        return text;
    }

private:
    int saved_ = -1;
    std::FILE* caught_ = nullptr;
};

TEST_F(Report, PrefixMessageAndNewline)
{
    report("unknown color '%s'", "Red");
    EXPECT_EQ(written(), "tintra: unknown color 'Red'\n");
    report("out of memory");
    EXPECT_EQ(written(), "tintra: out of memory\n");
}

TEST_F(Report, ErrnoTextInParentheses)
{
    errno = ENOENT;
    report_errno("%s not available", "/dev/gpiochip7");
    EXPECT_EQ(written(), "tintra: /dev/gpiochip7 not available (No such file or directory)\n");
    errno = EBUSY;
    report_errno("/dev/mem mmap of 0x%08X failed", 0x3F200000u);
    EXPECT_EQ(written(), "tintra: /dev/mem mmap of 0x3F200000 failed (Device or resource busy)\n");
}

// Arguments and paths have no length limit: a message longer than the
// formatting buffer comes out whole all the same.
TEST_F(Report, LongMessagesComeOutWhole)
{
    std::vector<std::size_t> lengths = {5000};
    // Grows the name one byte at a time, so the first message, without prefix and newline, runs
    // from 1016 to 1046 bytes.
    for (std::size_t length = 1000; length <= 1030; ++length)
        lengths.push_back(length);
    for (const std::size_t length : lengths) {
        const std::string name(length, 'x');
        report("unknown color '%s'", name.c_str());
        EXPECT_EQ(written(), "tintra: unknown color '" + name + "'\n") << length;
        errno = EIO;
        report_errno("%s not available", name.c_str());
        EXPECT_EQ(written(), "tintra: " + name + " not available (Input/output error)\n") << length;
    }
}

}  // namespace
}  // namespace tintra
