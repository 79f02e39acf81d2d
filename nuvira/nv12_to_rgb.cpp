/*
 * Converts a whole NV12 frame pixel by pixel in double arithmetic, and supplies the dimension
 * check and byte counts with which a caller sizes its buffers. The conversion runs the same check
 * itself before it forms any pointer into the frame. It then reads luma from the front of src and
 * the shared U,V pairs from behind it.
 */
#include "nv12_to_rgb.h"

#include <cstdint>

FrameSizeCheck check_frame_size(int width, int height)
{
    // This test comes first because the next one divides by height.
    if (width <= 0 || height <= 0)
        return FrameSizeCheck::not_positive;
    // width * height * 3 <= INT32_MAX, decided without forming the product.
    if (width > INT32_MAX / 3 / height)
        return FrameSizeCheck::too_large;
    if (width % 2 != 0 || height % 2 != 0)
        return FrameSizeCheck::odd;
    return FrameSizeCheck::ok;
}

std::size_t nv12_frame_bytes(int width, int height)
{
    // Even dimensions make the product a multiple of 4, so halving it before the multiplication
    // loses nothing.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2 * 3;
}

std::size_t rgb_frame_bytes(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

namespace {

std::uint8_t clamp_to_byte(double value)
{
    int v = static_cast<int>(value); // rounds toward zero
    if (v < 0)
        return 0;
    if (v > 255)
        return 255;
    return static_cast<std::uint8_t>(v);
}

} // namespace

int nv12_to_rgb(const std::uint8_t* src, std::uint8_t* dst, int width, int height)
{
    if (src == nullptr || dst == nullptr || check_frame_size(width, height) != FrameSizeCheck::ok)
        return -1;
    std::size_t w = static_cast<std::size_t>(width);
    std::size_t h = static_cast<std::size_t>(height);
    const std::uint8_t* chroma = src + w * h;
    for (std::size_t i = 0; i < h; ++i) {
        for (std::size_t j = 0; j < w; ++j) {
            int y = src[i * w + j];
            std::size_t k = (i / 2) * w + (j / 2) * 2;
            int u = chroma[k] - 128;
            int v = chroma[k + 1] - 128;
            std::uint8_t* out = dst + (i * w + j) * 3;
            out[0] = clamp_to_byte(y + 1.370705 * v);
            out[1] = clamp_to_byte((y - 0.337633 * u) - 0.698001 * v);
            out[2] = clamp_to_byte(y + 1.732446 * u);
        }
    }
    return 0;
}
