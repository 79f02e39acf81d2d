// The SSSE3, AVX2 and AVX-512 kernels, written once for the three widths: V
// is the instruction set's vector type and the few operations that differ
// between them (rows_ssse3.cpp, rows_avx2.cpp, rows_avx512.cpp), a step 8, 16
// or 32 blocks (16, 32 or 64 pixels a row). The 16-bit and byte operations
// work within 128-bit lanes, so the blocks of a step come out lane by lane (8
// per lane, and lane q holds pixels 16q..16q+15) until V's stores put them
// together across the lanes; SSSE3's register is one lane, whose byte
// shuffle (pshufb) and byte multiply-add (pmaddubsw) are the ones the wider
// sets repeat per lane. Internal to each file that includes it: each copy is
// compiled for that file's instruction set alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_format.h"
#include "row_forms.h"
#include "x86_forms.h"

namespace nuvira {
namespace {

template <class V> struct WideKernels {
    using reg = typename V::reg;
    static constexpr std::size_t blocks_per_step = V::bytes / 2;

    // One channel's offsets as bytes per pixel: the part above 0 to add, the
    // part below 0 to subtract, both with saturation.
    struct ByteOffsets {
        reg add, sub;
    };

    // From a step's 16-bit offsets in block order (8 per lane).
    static ByteOffsets byte_offsets(reg offsets)
    {
        // Per lane: 8 blocks' positive parts, then their negative parts.
        reg both = V::packus16(offsets, V::sub16(V::zero(), offsets));
        // Each byte doubled for the block's two pixels: pixels 16q..16q+15 in lane q.
        return {V::unpacklo8(both, both), V::unpackhi8(both, both)};
    }

    static reg add_offset(reg y, ByteOffsets o) { return V::subs_u8(V::adds_u8(y, o.add), o.sub); }

    // G offsets from (256 U, 256 V) pairs: madd with the high coefficient
    // halves gives 256 (hi . (U, V)) directly (at most 256 * 128 * (2765 +
    // 5718) = 2.8e8 in size, well inside 32 bits), and the pairs shifted back
    // to (U, V) meet the low halves; no shift of the product and no bias to add.
    template <int Bias> static reg green(reg pairs, reg kg_hi, reg kg_lo)
    {
        reg hi = V::madd16(pairs, kg_hi);
        reg lo = V::madd16(V::template srai16<8>(pairs), kg_lo);
        reg sum = V::add32(hi, lo);
        if constexpr (Bias != 0)
            sum = V::add32(sum, V::set32(Bias));
        return V::template srai32<g_shift>(sum);
    }

    // An R or B offset from 256 (x - 128) in 16-bit lanes (the low byte 0):
    // (mulhi(256 x + D, C) + B) >> 6.
    template <int C, int D, int B> static reg red_blue(reg x256)
    {
        if constexpr (D != 0)
            x256 = V::or_(x256, V::set16(D));
        reg product = V::mulhi16(x256, V::set16(C));
        if constexpr (B != 0)
            product = V::add16(product, V::set16(B));
        return V::template srai16<6>(product);
    }

    template <PixelFormat Pixels> static void store(std::uint8_t* out, reg r, reg g, reg b)
    {
        if constexpr (Pixels == PixelFormat::rgb24)
            V::store_rgb(out, r, g, b);
        else if constexpr (Pixels == PixelFormat::bgr24)
            V::store_rgb(out, b, g, r);
        else if constexpr (Pixels == PixelFormat::rgba)
            V::store_4(out, r, g, b);
        else
            V::store_4(out, b, g, r);
    }

    // The same from channels with each lane's even pixels before its odd ones,
    // as the limited rows give them.
    template <PixelFormat Pixels> static void store_even_odd(std::uint8_t* out, reg r, reg g, reg b)
    {
        if constexpr (Pixels == PixelFormat::rgb24)
            V::store_rgb_even_odd(out, r, g, b);
        else if constexpr (Pixels == PixelFormat::bgr24)
            V::store_rgb_even_odd(out, b, g, r);
        else
            store<Pixels>(out, V::to_pixel_order(r), V::to_pixel_order(g), V::to_pixel_order(b));
    }

    // ---- The limited-range standards (x86_forms.h) ----

    // Z - 1360 of a step's blocks from their x - 128 in 16-bit lanes, pairs
    // 8q..8q+3 and 8q+4..8q+7 of lane q that packs puts back in order.
    template <ShortZ Z> static reg short_z_of(reg x)
    {
        const reg k = V::set32(short_z_pair(Z));
        const reg bias = V::set32(short_z_bias(Z));
        reg x256 = V::template slli16<8>(x);
        reg lo = V::madd16(V::unpacklo16(x256, x), k);
        reg hi = V::madd16(V::unpackhi16(x256, x), k);
        return V::packs32(V::template srai32<short_z_bits>(V::add32(lo, bias)),
                          V::template srai32<short_z_bits>(V::add32(hi, bias)));
    }

    template <std::int64_t AU, std::int64_t AV> static reg limited_z_of(reg pairs)
    {
        reg m0 = V::madd16(pairs, V::set32(piece_pair(AU, AV, 0)));
        reg m1 = V::madd16(pairs, V::set32(piece_pair(AU, AV, 1)));
        reg m2 = V::madd16(pairs, V::set32(piece_pair(AU, AV, 2)));
        reg t = V::add32(V::add32(m1, V::template srai32<14>(m0)), V::set32(bias_piece(1)));
        // Z - 85 * 16: the luma's offset folded in.
        return V::add32(V::add32(m2, V::template srai32<14>(t)), V::set32(bias_piece(2) - 85 * 16));
    }

    // A step's pixels of one channel from 85 Y of the even and the odd pixels
    // (16-bit lanes in block order, as maddubs gives them) and their blocks'
    // Z - 1360: bytes with each lane's even pixels first (store_even_odd).
    static reg limited_channel(reg y85_even, reg y85_odd, reg z)
    {
        const reg m = V::set16(quotient_multiplier);
        reg even = V::template srai16<quotient_shift>(V::mulhi16(V::adds16(y85_even, z), m));
        reg odd = V::template srai16<quotient_shift>(V::mulhi16(V::adds16(y85_odd, z), m));
        return V::packus16(even, odd);
    }

    // ---- The kernels of the row loop (row_loop.h) ----

    struct Offsets {
        ByteOffsets r, g, b;
    };

    template <bool Nv21, OffsetForm K>
    [[gnu::always_inline]] static Offsets offsets(const std::uint8_t* uv)
    {
        const reg high_byte = V::set16(static_cast<short>(0xFF00));
        const reg top_bit = V::set16(static_cast<short>(0x8000));
        const reg kg_hi = V::set32(green_high_pair(K));
        const reg kg_lo = V::set32(green_low_pair(K));
        reg c = V::load(uv);
        // 256 (U - 128) and 256 (V - 128) as signed 16-bit, blocks in order:
        // the byte in the high half, its top bit flipped (x - 128 = x ^ 128
        // as a signed byte).
        reg first = V::xor_(V::template slli16<8>(c), top_bit);
        reg second = V::xor_(V::and_(c, high_byte), top_bit);
        reg u8 = Nv21 ? second : first;
        reg v8 = Nv21 ? first : second;
        reg r = red_blue<K.r_v, K.r_d, K.r_b>(v8);
        reg b = red_blue<K.b_u, K.b_d, K.b_b>(u8);
        // Pairs of blocks 8q..8q+3 and 8q+4..8q+7 per lane q; packs restores
        // the order.
        reg g = V::packs32(green<K.g_b>(V::unpacklo16(u8, v8), kg_hi, kg_lo),
                           green<K.g_b>(V::unpackhi16(u8, v8), kg_hi, kg_lo));
        return {byte_offsets(r), byte_offsets(g), byte_offsets(b)};
    }

    [[gnu::always_inline]] static reg luma(const std::uint8_t* row) { return V::load(row); }
    [[gnu::always_inline]] static reg limited_luma(const std::uint8_t* row) { return luma(row); }

    template <PixelFormat Pixels>
    [[gnu::always_inline]] static void put_offset_row(std::uint8_t* out, reg y, const Offsets& o)
    {
        store<Pixels>(out, add_offset(y, o.r), add_offset(y, o.g), add_offset(y, o.b));
    }

    struct LimitedTerms {
        reg r, g, b;  // Z - 1360 per block, in block order
    };

    template <bool Nv21, LimitedForm K>
    [[gnu::always_inline]] static LimitedTerms limited_terms(const std::uint8_t* uv)
    {
        const reg k128 = V::set16(128);
        const reg low_byte = V::set16(0xFF);
        reg c = V::load(uv);
        reg first = V::sub16(V::and_(c, low_byte), k128);
        reg second = V::sub16(V::template srli16<8>(c), k128);
        reg u = Nv21 ? second : first;
        reg v = Nv21 ? first : second;
        reg lo = V::unpacklo16(u, v), hi = V::unpackhi16(u, v);
        return {short_z_of<short_z_r<K>>(v),
                V::packs32(limited_z_of<-K.g_u, -K.g_v>(lo), limited_z_of<-K.g_u, -K.g_v>(hi)),
                short_z_of<short_z_b<K>>(u)};
    }

    template <PixelFormat Pixels>
    [[gnu::always_inline]] static void put_limited_row(std::uint8_t* out, reg y,
                                                       const LimitedTerms& z)
    {
        // maddubs with the bytes 85, 0 and 0, 85: 85 times the even or the odd
        // luma byte (at most 21675, no saturation), blocks in the order of Z.
        const reg k85_even = V::set16(85);
        const reg k85_odd = V::set16(85 << 8);
        reg even = V::maddubs16(y, k85_even);
        reg odd = V::maddubs16(y, k85_odd);
        store_even_odd<Pixels>(out, limited_channel(even, odd, z.r),
                               limited_channel(even, odd, z.g), limited_channel(even, odd, z.b));
    }
};

}  // namespace
}  // namespace nuvira
