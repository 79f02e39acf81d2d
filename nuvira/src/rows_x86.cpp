// The x86-64 vector rows: SSE2 (every x86-64 CPU), AVX2, and AVX-512 with the
// byte permutes (VBMI). The build's base target stops at SSE2; the AVX2 and
// AVX-512 functions are compiled for their instruction sets one by one
// (target attributes) and called only where the CPU reports them.
#include "rows.h"

#if NUVIRA_ROWS_X86

#include <immintrin.h>

#include <initializer_list>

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
// The forms of rows.h: R and B as (mulhi(256 x + d, c) + b) >> 6, the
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

template <int Form>
constexpr int g_u_hi = offset_forms[Form].g_u / 256;
template <int Form>
constexpr int g_u_lo = offset_forms[Form].g_u % 256;
template <int Form>
constexpr int g_v_hi = offset_forms[Form].g_v / 256;
template <int Form>
constexpr int g_v_lo = offset_forms[Form].g_v % 256;

// ---- SSE2: 8 blocks (16 pixels a row) per step ----
//
// SSE2 has no byte shuffle, so the R,G,B interleave goes through 32-bit
// pixels R,G,B,0 that shifts and masks squeeze to 3 bytes.

// One channel's offsets as bytes per pixel: the part above 0 to add, the part
// below 0 to subtract, both with saturation.
struct ByteOffsets128 {
    __m128i add, sub;
};

// From 8 blocks' 16-bit offsets in block order.
inline ByteOffsets128 byte_offsets_sse2(__m128i offsets)
{
    // 8 blocks' positive parts, then their negative parts; each byte doubled
    // for the block's two pixels.
    __m128i both = _mm_packus_epi16(offsets, _mm_sub_epi16(_mm_setzero_si128(), offsets));
    return {_mm_unpacklo_epi8(both, both), _mm_unpackhi_epi8(both, both)};
}

inline __m128i add_offset_sse2(__m128i y, ByteOffsets128 o)
{
    return _mm_subs_epu8(_mm_adds_epu8(y, o.add), o.sub);
}

// G offsets of four (U, V) pairs in 32-bit lanes: the high and low halves of
// the coefficients by madd, the high part scaled back by 256.
template <int Bias>
inline __m128i green_sse2(__m128i pairs, __m128i kg_hi, __m128i kg_lo)
{
    __m128i hi = _mm_slli_epi32(_mm_madd_epi16(pairs, kg_hi), 8);
    __m128i sum = _mm_add_epi32(hi, _mm_madd_epi16(pairs, kg_lo));
    if constexpr (Bias != 0)
        sum = _mm_add_epi32(sum, _mm_set1_epi32(Bias));
    return _mm_srai_epi32(sum, g_shift);
}

