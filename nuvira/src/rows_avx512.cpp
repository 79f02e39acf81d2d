// The AVX-512 rows: wide_kernels.h at 512 bits, 32 blocks (64 pixels a row) a
// step, with byte permutes across the whole register (VBMI) for the
// interleaving. Compiled for AVX-512 F, BW and VBMI (CMake) and called only
// where the CPU reports BW and VBMI.
#include "rows.h"

#if NUVIRA_ROWS_X86

#include <immintrin.h>

#include <initializer_list>

#include "resize_wide.h"
#include "resize_window.h"
#include "row_loop.h"
#include "wide_kernels.h"

namespace nuvira {
namespace {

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

// Within a quarter: bytes 0-7 hold pixels 0, 2, .., 14, bytes 8-15 pixels 1,
// 3, .., 15.
constexpr int even_odd_byte(int pixel)
{
    return pixel % 2 == 0 ? pixel / 2 : 8 + pixel / 2;
}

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
        p.to_pixel_order[t] = static_cast<std::uint8_t>(even_odd_byte(t % 16));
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

inline __m512i load_indices(const std::uint8_t* idx)
{
    return _mm512_load_si512(idx);
}

// GCC 12's _mm512_srai_epi32 and _mm512_shuffle_i64x2 start from
// _mm512_undefined_epi32(), which its flow analysis takes for an
// uninitialised read (a maybe, or, inlined into more code, a certain one).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
template <int N> inline __m512i shift_right_32(__m512i a)
{
    return _mm512_srai_epi32(a, N);
}

template <int Quarters> inline __m512i shuffle_quarters(__m512i a, __m512i b)
{
    return _mm512_shuffle_i64x2(a, b, Quarters);
}

// Likewise the operations of the rows of a resize (resize_wide.h), and
// _mm512_castsi128_si512, whose upper quarters are undefined: the three
// inserts that follow fill them.
namespace resize_ops {
inline __m512i widen_bytes(const std::uint8_t* p)
{
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline __m512i mullo16(__m512i a, __m512i b)
{
    return _mm512_mullo_epi16(a, b);
}
inline __m512i mulhi_u16(__m512i a, __m512i b)
{
    return _mm512_mulhi_epu16(a, b);
}
inline __m512i srl16(__m512i a, int n)
{
    return _mm512_srl_epi16(a, _mm_cvtsi32_si128(n));
}
inline __m512i unpacklo32(__m512i a, __m512i b)
{
    return _mm512_unpacklo_epi32(a, b);
}
inline __m512i unpackhi32(__m512i a, __m512i b)
{
    return _mm512_unpackhi_epi32(a, b);
}
inline __m512i unpacklo64(__m512i a, __m512i b)
{
    return _mm512_unpacklo_epi64(a, b);
}
inline __m512i unpackhi64(__m512i a, __m512i b)
{
    return _mm512_unpackhi_epi64(a, b);
}
// The window rows' (resize_window.h): see Avx2's.
inline __m512i shuffle8(__m512i a, __m512i mask)
{
    return _mm512_shuffle_epi8(a, mask);
}
inline __m512i low_words(__m512i a, __m512i b)
{
    const __m512i low = _mm512_set1_epi32(0xFFFF);
    return _mm512_packus_epi32(_mm512_and_si512(a, low), _mm512_and_si512(b, low));
}
inline __m512i pairwise_add32(__m512i a, __m512i b)
{
    const __m512 fa = _mm512_castsi512_ps(a), fb = _mm512_castsi512_ps(b);
    return _mm512_add_epi32(
        _mm512_castps_si512(_mm512_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
        _mm512_castps_si512(_mm512_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}
inline __m512i pack_bytes(__m512i a, __m512i b)
{
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                    _mm512_packus_epi16(a, b));
}
}  // namespace resize_ops

inline __m512i quarters(__m128i q0, __m128i q1, __m128i q2, __m128i q3)
{
    __m512i r = _mm512_castsi128_si512(q0);
    r = _mm512_inserti32x4(r, q1, 1);
    r = _mm512_inserti32x4(r, q2, 2);
    return _mm512_inserti32x4(r, q3, 3);
}
#pragma GCC diagnostic pop

// Writes 64 pixels (192 bytes) from R, G, B bytes in pixel order (or with
// each quarter's even pixels first, given the indices even_odd).
inline void store_rgb_permuted(std::uint8_t* out, __m512i r, __m512i g, __m512i b,
                               const std::uint8_t (&idx)[3][64])
{
    // R and G pixels 0-31, 16-47 and 32-63, from 128-bit quarters.
    __m512i rg0 = shuffle_quarters<0x44>(r, g);
    __m512i rg1 = shuffle_quarters<0x99>(r, g);
    __m512i rg2 = shuffle_quarters<0xEE>(r, g);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(rg0, load_indices(idx[0]), b));
    _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(rg1, load_indices(idx[1]), b));
    _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi8(rg2, load_indices(idx[2]), b));
}

// The operations of wide_kernels.h at 512 bits.
struct Avx512 {
    using reg = __m512i;
    static constexpr std::size_t bytes = 64;

