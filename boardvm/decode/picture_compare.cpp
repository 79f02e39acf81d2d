/*
 * Walks two pictures in row order, counting unequal pixels and keeping the position and colours of
 * the first.
 */
#include "picture_compare.h"

namespace boardvm {

namespace {

std::uint32_t rgb_at(const panelmodel::Picture& p, std::size_t pixel)
{
    const std::uint8_t* c = &p.rgb[pixel * 3];
    return static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 | c[2];
}

}  // namespace

PictureDifference compare_pictures(const panelmodel::Picture& a, const panelmodel::Picture& b)
{
    PictureDifference d;
    // The size is taken from `a` alone, so `b` must hold at least as many pixels.
    std::size_t pixels = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t va = rgb_at(a, i), vb = rgb_at(b, i);
        if (va == vb)
            continue;
        // True for the first difference alone, as the count is still 0 before the increment.
        if (d.pixels++ == 0) {
            d.first_x = static_cast<int>(i % static_cast<std::size_t>(a.width));
            d.first_y = static_cast<int>(i / static_cast<std::size_t>(a.width));
            d.first_a = va;
            d.first_b = vb;
        }
    }
    return d;
}

}  // namespace boardvm
