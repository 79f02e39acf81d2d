// Stream mode's updates, worked out before anything is sent: where two
// frames differ, and what one picture's update sends to make the panel show
// the next frame where it showed the one before (the address window, one
// memory write and the bytes they cost on the bus); touches no device.
#pragma once

#include <cstddef>
#include <optional>

#include "render.h"

namespace tintra {

// A rectangle of frame pixels: columns x0 to x1 and rows y0 to y1, both
// ends included. Empty when x1 < x0 or y1 < y0.
struct FrameArea {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool operator==(const FrameArea&) const = default;
};

constexpr bool area_empty(FrameArea area)
{
    return area.x1 < area.x0 || area.y1 < area.y0;
}

// Every pixel of a frame of `shape`.
constexpr FrameArea whole_area(FrameShape shape)
{
    return {0, 0, shape.width - 1, shape.height - 1};
}
inline constexpr FrameArea whole_frame = whole_area(default_shape);

// The smallest rectangle that holds every pixel (two bytes) in which the
// frames of `shape` differ; empty when they are the same.
FrameArea changed_area(ConstFrameBuffer before, ConstFrameBuffer after,
                       FrameShape shape = default_shape);

// The controller's address window as CASET and RASET set it: the first and
// last column and the first and last row, in the panel's own addressing,
// which its memory access order (MADCTL) turns onto the memory. The pixels
// of a memory write fill it row by row from its first column.
struct PanelWindow {
    int first_column = 0, last_column = 0, first_row = 0, last_row = 0;
    bool operator==(const PanelWindow&) const = default;
};

// Where frame pixel (0, 0) lies in the panel's addressing: the start of
// the window that the module's glass is under the rotation (panel_layout:
// on the default module 0, or 80 on an axis that the rotation's MADCTL
// counts down from memory row 319). Frame column x is the panel's column
// column + x, frame row y its row row + y.
struct WindowOrigin {
    int column = 0, row = 0;
};

// The window that holds frame pixels `area` (not empty).
PanelWindow window_of(FrameArea area, WindowOrigin origin);

// What an update costs on the bus: CASET or RASET is a command byte and
// four parameter bytes, the memory write's command (RAMWR) one byte, and
// each pixel two bytes (RGB565).
inline constexpr std::size_t window_command_bytes = 5;
inline constexpr std::size_t memory_write_command_bytes = 1;
inline constexpr std::size_t bytes_per_pixel = 2;

// One picture's update: CASET and RASET where the window the controller
// holds is not already `window`, then one memory write (RAMWR) of the frame
// pixels of `area`, row by row. An empty area: the memory write's command
// alone, which writes no pixel (the picture is the one shown).
struct PictureUpdate {
    FrameArea area{};
    PanelWindow window{};  // meaningless when area is empty
    bool set_columns = false;
    bool set_rows = false;
    std::size_t bus_bytes = 0;  // commands, parameters and pixels
};

// The update that costs the fewest bus bytes of three that each hold
// `changed` on a frame of `shape`: the whole frame, the whole rows from
// changed.y0 to changed.y1,
// and the rectangle `changed` itself, each with the window commands that
// `current` (the window the controller holds; empty: not known, so both
// are sent) does not make needless. A tie goes to the larger. With 5
// bytes a window command, the rectangle (or its rows) is sent unless its
// pixel bytes come within the window commands it needs of the whole
// frame's (115200 on 240 x 240). Empty `changed`: the memory write alone,
// 1 byte.
PictureUpdate plan_update(FrameArea changed, WindowOrigin origin,
                          std::optional<PanelWindow> current, FrameShape shape = default_shape);

}  // namespace tintra