// An R or B offset from x - 128 in 16-bit lanes: (mulhi(256 x + D, C) + B) >> 6.
template <int C, int D, int B>
inline __m128i red_blue_sse2(__m128i x)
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
inline void store_rgb_sse2(std::uint8_t* out, __m128i r, __m128i g, __m128i b)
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
inline void store_4_sse2(std::uint8_t* out, __m128i x, __m128i g, __m128i z)
{
    const __m128i alpha = _mm_set1_epi8(-1);
    __m128i xg_lo = _mm_unpacklo_epi8(x, g), xg_hi = _mm_unpackhi_epi8(x, g);
    __m128i za_lo = _mm_unpacklo_epi8(z, alpha), za_hi = _mm_unpackhi_epi8(z, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(xg_lo, za_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(xg_lo, za_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(xg_hi, za_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(xg_hi, za_hi));
}

template <PixelFormat Pixels>
inline void store_sse2(std::uint8_t* out, __m128i r, __m128i g, __m128i b)
{
    if constexpr (Pixels == PixelFormat::rgb24)
        store_rgb_sse2(out, r, g, b);
    else if constexpr (Pixels == PixelFormat::bgr24)
        store_rgb_sse2(out, b, g, r);
    else if constexpr (Pixels == PixelFormat::rgba)
        store_4_sse2(out, r, g, b);
    else
        store_4_sse2(out, b, g, r);
}

// ---- AVX2: 16 blocks (32 pixels a row) per step ----

// Interleaving 16 R, 16 G and 16 B bytes of a 128-bit lane into 48 bytes
// R,G,B,R,... (three 16-byte chunks). Byte t of chunk j is channel (16j + t) % 3
// = (j + t) % 3 of pixel (16j + t) / 3. For a fixed byte t and channel c just
// one chunk j = (c - t) mod 3 wants that channel there, so one shuffle per
// channel puts every pixel where its chunk needs it, and each chunk is then a
// per-byte selection among the three shuffled channels.
//
// The limited-range rows hand over channels with each lane's even pixels
// before its odd ones (bytes 0-7 pixels 0, 2, .., 14; bytes 8-15 pixels 1, 3,
// .., 15): their shuffles (even_odd_shuffle) take pixel p from byte p / 2 or
// 8 + p / 2, and to_pixel_order puts such a channel back in pixel order for
// the other layouts.
struct alignas(32) InterleaveMasks {
    std::uint8_t shuffle[3][32];    // per channel: the pixel for byte t
    std::uint8_t select[3][2][32];  // per chunk: 0xFF where G, then where B
    std::uint8_t even_odd_shuffle[3][32];  // the same from even, odd order
    std::uint8_t to_pixel_order[32];
};

constexpr std::uint8_t even_odd_byte(int pixel)
{
    return static_cast<std::uint8_t>(pixel % 2 == 0 ? pixel / 2 : 8 + pixel / 2);
}

constexpr InterleaveMasks make_interleave_masks()
{
    InterleaveMasks masks{};
    for (int t = 0; t < 32; ++t) {
        const int byte = t % 16;
        masks.to_pixel_order[t] = even_odd_byte(byte);
        for (int channel = 0; channel < 3; ++channel) {
            const int chunk = ((channel - byte) % 3 + 3) % 3;
            masks.shuffle[channel][t] = static_cast<std::uint8_t>((16 * chunk + byte) / 3);
            masks.even_odd_shuffle[channel][t] = even_odd_byte((16 * chunk + byte) / 3);
        }
        for (int chunk = 0; chunk < 3; ++chunk) {
            const int channel = (chunk + byte) % 3;
            masks.select[chunk][0][t] = channel == 1 ? 0xFF : 0;
            masks.select[chunk][1][t] = channel == 2 ? 0xFF : 0;
        }
    }
    return masks;
}

constexpr InterleaveMasks interleave_masks = make_interleave_masks();

[[gnu::target("avx2")]] inline __m256i load_mask(const std::uint8_t* mask)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

// Writes 32 pixels (96 bytes) from R, G, B bytes in pixel order (or with
// each lane's even pixels first, given the masks even_odd_shuffle).
[[gnu::target("avx2")]] inline void store_rgb_avx2(
    std::uint8_t* out, __m256i r, __m256i g, __m256i b,
    const std::uint8_t (&shuffle)[3][32] = interleave_masks.shuffle)
{
    const InterleaveMasks& m = interleave_masks;
    r = _mm256_shuffle_epi8(r, load_mask(shuffle[0]));
    g = _mm256_shuffle_epi8(g, load_mask(shuffle[1]));
    b = _mm256_shuffle_epi8(b, load_mask(shuffle[2]));
    // Written out chunk by chunk: as a loop GCC 12 keeps the chunks on the
    // stack and rebuilds each select mask with a compare.
    __m256i c0 = _mm256_blendv_epi8(_mm256_blendv_epi8(r, g, load_mask(m.select[0][0])), b,
                                    load_mask(m.select[0][1]));
    __m256i c1 = _mm256_blendv_epi8(_mm256_blendv_epi8(r, g, load_mask(m.select[1][0])), b,
                                    load_mask(m.select[1][1]));
    __m256i c2 = _mm256_blendv_epi8(_mm256_blendv_epi8(r, g, load_mask(m.select[2][0])), b,
                                    load_mask(m.select[2][1]));
    // Lane 0 of c0, c1, c2 holds bytes 0..47, lane 1 bytes 48..95.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(c0, c1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(c2, c0, 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                        _mm256_permute2x128_si256(c1, c2, 0x31));
}

// Writes 32 pixels (128 bytes) as x, g, z, 255 from bytes in pixel order.
// The unpacks work within 128-bit lanes: t0 holds pixels 0-3 | 16-19, t1
// 4-7 | 20-23, t2 8-11 | 24-27, t3 12-15 | 28-31.
[[gnu::target("avx2")]] inline void store_4_avx2(std::uint8_t* out, __m256i x, __m256i g,
                                                 __m256i z)
{
    const __m256i alpha = _mm256_set1_epi8(-1);
    __m256i xg_lo = _mm256_unpacklo_epi8(x, g), xg_hi = _mm256_unpackhi_epi8(x, g);
    __m256i za_lo = _mm256_unpacklo_epi8(z, alpha), za_hi = _mm256_unpackhi_epi8(z, alpha);
    __m256i t0 = _mm256_unpacklo_epi16(xg_lo, za_lo), t1 = _mm256_unpackhi_epi16(xg_lo, za_lo);
    __m256i t2 = _mm256_unpacklo_epi16(xg_hi, za_hi), t3 = _mm256_unpackhi_epi16(xg_hi, za_hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(t0, t1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(t2, t3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                        _mm256_permute2x128_si256(t0, t1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96),
                        _mm256_permute2x128_si256(t2, t3, 0x31));
}

template <PixelFormat Pixels>
[[gnu::target("avx2")]] inline void store_avx2(std::uint8_t* out, __m256i r, __m256i g, __m256i b)
{
    if constexpr (Pixels == PixelFormat::rgb24)
        store_rgb_avx2(out, r, g, b);
    else if constexpr (Pixels == PixelFormat::bgr24)
        store_rgb_avx2(out, b, g, r);
    else if constexpr (Pixels == PixelFormat::rgba)
        store_4_avx2(out, r, g, b);
    else
        store_4_avx2(out, b, g, r);
}

// The same from channels with each lane's even pixels first.
template <PixelFormat Pixels>
[[gnu::target("avx2")]] inline void store_even_odd_avx2(std::uint8_t* out, __m256i r, __m256i g,
                                                        __m256i b)
{
    const InterleaveMasks& m = interleave_masks;
    if constexpr (Pixels == PixelFormat::rgb24) {
        store_rgb_avx2(out, r, g, b, m.even_odd_shuffle);
    } else if constexpr (Pixels == PixelFormat::bgr24) {
        store_rgb_avx2(out, b, g, r, m.even_odd_shuffle);
    } else {
        const __m256i order = load_mask(m.to_pixel_order);
        store_avx2<Pixels>(out, _mm256_shuffle_epi8(r, order), _mm256_shuffle_epi8(g, order),
                           _mm256_shuffle_epi8(b, order));
    }
}

// One channel's offsets as bytes per pixel: the part above 0 to add, the part
// below 0 to subtract, both with saturation.
struct ByteOffsets256 {
    __m256i add, sub;
};

// From 16 blocks' 16-bit offsets in block order (8 per 128-bit lane).
[[gnu::target("avx2")]] inline ByteOffsets256 byte_offsets_avx2(__m256i offsets)
{
    // Per lane: 8 blocks' positive parts, then their negative parts.
    __m256i both = _mm256_packus_epi16(offsets, _mm256_sub_epi16(_mm256_setzero_si256(), offsets));
    // Each byte doubled for the block's two pixels: pixels 16k..16k+15 in lane k.
    return {_mm256_unpacklo_epi8(both, both), _mm256_unpackhi_epi8(both, both)};
}

[[gnu::target("avx2")]] inline __m256i add_offset_avx2(__m256i y, ByteOffsets256 o)
{
    return _mm256_subs_epu8(_mm256_adds_epu8(y, o.add), o.sub);
}

// G offsets from (256 U, 256 V) pairs: madd with the high coefficient halves
// gives 256 (hi . (U, V)) directly (at most 256 * 128 * (2765 + 5718) = 2.8e8
// in size, well inside 32 bits), and the pairs shifted back to (U, V) meet the
// low halves; no shift of the product and no bias to add.
template <int Bias>
[[gnu::target("avx2")]] inline __m256i green_avx2(__m256i pairs, __m256i kg_hi, __m256i kg_lo)
{
    __m256i hi = _mm256_madd_epi16(pairs, kg_hi);
    __m256i lo = _mm256_madd_epi16(_mm256_srai_epi16(pairs, 8), kg_lo);
    __m256i sum = _mm256_add_epi32(hi, lo);
    if constexpr (Bias != 0)
        sum = _mm256_add_epi32(sum, _mm256_set1_epi32(Bias));
    return _mm256_srai_epi32(sum, g_shift);
}

// An R or B offset from 256 (x - 128) in 16-bit lanes (the low byte 0):
// (mulhi(256 x + D, C) + B) >> 6.
template <int C, int D, int B>
[[gnu::target("avx2")]] inline __m256i red_blue_avx2(__m256i x256)
{
    if constexpr (D != 0)
        x256 = _mm256_or_si256(x256, _mm256_set1_epi16(D));
    __m256i product = _mm256_mulhi_epi16(x256, _mm256_set1_epi16(C));
    if constexpr (B != 0)
        product = _mm256_add_epi16(product, _mm256_set1_epi16(B));
    return _mm256_srai_epi16(product, 6);
}

// ---- AVX-512: 32 blocks (64 pixels a row) per step, with byte permutes
// across the whole register (VBMI) for the interleaving ----

// GCC 12's own AVX-512 shift intrinsics start from _mm512_undefined_epi32(),
// which its flow analysis takes for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// vpermt2b indices that build 64 output bytes from two tables: the first
// holds 32 R bytes then 32 G bytes starting at pixel first[chunk], the second
// all 64 B bytes. Output byte k of chunk j is channel (64j + k) % 3 of pixel
// (64j + k) / 3.
//
// The limited-range rows hand over channels with each 128-bit quarter's even
// pixels before its odd ones, as the AVX2 ones do per lane: even_odd holds
// the indices for that order, and to_pixel_order (a shuffle within quarters)
// puts such a channel back in pixel order for the other layouts.
struct alignas(64) PermuteIndices {
    std::uint8_t idx[3][64];
    std::uint8_t even_odd[3][64];
    std::uint8_t to_pixel_order[64];
};

constexpr int rg_first_pixel[3] = {0, 16, 32};

// The byte of a register (or of a window starting at a quarter) that holds
// its pixel p, in pixel order or with each quarter's even pixels first.
constexpr int byte_of_pixel(int p, bool even_odd)
{
    return even_odd ? 16 * (p / 16) + even_odd_byte(p % 16) : p;
}

constexpr PermuteIndices make_permute_indices()
{
    PermuteIndices p{};
    for (bool even_odd : {false, true})
        for (int chunk = 0; chunk < 3; ++chunk)
            for (int k = 0; k < 64; ++k) {
                const int pixel = (64 * chunk + k) / 3;
                const int channel = (64 * chunk + k) % 3;
                const int from =
                    channel == 2
                        ? 64 + byte_of_pixel(pixel, even_odd)
                        : 32 * channel + byte_of_pixel(pixel - rg_first_pixel[chunk], even_odd);
                (even_odd ? p.even_odd : p.idx)[chunk][k] = static_cast<std::uint8_t>(from);
            }
    for (int t = 0; t < 64; ++t)
        p.to_pixel_order[t] = even_odd_byte(t % 16);
    return p;
}

constexpr PermuteIndices permute_indices = make_permute_indices();

// Every R and G pixel a chunk needs lies inside its 32-pixel window.
constexpr bool windows_hold_chunks()
{
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int k = 0; k < 64; ++k) {
            const int pixel = (64 * chunk + k) / 3;
            if ((64 * chunk + k) % 3 != 2 &&
                (pixel < rg_first_pixel[chunk] || pixel >= rg_first_pixel[chunk] + 32))
                return false;
        }
    return true;
}
static_assert(windows_hold_chunks());

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i load_indices(const std::uint8_t* idx)
{
    return _mm512_load_si512(idx);
}

// Writes 64 pixels (192 bytes) from R, G, B bytes in pixel order (or with
// each quarter's even pixels first, given the indices even_odd).
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline void
store_rgb_avx512(std::uint8_t* out, __m512i r, __m512i g, __m512i b,
                 const std::uint8_t (&idx)[3][64] = permute_indices.idx)
{
    // R and G pixels 0-31, 16-47 and 32-63, from 128-bit quarters.
    __m512i rg0 = _mm512_shuffle_i64x2(r, g, 0x44);
    __m512i rg1 = _mm512_shuffle_i64x2(r, g, 0x99);
    __m512i rg2 = _mm512_shuffle_i64x2(r, g, 0xEE);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(rg0, load_indices(idx[0]), b));
    _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(rg1, load_indices(idx[1]), b));
    _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi8(rg2, load_indices(idx[2]), b));
}

// Writes 64 pixels (256 bytes) as x, g, z, 255 from bytes in pixel order.
// The unpacks work within 128-bit quarters: quarter q of t0 holds pixels
// 16q..16q+3, of t1 16q+4..16q+7, of t2 16q+8..16q+11, of t3 16q+12..16q+15;
// two rounds of quarter shuffles put each output's four quarters together.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline void store_4_avx512(std::uint8_t* out,
                                                                         __m512i x, __m512i g,
                                                                         __m512i z)
{
    const __m512i alpha = _mm512_set1_epi8(-1);
    __m512i xg_lo = _mm512_unpacklo_epi8(x, g), xg_hi = _mm512_unpackhi_epi8(x, g);
    __m512i za_lo = _mm512_unpacklo_epi8(z, alpha), za_hi = _mm512_unpackhi_epi8(z, alpha);
    __m512i t0 = _mm512_unpacklo_epi16(xg_lo, za_lo), t1 = _mm512_unpackhi_epi16(xg_lo, za_lo);
    __m512i t2 = _mm512_unpacklo_epi16(xg_hi, za_hi), t3 = _mm512_unpackhi_epi16(xg_hi, za_hi);
    // Quarters 0, 1 of t0, t1 and of t2, t3; then quarters 2, 3.
    __m512i a = _mm512_shuffle_i64x2(t0, t1, 0x44), b = _mm512_shuffle_i64x2(t2, t3, 0x44);
    __m512i c = _mm512_shuffle_i64x2(t0, t1, 0xEE), d = _mm512_shuffle_i64x2(t2, t3, 0xEE);
    _mm512_storeu_si512(out, _mm512_shuffle_i64x2(a, b, 0x88));
    _mm512_storeu_si512(out + 64, _mm512_shuffle_i64x2(a, b, 0xDD));
    _mm512_storeu_si512(out + 128, _mm512_shuffle_i64x2(c, d, 0x88));
    _mm512_storeu_si512(out + 192, _mm512_shuffle_i64x2(c, d, 0xDD));
}

