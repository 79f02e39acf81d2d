// NV12 to packed RGB conversion of whole frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvira {

// Verdict on a frame's width and height. A frame is accepted when both are
// positive and even (NV12 carries one U,V pair per 2x2 block, so an odd row or
// column would have no complete chroma behind it) and width * height * 3, the
// size of the RGB frame, fits in a signed 32-bit integer.
enum class FrameSizeCheck {
    ok,
    not_positive,
    odd,
    too_large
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

// The row code nv12_to_rgb can use: plain C++ that runs everywhere, or vector
// rows for x86-64 (SSE2, which every x86-64 CPU has; AVX2; AVX-512 with the
// byte-permute extension VBMI) and for ARM (NEON), each chosen at run time
// only where the CPU has it.
enum class ConversionPath {
    portable,
    sse2,
    avx2,
    avx512,
    neon
};

inline constexpr ConversionPath all_conversion_paths[] = {
    ConversionPath::portable, ConversionPath::sse2, ConversionPath::avx2, ConversionPath::avx512,
    ConversionPath::neon};

const char* conversion_path_name(ConversionPath path);

// Whether this build and this CPU can run the path.
bool conversion_path_available(ConversionPath path);

// The fastest available path: the one nv12_to_rgb takes.
ConversionPath best_conversion_path();

// nv12_to_rgb on the given path; a path that is not available runs portable.
int nv12_to_rgb_on(ConversionPath path, const std::uint8_t* src, std::uint8_t* dst, int width,
                   int height);

}  // namespace nuvira
