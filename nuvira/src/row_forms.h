// The fixed-point forms of the conversion: every formula the rows compute, as
// integer coefficients and biases with their derivations. The rows take a form
// as data (a template argument), so each standard is one entry of a table here
// and no row knows which standard it converts.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "frame_format.h"

namespace nuvira {

// Integer form of the conversion.
//
// Y is an integer, so trunc(Y + x) clamped to 0..255 equals Y + floor(x)
// clamped to 0..255: both are 0 whenever the sum is negative, and for a sum of
// 0 or more truncation is floor. (For the double formula this also needs the
// rounding of Y + x never to cross an integer; the exhaustive test over all
// 2^24 (Y, U, V) triples shows it never does.) Each channel is therefore Y plus
// a per-block offset, added with saturation:
//   off_r = floor(1.370705 V)                  in -176..174
//   off_g = floor(-0.337633 U - 0.698001 V)    in -132..132
//   off_b = floor(1.732446 U)                  in -222..220
// The offsets come from fixed-point products, floor being an arithmetic shift:
//   off_r = (22458 V) >> 14            22458 = 1.370705 * 2^14, rounded
//   off_b = (28384 U) >> 14            28384 = 1.732446 * 2^14, rounded
//   off_g = (-708068 U - 1463815 V) >> 21
//                                       708068 = 0.337633 * 2^21, 1463815 =
//                                       0.698001 * 2^21, both rounded
// G needs 21 fraction bits: -0.337633 U - 0.698001 V comes within 1.1e-5 of an
// integer (U = -49, V = 28). No bias is added before the shifts: any bias in
// 0..71 for R, 0..31 for B and 0..31 for G (with these coefficients) floors
// every one of the 256 (or 65536) inputs correctly, 0 included, and 0 spares
// the rows an add.
// The exhaustive test proves the whole chain against the double formula.
inline constexpr int r_coef = 22458, rb_shift = 14;
inline constexpr int b_coef = 28384;
inline constexpr int g_u_coef = 708068, g_v_coef = 1463815, g_shift = 21;

// The full-range colour standards have the same shape: with L = Y the value
// Y + C (C the chroma term of the standard) rounded to the nearest, halves
// away from zero, and clamped is Y + floor(C + 1/2) clamped (Y is an integer;
// a sum below 0 clamps to 0 whichever way its half rounds). So they run on the
// same rows with other coefficients and a rounding bias, in the general form
//   off_r = floor(((256 V + r_d) r_v / 2^16 + r_b) / 2^6)
//         = floor(((256 V + r_d) r_v + 2^16 r_b) / 2^22)
//   off_b likewise with U, b_u, b_d, b_b
//   off_g = floor((g_b - g_u U - g_v V) / 2^21)
// which the x86 rows take as a 16x16 high product (r_d added to the operand,
// r_b to the product), the other rows as one 32-bit sum. The default formula
// is the form with no biases. For a standard the coefficients are its terms
// (standard_coefficients) times 2^14 or 2^21, rounded, and the biases half a
// unit (r_b 32, g_b 2^20); a few need a nudge, found by checking every input
// against the exact rational value (the offsets depend on V alone, U alone,
// or the 65536 (U, V) pairs):
//   BT.601  B: 1.772 U is a half at U = +-125 and no bias of 256 r_b alone
//              rounds every U right; r_d 3 with r_b 31 (bias 3 * 29032 +
//              31 * 2^16 = 2118712, 8276.2 in units of 2^-14) does.
//   BT.601  G: a bias of 2^20 + 12..15 (exact halves again); 2^20 + 12.
//   BT.709  G: g_v one above the rounded 981728.
//   BT.2020 G: g_v one above the rounded 1198214.
// The test RowFormsComeFromKrAndKb checks each coefficient against the double
// derivation; the exhaustive test proves the offsets and the rows.
struct OffsetForm {
    int r_v, r_d, r_b;
    int b_u, b_d, b_b;
    int g_u, g_v, g_b;
};

// Indexed by row_form: the default formula, then BT.601, BT.709 and BT.2020
// full range (in the order of Matrix).
inline constexpr OffsetForm offset_forms[] = {
    {r_coef, 0, 0, b_coef, 0, 0, g_u_coef, g_v_coef, 0},
    {22970, 0, 32, 29032, 3, 31, 721706, 1497652, (1 << 20) + 12},
    {25802, 0, 32, 30402, 0, 32, 392847, 981729, 1 << 20},
    {24160, 0, 32, 30825, 0, 32, 345093, 1198215, 1 << 20},
};

// The limited-range standards scale luma by 255/219 = 85/73, so their value is
// no longer Y plus a per-block offset. With Y' = Y - 16 and C the chroma term,
// the value rounded (halves up; the limited range has no exact halves, and
// below 0 the clamp gives 0 whichever way) is
//   floor(85 Y' / 73 + C + 1/2) = floor((85 Y' + 73 C + 73/2) / 73)
//                               = floor((85 Y' + Z) / 73),  Z = floor(73 C + 73/2)
// (85 Y' is an integer, so only the integer part of the rest counts). Z is
// a per-block integer, one per channel, which the rows compute exactly:
//   Z = floor((A_u U + A_v V + B) / 2^28)
// with A the channel's coefficient times 73 * 2^28, rounded, and B = 36.5 * 2^28.
// 28 fraction bits put every Z right: A_u U + A_v V + B is within 2^-29 * 256
// of the real value times 2^28, and the real value comes no closer than
// 2.8e-6 to an integer (BT.2020 G; checking all 65536 (U, V) pairs of every
// channel of every standard found no Z wrong, and the exhaustive test proves
// the rows). The per-pixel quotient by 73 needs 16 bits: 85 Y - 1360 + Z lies
// in -20208..39201, and everything above 32767 clamps to 255 anyway.
struct LimitedForm {
    std::int64_t r_v, b_u, g_u, g_v;  // 73 * 2^28 times the term, rounded
};

inline constexpr int limited_fraction_bits = 28;
inline constexpr std::int64_t limited_bias = std::int64_t(73) << (limited_fraction_bits - 1);

// From Kr and Kb in double arithmetic, as standard_coefficients derives the
// terms (the test RowFormsComeFromKrAndKb compares the two).
constexpr LimitedForm limited_form(double kr, double kb)
{
    const double kg = 1 - kr - kb;
    const double chroma = 255.0 / 224.0;
    const double unit = static_cast<double>(std::int64_t(1) << limited_fraction_bits);
    auto units = [unit](double term) { return static_cast<std::int64_t>(73 * term * unit + 0.5); };
    return {units(2 * (1 - kr) * chroma), units(2 * (1 - kb) * chroma),
            units(2 * kb * (1 - kb) / kg * chroma), units(2 * kr * (1 - kr) / kg * chroma)};
}

// Indexed by matrix.
inline constexpr LimitedForm limited_forms[] = {
    limited_form(0.299, 0.114), limited_form(0.2126, 0.0722), limited_form(0.2627, 0.0593)};

// Forms 4, 5, 6 are BT.601, BT.709 and BT.2020 limited range.
inline constexpr int first_limited_form = 4;
inline constexpr int row_form_count = 7;

// The rows' form of a frame format: 0 for the default formula, 1 + matrix for
// a full-range standard, 4 + matrix for a limited-range one.
constexpr int row_form(const FrameFormat& format)
{
    if (!format.standard)
        return 0;
    return (format.range == Range::full ? 1 : first_limited_form) + static_cast<int>(format.matrix);
}

// A limited-range channel's Z from its coefficients and U, V less 128 (run
// by the portable rows: internal, as the helpers at the end).
namespace {
constexpr int limited_z(std::int64_t a_u, std::int64_t a_v, int u, int v)
{
    return static_cast<int>((a_u * u + a_v * v + limited_bias) >> limited_fraction_bits);
}
}  // namespace

// The extremes of Z over every limited form, channel and (U, V) (Z is
// linear in U and V, so they lie at the corners).
constexpr int limited_z_extreme(bool highest)
{
    int extreme = 0;
    for (const LimitedForm& k : limited_forms)
        for (int u : {-128, 127})
            for (int v : {-128, 127})
                for (int z : {limited_z(0, k.r_v, u, v), limited_z(k.b_u, 0, u, v),
                              limited_z(-k.g_u, -k.g_v, u, v)})
                    if (highest ? z > extreme : z < extreme)
                        extreme = z;
    return extreme;
}

inline constexpr int lowest_limited_z = limited_z_extreme(false);
inline constexpr int highest_limited_z = limited_z_extreme(true);

// The quotient by 73 of n = 85 Y - 1360 + Z as (n * 28729) >> 21, the
// vector rows' 16-bit mulhi(n, 28729) >> 5: a search found it right wherever
// the clamp to 0..255 can tell (n from 0 to 255 * 73 + 72; below 0 and above
// it only the sign and the size count), as the static_assert checks for
// every n of 16 bits and every sum the portable rows form (to 85 * 255 -
// 1360 + highest_limited_z, which is 40207).
inline constexpr int quotient_multiplier = 28729, quotient_shift = 5;

constexpr bool clamp_quotient_is_exact(int from, int to)
{
    for (int n = from; n <= to; ++n) {
        const int q = (n * quotient_multiplier) >> (16 + quotient_shift);
        const int want = n >= 0 ? n / 73 : -1;
        if ((q < 0 ? 0 : q > 255 ? 255 : q) != (want < 0 ? 0 : want > 255 ? 255 : want))
            return false;
    }
    return true;
}
// In pieces for the compiler's step limit.
static_assert(clamp_quotient_is_exact(-32768, -16385) && clamp_quotient_is_exact(-16384, -1) &&
              clamp_quotient_is_exact(0, 16383) && clamp_quotient_is_exact(16384, 32767) &&
              clamp_quotient_is_exact(32768, 85 * 255 - 85 * 16 + highest_limited_z));
// Z - 1360 fits the 16-bit lanes, and no product of the portable rows' n
// leaves 32 bits.
static_assert(lowest_limited_z - 85 * 16 >= -32768 && highest_limited_z - 85 * 16 <= 32767 &&
              (85 * 255 - 85 * 16 + highest_limited_z) <= INT32_MAX / quotient_multiplier);

// The helpers the rows call at run time are internal to each file that
// includes this one: a family's file compiles them for its instruction set,
// and no other file may be handed that copy (rows_symbols_test.sh).
namespace {

// The R or B offset of a chroma byte less 128, in the general form above
// (the 32-bit sum of the portable and NEON rows; it never exceeds 2^31:
// 256 * 128 * 32767 + 2^16 * 63 < 2^30).
constexpr int rb_offset(int x, int coef, int d, int b)
{
    return ((256 * x + d) * coef + 65536 * b) >> 22;
}

constexpr int g_offset(const OffsetForm& k, int u, int v)
{
    return (k.g_b - k.g_u * u - k.g_v * v) >> g_shift;
}

}  // namespace

}  // namespace nuvira
