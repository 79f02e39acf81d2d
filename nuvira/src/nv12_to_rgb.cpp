#include "nv12_to_rgb.h"

#include <cstdint>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#define NUVIRA_X86_64 1
#elif defined(__arm__) && defined(__linux__)
// The NEON rows are compiled for NEON whatever the build's base FPU, and run
// only where the kernel reports NEON, so one binary serves every ARMv7 board.
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#include <arm_neon.h>
#pragma GCC pop_options
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define NUVIRA_NEON 1
#endif

namespace nuvira {

FrameSizeCheck check_frame_size(int width, int height)
{
    if (width <= 0 || height <= 0)
        return FrameSizeCheck::not_positive;
    // width * height * 3 <= INT32_MAX, decided without forming the product.
    if (width > INT32_MAX / 3 / height)
        return FrameSizeCheck::too_large;
    if (width % 2 != 0 || height % 2 != 0)
        return FrameSizeCheck::odd;
    return FrameSizeCheck::ok;
}

std::size_t nv12_frame_bytes(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2 * 3;
}

std::size_t rgb_frame_bytes(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

namespace {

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
// integer (U = -49, V = 28). A bias added before the shift may lie in 0..71 for
// R, 0..31 for B and 0..31 for G (with these coefficients) for every one of
// the 256 (or 65536) inputs to floor correctly; all three use 0, which spares
// the vector rows an add.
// The exhaustive test proves the whole chain against the double formula.
constexpr int r_coef = 22458, r_bias = 0, rb_shift = 14;
constexpr int b_coef = 28384, b_bias = 0;
constexpr int g_u_coef = 708068, g_v_coef = 1463815, g_bias = 0, g_shift = 21;

struct BlockOffsets {
    int r, g, b;
};

inline BlockOffsets block_offsets(int u_byte, int v_byte)
{
    int u = u_byte - 128;
    int v = v_byte - 128;
    return {(r_coef * v + r_bias) >> rb_shift, (g_bias - g_u_coef * u - g_v_coef * v) >> g_shift,
            (b_coef * u + b_bias) >> rb_shift};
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
        int x = i + lowest_offset;
        t.value[i] = static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
    }
    return t;
}

constexpr SaturationTable saturation = make_saturation_table();

inline std::uint8_t add_saturated(int y, int offset)
{
    return saturation.value[y + offset - lowest_offset];
}

inline void put_pixel(std::uint8_t* out, int y, BlockOffsets o)
{
    out[0] = add_saturated(y, o.r);
    out[1] = add_saturated(y, o.g);
    out[2] = add_saturated(y, o.b);
}

// One pair of luma rows y0, y1 and their chroma row uv, blocks first..last-1,
// into the RGB rows o0, o1. Plain C++: GCC 12 vectorises neither the 3-byte
// interleaved stores nor the per-block offsets of this loop, hence the
// intrinsic rows below; this loop serves every other CPU and the row tails.
void convert_rows_portable(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           std::uint8_t* o0, std::uint8_t* o1, std::size_t first, std::size_t last)
{
    for (std::size_t b = first; b < last; ++b) {
        BlockOffsets o = block_offsets(uv[2 * b], uv[2 * b + 1]);
        put_pixel(o0 + 6 * b, y0[2 * b], o);
        put_pixel(o0 + 6 * b + 3, y0[2 * b + 1], o);
        put_pixel(o1 + 6 * b, y1[2 * b], o);
        put_pixel(o1 + 6 * b + 3, y1[2 * b + 1], o);
    }
}

#if NUVIRA_X86_64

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
static_assert(r_coef <= 32767 && b_coef <= 32767 && r_bias == 0 && b_bias == 0 && rb_shift == 8 + 6);
constexpr int g_u_hi = 2765, g_u_lo = 228, g_v_hi = 5718, g_v_lo = 7;
static_assert(256 * g_u_hi + g_u_lo == g_u_coef && 256 * g_v_hi + g_v_lo == g_v_coef);

// The SSE2 rows: 8 blocks (16 pixels a row) per step, for x86-64 CPUs
// without AVX2. SSE2 has no byte shuffle, so the R,G,B interleave goes
// through 32-bit pixels R,G,B,0 that shifts and masks squeeze to 3 bytes.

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

// Four pixels R,G,B,0 (16 bytes) to their 12 bytes R,G,B at the bottom.
inline __m128i squeeze_pixels(__m128i p)
{
    // Per 64-bit half: pixel a in bytes 0-2, pixel b moved from 4-6 to 3-5.
    const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000);
    __m128i halves = _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_srli_epi64(p, 8), second));
    // The upper half's 6 bytes from 8-13 down to 6-11.
    const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    const __m128i next6 = _mm_set_epi32(0, -1, static_cast<int>(0xFFFF0000), 0);
    return _mm_or_si128(_mm_and_si128(halves, low6), _mm_and_si128(_mm_srli_si128(halves, 2), next6));
}

