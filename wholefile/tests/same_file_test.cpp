// The project's one answer to "are these one file?": paths compared where the
// writer would write them, and open files by device and inode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files.h"
#include "whole_file.h"

namespace wholefile {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Exercises the identity checks on paths, on descriptors and between the two. The first test runs
// a table of path pairs through same_file; the second opens files and asks same_open_file and
// leads_to_open_file about them. Both need only a small tree of files and links, and neither
// writes through the whole-file writer.
TEST(SameFile, PathsThatNameOneFile)
{
    TempDir dir("wholefile-test");
    write_file(dir / "a", "x");
    // A second name for the same inode: the pair "a" and "hard" differs in name, so only device
    // and inode can match it.
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir / "soft").c_str()), 0);
    // "new" is never created, so this pair has no inode to compare and must match by directory and
    // name.
    ASSERT_EQ(symlink("new", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    // A dangling link names the file it would make: m2.tarnwick, the default
    // signature of m2, reached through alias.sig.
    ASSERT_EQ(symlink("m2.tarnwick", (dir / "alias.sig").c_str()), 0);
    // A relative target is resolved from the link's own directory: from sub, "../m2.tarnwick" is
    // the name in the parent that alias.sig also leads to.
    ASSERT_EQ(symlink("../m2.tarnwick", (dir / "sub/up.sig").c_str()), 0);
    const struct {
        std::string first;
        std::string second;
        bool same;
    } cases[] = {
        {dir / "a", dir / "a", true},
        {dir / "a", dir / "hard", true},
        {dir / "a", dir / "soft", true},
        {dir / "a", dir / "sub/../a", true},
        {dir / "new", dir / "./new", true},
        {dir / "new", dir / "dangling", true},
        {dir / "alias.sig", dir / "m2.tarnwick", true},
        {dir / "sub/up.sig", dir / "alias.sig", true},
        {dir / "a", dir / "b", false},
        {dir / "new", dir / "sub/new", false},
        {dir / "alias.sig", dir / "sub/m2.tarnwick", false},
        {dir / "missing/k", dir / "missing/./k", false},  // no directory to compare yet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_file(c.first.c_str(), c.second.c_str()), c.same)
            << c.first << " and " << c.second;
        // The answer must not depend on the order of the arguments, so each pair is also asked in
        // reverse.
        EXPECT_EQ(same_file(c.second.c_str(), c.first.c_str()), c.same)
            << c.second << " and " << c.first;
    }
}

TEST(SameFile, OpenFilesAndPathsToThem)
{
    TempDir dir("wholefile-test");
    write_file(dir / "a", "x");
    // Holds the same content as "a", so only identity, not content, can tell the two apart.
    write_file(dir / "b", "x");
    ASSERT_EQ(symlink("a", (dir / "soft").c_str()), 0);
    int a = open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC);
    int again = open((dir / "soft").c_str(), O_RDONLY | O_CLOEXEC);
    int b = open((dir / "b").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(a, -1);
    EXPECT_TRUE(same_open_file(a, again));
    EXPECT_FALSE(same_open_file(a, b));
    // No file is open at -1, so the answer must be false.
    EXPECT_FALSE(same_open_file(a, -1));
    EXPECT_TRUE(leads_to_open_file((dir / "soft").c_str(), a));
    // If a is 3, the path is /proc/self/fd/3, a link the kernel resolves to the file open there.
    EXPECT_TRUE(leads_to_open_file(("/proc/self/fd/" + std::to_string(a)).c_str(), a));
    EXPECT_FALSE(leads_to_open_file((dir / "b").c_str(), a));
    EXPECT_FALSE(leads_to_open_file((dir / "missing").c_str(), a));
    close(a);
    close(again);
    close(b);
}

}  // namespace
}  // namespace wholefile
