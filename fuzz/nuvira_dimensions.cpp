// nuvira's width and height arguments and its frame-size check, then, for
// small accepted frames, the conversion on every available row path. Input: the
// width text, a newline, the height text, a newline, pixel bytes. Checked: the
// verdict against 64-bit arithmetic; the byte counts; every path gives what
// the portable one gives and stays inside frames of exactly their size.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "dimension_argument.h"
#include "frame_geometry.h"
#include "nv12_to_rgb.h"
#include "scaled_frame.h"

using namespace nuvira;

namespace {

// The next line of the input (without its newline), or the rest of it.
std::string take_line(const uint8_t*& data, size_t& size)
{
    const void* newline = std::memchr(data, '\n', size);
    size_t length = newline != nullptr
                        ? static_cast<size_t>(static_cast<const uint8_t*>(newline) - data)
                        : size;
    std::string line(reinterpret_cast<const char*>(data), length);
    size_t taken = newline != nullptr ? length + 1 : length;
    data += taken;
    size -= taken;
    return line;
}

// The dimension as atoi reads it (blanks, a sign, decimal digits), saturated
// to the int range: worked out digit by digit, apart from strtoll.
int expected_dimension(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        i++;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT_MAX) + 1) {
            value = static_cast<int64_t>(INT_MAX) + 1;  // saturated either way
        }
    }
    value = negative ? -value : value;
    return static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, value)));
}

FrameSizeCheck expected_verdict(int width, int height)
{
    if (width <= 0 || height <= 0) {
        return FrameSizeCheck::not_positive;
    }
    if (static_cast<__int128>(width) * height * 3 > INT32_MAX) {
        return FrameSizeCheck::too_large;
    }
    if (width % 2 != 0 || height % 2 != 0) {
        return FrameSizeCheck::odd;
    }
    return FrameSizeCheck::ok;
}

// Frames up to this many pixels are converted (a 64x64 frame).
constexpr int64_t converted_pixels = 4096;

void check_conversion(int width, int height, const uint8_t* pixels, size_t pixel_count)
{
    size_t in_size = nv12_frame_bytes(width, height);
    size_t out_size = rgb_frame_bytes(width, height);
    std::vector<uint8_t> in(in_size);
    for (size_t i = 0; i < in_size; i++) {
        in[i] = pixel_count > 0 ? pixels[i % pixel_count] : static_cast<uint8_t>(i * 37);
    }
    std::vector<uint8_t> expected(out_size);
    FUZZ_CHECK(
        nv12_to_rgb_on(ConversionPath::portable, in.data(), expected.data(), width, height) == 0);
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path)) {
            continue;
        }
        std::vector<uint8_t> out(out_size);
        FUZZ_CHECK(nv12_to_rgb_on(path, in.data(), out.data(), width, height) == 0);
        FUZZ_CHECK(out == expected);
    }
}

// Output sample (jx, jy) of a plane of nx x ny samples (`step` bytes apart,
// rows `stride` apart) resized to mx x my: the overlaps of [j n, (j + 1) n)
// and [i m, (i + 1) m) along each axis, multiplied, weigh each input sample,
// and the sum rounds to floor((sum + total / 2) / total), total = nx ny.
uint8_t plain_sample(const uint8_t* plane, size_t stride, size_t step, int64_t nx, int64_t ny,
                     int64_t mx, int64_t my, int64_t jx, int64_t jy)
{
    auto overlap = [](int64_t a, int64_t b, int64_t c, int64_t d) {
        return std::max<int64_t>(0, std::min(b, d) - std::max(a, c));
    };
    int64_t sum = 0;
    for (int64_t iy = jy * ny / my; iy * my < (jy + 1) * ny; iy++) {
        for (int64_t ix = jx * nx / mx; ix * mx < (jx + 1) * nx; ix++) {
            sum += overlap(jx * nx, (jx + 1) * nx, ix * mx, (ix + 1) * mx) *
                   overlap(jy * ny, (jy + 1) * ny, iy * my, (iy + 1) * my) *
                   plane[static_cast<size_t>(iy) * stride + static_cast<size_t>(ix) * step];
        }
    }
    return static_cast<uint8_t>((sum + nx * ny / 2) / (nx * ny));
}

