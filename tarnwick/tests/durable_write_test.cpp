// The order in which tarnwick's signature and key files reach the disk: the
// stream is flushed and its content synced before it is renamed over the old
// file, and the directory is synced after the rename, so a power cut leaves the
// old file or the new one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "output_file.h"
#include "sync_recorder.h"
#include "tool_runner.h"

namespace tarnwick {
namespace {

TEST(DurableWrite, StreamFlushedAndSyncedBeforeTheRenameAndTheDirectoryAfter)
{
    TempDir dir;
    write_file(dir / "existing", "old");
    for (const char* name : {"new", "existing"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> seen;
        wholefile_test::events = &seen;
        OutputFile file;
        open_output_file_or_die(file, (dir / name).c_str(), 0666);
        std::fputs("new content", file.stream);
        close_output_file_or_die(file);
        wholefile_test::events = nullptr;
        EXPECT_EQ(seen, wholefile_test::commit_events(11, name != std::string("new")));
        EXPECT_EQ(read_file(dir / name), "new content");
    }
}

}  // namespace
}  // namespace tarnwick