// Writes 16 pixels (48 bytes) from R, G, B bytes in pixel order.
inline void store_rgb_sse2(std::uint8_t* out, __m128i r, __m128i g, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
    __m128i b0_lo = _mm_unpacklo_epi8(b, zero), b0_hi = _mm_unpackhi_epi8(b, zero);
    __m128i q0 = squeeze_pixels(_mm_unpacklo_epi16(rg_lo, b0_lo)); // pixels 0-3
    __m128i q1 = squeeze_pixels(_mm_unpackhi_epi16(rg_lo, b0_lo)); // 4-7
    __m128i q2 = squeeze_pixels(_mm_unpacklo_epi16(rg_hi, b0_hi)); // 8-11
    __m128i q3 = squeeze_pixels(_mm_unpackhi_epi16(rg_hi, b0_hi)); // 12-15
    // 12 bytes each, end to end.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
}

// Converts whole steps of 8 blocks from block 0; returns the blocks done.
std::size_t convert_rows_sse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                              std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    const __m128i kg_hi = _mm_set1_epi32(madd_pair(-g_u_hi, -g_v_hi));
    const __m128i kg_lo = _mm_set1_epi32(madd_pair(-g_u_lo, -g_v_lo));
    const __m128i g_round = _mm_set1_epi32(g_bias);
    std::size_t steps = blocks / 8;
    for (std::size_t s = 0; s < steps; ++s) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 16 * s));
        __m128i u = _mm_sub_epi16(_mm_and_si128(c, low_byte), k128);
        __m128i v = _mm_sub_epi16(_mm_srli_epi16(c, 8), k128);
        __m128i r = _mm_srai_epi16(_mm_mulhi_epi16(_mm_slli_epi16(v, 8), _mm_set1_epi16(r_coef)), 6);
        __m128i b = _mm_srai_epi16(_mm_mulhi_epi16(_mm_slli_epi16(u, 8), _mm_set1_epi16(b_coef)), 6);
        auto green = [&](__m128i pairs) {
            __m128i hi = _mm_slli_epi32(_mm_madd_epi16(pairs, kg_hi), 8);
            __m128i sum = _mm_add_epi32(_mm_add_epi32(hi, _mm_madd_epi16(pairs, kg_lo)), g_round);
            return _mm_srai_epi32(sum, g_shift);
        };
        __m128i g = _mm_packs_epi32(green(_mm_unpacklo_epi16(u, v)), green(_mm_unpackhi_epi16(u, v)));

        ByteOffsets128 ro = byte_offsets_sse2(r);
        ByteOffsets128 go = byte_offsets_sse2(g);
        ByteOffsets128 bo = byte_offsets_sse2(b);

        const std::uint8_t* rows_in[2] = {y0 + 16 * s, y1 + 16 * s};
        std::uint8_t* rows_out[2] = {o0 + 48 * s, o1 + 48 * s};
        for (int row = 0; row < 2; ++row) {
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows_in[row]));
            store_rgb_sse2(rows_out[row], add_offset_sse2(y, ro), add_offset_sse2(y, go), add_offset_sse2(y, bo));
        }
    }
    return steps * 8;
}