template <PixelFormat Pixels>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline void store_avx512(std::uint8_t* out,
                                                                       __m512i r, __m512i g,
                                                                       __m512i b)
{
    if constexpr (Pixels == PixelFormat::rgb24)
        store_rgb_avx512(out, r, g, b);
    else if constexpr (Pixels == PixelFormat::bgr24)
        store_rgb_avx512(out, b, g, r);
    else if constexpr (Pixels == PixelFormat::rgba)
        store_4_avx512(out, r, g, b);
    else
        store_4_avx512(out, b, g, r);
}

// The same from channels with each quarter's even pixels first.
template <PixelFormat Pixels>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline void
store_even_odd_avx512(std::uint8_t* out, __m512i r, __m512i g, __m512i b)
{
    const PermuteIndices& p = permute_indices;
    if constexpr (Pixels == PixelFormat::rgb24) {
        store_rgb_avx512(out, r, g, b, p.even_odd);
    } else if constexpr (Pixels == PixelFormat::bgr24) {
        store_rgb_avx512(out, b, g, r, p.even_odd);
    } else {
        const __m512i order = load_indices(p.to_pixel_order);
        store_avx512<Pixels>(out, _mm512_shuffle_epi8(r, order), _mm512_shuffle_epi8(g, order),
                             _mm512_shuffle_epi8(b, order));
    }
}

