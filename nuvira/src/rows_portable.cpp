// The plain C++ rows: every CPU's fallback and every vector row's tail.
#include "rows.h"

#include <initializer_list>

namespace nuvira {

namespace {

struct BlockOffsets {
    int r, g, b;
};

// The three offsets of a block from its chroma bytes (derivation in rows.h).
template <int Form>
inline BlockOffsets block_offsets(int u_byte, int v_byte)
{
    constexpr OffsetForm k = offset_forms[Form];
    const int u = u_byte - 128;
    const int v = v_byte - 128;
    return {rb_offset(v, k.r_v, k.r_d, k.r_b), g_offset(k, u, v),
            rb_offset(u, k.b_u, k.b_d, k.b_b)};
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

// GCC 12 vectorises neither the 3-byte interleaved stores nor the per-block
// offsets of this loop, hence the intrinsic rows for the CPUs that have them.
template <bool Nv21, PixelFormat Pixels, int Form>
void convert_row_pair_offsets(const std::uint8_t* y0, const std::uint8_t* y1,
                              const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                              std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    for (std::size_t b = 0; b < blocks; ++b) {
        const BlockOffsets o = Nv21 ? block_offsets<Form>(uv[2 * b + 1], uv[2 * b])
                                    : block_offsets<Form>(uv[2 * b], uv[2 * b + 1]);
        put_pixel<Pixels>(o0 + 2 * n * b, y0[2 * b], o);
        put_pixel<Pixels>(o0 + 2 * n * b + n, y0[2 * b + 1], o);
        put_pixel<Pixels>(o1 + 2 * n * b, y1[2 * b], o);
        put_pixel<Pixels>(o1 + 2 * n * b + n, y1[2 * b + 1], o);
    }
}

// A limited-range standard's rows (derivation in rows.h). The quotient of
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

template <PixelFormat Pixels>
inline void put_limited_pixel(std::uint8_t* out, int y, const int (&z)[3])
{
    constexpr bool bgr = Pixels == PixelFormat::bgr24 || Pixels == PixelFormat::bgra;
    out[bgr ? 2 : 0] = limited_channel(y, z[0]);
    out[1] = limited_channel(y, z[1]);
    out[bgr ? 0 : 2] = limited_channel(y, z[2]);
    if constexpr (Pixels == PixelFormat::rgba || Pixels == PixelFormat::bgra)
        out[3] = 255;
}

template <bool Nv21, PixelFormat Pixels, int Form>
void convert_row_pair_limited(const std::uint8_t* y0, const std::uint8_t* y1,
                              const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                              std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr LimitedForm k = limited_forms[Form - first_limited_form];
    for (std::size_t b = 0; b < blocks; ++b) {
        const int u = uv[2 * b + (Nv21 ? 1 : 0)] - 128, v = uv[2 * b + (Nv21 ? 0 : 1)] - 128;
        const int z[3] = {limited_z(0, k.r_v, u, v), limited_z(-k.g_u, -k.g_v, u, v),
                          limited_z(k.b_u, 0, u, v)};
        put_limited_pixel<Pixels>(o0 + 2 * n * b, y0[2 * b], z);
        put_limited_pixel<Pixels>(o0 + 2 * n * b + n, y0[2 * b + 1], z);
        put_limited_pixel<Pixels>(o1 + 2 * n * b, y1[2 * b], z);
        put_limited_pixel<Pixels>(o1 + 2 * n * b + n, y1[2 * b + 1], z);
    }
}

}  // namespace

template <bool Nv21, PixelFormat Pixels, int Form>
void convert_row_pair_portable_as(const std::uint8_t* y0, const std::uint8_t* y1,
                                  const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                  std::size_t blocks)
{
    if constexpr (Form >= first_limited_form)
        convert_row_pair_limited<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
    else
        convert_row_pair_offsets<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
}

#define NUVIRA_PORTABLE_INSTANCE(nv21, pixels, form)                                      \
    template void convert_row_pair_portable_as<nv21, PixelFormat::pixels, form>(          \
        const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,     \
        std::uint8_t*, std::size_t);
#define NUVIRA_PORTABLE_INSTANCES(form)                                                   \
    NUVIRA_PORTABLE_INSTANCE(false, rgb24, form)                                          \
    NUVIRA_PORTABLE_INSTANCE(true, rgb24, form)                                           \
    NUVIRA_PORTABLE_INSTANCE(false, bgr24, form)                                          \
    NUVIRA_PORTABLE_INSTANCE(true, bgr24, form)                                           \
    NUVIRA_PORTABLE_INSTANCE(false, rgba, form)                                           \
    NUVIRA_PORTABLE_INSTANCE(true, rgba, form)                                            \
    NUVIRA_PORTABLE_INSTANCE(false, bgra, form)                                           \
    NUVIRA_PORTABLE_INSTANCE(true, bgra, form)
static_assert(row_form_count == 7);
NUVIRA_PORTABLE_INSTANCES(0)
NUVIRA_PORTABLE_INSTANCES(1)
NUVIRA_PORTABLE_INSTANCES(2)
NUVIRA_PORTABLE_INSTANCES(3)
NUVIRA_PORTABLE_INSTANCES(4)
NUVIRA_PORTABLE_INSTANCES(5)
NUVIRA_PORTABLE_INSTANCES(6)
#undef NUVIRA_PORTABLE_INSTANCES
#undef NUVIRA_PORTABLE_INSTANCE

void convert_row_pair_portable(const std::uint8_t* y0, const std::uint8_t* y1,
                               const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                               std::size_t blocks)
{
    convert_row_pair_portable_as<false, PixelFormat::rgb24>(y0, y1, uv, o0, o1, blocks);
}

NUVIRA_ROW_VARIANTS(portable)

}  // namespace nuvira
