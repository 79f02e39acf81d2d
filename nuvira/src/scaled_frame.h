// The plane level of a cropped or scaled conversion (frame_geometry.h): the
// rectangle of the frame converted as it is, or its two planes resized
// before the conversion, the luma plane to the output's width x height and
// the chroma plane to half of each.
//
// Each resized sample is the area-weighted mean of the input samples it
// covers, exactly: along an axis of n input samples resized to m, output
// sample j covers [j n, (j + 1) n) and input sample i covers [i m, (i + 1) m)
// in units of 1/m of an input sample; the weight of i in j is the length of
// their overlap, the weight of a sample in two dimensions the product of its
// two axes' weights, and the output sample
//   floor((sum of weight * sample + total / 2) / total),  total = n_x n_y
// (so the mean rounded to the nearest, halves up). Upscaling follows the same
// rule: an output sample then lies in one or two input samples per axis.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_format.h"
#include "frame_geometry.h"
#include "rows.h"

namespace nuvira {

// One axis of a resize, n inputs to m outputs, with both divided by their
// greatest common divisor g: the weights in units of g / m of an input
// sample (n / g of them make an output sample) give the same means, as the
// sums and the total shrink by the same factor g_x g_y and the rounded
// quotient depends on their ratio alone.
struct ResizeAxis {
    int inputs = 0, outputs = 0;  // n, m
    int in_units = 0;             // n / g: an output's total weight
    int out_units = 0;            // m / g: an input's total weight
};

ResizeAxis resize_axis(int inputs, int outputs);

// The first input output j covers, its count, and the weight of input i in it.
int first_input(const ResizeAxis& a, int j);
int input_count(const ResizeAxis& a, int j);
std::int64_t input_weight(const ResizeAxis& a, int j, int i);

// Everything a run's scaled conversion needs, made once (make_frame_scaler)
// in memory the caller provides (frame_scaler_bytes) and then used for every
// frame.
struct FrameScaler {
    FrameFormat format;
    int frame_width = 0, frame_height = 0;
    FrameGeometry geometry;
    RowPairFunction convert_row_pair = nullptr;
    const ResizeRows* rows = nullptr;  // the path's rows, or null: the wide sums below
    ResizeAxis luma_x, luma_y, chroma_x, chroma_y;
    HorizontalWeights luma_weights{}, chroma_weights{};
    std::int32_t* luma_start = nullptr;
    std::int16_t* luma_taps = nullptr;
    std::int32_t* chroma_start = nullptr;
    std::int16_t* chroma_taps = nullptr;
    // Each plane's window rows (rows.h) where the path has them and the
    // plane's weights and windows fit them (fill_windows), or null: the
    // vertical and horizontal rows above.
    WindowRowFunction luma_window = nullptr, chroma_window = nullptr;
    WindowWeights luma_windows{}, chroma_windows{};
    // The vertical sums: 16-bit for the rows, 64-bit where a total is too
    // large for them (wide_sums).
    std::uint16_t *luma_sums = nullptr, *first_sums = nullptr, *second_sums = nullptr;
    std::uint64_t* wide_sums = nullptr;
    // One step's resized rows: two luma rows and their chroma row.
    std::uint8_t *top = nullptr, *bottom = nullptr, *chroma = nullptr;
};

// Whether the 16-bit rows of rows.h can resize along these axes (chroma's
// have the same units as luma's): the vertical units at most 127 and the
// total at most 256, with a 16-bit form of its quotient.
bool resize_fits_rows(const ResizeAxis& x, const ResizeAxis& y);

// The 16-bit form of the rounded quotient by a total (rows.h) into h's add,
// multiplier and shift, where the total has one (every total from 1 to 185
// does, and some to 256).
bool quotient_form(int total, HorizontalWeights& h);

// An axis's window tables (rows.h) for a row of `count` samples of
// `channels` interleaved channels (the luma plane 1, the chroma plane 2),
// read from input rows of row_bytes bytes, in the slot of 2, 4 or 8 bytes
// that the smallest fits, for registers of `lanes` 128-bit lanes (at most
// 4): into w's slot and tables (window_entries of each), or false where
// none fits: a sample with more than 8 inputs, a weight above 127 or a
// pair of them above 128, a block whose inputs span more than 16 bytes, or
// rows shorter than a window.
bool fill_windows(const ResizeAxis& a, int channels, int row_bytes, std::size_t count,
                  std::size_t lanes, WindowWeights& w, std::int32_t* bases, std::uint8_t* masks,
                  std::int8_t* weights);

// The window entries a row of `count` samples takes at most (any slot and
// lanes up to 4).
std::size_t window_entries(std::size_t count);

// The memory a scaler of the geometry takes (64-byte aligned pieces).
std::size_t frame_scaler_bytes(const FrameGeometry& geometry);

// Lays the scaler out in memory (frame_scaler_bytes of it, 64-byte aligned)
// for frames of width x height in the format (sizes check_frame_layout
// accepts) and a geometry resolve_geometry gave, on the path (where this
// build and CPU have it: the portable rows otherwise).
void make_frame_scaler(FrameScaler& scaler, void* memory, ConversionPath path,
                       const FrameFormat& format, int width, int height,
                       const FrameGeometry& geometry);

// The geometry's NV12 frame (out_width x out_height, rows of out_width bytes,
// then the chroma rows) of the frame src: the rectangle resized, or copied.
void scale_frame(const FrameScaler& scaler, const std::uint8_t* src, std::uint8_t* dst);

// The frame src converted as the geometry says into out_width x out_height
// pixels of the format's layout at dst: its rectangle straight from the
// frame, or each step's resized rows as they are made.
void convert_scaled_frame(const FrameScaler& scaler, const std::uint8_t* src, std::uint8_t* dst);

}  // namespace nuvira