// A crop of the frame and an output size from 2x2 to 64x64, chosen by three
// bytes, resized on every path as the plain rule says.
void check_scaled(int width, int height, const std::vector<uint8_t>& in, const uint8_t* choice,
                  size_t choice_size)
{
    uint8_t c[3] = {5, 9, 200};
    for (size_t i = 0; i < 3 && i < choice_size; i++) {
        c[i] = choice[i];
    }
    GeometryRequest r;
    r.scale = true;
    r.width = 2 + 2 * (c[0] % 32);
    r.height = 2 + 2 * (c[1] % 32);
    if ((c[2] & 1) != 0) {
        r.crop = true;
        r.crop_x = 2 * ((c[2] >> 1) % 4 % (width / 2));
        r.crop_y = 2 * ((c[2] >> 3) % 4 % (height / 2));
        r.crop_width = width - r.crop_x;
        r.crop_height = height - r.crop_y;
    }
    FrameGeometry g;
    FUZZ_CHECK(resolve_geometry(r, width, height, g) == GeometryCheck::ok);
    std::vector<uint8_t> want(nv12_frame_bytes(g.out_width, g.out_height));
    const size_t w = static_cast<size_t>(width);
    size_t at = 0;
    for (int j = 0; j < g.out_height; j++) {
        for (int i = 0; i < g.out_width; i++) {
            want[at++] = plain_sample(in.data() + w * g.y + g.x, w, 1, g.width, g.height,
                                      g.out_width, g.out_height, i, j);
        }
    }
    const uint8_t* chroma = in.data() + w * height + w * (g.y / 2) + g.x;
    for (int j = 0; j < g.out_height / 2; j++) {
        for (int i = 0; i < g.out_width / 2; i++) {
            for (int k = 0; k < 2; k++) {
                want[at++] = plain_sample(chroma + k, w, 2, g.width / 2, g.height / 2,
                                          g.out_width / 2, g.out_height / 2, i, j);
            }
        }
    }
    std::vector<uint8_t> memory(frame_scaler_bytes(g) + 64);
    void* aligned = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64);
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path)) {
            continue;
        }
        FrameScaler scaler;
        make_frame_scaler(scaler, aligned, path, FrameFormat{}, width, height, g);
        std::vector<uint8_t> out(want.size());
        scale_frame(scaler, in.data(), out.data());
        FUZZ_CHECK(out == want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string width_text = take_line(data, size);
    std::string height_text = take_line(data, size);
    int width = parse_dimension(width_text.c_str());
    int height = parse_dimension(height_text.c_str());
    // A text ends at its first NUL, as a command-line argument does.
    FUZZ_CHECK(width == expected_dimension(width_text.c_str()));
    FUZZ_CHECK(height == expected_dimension(height_text.c_str()));
    FrameSizeCheck verdict = check_frame_size(width, height);
    FUZZ_CHECK(verdict == expected_verdict(width, height));
    if (verdict != FrameSizeCheck::ok) {
        uint8_t pixel = 0;
        FUZZ_CHECK(nv12_to_rgb(&pixel, &pixel, width, height) == -1);
        return 0;
    }
    int64_t pixels = static_cast<int64_t>(width) * height;
    FUZZ_CHECK(static_cast<int64_t>(rgb_frame_bytes(width, height)) == pixels * 3);
    FUZZ_CHECK(static_cast<int64_t>(nv12_frame_bytes(width, height)) == pixels * 3 / 2);
    if (pixels <= converted_pixels) {
        check_conversion(width, height, data, size);
        std::vector<uint8_t> in(nv12_frame_bytes(width, height));
        for (size_t i = 0; i < in.size(); i++) {
            in[i] = size > 0 ? data[i % size] : static_cast<uint8_t>(i * 37);
        }
        check_scaled(width, height, in, data, size);
    }
    return 0;
}
