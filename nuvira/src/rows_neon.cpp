// The ARM vector rows: NEON, 8 blocks (16 pixels a row) per step. This file
// is compiled for NEON whatever the build's base FPU (CMake) and runs only
// where the kernel reports NEON, so one binary serves every ARMv7 board.
#include "rows.h"

#if NUVIRA_ROWS_NEON

#include <arm_neon.h>

#include "resize_portable.h"
#include "row_loop.h"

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

// The offsets of row_forms.h, one block per 32-bit lane: an R or B offset as
// ((256 x + d) c + 2^16 b) >> 22 = (x (256 c) + (d c + 2^16 b)) >> 22.
template <int C, int D, int B> inline int32x4_t red_blue(int32x4_t x)
{
    return vshrq_n_s32(vmlaq_s32(vdupq_n_s32(D * C + 65536 * B), x, vdupq_n_s32(256 * C)), 22);
}

template <OffsetForm K> inline int32x4_t green(int32x4_t u, int32x4_t v)
{
    int32x4_t sum =
        vmlaq_s32(vmlaq_s32(vdupq_n_s32(K.g_b), u, vdupq_n_s32(-K.g_u)), v, vdupq_n_s32(-K.g_v));
    return vshrq_n_s32(sum, g_shift);
}

// ---- The limited-range standards (row_forms.h) ----

// Z - 1360 of one channel for four blocks, one per 32-bit lane, from U and V
// less 128: the 42-bit coefficients in the three pieces of the x86 rows
// (A = 2^28 a2 + 2^14 a1 + a0), each sum within 32 bits.
constexpr int piece(std::int64_t a, int i)
{
    return static_cast<int>(i == 2 ? a >> 28 : (a >> (14 * i)) & 0x3FFF);
}

template <std::int64_t AU, std::int64_t AV> inline int32x4_t limited_z(int32x4_t u, int32x4_t v)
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
// quotient as (2 n 28729 / 2^16) >> 6 = (n 28729) >> 21 (row_forms.h).
inline uint8x16_t limited_channel(uint16x8_t y85_lo, uint16x8_t y85_hi, int16x8x2_t z)
{
    static_assert(quotient_multiplier == 28729 && quotient_shift == 5);
    int16x8_t lo = vqaddq_s16(vreinterpretq_s16_u16(y85_lo), z.val[0]);
    int16x8_t hi = vqaddq_s16(vreinterpretq_s16_u16(y85_hi), z.val[1]);
    lo = vshrq_n_s16(vqdmulhq_n_s16(lo, quotient_multiplier), 6);
    hi = vshrq_n_s16(vqdmulhq_n_s16(hi, quotient_multiplier), 6);
    return vcombine_u8(vqmovun_s16(lo), vqmovun_s16(hi));
}

// U and V less 128 of 8 blocks, the even blocks' and the odd blocks', one
// block per 32-bit lane: each lane holds U, V of an even block and U, V of
// the next.
struct Chroma {
    int32x4_t u_even, v_even, u_odd, v_odd;
};

template <bool Nv21> inline Chroma load_chroma(const std::uint8_t* uv)
{
    uint32x4_t c = vreinterpretq_u32_u8(vld1q_u8(uv));
    int32x4_t first_even = chroma_byte(c);
    int32x4_t second_even = chroma_byte(vshrq_n_u32(c, 8));
    int32x4_t first_odd = chroma_byte(vshrq_n_u32(c, 16));
    int32x4_t second_odd = chroma_byte(vshrq_n_u32(c, 24));
    return Nv21 ? Chroma{second_even, first_even, second_odd, first_odd}
                : Chroma{first_even, second_even, first_odd, second_odd};
}

// Writes 16 pixels in the layout from R, G, B bytes in pixel order.
template <PixelFormat Pixels>
inline void store(std::uint8_t* out, uint8x16_t r, uint8x16_t g, uint8x16_t b)
{
    constexpr bool bgr = Pixels == PixelFormat::bgr24 || Pixels == PixelFormat::bgra;
    if constexpr (pixel_bytes(Pixels) == 3) {
        uint8x16x3_t pixels;
        pixels.val[bgr ? 2 : 0] = r;
        pixels.val[1] = g;
        pixels.val[bgr ? 0 : 2] = b;
        vst3q_u8(out, pixels);
    } else {
        uint8x16x4_t pixels;
        pixels.val[bgr ? 2 : 0] = r;
        pixels.val[1] = g;
        pixels.val[bgr ? 0 : 2] = b;
        pixels.val[3] = vdupq_n_u8(255);
        vst4q_u8(out, pixels);
    }
}

// Only plain lane-wise operations in the offset rows (and, shift,
// multiply(-add), max, saturating add): they cost a cycle or two on Cortex-A
// cores and map one to one onto the host's vector unit under user-mode
// emulation, where widening and narrowing instructions are many times slower.
struct NeonKernels {
    static constexpr std::size_t blocks_per_step = 8;

    struct Offsets {
        ByteOffsets r, g, b;
    };

    template <bool Nv21, OffsetForm K>
    [[gnu::always_inline]] static Offsets offsets(const std::uint8_t* uv)
    {
        const Chroma c = load_chroma<Nv21>(uv);
        return {byte_offsets(red_blue<K.r_v, K.r_d, K.r_b>(c.v_even),
                             red_blue<K.r_v, K.r_d, K.r_b>(c.v_odd)),
                byte_offsets(green<K>(c.u_even, c.v_even), green<K>(c.u_odd, c.v_odd)),
                byte_offsets(red_blue<K.b_u, K.b_d, K.b_b>(c.u_even),
                             red_blue<K.b_u, K.b_d, K.b_b>(c.u_odd))};
    }

