// Which part of a frame is converted, and at what size: a crop and a scale,
// or the largest centred crop of a shape, filled (--crop, --scale, --fill).
#pragma once

namespace nuvira {

// What the command line asks for, not yet checked against the frame.
struct GeometryRequest {
    bool crop = false;  // crop_x, y, width, height: a rectangle of the frame
    int crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
    bool scale = false;  // the (cropped) frame scaled to width x height
    bool fill = false;   // the largest centred crop of the shape width:height, scaled to it
    int width = 0, height = 0;
};

// The rectangle of the frame converted and the size it is converted to.
// Every value is even; the rectangle lies inside the frame.
struct FrameGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    int out_width = 0, out_height = 0;
};

// The largest output side --scale and --fill take: 8192 x 8192 x 4 bytes of
// output fit a signed 32-bit size with room to spare (2^28).
inline constexpr int largest_scaled_side = 8192;

enum class GeometryCheck {
    ok,
    crop_not_positive,  // a crop width or height of 0
    crop_odd,           // a crop corner or size that is odd
    crop_outside,       // a crop that does not lie inside the frame
    scale_size,         // a --scale or --fill size odd, below 2 or above 8192
    fill_empty          // no even rectangle of the --fill shape, 2 x 2 or more, in the frame
};

// The geometry of a frame of width x height (sizes check_frame_layout
// accepts) under the request: without a crop the whole frame, without a
// scale or fill the crop's own size. A fill's rectangle is the largest one of
// the shape width:height centred in the crop (or the frame), its corner and
// size each rounded down to an even number.
GeometryCheck resolve_geometry(const GeometryRequest& request, int width, int height,
                               FrameGeometry& geometry);

// Whether the geometry converts the frame as it is, the whole of it at its size.
bool whole_frame(const FrameGeometry& geometry, int width, int height);

// Whether the geometry resizes (an output size other than the rectangle's).
bool resizes(const FrameGeometry& geometry);

}  // namespace nuvira
