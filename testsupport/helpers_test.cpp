// The helpers of files, pipes, text lines and shared directories that every
// component's tests use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "lines.h"
#include "run_program.h"
#include "shared_directory.h"

namespace test_support {
namespace {

TEST(Lines, PickReplaceAndFind)
{
    // The third line is empty and the last has no LF, the two shapes where a line's end is easiest
    // to get wrong. Indexes 2 and 4 both give "" from line_of; only replace_line tells an empty
    // line from a missing one.
    const std::string text = "first\nsecond\n\nlast";
    const struct {
        int index;
        std::string line;
        std::string replaced;  // the line replaced by "new"
    } cases[] = {
        {0, "first", "new\nsecond\n\nlast"},
        {1, "second", "first\nnew\n\nlast"},
        {2, "", "first\nsecond\nnew\nlast"},
        {3, "last", "first\nsecond\n\nnew"},
        {4, "", text},  // no such line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(line_of(text, c.index), c.line);
        EXPECT_EQ(replace_line(text, c.index, "new"), c.replaced);
    }
    EXPECT_TRUE(has_line(text, "second"));
    EXPECT_TRUE(has_line(text, "last"));
    EXPECT_TRUE(has_line(text, ""));
    EXPECT_FALSE(has_line(text, "secon"));
    EXPECT_FALSE(has_line(text, "econd"));
    // The final LF ends the line "a" and starts no empty line after it.
    EXPECT_FALSE(has_line("a\n", ""));
}

TEST(Files, StatusOfThePathItself)
{
    TempDir dir("test-support");
    write_file(dir / "f", "four");
    ASSERT_EQ(symlink("f", (dir / "link").c_str()), 0);
    EXPECT_TRUE(S_ISREG(status_of(dir / "f").st_mode));
    EXPECT_EQ(status_of(dir / "f").st_size, 4);
    // This holds only with lstat; stat would follow the link and report the regular file "f".
    EXPECT_TRUE(S_ISLNK(status_of(dir / "link").st_mode));
    EXPECT_EQ(status_of(dir / "missing").st_mode, 0u);
    EXPECT_EQ(status_of(dir / "missing").st_ino, 0u);
}

TEST(Pipes, WriteAllAndReadToTheEnd)
{
    int ends[2];
    // Without O_NONBLOCK a read of the empty pipe would wait forever, as the write end is still
    // open.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(read_to_end(ends[0]), "");  // nothing yet
    write_all(ends[1], "some bytes");
    write_all(ends[1], "");
    EXPECT_EQ(read_to_end(ends[0]), "some bytes");
    write_all(ends[1], "more");
    // With the write end closed, the reader gets the bytes still in the pipe and then a true end
    // of file, not the "nothing yet" of the reads above.
    close(ends[1]);
    EXPECT_EQ(read_to_end(ends[0]), "more");
    EXPECT_THROW(write_all(ends[0], "x"), std::system_error);  // the read end
    close(ends[0]);
}

// The tree's owners and modes, files and links of other users' and runs as
// the other user.
TEST(SharedDirectories, OwnersModesAndTheOtherUser)
{
    Command ids;
    ids.program = TEST_SUPPORT_CHILD;
    ids.args = {"ids"};
    if (!other_user_can_run(ids, 0))
        GTEST_SKIP() << "needs root, to own files as user " << other_user;
    TempDir dir("test-support");
    SharedDirectories tree{dir.path};
    tree.build();
    const struct {
        std::string path;
        uid_t owner;
        gid_t group;
        unsigned mode;
    } directories[] = {
        {tree.top, root_user, 0, 0755},
        {tree.pub, root_user, 0, 01777},
        {tree.others, other_user, other_group, 01777},
        {tree.open, root_user, 0, 0777},
        {tree.sticky, root_user, 0, 01755},
        {tree.users, other_user, other_group, 0755},
        {tree.locked, root_user, 0, 0755},
        {tree.victim, root_user, 0, 0755},
    };
    for (const auto& d : directories) {
        SCOPED_TRACE(d.path);
        struct stat st = status_of(d.path);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, d.owner);
        EXPECT_EQ(st.st_gid, d.group);
        // st_mode also holds the file type, which the mask drops; the sticky bit of 01777 is kept.
        EXPECT_EQ(st.st_mode & 07777, d.mode);
    }
    EXPECT_EQ(
        directory_entries(tree.top),
        (std::vector<std::string>{"locked", "open", "others", "pub", "sticky", "users", "victim"}));

    // The set-user-ID bit in 04640 depends on the order of steps: Linux clears it when a file
    // changes owner, so it survives only if the mode is set after the owner.
    make_file(tree.pub + "/f", third_user, other_group, 04640, "content");
    struct stat file = status_of(tree.pub + "/f");
    EXPECT_EQ(read_file(tree.pub + "/f"), "content");
    EXPECT_EQ(file.st_uid, third_user);
    EXPECT_EQ(file.st_gid, other_group);
    EXPECT_EQ(file.st_mode & 07777, 04640u);
    // The target need not exist, as status_of looks at the link itself. Only a user is passed, and
    // the link's group is expected to be third_group.
    make_link(tree.pub + "/l", "../victim/none", third_user);
    struct stat link = status_of(tree.pub + "/l");
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(link.st_uid, third_user);
    EXPECT_EQ(link.st_gid, third_group);
    // A name already taken must make the call fail, not replace the link.
    EXPECT_THROW(make_link(tree.pub + "/l", "elsewhere", root_user), std::system_error);
    EXPECT_THROW(make_directory(tree.top + "/missing/d", root_user, 0755), std::system_error);

    ids.wrapper = as_other_user();
    EXPECT_EQ(run_program(ids).out, "65534 65534\n");
    // A supplementary group adds a third number to the line, so the shorter line above also shows
    // that none of root's groups were kept.
    ids.wrapper = as_other_user({third_group});
    EXPECT_EQ(run_program(ids).out, "65534 65534 4242\n");
}

}  // namespace
}  // namespace test_support
