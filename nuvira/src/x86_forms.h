// The forms of row_forms.h as the x86 rows (SSE2, SSSE3, AVX2, AVX-512)
// compute them in 16-bit lanes: coefficient pairs for madd, the G
// coefficients split in two, the limited forms' coefficients in three pieces
// and the short forms of their R and B. Compile-time values, shared by the
// instruction sets' files and internal to each.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "row_forms.h"

namespace nuvira {
namespace {

// A coefficient pair for madd (_mm_madd_epi16 and its wider forms) on (U, V)
// 16-bit pairs.
constexpr int madd_pair(int u_coef, int v_coef)
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(v_coef)) << 16 |
                            static_cast<std::uint16_t>(u_coef));
}

// The vector rows compute the offsets in 16-bit lanes:
// - R and B from the high half of a 16x16 product: with the operand scaled by
//   256, mulhi(256 V, 22458) = floor(22458 V / 256), and >> 6 more gives
//   (22458 V) >> 14.
// - G in 32-bit lanes by madd on (U, V) pairs, its 21-bit coefficients split
//   as c = 256 hi + lo to fit the 16-bit multiplier.
// The forms of row_forms.h: R and B as (mulhi(256 x + d, c) + b) >> 6, the
// operand within 16 bits (256 * 127 + d <= 32767); G's coefficients split
// as c = 256 hi + lo.
constexpr bool forms_fit_the_rows()
{
    for (const OffsetForm& k : offset_forms)
        if (k.r_v > 32767 || k.b_u > 32767 || k.r_d < 0 || k.r_d > 255 || k.b_d < 0 ||
            k.b_d > 255 || k.g_u / 256 > 32767 || k.g_v / 256 > 32767)
            return false;
    return rb_shift == 8 + 6;
}
static_assert(forms_fit_the_rows());

// G's madd pairs of a form: the high and the low halves of -g_u and -g_v.
constexpr int green_high_pair(const OffsetForm& k)
{
    return madd_pair(-(k.g_u / 256), -(k.g_v / 256));
}

constexpr int green_low_pair(const OffsetForm& k)
{
    return madd_pair(-(k.g_u % 256), -(k.g_v % 256));
}

// ---- The limited-range standards (row_forms.h): per block, G's Z (R's and
// B's: the short forms below) in 32-bit lanes by madd on (U, V) pairs, the
// 42-bit coefficients in three pieces A = 2^28 a2 + 2^14 a1 + a0 (a0, a1 in
// 0..2^14 - 1, a2 the integer part, -148..147) so that every product fits the
// 16-bit multiplier and every madd sum stays below 2^23:
//   Z = floor((2^28 m2 + 2^14 m1 + m0 + B) / 2^28)
//     = m2 + b2 + floor((m1 + b1 + floor((m0 + b0) / 2^14)) / 2^14)
// with m_i the madds and B = 2^28 b2 + 2^14 b1 + b0 (b0 is 0). Per pixel,
// floor((85 Y - 1360 + Z) / 73) in 16-bit lanes: the sum added with signed
// saturation (at 32767 the quotient is 448, clamped to 255 as the real one),
// and the quotient by 73 as mulhi(n, 28729) >> 5 (row_forms.h). Z - 1360 fits
// 16 bits (row_forms.h), so packs keeps it; below 0 every sum clamps to 0, and
// a sum saturated at 32767 gives 448 where the real one gives more.

constexpr int piece(std::int64_t a, int i)
{
    return static_cast<int>(i == 2 ? a >> 28 : (a >> (14 * i)) & 0x3FFF);
}

// The madd pair of piece i of a channel's coefficients.
constexpr int piece_pair(std::int64_t a_u, std::int64_t a_v, int i)
{
    return madd_pair(piece(a_u, i), piece(a_v, i));
}

constexpr int bias_piece(int i)
{
    return piece(limited_bias, i);
}
static_assert(limited_fraction_bits == 28 && bias_piece(0) == 0);

// R and B depend on one chroma byte each and need less precision than G: their
// Z is (c x + b) >> 15 for x = V - 128 or U - 128, one madd on (256 x, x)
// pairs with c split as 256 hi + lo. c is the coefficient to 15 fraction
// bits, nudged by at most 3 where rounding alone misses, and b the bias
// 36.5 * 2^15 moved by the least that makes every one of the 256 x give the
// Z of row_forms.h (the search below checks them all, so a form it returns is
// exact by construction).
struct ShortZ {
    int c, b;  // b is 0 when no form was found
};

inline constexpr int short_z_bits = 15;

constexpr bool short_z_is_exact(std::int64_t a, int c, int b)
{
    for (int x = -128; x <= 127; ++x)
        if (((std::int64_t(c) * x + b) >> short_z_bits) != limited_z(0, a, 0, x))
            return false;
    return true;
}

constexpr ShortZ short_z(std::int64_t a)
{
    constexpr int drop = limited_fraction_bits - short_z_bits;
    const int c0 = static_cast<int>((a + (std::int64_t(1) << (drop - 1))) >> drop);
    const int b0 = 73 << (short_z_bits - 1);
    for (int dc : {0, 1, -1, 2, -2, 3, -3})
        for (int db = 0; db <= 256; ++db)
            for (int b : {b0 + db, b0 - db})
                if (short_z_is_exact(a, c0 + dc, b))
                    return {c0 + dc, b};
    return {0, 0};
}

// The short forms of a limited form's R and B (searched once per form).
template <LimitedForm K> inline constexpr ShortZ short_z_r = short_z(K.r_v);
template <LimitedForm K> inline constexpr ShortZ short_z_b = short_z(K.b_u);

// The madd pair (hi, lo) of a short form, and its bias with the luma's offset
// 85 * 16 folded in.
constexpr int short_z_pair(const ShortZ& z)
{
    return madd_pair(z.c >> 8, z.c & 0xFF);
}

constexpr int short_z_bias(const ShortZ& z)
{
    return z.b - (85 * 16 << short_z_bits);
}

// Every limited form's R and B have a short form whose high piece fits the
// multiplier and whose sums (with the luma's offset folded in) stay in 32 bits.
constexpr bool short_forms_fit(const ShortZ& z)
{
    return z.b != 0 && z.c > 0 && z.c / 256 <= 32767 &&
           std::int64_t(z.c) * 128 + z.b < (std::int64_t(1) << 31) &&
           -std::int64_t(z.c) * 128 + z.b - (std::int64_t(85 * 16) << short_z_bits) >
               -(std::int64_t(1) << 31);
}
static_assert(short_forms_fit(short_z_r<limited_forms[0]>) &&
              short_forms_fit(short_z_b<limited_forms[0]>) &&
              short_forms_fit(short_z_r<limited_forms[1]>) &&
              short_forms_fit(short_z_b<limited_forms[1]>) &&
              short_forms_fit(short_z_r<limited_forms[2]>) &&
              short_forms_fit(short_z_b<limited_forms[2]>));

}  // namespace
}  // namespace nuvira