// The AVX2 rows, compiled for AVX2 and run only where the CPU reports it: the
// default x86-64 target stops at SSE2.
#pragma GCC push_options
#pragma GCC target("avx2")

// Interleaving 16 R, 16 G and 16 B bytes of a 128-bit lane into 48 bytes
// R,G,B,R,... (three 16-byte chunks). Byte t of chunk j is channel (16j + t) % 3
// = (j + t) % 3 of pixel (16j + t) / 3. For a fixed byte t and channel c just
// one chunk j = (c - t) mod 3 wants that channel there, so one shuffle per
// channel puts every pixel where its chunk needs it, and each chunk is then a
// per-byte selection among the three shuffled channels.
struct alignas(32) InterleaveMasks {
    std::uint8_t shuffle[3][32]; // per channel: the pixel for byte t
    std::uint8_t select[3][2][32]; // per chunk: 0xFF where G, then where B
};

constexpr InterleaveMasks make_interleave_masks()
{
    InterleaveMasks masks{};
    for (int t = 0; t < 32; ++t) {
        int byte = t % 16;
        for (int channel = 0; channel < 3; ++channel) {
            int chunk = ((channel - byte) % 3 + 3) % 3;
            masks.shuffle[channel][t] = static_cast<std::uint8_t>((16 * chunk + byte) / 3);
        }
        for (int chunk = 0; chunk < 3; ++chunk) {
            int channel = (chunk + byte) % 3;
            masks.select[chunk][0][t] = channel == 1 ? 0xFF : 0;
            masks.select[chunk][1][t] = channel == 2 ? 0xFF : 0;
        }
    }
    return masks;
}

constexpr InterleaveMasks interleave_masks = make_interleave_masks();

inline __m256i load_mask(const std::uint8_t* mask)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

// Writes 32 pixels (96 bytes) from R, G, B bytes in pixel order.
inline void store_rgb_avx2(std::uint8_t* out, __m256i r, __m256i g, __m256i b)
{
    const InterleaveMasks& m = interleave_masks;
    r = _mm256_shuffle_epi8(r, load_mask(m.shuffle[0]));
    g = _mm256_shuffle_epi8(g, load_mask(m.shuffle[1]));
    b = _mm256_shuffle_epi8(b, load_mask(m.shuffle[2]));
    // Written out chunk by chunk: as a loop GCC 12 keeps the chunks on the
    // stack and rebuilds each select mask with a compare.
    __m256i c0 = _mm256_blendv_epi8(_mm256_blendv_epi8(r, g, load_mask(m.select[0][0])), b, load_mask(m.select[0][1]));
    __m256i c1 = _mm256_blendv_epi8(_mm256_blendv_epi8(r, g, load_mask(m.select[1][0])), b, load_mask(m.select[1][1]));
    __m256i c2 = _mm256_blendv_epi8(_mm256_blendv_epi8(r, g, load_mask(m.select[2][0])), b, load_mask(m.select[2][1]));
    // Lane 0 of c0, c1, c2 holds bytes 0..47, lane 1 bytes 48..95.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(c0, c1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(c2, c0, 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(c1, c2, 0x31));
}

// One channel's offsets as bytes per pixel: the part above 0 to add, the part
// below 0 to subtract, both with saturation.
struct ByteOffsets256 {
    __m256i add, sub;
};

// From 16 blocks' 16-bit offsets in block order (8 per 128-bit lane).
inline ByteOffsets256 byte_offsets_avx2(__m256i offsets)
{
    // Per lane: 8 blocks' positive parts, then their negative parts.
    __m256i both = _mm256_packus_epi16(offsets, _mm256_sub_epi16(_mm256_setzero_si256(), offsets));
    // Each byte doubled for the block's two pixels: pixels 16k..16k+15 in lane k.
    return {_mm256_unpacklo_epi8(both, both), _mm256_unpackhi_epi8(both, both)};
}

inline __m256i add_offset_avx2(__m256i y, ByteOffsets256 o)
{
    return _mm256_subs_epu8(_mm256_adds_epu8(y, o.add), o.sub);
}

