// The memory a file's content is read into: where it starts, how it is
// released, and that every byte of it can be written and read back.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "memory.h"

namespace tarnwick {

namespace {

constexpr size_t page = 4096;
constexpr size_t huge_page = size_t{2} << 20;

uintptr_t address_of(const void* block)
{
    return reinterpret_cast<uintptr_t>(block);
}

// Every byte takes a value and keeps it.
bool holds_what_is_written(uint8_t* block, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    for (size_t i = 0; i < size; ++i) {
        if (block[i] != static_cast<uint8_t>(i * 7 + 1)) {
            return false;
        }
    }
    return true;
}

// Whether every page of [block, block + size) is in memory.
bool all_resident(const uint8_t* block, size_t size)
{
    std::vector<unsigned char> pages((size + page - 1) / page);
    if (mincore(const_cast<uint8_t*>(block), size, pages.data()) != 0) {
        return false;
    }
    return std::all_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

// Whether this system makes pages present when asked (Linux 5.14 and later;
// not under qemu-arm, which takes the advice and does nothing).
bool populating_works()
{
    void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool works = probe != MAP_FAILED && madvise(probe, page, MADV_POPULATE_WRITE) == 0 &&
                 all_resident(static_cast<uint8_t*>(probe), page);
    if (probe != MAP_FAILED) {
        munmap(probe, page);
    }
    return works;
}

}  // namespace

// Below 2 MiB the heap, at the start of a page (freed with free: a Heap owner
// takes it); from 2 MiB a mapping of whole 2 MiB pages at a 2 MiB boundary,
// which huge pages can cover from its first byte to its last, made present by
// several threads from 64 MiB (here 33 huge pages, shared unevenly): every
// page is in memory before the first write, where the system can do that.
TEST(FileBytes, WhereTheyStartAndHowTheyAreReleased)
{
    const bool populating = populating_works();
    for (size_t size : {size_t{0}, size_t{1}, page - 1, page, page + 1, huge_page - 1, huge_page,
                        huge_page + 1, 3 * huge_page + 5, 33 * huge_page - 3}) {
        SCOPED_TRACE(size);
        Bytes bytes = alloc_bytes_or_die(size);
        ASSERT_NE(bytes.get(), nullptr);
        EXPECT_EQ(address_of(bytes.get()) % page, 0u);
        if (size < huge_page) {
            EXPECT_EQ(bytes.get_deleter().mapped_length, 0u);
        } else {
            EXPECT_EQ(address_of(bytes.get()) % huge_page, 0u);
            EXPECT_EQ(bytes.get_deleter().mapped_length,
                      (size + huge_page - 1) / huge_page * huge_page);
            if (populating) {
                EXPECT_TRUE(all_resident(bytes.get(), bytes.get_deleter().mapped_length));
            }
        }
        EXPECT_TRUE(holds_what_is_written(bytes.get(), size));
    }
    Heap<uint8_t[]> heap(static_cast<uint8_t*>(alloc_page_aligned_or_die(page + 1)));
    EXPECT_EQ(address_of(heap.get()) % page, 0u);
    EXPECT_TRUE(holds_what_is_written(heap.get(), page + 1));
    Bytes taken = std::move(heap);  // a heap block converts, released with free
    EXPECT_EQ(taken.get_deleter().mapped_length, 0u);
}

}  // namespace tarnwick
