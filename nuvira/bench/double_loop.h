// The conversion written the straightforward way: per pixel, in double
// arithmetic, each channel rounded toward zero and clamped. The speed baseline
// of the benchmark and of the plain comparison program; the tests keep a
// reference of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvira {

inline std::uint8_t clamp_channel(double value)
{
    int v = static_cast<int>(value);
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline void convert_double_loop(const std::uint8_t* src, std::uint8_t* dst, int width, int height)
{
    const std::uint8_t* chroma = src + static_cast<std::size_t>(width) * height;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            int y = src[static_cast<std::size_t>(i) * width + j];
            std::size_t k = static_cast<std::size_t>(i / 2) * width + (j / 2) * 2;
            int u = chroma[k] - 128;
            int v = chroma[k + 1] - 128;
            std::uint8_t* out = dst + (static_cast<std::size_t>(i) * width + j) * 3;
            out[0] = clamp_channel(y + 1.370705 * v);
            out[1] = clamp_channel((y - 0.337633 * u) - 0.698001 * v);
            out[2] = clamp_channel(y + 1.732446 * u);
        }
    }
}

}  // namespace nuvira
