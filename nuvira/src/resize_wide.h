// The x86 rows of a resize (rows.h), written once for SSE2, SSSE3, AVX2 and
// AVX-512: V is the instruction set's vector type with the few operations
// that differ between them (rows_sse2.cpp, rows_ssse3.cpp, rows_avx2.cpp,
// rows_avx512.cpp), V::lanes 128-bit lanes of it. The 16-bit and 32-bit
// operations work within lanes; only V's loads, stores and byte packing
// cross them.
// Internal to each file that includes it: each copy is compiled for that
// file's instruction set alone.
//
// The vertical rows multiply and add bytes widened to 16 bits (a sum is at
// most 32385: rows.h). The horizontal rows take the outputs 8 per lane: for
// output j, lane q of a register holds its 8-word chunks (from the sums at
// start[j], and its weights), which one madd turns into four 32-bit partial
// sums; four such registers (outputs 8q + r, r = 0..3, in lane q) are
// transposed and added into one register of four sums per lane, two of them
// pack to eight 16-bit sums per lane (outputs 8q..8q + 7, in order), and the
// quotient is a high 16-bit product and a shift (rows.h). The outputs past
// the last whole step are the portable rows' (resize_portable.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "resize_portable.h"
#include "rows.h"

namespace nuvira {
namespace {

template <class V> struct ResizeKernels {
    using reg = typename V::reg;
    static constexpr std::size_t lanes = V::bytes / 16;

    // ---- Vertical ----

    static void vertical_row(const std::uint8_t* first, std::size_t stride,
                             const std::uint16_t* weights, std::size_t taps, std::uint16_t* sums,
                             std::size_t count)
    {
        constexpr std::size_t step = V::bytes / 2;  // columns a register holds as 16 bits
        std::size_t i = 0;
        for (; i + step <= count; i += step) {
            reg sum = V::mullo16(V::widen_bytes(first + i), V::set16(weights[0]));
            for (std::size_t k = 1; k < taps; ++k)
                sum = V::add16(
                    sum, V::mullo16(V::widen_bytes(first + k * stride + i), V::set16(weights[k])));
            V::store(sums + i, sum);
        }
        vertical_row_from(i, first, stride, weights, taps, sums, count);
    }

    static void vertical_pairs(const std::uint8_t* first, std::size_t stride,
                               const std::uint16_t* weights, std::size_t taps,
                               std::uint16_t* firsts, std::uint16_t* seconds, std::size_t count)
    {
        constexpr std::size_t step = V::bytes / 2;  // pairs a register holds
        const reg low_byte = V::set16(0xFF);
        std::size_t i = 0;
        for (; i + step <= count; i += step) {
            reg pairs = V::load(first + 2 * i);
            reg w = V::set16(weights[0]);
            reg a = V::mullo16(V::and_(pairs, low_byte), w);
            reg b = V::mullo16(V::template srli16<8>(pairs), w);
            for (std::size_t k = 1; k < taps; ++k) {
                pairs = V::load(first + k * stride + 2 * i);
                w = V::set16(weights[k]);
                a = V::add16(a, V::mullo16(V::and_(pairs, low_byte), w));
                b = V::add16(b, V::mullo16(V::template srli16<8>(pairs), w));
            }
            V::store(firsts + i, a);
            V::store(seconds + i, b);
        }
        vertical_pairs_from(i, first, stride, weights, taps, firsts, seconds, count);
    }

    // ---- Horizontal ----

    // Output j's four partial sums (32 bits) in lane q, for j = j0 + 8 q.
    [[gnu::always_inline]] static reg partial_sums(const std::uint16_t* sums,
                                                   const HorizontalWeights& h, std::size_t j0)
    {
        const std::size_t n = 8 * h.chunks;
        const void* in[lanes];
        const void* w[lanes];
        for (std::size_t q = 0; q < lanes; ++q) {
            in[q] = sums + h.start[j0 + 8 * q];
            w[q] = h.weights + n * (j0 + 8 * q);
        }
        reg sum = V::madd16(V::load_lanes(in, 0), V::load_lanes(w, 0));
        for (std::size_t c = 1; c < h.chunks; ++c)
            sum = V::add32(sum, V::madd16(V::load_lanes(in, 16 * c), V::load_lanes(w, 16 * c)));
        return sum;
    }

    // Outputs j0 + 8q + r, r = 0..3, in lane q from their partial sums.
    [[gnu::always_inline]] static reg four_sums(reg p0, reg p1, reg p2, reg p3)
    {
        reg t0 = V::add32(V::unpacklo32(p0, p1), V::unpackhi32(p0, p1));
        reg t1 = V::add32(V::unpacklo32(p2, p3), V::unpackhi32(p2, p3));
        return V::add32(V::unpacklo64(t0, t1), V::unpackhi64(t0, t1));
    }

    // Outputs j0 .. j0 + 8 lanes - 1, in order, as 16-bit quotients.
    [[gnu::always_inline]] static reg quotients(const std::uint16_t* sums,
                                                const HorizontalWeights& h, std::size_t j0)
    {
        reg a = four_sums(partial_sums(sums, h, j0), partial_sums(sums, h, j0 + 1),
                          partial_sums(sums, h, j0 + 2), partial_sums(sums, h, j0 + 3));
        reg b = four_sums(partial_sums(sums, h, j0 + 4), partial_sums(sums, h, j0 + 5),
                          partial_sums(sums, h, j0 + 6), partial_sums(sums, h, j0 + 7));
        // sum + add is at most 65408 (rows.h): less 32768 it packs to a
        // signed 16-bit value exactly, and its top bit flipped is the sum.
        const reg bias = V::set32(int{h.add} - 32768);
        reg n = V::xor_(V::packs32(V::add32(a, bias), V::add32(b, bias)),
                        V::set16(static_cast<short>(0x8000)));
        return V::srl16(V::mulhi_u16(n, V::set16(static_cast<short>(h.multiplier))), h.shift);
    }

    static void horizontal_row(const std::uint16_t* sums, const HorizontalWeights& h,
                               std::uint8_t* out, std::size_t count)
    {
        constexpr std::size_t step = 16 * lanes;  // two registers' quotients, as bytes
        std::size_t j = 0;
        for (; j + step <= count; j += step)
            V::store(out + j,
                     V::pack_bytes(quotients(sums, h, j), quotients(sums, h, j + step / 2)));
        horizontal_row_from(j, sums, h, out, count);
    }

    static void horizontal_pairs(const std::uint16_t* firsts, const std::uint16_t* seconds,
                                 const HorizontalWeights& h, std::uint8_t* out, std::size_t count)
    {
        constexpr std::size_t step = 8 * lanes;  // pairs one register holds
        std::size_t j = 0;
        for (; j + step <= count; j += step)
            V::store(out + 2 * j, V::or_(quotients(firsts, h, j),
                                         V::template slli16<8>(quotients(seconds, h, j))));
        horizontal_pairs_from(j, firsts, seconds, h, out, count);
    }

    static constexpr ResizeRows rows = {vertical_row,
                                        vertical_pairs,
                                        horizontal_row,
                                        horizontal_pairs,
                                        {nullptr, nullptr, nullptr},
                                        0};
};

}  // namespace
}  // namespace nuvira
