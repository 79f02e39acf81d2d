// The ARM vector rows: NEON, 8 blocks (16 pixels a row) per step.
#include "rows.h"

#if NUVIRA_ROWS_NEON

// Everything in this file is compiled for NEON whatever the build's base FPU
// and runs only where the kernel reports NEON, so one binary serves every
// ARMv7 board.
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#include <arm_neon.h>

namespace nuvira {

namespace {

// One channel's offsets for 8 blocks as two byte vectors, one per pixel: the
// part above 0 and the part below 0, for a saturating add and subtract.
// The offsets come in 32-bit lanes, blocks 0,2,4,6 (even) and 1,3,5,7 (odd).
struct ByteOffsets {
    uint8x16_t add, sub;
};

inline uint8x16_t per_pixel_bytes(int32x4_t even, int32x4_t odd)
{
    // 16-bit lanes in block order, then each byte doubled for the block's
    // two pixels; every value is 0..255.
    uint16x8_t blocks = vreinterpretq_u16_s32(vorrq_s32(even, vshlq_n_s32(odd, 16)));
    return vreinterpretq_u8_u16(vorrq_u16(blocks, vshlq_n_u16(blocks, 8)));
}

inline ByteOffsets byte_offsets(int32x4_t even, int32x4_t odd)
{
    const int32x4_t zero = vdupq_n_s32(0);
    return {per_pixel_bytes(vmaxq_s32(even, zero), vmaxq_s32(odd, zero)),
            per_pixel_bytes(vmaxq_s32(vnegq_s32(even), zero), vmaxq_s32(vnegq_s32(odd), zero))};
}

inline uint8x16_t add_offset(uint8x16_t y, ByteOffsets o)
{
    return vqsubq_u8(vqaddq_u8(y, o.add), o.sub);
}

// U or V less 128 from one byte of each 32-bit lane (the byte at the bottom).
inline int32x4_t chroma_byte(uint32x4_t bytes)
{
    return vsubq_s32(vreinterpretq_s32_u32(vandq_u32(bytes, vdupq_n_u32(0xFF))), vdupq_n_s32(128));
}

// The offsets of rows.h, one block per 32-bit lane: an R or B offset as
// ((256 x + d) c + 2^16 b) >> 22 = (x (256 c) + (d c + 2^16 b)) >> 22.
template <int C, int D, int B>
inline int32x4_t red_blue(int32x4_t x)
{
    return vshrq_n_s32(vmlaq_s32(vdupq_n_s32(D * C + 65536 * B), x, vdupq_n_s32(256 * C)), 22);
}

template <int Form>
inline int32x4_t green(int32x4_t u, int32x4_t v)
{
    constexpr OffsetForm k = offset_forms[Form];
    int32x4_t sum = vmlaq_s32(vmlaq_s32(vdupq_n_s32(k.g_b), u, vdupq_n_s32(-k.g_u)), v,
                              vdupq_n_s32(-k.g_v));
    return vshrq_n_s32(sum, g_shift);
}

// ---- The limited-range standards (rows.h) ----

// Z - 1360 of one channel for four blocks, one per 32-bit lane, from U and V
// less 128: the 42-bit coefficients in the three pieces of the x86 rows
// (A = 2^28 a2 + 2^14 a1 + a0), each sum within 32 bits.
constexpr int piece(std::int64_t a, int i)
{
    return static_cast<int>(i == 2 ? a >> 28 : (a >> (14 * i)) & 0x3FFF);
}

template <std::int64_t AU, std::int64_t AV>
inline int32x4_t limited_z(int32x4_t u, int32x4_t v)
{
    static_assert(limited_fraction_bits == 28 && piece(limited_bias, 0) == 0);
    auto madd = [&](int i) {
        return vmlaq_s32(vmulq_s32(u, vdupq_n_s32(piece(AU, i))), v, vdupq_n_s32(piece(AV, i)));
    };
    int32x4_t t = vaddq_s32(vaddq_s32(madd(1), vshrq_n_s32(madd(0), 14)),
                            vdupq_n_s32(piece(limited_bias, 1)));
    return vaddq_s32(vaddq_s32(madd(2), vshrq_n_s32(t, 14)),
                     vdupq_n_s32(piece(limited_bias, 2) - 85 * 16));
}

// The Z of 8 blocks (even and odd ones in 32-bit lanes) as 16-bit values per
// pixel: pixels 0-7 and 8-15.
inline int16x8x2_t per_pixel_z(int32x4_t even, int32x4_t odd)
{
    const uint32x4_t low = vdupq_n_u32(0xFFFF);
    uint32x4_t e = vreinterpretq_u32_s32(even), o = vreinterpretq_u32_s32(odd);
    // Each block's 16 bits twice in its 32-bit lane, then the lanes in block order.
    uint32x4_t e2 = vorrq_u32(vandq_u32(e, low), vshlq_n_u32(e, 16));
    uint32x4_t o2 = vorrq_u32(vandq_u32(o, low), vshlq_n_u32(o, 16));
    uint32x4x2_t z = vzipq_u32(e2, o2);
    return {{vreinterpretq_s16_u32(z.val[0]), vreinterpretq_s16_u32(z.val[1])}};
}

// 16 pixels of one channel: floor((85 Y - 1360 + Z) / 73) clamped, the
// quotient as (2 n 28729 / 2^16) >> 6 = (n 28729) >> 21 (rows.h).
inline uint8x16_t limited_channel(uint16x8_t y85_lo, uint16x8_t y85_hi, int16x8x2_t z)
{
    static_assert(quotient_multiplier == 28729 && quotient_shift == 5);
    int16x8_t lo = vqaddq_s16(vreinterpretq_s16_u16(y85_lo), z.val[0]);
    int16x8_t hi = vqaddq_s16(vreinterpretq_s16_u16(y85_hi), z.val[1]);
    lo = vshrq_n_s16(vqdmulhq_n_s16(lo, quotient_multiplier), 6);
    hi = vshrq_n_s16(vqdmulhq_n_s16(hi, quotient_multiplier), 6);
    return vcombine_u8(vqmovun_s16(lo), vqmovun_s16(hi));
}

}  // namespace

template <bool Nv21, PixelFormat Pixels, int Form>
void convert_row_pair_neon_limited(const std::uint8_t* y0, const std::uint8_t* y1,
                                   const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                   std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr bool bgr = Pixels == PixelFormat::bgr24 || Pixels == PixelFormat::bgra;
    constexpr LimitedForm k = limited_forms[Form - first_limited_form];
    const uint8x8_t k85 = vdup_n_u8(85);
    const std::size_t steps = blocks / 8;
    for (std::size_t s = 0; s < steps; ++s) {
        uint32x4_t c = vreinterpretq_u32_u8(vld1q_u8(uv + 16 * s));
        int32x4_t first_even = chroma_byte(c);
        int32x4_t second_even = chroma_byte(vshrq_n_u32(c, 8));
        int32x4_t first_odd = chroma_byte(vshrq_n_u32(c, 16));
        int32x4_t second_odd = chroma_byte(vshrq_n_u32(c, 24));
        int32x4_t u_even = Nv21 ? second_even : first_even;
        int32x4_t v_even = Nv21 ? first_even : second_even;
        int32x4_t u_odd = Nv21 ? second_odd : first_odd;
        int32x4_t v_odd = Nv21 ? first_odd : second_odd;

        int16x8x2_t zr = per_pixel_z(limited_z<0, k.r_v>(u_even, v_even),
                                     limited_z<0, k.r_v>(u_odd, v_odd));
        int16x8x2_t zg = per_pixel_z(limited_z<-k.g_u, -k.g_v>(u_even, v_even),
                                     limited_z<-k.g_u, -k.g_v>(u_odd, v_odd));
        int16x8x2_t zb = per_pixel_z(limited_z<k.b_u, 0>(u_even, v_even),
                                     limited_z<k.b_u, 0>(u_odd, v_odd));

        const std::uint8_t* rows_in[2] = {y0 + 16 * s, y1 + 16 * s};
        std::uint8_t* rows_out[2] = {o0 + 16 * n * s, o1 + 16 * n * s};
        for (int row = 0; row < 2; ++row) {
            uint8x16_t y = vld1q_u8(rows_in[row]);
            uint16x8_t y_lo = vmull_u8(vget_low_u8(y), k85);
            uint16x8_t y_hi = vmull_u8(vget_high_u8(y), k85);
            uint8x16_t r = limited_channel(y_lo, y_hi, zr);
            uint8x16_t g = limited_channel(y_lo, y_hi, zg);
            uint8x16_t b = limited_channel(y_lo, y_hi, zb);
            if constexpr (n == 3) {
                uint8x16x3_t pixels;
                pixels.val[bgr ? 2 : 0] = r;
                pixels.val[1] = g;
                pixels.val[bgr ? 0 : 2] = b;
                vst3q_u8(rows_out[row], pixels);
            } else {
                uint8x16x4_t pixels;
                pixels.val[bgr ? 2 : 0] = r;
                pixels.val[1] = g;
                pixels.val[bgr ? 0 : 2] = b;
                pixels.val[3] = vdupq_n_u8(255);
                vst4q_u8(rows_out[row], pixels);
            }
        }
    }
    convert_rest_portable<Nv21, Pixels, Form>(steps * 8, y0, y1, uv, o0, o1, blocks);
}

// Only plain lane-wise operations (and, shift, multiply(-add), max, saturating
// add): they cost a cycle or two on Cortex-A cores and map one to one onto the
// host's vector unit under user-mode emulation, where widening and narrowing
// instructions are many times slower.
template <bool Nv21, PixelFormat Pixels, int Form>
void convert_row_pair_neon_offsets(const std::uint8_t* y0, const std::uint8_t* y1,
                                   const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                   std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr OffsetForm k = offset_forms[Form];
    constexpr bool bgr = Pixels == PixelFormat::bgr24 || Pixels == PixelFormat::bgra;
    const std::size_t steps = blocks / 8;
    for (std::size_t s = 0; s < steps; ++s) {
        // Each 32-bit lane holds U, V of an even block and U, V of the next.
        uint32x4_t c = vreinterpretq_u32_u8(vld1q_u8(uv + 16 * s));
        int32x4_t first_even = chroma_byte(c);
        int32x4_t second_even = chroma_byte(vshrq_n_u32(c, 8));
        int32x4_t first_odd = chroma_byte(vshrq_n_u32(c, 16));
        int32x4_t second_odd = chroma_byte(vshrq_n_u32(c, 24));
        int32x4_t u_even = Nv21 ? second_even : first_even;
        int32x4_t v_even = Nv21 ? first_even : second_even;
        int32x4_t u_odd = Nv21 ? second_odd : first_odd;
        int32x4_t v_odd = Nv21 ? first_odd : second_odd;

        ByteOffsets r = byte_offsets(red_blue<k.r_v, k.r_d, k.r_b>(v_even),
                                     red_blue<k.r_v, k.r_d, k.r_b>(v_odd));
        ByteOffsets g = byte_offsets(green<Form>(u_even, v_even), green<Form>(u_odd, v_odd));
        ByteOffsets b = byte_offsets(red_blue<k.b_u, k.b_d, k.b_b>(u_even),
                                     red_blue<k.b_u, k.b_d, k.b_b>(u_odd));

        const std::uint8_t* rows_in[2] = {y0 + 16 * s, y1 + 16 * s};
        std::uint8_t* rows_out[2] = {o0 + 16 * n * s, o1 + 16 * n * s};
        for (int row = 0; row < 2; ++row) {
            uint8x16_t y = vld1q_u8(rows_in[row]);
            if constexpr (n == 3) {
                uint8x16x3_t pixels;
                pixels.val[bgr ? 2 : 0] = add_offset(y, r);
                pixels.val[1] = add_offset(y, g);
                pixels.val[bgr ? 0 : 2] = add_offset(y, b);
                vst3q_u8(rows_out[row], pixels);
            } else {
                uint8x16x4_t pixels;
                pixels.val[bgr ? 2 : 0] = add_offset(y, r);
                pixels.val[1] = add_offset(y, g);
                pixels.val[bgr ? 0 : 2] = add_offset(y, b);
                pixels.val[3] = vdupq_n_u8(255);
                vst4q_u8(rows_out[row], pixels);
            }
        }
    }
    convert_rest_portable<Nv21, Pixels, Form>(steps * 8, y0, y1, uv, o0, o1, blocks);
}

// The family's template: the offset rows, or the limited-range ones.
template <bool Nv21, PixelFormat Pixels, int Form = 0>
void convert_row_pair_neon_as(const std::uint8_t* y0, const std::uint8_t* y1,
                              const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                              std::size_t blocks)
{
    if constexpr (Form >= first_limited_form)
        convert_row_pair_neon_limited<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
    else
        convert_row_pair_neon_offsets<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
}

void convert_row_pair_neon(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    convert_row_pair_neon_as<false, PixelFormat::rgb24>(y0, y1, uv, o0, o1, blocks);
}

NUVIRA_ROW_VARIANTS(neon)

}  // namespace nuvira

#pragma GCC pop_options

#endif  // NUVIRA_ROWS_NEON
