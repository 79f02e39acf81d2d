// Panel start-up and frame transfer: the whole life of a text or diag run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "command_line.h"
#include "render.h"

namespace tintra {

// One command of the start-up table: the command byte, its parameter bytes
// and the milliseconds to wait afterwards (only a value above 0 waits).
struct PanelStartStep {
    std::uint8_t command;
    const std::uint8_t* data;
    std::size_t length;
    int delay_ms;
};

namespace start_parameters {
inline constexpr std::uint8_t madctl[] = {0x70};  // mirrored columns, rows/columns exchanged, RGB
inline constexpr std::uint8_t colmod[] = {0x05};  // 16 bits per pixel, RGB565
inline constexpr std::uint8_t porctrl[] = {0x0C, 0x0C, 0x00, 0x33, 0x33};
inline constexpr std::uint8_t gctrl[] = {0x35};
inline constexpr std::uint8_t vcoms[] = {0x19};
inline constexpr std::uint8_t lcmctrl[] = {0x2C};
inline constexpr std::uint8_t vdvvrhen[] = {0x01};
inline constexpr std::uint8_t vrhs[] = {0x12};
inline constexpr std::uint8_t vdvs[] = {0x20};
inline constexpr std::uint8_t frctrl2[] = {0x0F};
inline constexpr std::uint8_t pwctrl1[] = {0xA4, 0xA1};
inline constexpr std::uint8_t pvgamctrl[] = {0xD0, 0x04, 0x0D, 0x11, 0x13, 0x2B, 0x3F,
                                             0x54, 0x4C, 0x18, 0x0D, 0x0B, 0x1F, 0x23};
inline constexpr std::uint8_t nvgamctrl[] = {0xD0, 0x04, 0x0C, 0x11, 0x13, 0x2C, 0x3F,
                                             0x44, 0x51, 0x2F, 0x1F, 0x1F, 0x20, 0x23};

template <std::size_t N>
constexpr PanelStartStep step(std::uint8_t command, const std::uint8_t (&data)[N])
{
    return {command, data, N, 0};
}
}  // namespace start_parameters

// Sent after the RST pulse, in this order. There is no software reset (the
// pulse did that); sleep-out comes after all the configuration, and
// display-on straight after its 150 ms wait.
inline constexpr std::array<PanelStartStep, 15> panel_start_table = {{
    start_parameters::step(0x36, start_parameters::madctl),     // MADCTL
    start_parameters::step(0x3A, start_parameters::colmod),     // COLMOD
    start_parameters::step(0xB2, start_parameters::porctrl),    // PORCTRL
    start_parameters::step(0xB7, start_parameters::gctrl),      // GCTRL
    start_parameters::step(0xBB, start_parameters::vcoms),      // VCOMS
    start_parameters::step(0xC0, start_parameters::lcmctrl),    // LCMCTRL
    start_parameters::step(0xC2, start_parameters::vdvvrhen),   // VDVVRHEN
    start_parameters::step(0xC3, start_parameters::vrhs),       // VRHS
    start_parameters::step(0xC4, start_parameters::vdvs),       // VDVS
    start_parameters::step(0xC6, start_parameters::frctrl2),    // FRCTRL2
    start_parameters::step(0xD0, start_parameters::pwctrl1),    // PWCTRL1
    start_parameters::step(0xE0, start_parameters::pvgamctrl),  // PVGAMCTRL
    start_parameters::step(0xE1, start_parameters::nvgamctrl),  // NVGAMCTRL
    {0x11, nullptr, 0, 150},  // SLPOUT, then 150 ms before further commands
    {0x29, nullptr, 0, 0},    // DISPON
}};

inline constexpr std::uint8_t command_invon = 0x21;
inline constexpr std::uint8_t command_caset = 0x2A;
inline constexpr std::uint8_t command_raset = 0x2B;
inline constexpr std::uint8_t command_ramwr = 0x2C;

enum class DisplayMode { text, diag };

// Drives DC low and sends the command byte. Returns the write's result.
int panel_command(std::uint8_t command);

// Opens the full 240 x 240 window and sends the frame with one memory write.
// Returns 0 when the write has gone out, -1 otherwise.
int send_frame(std::span<const std::uint8_t, frame_bytes> frame_buffer);

// Opens the devices, resets and starts the panel, draws the picture and sends
// it. Every failure is reported; the returned exit status is always exit_ok.
int run_display(DisplayMode mode, Colour colour, std::string_view title,
                std::span<const std::string_view> lines);

}  // namespace tintra
