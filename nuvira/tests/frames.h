// Test frames shared by nuvira's test programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nv12_to_rgb.h"

namespace nuvira {

using Bytes = std::vector<std::uint8_t>;

// A frame of the given size (rows of width bytes) filled with a fixed
// pseudo-random pattern.
inline Bytes patterned_frame(int width, int height)
{
    Bytes nv12(nv12_frame_bytes(width, height));
    std::uint32_t x = 0x12345678;
    for (auto& b : nv12) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return nv12;
}

// `size` bytes of a pseudo-random pattern that `seed` picks: the same bytes
// for the same seed on every build.
inline Bytes seeded_bytes(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Every (Y, C0, C1) triple once, C0 and C1 the first and second chroma byte
// of a block: a 4096 x 4096 frame whose 2^22 blocks give each of the 2^16
// chroma pairs 64 blocks, and those blocks' four pixels the 256 Y. Block b
// holds the pair (b / 64) >> 8, (b / 64) & 255.
inline constexpr int every_triple_size = 4096;

inline Bytes every_triple_frame()
{
    constexpr int size = every_triple_size;
    constexpr int blocks_per_row = size / 2;
    Bytes nv12(nv12_frame_bytes(size, size));
    std::uint8_t* chroma = nv12.data() + static_cast<std::size_t>(size) * size;
    for (int by = 0; by < size / 2; ++by) {
        for (int bx = 0; bx < blocks_per_row; ++bx) {
            int block = by * blocks_per_row + bx;
            int uv = block / 64;
            int y0 = (block % 64) * 4;
            std::size_t top = static_cast<std::size_t>(2 * by) * size + 2 * bx;
            nv12[top] = std::uint8_t(y0);
            nv12[top + 1] = std::uint8_t(y0 + 1);
            nv12[top + size] = std::uint8_t(y0 + 2);
            nv12[top + size + 1] = std::uint8_t(y0 + 3);
            chroma[static_cast<std::size_t>(by) * size + 2 * bx] = std::uint8_t(uv >> 8);
            chroma[static_cast<std::size_t>(by) * size + 2 * bx + 1] = std::uint8_t(uv);
        }
    }
    return nv12;
}

}  // namespace nuvira
