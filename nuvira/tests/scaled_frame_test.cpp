// Crops and resizes (frame_geometry.h, scaled_frame.h): the geometry of
// every option, and every row path's resized planes and pixels against the
// rule written the plain way, on random frames.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "frame_geometry.h"
#include "frames.h"
#include "nv12_to_rgb.h"
#include "resize_portable.h"
#include "rows.h"
#include "scaled_frame.h"

namespace nuvira {
namespace {

// ---- The rule, the plain way ----

// The overlap of [a, b) and [c, d).
std::int64_t overlap(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d)
{
    const std::int64_t begin = a > c ? a : c, end = b < d ? b : d;
    return end > begin ? end - begin : 0;
}

// Output sample (jx, jy) of a plane of nx x ny samples (each `step` bytes
// from the next, rows `stride` apart) resized to mx x my: along each axis
// output j covers [j n, (j + 1) n) and input i [i m, (i + 1) m); the weight
// of an input sample is the product of its two overlaps, and the sample
// floor((sum of weight * sample + total / 2) / total), total = nx ny.
std::uint8_t plain_sample(const std::uint8_t* plane, std::size_t stride, std::size_t step,
                          std::int64_t nx, std::int64_t ny, std::int64_t mx, std::int64_t my,
                          std::int64_t jx, std::int64_t jy)
{
    std::int64_t sum = 0;
    for (std::int64_t iy = jy * ny / my; iy * my < (jy + 1) * ny; ++iy)
        for (std::int64_t ix = jx * nx / mx; ix * mx < (jx + 1) * nx; ++ix)
            sum +=
                overlap(jx * nx, (jx + 1) * nx, ix * mx, (ix + 1) * mx) *
                overlap(jy * ny, (jy + 1) * ny, iy * my, (iy + 1) * my) *
                plane[static_cast<std::size_t>(iy) * stride + static_cast<std::size_t>(ix) * step];
    const std::int64_t total = nx * ny;
    return static_cast<std::uint8_t>((sum + total / 2) / total);
}

// The geometry's NV12 frame of a frame with rows `stride` bytes apart: the
// luma plane's rectangle resized to out_width x out_height, and each chroma
// byte's (U and V) to half of each.
Bytes plain_scaled(const Bytes& frame, int stride, int height, const FrameGeometry& g)
{
    const std::size_t s = static_cast<std::size_t>(stride);
    const std::uint8_t* luma = frame.data() + s * g.y + g.x;
    const std::uint8_t* chroma = frame.data() + s * height + s * (g.y / 2) + g.x;
    Bytes out(nv12_frame_bytes(g.out_width, g.out_height));
    std::size_t at = 0;
    for (int j = 0; j < g.out_height; ++j)
        for (int i = 0; i < g.out_width; ++i)
            out[at++] =
                plain_sample(luma, s, 1, g.width, g.height, g.out_width, g.out_height, i, j);
    for (int j = 0; j < g.out_height / 2; ++j)
        for (int i = 0; i < g.out_width / 2; ++i)
            for (int c = 0; c < 2; ++c)
                out[at++] = plain_sample(chroma + c, s, 2, g.width / 2, g.height / 2,
                                         g.out_width / 2, g.out_height / 2, i, j);
    return out;
}

// ---- Geometry ----

TEST(FrameGeometry, CropScaleAndFill)
{
    struct Case {
        int width, height;
        GeometryRequest request;
        GeometryCheck want;
        FrameGeometry geometry;
    };
    GeometryRequest none;
    auto crop = [](int x, int y, int w, int h) {
        GeometryRequest r;
        r.crop = true;
        r.crop_x = x;
        r.crop_y = y;
        r.crop_width = w;
        r.crop_height = h;
        return r;
    };
    auto sized = [](GeometryRequest r, bool fill, int w, int h) {
        (fill ? r.fill : r.scale) = true;
        r.width = w;
        r.height = h;
        return r;
    };
    const Case cases[] = {
        {640, 480, none, GeometryCheck::ok, {0, 0, 640, 480, 640, 480}},
        {640, 480, crop(2, 4, 100, 50), GeometryCheck::ok, {2, 4, 100, 50, 100, 50}},
        {640, 480, crop(540, 430, 100, 50), GeometryCheck::ok, {540, 430, 100, 50, 100, 50}},
        {640, 480, crop(542, 430, 100, 50), GeometryCheck::crop_outside, {}},
        {640, 480, crop(0, 432, 100, 50), GeometryCheck::crop_outside, {}},
        {640, 480, crop(2147483646, 0, 2147483646, 2), GeometryCheck::crop_outside, {}},
        {640, 480, crop(1, 0, 2, 2), GeometryCheck::crop_odd, {}},
        {640, 480, crop(0, 0, 2, 3), GeometryCheck::crop_odd, {}},
        {640, 480, crop(3, 0, 0, 2), GeometryCheck::crop_not_positive, {}},
        {640, 480, sized(none, false, 240, 180), GeometryCheck::ok, {0, 0, 640, 480, 240, 180}},
        {640, 480, sized(none, false, 8192, 2), GeometryCheck::ok, {0, 0, 640, 480, 8192, 2}},
        {640, 480, sized(none, false, 8194, 2), GeometryCheck::scale_size, {}},
        {640, 480, sized(none, false, 0, 2), GeometryCheck::scale_size, {}},
        {640, 480, sized(none, true, 240, 181), GeometryCheck::scale_size, {}},
        {640, 480, sized(crop(0, 0, 2, 2), false, 4, 4), GeometryCheck::ok, {0, 0, 2, 2, 4, 4}},
        // The largest centred crop of the shape, corner and size even.
        {1280, 720, sized(none, true, 240, 240), GeometryCheck::ok, {280, 0, 720, 720, 240, 240}},
        {640, 480, sized(none, true, 240, 240), GeometryCheck::ok, {80, 0, 480, 480, 240, 240}},
        {640, 480, sized(none, true, 320, 180), GeometryCheck::ok, {0, 60, 640, 360, 320, 180}},
        {640, 480, sized(none, true, 240, 180), GeometryCheck::ok, {0, 0, 640, 480, 240, 180}},
        // 50 * 30 / 20 = 75 wide, rounded down to 74; (100 - 74) / 2 = 13 -> 12.
        {100, 50, sized(none, true, 30, 20), GeometryCheck::ok, {12, 0, 74, 50, 30, 20}},
        // Within the crop: 200 x 100 at (10, 20) holds 100 x 100 at (60, 20).
        {640,
         480,
         sized(crop(10, 20, 200, 100), true, 8, 8),
         GeometryCheck::ok,
         {60, 20, 100, 100, 8, 8}},
        {4, 1000, sized(none, true, 8192, 2), GeometryCheck::fill_empty, {}},
        {8, 2, sized(none, true, 2, 8192), GeometryCheck::fill_empty, {}},
    };
    for (const Case& c : cases) {
        FrameGeometry g;
        const GeometryCheck got = resolve_geometry(c.request, c.width, c.height, g);
        const GeometryRequest& r = c.request;
        SCOPED_TRACE(::testing::Message()
                     << c.width << "x" << c.height << " crop " << r.crop << " " << r.crop_x << ","
                     << r.crop_y << "," << r.crop_width << "," << r.crop_height << " scale "
                     << r.scale << " fill " << r.fill << " " << r.width << "x" << r.height);
        ASSERT_EQ(got, c.want);
        if (c.want != GeometryCheck::ok)
            continue;
        EXPECT_EQ(g.x, c.geometry.x);
        EXPECT_EQ(g.y, c.geometry.y);
        EXPECT_EQ(g.width, c.geometry.width);
        EXPECT_EQ(g.height, c.geometry.height);
        EXPECT_EQ(g.out_width, c.geometry.out_width);
        EXPECT_EQ(g.out_height, c.geometry.out_height);
        EXPECT_EQ(whole_frame(g, c.width, c.height), !r.crop && !r.scale && !r.fill);
    }
}

// ---- The rows' 16-bit quotient ----

// Every total's form gives floor((S + T / 2) / T) for every sum S from 0 to
// 255 T, and every total up to 185 has one.
TEST(ScaledFrame, QuotientFormsAreExact)
{
    int forms = 0;
    for (int total = 1; total <= 256; ++total) {
        HorizontalWeights h{};
        if (!quotient_form(total, h)) {
            EXPECT_GT(total, 185);
            continue;
        }
        ++forms;
        for (unsigned sum = 0; sum <= 255u * total; ++sum)
            if (((sum + h.add) * h.multiplier) >> (16 + h.shift) != (sum + total / 2) / total) {
                ADD_FAILURE() << "total " << total << " sum " << sum;
                break;
            }
    }
    std::printf("%d of the totals 1 to 256 have a 16-bit form\n", forms);
}

// ---- Every path against the rule ----

std::vector<ConversionPath> available_paths()
{
    std::vector<ConversionPath> paths;
    for (ConversionPath path : all_conversion_paths)
        if (conversion_path_available(path))
            paths.push_back(path);
    return paths;
}

struct ScaleCase {
    const char* what;
    int width, height, stride;  // the frame; stride 0: the width
    GeometryRequest request;
    bool rows;  // resized on the 16-bit rows (not the wide sums)
    // The window rows' slot of the luma and the chroma plane (rows.h), 0
    // where they do not fit it: on the paths that have them.
    int luma_slot, chroma_slot;
};

GeometryRequest scale_to(int w, int h, bool fill = false)
{
    GeometryRequest r;
    (fill ? r.fill : r.scale) = true;
    r.width = w;
    r.height = h;
    return r;
}

GeometryRequest cropped(GeometryRequest r, int x, int y, int w, int h)
{
    r.crop = true;
    r.crop_x = x;
    r.crop_y = y;
    r.crop_width = w;
    r.crop_height = h;
    return r;
}

const ScaleCase scale_cases[] = {
    {"a 720p camera frame filled to 240x240 (3:1)", 1280, 720, 0, scale_to(240, 240, true), true, 4,
     4},
    {"integer factors 3:1 and 2:1", 96, 64, 0, scale_to(32, 32), true, 4, 4},
    {"fractional 8:3 (640x480 to 240x180, smaller)", 64, 48, 0, scale_to(24, 18), true, 4, 4},
    {"fractional 9:2 (a 1080p frame's fill)", 216, 108, 0, scale_to(48, 24), true, 8, 8},
    {"upscale 1:4", 16, 12, 0, scale_to(64, 48), true, 2, 2},
    {"upscale 5:8", 30, 20, 0, scale_to(48, 32), true, 2, 2},
    {"upscale 1:16, rows of one window", 16, 4, 0, scale_to(256, 64), true, 2, 2},
    {"down 5:2 across, up 2:5 down", 100, 20, 0, scale_to(40, 50), true, 4, 4},
    {"1:1 across, 2:1 down", 40, 40, 0, scale_to(40, 20), true, 2, 2},
    {"a crop, 3:1, vector tails", 200, 40, 0, cropped(scale_to(38, 14), 6, 4, 114, 28), true, 4, 4},
    {"a crop at the frame's right and bottom edges: windows at its rows' ends", 200, 40, 0,
     cropped(scale_to(38, 14), 86, 12, 114, 28), true, 4, 4},
    {"a crop alone", 64, 32, 0, cropped(GeometryRequest{}, 6, 4, 34, 10), true, 0, 0},
    {"a fill within a crop", 120, 80, 0, cropped(scale_to(20, 10, true), 10, 6, 90, 60), true, 8,
     8},
    {"padded rows", 50, 30, 64, scale_to(20, 12), true, 4, 4},
    {"300 outputs: steps of every width and a tail", 400, 8, 0, scale_to(300, 6), true, 2, 2},
    {"8:1, the largest factor of the window rows", 256, 32, 0, scale_to(32, 4), true, 8, 8},
    {"9:1, past the window rows", 288, 18, 0, scale_to(32, 2), true, 0, 0},
    {"258 to 256 across (129:128): weights of 128, past the window rows", 258, 4, 0,
     scale_to(256, 4), true, 0, 0},
    {"260 to 254 across (130:127): weight pairs above 128, past the window rows", 260, 4, 0,
     scale_to(254, 4), true, 0, 0},
    {"2x2 to 8192x2: rows narrower than a window", 2, 2, 0, scale_to(8192, 2), true, 0, 0},
    {"256:1, the largest total of the rows", 512, 2, 0, scale_to(2, 2), true, 0, 0},
    {"a total of 372: the wide sums", 372, 4, 0, scale_to(2, 2), false, 0, 0},
    {"128:1 down, vertical units past 127: the wide sums", 4, 256, 0, scale_to(4, 2), false, 0, 0},
    {"35:11 both ways, a total of 1225: the wide sums", 70, 70, 0, scale_to(22, 22), false, 0, 0},
    {"the wide sums with padded rows and a crop", 90, 40, 96, cropped(scale_to(6, 4), 4, 2, 74, 30),
     false, 0, 0},
};

// Two frame formats the conversion rows tell apart well: the default
// formula into RGB24, a limited-range NV21 standard into BGRA.
std::vector<FrameFormat> two_formats(int stride)
{
    FrameFormat plain;
    plain.stride = stride;
    FrameFormat other = plain;
    other.standard = true;
    other.matrix = Matrix::bt709;
    other.nv21 = true;
    other.pixels = PixelFormat::bgra;
    return {plain, other};
}

TEST(ScaledFrame, EveryPathMatchesThePlainRule)
{
    std::uint32_t seed = 1;
    for (const ScaleCase& c : scale_cases) {
        SCOPED_TRACE(c.what);
        const int stride = c.stride == 0 ? c.width : c.stride;
        FrameGeometry g;
        ASSERT_EQ(resolve_geometry(c.request, c.width, c.height, g), GeometryCheck::ok);
        if (resizes(g)) {
            EXPECT_EQ(resize_fits_rows(resize_axis(g.width, g.out_width),
                                       resize_axis(g.height, g.out_height)),
                      c.rows);
        }
        const Bytes frame =
            seeded_bytes(static_cast<std::size_t>(stride) * c.height / 2 * 3, seed++);
        const Bytes want = plain_scaled(frame, stride, c.height, g);
        Bytes memory(frame_scaler_bytes(g) + 64);
        void* aligned = memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64);
        for (const FrameFormat& format : two_formats(c.stride)) {
            FrameFormat unpadded = format;
            unpadded.stride = 0;
            for (ConversionPath path : available_paths()) {
                SCOPED_TRACE(conversion_path_name(path));
                FrameScaler scaler;
                make_frame_scaler(scaler, aligned, path, format, c.width, c.height, g);
                // The window rows where the path has them and the planes fit them.
                const bool windows = choose_resize_rows(path).window_lanes != 0;
                EXPECT_EQ(scaler.luma_window == nullptr ? 0 : int(scaler.luma_windows.slot),
                          windows ? c.luma_slot : 0);
                EXPECT_EQ(scaler.chroma_window == nullptr ? 0 : int(scaler.chroma_windows.slot),
                          windows ? c.chroma_slot : 0);
                // The planes, exactly (once per path: they do not depend on the format).
                if (format.pixels == PixelFormat::rgb24) {
                    Bytes planes(want.size(), 0xAB);
                    scale_frame(scaler, frame.data(), planes.data());
                    std::size_t wrong = 0, first = 0;
                    for (std::size_t k = 0; k < want.size(); ++k)
                        if (planes[k] != want[k] && wrong++ == 0)
                            first = k;
                    EXPECT_EQ(wrong, 0u) << "first at byte " << first << ": got "
                                         << int(planes[first]) << ", want " << int(want[first]);
                }
                // The pixels: the resized frame converted as any frame is.
                Bytes pixels(output_frame_bytes(format, g.out_width, g.out_height), 0xAB);
                Bytes converted(pixels.size());
                convert_scaled_frame(scaler, frame.data(), pixels.data());
                ASSERT_EQ(convert_frame_on(path, unpadded, want.data(), converted.data(),
                                           g.out_width, g.out_height),
                          0);
                EXPECT_TRUE(pixels == converted) << "pixels, format " << int(format.pixels);
            }
        }
    }
}

// The window tables (rows.h) of every case, for registers of 1, 2 and 4
// lanes (the SSSE3 rows take 1, the AVX2 rows 2 and the AVX-512 rows 4),
// read the plain way
// (window_row_from) against the rule: the tables are the same whichever
// family's registers run them, and this checks those this CPU cannot.
TEST(ScaledFrame, WindowTablesMatchThePlainRule)
{
    std::uint32_t seed = 1;
    for (const ScaleCase& c : scale_cases) {
        SCOPED_TRACE(c.what);
        const int stride = c.stride == 0 ? c.width : c.stride;
        const std::size_t s = static_cast<std::size_t>(stride);
        FrameGeometry g;
        ASSERT_EQ(resolve_geometry(c.request, c.width, c.height, g), GeometryCheck::ok);
        const Bytes frame = seeded_bytes(s * c.height / 2 * 3, seed++);
        if (!resizes(g) || !c.rows)
            continue;
        const Bytes want = plain_scaled(frame, stride, c.height, g);
        const std::size_t out = static_cast<std::size_t>(g.out_width);
        // A plane: its axes, channels, first input byte and first output row.
        struct Plane {
            ResizeAxis x, y;
            int channels, slot;
            const std::uint8_t* top;
            std::size_t at;
        };
        const Plane planes[] = {
            {resize_axis(g.width, g.out_width), resize_axis(g.height, g.out_height), 1, c.luma_slot,
             frame.data() + s * g.y + g.x, 0},
            {resize_axis(g.width / 2, g.out_width / 2), resize_axis(g.height / 2, g.out_height / 2),
             2, c.chroma_slot, frame.data() + s * c.height + s * (g.y / 2) + g.x,
             out * g.out_height},
        };
        for (std::size_t lanes : {1, 2, 4})
            for (const Plane& p : planes) {
                SCOPED_TRACE(::testing::Message() << lanes << " lanes, channels " << p.channels);
                std::vector<std::int32_t> bases(window_entries(out));
                Bytes masks(16 * bases.size());
                std::vector<std::int8_t> weights(16 * bases.size());
                WindowWeights w{};
                ASSERT_EQ(fill_windows(p.x, p.channels, g.width, out, lanes, w, bases.data(),
                                       masks.data(), weights.data()),
                          p.slot != 0);
                if (p.slot == 0)
                    continue;
                EXPECT_EQ(int(w.slot), p.slot);
                HorizontalWeights h{};
                ASSERT_TRUE(quotient_form(p.x.in_units * p.y.in_units, h));
                w.add = h.add;
                w.multiplier = h.multiplier;
                w.shift = h.shift;
                Bytes got(out * p.y.outputs);
                for (int j = 0; j < p.y.outputs; ++j) {
                    const int first = first_input(p.y, j), count = input_count(p.y, j);
                    std::vector<std::uint16_t> vertical(static_cast<std::size_t>(count));
                    for (int k = 0; k < count; ++k)
                        vertical[k] = static_cast<std::uint16_t>(input_weight(p.y, j, first + k));
                    window_row_from(0, p.top + s * first, s, vertical.data(), vertical.size(), w,
                                    got.data() + out * j, out);
                }
                EXPECT_TRUE(Bytes(want.begin() + p.at, want.begin() + p.at + got.size()) == got);
            }
    }
}

}  // namespace
}  // namespace nuvira
