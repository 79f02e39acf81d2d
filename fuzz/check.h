// A property that every input must keep: a violation aborts, which libFuzzer
// reports as a crash and saves the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// True when the object's bytes are all zero.
template <class Object> bool all_zero_bytes(const Object& object)
{
    static const unsigned char zeros[sizeof(Object)] = {};
    return std::memcmp(&object, zeros, sizeof object) == 0;
}