// Converts whole steps of 16 blocks from block 0; returns the blocks done.
std::size_t convert_rows_avx2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                              std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i top_bit = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i kg_hi = _mm256_set1_epi32(madd_pair(-g_u_hi, -g_v_hi));
    const __m256i kg_lo = _mm256_set1_epi32(madd_pair(-g_u_lo, -g_v_lo));
    static_assert(g_bias == 0);
    std::size_t steps = blocks / 16;
    for (std::size_t s = 0; s < steps; ++s) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 32 * s));
        // 256 (U - 128) and 256 (V - 128) as signed 16-bit, blocks in order:
        // the byte in the high half, its top bit flipped (x - 128 = x ^ 128
        // as a signed byte).
        __m256i u8 = _mm256_xor_si256(_mm256_slli_epi16(c, 8), top_bit);
        __m256i v8 = _mm256_xor_si256(_mm256_and_si256(c, high_byte), top_bit);
        __m256i r = _mm256_srai_epi16(_mm256_mulhi_epi16(v8, _mm256_set1_epi16(r_coef)), 6);
        __m256i b = _mm256_srai_epi16(_mm256_mulhi_epi16(u8, _mm256_set1_epi16(b_coef)), 6);
        // G from (256 U, 256 V) pairs: madd with the high coefficient halves
        // gives 256 (hi . (U, V)) directly (at most 256 * 128 * (2765 + 5718)
        // = 2.8e8 in size, well inside 32 bits), and the pairs shifted back to
        // (U, V) meet the low halves; no shift of the product and, the bias
        // being 0, no add for it. Pairs of blocks 0-3 | 8-11 and 4-7 | 12-15;
        // packs restores the order.
        auto green = [&](__m256i pairs) {
            __m256i hi = _mm256_madd_epi16(pairs, kg_hi);
            __m256i lo = _mm256_madd_epi16(_mm256_srai_epi16(pairs, 8), kg_lo);
            return _mm256_srai_epi32(_mm256_add_epi32(hi, lo), g_shift);
        };
        __m256i g = _mm256_packs_epi32(green(_mm256_unpacklo_epi16(u8, v8)), green(_mm256_unpackhi_epi16(u8, v8)));

        ByteOffsets256 ro = byte_offsets_avx2(r);
        ByteOffsets256 go = byte_offsets_avx2(g);
        ByteOffsets256 bo = byte_offsets_avx2(b);

        // Both rows from the same offsets, written out: as a loop over
        // arrays of row pointers GCC 12 keeps the pointers on the stack.
        __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + 32 * s));
        __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1 + 32 * s));
        store_rgb_avx2(o0 + 96 * s, add_offset_avx2(top, ro), add_offset_avx2(top, go), add_offset_avx2(top, bo));
        store_rgb_avx2(o1 + 96 * s, add_offset_avx2(bottom, ro), add_offset_avx2(bottom, go),
                       add_offset_avx2(bottom, bo));
    }
    return steps * 16;
}

#pragma GCC pop_options

// The AVX-512 rows: 32 blocks (64 pixels a row) per step, with byte
// permutes across the whole register (VBMI) for the interleaving.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
// GCC 12's own AVX-512 shift intrinsics start from _mm512_undefined_epi32(),
// which its flow analysis takes for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// vpermt2b indices that build 64 output bytes from two tables: the first
// holds 32 R bytes then 32 G bytes starting at pixel first[chunk], the second
// all 64 B bytes. Output byte k of chunk j is channel (64j + k) % 3 of pixel
// (64j + k) / 3.
struct alignas(64) PermuteIndices {
    std::uint8_t idx[3][64];
};

constexpr int rg_first_pixel[3] = {0, 16, 32};

constexpr PermuteIndices make_permute_indices()
{
    PermuteIndices p{};
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int k = 0; k < 64; ++k) {
            int pixel = (64 * chunk + k) / 3;
            int channel = (64 * chunk + k) % 3;
            int from = channel == 2 ? 64 + pixel : 32 * channel + pixel - rg_first_pixel[chunk];
            p.idx[chunk][k] = static_cast<std::uint8_t>(from);
        }
    return p;
}

