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

// Vector rows this build carries: SSE2, AVX2 and AVX-512 on x86-64, NEON on
// 32-bit ARM Linux (where the kernel reports NEON through the auxiliary vector).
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

// A family's row function for every form (row_form), chroma order (NV12, then
// NV21) and output layout (PixelFormat), built at compile time in the family's
// file.
struct RowFamily {
    RowPairFunction rows[row_form_count][2][pixel_format_count];
};

// Plain C++ for every CPU.
extern const RowFamily portable_rows;

#if NUVIRA_ROWS_X86
// Only for CPUs that have the instructions: SSE2 every x86-64 CPU; AVX2; AVX-512
// with the byte and word instructions (BW) and the byte permutes (VBMI).
extern const RowFamily sse2_rows;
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

}  // namespace nuvira
