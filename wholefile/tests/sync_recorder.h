// Records the order in which a file written whole reaches the disk. The test
// program that links this gets its fsync, linkat and renameat first: while
// `events` is set, each call is noted ("sync <size> bytes", "sync directory",
// "link", "rename") before the C library's own runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wholefile_test {

extern std::vector<std::string>* events;  // recording while set

// What a commit of `bytes` bytes records: the content synced, then a new file
// linked to its name, or a replacement linked to a temporary name and renamed
// over the old file, then the directory synced.
std::vector<std::string> commit_events(std::size_t bytes, bool replacing);

}  // namespace wholefile_test