// One channel's offsets (16-bit, 32 blocks in order) as bytes per pixel: the
// part above 0 to add, the part below 0 to subtract, both with saturation.
struct ByteOffsets512 {
    __m512i add, sub;
};

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline ByteOffsets512
byte_offsets_avx512(__m512i offsets)
{
    // Per 128-bit quarter q: 8 blocks' positive parts, then their negative parts.
    __m512i both = _mm512_packus_epi16(offsets, _mm512_sub_epi16(_mm512_setzero_si512(), offsets));
    // Each byte doubled for the block's two pixels: pixels 16q..16q+15.
    return {_mm512_unpacklo_epi8(both, both), _mm512_unpackhi_epi8(both, both)};
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i add_offset_avx512(__m512i y,
                                                                                ByteOffsets512 o)
{
    return _mm512_subs_epu8(_mm512_adds_epu8(y, o.add), o.sub);
}

// G offsets from (256 U, 256 V) pairs, as in green_avx2.
template <int Bias>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i
green_avx512(__m512i pairs, __m512i kg_hi, __m512i kg_lo)
{
    __m512i hi = _mm512_madd_epi16(pairs, kg_hi);
    __m512i lo = _mm512_madd_epi16(_mm512_srai_epi16(pairs, 8), kg_lo);
    __m512i sum = _mm512_add_epi32(hi, lo);
    if constexpr (Bias != 0)
        sum = _mm512_add_epi32(sum, _mm512_set1_epi32(Bias));
    return _mm512_srai_epi32(sum, g_shift);
}

// An R or B offset from 256 (x - 128), as in red_blue_avx2.
template <int C, int D, int B>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i red_blue_avx512(__m512i x256)
{
    if constexpr (D != 0)
        x256 = _mm512_or_si512(x256, _mm512_set1_epi16(D));
    __m512i product = _mm512_mulhi_epi16(x256, _mm512_set1_epi16(C));
    if constexpr (B != 0)
        product = _mm512_add_epi16(product, _mm512_set1_epi16(B));
    return _mm512_srai_epi16(product, 6);
}

// ---- The limited-range standards (rows.h): per block, G's Z (R's and B's:
// the short forms below) in 32-bit lanes by madd on (U, V) pairs, the 42-bit
// coefficients in three pieces A = 2^28 a2 + 2^14 a1 + a0 (a0, a1 in
// 0..2^14 - 1, a2 the integer part, -148..147) so that every product fits the 16-bit multiplier and
// every madd sum stays below 2^23:
//   Z = floor((2^28 m2 + 2^14 m1 + m0 + B) / 2^28)
//     = m2 + b2 + floor((m1 + b1 + floor((m0 + b0) / 2^14)) / 2^14)
// with m_i the madds and B = 2^28 b2 + 2^14 b1 + b0 (b0 is 0). Per pixel,
// floor((85 Y - 1360 + Z) / 73) in 16-bit lanes: the sum added with signed
// saturation (at 32767 the quotient is 448, clamped to 255 as the real one),
// and the quotient by 73 as mulhi(n, 28729) >> 5 (rows.h). Z - 1360 fits
// 16 bits (rows.h), so packs keeps it; below 0 every sum clamps to 0, and a
// sum saturated at 32767 gives 448 where the real one gives more.

constexpr int piece(std::int64_t a, int i)
{
    return static_cast<int>(i == 2 ? a >> 28 : (a >> (14 * i)) & 0x3FFF);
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
// Z of rows.h (the search below checks them all, so a form it returns is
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

// Every limited form's R and B have a short form whose high piece fits the
// multiplier and whose sums (with the luma's offset folded in) stay in 32 bits.
template <int Form>
inline constexpr ShortZ short_z_r = short_z(limited_forms[Form - first_limited_form].r_v);
template <int Form>
inline constexpr ShortZ short_z_b = short_z(limited_forms[Form - first_limited_form].b_u);

constexpr bool short_forms_fit(const ShortZ& z)
{
    return z.b != 0 && z.c > 0 && z.c / 256 <= 32767 &&
           std::int64_t(z.c) * 128 + z.b < (std::int64_t(1) << 31) &&
           -std::int64_t(z.c) * 128 + z.b - (std::int64_t(85 * 16) << short_z_bits) >
               -(std::int64_t(1) << 31);
}
static_assert(short_forms_fit(short_z_r<4>) && short_forms_fit(short_z_b<4>) &&
              short_forms_fit(short_z_r<5>) && short_forms_fit(short_z_b<5>) &&
              short_forms_fit(short_z_r<6>) && short_forms_fit(short_z_b<6>));

// Z - 1360 of 8 blocks in block order from their x - 128 in 16-bit lanes.
template <ShortZ Z>
inline __m128i short_z_sse2(__m128i x)
{
    const __m128i k = _mm_set1_epi32(madd_pair(Z.c >> 8, Z.c & 0xFF));
    const __m128i bias = _mm_set1_epi32(Z.b - (85 * 16 << short_z_bits));
    __m128i x256 = _mm_slli_epi16(x, 8);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(x256, x), k);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(x256, x), k);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, bias), short_z_bits),
                           _mm_srai_epi32(_mm_add_epi32(hi, bias), short_z_bits));
}

