// The order in which a file written whole reaches the disk: its content is
// synced before it is renamed over the old file, and its directory is synced
// after the rename, so a power cut leaves the old file or the new one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "sync_recorder.h"
#include "whole_file.h"

namespace wholefile {
namespace {

TEST(DurableWrite, ContentSyncedBeforeTheRenameAndTheDirectoryAfter)
{
    test_support::TempDir dir("wholefile-test");
    test_support::write_file(dir / "existing", "old");
    for (const char* name : {"new", "existing"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> seen;
        wholefile_test::events = &seen;
        WholeFile file;
        ASSERT_TRUE(open_whole_file(file, (dir / name).c_str(), 0666, ".wholefile-test-",
                                    Attributes::keep_replaced));
        ASSERT_EQ(write(file.fd, "new content", 11), 11);
        EXPECT_TRUE(commit_whole_file(file));
        wholefile_test::events = nullptr;
        EXPECT_EQ(seen, wholefile_test::commit_events(11, name != std::string("new")));
        EXPECT_EQ(test_support::read_file(dir / name), "new content");
    }
}

}  // namespace
}  // namespace wholefile
