// NV12 to packed RGB conversion of whole frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_format.h"

namespace nuvira {

// Verdict on a frame's width and height. A frame is accepted when both are
// positive and even (NV12 carries one U,V pair per 2x2 block, so an odd row or
// column would have no complete chroma behind it) and width * height * 3, the
// size of the RGB frame, fits in a signed 32-bit integer.
enum class FrameSizeCheck {
    ok,
    not_positive,
    odd,
    too_large,
    // Only from check_frame_layout:
    stride_too_small,  // a stride below the width
    layout_too_large   // the input or the output frame beyond INT32_MAX bytes
};

FrameSizeCheck check_frame_size(int width, int height);

// Byte counts of the two frames. Only for dimensions check_frame_size accepts:
// then both fit in a signed 32-bit integer and never wrap a 32-bit size_t.
std::size_t nv12_frame_bytes(int width, int height);
std::size_t rgb_frame_bytes(int width, int height);

// Converts the NV12 frame src (width * height luma bytes, then width * height / 2
// interleaved U,V bytes) into width * height R,G,B triples at dst, for every
// pixel exactly as
//   R = Y + 1.370705 V,  G = (Y - 0.337633 U) - 0.698001 V,  B = Y + 1.732446 U
// in double arithmetic (U, V less 128), each rounded toward zero and clamped to
// 0..255. Returns 0, or -1 without touching dst when src or dst is null or
// check_frame_size refuses the dimensions.
int nv12_to_rgb(const std::uint8_t* src, std::uint8_t* dst, int width, int height);

// ---- The row code a conversion runs on (ConversionPath, frame_format.h) ----

// "portable", "sse2", "ssse3", "avx2", "avx512" or "neon".
const char* conversion_path_name(ConversionPath path);

// Whether this build and this CPU can run the path.
bool conversion_path_available(ConversionPath path);

// The fastest available path: the one nv12_to_rgb takes.
ConversionPath best_conversion_path();

// nv12_to_rgb on the given path; a path that is not available runs portable.
// The same as convert_frame_on with the default format, FrameFormat{}.
int nv12_to_rgb_on(ConversionPath path, const std::uint8_t* src, std::uint8_t* dst, int width,
                   int height);

// ---- Frame formats beyond the default (frame_format.h) ----

// A standard's conversion, derived in double arithmetic from Kr and Kb
// (Kg = 1 - Kr - Kb), with U = Cb - 128 and V = Cr - 128:
//   R = L + r_v V,  G = L - g_u U - g_v V,  B = L + b_u U
// where L = luma (Y - 16) in limited range and L = Y in full range.
struct StandardCoefficients {
    double luma;  // 255 / 219 limited, 1 full
    double r_v;   // 2 (1 - Kr), times 255 / 224 limited
    double g_u;   // 2 Kb (1 - Kb) / Kg, likewise
    double g_v;   // 2 Kr (1 - Kr) / Kg, likewise
    double b_u;   // 2 (1 - Kb), likewise
};

StandardCoefficients standard_coefficients(Matrix matrix, Range range);

// check_frame_size, and then: a stride of at least the width, an input
// frame (stride * height * 3 / 2 bytes) and an output frame (width * height
// pixels) that each fit in a signed 32-bit integer.
FrameSizeCheck check_frame_layout(const FrameFormat& format, int width, int height);

// Byte counts of a frame in the format; only for dimensions check_frame_layout
// accepts. The input counts every row's padding, the last row's included.
std::size_t input_frame_bytes(const FrameFormat& format, int width, int height);
std::size_t output_frame_bytes(const FrameFormat& format, int width, int height);

// Converts one frame in the format: each channel the standard's value rounded
// to the nearest integer (halves away from zero) and clamped to 0..255, or
// the default formula's. Padding bytes at the end of the input rows are never
// read into the output. Returns 0, or -1 without touching dst when src or dst
// is null or check_frame_layout refuses the dimensions.
int convert_frame(const FrameFormat& format, const std::uint8_t* src, std::uint8_t* dst, int width,
                  int height);

// convert_frame on the given path; a path that is not available runs portable.
int convert_frame_on(ConversionPath path, const FrameFormat& format, const std::uint8_t* src,
                     std::uint8_t* dst, int width, int height);

}  // namespace nuvira
