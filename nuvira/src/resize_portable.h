// The plain C++ rows of a resize (rows.h): every CPU's, and the tail of
// every vector family's. Internal to each file that includes it, so that each
// copy is compiled for that file's instruction set alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rows.h"

namespace nuvira {
namespace {

// The vertical rows four 16-bit sums to a 64-bit word: eight bytes of a
// row (byte t at bits 8 t: eight_bytes) masked to its even bytes and to its
// odd ones are four 16-bit lanes each, and a product or sum of such words
// is the lanes' own as long as no lane passes 16 bits: a sum is at most
// 255 * 127 = 32385 (rows.h). Each word holds columns 0, 2, 4, 6 or 1, 3,
// 5, 7 of eight, and for a chroma row the first and the second bytes of
// four pairs. The columns past the last eight are summed one at a time.
inline constexpr std::uint64_t even_bytes = 0x00FF00FF00FF00FF;

// (Written out byte by byte, which compilers read in one load; the value
// does not depend on the machine's byte order.)
inline std::uint64_t eight_bytes(const std::uint8_t* p)
{
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
           std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// The vertical sums from column `from` on.
inline void vertical_row_from(std::size_t from, const std::uint8_t* first, std::size_t stride,
                              const std::uint16_t* weights, std::size_t taps, std::uint16_t* sums,
                              std::size_t count)
{
    std::size_t i = from;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t even = 0, odd = 0;
        for (std::size_t k = 0; k < taps; ++k) {
            const std::uint64_t x = eight_bytes(first + k * stride + i);
            even += weights[k] * (x & even_bytes);
            odd += weights[k] * ((x >> 8) & even_bytes);
        }
        for (int l = 0; l < 4; ++l) {
            sums[i + 2 * l] = static_cast<std::uint16_t>(even >> (16 * l));
            sums[i + 2 * l + 1] = static_cast<std::uint16_t>(odd >> (16 * l));
        }
    }
    for (; i < count; ++i) {
        unsigned sum = 0;
        for (std::size_t k = 0; k < taps; ++k)
            sum += weights[k] * unsigned{first[k * stride + i]};
        sums[i] = static_cast<std::uint16_t>(sum);
    }
}

inline void vertical_pairs_from(std::size_t from, const std::uint8_t* first, std::size_t stride,
                                const std::uint16_t* weights, std::size_t taps,
                                std::uint16_t* firsts, std::uint16_t* seconds, std::size_t count)
{
    std::size_t i = from;
    for (; i + 4 <= count; i += 4) {
        std::uint64_t a = 0, b = 0;
        for (std::size_t k = 0; k < taps; ++k) {
            const std::uint64_t x = eight_bytes(first + k * stride + 2 * i);
            a += weights[k] * (x & even_bytes);
            b += weights[k] * ((x >> 8) & even_bytes);
        }
        for (int l = 0; l < 4; ++l) {
            firsts[i + l] = static_cast<std::uint16_t>(a >> (16 * l));
            seconds[i + l] = static_cast<std::uint16_t>(b >> (16 * l));
        }
    }
    for (; i < count; ++i) {
        unsigned a = 0, b = 0;
        for (std::size_t k = 0; k < taps; ++k) {
            a += weights[k] * unsigned{first[k * stride + 2 * i]};
            b += weights[k] * unsigned{first[k * stride + 2 * i + 1]};
        }
        firsts[i] = static_cast<std::uint16_t>(a);
        seconds[i] = static_cast<std::uint16_t>(b);
    }
}

// Output j of the sums: its weighted sum (at most 255 * 256: rows.h) and the
// quotient in the 16-bit form the vector rows compute; Taps inputs (the
// weights past an output's own are 0), or h.taps where Taps is 0.
template <std::size_t Taps>
inline std::uint8_t horizontal_sample(const std::uint16_t* sums, const HorizontalWeights& h,
                                      std::size_t j)
{
    const std::uint16_t* in = sums + h.start[j];
    const std::int16_t* w = h.weights + 8 * h.chunks * j;
    const std::size_t taps = Taps == 0 ? h.taps : Taps;
    unsigned sum = 0;
    for (std::size_t t = 0; t < taps; ++t)
        sum += static_cast<unsigned>(w[t]) * in[t];
    return static_cast<std::uint8_t>(((sum + h.add) * h.multiplier) >> (16 + h.shift));
}

// (The weights copied: a store through out, an unsigned char pointer, could
// otherwise change them for all the compiler knows, which reloads every
// field for every output.)
template <std::size_t Taps>
inline void horizontal_row_taps(std::size_t from, const std::uint16_t* sums,
                                const HorizontalWeights& weights, std::uint8_t* out,
                                std::size_t count)
{
    const HorizontalWeights h = weights;
    for (std::size_t j = from; j < count; ++j)
        out[j] = horizontal_sample<Taps>(sums, h, j);
}

template <std::size_t Taps>
inline void horizontal_pairs_taps(std::size_t from, const std::uint16_t* firsts,
                                  const std::uint16_t* seconds, const HorizontalWeights& weights,
                                  std::uint8_t* out, std::size_t count)
{
    const HorizontalWeights h = weights;
    for (std::size_t j = from; j < count; ++j) {
        out[2 * j] = horizontal_sample<Taps>(firsts, h, j);
        out[2 * j + 1] = horizontal_sample<Taps>(seconds, h, j);
    }
}

// The rows from output `from` on, with the inputs' loop unrolled for the
// usual counts (up to 4: every factor up to 3, and 8:3).
inline void horizontal_row_from(std::size_t from, const std::uint16_t* sums,
                                const HorizontalWeights& h, std::uint8_t* out, std::size_t count)
{
    switch (h.taps) {
    case 1: return horizontal_row_taps<1>(from, sums, h, out, count);
    case 2: return horizontal_row_taps<2>(from, sums, h, out, count);
    case 3: return horizontal_row_taps<3>(from, sums, h, out, count);
    case 4: return horizontal_row_taps<4>(from, sums, h, out, count);
    default: return horizontal_row_taps<0>(from, sums, h, out, count);
    }
}

inline void horizontal_pairs_from(std::size_t from, const std::uint16_t* firsts,
                                  const std::uint16_t* seconds, const HorizontalWeights& h,
                                  std::uint8_t* out, std::size_t count)
{
    switch (h.taps) {
    case 1: return horizontal_pairs_taps<1>(from, firsts, seconds, h, out, count);
    case 2: return horizontal_pairs_taps<2>(from, firsts, seconds, h, out, count);
    case 3: return horizontal_pairs_taps<3>(from, firsts, seconds, h, out, count);
    case 4: return horizontal_pairs_taps<4>(from, firsts, seconds, h, out, count);
    default: return horizontal_pairs_taps<0>(from, firsts, seconds, h, out, count);
    }
}

// Sample k's horizontal sum of one input row from its window (rows.h): the
// bytes of its slot, each the window byte its mask names (none at 0x80)
// times its weight, as the window rows' shuffle and multiply-adds make it.
inline unsigned window_sum(const std::uint8_t* row, const WindowWeights& w, std::size_t k)
{
    const std::size_t group = k / (16 * w.lanes), lane = k % (16 * w.lanes) / 16;
    const std::size_t block = k % 16 * w.slot / 16, place = k % (16 / w.slot);
    const std::size_t entry = (group * w.slot + block) * w.lanes + lane;
    const std::uint8_t* window = row + w.bases[entry];
    unsigned sum = 0;
    for (std::size_t b = place * w.slot; b < (place + 1) * w.slot; ++b) {
        const std::uint8_t at = w.masks[16 * entry + b];
        if (at < 16)
            sum += static_cast<unsigned>(w.weights[16 * entry + b] * window[at]);
    }
    return sum;
}

// The window rows' samples from `from` on: each row's sums times its
// weight, added (at most 255 * 256: rows.h), and their rounded quotient.
inline void window_row_from(std::size_t from, const std::uint8_t* first, std::size_t stride,
                            const std::uint16_t* weights, std::size_t taps, const WindowWeights& w,
                            std::uint8_t* out, std::size_t count)
{
    for (std::size_t k = from; k < count; ++k) {
        unsigned sum = 0;
        for (std::size_t t = 0; t < taps; ++t)
            sum += weights[t] * window_sum(first + t * stride, w, k);
        out[k] = static_cast<std::uint8_t>(((sum + w.add) * w.multiplier) >> (16 + w.shift));
    }
}

// The portable rows of a resize: the tails from the first column.
inline void portable_vertical_row(const std::uint8_t* first, std::size_t stride,
                                  const std::uint16_t* weights, std::size_t taps,
                                  std::uint16_t* sums, std::size_t count)
{
    vertical_row_from(0, first, stride, weights, taps, sums, count);
}

inline void portable_vertical_pairs(const std::uint8_t* first, std::size_t stride,
                                    const std::uint16_t* weights, std::size_t taps,
                                    std::uint16_t* firsts, std::uint16_t* seconds,
                                    std::size_t count)
{
    vertical_pairs_from(0, first, stride, weights, taps, firsts, seconds, count);
}

inline void portable_horizontal_row(const std::uint16_t* sums, const HorizontalWeights& h,
                                    std::uint8_t* out, std::size_t count)
{
    horizontal_row_from(0, sums, h, out, count);
}

inline void portable_horizontal_pairs(const std::uint16_t* firsts, const std::uint16_t* seconds,
                                      const HorizontalWeights& h, std::uint8_t* out,
                                      std::size_t count)
{
    horizontal_pairs_from(0, firsts, seconds, h, out, count);
}

inline constexpr ResizeRows portable_resize_rows = {
    portable_vertical_row,     portable_vertical_pairs,     portable_horizontal_row,
    portable_horizontal_pairs, {nullptr, nullptr, nullptr}, 0};

// A family's table with its rows of a resize.
constexpr RowFamily with_resize_rows(RowFamily family, ResizeRows resize)
{
    family.resize = resize;
    return family;
}

}  // namespace
}  // namespace nuvira
