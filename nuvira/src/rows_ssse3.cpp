// The SSSE3 rows, for x86-64 CPUs with SSSE3 and without AVX2 (the Atom,
// Celeron and Pentium lines among them): wide_kernels.h at 128 bits, 8 blocks
// (16 pixels a row) a step, the SSE2 rows' width. What SSSE3 adds is where
// the SSE2 rows lose: the byte shuffle (pshufb) writes the 24-bit pixels
// straight from the channels, and the byte multiply-add (pmaddubsw) makes 85 Y
// of the limited forms and the window rows of a resize. Compiled for SSSE3
// (CMake) and called only where the CPU reports it.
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

// 16 pixels of R, G and B bytes make 48 output bytes R,G,B,R,... (three
// 16-byte chunks). Byte t of chunk j is channel (16j + t) % 3 of pixel
// (16j + t) / 3, so each chunk is three shuffles, one per channel, that
// place that channel's pixels where the chunk has them and zero the other
// bytes, or'ed together: 9 shuffles and 6 ors for 16 pixels, against the SSE2
// rows' 4-byte pixels squeezed by shifts and masks (about twice the work).
//
// The limited-range rows hand over channels with the even pixels before the
// odd ones (bytes 0-7 pixels 0, 2, .., 14; bytes 8-15 pixels 1, 3, .., 15);
// the shuffles of that order (even_odd) read pixel p from byte p / 2 or 8 +
// p / 2, so the order costs nothing, and to_pixel_order puts such a channel
// back in pixel order for the 4-byte layouts.
struct alignas(16) ShuffleMasks {
    std::uint8_t rgb[2][3][3][16];  // [even_odd][chunk][channel]: the byte of each output byte
    std::uint8_t to_pixel_order[16];
    std::uint8_t low_words[16];  // the low 16 bits of four 32-bit values, into the low half
};

constexpr std::uint8_t even_odd_byte(int pixel)
{
    return static_cast<std::uint8_t>(pixel % 2 == 0 ? pixel / 2 : 8 + pixel / 2);
}

constexpr ShuffleMasks make_shuffle_masks()
{
    ShuffleMasks m{};
    for (bool even_odd : {false, true})
        for (int chunk = 0; chunk < 3; ++chunk)
            for (int t = 0; t < 16; ++t) {
                const int pixel = (16 * chunk + t) / 3, channel = (16 * chunk + t) % 3;
                for (int c = 0; c < 3; ++c)
                    m.rgb[even_odd][chunk][c][t] = c != channel ? 0x80
                                                   : even_odd   ? even_odd_byte(pixel)
                                                                : static_cast<std::uint8_t>(pixel);
            }
    for (int t = 0; t < 16; ++t) {
        m.to_pixel_order[t] = even_odd_byte(t);
        m.low_words[t] = t < 8 ? static_cast<std::uint8_t>(4 * (t / 2) + t % 2) : 0x80;
    }
    return m;
}

constexpr ShuffleMasks shuffle_masks = make_shuffle_masks();

inline __m128i load_mask(const std::uint8_t* mask)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}

// One chunk of 16 output bytes from the three channels.
inline __m128i rgb_chunk(__m128i r, __m128i g, __m128i b, const std::uint8_t (&masks)[3][16])
{
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, load_mask(masks[0])),
                                     _mm_shuffle_epi8(g, load_mask(masks[1]))),
                        _mm_shuffle_epi8(b, load_mask(masks[2])));
}

// Writes 16 pixels (48 bytes) from R, G, B bytes in pixel order (or even
// pixels first, given the masks of that order).
inline void store_rgb_shuffled(std::uint8_t* out, __m128i r, __m128i g, __m128i b,
                               const std::uint8_t (&masks)[3][3][16])
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), rgb_chunk(r, g, b, masks[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), rgb_chunk(r, g, b, masks[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), rgb_chunk(r, g, b, masks[2]));
}

// The operations of wide_kernels.h, resize_wide.h and resize_window.h at
// 128 bits: one lane.
struct Ssse3 {
    using reg = __m128i;
    static constexpr std::size_t bytes = 16;

