// How a frame is laid out, which formula converts it and which row code runs
// it: the bottom of the conversion's include order (nv12_to_rgb.h, the plane
// level, and rows.h, the row level, both build on it).
#pragma once

#include <cstddef>

namespace nuvira {

// The colour standards, by their luma weights Kr and Kb.
enum class Matrix {
    bt601,  // Kr 0.299,  Kb 0.114
    bt709,  // Kr 0.2126, Kb 0.0722
    bt2020  // Kr 0.2627, Kb 0.0593
};

enum class Range {
    limited,  // luma 16..235, chroma 16..240
    full      // 0..255
};

// Output pixel layouts: three bytes, or four with an alpha byte of 255.
enum class PixelFormat {
    rgb24,
    bgr24,
    rgba,
    bgra
};

inline constexpr int pixel_format_count = 4;

// Bytes per output pixel: 3, or 4 for the layouts with alpha.
constexpr std::size_t pixel_bytes(PixelFormat pixels)
{
    return pixels == PixelFormat::rgba || pixels == PixelFormat::bgra ? 4 : 3;
}

// How a frame is read and written. The default value is the default formula
// on NV12 rows of width bytes into RGB24, as nv12_to_rgb converts.
struct FrameFormat {
    bool standard = false;  // matrix and range below, instead of the default formula
    Matrix matrix = Matrix::bt601;
    Range range = Range::limited;
    bool nv21 = false;  // V before U in the chroma plane
    PixelFormat pixels = PixelFormat::rgb24;
    int stride = 0;  // bytes from one input row to the next, luma and chroma; 0: the width
};

// The row code a frame can be converted with: plain C++ that runs everywhere,
// or vector rows for x86-64 (SSE2, which every x86-64 CPU has; SSSE3, with its
// byte shuffle and byte multiply-add; AVX2; AVX-512 with the byte-permute
// extension VBMI) and for ARM (NEON), each chosen at run time only where the
// CPU has it.
enum class ConversionPath {
    portable,
    sse2,
    ssse3,
    avx2,
    avx512,
    neon
};

inline constexpr ConversionPath all_conversion_paths[] = {
    ConversionPath::portable, ConversionPath::sse2,   ConversionPath::ssse3,
    ConversionPath::avx2,     ConversionPath::avx512, ConversionPath::neon};

}  // namespace nuvira
