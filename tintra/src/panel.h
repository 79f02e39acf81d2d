// The panel: its devices opened by the wiring, then the reset, the start-up
// sequence and the frame sent with one memory write.
#pragma once

#include <cstdint>
#include <span>

#include "command_line.h"
#include "device_access.h"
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

// Opens the SPI device and sets it up, reads its transfer size, opens the
// DC and RST chips and requests both lines as outputs driven high, then the
// backlight's line when the wiring has one. Every failure is reported.
// Returns exit_ok, or exit_device_failure when a device cannot be opened or
// set up or the DC or RST line is refused (the backlight's failures leave
// the run without backlight and return exit_ok).
int open_panel(const PanelWiring& wiring, Panel& panel);

// The frame as the panel takes it, drawn before any device is opened.
using ConstFrameBuffer = std::span<const std::uint8_t, frame_bytes>;

// Resets and starts the panel opened on `panel`, its memory access turned by
// `quarter_turns` (0-3, TINTRA_ROTATION / 90), and sends the frame. Returns
// exit_ok when the whole frame has gone out, exit_device_failure after
// reporting a failed frame transfer; a failure the run goes on from (a line
// change, a command byte, a parameter write) is reported and still sends
// the frame.
int show_frame(const Panel& panel, int quarter_turns, ConstFrameBuffer frame);

}  // namespace tintra