// The same for 16 blocks, pairs 0-3 | 8-11 and 4-7 | 12-15 that packs puts
// back in order.
template <ShortZ Z>
[[gnu::target("avx2")]] inline __m256i short_z_avx2(__m256i x)
{
    const __m256i k = _mm256_set1_epi32(madd_pair(Z.c >> 8, Z.c & 0xFF));
    const __m256i bias = _mm256_set1_epi32(Z.b - (85 * 16 << short_z_bits));
    __m256i x256 = _mm256_slli_epi16(x, 8);
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(x256, x), k);
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(x256, x), k);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, bias), short_z_bits),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, bias), short_z_bits));
}



template <std::int64_t AU, std::int64_t AV>
inline __m128i limited_z_sse2(__m128i pairs)
{
    __m128i m0 = _mm_madd_epi16(pairs, _mm_set1_epi32(madd_pair(piece(AU, 0), piece(AV, 0))));
    __m128i m1 = _mm_madd_epi16(pairs, _mm_set1_epi32(madd_pair(piece(AU, 1), piece(AV, 1))));
    __m128i m2 = _mm_madd_epi16(pairs, _mm_set1_epi32(madd_pair(piece(AU, 2), piece(AV, 2))));
    __m128i t = _mm_add_epi32(_mm_add_epi32(m1, _mm_srai_epi32(m0, 14)),
                              _mm_set1_epi32(bias_piece(1)));
    // Z - 85 * 16: the luma's offset folded in.
    return _mm_add_epi32(_mm_add_epi32(m2, _mm_srai_epi32(t, 14)),
                         _mm_set1_epi32(bias_piece(2) - 85 * 16));
}

// 16 pixels of one channel from 85 Y (two halves of 8) and their blocks'
// Z - 1360 (each block's twice).
inline __m128i limited_channel_sse2(__m128i y85_lo, __m128i y85_hi, __m128i z_lo, __m128i z_hi)
{
    const __m128i m = _mm_set1_epi16(quotient_multiplier);
    __m128i lo = _mm_srai_epi16(_mm_mulhi_epi16(_mm_adds_epi16(y85_lo, z_lo), m), quotient_shift);
    __m128i hi = _mm_srai_epi16(_mm_mulhi_epi16(_mm_adds_epi16(y85_hi, z_hi), m), quotient_shift);
    return _mm_packus_epi16(lo, hi);
}

template <std::int64_t AU, std::int64_t AV>
[[gnu::target("avx2")]] inline __m256i limited_z_avx2(__m256i pairs)
{
    __m256i m0 =
        _mm256_madd_epi16(pairs, _mm256_set1_epi32(madd_pair(piece(AU, 0), piece(AV, 0))));
    __m256i m1 =
        _mm256_madd_epi16(pairs, _mm256_set1_epi32(madd_pair(piece(AU, 1), piece(AV, 1))));
    __m256i m2 =
        _mm256_madd_epi16(pairs, _mm256_set1_epi32(madd_pair(piece(AU, 2), piece(AV, 2))));
    __m256i t = _mm256_add_epi32(_mm256_add_epi32(m1, _mm256_srai_epi32(m0, 14)),
                                 _mm256_set1_epi32(bias_piece(1)));
    return _mm256_add_epi32(_mm256_add_epi32(m2, _mm256_srai_epi32(t, 14)),
                            _mm256_set1_epi32(bias_piece(2) - 85 * 16));
}

// 32 pixels of one channel from 85 Y of the even and the odd pixels (16-bit
// lanes in block order, as maddubs gives them) and their blocks' Z - 1360:
// bytes with each lane's even pixels first (store_even_odd_avx2).
[[gnu::target("avx2")]] inline __m256i limited_channel_avx2(__m256i y85_even, __m256i y85_odd,
                                                            __m256i z)
{
    const __m256i m = _mm256_set1_epi16(quotient_multiplier);
    __m256i even = _mm256_srai_epi16(_mm256_mulhi_epi16(_mm256_adds_epi16(y85_even, z), m),
                                     quotient_shift);
    __m256i odd = _mm256_srai_epi16(_mm256_mulhi_epi16(_mm256_adds_epi16(y85_odd, z), m),
                                    quotient_shift);
    return _mm256_packus_epi16(even, odd);
}

// The same three for AVX-512: 32 blocks, (U, V) pairs 8q..8q+3 and
// 8q+4..8q+7 in quarter q that packs puts back in order; 64 pixels of a
// channel with each quarter's even pixels first.
template <ShortZ Z>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i short_z_avx512(__m512i x)
{
    const __m512i k = _mm512_set1_epi32(madd_pair(Z.c >> 8, Z.c & 0xFF));
    const __m512i bias = _mm512_set1_epi32(Z.b - (85 * 16 << short_z_bits));
    __m512i x256 = _mm512_slli_epi16(x, 8);
    __m512i lo = _mm512_madd_epi16(_mm512_unpacklo_epi16(x256, x), k);
    __m512i hi = _mm512_madd_epi16(_mm512_unpackhi_epi16(x256, x), k);
    return _mm512_packs_epi32(_mm512_srai_epi32(_mm512_add_epi32(lo, bias), short_z_bits),
                              _mm512_srai_epi32(_mm512_add_epi32(hi, bias), short_z_bits));
}