    static reg load(const std::uint8_t* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static reg zero() { return _mm_setzero_si128(); }
    static reg set16(short x) { return _mm_set1_epi16(x); }
    static reg set32(int x) { return _mm_set1_epi32(x); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    template <int N> static reg slli16(reg a) { return _mm_slli_epi16(a, N); }
    template <int N> static reg srli16(reg a) { return _mm_srli_epi16(a, N); }
    template <int N> static reg srai16(reg a) { return _mm_srai_epi16(a, N); }
    template <int N> static reg srai32(reg a) { return _mm_srai_epi32(a, N); }
    static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static reg sub16(reg a, reg b) { return _mm_sub_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static reg adds16(reg a, reg b) { return _mm_adds_epi16(a, b); }
    static reg adds_u8(reg a, reg b) { return _mm_adds_epu8(a, b); }
    static reg subs_u8(reg a, reg b) { return _mm_subs_epu8(a, b); }
    static reg mulhi16(reg a, reg b) { return _mm_mulhi_epi16(a, b); }
    static reg madd16(reg a, reg b) { return _mm_madd_epi16(a, b); }
    static reg maddubs16(reg a, reg b) { return _mm_maddubs_epi16(a, b); }
    static reg packus16(reg a, reg b) { return _mm_packus_epi16(a, b); }
    static reg packs32(reg a, reg b) { return _mm_packs_epi32(a, b); }
    static reg unpacklo8(reg a, reg b) { return _mm_unpacklo_epi8(a, b); }
    static reg unpackhi8(reg a, reg b) { return _mm_unpackhi_epi8(a, b); }
    static reg unpacklo16(reg a, reg b) { return _mm_unpacklo_epi16(a, b); }
    static reg unpackhi16(reg a, reg b) { return _mm_unpackhi_epi16(a, b); }

    // For the rows of a resize (resize_wide.h).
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
    static reg mullo16(reg a, reg b) { return _mm_mullo_epi16(a, b); }
    static reg mulhi_u16(reg a, reg b) { return _mm_mulhi_epu16(a, b); }
    static reg srl16(reg a, int n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static reg unpacklo32(reg a, reg b) { return _mm_unpacklo_epi32(a, b); }
    static reg unpackhi32(reg a, reg b) { return _mm_unpackhi_epi32(a, b); }
    static reg unpacklo64(reg a, reg b) { return _mm_unpacklo_epi64(a, b); }
    static reg unpackhi64(reg a, reg b) { return _mm_unpackhi_epi64(a, b); }
    static reg pack_bytes(reg a, reg b) { return _mm_packus_epi16(a, b); }
    // For the window rows (resize_window.h): the byte shuffle; the low 16
    // bits of a's four 32-bit values, then of b's (SSSE3 has no unsigned
    // pack of 32-bit values, SSE4.1's packusdw: each value's low word
    // shuffled into the low half, the halves joined); the sums of adjacent
    // 32-bit values, a's two pairs then b's (phaddd).
    static reg shuffle8(reg a, reg mask) { return _mm_shuffle_epi8(a, mask); }
    static reg low_words(reg a, reg b)
    {
        const reg m = load_mask(shuffle_masks.low_words);
        return _mm_unpacklo_epi64(_mm_shuffle_epi8(a, m), _mm_shuffle_epi8(b, m));
    }
    static reg pairwise_add32(reg a, reg b) { return _mm_hadd_epi32(a, b); }

    static void store_rgb(std::uint8_t* out, reg r, reg g, reg b)
    {
        store_rgb_shuffled(out, r, g, b, shuffle_masks.rgb[0]);
    }
    static void store_rgb_even_odd(std::uint8_t* out, reg r, reg g, reg b)
    {
        store_rgb_shuffled(out, r, g, b, shuffle_masks.rgb[1]);
    }
    static reg to_pixel_order(reg x)
    {
        return _mm_shuffle_epi8(x, load_mask(shuffle_masks.to_pixel_order));
    }

    // Writes 16 pixels (64 bytes) as x, g, z, 255 from bytes in pixel order.
    static void store_4(std::uint8_t* out, reg x, reg g, reg z)
    {
        const __m128i alpha = _mm_set1_epi8(-1);
        __m128i xg_lo = _mm_unpacklo_epi8(x, g), xg_hi = _mm_unpackhi_epi8(x, g);
        __m128i za_lo = _mm_unpacklo_epi8(z, alpha), za_hi = _mm_unpackhi_epi8(z, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(xg_lo, za_lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(xg_lo, za_lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(xg_hi, za_hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(xg_hi, za_hi));
    }
};

// ---- The limited-range standards' per-block terms (x86_forms.h has the
// wider families') ----
//
// The rows' cost is in the shuffle and shift units (on an AMD Zen 3 they
// are two of the four vector pipes and take 70 of each step's 125 vector
// operations with the wider families' terms), so the SSSE3 rows make R's and
// B's Z from one chroma byte x in 16-bit lanes, without widening to 32 bits,
// from 256 x (the byte in the high half of its lane) by unsigned high
// products alone:
//   Z - 1360 = i x + (((256 x c) >> 16) + b) >> 8 + k
// with i the coefficient's integer part (i x exact as the high half of 256 x
// times 256 i; every sum is taken modulo 2^16, and Z - 1360 fits 16 bits,
// row_forms.h), c its fraction to 16 bits and b, k the biases. The search
// below returns the first c (from the rounded one on, by at most 3) and b
// (0..255) that give every one of the 256 x the Z of row_forms.h, with k
// from x = 128: exact by
// construction. G, which depends on both bytes, needs more precision than 16
// bits (the exact value comes within 2.8e-6 of an integer, row_forms.h):
// its Z is floor((B - a_u (U - 128) - a_v (V - 128)) / 2^22), coefficients to
// 22 fraction bits (the rounded ones, nudged by one where that misses: the
// interval of biases that gives every one of the 65536 (U, V) pairs the Z of
// row_forms.h is worked out for each candidate, and the first nonempty one
// taken), in two 15-bit pieces by madd on the chroma bytes widened to
// (first, second) 16-bit pairs, the 128 taken off folded into the bias: two
// multiply-adds and five more operations per four blocks, where the wider
// families' 28 fraction bits take three and six; the interval proves the
// term on every pair when the rows compile, and the exhaustive test the rows.
struct Short16Z {
    int i, c, b, k;
    bool found;
};

constexpr int short16_value(const Short16Z& z, int x)
{
    const int high = static_cast<int>((std::int64_t(256) * x * z.c) >> 16);
    return z.i * x + ((high + z.b) >> 8) + z.k;
}

constexpr bool short16_is_exact(std::int64_t a, const Short16Z& z)
{
    for (int x = 0; x < 256; ++x)
        if (short16_value(z, x) != limited_z(0, a, 0, x - 128) - 85 * 16)
            return false;
    return true;
}

constexpr Short16Z short16_z(std::int64_t a)
{
    const int i = static_cast<int>(a >> limited_fraction_bits);
    const std::int64_t rest = a - (std::int64_t(i) << limited_fraction_bits);  // 0 .. 2^28 - 1
    const int c0 = static_cast<int>((rest + (1 << 11)) >> (limited_fraction_bits - 16));
    for (int dc : {0, 1, -1, 2, -2, 3, -3})
        for (int b = 0; b < 256; ++b) {
            Short16Z z{i, c0 + dc, b, 0, true};
            if (z.c < 0 || z.c > 65535)
                continue;
            z.k = limited_z(0, a, 0, 0) - 85 * 16 - short16_value(z, 128);
            if (short16_is_exact(a, z))
                return z;
        }
    return {0, 0, 0, 0, false};
}

// The 16-bit lanes hold every value: 256 i and c are unsigned 16-bit
// multipliers, the fraction's high product with b stays below 2^16 (the
// logical shift takes it), and k is a 16-bit constant.
constexpr bool short16_fits(const Short16Z& z)
{
    return z.found && z.c >= 0 && z.c <= 65535 && z.b >= 0 && z.b < 256 &&
           ((std::int64_t(256) * 255 * z.c) >> 16) + z.b < 65536 && z.k >= -32768 && z.k <= 32767 &&
           z.i > 0 && 256 * z.i < 65536;
}

template <LimitedForm K> inline constexpr Short16Z short16_r = short16_z(K.r_v);
template <LimitedForm K> inline constexpr Short16Z short16_b = short16_z(K.b_u);

static_assert(short16_fits(short16_r<limited_forms[0]>) &&
              short16_fits(short16_b<limited_forms[0]>) &&
              short16_fits(short16_r<limited_forms[1]>) &&
              short16_fits(short16_b<limited_forms[1]>) &&
              short16_fits(short16_r<limited_forms[2]>) &&
              short16_fits(short16_b<limited_forms[2]>));

// G's term: Z = floor((bias - u (U - 128) - v (V - 128)) / 2^22).
struct GreenZ {
    std::int64_t u, v, bias;
    bool found;
};

inline constexpr int green_bits = 22;

// The interval of biases that gives every (U, V) the Z of row_forms.h with
// these coefficients (empty: lowest > highest).
constexpr bool green_bias_for(const LimitedForm& k, std::int64_t u, std::int64_t v,
                              std::int64_t& chosen)
{
    constexpr std::int64_t unit = std::int64_t(1) << green_bits;
    std::int64_t lowest = INT64_MIN, highest = INT64_MAX;
    for (int x = -128; x < 128; ++x)
        for (int y = -128; y < 128; ++y) {
            const std::int64_t z = limited_z(-k.g_u, -k.g_v, x, y);
            const std::int64_t at = u * x + v * y;
            lowest = z * unit + at > lowest ? z * unit + at : lowest;
            highest = (z + 1) * unit - 1 + at < highest ? (z + 1) * unit - 1 + at : highest;
        }
    // Half a unit of Z's 36.5 where it lies inside, else the lowest.
    const std::int64_t natural = std::int64_t(73) << (green_bits - 1);
    chosen = natural >= lowest && natural <= highest ? natural : lowest;
    return lowest <= highest;
}

constexpr GreenZ green_z_form(const LimitedForm& k)
{
    constexpr int drop = limited_fraction_bits - green_bits;
    const std::int64_t u0 = (k.g_u + (std::int64_t(1) << (drop - 1))) >> drop;
    const std::int64_t v0 = (k.g_v + (std::int64_t(1) << (drop - 1))) >> drop;
    // The nudges nearest first (each candidate costs a pass over the pairs).
    constexpr int nudges[][2] = {{0, 0},   {-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                 {-1, -1}, {1, 1},  {-1, 1}, {1, -1}};
    for (const auto& d : nudges) {
        std::int64_t bias = 0;
        if (green_bias_for(k, u0 + d[0], v0 + d[1], bias))
            return {u0 + d[0], v0 + d[1], bias, true};
    }
    return {0, 0, 0, false};
}

// The madd pairs and constants of the rows' operations on (first, second)
// byte pairs, and those operations written out for one pair: a = -u, -v
// split as 2^15 high + low (low in 0..2^15 - 1), the bias with 128 (u + v)
// and less 1360 units of Z folded in, as 2^15 top + rest.
struct GreenOps {
    int high, low;  // madd pairs
    int rest, top;
};

constexpr int high_piece(std::int64_t a)
{
    return static_cast<int>(a >> 15);
}

constexpr int low_piece(std::int64_t a)
{
    return static_cast<int>(a & 0x7FFF);
}

constexpr GreenOps green_ops(const GreenZ& g, bool nv21)
{
    const std::int64_t a_first = nv21 ? -g.v : -g.u, a_second = nv21 ? -g.u : -g.v;
    const std::int64_t bias = g.bias + 128 * (g.u + g.v) - (std::int64_t(85 * 16) << green_bits);
    return {madd_pair(high_piece(a_first), high_piece(a_second)),
            madd_pair(low_piece(a_first), low_piece(a_second)), low_piece(bias), high_piece(bias)};
}

// The operations are exact: with a = 2^15 high + low and the bias 2^15 top
// + rest, floor((2^15 (high . pair) + low . pair + bias) / 2^22) is
// floor((high . pair + top + floor((low . pair + rest) / 2^15)) / 2^7), and
// the interval above makes that Z for every pair; what is left to check is
// that no 32-bit sum overflows, and the sums are linear in the pair, so
// their extremes are at the corners (bytes 0 and 255).
constexpr bool green_ops_fit(const GreenOps& o)
{
    auto madd = [](int pair, std::int64_t first, std::int64_t second) {
        return static_cast<std::int16_t>(pair & 0xFFFF) * first +
               static_cast<std::int16_t>((pair >> 16) & 0xFFFF) * second;
    };
    auto fits = [](std::int64_t x) { return x >= INT32_MIN && x <= INT32_MAX; };
    for (std::int64_t first : {0, 255})
        for (std::int64_t second : {0, 255}) {
            const std::int64_t low = madd(o.low, first, second) + o.rest;
            const std::int64_t high = madd(o.high, first, second) + o.top;
            if (!fits(madd(o.low, first, second)) || !fits(low) || !fits(high) ||
                !fits(high + (low >> 15)))
                return false;
        }
    return true;
}

template <LimitedForm K> inline constexpr GreenZ green_z_of = green_z_form(K);

static_assert(green_z_of<limited_forms[0]>.found && green_z_of<limited_forms[1]>.found &&
              green_z_of<limited_forms[2]>.found);
static_assert(green_ops_fit(green_ops(green_z_of<limited_forms[0]>, false)) &&
              green_ops_fit(green_ops(green_z_of<limited_forms[1]>, false)) &&
              green_ops_fit(green_ops(green_z_of<limited_forms[2]>, false)) &&
              green_ops_fit(green_ops(green_z_of<limited_forms[0]>, true)) &&
              green_ops_fit(green_ops(green_z_of<limited_forms[1]>, true)) &&
              green_ops_fit(green_ops(green_z_of<limited_forms[2]>, true)));

struct Ssse3Kernels : WideKernels<Ssse3> {
    using V = Ssse3;
    static constexpr bool terms_ahead = true;

    // Z - 1360 of 8 blocks from 256 x (x their bytes, unsigned 16-bit lanes).
    template <Short16Z Z> [[gnu::always_inline]] static reg short16(reg x_high)
    {
        reg fraction = _mm_srli_epi16(
            _mm_add_epi16(_mm_mulhi_epu16(x_high, _mm_set1_epi16(static_cast<short>(Z.c))),
                          _mm_set1_epi16(static_cast<short>(Z.b))),
            8);
        reg whole =
            _mm_add_epi16(_mm_mulhi_epu16(x_high, _mm_set1_epi16(static_cast<short>(256 * Z.i))),
                          _mm_set1_epi16(static_cast<short>(Z.k)));
        return _mm_add_epi16(whole, fraction);
    }

    // G's Z - 1360 of four blocks from their (first, second) byte pairs.
    template <GreenOps O> [[gnu::always_inline]] static reg green_z(reg pairs)
    {
        reg low = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(pairs, _mm_set1_epi32(O.low)), _mm_set1_epi32(O.rest)),
            15);
        reg high =
            _mm_add_epi32(_mm_madd_epi16(pairs, _mm_set1_epi32(O.high)), _mm_set1_epi32(O.top));
        return _mm_srai_epi32(_mm_add_epi32(high, low), green_bits - 15);
    }

    template <bool Nv21, LimitedForm K>
    [[gnu::always_inline]] static LimitedTerms limited_terms(const std::uint8_t* uv)
    {
        const reg c = V::load(uv);
        // The first and the second byte of each block in the high half of a
        // 16-bit lane.
        const reg first = _mm_slli_epi16(c, 8);
        const reg second = _mm_and_si128(c, _mm_set1_epi16(static_cast<short>(0xFF00)));
        const reg zero = _mm_setzero_si128();
        const reg lo = _mm_unpacklo_epi8(c, zero), hi = _mm_unpackhi_epi8(c, zero);
        // G's operations for the (first, second) order: (U, V), or (V, U) for NV21.
        constexpr GreenOps o = green_ops(green_z_of<K>, Nv21);
        reg g = _mm_packs_epi32(green_z<o>(lo), green_z<o>(hi));
        reg r = short16<short16_r<K>>(Nv21 ? first : second);
        reg b = short16<short16_b<K>>(Nv21 ? second : first);
        return {r, g, b};
    }
};

}  // namespace

constinit const RowFamily ssse3_rows = with_resize_rows(
    row_family<Ssse3Kernels>(), with_window_rows<Ssse3>(ResizeKernels<Ssse3>::rows));

}  // namespace nuvira

#endif  // NUVIRA_ROWS_X86
