// The SSE2 rows, for every x86-64 CPU: 8 blocks (16 pixels a row) a step.
// SSE2 has no byte shuffle, so the R,G,B interleave goes through 32-bit pixels
// R,G,B,0 that shifts and masks squeeze to 3 bytes.
#include "rows.h"

#if NUVIRA_ROWS_X86

#include <emmintrin.h>

#include "resize_wide.h"
#include "row_loop.h"
#include "x86_forms.h"

namespace nuvira {
namespace {

// One channel's offsets as bytes per pixel: the part above 0 to add, the part
// below 0 to subtract, both with saturation.
struct ByteOffsets {
    __m128i add, sub;
};

// From 8 blocks' 16-bit offsets in block order.
inline ByteOffsets byte_offsets(__m128i offsets)
{
    // 8 blocks' positive parts, then their negative parts; each byte doubled
    // for the block's two pixels.
    __m128i both = _mm_packus_epi16(offsets, _mm_sub_epi16(_mm_setzero_si128(), offsets));
    return {_mm_unpacklo_epi8(both, both), _mm_unpackhi_epi8(both, both)};
}

inline __m128i add_offset(__m128i y, ByteOffsets o)
{
    return _mm_subs_epu8(_mm_adds_epu8(y, o.add), o.sub);
}

// G offsets of four (U, V) pairs in 32-bit lanes: the high and low halves of
// the coefficients by madd, the high part scaled back by 256.
template <int Bias> inline __m128i green(__m128i pairs, __m128i kg_hi, __m128i kg_lo)
{
    __m128i hi = _mm_slli_epi32(_mm_madd_epi16(pairs, kg_hi), 8);
    __m128i sum = _mm_add_epi32(hi, _mm_madd_epi16(pairs, kg_lo));
    if constexpr (Bias != 0)
        sum = _mm_add_epi32(sum, _mm_set1_epi32(Bias));
    return _mm_srai_epi32(sum, g_shift);
}

// An R or B offset from x - 128 in 16-bit lanes: (mulhi(256 x + D, C) + B) >> 6.
template <int C, int D, int B> inline __m128i red_blue(__m128i x)
{
    __m128i operand = _mm_slli_epi16(x, 8);
    if constexpr (D != 0)
        operand = _mm_or_si128(operand, _mm_set1_epi16(D));
    __m128i product = _mm_mulhi_epi16(operand, _mm_set1_epi16(C));
    if constexpr (B != 0)
        product = _mm_add_epi16(product, _mm_set1_epi16(B));
    return _mm_srai_epi16(product, 6);
}

// Four pixels R,G,B,0 (16 bytes) to their 12 bytes R,G,B at the bottom.
inline __m128i squeeze_pixels(__m128i p)
{
    // Per 64-bit half: pixel a in bytes 0-2, pixel b moved from 4-6 to 3-5.
    const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000);
    __m128i halves =
        _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_srli_epi64(p, 8), second));
    // The upper half's 6 bytes from 8-13 down to 6-11.
    const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    const __m128i next6 = _mm_set_epi32(0, -1, static_cast<int>(0xFFFF0000), 0);
    return _mm_or_si128(_mm_and_si128(halves, low6),
                        _mm_and_si128(_mm_srli_si128(halves, 2), next6));
}

// Writes 16 pixels (48 bytes) from R, G, B bytes in pixel order.
inline void store_rgb(std::uint8_t* out, __m128i r, __m128i g, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
    __m128i b0_lo = _mm_unpacklo_epi8(b, zero), b0_hi = _mm_unpackhi_epi8(b, zero);
    __m128i q0 = squeeze_pixels(_mm_unpacklo_epi16(rg_lo, b0_lo));  // pixels 0-3
    __m128i q1 = squeeze_pixels(_mm_unpackhi_epi16(rg_lo, b0_lo));  // 4-7
    __m128i q2 = squeeze_pixels(_mm_unpacklo_epi16(rg_hi, b0_hi));  // 8-11
    __m128i q3 = squeeze_pixels(_mm_unpackhi_epi16(rg_hi, b0_hi));  // 12-15
    // 12 bytes each, end to end.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                     _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
}