    static reg load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
    static reg zero() { return _mm512_setzero_si512(); }
    static reg set16(short x) { return _mm512_set1_epi16(x); }
    static reg set32(int x) { return _mm512_set1_epi32(x); }
    static reg and_(reg a, reg b) { return _mm512_and_si512(a, b); }
    static reg or_(reg a, reg b) { return _mm512_or_si512(a, b); }
    static reg xor_(reg a, reg b) { return _mm512_xor_si512(a, b); }
    template <int N> static reg slli16(reg a) { return _mm512_slli_epi16(a, N); }
    template <int N> static reg srli16(reg a) { return _mm512_srli_epi16(a, N); }
    template <int N> static reg srai16(reg a) { return _mm512_srai_epi16(a, N); }
    template <int N> static reg srai32(reg a) { return shift_right_32<N>(a); }
    static reg add16(reg a, reg b) { return _mm512_add_epi16(a, b); }
    static reg sub16(reg a, reg b) { return _mm512_sub_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm512_add_epi32(a, b); }
    static reg adds16(reg a, reg b) { return _mm512_adds_epi16(a, b); }
    static reg adds_u8(reg a, reg b) { return _mm512_adds_epu8(a, b); }
    static reg subs_u8(reg a, reg b) { return _mm512_subs_epu8(a, b); }
    static reg mulhi16(reg a, reg b) { return _mm512_mulhi_epi16(a, b); }
    static reg madd16(reg a, reg b) { return _mm512_madd_epi16(a, b); }
    static reg maddubs16(reg a, reg b) { return _mm512_maddubs_epi16(a, b); }
    static reg packus16(reg a, reg b) { return _mm512_packus_epi16(a, b); }
    static reg packs32(reg a, reg b) { return _mm512_packs_epi32(a, b); }
    static reg unpacklo8(reg a, reg b) { return _mm512_unpacklo_epi8(a, b); }
    static reg unpackhi8(reg a, reg b) { return _mm512_unpackhi_epi8(a, b); }
    static reg unpacklo16(reg a, reg b) { return _mm512_unpacklo_epi16(a, b); }
    static reg unpackhi16(reg a, reg b) { return _mm512_unpackhi_epi16(a, b); }

