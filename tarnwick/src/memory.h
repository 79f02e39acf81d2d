// Memory that either comes or ends the process (status 2), and its owners:
// guarded memory (sodium_malloc) for secrets and key records, released with
// sodium_free, which wipes it first; the ordinary heap for everything else.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace tarnwick {

void* alloc_or_die(size_t size);  // ordinary heap; 0 bytes is allowed
char* strdup_or_die(const char* text);
void* secure_alloc_or_die(size_t size);  // guarded; release with sodium_free

struct SodiumFree {
    void operator()(void* block) const;
};
struct HeapFree {
    void operator()(void* block) const;
};
template <class T> using Guarded = std::unique_ptr<T, SodiumFree>;
template <class T> using Heap = std::unique_ptr<T, HeapFree>;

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
