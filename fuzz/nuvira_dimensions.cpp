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
#include "nv12_to_rgb.h"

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
    }
    return 0;
}