    // For the rows of a resize (resize_wide.h).
    static void store(void* p, reg a) { _mm512_storeu_si512(p, a); }
    static reg widen_bytes(const std::uint8_t* p) { return resize_ops::widen_bytes(p); }
    // 16 bytes from each quarter's own address, at offset bytes past it.
    static reg load_lanes(const void* const* p, std::size_t offset)
    {
        auto at = [&](int q) {
            return _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(static_cast<const std::uint8_t*>(p[q]) + offset));
        };
        return quarters(at(0), at(1), at(2), at(3));
    }
    static reg mullo16(reg a, reg b) { return resize_ops::mullo16(a, b); }
    static reg mulhi_u16(reg a, reg b) { return resize_ops::mulhi_u16(a, b); }
    static reg srl16(reg a, int n) { return resize_ops::srl16(a, n); }
    static reg unpacklo32(reg a, reg b) { return resize_ops::unpacklo32(a, b); }
    static reg unpackhi32(reg a, reg b) { return resize_ops::unpackhi32(a, b); }
    static reg unpacklo64(reg a, reg b) { return resize_ops::unpacklo64(a, b); }
    static reg unpackhi64(reg a, reg b) { return resize_ops::unpackhi64(a, b); }
    // Bytes of a's words, then of b's, in order: the pack works within
    // quarters (a's quarter 0, b's quarter 0, ...), the permute puts the
    // 64-bit pieces in order.
    static reg pack_bytes(reg a, reg b) { return resize_ops::pack_bytes(a, b); }
    static reg shuffle8(reg a, reg mask) { return resize_ops::shuffle8(a, mask); }
    static reg low_words(reg a, reg b) { return resize_ops::low_words(a, b); }
    static reg pairwise_add32(reg a, reg b) { return resize_ops::pairwise_add32(a, b); }

    static void store_rgb(std::uint8_t* out, reg r, reg g, reg b)
    {
        store_rgb_permuted(out, r, g, b, permute_indices.idx);
    }
    static void store_rgb_even_odd(std::uint8_t* out, reg r, reg g, reg b)
    {
        store_rgb_permuted(out, r, g, b, permute_indices.even_odd);
    }
    static reg to_pixel_order(reg x)
    {
        return _mm512_shuffle_epi8(x, load_indices(permute_indices.to_pixel_order));
    }

    // Writes 64 pixels (256 bytes) as x, g, z, 255 from bytes in pixel order.
    // The unpacks work within 128-bit quarters: quarter q of t0 holds pixels
    // 16q..16q+3, of t1 16q+4..16q+7, of t2 16q+8..16q+11, of t3 16q+12..16q+15;
    // two rounds of quarter shuffles put each output's four quarters together.
    static void store_4(std::uint8_t* out, reg x, reg g, reg z)
    {
        const __m512i alpha = _mm512_set1_epi8(-1);
        __m512i xg_lo = _mm512_unpacklo_epi8(x, g), xg_hi = _mm512_unpackhi_epi8(x, g);
        __m512i za_lo = _mm512_unpacklo_epi8(z, alpha), za_hi = _mm512_unpackhi_epi8(z, alpha);
        __m512i t0 = _mm512_unpacklo_epi16(xg_lo, za_lo), t1 = _mm512_unpackhi_epi16(xg_lo, za_lo);
        __m512i t2 = _mm512_unpacklo_epi16(xg_hi, za_hi), t3 = _mm512_unpackhi_epi16(xg_hi, za_hi);
        // Quarters 0, 1 of t0, t1 and of t2, t3; then quarters 2, 3.
        __m512i a = shuffle_quarters<0x44>(t0, t1), b = shuffle_quarters<0x44>(t2, t3);
        __m512i c = shuffle_quarters<0xEE>(t0, t1), d = shuffle_quarters<0xEE>(t2, t3);
        _mm512_storeu_si512(out, shuffle_quarters<0x88>(a, b));
        _mm512_storeu_si512(out + 64, shuffle_quarters<0xDD>(a, b));
        _mm512_storeu_si512(out + 128, shuffle_quarters<0x88>(c, d));
        _mm512_storeu_si512(out + 192, shuffle_quarters<0xDD>(c, d));
    }
};

}  // namespace

constinit const RowFamily avx512_rows = with_resize_rows(
    row_family<WideKernels<Avx512>>(), with_window_rows<Avx512>(ResizeKernels<Avx512>::rows));

}  // namespace nuvira

#endif  // NUVIRA_ROWS_X86
