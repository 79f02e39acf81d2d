// The plain C++ kernels: every CPU's rows, and the tail of every vector
// family's rows (row_loop.h). Internal to each file that includes it, so that
// each copy is compiled for that file's instruction set alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "frame_format.h"
#include "row_forms.h"

namespace nuvira {
namespace {

struct BlockOffsets {
    int r, g, b;
};

// The three offsets of a block from its chroma bytes (derivation in row_forms.h).
template <OffsetForm K> inline BlockOffsets block_offsets(int u_byte, int v_byte)
{
    const int u = u_byte - 128;
    const int v = v_byte - 128;
    return {rb_offset(v, K.r_v, K.r_d, K.r_b), g_offset(K, u, v),
            rb_offset(u, K.b_u, K.b_d, K.b_b)};
}

// Y + offset clamped to 0..255, by table: Y is 0..255 and every offset of
// every form lies in -255..255 (offsets_fit_the_table), so the sum indexes
// 0..765 after the shift by 255. A load instead of two data-dependent
// branches per channel.
constexpr int lowest_offset = -255, highest_offset = 255;

constexpr bool offsets_fit_the_table()
{
    for (const OffsetForm& k : offset_forms)
        for (int x = -128; x < 128; ++x) {
            for (int o : {rb_offset(x, k.r_v, k.r_d, k.r_b), rb_offset(x, k.b_u, k.b_d, k.b_b),
                          g_offset(k, x, -128), g_offset(k, x, 127), g_offset(k, -128, x),
                          g_offset(k, 127, x)})
                if (o < lowest_offset || o > highest_offset)
                    return false;
        }
    return true;
}
static_assert(offsets_fit_the_table());

struct SaturationTable {
    std::uint8_t value[255 + highest_offset - lowest_offset + 1];
};

constexpr SaturationTable make_saturation_table()
{
    SaturationTable t{};
    for (int i = 0; i < static_cast<int>(sizeof t.value); ++i) {
        const int x = i + lowest_offset;
        t.value[i] = static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
    }
    return t;
}

constexpr SaturationTable saturation = make_saturation_table();

// The index is never negative; as an unsigned 32-bit value it needs no sign
// extension on x86-64 (12 instructions less per block).
inline std::uint8_t add_saturated(int y, int offset)
{
    return saturation.value[static_cast<unsigned>(y + offset - lowest_offset)];
}

// A pixel in the layout: R, G and B at their offsets, and alpha 255 in the
// fourth byte of the four-byte layouts.
template <PixelFormat Pixels> inline void put_pixel(std::uint8_t* out, int y, BlockOffsets o)
{
    constexpr bool bgr = Pixels == PixelFormat::bgr24 || Pixels == PixelFormat::bgra;
    out[bgr ? 2 : 0] = add_saturated(y, o.r);
    out[1] = add_saturated(y, o.g);
    out[bgr ? 0 : 2] = add_saturated(y, o.b);
    if constexpr (Pixels == PixelFormat::rgba || Pixels == PixelFormat::bgra)
        out[3] = 255;
}

// A limited-range standard's rows (derivation in row_forms.h). The quotient of
// 85 Y - 1360 + Z by 73; a table clamps it to 0..255 without data-dependent
// branches, which random chroma would mispredict half the time.
constexpr int quotient(int y, int z)
{
    return ((85 * y - 85 * 16 + z) * quotient_multiplier) >> (16 + quotient_shift);
}

constexpr int lowest_quotient = quotient(0, lowest_limited_z);
constexpr int highest_quotient = quotient(255, highest_limited_z);

struct QuotientTable {
    std::uint8_t value[highest_quotient - lowest_quotient + 1];
};

constexpr QuotientTable make_quotient_table()
{
    QuotientTable t{};
    for (int i = 0; i < static_cast<int>(sizeof t.value); ++i) {
        const int q = i + lowest_quotient;
        t.value[i] = static_cast<std::uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
    }
    return t;
}

constexpr QuotientTable quotient_clamp = make_quotient_table();

inline std::uint8_t limited_channel(int y, int z)
{
    return quotient_clamp.value[static_cast<unsigned>(quotient(y, z) - lowest_quotient)];
}

struct LimitedTerms {
    int z[3];  // R, G, B
};

template <PixelFormat Pixels>
inline void put_limited_pixel(std::uint8_t* out, int y, const LimitedTerms& t)
{
    constexpr bool bgr = Pixels == PixelFormat::bgr24 || Pixels == PixelFormat::bgra;
    out[bgr ? 2 : 0] = limited_channel(y, t.z[0]);
    out[1] = limited_channel(y, t.z[1]);
    out[bgr ? 0 : 2] = limited_channel(y, t.z[2]);
    if constexpr (Pixels == PixelFormat::rgba || Pixels == PixelFormat::bgra)
        out[3] = 255;
}

// One block a step. GCC 12 vectorises neither the 3-byte interleaved stores
// nor the per-block offsets of this loop, hence the intrinsic rows for the
// CPUs that have them.
struct PortableKernels {
    static constexpr std::size_t blocks_per_step = 1;

    template <bool Nv21, OffsetForm K> static BlockOffsets offsets(const std::uint8_t* uv)
    {
        return Nv21 ? block_offsets<K>(uv[1], uv[0]) : block_offsets<K>(uv[0], uv[1]);
    }

    // The offset rows read the luma bytes where they write their pixels.
    static const std::uint8_t* luma(const std::uint8_t* row) { return row; }

    template <PixelFormat Pixels>
    static void put_offset_row(std::uint8_t* out, const std::uint8_t* y, BlockOffsets o)
    {
        constexpr std::size_t n = pixel_bytes(Pixels);
        put_pixel<Pixels>(out, y[0], o);
        put_pixel<Pixels>(out + n, y[1], o);
    }

    template <bool Nv21, LimitedForm K> static LimitedTerms limited_terms(const std::uint8_t* uv)
    {
        const int u = uv[Nv21 ? 1 : 0] - 128, v = uv[Nv21 ? 0 : 1] - 128;
        return {{limited_z(0, K.r_v, u, v), limited_z(-K.g_u, -K.g_v, u, v),
                 limited_z(K.b_u, 0, u, v)}};
    }

    // The block's two luma bytes of a row.
    struct Luma {
        int left, right;
    };

    static Luma limited_luma(const std::uint8_t* row) { return {row[0], row[1]}; }

    template <PixelFormat Pixels>
    static void put_limited_row(std::uint8_t* out, Luma y, const LimitedTerms& t)
    {
        constexpr std::size_t n = pixel_bytes(Pixels);
        put_limited_pixel<Pixels>(out, y.left, t);
        put_limited_pixel<Pixels>(out + n, y.right, t);
    }
};

}  // namespace
}  // namespace nuvira
