// The order in which a file written whole reaches the disk: its content is
// synced before it is renamed over the old file, and its directory is synced
// after the rename, so a power cut leaves the old file or the new one. The unit
// is linked into this program, so its calls of fsync and renameat come to the
// recorders below first.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "whole_file.h"

namespace {

std::vector<std::string>* events = nullptr;  // recording while set

template <class Function> Function next_definition(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fsync");
    struct stat st;
    if (events != nullptr && fstat(fd, &st) == 0) {
        events->push_back(S_ISDIR(st.st_mode) ? "sync directory"
                                              : "sync " + std::to_string(st.st_size) + " bytes");
    }
    return real(fd);
}

extern "C" int renameat(int old_directory, const char* old_name, int new_directory,
                        const char* new_name) noexcept
{
    static const auto real = next_definition<decltype(&renameat)>("renameat");
    if (events != nullptr)
        events->push_back("rename");
    return real(old_directory, old_name, new_directory, new_name);
}

namespace wholefile {
namespace {

TEST(DurableWrite, ContentSyncedBeforeTheRenameAndTheDirectoryAfter)
{
    test_support::TempDir dir("wholefile-test");
    test_support::write_file(dir / "existing", "old");
    for (const char* name : {"new", "existing"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> seen;
        events = &seen;
        WholeFile file;
        ASSERT_TRUE(open_whole_file(file, (dir / name).c_str(), 0666, ".wholefile-test-"));
        ASSERT_EQ(write(file.fd, "new content", 11), 11);
        EXPECT_TRUE(commit_whole_file(file));
        events = nullptr;
        EXPECT_EQ(seen, (std::vector<std::string>{"sync 11 bytes", "rename", "sync directory"}));
        EXPECT_EQ(test_support::read_file(dir / name), "new content");
    }
}

}  // namespace
}  // namespace wholefile
