// The plain C++ rows: every CPU's fallback and every vector row's tail.
#include "rows.h"

namespace nuvira {

namespace {

struct BlockOffsets {
    int r, g, b;
};

// The three offsets of a block from its chroma bytes (derivation in rows.h).
inline BlockOffsets block_offsets(int u_byte, int v_byte)
{
    const int u = u_byte - 128;
    const int v = v_byte - 128;
    return {(r_coef * v) >> rb_shift, (-g_u_coef * u - g_v_coef * v) >> g_shift,
            (b_coef * u) >> rb_shift};
}

// Y + offset clamped to 0..255, by table: Y is 0..255 and every offset lies in
// -222..220, so the sum indexes 0..697 after the shift by 222. A load instead
// of two data-dependent branches per channel.
constexpr int lowest_offset = -222, highest_offset = 220;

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
template <PixelFormat Pixels>
inline void put_pixel(std::uint8_t* out, int y, BlockOffsets o)
{
    constexpr bool bgr = Pixels == PixelFormat::bgr24 || Pixels == PixelFormat::bgra;
    out[bgr ? 2 : 0] = add_saturated(y, o.r);
    out[1] = add_saturated(y, o.g);
    out[bgr ? 0 : 2] = add_saturated(y, o.b);
    if constexpr (Pixels == PixelFormat::rgba || Pixels == PixelFormat::bgra)
        out[3] = 255;
}

}  // namespace

// GCC 12 vectorises neither the 3-byte interleaved stores nor the per-block
// offsets of this loop, hence the intrinsic rows for the CPUs that have them.
template <bool Nv21, PixelFormat Pixels>
void convert_row_pair_portable_as(const std::uint8_t* y0, const std::uint8_t* y1,
                                  const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                  std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    for (std::size_t b = 0; b < blocks; ++b) {
        const BlockOffsets o = Nv21 ? block_offsets(uv[2 * b + 1], uv[2 * b])
                                    : block_offsets(uv[2 * b], uv[2 * b + 1]);
        put_pixel<Pixels>(o0 + 2 * n * b, y0[2 * b], o);
        put_pixel<Pixels>(o0 + 2 * n * b + n, y0[2 * b + 1], o);
        put_pixel<Pixels>(o1 + 2 * n * b, y1[2 * b], o);
        put_pixel<Pixels>(o1 + 2 * n * b + n, y1[2 * b + 1], o);
    }
}

#define NUVIRA_PORTABLE_INSTANCE(nv21, pixels)                                            \
    template void convert_row_pair_portable_as<nv21, PixelFormat::pixels>(                \
        const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,     \
        std::uint8_t*, std::size_t);
NUVIRA_PORTABLE_INSTANCE(false, rgb24)
NUVIRA_PORTABLE_INSTANCE(true, rgb24)
NUVIRA_PORTABLE_INSTANCE(false, bgr24)
NUVIRA_PORTABLE_INSTANCE(true, bgr24)
NUVIRA_PORTABLE_INSTANCE(false, rgba)
NUVIRA_PORTABLE_INSTANCE(true, rgba)
NUVIRA_PORTABLE_INSTANCE(false, bgra)
NUVIRA_PORTABLE_INSTANCE(true, bgra)
#undef NUVIRA_PORTABLE_INSTANCE

void convert_row_pair_portable(const std::uint8_t* y0, const std::uint8_t* y1,
                               const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                               std::size_t blocks)
{
    convert_row_pair_portable_as<false, PixelFormat::rgb24>(y0, y1, uv, o0, o1, blocks);
}

NUVIRA_ROW_VARIANTS(portable)

}  // namespace nuvira
