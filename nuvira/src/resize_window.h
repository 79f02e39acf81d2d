// The window rows of a resize (rows.h) for the x86 families with a byte
// shuffle and a byte multiply-add, written once for SSSE3, AVX2 and AVX-512:
// V is the instruction set's vector type (rows_ssse3.cpp, rows_avx2.cpp,
// rows_avx512.cpp), V::bytes / 16 lanes of 128 bits (SSSE3's one). Every
// operation below works within lanes but V::load_lanes, which fills each lane
// from its own address, and V::load and V::store, whose lanes are in memory
// order; so every family runs the same steps on each lane, the tables
// (scaled_frame.cpp) placing each lane's blocks. Internal to each file that
// includes it.
//
// A group of 16 * lanes samples fills Slot registers, register r's lane q
// the block (g lanes + q) Slot + r (rows.h). For each input row, each
// register is the lanes' windows shuffled by their masks and multiplied by
// their weights in byte pairs (maddubs: the pairs' 16-bit sums, each at
// most 255 * 128 and so exact: rows.h), times the row's vertical weight,
// and added up over the rows. That product and sum are 16-bit, modulo 2^16;
// so is the sum of a slot's pairs made at the end (of 2 bytes: the pair
// itself; of 4 or 8: madd by ones, whose 32-bit sums of two words taken
// as signed agree with their sum modulo 2^16 in the low 16 bits, and for 8
// pairwise_add32 of two such sums, then the low 16 bits kept: V::low_words,
// each lane's 32-bit values of a, then of b, cut to 16 bits). A sample's
// sum is at most 255 * 256 (the total, rows.h), below 2^16, so the sum
// modulo 2^16 is the sum itself. Lane q of the two registers x and y then
// holds the group's samples 16 q .. 16 q + 7 and 16 q + 8 .. 16 q + 15 (x
// from the first half of the slot registers, packed in order, y from the
// second); the quotient of the horizontal rows (resize_wide.h) and an
// unsigned pack of x and y per lane give the group's bytes in order. Rows
// whose vertical weights are all 1 (every row of a whole vertical factor)
// skip the multiply.
//
// The last group, where the row's samples end within it, is made whole
// (its blocks past the row's samples are empty) and only the row's bytes
// of it kept. The plain reading of the tables is window_row_from
// (resize_portable.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resize_portable.h"
#include "rows.h"

namespace nuvira {
namespace {

template <class V, std::size_t Slot> struct WindowKernels {
    static_assert(Slot == 2 || Slot == 4 || Slot == 8);
    using reg = typename V::reg;
    static constexpr std::size_t lanes = V::bytes / 16;
    static constexpr std::size_t step = 16 * lanes;  // samples a group holds

    // One register's pair sums: lane q from the window at row + bases[q].
    [[gnu::always_inline]] static reg pair_sums(const std::uint8_t* row, const std::int32_t* bases,
                                                reg mask, reg weights)
    {
        const void* at[lanes];
#pragma GCC unroll 4
        for (std::size_t q = 0; q < lanes; ++q)
            at[q] = row + bases[q];
        return V::maddubs16(V::shuffle8(V::load_lanes(at, 0), mask), weights);
    }

    // The sums of each slot's pairs, modulo 2^16, in x and y (above).
    [[gnu::always_inline]] static void slot_sums(const reg* sums, reg& x, reg& y)
    {
        if constexpr (Slot == 2) {
            x = sums[0];
            y = sums[1];
        } else {
            const reg ones = V::set16(1);
            reg d[Slot];
#pragma GCC unroll 8
            for (std::size_t r = 0; r < Slot; ++r)
                d[r] = V::madd16(sums[r], ones);
            if constexpr (Slot == 8)
#pragma GCC unroll 4
                for (std::size_t i = 0; i < 4; ++i)
                    d[i] = V::pairwise_add32(d[2 * i], d[2 * i + 1]);
            x = V::low_words(d[0], d[1]);
            y = V::low_words(d[2], d[3]);
        }
    }

    // The rounded quotient of 16-bit sums (rows.h): sum + add is at most
    // 65408, so the add and the product's high half are exact.
    [[gnu::always_inline]] static reg quotient(reg sum, const WindowWeights& w)
    {
        return V::srl16(V::mulhi_u16(V::add16(sum, V::set16(static_cast<short>(w.add))),
                                     V::set16(static_cast<short>(w.multiplier))),
                        w.shift);
    }

    // Group g's samples into out (step bytes).
    template <bool Unit>
    [[gnu::always_inline]] static void
    group(const std::uint8_t* first, std::size_t stride, const std::uint16_t* weights,
          std::size_t taps, const WindowWeights& w, std::size_t g, std::uint8_t* out)
    {
        const std::size_t entry = g * Slot * lanes;
        const std::int32_t* bases = w.bases + entry;
        reg masks[Slot], slot_weights[Slot], sums[Slot];
#pragma GCC unroll 8
        for (std::size_t r = 0; r < Slot; ++r) {
            masks[r] = V::load(w.masks + 16 * (entry + r * lanes));
            slot_weights[r] = V::load(reinterpret_cast<const std::uint8_t*>(w.weights) +
                                      16 * (entry + r * lanes));
            sums[r] = V::set16(0);
        }
        for (std::size_t t = 0; t < taps; ++t) {
            const std::uint8_t* row = first + t * stride;
            const reg wt = V::set16(static_cast<short>(weights[t]));
#pragma GCC unroll 8
            for (std::size_t r = 0; r < Slot; ++r) {
                reg p = pair_sums(row, bases + r * lanes, masks[r], slot_weights[r]);
                if constexpr (!Unit)
                    p = V::mullo16(p, wt);
                sums[r] = V::add16(sums[r], p);
            }
        }
        reg x, y;
        slot_sums(sums, x, y);
        V::store(out, V::packus16(quotient(x, w), quotient(y, w)));
    }

    template <bool Unit>
    static void groups(const std::uint8_t* first, std::size_t stride, const std::uint16_t* weights,
                       std::size_t taps, const WindowWeights& w, std::uint8_t* out,
                       std::size_t count)
    {
        std::size_t g = 0;
        for (; (g + 1) * step <= count; ++g)
            group<Unit>(first, stride, weights, taps, w, g, out + g * step);
        if (g * step < count) {
            std::uint8_t last[step];
            group<Unit>(first, stride, weights, taps, w, g, last);
            std::memcpy(out + g * step, last, count - g * step);
        }
    }

    // Every group but the last straight into out; the last through a
    // group's bytes of its own, of which the row's are copied.
    static void row(const std::uint8_t* first, std::size_t stride, const std::uint16_t* weights,
                    std::size_t taps, const WindowWeights& w, std::uint8_t* out, std::size_t count)
    {
        bool unit = true;
        for (std::size_t t = 0; t < taps; ++t)
            unit = unit && weights[t] == 1;
        if (unit)
            groups<true>(first, stride, weights, taps, w, out, count);
        else
            groups<false>(first, stride, weights, taps, w, out, count);
    }
};

// A family's resize rows with its window rows.
template <class V> constexpr ResizeRows with_window_rows(ResizeRows rows)
{
    rows.window_rows[0] = WindowKernels<V, 2>::row;
    rows.window_rows[1] = WindowKernels<V, 4>::row;
    rows.window_rows[2] = WindowKernels<V, 8>::row;
    rows.window_lanes = V::bytes / 16;
    return rows;
}

}  // namespace
}  // namespace nuvira
