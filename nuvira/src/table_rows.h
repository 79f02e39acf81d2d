// The table-driven rows: every conversion other than the default formula on
// NV12 into RGB24 (the colour standards, NV21, the other output layouts), and
// the default formula in those layouts too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nv12_to_rgb.h"

namespace nuvira {

// A conversion in integer form. Each output channel c of a pixel with luma
// byte Y and chroma bytes C0, C1 (in the order they lie in the frame) is
//   clamp((luma[Y] + chroma[c][0][C0] + chroma[c][1][C1]) >> fraction_bits)
// to 0..255, where every table entry is a real term times 2^fraction_bits
// rounded to an integer. 40 fraction bits put the sum of three rounded terms
// within 1.5 * 2^-40 (1.4e-12) of the real value, far below the 3.9e-8 that
// separates any standard's value from the nearest half (the exhaustive test
// shows the margin holds); the largest sum, about 600 * 2^40, needs 50 bits.
struct ConversionTables {
    static constexpr int fraction_bits = 40;
    std::int64_t luma[256];
    std::int64_t chroma[3][2][256];  // [R, G, B][first byte, second byte][byte]
};

// The tables of a frame format's conversion: the default formula's integer
// form (rows.h) or a colour standard's, for NV12 or NV21.
void build_conversion_tables(const FrameFormat& format, ConversionTables& tables);

// Converts one pair of luma rows y0, y1 (2 * blocks bytes each) with their
// chroma row c (blocks byte pairs) into the rows o0, o1 (2 * blocks pixels
// each, in the layout of pixels).
void convert_row_pair_tables(const ConversionTables& tables, PixelFormat pixels,
                             const std::uint8_t* y0, const std::uint8_t* y1,
                             const std::uint8_t* c, std::uint8_t* o0, std::uint8_t* o1,
                             std::size_t blocks);

}  // namespace nuvira