template <std::int64_t AU, std::int64_t AV>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i limited_z_avx512(__m512i pairs)
{
    __m512i m0 =
        _mm512_madd_epi16(pairs, _mm512_set1_epi32(madd_pair(piece(AU, 0), piece(AV, 0))));
    __m512i m1 =
        _mm512_madd_epi16(pairs, _mm512_set1_epi32(madd_pair(piece(AU, 1), piece(AV, 1))));
    __m512i m2 =
        _mm512_madd_epi16(pairs, _mm512_set1_epi32(madd_pair(piece(AU, 2), piece(AV, 2))));
    __m512i t = _mm512_add_epi32(_mm512_add_epi32(m1, _mm512_srai_epi32(m0, 14)),
                                 _mm512_set1_epi32(bias_piece(1)));
    return _mm512_add_epi32(_mm512_add_epi32(m2, _mm512_srai_epi32(t, 14)),
                            _mm512_set1_epi32(bias_piece(2) - 85 * 16));
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i
limited_channel_avx512(__m512i y85_even, __m512i y85_odd, __m512i z)
{
    const __m512i m = _mm512_set1_epi16(quotient_multiplier);
    __m512i even = _mm512_srai_epi16(_mm512_mulhi_epi16(_mm512_adds_epi16(y85_even, z), m),
                                     quotient_shift);
    __m512i odd = _mm512_srai_epi16(_mm512_mulhi_epi16(_mm512_adds_epi16(y85_odd, z), m),
                                    quotient_shift);
    return _mm512_packus_epi16(even, odd);
}

}  // namespace

template <bool Nv21, PixelFormat Pixels, int Form>
void convert_row_pair_sse2_limited(const std::uint8_t* y0, const std::uint8_t* y1,
                                   const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                   std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr LimitedForm k = limited_forms[Form - first_limited_form];
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i k85 = _mm_set1_epi16(85);
    const std::size_t steps = blocks / 8;
    for (std::size_t s = 0; s < steps; ++s) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 16 * s));
        __m128i first = _mm_sub_epi16(_mm_and_si128(c, low_byte), k128);
        __m128i second = _mm_sub_epi16(_mm_srli_epi16(c, 8), k128);
        __m128i u = Nv21 ? second : first;
        __m128i v = Nv21 ? first : second;
        __m128i lo = _mm_unpacklo_epi16(u, v), hi = _mm_unpackhi_epi16(u, v);
        __m128i zr = short_z_sse2<short_z_r<Form>>(v);
        __m128i zg = _mm_packs_epi32(limited_z_sse2<-k.g_u, -k.g_v>(lo),
                                     limited_z_sse2<-k.g_u, -k.g_v>(hi));
        __m128i zb = short_z_sse2<short_z_b<Form>>(u);
        // Each block's Z for its two pixels.
        __m128i zr_lo = _mm_unpacklo_epi16(zr, zr), zr_hi = _mm_unpackhi_epi16(zr, zr);
        __m128i zg_lo = _mm_unpacklo_epi16(zg, zg), zg_hi = _mm_unpackhi_epi16(zg, zg);
        __m128i zb_lo = _mm_unpacklo_epi16(zb, zb), zb_hi = _mm_unpackhi_epi16(zb, zb);

        const std::uint8_t* rows_in[2] = {y0 + 16 * s, y1 + 16 * s};
        std::uint8_t* rows_out[2] = {o0 + 16 * n * s, o1 + 16 * n * s};
        for (int row = 0; row < 2; ++row) {
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows_in[row]));
            __m128i y_lo = _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), k85);
            __m128i y_hi = _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), k85);
            store_sse2<Pixels>(rows_out[row], limited_channel_sse2(y_lo, y_hi, zr_lo, zr_hi),
                               limited_channel_sse2(y_lo, y_hi, zg_lo, zg_hi),
                               limited_channel_sse2(y_lo, y_hi, zb_lo, zb_hi));
        }
    }
    convert_rest_portable<Nv21, Pixels, Form>(steps * 8, y0, y1, uv, o0, o1, blocks);
}

template <bool Nv21, PixelFormat Pixels, int Form>
[[gnu::target("avx2")]] void convert_row_pair_avx2_limited(const std::uint8_t* y0,
                                                           const std::uint8_t* y1,
                                                           const std::uint8_t* uv,
                                                           std::uint8_t* o0, std::uint8_t* o1,
                                                           std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr LimitedForm k = limited_forms[Form - first_limited_form];
    const __m256i k128 = _mm256_set1_epi16(128);
    const __m256i low_byte = _mm256_set1_epi16(0xFF);
    // maddubs with the bytes 85, 0 and 0, 85: 85 times the even or the odd
    // luma byte (at most 21675, no saturation).
    const __m256i k85_even = _mm256_set1_epi16(85);
    const __m256i k85_odd = _mm256_set1_epi16(85 << 8);
    const std::size_t steps = blocks / 16;
    for (std::size_t s = 0; s < steps; ++s) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 32 * s));
        __m256i first = _mm256_sub_epi16(_mm256_and_si256(c, low_byte), k128);
        __m256i second = _mm256_sub_epi16(_mm256_srli_epi16(c, 8), k128);
        __m256i u = Nv21 ? second : first;
        __m256i v = Nv21 ? first : second;
        // Pairs of blocks 0-3 | 8-11 and 4-7 | 12-15; packs restores the order.
        __m256i lo = _mm256_unpacklo_epi16(u, v), hi = _mm256_unpackhi_epi16(u, v);
        __m256i zr = short_z_avx2<short_z_r<Form>>(v);
        __m256i zg = _mm256_packs_epi32(limited_z_avx2<-k.g_u, -k.g_v>(lo),
                                        limited_z_avx2<-k.g_u, -k.g_v>(hi));
        __m256i zb = short_z_avx2<short_z_b<Form>>(u);
        // 85 Y of the even and odd pixels, blocks in the order of Z (per lane
        // blocks 0-7 | 8-15).
        __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + 32 * s));
        __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1 + 32 * s));
        __m256i t_even = _mm256_maddubs_epi16(top, k85_even);
        __m256i t_odd = _mm256_maddubs_epi16(top, k85_odd);
        store_even_odd_avx2<Pixels>(o0 + 32 * n * s, limited_channel_avx2(t_even, t_odd, zr),
                                    limited_channel_avx2(t_even, t_odd, zg),
                                    limited_channel_avx2(t_even, t_odd, zb));
        __m256i b_even = _mm256_maddubs_epi16(bottom, k85_even);
        __m256i b_odd = _mm256_maddubs_epi16(bottom, k85_odd);
        store_even_odd_avx2<Pixels>(o1 + 32 * n * s, limited_channel_avx2(b_even, b_odd, zr),
                                    limited_channel_avx2(b_even, b_odd, zg),
                                    limited_channel_avx2(b_even, b_odd, zb));
    }
    convert_rest_portable<Nv21, Pixels, Form>(steps * 16, y0, y1, uv, o0, o1, blocks);
}

