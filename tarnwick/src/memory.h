// Memory that either comes or ends the process (status 2), and its owners:
// guarded memory (sodium_malloc) for secrets and key records, released with
// sodium_free, which wipes it first; the ordinary heap for everything else;
// and for the bytes of a file read whole, pages of the process's own mapped
// for them (alloc_bytes_or_die). Only guarded memory is wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace tarnwick {

void* alloc_or_die(size_t size);  // ordinary heap; 0 bytes is allowed
char* strdup_or_die(const char* text);
void* secure_alloc_or_die(size_t size);  // guarded; release with sodium_free
// Ordinary heap at the start of a page (release with free): the kernel's copy
// out of the page cache, whose pages start there too, then stores whole cache
// lines. Into a buffer 16 bytes past a cache line, as malloc places a large
// block, read(2) took 0.47 s of system time per GiB instead of 0.13 s on the
// x86-64 machine this was measured on.
void* alloc_page_aligned_or_die(size_t size);

struct SodiumFree {
    void operator()(void* block) const;
};
struct HeapFree {
    void operator()(void* block) const;
};
template <class T> using Guarded = std::unique_ptr<T, SodiumFree>;
template <class T> using Heap = std::unique_ptr<T, HeapFree>;

// Gives `block` (ordinary heap) `size` bytes, its first bytes kept, as
// realloc does; ends the process where there is no memory for them.
void resize_heap_or_die(Heap<uint8_t[]>& block, size_t size);

// Releases Bytes: an anonymous mapping of `mapped_length` bytes, or, with 0,
// the ordinary heap (so a Heap block converts to Bytes).
struct BytesFree {
    size_t mapped_length = 0;
    BytesFree() = default;
    explicit BytesFree(size_t length) : mapped_length(length) {}
    BytesFree(HeapFree) {}
    void operator()(uint8_t* block) const;
};
using Bytes = std::unique_ptr<uint8_t[], BytesFree>;

// Writable memory for `size` bytes that a file's content is read into whole
// (up to 1 GiB), private to this process and not wiped when released, like
// the ordinary heap's. Below 2 MiB, page-aligned heap. From 2 MiB, pages
// mapped for it alone at a 2 MiB boundary, with transparent huge pages asked
// for and every page made present before it returns, from 64 MiB by up to 4
// threads that have ended by then (see the source): then filling it costs one
// copy, not a page fault per 4 KiB.
Bytes alloc_bytes_or_die(size_t size);

// A record in guarded memory of its own; its bytes are not set.
template <class Record> Guarded<Record> secure_alloc_record_or_die()
{
    static_assert(std::is_trivially_destructible_v<Record> && alignof(Record) == 1);
    return Guarded<Record>(::new (secure_alloc_or_die(sizeof(Record))) Record);
}
// `size` bytes (or characters) of guarded memory.
template <class Byte> Guarded<Byte[]> secure_alloc_array_or_die(size_t size)
{
    static_assert(sizeof(Byte) == 1);
    return Guarded<Byte[]>(static_cast<Byte*>(secure_alloc_or_die(size)));
}

}  // namespace tarnwick
