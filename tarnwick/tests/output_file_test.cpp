// Files written whole through a stream: the modes of new and replaced files,
// the refusals with their reports, and an uncommitted file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faults.h"
#include "output_file.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

// Writes `content` to `path` through an output file made with `mode`.
void write_output_file(const std::string& path, mode_t mode, const std::string& content)
{
    OutputFile file;
    open_output_file_or_die(file, path.c_str(), mode);
    std::fputs(content.c_str(), file.stream);
    // Closing is the step that puts the new content at the path; a file that is only finished
    // leaves the old one there, as the last test shows.
    close_output_file_or_die(file);
}

TEST(OutputFile, NewFilesGetTheirModeExistingOnesKeepTheirs)
{
    TempDir dir;
    // The umask belongs to the whole process, so it is fixed here for a predictable 0666 & ~022 =
    // 0644 and put back once the files are written.
    mode_t saved = umask(022);
    write_output_file(dir / "private", 0600, "secret");
    write_output_file(dir / "public", 0666, "public");
    EXPECT_EQ(file_mode(dir / "private"), 0600u);
    EXPECT_EQ(file_mode(dir / "public"), 0644u);  // 0666 less the umask

    std::string existing = dir / "existing";
    write_file(existing, "old content that is longer");
    // 0640 differs from both the 0600 asked for below and the umask's 0644, so finding it
    // afterwards means it was taken from the old file.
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
    // The exact listing also proves that no temporary name stays behind.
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
    for (const auto& c : cases) {
        // Each attempt exits in a child process, but its changes to the directory persist, so the
        // checks after the loop cover them all. The path goes into the pattern unescaped and must
        // hold no characters that break a regular expression.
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
        // The inner block destroys the file before the checks, which therefore see what remains
        // after an abandoned write.
        OutputFile file;
        open_output_file_or_die(file, (dir / "kept").c_str(), 0666);
        std::fputs("new", file.stream);
        finish_output_file_or_die(file);
    }
    EXPECT_EQ(read_file(dir / "kept"), "old");
    EXPECT_EQ(test_support::directory_entries(dir.path), std::vector<std::string>{"kept"});
}

}  // namespace

}  // namespace tarnwick
