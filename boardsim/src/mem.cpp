// /dev/mem: physical pages backed by simulated memory. A mapping hands out
// a private copy of the pages; when it is unmapped (or the process ends) the
// copy is compared with what was handed out, every changed 32-bit word is
// recorded as a store, in address order, and written back. This works the
// same natively and under user-mode emulation, where trapping each store
// would not. A store that leaves a word's value unchanged is not seen, so
// memory starts with a pattern that real register values rarely match: the
// word at physical address a holds ~a.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "board.h"

namespace boardsim {
namespace {

constexpr uint64_t page_size = 4096;

// Sets errno and gives -1, so a caller can refuse in one step with return fail(EINVAL).
int fail(int error)
{
    errno = error;
    return -1;
}

// Pages come into being on first use and then live on in the board, which is how a store outlasts
// the mapping that made it. page_base must be a multiple of 4096, since it is the map key. The
// pattern uses the low 32 bits of the address: the word at 0x3F200004 starts as 0xC0DFFFFB.
std::array<uint8_t, 4096>& memory_page(uint64_t page_base)
{
    Board& b = board();
    auto it = b.memory_pages.find(page_base);
    if (it != b.memory_pages.end())
        return it->second;
    std::array<uint8_t, 4096>& page = b.memory_pages[page_base];
    for (uint64_t i = 0; i < page_size; i += 4) {
        uint32_t word = ~static_cast<uint32_t>(page_base + i);
        std::memcpy(page.data() + i, &word, 4);
    }
    return page;
}

// Each known bit adds its name with a bar in front, and the first bar is cut off at the end. Bits
// that match no name give "?".
std::string prot_text(int prot)
{
    if (prot == PROT_NONE)
        return "PROT_NONE";
    std::string text;
    if ((prot & PROT_READ) != 0)
        text += "|PROT_READ";
    if ((prot & PROT_WRITE) != 0)
        text += "|PROT_WRITE";
    if ((prot & PROT_EXEC) != 0)
        text += "|PROT_EXEC";
    return text.empty() ? "?" : text.substr(1);
}

// Records and writes back the stores made through one mapping.
void commit(const MemMapping& m)
{
    int prot = m.prot;
    auto* bytes = reinterpret_cast<uint8_t*>(m.address);
    // The comparison reads the pages, which would fault on a mapping without PROT_READ; the
    // program's own protection is put back after the loop.
    if ((prot & PROT_READ) == 0)
        mprotect(bytes, m.length, PROT_READ);
    for (size_t i = 0; i + 4 <= m.length; i += 4) {
        if (std::memcmp(bytes + i, m.before.data() + i, 4) == 0)
            continue;
        uint32_t was = 0, now = 0;
        std::memcpy(&was, m.before.data() + i, 4);
        std::memcpy(&now, bytes + i, 4);
        uint64_t physical = m.physical + i;
        // A private mapping's changes show up in the trace but do not reach the simulated pages,
        // so a later mapping still sees the old value.
        if (!m.shared) {
            note("mem private write 0x%08llX = 0x%08X (not stored)",
                 static_cast<unsigned long long>(physical), now);
            continue;
        }
        note("mem store 0x%08llX = 0x%08X (was 0x%08X)", static_cast<unsigned long long>(physical),
             now, was);
        // Splits the address into page and offset: 0x20000FFC is offset 0xFFC in page 0x20000000.
        // Mappings start on a page edge and i moves in fours, so a word cannot straddle two pages.
        std::array<uint8_t, 4096>& page = memory_page(physical & ~(page_size - 1));
        std::memcpy(page.data() + (physical & (page_size - 1)), &now, 4);
    }
    if ((prot & PROT_READ) == 0)
        mprotect(bytes, m.length, prot);
}

}  // namespace

void* mem_map(void* addr, size_t length, int prot, int flags, int fd, long long offset)
{
    Board& b = board();
    std::string what =
        "mem map 0x" +
        [&] {
            char text[24];
            std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(offset));
            return std::string(text);
        }() +
        " length " + std::to_string(length) + " " + prot_text(prot) +
        ((flags & MAP_SHARED) != 0 ? " MAP_SHARED" : " MAP_PRIVATE");
    auto refuse = [&](int error) {
        note("%s -> %s", what.c_str(), errno_name(error).c_str());
        errno = error;
        return MAP_FAILED;
    };
    // Asked before the argument checks, so a planned fault wins over EINVAL and EACCES.
    if (int error = injected_fault("mem-mmap"); error != 0)
        return refuse(error);
    if (length == 0 || offset < 0 || (static_cast<uint64_t>(offset) & (page_size - 1)) != 0)
        return refuse(EINVAL);
    if ((flags & (MAP_SHARED | MAP_PRIVATE)) == 0)
        return refuse(EINVAL);
    // Write access to the descriptor matters for shared mappings alone, because private stores are
    // not carried back.
    if ((flags & MAP_SHARED) != 0 && (prot & PROT_WRITE) != 0 && !b.fds[fd].writable)
        return refuse(EACCES);
    // Rounds up to whole pages: 5000 becomes 8192, 4096 stays 4096.
    size_t rounded = (length + page_size - 1) & ~(page_size - 1);
    // Mapped readable and writable whatever prot says, because the pages must be filled before the
    // requested protection goes on.
    void* p = real_mmap(addr, rounded, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED), -1, 0);
    if (p == MAP_FAILED)
        return refuse(errno);
    auto* bytes = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < rounded; i += page_size)
        std::memcpy(bytes + i, memory_page(static_cast<uint64_t>(offset) + i).data(), page_size);
    if (prot != (PROT_READ | PROT_WRITE))
        mprotect(p, rounded, prot);
    MemMapping m;
    m.address = reinterpret_cast<uintptr_t>(p);
    m.length = rounded;
    m.physical = static_cast<uint64_t>(offset);
    m.shared = (flags & MAP_SHARED) != 0;
    m.prot = prot;
    m.before.assign(bytes, bytes + rounded);
    b.mappings.push_back(std::move(m));
    note("%s -> ok", what.c_str());
    return p;
}

