// The plain C++ rows of a resize (rows.h): every CPU's, and the tail of
// every vector family's. Internal to each file that includes it, so that each
// copy is compiled for that file's instruction set alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rows.h"

namespace nuvira {
namespace {

// The vertical sums from column `from` on (the sums fit 16 bits: rows.h).
inline void vertical_row_from(std::size_t from, const std::uint8_t* first, std::size_t stride,
                              const std::uint16_t* weights, std::size_t taps, std::uint16_t* sums,
                              std::size_t count)
{
    for (std::size_t i = from; i < count; ++i) {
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
    for (std::size_t i = from; i < count; ++i) {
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
// quotient in the 16-bit form the vector rows compute.
inline std::uint8_t horizontal_sample(const std::uint16_t* sums, const HorizontalWeights& h,
                                      std::size_t j)
{
    const std::size_t n = 8 * h.chunks;
    const std::uint16_t* in = sums + h.start[j];
    const std::int16_t* w = h.weights + n * j;
    unsigned sum = 0;
    for (std::size_t t = 0; t < n; ++t)
        sum += static_cast<unsigned>(w[t]) * in[t];
    return static_cast<std::uint8_t>(((sum + h.add) * h.multiplier) >> (16 + h.shift));
}

inline void horizontal_row_from(std::size_t from, const std::uint16_t* sums,
                                const HorizontalWeights& h, std::uint8_t* out, std::size_t count)
{
    for (std::size_t j = from; j < count; ++j)
        out[j] = horizontal_sample(sums, h, j);
}

inline void horizontal_pairs_from(std::size_t from, const std::uint16_t* firsts,
                                  const std::uint16_t* seconds, const HorizontalWeights& h,
                                  std::uint8_t* out, std::size_t count)
{
    for (std::size_t j = from; j < count; ++j) {
        out[2 * j] = horizontal_sample(firsts, h, j);
        out[2 * j + 1] = horizontal_sample(seconds, h, j);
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

inline constexpr ResizeRows portable_resize_rows = {portable_vertical_row, portable_vertical_pairs,
                                                    portable_horizontal_row,
                                                    portable_horizontal_pairs};

// A family's table with its rows of a resize.
constexpr RowFamily with_resize_rows(RowFamily family, ResizeRows resize)
{
    family.resize = resize;
    return family;
}

}  // namespace
}  // namespace nuvira
