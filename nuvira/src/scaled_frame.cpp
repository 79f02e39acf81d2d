#include "scaled_frame.h"

#include <algorithm>
#include <cstring>

#include "nv12_to_rgb.h"

namespace nuvira {

namespace {

int greatest_common_divisor(int a, int b)
{
    while (b != 0) {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The largest vertical units and total the 16-bit rows take (rows.h): a
// vertical sum is at most 255 * 127 = 32385, a signed 16-bit value, and a
// sample's sum at most 255 * 256 = 65280, which with the rounding term (at
// most 128) fits 16 bits unsigned: 65408.
constexpr int most_vertical_units = 127;
constexpr int most_total = 256;

}  // namespace

// The 16-bit form of the rounded quotient by the total T (rows.h): for every
// sum S from 0 to 255 T, with N = S + add,
//   floor((S + floor(T / 2)) / T) = (N * multiplier) >> (16 + shift).
// With p = 16 + shift and multiplier = ceil(2^p / T), e = multiplier T - 2^p
// lies in [0, T), and N multiplier / 2^p = N / T + N e / (T 2^p): writing
// N = q T + r (r < T), the value is q + (r + N e / 2^p) / T, below q + 1
// whenever N e < 2^p. The smallest shift that meets this for the largest N,
// 255 T + floor(T / 2), with a multiplier below 2^16, is taken; every T from
// 2 to 185 has one (and a few above). T = 1 has none (its multiplier would be
// 2^16): there add 1 and multiply by 65535, as (S + 1) 65535 / 2^16 =
// S + 1 - (S + 1) / 2^16 lies strictly between S and S + 1 for S < 65535.
bool quotient_form(int total, HorizontalWeights& h)
{
    if (total == 1) {
        h.add = 1;
        h.multiplier = 65535;
        h.shift = 0;
        return true;
    }
    const std::int64_t largest = std::int64_t(255) * total + total / 2;
    for (int shift = 0; shift < 16; ++shift) {
        const std::int64_t unit = std::int64_t(1) << (16 + shift);
        const std::int64_t multiplier = (unit + total - 1) / total;
        if (multiplier > 65535)
            return false;
        if ((multiplier * total - unit) * largest < unit) {
            h.add = static_cast<std::uint16_t>(total / 2);
            h.multiplier = static_cast<std::uint16_t>(multiplier);
            h.shift = shift;
            return true;
        }
    }
    return false;
}

namespace {

// The most inputs an output of the axis has.
std::size_t most_inputs(const ResizeAxis& a)
{
    int most = 0;
    for (int j = 0; j < a.outputs; ++j)
        most = std::max(most, input_count(a, j));
    return static_cast<std::size_t>(most);
}

// The horizontal weights' chunks of 8: enough for the output with the most inputs.
std::size_t chunks_of(const ResizeAxis& a)
{
    return (most_inputs(a) + 7) / 8;
}

// The pieces of a scaler's memory, in bytes, each 64-byte aligned.
struct Pieces {
    std::size_t luma_start = 0, luma_taps = 0, chroma_start = 0, chroma_taps = 0;
    std::size_t luma_sums = 0, first_sums = 0, second_sums = 0, wide_sums = 0;
    // The window tables (rows.h) of each plane: bases, masks, weights.
    std::size_t luma_bases = 0, luma_masks = 0, chroma_bases = 0, chroma_masks = 0;
    std::size_t row = 0;  // each of the three resized rows
};

struct Axes {
    ResizeAxis luma_x, luma_y, chroma_x, chroma_y;
};

Axes axes_of(const FrameGeometry& g)
{
    return {resize_axis(g.width, g.out_width), resize_axis(g.height, g.out_height),
            resize_axis(g.width / 2, g.out_width / 2), resize_axis(g.height / 2, g.out_height / 2)};
}

Pieces pieces_of(const FrameGeometry& g)
{
    Pieces p;
    if (!resizes(g))
        return p;
    const Axes a = axes_of(g);
    const std::size_t w = static_cast<std::size_t>(g.width);
    p.row = static_cast<std::size_t>(g.out_width);
    if (resize_fits_rows(a.luma_x, a.luma_y)) {
        const std::size_t luma_chunks = chunks_of(a.luma_x);
        const std::size_t chroma_chunks = chunks_of(a.chroma_x);
        const std::size_t out = static_cast<std::size_t>(g.out_width);
        p.luma_start = out * sizeof(std::int32_t);
        p.luma_taps = out * 8 * luma_chunks * sizeof(std::int16_t);
        p.chroma_start = out / 2 * sizeof(std::int32_t);
        p.chroma_taps = out / 2 * 8 * chroma_chunks * sizeof(std::int16_t);
        // Padded for the last output's chunks, which read past its inputs.
        p.luma_sums = (w + 8 * luma_chunks) * sizeof(std::uint16_t);
        p.first_sums = p.second_sums = (w / 2 + 8 * chroma_chunks) * sizeof(std::uint16_t);
        // Both planes' rows have out samples (the chroma plane's out / 2
        // pairs; out is even).
        p.luma_bases = p.chroma_bases = window_entries(out) * sizeof(std::int32_t);
        p.luma_masks = p.chroma_masks = window_entries(out) * 16;
    } else {
        p.wide_sums = w * sizeof(std::uint64_t);
    }
    return p;
}

std::size_t aligned(std::size_t bytes)
{
    return (bytes + 63) / 64 * 64;
}

// Takes the next piece of `at`'s memory.
template <class T> T* take(std::uint8_t*& at, std::size_t bytes)
{
    T* piece = bytes == 0 ? nullptr : reinterpret_cast<T*>(at);
    at += aligned(bytes);
    return piece;
}

// An axis's horizontal weights in 16-bit chunks (rows.h), and the sums'
// padding zeroed, so that the chunks past an output's inputs read zeros.
void fill_weights(const ResizeAxis& a, std::size_t chunks, std::int32_t* start, std::int16_t* taps)
{
    const std::size_t n = 8 * chunks;
    for (int j = 0; j < a.outputs; ++j) {
        const int first = first_input(a, j), count = input_count(a, j);
        start[j] = first;
        std::int16_t* w = taps + n * static_cast<std::size_t>(j);
        for (std::size_t t = 0; t < n; ++t)
            w[t] = static_cast<std::int16_t>(
                static_cast<int>(t) < count ? input_weight(a, j, first + static_cast<int>(t)) : 0);
    }
}

// The window entries of one slot and lanes (rows.h), false where a block
// does not fit them.
bool lay_windows(const ResizeAxis& a, int channels, int row_bytes, std::size_t count,
                 std::size_t lanes, std::size_t slot, std::int32_t* bases, std::uint8_t* masks,
                 std::int8_t* weights)
{
    const std::size_t per_block = 16 / slot;
    const std::size_t groups = (count + 16 * lanes - 1) / (16 * lanes);
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t r = 0; r < slot; ++r)
            for (std::size_t q = 0; q < lanes; ++q) {
                const std::size_t entry = (g * slot + r) * lanes + q;
                const std::size_t first_sample = ((g * lanes + q) * slot + r) * per_block;
                // The window: from the block's lowest input byte, or as far
                // on as it stays within the row; none needed past the last
                // sample (the row's first bytes, read and left out).
                int low = row_bytes, high = 0;
                for (std::size_t k = first_sample; k < first_sample + per_block && k < count; ++k) {
                    const int j = static_cast<int>(k) / channels,
                              c = static_cast<int>(k) % channels;
                    const int first = first_input(a, j), last = first + input_count(a, j) - 1;
                    low = std::min(low, channels * first + c);
                    high = std::max(high, channels * last + c + 1);
                }
                const int base = std::min(low, row_bytes - 16);
                if (high - base > 16)
                    return false;
                bases[entry] = base;
                std::uint8_t* mask = masks + 16 * entry;
                std::int8_t* weight = weights + 16 * entry;
                for (int b = 0; b < 16; ++b) {
                    mask[b] = 0x80;
                    weight[b] = 0;
                }
                for (std::size_t p = 0; p < per_block && first_sample + p < count; ++p) {
                    const int k = static_cast<int>(first_sample + p);
                    const int j = k / channels, c = k % channels;
                    const int first = first_input(a, j), inputs = input_count(a, j);
                    for (int t = 0; t < inputs; ++t) {
                        const std::int64_t w = input_weight(a, j, first + t);
                        if (w > 127)
                            return false;
                        mask[p * slot + t] =
                            static_cast<std::uint8_t>(channels * (first + t) + c - base);
                        weight[p * slot + t] = static_cast<std::int8_t>(w);
                    }
                }
                for (int b = 0; b < 16; b += 2)
                    if (weight[b] + weight[b + 1] > 128)
                        return false;
            }
    return true;
}

// ---- The wide sums, for totals the 16-bit rows cannot take ----

// The vertical sums of output row j over `bytes` columns: at most 255 n_y
// each, and the horizontal ones 255 n_x n_y, less than 255 * 2^30 (an input
// frame has fewer than 2^31 / 3 pixels), far inside 64 bits.
void wide_vertical(const std::uint8_t* top, std::size_t stride, const ResizeAxis& a, int j,
                   std::size_t bytes, std::uint64_t* sums)
{
    const int first = first_input(a, j), count = input_count(a, j);
    for (std::size_t i = 0; i < bytes; ++i)
        sums[i] = 0;
    for (int k = 0; k < count; ++k) {
        const std::uint64_t w = static_cast<std::uint64_t>(input_weight(a, j, first + k));
        const std::uint8_t* row = top + static_cast<std::size_t>(first + k) * stride;
        for (std::size_t i = 0; i < bytes; ++i)
            sums[i] += w * row[i];
    }
}

// Output j of every `step`-th sum from `channel` on, rounded: the rule of
// scaled_frame.h in its own units.
std::uint8_t wide_sample(const std::uint64_t* sums, std::size_t step, std::size_t channel,
                         const ResizeAxis& x, std::uint64_t total, int j)
{
    const int first = first_input(x, j), count = input_count(x, j);
    std::uint64_t sum = 0;
    for (int t = 0; t < count; ++t)
        sum += static_cast<std::uint64_t>(input_weight(x, j, first + t)) *
               sums[static_cast<std::size_t>(first + t) * step + channel];
    return static_cast<std::uint8_t>((sum + total / 2) / total);
}

// ---- One resized row of each plane ----

void luma_row(const FrameScaler& s, const std::uint8_t* src, std::size_t stride, int j,
              std::uint8_t* out)
{
    const FrameGeometry& g = s.geometry;
    const std::uint8_t* top = src + static_cast<std::size_t>(g.y) * stride + g.x;
    const std::size_t width = static_cast<std::size_t>(g.width);
    if (s.rows == nullptr) {
        wide_vertical(top, stride, s.luma_y, j, width, s.wide_sums);
        const std::uint64_t total = std::uint64_t(s.luma_x.in_units) * s.luma_y.in_units;
        for (int i = 0; i < g.out_width; ++i)
            out[i] = wide_sample(s.wide_sums, 1, 0, s.luma_x, total, i);
        return;
    }
    const int first = first_input(s.luma_y, j), count = input_count(s.luma_y, j);
    // At most most_vertical_units + 1 inputs: each but the first and the last
    // weighs out_units, and all of them in_units (at most 127).
    std::uint16_t weights[most_vertical_units + 1];
    for (int k = 0; k < count; ++k)
        weights[k] = static_cast<std::uint16_t>(input_weight(s.luma_y, j, first + k));
    if (s.luma_window != nullptr) {
        s.luma_window(top + static_cast<std::size_t>(first) * stride, stride, weights,
                      static_cast<std::size_t>(count), s.luma_windows, out,
                      static_cast<std::size_t>(g.out_width));
        return;
    }
    s.rows->vertical_row(top + static_cast<std::size_t>(first) * stride, stride, weights,
                         static_cast<std::size_t>(count), s.luma_sums, width);
    s.rows->horizontal_row(s.luma_sums, s.luma_weights, out, static_cast<std::size_t>(g.out_width));
}

void chroma_row(const FrameScaler& s, const std::uint8_t* chroma, std::size_t stride, int j,
                std::uint8_t* out)
{
    const FrameGeometry& g = s.geometry;
    const std::uint8_t* top = chroma + static_cast<std::size_t>(g.y / 2) * stride + g.x;
    const std::size_t pairs = static_cast<std::size_t>(g.width / 2);
    if (s.rows == nullptr) {
        wide_vertical(top, stride, s.chroma_y, j, 2 * pairs, s.wide_sums);
        const std::uint64_t total = std::uint64_t(s.chroma_x.in_units) * s.chroma_y.in_units;
        for (int i = 0; i < g.out_width / 2; ++i) {
            out[2 * i] = wide_sample(s.wide_sums, 2, 0, s.chroma_x, total, i);
            out[2 * i + 1] = wide_sample(s.wide_sums, 2, 1, s.chroma_x, total, i);
        }
        return;
    }
    const int first = first_input(s.chroma_y, j), count = input_count(s.chroma_y, j);
    std::uint16_t weights[most_vertical_units + 1];
    for (int k = 0; k < count; ++k)
        weights[k] = static_cast<std::uint16_t>(input_weight(s.chroma_y, j, first + k));
    if (s.chroma_window != nullptr) {
        s.chroma_window(top + static_cast<std::size_t>(first) * stride, stride, weights,
                        static_cast<std::size_t>(count), s.chroma_windows, out,
                        static_cast<std::size_t>(g.out_width / 2) * 2);
        return;
    }
    s.rows->vertical_pairs(top + static_cast<std::size_t>(first) * stride, stride, weights,
                           static_cast<std::size_t>(count), s.first_sums, s.second_sums, pairs);
    s.rows->horizontal_pairs(s.first_sums, s.second_sums, s.chroma_weights, out,
                             static_cast<std::size_t>(g.out_width / 2));
}

// The window rows of one plane, where the path has them and they fit it.
void choose_window(const ResizeRows& rows, const ResizeAxis& a, int channels, int row_bytes,
                   std::size_t count, const HorizontalWeights& h, std::uint8_t*& at,
                   std::size_t bases_bytes, std::size_t masks_bytes, WindowRowFunction& function,
                   WindowWeights& w)
{
    std::int32_t* bases = take<std::int32_t>(at, bases_bytes);
    std::uint8_t* masks = take<std::uint8_t>(at, masks_bytes);
    std::int8_t* weights = take<std::int8_t>(at, masks_bytes);
    if (rows.window_lanes == 0 ||
        !fill_windows(a, channels, row_bytes, count, rows.window_lanes, w, bases, masks, weights))
        return;
    w.add = h.add;
    w.multiplier = h.multiplier;
    w.shift = h.shift;
    function = rows.window_rows[w.slot == 2 ? 0 : w.slot == 4 ? 1 : 2];
}

std::size_t stride_of(const FrameScaler& s)
{
    return static_cast<std::size_t>(s.format.stride == 0 ? s.frame_width : s.format.stride);
}

ConversionPath usable(ConversionPath path)
{
    return conversion_path_available(path) ? path : ConversionPath::portable;
}

}  // namespace

ResizeAxis resize_axis(int inputs, int outputs)
{
    const int g = greatest_common_divisor(inputs, outputs);
    return {inputs, outputs, inputs / g, outputs / g};
}

int first_input(const ResizeAxis& a, int j)
{
    return static_cast<int>(std::int64_t(j) * a.in_units / a.out_units);
}

int input_count(const ResizeAxis& a, int j)
{
    const std::int64_t last = ((std::int64_t(j) + 1) * a.in_units - 1) / a.out_units;
    return static_cast<int>(last - first_input(a, j) + 1);
}

std::int64_t input_weight(const ResizeAxis& a, int j, int i)
{
    const std::int64_t n = a.in_units, m = a.out_units;
    const std::int64_t end = (j + 1) * n < (i + 1) * m ? (j + 1) * n : (i + 1) * m;
    const std::int64_t begin = j * n > i * m ? j * n : i * m;
    return end > begin ? end - begin : 0;
}

std::size_t window_entries(std::size_t count)
{
    // A group of 16 lanes samples takes slot lanes entries, at most 8
    // lanes: half an entry a sample, the samples rounded up to whole
    // groups, of at most 64 samples (16 lanes divides 64).
    return (count + 63) / 64 * 32;
}

bool fill_windows(const ResizeAxis& a, int channels, int row_bytes, std::size_t count,
                  std::size_t lanes, WindowWeights& w, std::int32_t* bases, std::uint8_t* masks,
                  std::int8_t* weights)
{
    const std::size_t most = most_inputs(a);
    if (row_bytes < 16 || lanes == 0 || lanes > 4)
        return false;
    for (std::size_t slot : {2, 4, 8})
        if (most <= slot &&
            lay_windows(a, channels, row_bytes, count, lanes, slot, bases, masks, weights)) {
            w.bases = bases;
            w.masks = masks;
            w.weights = weights;
            w.slot = slot;
            w.lanes = lanes;
            return true;
        }
    return false;
}

bool resize_fits_rows(const ResizeAxis& x, const ResizeAxis& y)
{
    HorizontalWeights h{};
    return y.in_units <= most_vertical_units && x.in_units <= most_total / y.in_units &&
           quotient_form(x.in_units * y.in_units, h);
}

std::size_t frame_scaler_bytes(const FrameGeometry& geometry)
{
    const Pieces p = pieces_of(geometry);
    return aligned(p.luma_start) + aligned(p.luma_taps) + aligned(p.chroma_start) +
           aligned(p.chroma_taps) + aligned(p.luma_sums) + aligned(p.first_sums) +
           aligned(p.second_sums) + aligned(p.wide_sums) + aligned(p.luma_bases) +
           2 * aligned(p.luma_masks) + aligned(p.chroma_bases) + 2 * aligned(p.chroma_masks) +
           3 * aligned(p.row);
}

void make_frame_scaler(FrameScaler& s, void* memory, ConversionPath path, const FrameFormat& format,
                       int width, int height, const FrameGeometry& geometry)
{
    s = FrameScaler{};
    s.format = format;
    s.frame_width = width;
    s.frame_height = height;
    s.geometry = geometry;
    s.convert_row_pair = choose_row_pair(usable(path), format);
    if (!resizes(geometry))
        return;
    const Axes a = axes_of(geometry);
    s.luma_x = a.luma_x;
    s.luma_y = a.luma_y;
    s.chroma_x = a.chroma_x;
    s.chroma_y = a.chroma_y;
    const Pieces p = pieces_of(geometry);
    std::uint8_t* at = static_cast<std::uint8_t*>(memory);
    s.luma_start = take<std::int32_t>(at, p.luma_start);
    s.luma_taps = take<std::int16_t>(at, p.luma_taps);
    s.chroma_start = take<std::int32_t>(at, p.chroma_start);
    s.chroma_taps = take<std::int16_t>(at, p.chroma_taps);
    s.luma_sums = take<std::uint16_t>(at, p.luma_sums);
    s.first_sums = take<std::uint16_t>(at, p.first_sums);
    s.second_sums = take<std::uint16_t>(at, p.second_sums);
    s.wide_sums = take<std::uint64_t>(at, p.wide_sums);
    s.top = take<std::uint8_t>(at, p.row);
    s.bottom = take<std::uint8_t>(at, p.row);
    s.chroma = take<std::uint8_t>(at, p.row);
    if (p.wide_sums != 0)
        return;
    s.rows = &choose_resize_rows(usable(path));
    // The sums' padding is read (times weight 0) and must hold numbers.
    std::memset(s.luma_sums, 0, p.luma_sums);
    std::memset(s.first_sums, 0, p.first_sums);
    std::memset(s.second_sums, 0, p.second_sums);
    const std::size_t luma_chunks = chunks_of(a.luma_x), chroma_chunks = chunks_of(a.chroma_x);
    fill_weights(a.luma_x, luma_chunks, s.luma_start, s.luma_taps);
    fill_weights(a.chroma_x, chroma_chunks, s.chroma_start, s.chroma_taps);
    s.luma_weights = {s.luma_start, s.luma_taps, luma_chunks, most_inputs(a.luma_x), 0, 0, 0};
    quotient_form(a.luma_x.in_units * a.luma_y.in_units, s.luma_weights);
    s.chroma_weights = {
        s.chroma_start, s.chroma_taps, chroma_chunks, most_inputs(a.chroma_x), 0, 0, 0};
    quotient_form(a.chroma_x.in_units * a.chroma_y.in_units, s.chroma_weights);
    const std::size_t out = static_cast<std::size_t>(geometry.out_width);
    choose_window(*s.rows, a.luma_x, 1, geometry.width, out, s.luma_weights, at, p.luma_bases,
                  p.luma_masks, s.luma_window, s.luma_windows);
    choose_window(*s.rows, a.chroma_x, 2, geometry.width, out, s.chroma_weights, at, p.chroma_bases,
                  p.chroma_masks, s.chroma_window, s.chroma_windows);
}

void scale_frame(const FrameScaler& s, const std::uint8_t* src, std::uint8_t* dst)
{
    const FrameGeometry& g = s.geometry;
    const std::size_t stride = stride_of(s);
    const std::uint8_t* chroma = src + stride * static_cast<std::size_t>(s.frame_height);
    const std::size_t w = static_cast<std::size_t>(g.out_width);
    std::uint8_t* out_chroma = dst + w * static_cast<std::size_t>(g.out_height);
    if (!resizes(g)) {
        for (int j = 0; j < g.height; ++j)
            std::memcpy(dst + w * static_cast<std::size_t>(j),
                        src + (static_cast<std::size_t>(g.y) + j) * stride + g.x, w);
        for (int j = 0; j < g.height / 2; ++j)
            std::memcpy(out_chroma + w * static_cast<std::size_t>(j),
                        chroma + (static_cast<std::size_t>(g.y / 2) + j) * stride + g.x, w);
        return;
    }
    for (int j = 0; j < g.out_height; ++j)
        luma_row(s, src, stride, j, dst + w * static_cast<std::size_t>(j));
    for (int j = 0; j < g.out_height / 2; ++j)
        chroma_row(s, chroma, stride, j, out_chroma + w * static_cast<std::size_t>(j));
}

void convert_scaled_frame(const FrameScaler& s, const std::uint8_t* src, std::uint8_t* dst)
{
    const FrameGeometry& g = s.geometry;
    const std::size_t stride = stride_of(s);
    const std::size_t w = static_cast<std::size_t>(g.out_width);
    const std::size_t out_row = w * pixel_bytes(s.format.pixels);
    const std::uint8_t* chroma = src + stride * static_cast<std::size_t>(s.frame_height);
    for (int j = 0; j < g.out_height / 2; ++j) {
        const std::uint8_t *top, *bottom, *uv;
        if (resizes(g)) {
            luma_row(s, src, stride, 2 * j, s.top);
            luma_row(s, src, stride, 2 * j + 1, s.bottom);
            chroma_row(s, chroma, stride, j, s.chroma);
            top = s.top;
            bottom = s.bottom;
            uv = s.chroma;
        } else {
            top = src + (static_cast<std::size_t>(g.y) + 2 * j) * stride + g.x;
            bottom = top + stride;
            uv = chroma + (static_cast<std::size_t>(g.y / 2) + j) * stride + g.x;
        }
        std::uint8_t* o0 = dst + 2 * static_cast<std::size_t>(j) * out_row;
        s.convert_row_pair(top, bottom, uv, o0, o0 + out_row, w / 2);
    }
}

}  // namespace nuvira