constexpr PermuteIndices permute_indices = make_permute_indices();

// Every R and G pixel a chunk needs lies inside its 32-pixel window.
constexpr bool windows_hold_chunks()
{
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int k = 0; k < 64; ++k) {
            int pixel = (64 * chunk + k) / 3;
            if ((64 * chunk + k) % 3 != 2 && (pixel < rg_first_pixel[chunk] || pixel >= rg_first_pixel[chunk] + 32))
                return false;
        }
    return true;
}
static_assert(windows_hold_chunks());

inline __m512i load_indices(int chunk)
{
    return _mm512_load_si512(permute_indices.idx[chunk]);
}

// Writes 64 pixels (192 bytes) from R, G, B bytes in pixel order.
inline void store_rgb_avx512(std::uint8_t* out, __m512i r, __m512i g, __m512i b)
{
    // R and G pixels 0-31, 16-47 and 32-63, from 128-bit quarters.
    __m512i rg0 = _mm512_shuffle_i64x2(r, g, 0x44);
    __m512i rg1 = _mm512_shuffle_i64x2(r, g, 0x99);
    __m512i rg2 = _mm512_shuffle_i64x2(r, g, 0xEE);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(rg0, load_indices(0), b));
    _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(rg1, load_indices(1), b));
    _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi8(rg2, load_indices(2), b));
}

// One channel's offsets (16-bit, 32 blocks in order) as bytes per pixel: the
// part above 0 to add, the part below 0 to subtract, both with saturation.
struct ByteOffsets512 {
    __m512i add, sub;
};

inline ByteOffsets512 byte_offsets_avx512(__m512i offsets)
{
    // Per 128-bit quarter q: 8 blocks' positive parts, then their negative parts.
    __m512i both = _mm512_packus_epi16(offsets, _mm512_sub_epi16(_mm512_setzero_si512(), offsets));
    // Each byte doubled for the block's two pixels: pixels 16q..16q+15.
    return {_mm512_unpacklo_epi8(both, both), _mm512_unpackhi_epi8(both, both)};
}

inline __m512i add_offset_avx512(__m512i y, ByteOffsets512 o)
{
    return _mm512_subs_epu8(_mm512_adds_epu8(y, o.add), o.sub);
}

