// Lines, names and paths: line ends, base names, signature file names and
// the parent directory of a key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "text.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

TEST(StripLineEnd, CutsAtFirstBreak)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"abc\r\n", "abc"}, {"ab\rcd\n", "ab"}, {"\n", ""},
                 {"abc", "abc"},     {"", ""},           {"a\nb", "a"}};
    for (const auto& c : cases) {
        // The function cuts the text in place, so it gets a writable copy of the literal.
        std::string text = c.in;
        strip_line_end(text.data());
        // Comparing as C strings matters: the cut does not change text.size(), so "abc\r\n" still
        // has size 5 while c_str() reads as "abc".
        EXPECT_STREQ(text.c_str(), c.out) << "input " << testing::PrintToString(c.in);
    }
}

TEST(PathHelpers, BaseNameAndSignatureFileName)
{
    EXPECT_STREQ(base_name("dir/sub/file"), "file");
    EXPECT_STREQ(base_name("file"), "file");
    EXPECT_STREQ(base_name("dir/"), "");
    EXPECT_STREQ(base_name("/abs"), "abs");
    struct {
        const char* in;
        const char* out;
    } names[] = {{"msg", "msg.tarnwick"},
                 {"msg.tarnwick", "msg.tarnwick.tarnwick"},
                 {"dir/msg.txt", "dir/msg.txt.tarnwick"},
                 {"", ".tarnwick"}};
    for (const auto& n : names) {
        EXPECT_STREQ(signature_file_name(n.in).get(), n.out);
    }
}

TEST(CreateParentDirectory, Cases)
{
    TempDir dir;
    // The umask is fixed so that the mode check does not depend on the caller's: a directory made
    // with 0777 would show as 0755 here, not the expected 0700.
    umask(022);
    EXPECT_EQ(create_parent_directory("key"), 0);
    EXPECT_EQ(create_parent_directory("/key"), 0);
    ASSERT_EQ(mkdir((dir / "present").c_str(), 0755), 0);
    EXPECT_EQ(create_parent_directory((dir / "present/key").c_str()), 0);
    EXPECT_EQ(create_parent_directory((dir / "made/key").c_str()), 0);
    EXPECT_EQ(file_mode(dir / "made"), 0700u);
    // One missing level is created, as with "made" above, but two are refused, and "a" must not be
    // left behind.
    EXPECT_EQ(create_parent_directory((dir / "a/b/key").c_str()), -1);
    EXPECT_FALSE(file_exists(dir / "a"));
}

}  // namespace

}  // namespace tarnwick
