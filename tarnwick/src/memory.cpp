#include "memory.h"

#include <pthread.h>
#include <sched.h>
#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "error_exit.h"
#include "helper_thread.h"

namespace tarnwick {
namespace {

constexpr size_t page_alignment = 4096;             // the smallest page of the targets
constexpr size_t huge_page_size = size_t{2} << 20;  // x86-64's and ARM's with LPAE

// Threads that make a large mapping's pages present, the caller's among them:
// at most one per processor the process may run on, and at most this many.
constexpr size_t most_populating_threads = 4;
// Below this many bytes one thread makes them all: a thread costs more.
constexpr size_t populate_share_threshold = size_t{64} << 20;

// Makes the pages of [begin, begin + length) present (MADV_POPULATE_WRITE,
// Linux 5.14 and later; on older kernels EINVAL, and the read faults them in
// instead).
void populate(uint8_t* begin, size_t length)
{
    madvise(begin, length, MADV_POPULATE_WRITE);
}

struct PopulateShare {
    pthread_t thread{};
    uint8_t* begin = nullptr;
    size_t length = 0;
    bool running = false;
};

void* populate_share(void* share)
{
    auto* own = static_cast<PopulateShare*>(share);
    populate(own->begin, own->length);
    return nullptr;
}

// The processors this process may run on, at least 1.
size_t usable_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

// Asks for what a large anonymous mapping (`length` a multiple of
// huge_page_size, starting at one) should have before a file is read into it,
// each a hint that changes nothing where it is not granted (errno is kept):
// - transparent huge pages (honoured where THP is "always" or "madvise"): one
//   page fault and one page table entry per 2 MiB instead of 512;
// - every page made present now, split in whole huge pages among up to
//   most_populating_threads threads: the zeroed pages are made in a few
//   calls rather than one page fault at a time inside read(2).
// The threads matter on a virtual machine whose host takes back the guest's
// free memory (free page reporting, as on the x86-64 machine this was
// measured on, where a 2 MiB block left free for about 2 s is reported): the
// first write to such memory faults into the host, which serves the faults of
// several processors at once. A whole -S of a cached 1 GiB file there, wall
// seconds (system seconds), "cold" 4 s after the last large run, its memory
// reported, "warm" right after one:
//   huge pages made present by 1 thread   cold 5.27-5.56 (0.85-1.20)  warm 4.58-4.74 (0.25-0.40)
//   huge pages made present by 2 threads  cold 4.87 (0.87-0.90)       warm 4.57-4.59 (0.26-0.27)
//   4 KiB pages made present by 1 thread  cold 5.01-5.04 (0.68-0.69)  warm 5.01-5.89 (0.67-1.38)
//   no advice (read faults 4 KiB pages)   cold 5.14-5.16 (0.80-0.83)  warm 5.12-5.24 (0.78-0.82)
// against 4.34 s for two SHA-512 passes over the bytes in memory. Making 1 GiB
// of huge pages present took 1.0 s cold in one thread, 0.43 s in 2 and 0.22 s
// in 4, and 0.07 s warm.
void prepare_pages(uint8_t* begin, size_t length)
{
    int saved_errno = errno;
    madvise(begin, length, MADV_HUGEPAGE);
    const size_t huge_pages = length / huge_page_size;
    size_t threads = length < populate_share_threshold
                         ? 1
                         : std::min({usable_processors(), most_populating_threads, huge_pages});
    PopulateShare shares[most_populating_threads];
    size_t done = 0;
    for (size_t i = 0; i < threads; ++i) {
        const size_t end = huge_pages * (i + 1) / threads * huge_page_size;
        shares[i].begin = begin + done;
        shares[i].length = end - done;
        done = end;
        // The caller takes the first share, and any a thread could not be made for.
        shares[i].running =
            i > 0 && start_helper_thread(shares[i].thread, populate_share, &shares[i]);
    }
    for (size_t i = 0; i < threads; ++i) {
        if (!shares[i].running) {
            populate(shares[i].begin, shares[i].length);
        }
    }
    for (size_t i = 0; i < threads; ++i) {
        if (shares[i].running) {
            pthread_join(shares[i].thread, nullptr);
        }
    }
    errno = saved_errno;
}

// `length` (a multiple of huge_page_size) bytes of private anonymous memory
// starting at a multiple of huge_page_size: a mapping one huge page longer,
// with what lies before and after the aligned part unmapped again.
uint8_t* map_huge_aligned_or_die(size_t length)
{
    void* reserved = mmap(nullptr, length + huge_page_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        exit_with_error("mmap()");
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(reserved);
    const uintptr_t begin = (start + huge_page_size - 1) & ~uintptr_t{huge_page_size - 1};
    if (begin > start) {
        munmap(reserved, begin - start);
    }
    if (const size_t after = start + huge_page_size - begin; after > 0) {
        munmap(reinterpret_cast<void*>(begin + length), after);
    }
    return reinterpret_cast<uint8_t*>(begin);
}

}  // namespace

void SodiumFree::operator()(void* block) const
{
    sodium_free(block);
}

void HeapFree::operator()(void* block) const
{
    std::free(block);
}

void BytesFree::operator()(uint8_t* block) const
{
    if (mapped_length > 0) {
        munmap(block, mapped_length);
    } else {
        std::free(block);
    }
}

void* alloc_or_die(size_t size)
{
    // malloc(0) may give a null pointer; one byte keeps "0 bytes" freeable.
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) {
        exit_with_error("malloc()");
    }
    return block;
}

void resize_heap_or_die(Heap<uint8_t[]>& block, size_t size)
{
    auto* larger = static_cast<uint8_t*>(std::realloc(block.get(), size));
    if (larger == nullptr) {
        exit_with_error("realloc()");
    }
    block.release();  // realloc has freed or kept it
    block.reset(larger);
}

void* alloc_page_aligned_or_die(size_t size)
{
    // aligned_alloc wants a multiple of the alignment; 0 bytes takes one page.
    size_t rounded = (size + page_alignment - 1) / page_alignment * page_alignment;
    void* block = std::aligned_alloc(page_alignment, rounded > 0 ? rounded : page_alignment);
    if (block == nullptr) {
        exit_with_error("aligned_alloc()");
    }
    return block;
}

Bytes alloc_bytes_or_die(size_t size)
{
    if (size < huge_page_size) {
        return Bytes(static_cast<uint8_t*>(alloc_page_aligned_or_die(size)));
    }
    const size_t length = (size + huge_page_size - 1) / huge_page_size * huge_page_size;
    uint8_t* begin = map_huge_aligned_or_die(length);
    prepare_pages(begin, length);
    return Bytes(begin, BytesFree(length));
}

char* strdup_or_die(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr) {
        exit_with_error("strdup()");
    }
    return copy;
}

void* secure_alloc_or_die(size_t size)
{
    // The block may be unaligned, as sodium_malloc places it against a guard page; typed records
    // therefore need an alignment of 1.
    void* block = sodium_malloc(size);
    if (block == nullptr) {
        exit_with_error("sodium_malloc()");
    }
    return block;
}

}  // namespace tarnwick