// Converts whole steps of 32 blocks from block 0; returns the blocks done.
std::size_t convert_rows_avx512(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                                std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    const __m512i k128 = _mm512_set1_epi16(128);
    const __m512i low_byte = _mm512_set1_epi16(0xFF);
    const __m512i kg_hi = _mm512_set1_epi32(madd_pair(-g_u_hi, -g_v_hi));
    const __m512i kg_lo = _mm512_set1_epi32(madd_pair(-g_u_lo, -g_v_lo));
    const __m512i g_round = _mm512_set1_epi32(g_bias);
    std::size_t steps = blocks / 32;
    for (std::size_t s = 0; s < steps; ++s) {
        __m512i c = _mm512_loadu_si512(uv + 64 * s);
        // U and V less 128, 16 bits each, blocks in order.
        __m512i u = _mm512_sub_epi16(_mm512_and_si512(c, low_byte), k128);
        __m512i v = _mm512_sub_epi16(_mm512_srli_epi16(c, 8), k128);
        __m512i r = _mm512_srai_epi16(_mm512_mulhi_epi16(_mm512_slli_epi16(v, 8), _mm512_set1_epi16(r_coef)), 6);
        __m512i b = _mm512_srai_epi16(_mm512_mulhi_epi16(_mm512_slli_epi16(u, 8), _mm512_set1_epi16(b_coef)), 6);
        // Pairs of blocks 8q..8q+3 and 8q+4..8q+7 per quarter q; packs
        // restores the order.
        __m512i pairs_lo = _mm512_unpacklo_epi16(u, v);
        __m512i pairs_hi = _mm512_unpackhi_epi16(u, v);
        auto green = [&](__m512i pairs) {
            __m512i hi = _mm512_slli_epi32(_mm512_madd_epi16(pairs, kg_hi), 8);
            __m512i sum = _mm512_add_epi32(_mm512_add_epi32(hi, _mm512_madd_epi16(pairs, kg_lo)), g_round);
            return _mm512_srai_epi32(sum, g_shift);
        };
        __m512i g = _mm512_packs_epi32(green(pairs_lo), green(pairs_hi));

        ByteOffsets512 ro = byte_offsets_avx512(r);
        ByteOffsets512 go = byte_offsets_avx512(g);
        ByteOffsets512 bo = byte_offsets_avx512(b);

        const std::uint8_t* rows_in[2] = {y0 + 64 * s, y1 + 64 * s};
        std::uint8_t* rows_out[2] = {o0 + 192 * s, o1 + 192 * s};
        for (int row = 0; row < 2; ++row) {
            __m512i y = _mm512_loadu_si512(rows_in[row]);
            store_rgb_avx512(rows_out[row], add_offset_avx512(y, ro), add_offset_avx512(y, go),
                             add_offset_avx512(y, bo));
        }
    }
    return steps * 32;
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

#elif NUVIRA_NEON

#pragma GCC push_options
#pragma GCC target("fpu=neon")

// One channel's offsets for 8 blocks as two byte vectors, one per pixel: the
// part above 0 and the part below 0, for a saturating add and subtract.
// The offsets come in 32-bit lanes, blocks 0,2,4,6 (even) and 1,3,5,7 (odd).
struct ByteOffsets {
    uint8x16_t add, sub;
};

inline uint8x16_t per_pixel_bytes(int32x4_t even, int32x4_t odd)
{
    // 16-bit lanes in block order, then each byte doubled for the block's
    // two pixels; every value is 0..222.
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

// Converts whole steps of 8 blocks from block 0; returns the blocks done.
// Only plain lane-wise operations (and, shift, multiply-add, max, saturating
// add): they cost a cycle or two on Cortex-A cores and map one to one onto the
// host's vector unit under user-mode emulation, where widening and narrowing
// instructions are many times slower.
std::size_t convert_rows_neon(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                              std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks)
{
    const uint32x4_t low_byte = vdupq_n_u32(0xFF);
    const int32x4_t k128 = vdupq_n_s32(128);
    std::size_t steps = blocks / 8;
    for (std::size_t s = 0; s < steps; ++s) {
        // Each 32-bit lane holds U, V of an even block and U, V of the next.
        uint32x4_t c = vreinterpretq_u32_u8(vld1q_u8(uv + 16 * s));
        auto chroma_byte = [&](uint32x4_t bytes) {
            return vsubq_s32(vreinterpretq_s32_u32(vandq_u32(bytes, low_byte)), k128);
        };
        int32x4_t u_even = chroma_byte(c);
        int32x4_t v_even = chroma_byte(vshrq_n_u32(c, 8));
        int32x4_t u_odd = chroma_byte(vshrq_n_u32(c, 16));
        int32x4_t v_odd = chroma_byte(vshrq_n_u32(c, 24));

        auto red = [](int32x4_t v) {
            return vshrq_n_s32(vmlaq_s32(vdupq_n_s32(r_bias), v, vdupq_n_s32(r_coef)), rb_shift);
        };
        auto blue = [](int32x4_t u) {
            return vshrq_n_s32(vmlaq_s32(vdupq_n_s32(b_bias), u, vdupq_n_s32(b_coef)), rb_shift);
        };
        auto green = [](int32x4_t u, int32x4_t v) {
            int32x4_t sum = vmlaq_s32(vmlaq_s32(vdupq_n_s32(g_bias), u, vdupq_n_s32(-g_u_coef)), v,
                                      vdupq_n_s32(-g_v_coef));
            return vshrq_n_s32(sum, g_shift);
        };
        ByteOffsets r = byte_offsets(red(v_even), red(v_odd));
        ByteOffsets g = byte_offsets(green(u_even, v_even), green(u_odd, v_odd));
        ByteOffsets b = byte_offsets(blue(u_even), blue(u_odd));

        const std::uint8_t* rows_in[2] = {y0 + 16 * s, y1 + 16 * s};
        std::uint8_t* rows_out[2] = {o0 + 48 * s, o1 + 48 * s};
        for (int row = 0; row < 2; ++row) {
            uint8x16_t y = vld1q_u8(rows_in[row]);
            uint8x16x3_t rgb;
            rgb.val[0] = add_offset(y, r);
            rgb.val[1] = add_offset(y, g);
            rgb.val[2] = add_offset(y, b);
            vst3q_u8(rows_out[row], rgb);
        }
    }
    return steps * 8;
}

#pragma GCC pop_options

#endif

} // namespace

const char* conversion_path_name(ConversionPath path)
{
    switch (path) {
    case ConversionPath::portable:
        return "portable";
    case ConversionPath::sse2:
        return "sse2";
    case ConversionPath::avx2:
        return "avx2";
    case ConversionPath::avx512:
        return "avx512";
    case ConversionPath::neon:
        return "neon";
    }
    return "unknown";
}

// Cheap enough to ask on every frame: a flag read (x86-64) or an auxiliary
// vector lookup (ARM).
bool conversion_path_available(ConversionPath path)
{
    switch (path) {
    case ConversionPath::portable:
        return true;
#if NUVIRA_X86_64
    case ConversionPath::sse2:
        return true;
    case ConversionPath::avx2:
        return __builtin_cpu_supports("avx2");
    case ConversionPath::avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#endif
#if NUVIRA_NEON
    case ConversionPath::neon:
        return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#endif
    default:
        return false;
    }
}

ConversionPath best_conversion_path()
{
    for (ConversionPath path : {ConversionPath::avx512, ConversionPath::avx2, ConversionPath::sse2,
                                ConversionPath::neon})
        if (conversion_path_available(path))
            return path;
    return ConversionPath::portable;
}

int nv12_to_rgb_on(ConversionPath path, const std::uint8_t* src, std::uint8_t* dst, int width, int height)
{
    if (src == nullptr || dst == nullptr || check_frame_size(width, height) != FrameSizeCheck::ok)
        return -1;
    if (!conversion_path_available(path))
        path = ConversionPath::portable;
    std::size_t w = static_cast<std::size_t>(width);
    std::size_t h = static_cast<std::size_t>(height);
    std::size_t blocks = w / 2;
    const std::uint8_t* chroma = src + w * h;
    for (std::size_t i = 0; i < h; i += 2) {
        const std::uint8_t* y0 = src + i * w;
        const std::uint8_t* uv = chroma + (i / 2) * w;
        std::uint8_t* o0 = dst + i * w * 3;
        // The vector rows take whole steps from the left; the plain rows the rest.
        std::size_t done = 0;
        switch (path) {
#if NUVIRA_X86_64
        case ConversionPath::sse2:
            done = convert_rows_sse2(y0, y0 + w, uv, o0, o0 + w * 3, blocks);
            break;
        case ConversionPath::avx2:
            done = convert_rows_avx2(y0, y0 + w, uv, o0, o0 + w * 3, blocks);
            break;
        case ConversionPath::avx512:
            done = convert_rows_avx512(y0, y0 + w, uv, o0, o0 + w * 3, blocks);
            break;
#endif
#if NUVIRA_NEON
        case ConversionPath::neon:
            done = convert_rows_neon(y0, y0 + w, uv, o0, o0 + w * 3, blocks);
            break;
#endif
        default:
            break;
        }
        convert_rows_portable(y0, y0 + w, uv, o0, o0 + w * 3, done, blocks);
    }
    return 0;
}

int nv12_to_rgb(const std::uint8_t* src, std::uint8_t* dst, int width, int height)
{
    return nv12_to_rgb_on(best_conversion_path(), src, dst, width, height);
}

}  // namespace nuvira
