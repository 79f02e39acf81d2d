// Panel start-up and frame transfer: the whole life of a text or diag run.
#pragma once

#include <span>
#include <string_view>

#include "colour.h"

namespace tintra {

enum class DisplayMode {
    text,
    diag
};

// Opens the devices, resets and starts the panel, draws the picture and sends
// it. Every failure is reported. Returns exit_device_failure when a failure
// ends the run before the whole frame has gone out (a device that cannot be
// opened or set up, a refused DC or RST line, no memory for the frame, a
// failed frame transfer), else exit_ok: a failure the run goes on from (the
// backlight, a line change, a command byte, a parameter write) still
// sends the frame.
int run_display(DisplayMode mode, Colour colour, std::string_view title,
                std::span<const std::string_view> lines);

}  // namespace tintra
