// The row level of the conversion, inside the kernel: one pair of luma rows
// and the chroma row they share, converted in one call. nv12_to_rgb.cpp (the
// plane level) validates the frame, picks one of these functions per frame
// and steps through the pairs of rows; the rows trust their arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nv12_to_rgb.h"

// Vector rows this build carries: SSE2, AVX2 and AVX-512 on x86-64, NEON on
// 32-bit ARM Linux (where the kernel reports NEON through the auxiliary vector).
#if defined(__x86_64__)
#define NUVIRA_ROWS_X86 1
#elif defined(__arm__) && defined(__linux__)
#define NUVIRA_ROWS_NEON 1
#endif

namespace nuvira {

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
// integer (U = -49, V = 28). No bias is added before the shifts: any bias in
// 0..71 for R, 0..31 for B and 0..31 for G (with these coefficients) floors
// every one of the 256 (or 65536) inputs correctly, 0 included, and 0 spares
// the rows an add.
// The exhaustive test proves the whole chain against the double formula.
inline constexpr int r_coef = 22458, rb_shift = 14;
inline constexpr int b_coef = 28384;
inline constexpr int g_u_coef = 708068, g_v_coef = 1463815, g_shift = 21;

// Converts one pair of luma rows y0, y1 (2 * blocks bytes each) with their
// chroma row uv (blocks U,V pairs) into the RGB rows o0, o1 (6 * blocks bytes
// each). The vector rows take whole steps from the left and hand the blocks
// that remain to convert_row_pair_portable.
using RowPairFunction = void (*)(const std::uint8_t* y0, const std::uint8_t* y1,
                                 const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                 std::size_t blocks);

// Plain C++ for every CPU.
void convert_row_pair_portable(const std::uint8_t* y0, const std::uint8_t* y1,
                               const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                               std::size_t blocks);

// The same rows for NV21 (V before U) and the other output layouts: each
// family's row template, chosen by row_pair_<family>(nv21, pixels). The
// convert_row_pair_<family> functions are its NV12, RGB24 instance.
constexpr std::size_t pixel_bytes(PixelFormat pixels)
{
    return pixels == PixelFormat::rgba || pixels == PixelFormat::bgra ? 4 : 3;
}

template <bool Nv21, PixelFormat Pixels>
void convert_row_pair_portable_as(const std::uint8_t* y0, const std::uint8_t* y1,
                                  const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                  std::size_t blocks);

// The instance of a family's template for (nv21, pixels), defined in the
// family's file next to the template.
#define NUVIRA_ROW_VARIANTS(family)                                                       \
    RowPairFunction row_pair_##family(bool nv21, PixelFormat pixels)                      \
    {                                                                                     \
        switch (pixels) {                                                                 \
        case PixelFormat::rgb24:                                                          \
            return nv21 ? convert_row_pair_##family##_as<true, PixelFormat::rgb24>        \
                        : convert_row_pair_##family##_as<false, PixelFormat::rgb24>;      \
        case PixelFormat::bgr24:                                                          \
            return nv21 ? convert_row_pair_##family##_as<true, PixelFormat::bgr24>        \
                        : convert_row_pair_##family##_as<false, PixelFormat::bgr24>;      \
        case PixelFormat::rgba:                                                           \
            return nv21 ? convert_row_pair_##family##_as<true, PixelFormat::rgba>         \
                        : convert_row_pair_##family##_as<false, PixelFormat::rgba>;       \
        case PixelFormat::bgra:                                                           \
            return nv21 ? convert_row_pair_##family##_as<true, PixelFormat::bgra>         \
                        : convert_row_pair_##family##_as<false, PixelFormat::bgra>;       \
        }                                                                                 \
        return convert_row_pair_##family##_as<false, PixelFormat::rgb24>;                 \
    }

RowPairFunction row_pair_portable(bool nv21, PixelFormat pixels);

#if NUVIRA_ROWS_X86
// Only for CPUs that have the instructions: SSE2 every x86-64 CPU; AVX2; AVX-512
// with the byte and word instructions (BW) and the byte permutes (VBMI).
void convert_row_pair_sse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks);
void convert_row_pair_avx2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks);
void convert_row_pair_avx512(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                             std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks);
// NV21 and the other layouts on SSE2 and AVX2; AVX-512 CPUs take the AVX2 ones.
RowPairFunction row_pair_sse2(bool nv21, PixelFormat pixels);
RowPairFunction row_pair_avx2(bool nv21, PixelFormat pixels);
#endif

#if NUVIRA_ROWS_NEON
// Only for CPUs whose kernel reports NEON.
void convert_row_pair_neon(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           std::uint8_t* o0, std::uint8_t* o1, std::size_t blocks);
RowPairFunction row_pair_neon(bool nv21, PixelFormat pixels);
#endif

}  // namespace nuvira
