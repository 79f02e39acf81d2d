// Where a text appears in the readable memory of a running process: in
// ordinary memory, or in guarded allocations (regions left out of core dumps,
// as sodium_malloc's are). Reading another process's memory takes root when it
// is not dumpable.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace test_support {

struct MemoryScan {
    int in_ordinary_memory = 0;
    int in_guarded_memory = 0;  // regions left out of core dumps, as sodium_malloc's are
    size_t regions_read = 0;
};

// Reads every readable region of process `pid` that holds pages (through
// /proc/<pid>/smaps and /proc/<pid>/mem) and counts the places `needle` is in;
// of the regions left out of core dumps, only those of guarded allocations.
// Throws std::runtime_error when the memory cannot be read.
MemoryScan scan_memory(pid_t pid, const std::string& needle);

}  // namespace test_support
