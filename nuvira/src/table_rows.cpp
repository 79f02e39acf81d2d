// The table-driven rows (see table_rows.h).
#include "table_rows.h"

#include <cmath>

#include "rows.h"

namespace nuvira {

namespace {

inline std::uint8_t clamp_channel(std::int64_t sum)
{
    const std::int64_t v = sum >> ConversionTables::fraction_bits;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct BlockTerms {
    std::int64_t r, g, b;
};

// One pixel in the layout the template arguments give (compile-time offsets,
// so each layout's loop keeps its stores at fixed positions).
template <int Bytes, int R, int G, int B, int Alpha>
inline void put_pixel(std::uint8_t* out, std::int64_t luma, BlockTerms t)
{
    out[R] = clamp_channel(luma + t.r);
    out[G] = clamp_channel(luma + t.g);
    out[B] = clamp_channel(luma + t.b);
    if constexpr (Alpha >= 0)
        out[Alpha] = 255;
}

template <int Bytes, int R, int G, int B, int Alpha>
void convert_rows(const ConversionTables& t, const std::uint8_t* y0, const std::uint8_t* y1,
                  const std::uint8_t* c, std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    for (std::size_t k = 0; k < blocks; ++k) {
        const int c0 = c[2 * k], c1 = c[2 * k + 1];
        const BlockTerms terms = {t.chroma[0][0][c0] + t.chroma[0][1][c1],
                                  t.chroma[1][0][c0] + t.chroma[1][1][c1],
                                  t.chroma[2][0][c0] + t.chroma[2][1][c1]};
        put_pixel<Bytes, R, G, B, Alpha>(o0 + 2 * Bytes * k, t.luma[y0[2 * k]], terms);
        put_pixel<Bytes, R, G, B, Alpha>(o0 + 2 * Bytes * k + Bytes, t.luma[y0[2 * k + 1]], terms);
        put_pixel<Bytes, R, G, B, Alpha>(o1 + 2 * Bytes * k, t.luma[y1[2 * k]], terms);
        put_pixel<Bytes, R, G, B, Alpha>(o1 + 2 * Bytes * k + Bytes, t.luma[y1[2 * k + 1]], terms);
    }
}

constexpr std::int64_t one = std::int64_t(1) << ConversionTables::fraction_bits;

// A real term in table units, rounded to the nearest.
std::int64_t table_units(double term)
{
    return std::llround(term * static_cast<double>(one));
}

// The default formula's integer form (rows.h) in table units: Y times 2^40
// is a whole multiple of 2^40, so the sum's shift gives Y plus the floor of
// each fixed-point offset, exactly as the byte rows add them.
void build_default_tables(ConversionTables& t)
{
    constexpr std::int64_t rb_unit = std::int64_t(1) << (ConversionTables::fraction_bits - rb_shift);
    constexpr std::int64_t g_unit = std::int64_t(1) << (ConversionTables::fraction_bits - g_shift);
    for (int i = 0; i < 256; ++i) {
        const std::int64_t x = i - 128;
        t.luma[i] = i * one;
        t.chroma[0][0][i] = 0;
        t.chroma[0][1][i] = r_coef * x * rb_unit;
        t.chroma[1][0][i] = -g_u_coef * x * g_unit;
        t.chroma[1][1][i] = -g_v_coef * x * g_unit;
        t.chroma[2][0][i] = b_coef * x * rb_unit;
        t.chroma[2][1][i] = 0;
    }
}

// A standard's terms, each rounded to table units. The luma entry carries the
// rounding: half a unit (round to nearest) and 16 units more, so that a value
// exactly half way (BT.601's decimal coefficients give some in full range)
// rounds up, away from zero, whatever the last units of its rounded terms;
// below 0 the clamp gives 0 either way.
void build_standard_tables(Matrix matrix, Range range, ConversionTables& t)
{
    const StandardCoefficients k = standard_coefficients(matrix, range);
    const int luma_floor = range == Range::limited ? 16 : 0;
    for (int i = 0; i < 256; ++i) {
        const double x = i - 128;
        t.luma[i] = table_units(k.luma * (i - luma_floor)) + one / 2 + 16;
        t.chroma[0][0][i] = 0;
        t.chroma[0][1][i] = table_units(k.r_v * x);
        t.chroma[1][0][i] = table_units(-k.g_u * x);
        t.chroma[1][1][i] = table_units(-k.g_v * x);
        t.chroma[2][0][i] = table_units(k.b_u * x);
        t.chroma[2][1][i] = 0;
    }
}

}  // namespace

void build_conversion_tables(const FrameFormat& format, ConversionTables& tables)
{
    if (format.standard)
        build_standard_tables(format.matrix, format.range, tables);
    else
        build_default_tables(tables);
    // NV21 holds V before U: the terms swap places.
    if (format.nv21)
        for (auto& channel : tables.chroma)
            for (int i = 0; i < 256; ++i) {
                const std::int64_t first = channel[0][i];
                channel[0][i] = channel[1][i];
                channel[1][i] = first;
            }
}

void convert_row_pair_tables(const ConversionTables& tables, PixelFormat pixels,
                             const std::uint8_t* y0, const std::uint8_t* y1,
                             const std::uint8_t* c, std::uint8_t* o0, std::uint8_t* o1,
                             std::size_t blocks)
{
    switch (pixels) {
    case PixelFormat::rgb24: convert_rows<3, 0, 1, 2, -1>(tables, y0, y1, c, o0, o1, blocks); break;
    case PixelFormat::bgr24: convert_rows<3, 2, 1, 0, -1>(tables, y0, y1, c, o0, o1, blocks); break;
    case PixelFormat::rgba: convert_rows<4, 0, 1, 2, 3>(tables, y0, y1, c, o0, o1, blocks); break;
    case PixelFormat::bgra: convert_rows<4, 2, 1, 0, 3>(tables, y0, y1, c, o0, o1, blocks); break;
    }
}

}  // namespace nuvira
