// Records the order in which a file written whole reaches the disk. The test
// program that links this gets its fsync, linkat and renameat first: while
// `events` is set, each call is noted ("sync <size> bytes", "sync directory",
// "link", "rename") before the C library's own runs.
#pragma once

#include <string>
#include <vector>

namespace wholefile_test {

extern std::vector<std::string>* events;  // recording while set

}  // namespace wholefile_test
