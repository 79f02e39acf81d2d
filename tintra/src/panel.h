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
// it. Every failure is reported; the returned exit status is always exit_ok.
int run_display(DisplayMode mode, Colour colour, std::string_view title,
                std::span<const std::string_view> lines);

}  // namespace tintra
