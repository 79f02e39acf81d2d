// The row level of the conversion: one pair of luma rows and the chroma row
// they share, converted in one call. nv12_to_rgb.cpp (the plane level) checks
// the frame, takes one row function per frame from choose_row_pair and steps
// through the pairs of rows; the rows trust their arguments.
//
// The rows come in one family per instruction set, each in a file of its own
// compiled for that instruction set alone (rows_<family>.cpp): the family's
// kernels (one step of chroma blocks, one luma row of a step) and, built from
// them by the one row loop of row_loop.h, its table of row functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_format.h"
#include "row_forms.h"

// Vector rows this build carries: SSE2, SSSE3, AVX2 and AVX-512 on x86-64,
// NEON on 32-bit ARM Linux (where the kernel reports NEON through the
// auxiliary vector).
#if defined(__x86_64__)
#define NUVIRA_ROWS_X86 1
#elif defined(__arm__) && defined(__linux__)
#define NUVIRA_ROWS_NEON 1
#endif

namespace nuvira {

// Converts one pair of luma rows y0, y1 (2 * blocks bytes each) with their
// chroma row uv (blocks U,V pairs, or V,U for NV21) into the output rows o0,
// o1 (2 * blocks pixels each, of the layout's 3 or 4 bytes).
using RowPairFunction = void (*)(const std::uint8_t* y0, const std::uint8_t* y1,
                                 const std::uint8_t* uv, std::uint8_t* o0, std::uint8_t* o1,
                                 std::size_t blocks);

// ---- The rows of a resize (scaled_frame.h, the plane level, plans them) ----
//
// A resized plane is made one output row at a time: the vertical pass sums
// the input rows the output row covers, each times its weight, into 16-bit
// sums per input column; the horizontal pass sums those, each times its
// weight, per output sample, and divides by the total weight. The plane
// level takes these rows only where every sum fits (scaled_frame.cpp derives
// the bounds): the vertical weights add up to at most 127, so a sum is at
// most 255 * 127 = 32385 (a signed 16-bit value); the two passes' weights
// multiply to a total of at most 256, so a sample's sum is at most 255 * 256
// and, with its rounding term, fits 16 bits unsigned.

// sums[i] = the sum over k < taps of weights[k] * (first + k * stride)[i],
// for i < count.
using VerticalRowFunction = void (*)(const std::uint8_t* first, std::size_t stride,
                                     const std::uint16_t* weights, std::size_t taps,
                                     std::uint16_t* sums, std::size_t count);

// The same over rows of count byte pairs (a chroma row), the first bytes'
// sums into firsts and the second bytes' into seconds.
using VerticalPairFunction = void (*)(const std::uint8_t* first, std::size_t stride,
                                      const std::uint16_t* weights, std::size_t taps,
                                      std::uint16_t* firsts, std::uint16_t* seconds,
                                      std::size_t count);

// One axis's horizontal weights: output j sums the 8 * chunks inputs from
// start[j] on, each times weights[8 * chunks * j + t] (0 past the output's
// own inputs, which the sums' padding holds; the plain rows stop after the
// first `taps`, the most inputs any output has), and is
//   ((sum + add) * multiplier) >> (16 + shift)
// the rounded quotient by the total weight in 16-bit lanes (add is half the
// total, rounded down; scaled_frame.cpp derives multiplier and shift).
struct HorizontalWeights {
    const std::int32_t* start;
    const std::int16_t* weights;
    std::size_t chunks, taps;
    std::uint16_t add, multiplier;
    int shift;
};

// out[j] = output j of the sums, for j < count.
using HorizontalRowFunction = void (*)(const std::uint16_t* sums, const HorizontalWeights& h,
                                       std::uint8_t* out, std::size_t count);

// Output j of firsts and of seconds as the byte pair out[2 j], out[2 j + 1].
using HorizontalPairFunction = void (*)(const std::uint16_t* firsts, const std::uint16_t* seconds,
                                        const HorizontalWeights& h, std::uint8_t* out,
                                        std::size_t count);

// ---- The window rows: both passes of an output row at once ----
//
// The families with a byte shuffle and a byte multiply-add (SSSE3, AVX2,
// AVX-512) sum each input row horizontally straight from its bytes, then the
// rows vertically, all in registers. A sample of the output row (luma: an
// output; chroma: one byte of an output pair) takes a slot of `slot` bytes
// (2, 4 or 8, at least its inputs) in a 16-byte lane; a lane's 16 / slot
// consecutive samples (a block) come from one 16-byte window of the input
// row, whose bytes the block's mask places in their slots (0x80: none, a
// zero byte). Multiplied by the slots' signed byte weights and added in
// pairs (every weight at most 127 and every pair's two at most 128, so a
// pair's sum, at most 255 * 128, fits a signed 16-bit value), then within
// each slot, they give each sample's horizontal sum, at most 255 * 256
// (the axis's units: rows.h above). The rows' sums, each times its vertical
// weight, add up in 16-bit lanes to at most 255 * 256 (the total), whose
// rounded quotient is the horizontal rows' (add, multiplier, shift).
//
// The blocks are stored in the order the family's registers take them
// (lanes 128-bit lanes a register): a group of 16 * lanes samples fills
// `slot` registers, lane q of register r the block (g lanes + q) slot + r
// of group g (the 16 samples of lane q span the slot registers), at entry
// (g slot + r) lanes + q; every group up to the last sample has its
// entries, the blocks past the last sample empty (every mask byte 0x80).
struct WindowWeights {
    const std::int32_t* bases;   // an entry's window: its first byte in the input row
    const std::uint8_t* masks;   // an entry's 16 bytes: the window byte each slot byte takes
    const std::int8_t* weights;  // an entry's 16 weights (0 where the mask has none)
    std::size_t slot, lanes;
    std::uint16_t add, multiplier;
    int shift;
};

// out[k] = sample k of the output row whose input rows are the `taps` rows
// from first on, stride apart, each times weights[k'] (k' < taps), for k <
// count.
using WindowRowFunction = void (*)(const std::uint8_t* first, std::size_t stride,
                                   const std::uint16_t* weights, std::size_t taps,
                                   const WindowWeights& w, std::uint8_t* out, std::size_t count);

struct ResizeRows {
    VerticalRowFunction vertical_row;
    VerticalPairFunction vertical_pairs;
    HorizontalRowFunction horizontal_row;
    HorizontalPairFunction horizontal_pairs;
    // The window rows for slots of 2, 4 and 8 bytes, and the lanes of the
    // family's registers; 0 lanes (and null rows) where it has none.
    WindowRowFunction window_rows[3];
    std::size_t window_lanes;
};

// A family's row function for every form (row_form), chroma order (NV12, then
// NV21) and output layout (PixelFormat), and its rows of a resize, built at
// compile time in the family's file.
struct RowFamily {
    RowPairFunction rows[row_form_count][2][pixel_format_count];
    ResizeRows resize;
};

// Plain C++ for every CPU.
extern const RowFamily portable_rows;

#if NUVIRA_ROWS_X86
// Only for CPUs that have the instructions: SSE2 every x86-64 CPU; SSSE3; AVX2;
// AVX-512 with the byte and word instructions (BW) and the byte permutes (VBMI).
extern const RowFamily sse2_rows;
extern const RowFamily ssse3_rows;
extern const RowFamily avx2_rows;
extern const RowFamily avx512_rows;
#endif

#if NUVIRA_ROWS_NEON
// Only for CPUs whose kernel reports NEON.
extern const RowFamily neon_rows;
#endif

// The row function of the format on the path's family; a path this build
// does not carry gives the portable rows. The caller has checked that the
// CPU runs the path (conversion_path_available).
RowPairFunction choose_row_pair(ConversionPath path, const FrameFormat& format);

// The path's rows of a resize, likewise.
const ResizeRows& choose_resize_rows(ConversionPath path);

}  // namespace nuvira
