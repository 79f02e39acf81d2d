/*
 * Turns a crop, scale or fill request into one rectangle of the frame and an output size. The
 * steps build on each other in a local copy: a crop replaces the whole frame, a requested size
 * replaces the output sides, and a fill then shrinks whatever rectangle the crop left. The
 * caller's geometry is assigned only on success, so a refused request leaves it as it was.
 */
#include "frame_geometry.h"

#include <cstdint>

namespace nuvira {

namespace {

bool scaled_side(int side)
{
    return side >= 2 && side <= largest_scaled_side && side % 2 == 0;
}

int even_below(std::int64_t x)
{
    return static_cast<int>(x - x % 2);
}

}  // namespace

GeometryCheck resolve_geometry(const GeometryRequest& request, int width, int height,
                               FrameGeometry& geometry)
{
    FrameGeometry g{0, 0, width, height, width, height};
    if (request.crop) {
        const GeometryRequest& r = request;
        if (r.crop_width <= 0 || r.crop_height <= 0)
            return GeometryCheck::crop_not_positive;
        // Each 2 x 2 block of luma shares one chroma pair, so an odd corner or side would split a
        // block. A negative odd value leaves a remainder of -1, hence the comparison with 0.
        if (r.crop_x % 2 != 0 || r.crop_y % 2 != 0 || r.crop_width % 2 != 0 ||
            r.crop_height % 2 != 0)
            return GeometryCheck::crop_odd;
        // In 64 bits: the parts are each at most INT_MAX.
        if (r.crop_x < 0 || r.crop_y < 0 || std::int64_t(r.crop_x) + r.crop_width > width ||
            std::int64_t(r.crop_y) + r.crop_height > height)
            return GeometryCheck::crop_outside;
        g = {r.crop_x, r.crop_y, r.crop_width, r.crop_height, r.crop_width, r.crop_height};
    }
    if (request.scale || request.fill) {
        if (!scaled_side(request.width) || !scaled_side(request.height))
            return GeometryCheck::scale_size;
        g.out_width = request.width;
        g.out_height = request.height;
    }
    if (request.fill) {
        // The rectangle's full height where the crop is wider than the shape
        // (width * H >= height * W), else its full width; each product is at
        // most INT_MAX * 8192 < 2^44.
        const std::int64_t w = request.width, h = request.height;
        std::int64_t fill_width = g.width, fill_height = g.height;
        // Filling 1080 x 1920 from a 1920 x 1080 frame: 1920 * 1920 >= 1080 * 1080, so the width
        // becomes 1080 * 1080 / 1920 = 607, then 606 when made even.
        if (g.width * h >= g.height * w)
            fill_width = g.height * w / h;
        else
            fill_height = g.width * h / w;
        const int even_width = even_below(fill_width), even_height = even_below(fill_height);
        if (even_width < 2 || even_height < 2)
            return GeometryCheck::fill_empty;
        // Added to the corner, since a crop may already have moved it, and before the old sides it
        // reads are overwritten. In the example (1920 - 606) / 2 = 657 gives x = 656.
        g.x += even_below((g.width - even_width) / 2);
        g.y += even_below((g.height - even_height) / 2);
        g.width = even_width;
        g.height = even_height;
    }
    geometry = g;
    return GeometryCheck::ok;
}

bool whole_frame(const FrameGeometry& geometry, int width, int height)
{
    return geometry.x == 0 && geometry.y == 0 && geometry.width == width &&
           geometry.height == height && !resizes(geometry);
}

bool resizes(const FrameGeometry& geometry)
{
    return geometry.out_width != geometry.width || geometry.out_height != geometry.height;
}

}  // namespace nuvira
