// The AVX2 rows: wide_kernels.h at 256 bits, 16 blocks (32 pixels a row) a
// step. Compiled for AVX2 (CMake) and called only where the CPU reports it.
#include "rows.h"

#if NUVIRA_ROWS_X86

#include <immintrin.h>

#include "resize_wide.h"
#include "resize_window.h"
#include "row_loop.h"
#include "wide_kernels.h"

namespace nuvira {
namespace {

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
    std::uint8_t shuffle[3][32];           // per channel: the pixel for byte t
    std::uint8_t select[3][2][32];         // per chunk: 0xFF where G, then where B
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

inline __m256i load_mask(const std::uint8_t* mask)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

// Writes 32 pixels (96 bytes) from R, G, B bytes in pixel order (or with
// each lane's even pixels first, given the masks even_odd_shuffle).
inline void store_rgb_shuffled(std::uint8_t* out, __m256i r, __m256i g, __m256i b,
                               const std::uint8_t (&shuffle)[3][32])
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

// The operations of wide_kernels.h at 256 bits.
struct Avx2 {
    using reg = __m256i;
    static constexpr std::size_t bytes = 32;

    static reg load(const std::uint8_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static reg zero() { return _mm256_setzero_si256(); }
    static reg set16(short x) { return _mm256_set1_epi16(x); }
    static reg set32(int x) { return _mm256_set1_epi32(x); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
    template <int N> static reg slli16(reg a) { return _mm256_slli_epi16(a, N); }
    template <int N> static reg srli16(reg a) { return _mm256_srli_epi16(a, N); }
    template <int N> static reg srai16(reg a) { return _mm256_srai_epi16(a, N); }
    template <int N> static reg srai32(reg a) { return _mm256_srai_epi32(a, N); }
    static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static reg adds16(reg a, reg b) { return _mm256_adds_epi16(a, b); }
    static reg adds_u8(reg a, reg b) { return _mm256_adds_epu8(a, b); }
    static reg subs_u8(reg a, reg b) { return _mm256_subs_epu8(a, b); }
    static reg mulhi16(reg a, reg b) { return _mm256_mulhi_epi16(a, b); }
    static reg madd16(reg a, reg b) { return _mm256_madd_epi16(a, b); }
    static reg maddubs16(reg a, reg b) { return _mm256_maddubs_epi16(a, b); }
    static reg packus16(reg a, reg b) { return _mm256_packus_epi16(a, b); }
    static reg packs32(reg a, reg b) { return _mm256_packs_epi32(a, b); }
    static reg unpacklo8(reg a, reg b) { return _mm256_unpacklo_epi8(a, b); }
    static reg unpackhi8(reg a, reg b) { return _mm256_unpackhi_epi8(a, b); }
    static reg unpacklo16(reg a, reg b) { return _mm256_unpacklo_epi16(a, b); }
    static reg unpackhi16(reg a, reg b) { return _mm256_unpackhi_epi16(a, b); }

    // For the rows of a resize (resize_wide.h).
    static void store(void* p, reg a) { _mm256_storeu_si256(static_cast<__m256i*>(p), a); }
    static reg widen_bytes(const std::uint8_t* p)
    {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // 16 bytes from each lane's own address, at offset bytes past it.
    static reg load_lanes(const void* const* p, std::size_t offset)
    {
        auto at = [&](int q) {
            return _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(static_cast<const std::uint8_t*>(p[q]) + offset));
        };
        return _mm256_inserti128_si256(_mm256_castsi128_si256(at(0)), at(1), 1);
    }
    static reg mullo16(reg a, reg b) { return _mm256_mullo_epi16(a, b); }
    // For the window rows (resize_window.h), within lanes: the byte
    // shuffle, the low 16 bits of a's 32-bit values, then of b's (masked,
    // then an unsigned pack that leaves values below 2^16 as they are), and
    // the sums of adjacent 32-bit values, a's two pairs then b's (vphaddd,
    // written as AVX-512, which has no vphaddd, writes it: a0 a2 b0 b2 plus
    // a1 a3 b1 b3).
    static reg shuffle8(reg a, reg mask) { return _mm256_shuffle_epi8(a, mask); }
    static reg low_words(reg a, reg b)
    {
        const reg low = _mm256_set1_epi32(0xFFFF);
        return _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
    }
    static reg pairwise_add32(reg a, reg b)
    {
        const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
        return _mm256_add_epi32(
            _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
            _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
    }
    static reg mulhi_u16(reg a, reg b) { return _mm256_mulhi_epu16(a, b); }
    static reg srl16(reg a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static reg unpacklo32(reg a, reg b) { return _mm256_unpacklo_epi32(a, b); }
    static reg unpackhi32(reg a, reg b) { return _mm256_unpackhi_epi32(a, b); }
    static reg unpacklo64(reg a, reg b) { return _mm256_unpacklo_epi64(a, b); }
    static reg unpackhi64(reg a, reg b) { return _mm256_unpackhi_epi64(a, b); }
    // Bytes of a's words, then of b's, in order: the pack works within
    // lanes (a's lane 0, b's lane 0, a's lane 1, b's lane 1), the permute
    // puts the 64-bit pieces in order.
    static reg pack_bytes(reg a, reg b)
    {
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    }

    static void store_rgb(std::uint8_t* out, reg r, reg g, reg b)
    {
        store_rgb_shuffled(out, r, g, b, interleave_masks.shuffle);
    }
    static void store_rgb_even_odd(std::uint8_t* out, reg r, reg g, reg b)
    {
        store_rgb_shuffled(out, r, g, b, interleave_masks.even_odd_shuffle);
    }
    static reg to_pixel_order(reg x)
    {
        return _mm256_shuffle_epi8(x, load_mask(interleave_masks.to_pixel_order));
    }

    // Writes 32 pixels (128 bytes) as x, g, z, 255 from bytes in pixel order.
    // The unpacks work within 128-bit lanes: t0 holds pixels 0-3 | 16-19, t1
    // 4-7 | 20-23, t2 8-11 | 24-27, t3 12-15 | 28-31.
    static void store_4(std::uint8_t* out, reg x, reg g, reg z)
    {
        const __m256i alpha = _mm256_set1_epi8(-1);
        __m256i xg_lo = _mm256_unpacklo_epi8(x, g), xg_hi = _mm256_unpackhi_epi8(x, g);
        __m256i za_lo = _mm256_unpacklo_epi8(z, alpha), za_hi = _mm256_unpackhi_epi8(z, alpha);
        __m256i t0 = _mm256_unpacklo_epi16(xg_lo, za_lo), t1 = _mm256_unpackhi_epi16(xg_lo, za_lo);
        __m256i t2 = _mm256_unpacklo_epi16(xg_hi, za_hi), t3 = _mm256_unpackhi_epi16(xg_hi, za_hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permute2x128_si256(t0, t1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm256_permute2x128_si256(t2, t3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                            _mm256_permute2x128_si256(t0, t1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96),
                            _mm256_permute2x128_si256(t2, t3, 0x31));
    }
};

}  // namespace

constinit const RowFamily avx2_rows = with_resize_rows(
    row_family<WideKernels<Avx2>>(), with_window_rows<Avx2>(ResizeKernels<Avx2>::rows));

}  // namespace nuvira

#endif  // NUVIRA_ROWS_X86
