/*
 * Checks the helpers for checked stream output, error exits, line and path text, and output files
 * by running them on real files in temporary directories. A call that must end the process runs
 * inside EXPECT_EXIT, in a child process whose status and standard error are matched; the parent
 * then reads what the child left on disk. Output files mostly go through write_output_file, which
 * opens, writes and closes in one go, while one test stops after the finish step to see the state
 * before the new content takes the path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "checked_output.h"
#include "error_exit.h"
#include "faults.h"
#include "output_file.h"
#include "text.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

// The limit counts the formatted bytes without a terminating null: 4094 letters and the LF make
// 4095 and are written, 4095 letters and the LF make 4096 and end the process with status 2.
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
    // The stream is opened in the child, so the parent holds no buffer for it; the "w" mode
    // creates the file, which the parent then finds empty.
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
    // Four bytes are one more than a group of three, so both padding signs appear: "ABC" encodes
    // to QUJD and the left-over "D" to RA==.
    const uint8_t bytes[] = {'A', 'B', 'C', 'D'};
    write_base64_line(file, bytes, sizeof bytes);
    close_or_die(file);
    EXPECT_EQ(read_file(path), "QUJDRA==\n");
}

TEST(CloseOrDie, ReportsAFailedFinalFlush)
{
    // /dev/full opens normally and fails every write with ENOSPC. The four bytes wait in the
    // stream's buffer, so the error first shows when the close flushes them.
    EXPECT_EXIT(
        {
            FILE* full = std::fopen("/dev/full", "w");
            std::fputs("data", full);
            close_or_die(full);
        },
        testing::ExitedWithCode(2), "^fclose\\(\\): No space left on device\n$");
}

TEST(ErrorExits, TextsAndStatus)
{
    // errno is set in the child just before the call, because the text is made from it. A null
    // prefix gives the error text alone, without a colon.
    EXPECT_EXIT(
        {
            errno = ENOENT;
            exit_with_error(nullptr);
        },
        testing::ExitedWithCode(2), "^No such file or directory\n$");
    EXPECT_EXIT(
        {
            errno = ENOENT;
            exit_with_error("tarnwick.pub");
        },
        testing::ExitedWithCode(2), "^tarnwick.pub: No such file or directory\n$");
    // errno is set here too, to show that a plain message is printed without the system's error
    // text.
    EXPECT_EXIT(
        {
            errno = ENOENT;
            exit_with_message("Wrong password for that key");
        },
        testing::ExitedWithCode(2), "^Wrong password for that key\n$");
}

TEST(ErrorExits, RemoveTheRegisteredTemporaryFiles)
{
    TempDir dir;
    for (const char* name : {"first", "second", "dropped"})
        write_file(dir / name, "half");
    int directory = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(directory, -1);
    // The names are registered in the child, relative to the directory descriptor it inherits, so
    // the parent's own process has nothing pending. Dropping the middle entry must leave both the
    // one before it and the one added after it to be removed.
    EXPECT_EXIT(
        {
            add_pending_temporary_file(directory, "first");
            add_pending_temporary_file(directory, "dropped");
            drop_pending_temporary_file(directory, "dropped");
            add_pending_temporary_file(directory, "second");
            exit_with_message("stop");
        },
        testing::ExitedWithCode(2), "stop");
    close(directory);
    EXPECT_EQ(test_support::directory_entries(dir.path), std::vector<std::string>{"dropped"});
}

// Whichever of CR and LF comes first ends the text: "ab\rcd\n" becomes "ab", not "ab\rcd".
TEST(StripLineEnd, CutsAtFirstBreak)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"abc\r\n", "abc"}, {"ab\rcd\n", "ab"}, {"\n", ""},
                 {"abc", "abc"},     {"", ""},           {"a\nb", "a"}};
    for (const auto& c : cases) {
        std::string text = c.in;
        // The cut is made in place, so it needs a writable copy; the string's size() does not
        // change, which is why the check compares up to the null.
        strip_line_end(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << "input " << testing::PrintToString(c.in);
    }
}

// A trailing slash leaves an empty base name, and the suffix is added even to a name that already
// ends in it.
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

// Writes `content` to `path` through an output file made with `mode`.
void write_output_file(const std::string& path, mode_t mode, const std::string& content)
{
    OutputFile file;
    open_output_file_or_die(file, path.c_str(), mode);
    std::fputs(content.c_str(), file.stream);
    close_output_file_or_die(file);
}

TEST(OutputFile, NewFilesGetTheirModeExistingOnesKeepTheirs)
{
    TempDir dir;
    // The umask belongs to the whole process, so it is fixed for the expected modes and put back
    // afterwards.
    mode_t saved = umask(022);
    write_output_file(dir / "private", 0600, "secret");
    write_output_file(dir / "public", 0666, "public");
    EXPECT_EQ(file_mode(dir / "private"), 0600u);
    EXPECT_EQ(file_mode(dir / "public"), 0644u);  // 0666 less the umask

    std::string existing = dir / "existing";
    // The old content is longer than the new, so any remainder of it would show in the final read.
    write_file(existing, "old content that is longer");
    chmod(existing.c_str(), 0640);
    struct stat before;
    stat(existing.c_str(), &before);
    write_output_file(existing, 0600, "new");
    struct stat after;
    stat(existing.c_str(), &after);
    umask(saved);
    EXPECT_EQ(read_file(existing), "new");
    EXPECT_EQ(file_mode(existing), 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten in place
    EXPECT_EQ(test_support::directory_entries(dir.path),
              (std::vector<std::string>{"existing", "private", "public"}));
}

TEST(OutputFile, RefusesAsOpenWould)
{
    TempDir dir;
    mkdir((dir / "directory").c_str(), 0755);
    write_file(dir / "file", "x");
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {dir / "missing/file", "No such file or directory"},
        {dir / "file/below", "Not a directory"},
        {dir / "directory", "Is a directory"},
        {dir / "directory/", "Is a directory"},
        {dir / std::string(256, 'n'), "File name too long"},
    };
    // Each path fails for its own reason; the last has a name of 256 bytes, one over the usual
    // limit of 255.
    for (const auto& c : cases) {
        EXPECT_EXIT(write_output_file(c.path, 0666, "new"), testing::ExitedWithCode(2),
                    "^" + c.path + ": " + c.err + "\n$");
    }
    EXPECT_EQ(read_file(dir / "file"), "x");
    EXPECT_EQ(test_support::directory_entries(dir.path),
              (std::vector<std::string>{"directory", "file"}));
}

TEST(OutputFile, AnUncommittedFileLeavesTheOldOneAndNothingElse)
{
    TempDir dir;
    write_file(dir / "kept", "old");
    {
        // The inner block ends the OutputFile's life before the checks, so its cleanup has run by
        // then.
        OutputFile file;
        open_output_file_or_die(file, (dir / "kept").c_str(), 0666);
        std::fputs("new", file.stream);
        finish_output_file_or_die(file);
    }
    EXPECT_EQ(read_file(dir / "kept"), "old");
    EXPECT_EQ(test_support::directory_entries(dir.path), std::vector<std::string>{"kept"});
}

TEST(CreateParentDirectory, Cases)
{
    TempDir dir;
    // With this umask a directory asked for with 0777 would come out as 0755, so the 0700 below is
    // the helper's own choice.
    umask(022);
    EXPECT_EQ(create_parent_directory("key"), 0);
    EXPECT_EQ(create_parent_directory("/key"), 0);
    ASSERT_EQ(mkdir((dir / "present").c_str(), 0755), 0);
    EXPECT_EQ(create_parent_directory((dir / "present/key").c_str()), 0);
    EXPECT_EQ(create_parent_directory((dir / "made/key").c_str()), 0);
    EXPECT_EQ(file_mode(dir / "made"), 0700u);
    // Only one missing level is made: with "a" absent too, the call fails and "a" is not left
    // behind.
    EXPECT_EQ(create_parent_directory((dir / "a/b/key").c_str()), -1);
    EXPECT_FALSE(file_exists(dir / "a"));
}

}  // namespace

}  // namespace tarnwick