// Writes 16 pixels (64 bytes) as x, g, z, 255 from bytes in pixel order
// (x, z: R, B for RGBA, B, R for BGRA).
inline void store_4(std::uint8_t* out, __m128i x, __m128i g, __m128i z)
{
    const __m128i alpha = _mm_set1_epi8(-1);
    __m128i xg_lo = _mm_unpacklo_epi8(x, g), xg_hi = _mm_unpackhi_epi8(x, g);
    __m128i za_lo = _mm_unpacklo_epi8(z, alpha), za_hi = _mm_unpackhi_epi8(z, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(xg_lo, za_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(xg_lo, za_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(xg_hi, za_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(xg_hi, za_hi));
}

template <PixelFormat Pixels> inline void store(std::uint8_t* out, __m128i r, __m128i g, __m128i b)
{
    if constexpr (Pixels == PixelFormat::rgb24)
        store_rgb(out, r, g, b);
    else if constexpr (Pixels == PixelFormat::bgr24)
        store_rgb(out, b, g, r);
    else if constexpr (Pixels == PixelFormat::rgba)
        store_4(out, r, g, b);
    else
        store_4(out, b, g, r);
}

// U and V less 128 of 8 blocks as 16-bit lanes, in block order.
struct Chroma {
    __m128i u, v;
};

template <bool Nv21> inline Chroma load_chroma(const std::uint8_t* uv)
{
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv));
    __m128i first = _mm_sub_epi16(_mm_and_si128(c, low_byte), k128);
    __m128i second = _mm_sub_epi16(_mm_srli_epi16(c, 8), k128);
    return Nv21 ? Chroma{second, first} : Chroma{first, second};
}

// ---- The limited-range standards (x86_forms.h) ----

// Z - 1360 of 8 blocks in block order from their x - 128 in 16-bit lanes.
template <ShortZ Z> inline __m128i short_z_of(__m128i x)
{
    const __m128i k = _mm_set1_epi32(short_z_pair(Z));
    const __m128i bias = _mm_set1_epi32(short_z_bias(Z));
    __m128i x256 = _mm_slli_epi16(x, 8);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(x256, x), k);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(x256, x), k);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, bias), short_z_bits),
                           _mm_srai_epi32(_mm_add_epi32(hi, bias), short_z_bits));
}

template <std::int64_t AU, std::int64_t AV> inline __m128i limited_z_of(__m128i pairs)
{
    __m128i m0 = _mm_madd_epi16(pairs, _mm_set1_epi32(piece_pair(AU, AV, 0)));
    __m128i m1 = _mm_madd_epi16(pairs, _mm_set1_epi32(piece_pair(AU, AV, 1)));
    __m128i m2 = _mm_madd_epi16(pairs, _mm_set1_epi32(piece_pair(AU, AV, 2)));
    __m128i t =
        _mm_add_epi32(_mm_add_epi32(m1, _mm_srai_epi32(m0, 14)), _mm_set1_epi32(bias_piece(1)));
    // Z - 85 * 16: the luma's offset folded in.
    return _mm_add_epi32(_mm_add_epi32(m2, _mm_srai_epi32(t, 14)),
                         _mm_set1_epi32(bias_piece(2) - 85 * 16));
}

// 16 pixels of one channel from 85 Y (two halves of 8) and their blocks'
// Z - 1360 (each block's twice).
inline __m128i limited_channel(__m128i y85_lo, __m128i y85_hi, __m128i z_lo, __m128i z_hi)
{
    const __m128i m = _mm_set1_epi16(quotient_multiplier);
    __m128i lo = _mm_srai_epi16(_mm_mulhi_epi16(_mm_adds_epi16(y85_lo, z_lo), m), quotient_shift);
    __m128i hi = _mm_srai_epi16(_mm_mulhi_epi16(_mm_adds_epi16(y85_hi, z_hi), m), quotient_shift);
    return _mm_packus_epi16(lo, hi);
}

// The operations of resize_wide.h at 128 bits: one lane.
struct Sse2 {
    using reg = __m128i;
    static constexpr std::size_t bytes = 16;

