// check_whole_file as the user the tests run as: the way a write would take,
// or the error the open would fail with, found without writing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "whole_file.h"

namespace wholefile {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Reduces each result of check_whole_file to one string, the way's name or the text of errno, so a
// single table can hold successes and failures alike. The test builds one entry of each kind in a
// temporary directory, checks every path in the table, then compares the directory's listing and
// the file's content with what they were before.
const char* way_name(WriteWay way)
{
    switch (way) {
    case WriteWay::create: return "create";
    case WriteWay::replace: return "replace";
    case WriteWay::in_place: return "in_place";
    case WriteWay::open_as_given: return "open_as_given";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new WriteWay is left out.
    return "?";
}

// The way, or the error's name.
std::string check(const std::string& path)
{
    WriteWay way = WriteWay::create;
    if (!check_whole_file(path.c_str(), way))
        return std::strerror(errno);
    return way_name(way);
}

TEST(CheckWholeFile, WaysAndRefusals)
{
    TempDir dir("wholefile-test");
    write_file(dir / "file", "x");
    ASSERT_EQ(mkdir((dir / "directory").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("new", (dir / "dangling").c_str()), 0);
    // Here the directory of the target is missing too, so the answer is ENOENT, while "dangling"
    // lacks only its last name and gives "create".
    ASSERT_EQ(symlink("missing/new", (dir / "dangling-nowhere").c_str()), 0);
    ASSERT_EQ(symlink("directory", (dir / "to-directory").c_str()), 0);
    // The link names itself, so following it never ends and must stop with ELOOP.
    ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::string socket_path = dir / "socket";
    int fd = test_support::bound_socket(socket_path);
    const struct {
        std::string path;
        std::string way;
    } cases[] = {
        {dir / "new", "create"},
        {dir / "file", "replace"},
        {dir / "link", "replace"},
        {dir / "dangling", "create"},
        {dir / "fifo", "open_as_given"},
        {"/dev/null", "open_as_given"},
        {"/proc/self/fd/2", "open_as_given"},
        {dir / "missing/new", std::strerror(ENOENT)},
        {dir / "dangling-nowhere", std::strerror(ENOENT)},
        {dir / "file/new", std::strerror(ENOTDIR)},
        {dir / "directory", std::strerror(EISDIR)},
        {dir / "to-directory", std::strerror(EISDIR)},
        {dir / "directory/", std::strerror(EISDIR)},
        {dir / "new/", std::strerror(ENOENT)},  // as the writer finds it
        {dir / "loop", std::strerror(ELOOP)},
        {socket_path, std::strerror(ENXIO)},
    };
    // Listed once the whole setup is done, so a file left by a check, such as "new" through
    // "dangling", would show as a difference.
    const std::vector<std::string> entries = test_support::directory_entries(dir.path);
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.path), c.way) << c.path;
    }
    close(fd);
    EXPECT_EQ(test_support::directory_entries(dir.path), entries);
    EXPECT_EQ(test_support::read_file(dir / "file"), "x");
}

}  // namespace
}  // namespace wholefile
