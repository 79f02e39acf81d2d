// The error exits: their texts and status, and the temporary files they
// remove.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "error_exit.h"
#include "faults.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

// Each EXPECT_EXIT runs its block in a child process, so an exit ends only that child, then checks
// its status and matches its standard error against the pattern.
TEST(ErrorExits, TextsAndStatus)
{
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
    // errno is set here too, though the message must come out alone: the anchored pattern would
    // fail if the system's text were added.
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
    // Registrations made in the child stay there, but its deletions reach the disk, where the
    // parent can check them.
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
    // Dropping a name only unregisters it, so "dropped" survives while "first" and "second",
    // registered before and after the drop, are gone.
    EXPECT_EQ(test_support::directory_entries(dir.path), std::vector<std::string>{"dropped"});
}

}  // namespace

}  // namespace tarnwick
