// The panel: its devices opened by the wiring, then the reset, the start-up
// sequence and the frame sent with one memory write; and a stream's updates
// after that, each one memory write.
#pragma once

#include <cstdint>
#include <span>

#include "command_line.h"
#include "device_access.h"
#include "frame_change.h"
#include "render.h"

namespace tintra {

// The panel's devices, opened by open_panel from `wiring`, -1 until then.
// None is ever closed: the lines keep their requested state (DC, RST and
// the backlight driven high) until the process ends, and the kernel
// releases them then. The backlight's chip alone is closed once its line
// is requested.
struct Panel {
    PanelWiring wiring{};
    SpiDevice spi{};
    int dc_chip_fd = -1;
    int rst_chip_fd = -1;  // dc_chip_fd when both lines are on one chip
    int dc_line_fd = -1;
    int rst_line_fd = -1;
    int bl_line_fd = -1;  // -1 too without backlight control or when its request failed
};

// One line on standard error for each line variable the wiring did not
// take; the run goes on with the line named. A display run writes them just
// before it opens the first device, so that a typo is seen even when a
// device then fails.
void report_refused_lines(const PanelWiring& wiring);

// Opens the wiring's SPI device and sets it up at the wiring's speed, reads
// its transfer size, opens the
// DC and RST chips and requests both lines as outputs driven high, then the
// backlight's line when the wiring has one. Every failure is reported.
// Returns exit_ok, or exit_device_failure when a device cannot be opened or
// set up or the DC or RST line is refused (the backlight's failures leave
// the run without backlight and return exit_ok).
int open_panel(const PanelWiring& wiring, Panel& panel);

// How a rotation meets the module's glass: the memory access order, the
// address window that is the glass in that order, and the picture's size.
struct PanelLayout {
    std::uint8_t madctl = 0x70;
    PanelWindow window{0, 239, 0, 239};
    FrameShape shape{};
};

// The layout of the rotation by `quarter_turns` (0-3, TINTRA_ROTATION / 90)
// on the module `geometry`. The rotations with the row/column exchange (0
// and 180 degrees) show the picture H wide and W high, the others W wide
// and H high; on the default module the windows are those of a 240x240
// glass on memory rows 0-239.
PanelLayout panel_layout(const PanelGeometry& geometry, int quarter_turns);

// Resets and starts the panel opened on `panel`, its memory access as
// `layout` says, and sends the frame (of layout.shape) into its window.
// Returns exit_ok when the whole frame has gone out, exit_device_failure
// after reporting a failed frame transfer; a failure the run goes on from
// (a line change, a command byte, a parameter write) is reported and still
// sends the frame.
int show_frame(const Panel& panel, const PanelLayout& layout, ConstFrameBuffer frame);

// Where frame pixel (0, 0) lies in the layout's window (the window
// show_frame opens).
WindowOrigin window_origin(const PanelLayout& layout);

// Sends one picture's update to the panel that show_frame started: CASET
// and RASET as `update` says, the memory write's command and the pixels of
// its area from `frame` (of `shape`) in transfers of the SPI device's size, with DC
// high once for all of them. Whole rows go straight from the frame; a
// narrower rectangle is gathered first into `scratch` (at least its pixel
// bytes: the frame of the picture before, no longer needed). Returns
// exit_ok when the memory write has gone out (a failed window write is
// reported and the write still goes), exit_device_failure after reporting
// a failed one.
int send_update(const Panel& panel, const PictureUpdate& update, ConstFrameBuffer frame,
                FrameShape shape, std::span<std::uint8_t> scratch);

}  // namespace tintra