    static reg load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, reg a) { _mm_storeu_si128(static_cast<__m128i*>(p), a); }
    static reg widen_bytes(const std::uint8_t* p)
    {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                 _mm_setzero_si128());
    }
    static reg load_lanes(const void* const* p, std::size_t offset)
    {
        return load(static_cast<const std::uint8_t*>(p[0]) + offset);
    }
    static reg set16(short x) { return _mm_set1_epi16(x); }
    static reg set32(int x) { return _mm_set1_epi32(x); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    template <int N> static reg slli16(reg a) { return _mm_slli_epi16(a, N); }
    template <int N> static reg srli16(reg a) { return _mm_srli_epi16(a, N); }
    static reg srl16(reg a, int n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static reg mullo16(reg a, reg b) { return _mm_mullo_epi16(a, b); }
    static reg mulhi_u16(reg a, reg b) { return _mm_mulhi_epu16(a, b); }
    static reg madd16(reg a, reg b) { return _mm_madd_epi16(a, b); }
    static reg packs32(reg a, reg b) { return _mm_packs_epi32(a, b); }
    static reg unpacklo32(reg a, reg b) { return _mm_unpacklo_epi32(a, b); }
    static reg unpackhi32(reg a, reg b) { return _mm_unpackhi_epi32(a, b); }
    static reg unpacklo64(reg a, reg b) { return _mm_unpacklo_epi64(a, b); }
    static reg unpackhi64(reg a, reg b) { return _mm_unpackhi_epi64(a, b); }
    static reg pack_bytes(reg a, reg b) { return _mm_packus_epi16(a, b); }
};

struct Sse2Kernels {
    static constexpr std::size_t blocks_per_step = 8;

    struct Offsets {
        ByteOffsets r, g, b;
    };

    template <bool Nv21, OffsetForm K>
    [[gnu::always_inline]] static Offsets offsets(const std::uint8_t* uv)
    {
        const __m128i kg_hi = _mm_set1_epi32(green_high_pair(K));
        const __m128i kg_lo = _mm_set1_epi32(green_low_pair(K));
        const Chroma c = load_chroma<Nv21>(uv);
        __m128i r = red_blue<K.r_v, K.r_d, K.r_b>(c.v);
        __m128i b = red_blue<K.b_u, K.b_d, K.b_b>(c.u);
        __m128i g = _mm_packs_epi32(green<K.g_b>(_mm_unpacklo_epi16(c.u, c.v), kg_hi, kg_lo),
                                    green<K.g_b>(_mm_unpackhi_epi16(c.u, c.v), kg_hi, kg_lo));
        return {byte_offsets(r), byte_offsets(g), byte_offsets(b)};
    }

    [[gnu::always_inline]] static __m128i luma(const std::uint8_t* row)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    }
    [[gnu::always_inline]] static __m128i limited_luma(const std::uint8_t* row)
    {
        return luma(row);
    }

    template <PixelFormat Pixels>
    [[gnu::always_inline]] static void put_offset_row(std::uint8_t* out, __m128i y,
                                                      const Offsets& o)
    {
        store<Pixels>(out, add_offset(y, o.r), add_offset(y, o.g), add_offset(y, o.b));
    }

    // Each block's Z - 1360 for its two pixels: pixels 0-7 and 8-15.
    struct LimitedTerms {
        __m128i r_lo, r_hi, g_lo, g_hi, b_lo, b_hi;
    };

    template <bool Nv21, LimitedForm K>
    [[gnu::always_inline]] static LimitedTerms limited_terms(const std::uint8_t* uv)
    {
        const Chroma c = load_chroma<Nv21>(uv);
        __m128i lo = _mm_unpacklo_epi16(c.u, c.v), hi = _mm_unpackhi_epi16(c.u, c.v);
        __m128i zr = short_z_of<short_z_r<K>>(c.v);
        __m128i zg =
            _mm_packs_epi32(limited_z_of<-K.g_u, -K.g_v>(lo), limited_z_of<-K.g_u, -K.g_v>(hi));
        __m128i zb = short_z_of<short_z_b<K>>(c.u);
        return {_mm_unpacklo_epi16(zr, zr), _mm_unpackhi_epi16(zr, zr), _mm_unpacklo_epi16(zg, zg),
                _mm_unpackhi_epi16(zg, zg), _mm_unpacklo_epi16(zb, zb), _mm_unpackhi_epi16(zb, zb)};
    }

    template <PixelFormat Pixels>
    [[gnu::always_inline]] static void put_limited_row(std::uint8_t* out, __m128i y,
                                                       const LimitedTerms& z)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i k85 = _mm_set1_epi16(85);
        __m128i y_lo = _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), k85);
        __m128i y_hi = _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), k85);
        store<Pixels>(out, limited_channel(y_lo, y_hi, z.r_lo, z.r_hi),
                      limited_channel(y_lo, y_hi, z.g_lo, z.g_hi),
                      limited_channel(y_lo, y_hi, z.b_lo, z.b_hi));
    }
};

}  // namespace

constinit const RowFamily sse2_rows =
    with_resize_rows(row_family<Sse2Kernels>(), ResizeKernels<Sse2>::rows);

}  // namespace nuvira

#endif  // NUVIRA_ROWS_X86