template <bool Nv21, PixelFormat Pixels, int Form>
void convert_row_pair_sse2_offsets(const std::uint8_t* y0, const std::uint8_t* y1,
                              const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                              std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr OffsetForm k = offset_forms[Form];
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    const __m128i kg_hi = _mm_set1_epi32(madd_pair(-g_u_hi<Form>, -g_v_hi<Form>));
    const __m128i kg_lo = _mm_set1_epi32(madd_pair(-g_u_lo<Form>, -g_v_lo<Form>));
    const std::size_t steps = blocks / 8;
    for (std::size_t s = 0; s < steps; ++s) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 16 * s));
        __m128i first = _mm_sub_epi16(_mm_and_si128(c, low_byte), k128);
        __m128i second = _mm_sub_epi16(_mm_srli_epi16(c, 8), k128);
        __m128i u = Nv21 ? second : first;
        __m128i v = Nv21 ? first : second;
        __m128i r = red_blue_sse2<k.r_v, k.r_d, k.r_b>(v);
        __m128i b = red_blue_sse2<k.b_u, k.b_d, k.b_b>(u);
        __m128i g = _mm_packs_epi32(green_sse2<k.g_b>(_mm_unpacklo_epi16(u, v), kg_hi, kg_lo),
                                    green_sse2<k.g_b>(_mm_unpackhi_epi16(u, v), kg_hi, kg_lo));

        ByteOffsets128 ro = byte_offsets_sse2(r);
        ByteOffsets128 go = byte_offsets_sse2(g);
        ByteOffsets128 bo = byte_offsets_sse2(b);

        const std::uint8_t* rows_in[2] = {y0 + 16 * s, y1 + 16 * s};
        std::uint8_t* rows_out[2] = {o0 + 16 * n * s, o1 + 16 * n * s};
        for (int row = 0; row < 2; ++row) {
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows_in[row]));
            store_sse2<Pixels>(rows_out[row], add_offset_sse2(y, ro), add_offset_sse2(y, go),
                               add_offset_sse2(y, bo));
        }
    }
    convert_rest_portable<Nv21, Pixels, Form>(steps * 8, y0, y1, uv, o0, o1, blocks);
}

// The family's template: the offset rows, or the limited-range ones.
template <bool Nv21, PixelFormat Pixels, int Form = 0>
void convert_row_pair_sse2_as(const std::uint8_t* y0, const std::uint8_t* y1,
                              const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                              std::size_t blocks)
{
    if constexpr (Form >= first_limited_form)
        convert_row_pair_sse2_limited<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
    else
        convert_row_pair_sse2_offsets<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
}

void convert_row_pair_sse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    convert_row_pair_sse2_as<false, PixelFormat::rgb24>(y0, y1, uv, o0, o1, blocks);
}

NUVIRA_ROW_VARIANTS(sse2)

template <bool Nv21, PixelFormat Pixels, int Form>
[[gnu::target("avx2")]] void convert_row_pair_avx2_offsets(const std::uint8_t* y0,
                                                           const std::uint8_t* y1,
                                                           const std::uint8_t* uv,
                                                           std::uint8_t* o0, std::uint8_t* o1,
                                                           std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr OffsetForm k = offset_forms[Form];
    const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i top_bit = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i kg_hi = _mm256_set1_epi32(madd_pair(-g_u_hi<Form>, -g_v_hi<Form>));
    const __m256i kg_lo = _mm256_set1_epi32(madd_pair(-g_u_lo<Form>, -g_v_lo<Form>));
    const std::size_t steps = blocks / 16;
    for (std::size_t s = 0; s < steps; ++s) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 32 * s));
        // 256 (U - 128) and 256 (V - 128) as signed 16-bit, blocks in order:
        // the byte in the high half, its top bit flipped (x - 128 = x ^ 128
        // as a signed byte).
        __m256i first = _mm256_xor_si256(_mm256_slli_epi16(c, 8), top_bit);
        __m256i second = _mm256_xor_si256(_mm256_and_si256(c, high_byte), top_bit);
        __m256i u8 = Nv21 ? second : first;
        __m256i v8 = Nv21 ? first : second;
        __m256i r = red_blue_avx2<k.r_v, k.r_d, k.r_b>(v8);
        __m256i b = red_blue_avx2<k.b_u, k.b_d, k.b_b>(u8);
        // Pairs of blocks 0-3 | 8-11 and 4-7 | 12-15; packs restores the order.
        __m256i g =
            _mm256_packs_epi32(green_avx2<k.g_b>(_mm256_unpacklo_epi16(u8, v8), kg_hi, kg_lo),
                               green_avx2<k.g_b>(_mm256_unpackhi_epi16(u8, v8), kg_hi, kg_lo));

        ByteOffsets256 ro = byte_offsets_avx2(r);
        ByteOffsets256 go = byte_offsets_avx2(g);
        ByteOffsets256 bo = byte_offsets_avx2(b);

        // Both rows from the same offsets, written out: as a loop over
        // arrays of row pointers GCC 12 keeps the pointers on the stack.
        __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + 32 * s));
        __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1 + 32 * s));
        store_avx2<Pixels>(o0 + 32 * n * s, add_offset_avx2(top, ro), add_offset_avx2(top, go),
                           add_offset_avx2(top, bo));
        store_avx2<Pixels>(o1 + 32 * n * s, add_offset_avx2(bottom, ro),
                           add_offset_avx2(bottom, go), add_offset_avx2(bottom, bo));
    }
    convert_rest_portable<Nv21, Pixels, Form>(steps * 16, y0, y1, uv, o0, o1, blocks);
}

template <bool Nv21, PixelFormat Pixels, int Form = 0>
[[gnu::target("avx2")]] void convert_row_pair_avx2_as(const std::uint8_t* y0,
                                                      const std::uint8_t* y1,
                                                      const std::uint8_t* uv, std::uint8_t* o0,
                                                      std::uint8_t* o1, std::size_t blocks)
{
    if constexpr (Form >= first_limited_form)
        convert_row_pair_avx2_limited<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
    else
        convert_row_pair_avx2_offsets<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
}

[[gnu::target("avx2")]] void convert_row_pair_avx2(const std::uint8_t* y0, const std::uint8_t* y1,
                                                   const std::uint8_t* uv, std::uint8_t* o0,
                                                   std::uint8_t* o1, std::size_t blocks)
{
    convert_row_pair_avx2_as<false, PixelFormat::rgb24>(y0, y1, uv, o0, o1, blocks);
}

