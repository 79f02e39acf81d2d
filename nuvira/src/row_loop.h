// The row loop every family runs, and the table of a family's row functions.
// Included by the family files (rows_<family>.cpp) alone, after their kernels:
// every instance is compiled for the family's instruction set, and since a
// family's kernels are internal to its file, so is each instance of the loop.
//
// A family's kernels K provide, for one step of K::blocks_per_step chroma
// blocks:
//   K::offsets<Nv21, form>(uv)              the three channels' offsets of a
//                                           full-range form or the default formula
//   K::limited_terms<Nv21, form>(uv)        the per-block terms of a limited form
//   K::luma(row), K::limited_luma(row)      one luma row of the step, for
//                                           the offset or the limited rows
//   K::put_offset_row<Pixels>(out, y, o)    one luma row of the step, written out
//   K::put_limited_row<Pixels>(out, y, z)   the same for a limited form
//   K::terms_ahead (optional, true)         the limited rows' next terms first
// (uv: 2 * blocks_per_step bytes; row: 2 * blocks_per_step; out: as many
// pixels). The loop takes both luma rows of a step before it writes either
// output row: the rows are bytes, so the compiler may not move a read past a
// write that could alias it. The vector families read the rows there (the
// AVX2 rows 1-2 % faster than reading each after the other row's stores);
// the portable offset rows hand on the row itself and read each byte as they
// write its pixel (7-11 % faster than holding four bytes across the stores).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernels_portable.h"
#include "rows.h"

namespace nuvira {

// The blocks after the whole steps, from block `done` on, on the portable
// kernels: the tail of every vector family's rows, and nowhere else.
template <class K, bool Nv21, PixelFormat Pixels, auto Form>
inline void convert_tail(std::size_t done, const std::uint8_t* y0, const std::uint8_t* y1,
                         const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                         std::size_t blocks);

// Whether the family's limited rows compute the next step's chroma terms
// before the current step's pixels (K::terms_ahead): the terms' long chain of
// multiplies and shifts then overlaps the pixels' work instead of waiting
// for it (the SSSE3 rows, 7-10 % faster on an AMD Zen 3).
template <class K> constexpr bool terms_ahead = requires
{
    requires K::terms_ahead;
};

// Each step's chroma is converted once for both of its luma rows.
template <class K, bool Nv21, PixelFormat Pixels, OffsetForm Form>
void convert_offset_rows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                         std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    constexpr std::size_t step = K::blocks_per_step, out = 2 * step * pixel_bytes(Pixels);
    const std::size_t steps = blocks / step;
    for (std::size_t s = 0; s < steps; ++s) {
        const auto offsets = K::template offsets<Nv21, Form>(uv + 2 * step * s);
        const auto top = K::luma(y0 + 2 * step * s), bottom = K::luma(y1 + 2 * step * s);
        K::template put_offset_row<Pixels>(o0 + out * s, top, offsets);
        K::template put_offset_row<Pixels>(o1 + out * s, bottom, offsets);
    }
    convert_tail<K, Nv21, Pixels, Form>(steps * step, y0, y1, uv, o0, o1, blocks);
}

template <class K, bool Nv21, PixelFormat Pixels, LimitedForm Form>
void convert_limited_rows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                          std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    constexpr std::size_t step = K::blocks_per_step, out = 2 * step * pixel_bytes(Pixels);
    const std::size_t steps = blocks / step;
    if constexpr (terms_ahead<K>) {
        if (steps > 0) {
            auto terms = K::template limited_terms<Nv21, Form>(uv);
            for (std::size_t s = 0; s + 1 < steps; ++s) {
                const auto top = K::limited_luma(y0 + 2 * step * s);
                const auto bottom = K::limited_luma(y1 + 2 * step * s);
                const auto next = K::template limited_terms<Nv21, Form>(uv + 2 * step * (s + 1));
                K::template put_limited_row<Pixels>(o0 + out * s, top, terms);
                K::template put_limited_row<Pixels>(o1 + out * s, bottom, terms);
                terms = next;
            }
            const std::size_t s = steps - 1;
            const auto top = K::limited_luma(y0 + 2 * step * s);
            const auto bottom = K::limited_luma(y1 + 2 * step * s);
            K::template put_limited_row<Pixels>(o0 + out * s, top, terms);
            K::template put_limited_row<Pixels>(o1 + out * s, bottom, terms);
        }
    } else {
        for (std::size_t s = 0; s < steps; ++s) {
            const auto terms = K::template limited_terms<Nv21, Form>(uv + 2 * step * s);
            const auto top = K::limited_luma(y0 + 2 * step * s);
            const auto bottom = K::limited_luma(y1 + 2 * step * s);
            K::template put_limited_row<Pixels>(o0 + out * s, top, terms);
            K::template put_limited_row<Pixels>(o1 + out * s, bottom, terms);
        }
    }
    convert_tail<K, Nv21, Pixels, Form>(steps * step, y0, y1, uv, o0, o1, blocks);
}

template <class K, bool Nv21, PixelFormat Pixels, auto Form>
inline void convert_tail(std::size_t done, const std::uint8_t* y0, const std::uint8_t* y1,
                         const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                         std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    if constexpr (K::blocks_per_step > 1) {
        if (done < blocks) {
            if constexpr (std::is_same_v<std::remove_cv_t<decltype(Form)>, LimitedForm>)
                convert_limited_rows<PortableKernels, Nv21, Pixels, Form>(
                    y0 + 2 * done, y1 + 2 * done, uv + 2 * done, o0 + 2 * n * done,
                    o1 + 2 * n * done, blocks - done);
            else
                convert_offset_rows<PortableKernels, Nv21, Pixels, Form>(
                    y0 + 2 * done, y1 + 2 * done, uv + 2 * done, o0 + 2 * n * done,
                    o1 + 2 * n * done, blocks - done);
        }
    }
}

// The row function of one form (row_form), chroma order and layout.
template <class K, int Form, bool Nv21, PixelFormat Pixels> constexpr RowPairFunction row_pair_of()
{
    if constexpr (Form >= first_limited_form)
        return convert_limited_rows<K, Nv21, Pixels, limited_forms[Form - first_limited_form]>;
    else
        return convert_offset_rows<K, Nv21, Pixels, offset_forms[Form]>;
}

template <class K, int Form, int... Layouts>
constexpr void fill_form(RowFamily& family, std::integer_sequence<int, Layouts...>)
{
    ((family.rows[Form][0][Layouts] = row_pair_of<K, Form, false, PixelFormat(Layouts)>()), ...);
    ((family.rows[Form][1][Layouts] = row_pair_of<K, Form, true, PixelFormat(Layouts)>()), ...);
}

// Every row function of the family K.
template <class K, int... Forms>
constexpr RowFamily row_family(std::integer_sequence<int, Forms...> = {})
{
    if constexpr (sizeof...(Forms) == 0) {
        return row_family<K>(std::make_integer_sequence<int, row_form_count>{});
    } else {
        RowFamily family{};
        (fill_form<K, Forms>(family, std::make_integer_sequence<int, pixel_format_count>{}), ...);
        return family;
    }
}

}  // namespace nuvira