    [[gnu::always_inline]] static uint8x16_t luma(const std::uint8_t* row) { return vld1q_u8(row); }
    [[gnu::always_inline]] static uint8x16_t limited_luma(const std::uint8_t* row)
    {
        return luma(row);
    }

    template <PixelFormat Pixels>
    [[gnu::always_inline]] static void put_offset_row(std::uint8_t* out, uint8x16_t y,
                                                      const Offsets& o)
    {
        store<Pixels>(out, add_offset(y, o.r), add_offset(y, o.g), add_offset(y, o.b));
    }

    struct LimitedTerms {
        int16x8x2_t r, g, b;
    };

    template <bool Nv21, LimitedForm K>
    [[gnu::always_inline]] static LimitedTerms limited_terms(const std::uint8_t* uv)
    {
        const Chroma c = load_chroma<Nv21>(uv);
        return {per_pixel_z(limited_z<0, K.r_v>(c.u_even, c.v_even),
                            limited_z<0, K.r_v>(c.u_odd, c.v_odd)),
                per_pixel_z(limited_z<-K.g_u, -K.g_v>(c.u_even, c.v_even),
                            limited_z<-K.g_u, -K.g_v>(c.u_odd, c.v_odd)),
                per_pixel_z(limited_z<K.b_u, 0>(c.u_even, c.v_even),
                            limited_z<K.b_u, 0>(c.u_odd, c.v_odd))};
    }

    template <PixelFormat Pixels>
    [[gnu::always_inline]] static void put_limited_row(std::uint8_t* out, uint8x16_t y,
                                                       const LimitedTerms& z)
    {
        const uint8x8_t k85 = vdup_n_u8(85);
        uint16x8_t y_lo = vmull_u8(vget_low_u8(y), k85);
        uint16x8_t y_hi = vmull_u8(vget_high_u8(y), k85);
        store<Pixels>(out, limited_channel(y_lo, y_hi, z.r), limited_channel(y_lo, y_hi, z.g),
                      limited_channel(y_lo, y_hi, z.b));
    }
};

// ---- The rows of a resize (rows.h) ----
//
// The vertical sums by widening multiply-accumulate: 8 bytes of a row times
// the row's weight (at most 127, a byte) added into 8 16-bit sums (at most
// 255 * 127 = 32385: rows.h), 16 columns a step, or 8 pairs of a chroma
// row, whose bytes vld2 splits into the firsts and the seconds. One load
// and one multiply-accumulate per 8 sums and row, where the portable rows
// take a load, two masks, a shift and two 64-bit multiply-adds (four
// instructions each on a 32-bit core) per 8; the columns past the last
// step are the portable rows'. The horizontal sums are the portable rows'.
void neon_vertical_row(const std::uint8_t* first, std::size_t stride, const std::uint16_t* weights,
                       std::size_t taps, std::uint16_t* sums, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8x8_t w0 = vdup_n_u8(static_cast<std::uint8_t>(weights[0]));
        uint16x8_t lo = vmull_u8(vld1_u8(first + i), w0);
        uint16x8_t hi = vmull_u8(vld1_u8(first + i + 8), w0);
        for (std::size_t k = 1; k < taps; ++k) {
            const std::uint8_t* row = first + k * stride + i;
            const uint8x8_t w = vdup_n_u8(static_cast<std::uint8_t>(weights[k]));
            lo = vmlal_u8(lo, vld1_u8(row), w);
            hi = vmlal_u8(hi, vld1_u8(row + 8), w);
        }
        vst1q_u16(sums + i, lo);
        vst1q_u16(sums + i + 8, hi);
    }
    vertical_row_from(i, first, stride, weights, taps, sums, count);
}

void neon_vertical_pairs(const std::uint8_t* first, std::size_t stride,
                         const std::uint16_t* weights, std::size_t taps, std::uint16_t* firsts,
                         std::uint16_t* seconds, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8x8_t w0 = vdup_n_u8(static_cast<std::uint8_t>(weights[0]));
        const uint8x8x2_t p0 = vld2_u8(first + 2 * i);
        uint16x8_t a = vmull_u8(p0.val[0], w0), b = vmull_u8(p0.val[1], w0);
        for (std::size_t k = 1; k < taps; ++k) {
            const uint8x8_t w = vdup_n_u8(static_cast<std::uint8_t>(weights[k]));
            const uint8x8x2_t p = vld2_u8(first + k * stride + 2 * i);
            a = vmlal_u8(a, p.val[0], w);
            b = vmlal_u8(b, p.val[1], w);
        }
        vst1q_u16(firsts + i, a);
        vst1q_u16(seconds + i, b);
    }
    vertical_pairs_from(i, first, stride, weights, taps, firsts, seconds, count);
}

constexpr ResizeRows neon_resize_rows = {neon_vertical_row,           neon_vertical_pairs,
                                         portable_horizontal_row,     portable_horizontal_pairs,
                                         {nullptr, nullptr, nullptr}, 0};

}  // namespace

constinit const RowFamily neon_rows = with_resize_rows(row_family<NeonKernels>(), neon_resize_rows);

}  // namespace nuvira

#endif  // NUVIRA_ROWS_NEON
