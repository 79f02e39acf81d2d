// The conversion's frame formats: colour standards and ranges, NV21, output
// layouts and strides, against an exact reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frames.h"
#include "nv12_to_rgb.h"
#include "row_forms.h"

namespace nuvira {
namespace {

// Every standard and range, with Kr and Kb in ten-thousandths for the exact
// reference and as the decimals the double formula starts from.
struct Standard {
    const char* name;
    Matrix matrix;
    Range range;
    std::int64_t kr, kb;  // / 10000
    double kr_double, kb_double;
};

const Standard standards[] = {
    {"bt601 limited", Matrix::bt601, Range::limited, 2990, 1140, 0.299, 0.114},
    {"bt601 full", Matrix::bt601, Range::full, 2990, 1140, 0.299, 0.114},
    {"bt709 limited", Matrix::bt709, Range::limited, 2126, 722, 0.2126, 0.0722},
    {"bt709 full", Matrix::bt709, Range::full, 2126, 722, 0.2126, 0.0722},
    {"bt2020 limited", Matrix::bt2020, Range::limited, 2627, 593, 0.2627, 0.0593},
    {"bt2020 full", Matrix::bt2020, Range::full, 2627, 593, 0.2627, 0.0593},
};

// The paths this build and CPU have.
std::vector<ConversionPath> available_paths()
{
    std::vector<ConversionPath> paths;
    for (ConversionPath path : all_conversion_paths)
        if (conversion_path_available(path))
            paths.push_back(path);
    return paths;
}

FrameFormat standard_format(const Standard& s)
{
    FrameFormat f;
    f.standard = true;
    f.matrix = s.matrix;
    f.range = s.range;
    return f;
}

// The standard's formula in exact rational arithmetic: every channel is
// numerator / d, the numerator a sum of integer terms (Kr = a / T, Kb = b / T,
// Kg = g / T with T = 10000; limited range multiplies everything by 219 * 224
// to clear 255 / 219 and 255 / 224).
struct ExactForm {
    std::int64_t d;
    std::int64_t luma[256];                               // L(Y) * d
    std::int64_t r_v[256], g_u[256], g_v[256], b_u[256];  // coefficient * (byte - 128) * d
};

ExactForm exact_form(const Standard& s)
{
    const std::int64_t t = 10000, a = s.kr, b = s.kb, g = t - a - b;
    const bool limited = s.range == Range::limited;
    const std::int64_t luma_scale = limited ? 255 * 224 * t * g : t * g;
    const std::int64_t chroma_scale = limited ? 255 * 219 : 1;
    ExactForm e{};
    e.d = limited ? 219 * 224 * t * g : t * g;
    for (int i = 0; i < 256; ++i) {
        const std::int64_t x = i - 128;
        e.luma[i] = (i - (limited ? 16 : 0)) * luma_scale;
        e.r_v[i] = 2 * (t - a) * g * chroma_scale * x;
        e.g_u[i] = 2 * b * (t - b) * chroma_scale * x;
        e.g_v[i] = 2 * a * (t - a) * chroma_scale * x;
        e.b_u[i] = 2 * (t - b) * g * chroma_scale * x;
    }
    return e;
}

bool exactly_half(std::int64_t n, std::int64_t d)
{
    return n >= 0 && (2 * n) % (2 * d) == d;
}

TEST(Standards, CoefficientsFromKrAndKb)
{
    struct Case {
        Matrix matrix;
        Range range;
        double luma, r_v, g_u, g_v, b_u;
    };
    const Case cases[] = {
        {Matrix::bt601, Range::limited, 1.164384, 1.596027, 0.391762, 0.812968, 2.017232},
        {Matrix::bt709, Range::limited, 1.164384, 1.792741, 0.213249, 0.532909, 2.112402},
        {Matrix::bt601, Range::full, 1, 1.402, 0.344136, 0.714136, 1.772},
        {Matrix::bt2020, Range::full, 1, 1.4746, 0.164553, 0.571353, 1.8814},
    };
    for (const Case& c : cases) {
        StandardCoefficients k = standard_coefficients(c.matrix, c.range);
        SCOPED_TRACE(static_cast<int>(c.matrix) * 2 + static_cast<int>(c.range));
        EXPECT_NEAR(k.luma, c.luma, 5e-7);
        EXPECT_NEAR(k.r_v, c.r_v, 5e-7);
        EXPECT_NEAR(k.g_u, c.g_u, 5e-7);
        EXPECT_NEAR(k.g_v, c.g_v, 5e-7);
        EXPECT_NEAR(k.b_u, c.b_u, 5e-7);
    }
}

// The rows' integer coefficients are the double derivation's terms, rounded:
// full range times 2^14 (R, B) or 2^21 (G), but for the nudges row_forms.h gives,
// their rounding biases within a small part of a unit of half a unit;
// limited range times 73 * 2^28. (The exhaustive test proves them exact;
// this ties them to Kr and Kb.)
TEST(Standards, RowFormsComeFromKrAndKb)
{
    struct Nudge {
        Matrix matrix;
        int g_v;  // the coefficient less the rounded term
    };
    const Nudge nudges[] = {{Matrix::bt601, 0}, {Matrix::bt709, 1}, {Matrix::bt2020, 1}};
    for (const Nudge& n : nudges) {
        const StandardCoefficients k = standard_coefficients(n.matrix, Range::full);
        FrameFormat f;
        f.standard = true;
        f.matrix = n.matrix;
        f.range = Range::full;
        ASSERT_GT(row_form(f), 0);
        const OffsetForm& form = offset_forms[row_form(f)];
        SCOPED_TRACE(static_cast<int>(n.matrix));
        EXPECT_EQ(form.r_v, std::llround(k.r_v * (1 << 14)));
        EXPECT_EQ(form.b_u, std::llround(k.b_u * (1 << 14)));
        EXPECT_EQ(form.g_u, std::llround(k.g_u * (1 << 21)));
        EXPECT_EQ(form.g_v, std::llround(k.g_v * (1 << 21)) + n.g_v);
        // Biases in units of 2^-22 (R, B) and 2^-21 (G).
        EXPECT_LE(std::abs(form.r_d * form.r_v + 65536 * form.r_b - (1 << 21)), 1 << 15);
        EXPECT_LE(std::abs(form.b_d * form.b_u + 65536 * form.b_b - (1 << 21)), 1 << 15);
        EXPECT_LE(std::abs(form.g_b - (1 << 20)), 16);
    }
    for (Matrix m : {Matrix::bt601, Matrix::bt709, Matrix::bt2020}) {
        const StandardCoefficients k = standard_coefficients(m, Range::limited);
        FrameFormat f;
        f.standard = true;
        f.matrix = m;
        ASSERT_GE(row_form(f), first_limited_form);
        const LimitedForm& form = limited_forms[row_form(f) - first_limited_form];
        SCOPED_TRACE(static_cast<int>(m));
        const double unit = 73.0 * (1 << 28);
        EXPECT_EQ(form.r_v, std::llround(k.r_v * unit));
        EXPECT_EQ(form.b_u, std::llround(k.b_u * unit));
        EXPECT_EQ(form.g_u, std::llround(k.g_u * unit));
        EXPECT_EQ(form.g_v, std::llround(k.g_v * unit));
    }
    EXPECT_EQ(row_form(FrameFormat{}), 0);
}

// The exact values of one channel for luma 0..255 over a fixed chroma term:
// the numerator rises by the same step from one luma to the next, so the
// quotient and remainder of (2 n + d) / (2 d) (n / d rounded, halves up)
// follow by additions from the first; below 0 everything clamps to 0.
void exact_channel(const ExactForm& e, std::int64_t chroma_term, std::uint8_t* out,
                   std::size_t out_step)
{
    const std::int64_t den = 2 * e.d;
    const std::int64_t num = 2 * (e.luma[0] + chroma_term) + e.d;
    std::int64_t q = num / den, r = num % den;
    if (r < 0) {
        r += den;
        --q;
    }
    const std::int64_t step = 2 * (e.luma[1] - e.luma[0]);
    const std::int64_t step_q = step / den, step_r = step % den;
    for (int y = 0; y < 256; ++y) {
        out[y * out_step] = static_cast<std::uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
        q += step_q;
        r += step_r;
        if (r >= den) {
            r -= den;
            ++q;
        }
    }
}

// The exact conversion of every (Y, U, V) as a table: 3 bytes for every
// Y of every (U, V), at ((U * 256 + V) * 256 + Y) * 3.
Bytes exact_table(const ExactForm& e)
{
    Bytes table((std::size_t(1) << 24) * 3);
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            std::uint8_t* at = &table[(static_cast<std::size_t>(u) * 256 + v) * 256 * 3];
            exact_channel(e, e.r_v[v], at, 3);
            exact_channel(e, -e.g_u[u] - e.g_v[v], at + 1, 3);
            exact_channel(e, e.b_u[u], at + 2, 3);
        }
    return table;
}

// The formula as written, in double arithmetic, halves away from zero.
struct DoubleForm {
    bool limited;
    double kr, kb, kg;
};

// std::round and clamped to 0..255, without a library call (|x| < 1000, so
// x - trunc(x) is exact).
std::uint8_t round_double(double x)
{
    std::int64_t r = static_cast<std::int64_t>(x);
    const double fraction = x - static_cast<double>(r);
    if (fraction >= 0.5)
        ++r;
    else if (fraction <= -0.5)
        --r;
    return static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

double double_luma(const DoubleForm& f, int y)
{
    return f.limited ? (y - 16) * 255.0 / 219.0 : y;
}

double double_chroma(const DoubleForm& f, int byte)
{
    return f.limited ? (byte - 128) * 255.0 / 224.0 : byte - 128;
}

// The double formula agrees with the exact one on every triple except where
// the exact value is a half, which double arithmetic may put on either side
// (BT.601's decimal weights give such values in full range); there the
// conversion follows the rule, halves away from zero. R and B depend on
// two of the three bytes, G on all three.
// IEEE double arithmetic without contraction gives the same values on every
// processor and in every build, so the check runs in the plain host build
// alone: under the ARM build's emulator its 10^8 double evaluations take
// minutes, and the sanitizers have no memory to watch in it. Those builds
// check every row function against the exact values (EveryTripleIsExact).
TEST(Standards, DoubleFormulaAgreesExceptAtExactHalves)
{
#if defined(__arm__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the plain host build's: the same IEEE arithmetic everywhere";
#endif
    for (const Standard& s : standards) {
        SCOPED_TRACE(s.name);
        const ExactForm e = exact_form(s);
        const Bytes exact = exact_table(e);
        const DoubleForm f = {s.range == Range::limited, s.kr_double, s.kb_double,
                              1 - s.kr_double - s.kb_double};
        const double r_v = 2 * (1 - f.kr), b_u = 2 * (1 - f.kb);
        const double g_u = 2 * f.kb * (1 - f.kb) / f.kg, g_v = 2 * f.kr * (1 - f.kr) / f.kg;
        double x[256];
        for (int c = 0; c < 256; ++c)
            x[c] = double_chroma(f, c);
        std::size_t halves = 0, mismatches = 0;
        auto check = [&](int y, int u, int v, int channel, double value, std::int64_t n) {
            const std::uint8_t want =
                exact[((static_cast<std::size_t>(u) * 256 + v) * 256 + y) * 3 + channel];
            if (round_double(value) == want)
                return;
            if (exactly_half(n, e.d))
                ++halves;
            else if (++mismatches <= 5)
                ADD_FAILURE() << "Y " << y << " U " << u << " V " << v << " channel " << channel;
        };
        double l[256];
        for (int y = 0; y < 256; ++y)
            l[y] = double_luma(f, y);
        // Luma innermost: the exact table's order.
        for (int c = 0; c < 256; ++c)
            for (int y = 0; y < 256; ++y) {
                check(y, 0, c, 0, l[y] + r_v * x[c], e.luma[y] + e.r_v[c]);
                check(y, c, 0, 2, l[y] + b_u * x[c], e.luma[y] + e.b_u[c]);
            }
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v)
                for (int y = 0; y < 256; ++y)
                    check(y, u, v, 1, l[y] - g_u * x[u] - g_v * x[v],
                          e.luma[y] - e.g_u[u] - e.g_v[v]);
        std::printf("%s: %zu exact halves where double arithmetic rounds the other way\n", s.name,
                    halves);
        EXPECT_EQ(mismatches, 0u);
    }
}

// Every (Y, U, V) triple of every standard and range on every row function
// this CPU has, against the exact formula.
TEST(Standards, EveryTripleIsExact)
{
    constexpr int size = every_triple_size;
    const Bytes nv12 = every_triple_frame();
    const std::uint8_t* chroma = nv12.data() + static_cast<std::size_t>(size) * size;
    Bytes rgb(rgb_frame_bytes(size, size));
    for (const Standard& s : standards) {
        SCOPED_TRACE(s.name);
        const Bytes want = exact_table(exact_form(s));
        for (ConversionPath path : available_paths()) {
            std::printf("checking %s on the %s rows\n", s.name, conversion_path_name(path));
            std::fill(rgb.begin(), rgb.end(), 0);
            ASSERT_EQ(
                convert_frame_on(path, standard_format(s), nv12.data(), rgb.data(), size, size), 0);
            std::size_t mismatches = 0;
            for (std::size_t p = 0; p < rgb.size() / 3; ++p) {
                const std::size_t i = p / size, j = p % size;
                const std::size_t k = i / 2 * size + j / 2 * 2;
                const std::uint8_t* w =
                    &want[((static_cast<std::size_t>(chroma[k]) * 256 + chroma[k + 1]) * 256 +
                           nv12[p]) *
                          3];
                const std::uint8_t* got = &rgb[p * 3];
                if (std::memcmp(got, w, 3) != 0 && ++mismatches <= 5)
                    ADD_FAILURE() << conversion_path_name(path) << ": Y " << int(nv12[p]) << " U "
                                  << int(chroma[k]) << " V " << int(chroma[k + 1]) << ": got "
                                  << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                                  << " want " << int(w[0]) << "," << int(w[1]) << "," << int(w[2]);
            }
            EXPECT_EQ(mismatches, 0u) << conversion_path_name(path);
        }
    }
}

// ---- Layouts, NV21 and strides, against the RGB24 NV12 conversion ----

// The default formula and every standard.
std::vector<FrameFormat> every_formula()
{
    std::vector<FrameFormat> formats(1);
    for (const Standard& s : standards)
        formats.push_back(standard_format(s));
    return formats;
}

// Frame shapes narrower than a vector step and with tails of every kind.
const std::array<std::array<int, 2>, 5> shapes = {{{2, 2}, {6, 4}, {34, 6}, {130, 4}, {254, 2}}};

Bytes convert(ConversionPath path, const FrameFormat& format, const Bytes& src, int w, int h)
{
    Bytes out(output_frame_bytes(format, w, h), 0xAB);
    EXPECT_EQ(convert_frame_on(path, format, src.data(), out.data(), w, h), 0);
    return out;
}

TEST(FrameFormats, LayoutsReorderTheSamePixels)
{
    struct Layout {
        PixelFormat pixels;
        std::vector<int> from;  // per output byte: the RGB24 channel, or -1 for alpha 255
    };
    const Layout layouts[] = {{PixelFormat::bgr24, {2, 1, 0}},
                              {PixelFormat::rgba, {0, 1, 2, -1}},
                              {PixelFormat::bgra, {2, 1, 0, -1}}};
    for (const FrameFormat& base : every_formula())
        for (auto [w, h] : shapes) {
            Bytes nv12 = patterned_frame(w, h);
            for (ConversionPath path : all_conversion_paths) {
                if (!conversion_path_available(path))
                    continue;
                Bytes rgb = convert(path, base, nv12, w, h);
                for (const Layout& l : layouts) {
                    FrameFormat f = base;
                    f.pixels = l.pixels;
                    Bytes want;
                    for (std::size_t p = 0; p < rgb.size(); p += 3)
                        for (int c : l.from)
                            want.push_back(c < 0 ? 255 : rgb[p + c]);
                    EXPECT_EQ(convert(path, f, nv12, w, h), want)
                        << w << "x" << h << " " << conversion_path_name(path) << " layout "
                        << static_cast<int>(l.pixels) << " standard " << base.standard;
                }
            }
        }
}

TEST(FrameFormats, Nv21IsNv12WithTheChromaBytesSwapped)
{
    for (FrameFormat f : every_formula())
        for (auto [w, h] : shapes) {
            Bytes nv12 = patterned_frame(w, h);
            Bytes nv21 = nv12;
            for (std::size_t k = static_cast<std::size_t>(w) * h; k < nv21.size(); k += 2)
                std::swap(nv21[k], nv21[k + 1]);
            for (ConversionPath path : all_conversion_paths) {
                if (!conversion_path_available(path))
                    continue;
                Bytes want = convert(path, f, nv12, w, h);
                f.nv21 = true;
                EXPECT_EQ(convert(path, f, nv21, w, h), want)
                    << w << "x" << h << " " << conversion_path_name(path);
                f.nv21 = false;
            }
        }
}

// Rows padded to the stride, the padding full of bytes that would show: the
// output equals the unpadded frame's. Exact-sized buffers let the sanitizers
// see any read past the last row's padding.
TEST(FrameFormats, StridePaddingIsNeverRead)
{
    for (FrameFormat f : every_formula())
        for (auto [w, h] : shapes)
            for (int pad : {1, 3, 64}) {
                Bytes nv12 = patterned_frame(w, h);
                const int stride = w + pad;
                Bytes padded(static_cast<std::size_t>(stride) * h / 2 * 3, 0xFF);
                for (int row = 0; row < h * 3 / 2; ++row)
                    std::memcpy(&padded[static_cast<std::size_t>(row) * stride],
                                &nv12[static_cast<std::size_t>(row) * w],
                                static_cast<std::size_t>(w));
                for (std::size_t k = 0; k < padded.size(); ++k)
                    if (k % static_cast<std::size_t>(stride) >= static_cast<std::size_t>(w))
                        padded[k] = static_cast<std::uint8_t>(k * 37);
                for (ConversionPath path : all_conversion_paths) {
                    if (!conversion_path_available(path))
                        continue;
                    f.stride = 0;
                    Bytes want = convert(path, f, nv12, w, h);
                    f.stride = stride;
                    ASSERT_EQ(input_frame_bytes(f, w, h), padded.size());
                    EXPECT_EQ(convert(path, f, padded, w, h), want)
                        << w << "x" << h << " stride " << stride << " "
                        << conversion_path_name(path);
                }
            }
}

TEST(FrameFormats, LayoutLimits)
{
    struct Case {
        int width, height, stride;
        PixelFormat pixels;
        FrameSizeCheck want;
        std::size_t input, output;
    };
    const Case cases[] = {
        {4, 2, 0, PixelFormat::rgb24, FrameSizeCheck::ok, 12, 24},
        {4, 2, 4, PixelFormat::rgba, FrameSizeCheck::ok, 12, 32},
        {4, 2, 7, PixelFormat::bgr24, FrameSizeCheck::ok, 21, 24},
        {4, 2, 3, PixelFormat::rgb24, FrameSizeCheck::stride_too_small, 0, 0},
        {3, 2, 8, PixelFormat::rgb24, FrameSizeCheck::odd, 0, 0},
        {0, 2, 8, PixelFormat::rgb24, FrameSizeCheck::not_positive, 0, 0},
        // 1431655764 * 2 / 2 * 3 = 4294967292 > INT32_MAX; 715827882 * 3 fits.
        {2, 2, 715827882, PixelFormat::rgb24, FrameSizeCheck::ok, 2147483646, 12},
        {2, 2, 715827883, PixelFormat::rgb24, FrameSizeCheck::layout_too_large, 0, 0},
        // 2 * 268435456 * 4 = 2^31 does not fit; * 3 does.
        {2, 268435456, 0, PixelFormat::rgb24, FrameSizeCheck::ok, 805306368, 1610612736},
        {2, 268435456, 0, PixelFormat::bgra, FrameSizeCheck::layout_too_large, 0, 0},
        {2, 357913942, 0, PixelFormat::rgb24, FrameSizeCheck::too_large, 0, 0},
    };
    for (const Case& c : cases) {
        FrameFormat f;
        f.stride = c.stride;
        f.pixels = c.pixels;
        EXPECT_EQ(check_frame_layout(f, c.width, c.height), c.want)
            << c.width << "x" << c.height << " stride " << c.stride;
        if (c.want == FrameSizeCheck::ok) {
            EXPECT_EQ(input_frame_bytes(f, c.width, c.height), c.input);
            EXPECT_EQ(output_frame_bytes(f, c.width, c.height), c.output);
        }
    }
    Bytes src(12), dst(24, 0xAB);
    FrameFormat narrow;
    narrow.stride = 3;
    EXPECT_EQ(convert_frame(narrow, src.data(), dst.data(), 4, 2), -1);
    EXPECT_EQ(dst, Bytes(24, 0xAB));
}

}  // namespace
}  // namespace nuvira
