// Panel start-up and frame transfer: the whole life of a text or diag run.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "colour.h"

namespace tintra {

enum class DisplayMode {
    text,
    diag,
    image,
};

// What a display run shows, and how the panel is turned.
struct DisplayRequest {
    DisplayMode mode = DisplayMode::diag;
    Colour colour = 0;                       // text mode
    std::string_view title{};                // text mode
    std::span<const std::string_view> lines{};  // text mode
    std::uint8_t* image = nullptr;  // image mode: the whole frame, read before any device
    int quarter_turns = 0;          // TINTRA_ROTATION / 90
};

// Opens the devices, resets and starts the panel, draws the picture and sends
// it. Every failure is reported. Returns exit_device_failure when a failure
// ends the run before the whole frame has gone out (a device that cannot be
// opened or set up, a refused DC or RST line, no memory for the frame, a
// failed frame transfer), else exit_ok: a failure the run goes on from (the
// backlight, a line change, a command byte, a parameter write) still
// sends the frame.
int run_display(const DisplayRequest& request);

}  // namespace tintra
