// The default formula written out the plain way, for the tests that check
// the conversion and the program's output against it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "frames.h"

namespace nuvira {

// The conversion written out the plain way, one pixel at a time in double
// arithmetic; every faster path must agree with it byte for byte.
inline std::uint8_t reference_channel(double value)
{
    int v = static_cast<int>(value);
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline std::array<std::uint8_t, 3> reference_pixel(int y, int u_byte, int v_byte)
{
    int u = u_byte - 128;
    int v = v_byte - 128;
    return {reference_channel(y + 1.370705 * v),
            reference_channel((y - 0.337633 * u) - 0.698001 * v),
            reference_channel(y + 1.732446 * u)};
}

inline Bytes reference_convert(const Bytes& nv12, int width, int height)
{
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    const std::uint8_t* chroma = nv12.data() + static_cast<std::size_t>(width) * height;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            std::size_t k = static_cast<std::size_t>(i / 2) * width + (j / 2) * 2;
            auto p = reference_pixel(nv12[static_cast<std::size_t>(i) * width + j], chroma[k],
                                     chroma[k + 1]);
            std::copy(p.begin(), p.end(),
                      rgb.begin() + (static_cast<std::size_t>(i) * width + j) * 3);
        }
    }
    return rgb;
}

}  // namespace nuvira
