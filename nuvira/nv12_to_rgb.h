// NV12 to packed RGB conversion of whole frames.
#pragma once

#include <cstddef>
#include <cstdint>

// Verdict on a frame's width and height. A frame is accepted when both are
// positive and even (NV12 carries one U,V pair per 2x2 block, so an odd row or
// column would have no complete chroma behind it) and width * height * 3, the
// size of the RGB frame, fits in a signed 32-bit integer.
enum class FrameSizeCheck { ok, not_positive, odd, too_large };

FrameSizeCheck check_frame_size(int width, int height);

// Byte counts of the two frames. Only for dimensions check_frame_size accepts:
// then both fit in a signed 32-bit integer and never wrap a 32-bit size_t.
std::size_t nv12_frame_bytes(int width, int height);
std::size_t rgb_frame_bytes(int width, int height);

// Converts the NV12 frame src (width * height luma bytes, then width * height / 2
// interleaved U,V bytes) into width * height R,G,B triples at dst. Returns 0, or
// -1 without touching dst when src or dst is null or check_frame_size refuses
// the dimensions.
int nv12_to_rgb(const std::uint8_t* src, std::uint8_t* dst, int width, int height);