NUVIRA_ROW_VARIANTS(avx2)

template <bool Nv21, PixelFormat Pixels, int Form>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void
convert_row_pair_avx512_offsets(const std::uint8_t* y0, const std::uint8_t* y1,
                                const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr OffsetForm k = offset_forms[Form];
    const __m512i high_byte = _mm512_set1_epi16(static_cast<short>(0xFF00));
    const __m512i top_bit = _mm512_set1_epi16(static_cast<short>(0x8000));
    const __m512i kg_hi = _mm512_set1_epi32(madd_pair(-g_u_hi<Form>, -g_v_hi<Form>));
    const __m512i kg_lo = _mm512_set1_epi32(madd_pair(-g_u_lo<Form>, -g_v_lo<Form>));
    const std::size_t steps = blocks / 32;
    for (std::size_t s = 0; s < steps; ++s) {
        __m512i c = _mm512_loadu_si512(uv + 64 * s);
        // 256 (U - 128) and 256 (V - 128), blocks in order, as in the AVX2 rows.
        __m512i first = _mm512_xor_si512(_mm512_slli_epi16(c, 8), top_bit);
        __m512i second = _mm512_xor_si512(_mm512_and_si512(c, high_byte), top_bit);
        __m512i u8 = Nv21 ? second : first;
        __m512i v8 = Nv21 ? first : second;
        __m512i r = red_blue_avx512<k.r_v, k.r_d, k.r_b>(v8);
        __m512i b = red_blue_avx512<k.b_u, k.b_d, k.b_b>(u8);
        // Pairs of blocks 8q..8q+3 and 8q+4..8q+7 per quarter q; packs
        // restores the order.
        __m512i g = _mm512_packs_epi32(
            green_avx512<k.g_b>(_mm512_unpacklo_epi16(u8, v8), kg_hi, kg_lo),
            green_avx512<k.g_b>(_mm512_unpackhi_epi16(u8, v8), kg_hi, kg_lo));

        ByteOffsets512 ro = byte_offsets_avx512(r);
        ByteOffsets512 go = byte_offsets_avx512(g);
        ByteOffsets512 bo = byte_offsets_avx512(b);

        __m512i top = _mm512_loadu_si512(y0 + 64 * s);
        __m512i bottom = _mm512_loadu_si512(y1 + 64 * s);
        store_avx512<Pixels>(o0 + 64 * n * s, add_offset_avx512(top, ro),
                             add_offset_avx512(top, go), add_offset_avx512(top, bo));
        store_avx512<Pixels>(o1 + 64 * n * s, add_offset_avx512(bottom, ro),
                             add_offset_avx512(bottom, go), add_offset_avx512(bottom, bo));
    }
    convert_rest_portable<Nv21, Pixels, Form>(steps * 32, y0, y1, uv, o0, o1, blocks);
}

template <bool Nv21, PixelFormat Pixels, int Form>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void
convert_row_pair_avx512_limited(const std::uint8_t* y0, const std::uint8_t* y1,
                                const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                std::size_t blocks)
{
    constexpr std::size_t n = pixel_bytes(Pixels);
    constexpr LimitedForm k = limited_forms[Form - first_limited_form];
    const __m512i k128 = _mm512_set1_epi16(128);
    const __m512i low_byte = _mm512_set1_epi16(0xFF);
    const __m512i k85_even = _mm512_set1_epi16(85);
    const __m512i k85_odd = _mm512_set1_epi16(85 << 8);
    const std::size_t steps = blocks / 32;
    for (std::size_t s = 0; s < steps; ++s) {
        __m512i c = _mm512_loadu_si512(uv + 64 * s);
        __m512i first = _mm512_sub_epi16(_mm512_and_si512(c, low_byte), k128);
        __m512i second = _mm512_sub_epi16(_mm512_srli_epi16(c, 8), k128);
        __m512i u = Nv21 ? second : first;
        __m512i v = Nv21 ? first : second;
        __m512i lo = _mm512_unpacklo_epi16(u, v), hi = _mm512_unpackhi_epi16(u, v);
        __m512i zr = short_z_avx512<short_z_r<Form>>(v);
        __m512i zg = _mm512_packs_epi32(limited_z_avx512<-k.g_u, -k.g_v>(lo),
                                        limited_z_avx512<-k.g_u, -k.g_v>(hi));
        __m512i zb = short_z_avx512<short_z_b<Form>>(u);
        // 85 Y of the even and odd pixels, blocks in the order of Z.
        __m512i top = _mm512_loadu_si512(y0 + 64 * s);
        __m512i bottom = _mm512_loadu_si512(y1 + 64 * s);
        __m512i t_even = _mm512_maddubs_epi16(top, k85_even);
        __m512i t_odd = _mm512_maddubs_epi16(top, k85_odd);
        store_even_odd_avx512<Pixels>(o0 + 64 * n * s, limited_channel_avx512(t_even, t_odd, zr),
                                      limited_channel_avx512(t_even, t_odd, zg),
                                      limited_channel_avx512(t_even, t_odd, zb));
        __m512i b_even = _mm512_maddubs_epi16(bottom, k85_even);
        __m512i b_odd = _mm512_maddubs_epi16(bottom, k85_odd);
        store_even_odd_avx512<Pixels>(o1 + 64 * n * s, limited_channel_avx512(b_even, b_odd, zr),
                                      limited_channel_avx512(b_even, b_odd, zg),
                                      limited_channel_avx512(b_even, b_odd, zb));
    }
    convert_rest_portable<Nv21, Pixels, Form>(steps * 32, y0, y1, uv, o0, o1, blocks);
}

template <bool Nv21, PixelFormat Pixels, int Form = 0>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void
convert_row_pair_avx512_as(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    if constexpr (Form >= first_limited_form)
        convert_row_pair_avx512_limited<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
    else
        convert_row_pair_avx512_offsets<Nv21, Pixels, Form>(y0, y1, uv, o0, o1, blocks);
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void
convert_row_pair_avx512(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                        std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    convert_row_pair_avx512_as<false, PixelFormat::rgb24>(y0, y1, uv, o0, o1, blocks);
}

NUVIRA_ROW_VARIANTS(avx512)

#pragma GCC diagnostic pop

}  // namespace nuvira

#endif  // NUVIRA_ROWS_X86
