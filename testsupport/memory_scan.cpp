/*
 * Counts how often a byte string occurs in the memory of another process. It first parses smaps
 * into a list of regions, then reads the resident, readable ones through /proc/<pid>/mem in
 * chunks. Hits are counted apart for regions excluded from core dumps, as libsodium's guarded
 * allocations are, and for ordinary memory.
 */
#include "memory_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "files.h"

namespace test_support {

MemoryScan scan_memory(pid_t pid, const std::string& needle)
{
    MemoryScan scan;
    std::string smaps = read_file("/proc/" + std::to_string(pid) + "/smaps");
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (mem < 0 || smaps.empty())
        throw std::runtime_error("cannot read the memory of the process");
    struct Region {
        unsigned long start = 0, end = 0;
        bool readable = false, special = false, dont_dump = false;
        unsigned long rss_kb = 0;
    };
    std::vector<Region> regions;
    std::istringstream lines(smaps);
    for (std::string line; std::getline(lines, line);) {
        Region r;
        char perms[5] = {};
        char path[256] = {};
        // A region's first line, such as "7f10-7f20 rw-p 0 fd:00 12 /lib/x", has its first colon
        // after the first space, while in an attribute line such as "Rss: 8 kB" the colon comes
        // first. Three conversions are enough because an anonymous region has no path.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %255s", &r.start, &r.end, perms,
                        path) >= 3 &&
            line.find(':') > line.find(' ')) {
            r.readable = perms[0] == 'r';
            r.special = std::strcmp(path, "[vvar]") == 0 || std::strcmp(path, "[vsyscall]") == 0;
            regions.push_back(r);
        } else if (!regions.empty() && line.rfind("Rss:", 0) == 0) {
            regions.back().rss_kb = std::stoul(line.substr(4));
        } else if (!regions.empty() && line.rfind("VmFlags:", 0) == 0) {
            // "dd" is the kernel's flag for memory left out of core dumps.
            regions.back().dont_dump = line.find(" dd") != std::string::npos;
        }
    }
    std::vector<char> chunk(1 << 20);
    // A guarded allocation is a few pages; larger regions left out of core
    // dumps are a sanitizer's shadow memory, terabytes of address space.
    constexpr unsigned long largest_guarded_region = 16ul << 20;
    for (const Region& r : regions) {
        // A region with no resident pages has nothing in memory to search.
        if (!r.readable || r.special || r.rss_kb == 0)
            continue;
        if (r.dont_dump && r.end - r.start > largest_guarded_region)
            continue;
        scan.regions_read++;
        std::string carried;  // the end of the previous chunk, for a needle across chunks
        for (unsigned long at = r.start; at < r.end;) {
            size_t want = std::min<unsigned long>(chunk.size(), r.end - at);
            ssize_t n = pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (n <= 0)
                break;
            std::string text = carried + std::string(chunk.data(), static_cast<size_t>(n));
            // Stepping by one also counts overlapping hits: "aa" occurs twice in "aaa".
            for (size_t found = text.find(needle); found != std::string::npos;
                 found = text.find(needle, found + 1)) {
                (r.dont_dump ? scan.in_guarded_memory : scan.in_ordinary_memory)++;
            }
            // One byte less than the needle is kept, so a hit across two chunks is found but none
            // is counted twice. For a needle of 8 bytes, the last 7 are carried over.
            carried = text.substr(text.size() - std::min(text.size(), needle.size() - 1));
            at += static_cast<unsigned long>(n);
        }
    }
    close(mem);
    return scan;
}

}  // namespace test_support
