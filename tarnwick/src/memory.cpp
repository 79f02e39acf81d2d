/*
 * Wraps the C and libsodium allocators so that callers never see a null block, and supplies the
 * deleters that pair each block with its own release function.
 */
#include "memory.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "error_exit.h"

namespace tarnwick {

void SodiumFree::operator()(void* block) const
{
    sodium_free(block);
}

void HeapFree::operator()(void* block) const
{
    std::free(block);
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