int mem_unmap(void* addr, size_t length)
{
    Board& b = board();
    uintptr_t start = reinterpret_cast<uintptr_t>(addr);
    if ((start & (page_size - 1)) != 0 || length == 0)
        return fail(EINVAL);
    uintptr_t end = start + ((length + page_size - 1) & ~(page_size - 1));
    for (size_t k = 0; k < b.mappings.size(); ++k) {
        // A copy, because the erase and push_back below would invalidate a reference into the
        // vector.
        MemMapping m = b.mappings[k];
        int prot = m.prot;
        if (start < m.address || start >= m.address + m.length)
            continue;
        // Must run before real_munmap, while the bytes can still be read. It covers the whole
        // mapping, even when just a part of it goes away.
        commit(m);
        note("mem unmap 0x%08llX length %zu",
             static_cast<unsigned long long>(m.physical + (start - m.address)), length);
        b.mappings.erase(b.mappings.begin() + static_cast<long>(k));
        // what stays mapped after a partial unmap keeps being watched
        uintptr_t m_end = m.address + m.length;
        // Unmapping the middle page of three leaves two pieces, each with its physical address
        // moved by the same distance as its start. An empty range adds nothing.
        auto keep = [&](uintptr_t from, uintptr_t to) {
            if (from >= to)
                return;
            MemMapping rest;
            rest.address = from;
            rest.length = to - from;
            rest.physical = m.physical + (from - m.address);
            rest.shared = m.shared;
            rest.prot = prot;
            const auto* now = reinterpret_cast<const uint8_t*>(from);
            if ((prot & PROT_READ) == 0)
                mprotect(reinterpret_cast<void*>(from), rest.length, PROT_READ);
            // A fresh snapshot, as the changes up to now were already recorded by commit.
            rest.before.assign(now, now + rest.length);
            if ((prot & PROT_READ) == 0)
                mprotect(reinterpret_cast<void*>(from), rest.length, prot);
            b.mappings.push_back(std::move(rest));
        };
        keep(m.address, start);
        // An end beyond the mapping is cut to m_end, which makes the second piece empty.
        keep(end < m_end ? end : m_end, m_end);
        return real_munmap(addr, length);
    }
    return real_munmap(addr, length);
}

// Records what the program left mapped. The pages themselves stay in place; clearing the list
// keeps a second call from recording the same stores again.
void commit_all_mappings()
{
    Board& b = board();
    for (size_t k = 0; k < b.mappings.size(); ++k) {
        note("mem still mapped at exit: 0x%08llX length %zu",
             static_cast<unsigned long long>(b.mappings[k].physical), b.mappings[k].length);
        commit(b.mappings[k]);
    }
    b.mappings.clear();
}

}  // namespace boardsim
