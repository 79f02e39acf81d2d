// The panel at the end of the bus: an ST7789-type controller as the wire
// shows it, kept to what decides the picture: reset, sleep, display on/off,
// inversion, the memory access order (MADCTL), the pixel format (COLMOD),
// the column and row window (CASET, RASET) and memory writes (RAMWR, RAMWRC).
#pragma once

#include <cstdint>
#include <vector>

namespace boardvm {

// Frame memory of 240 columns by 320 rows; the 240x240 glass shows rows 0-239.
inline constexpr int memory_columns = 240;
inline constexpr int memory_rows = 320;
inline constexpr int glass_size = 240;

struct Panel {
    // Memory, 8 bits per colour as R, G, B, each widened from the bits sent
    // by repeating its top bits (RGB565 or RGB666 on the wire).
    std::vector<std::uint8_t> memory =
        std::vector<std::uint8_t>(std::size_t{memory_columns} * memory_rows * 3, 0);
    bool in_reset = false;
    bool sleeping = true;
    bool display_on = false;
    bool inverted = false;
    std::uint8_t madctl = 0;
    std::uint8_t colmod = 0x66;
    int column_start = 0, column_end = memory_columns - 1;
    int row_start = 0, row_end = memory_rows - 1;

    int command = -1;  // the command whose parameters or pixels come next
    int parameters_taken = 0;
    std::uint8_t parameters[4] = {};
    bool writing = false;     // after RAMWR or RAMWRC: data bytes are pixels
    int column = 0, row = 0;  // the memory write address counter
    std::uint8_t pixel_bytes[3] = {};
    int pixel_fill = 0;
    long pixels_written = 0;
};

// The RST line: low holds the controller in reset; the rising edge restores
// its power-on registers (the memory keeps what it held).
void panel_set_reset(Panel& p, bool asserted);

// One byte sent with DC low (a command) or high (parameter or pixel data).
void panel_take_byte(Panel& p, std::uint8_t byte, int dc);

// The glass as 240x240 RGB bytes, turned clockwise by quarter_turns * 90
// degrees. Dark unless out of reset, awake, on and lit; an IPS glass shows
// the memory colours with inversion on and their complement with it off.
std::vector<std::uint8_t> panel_glass_rgb(const Panel& p, bool backlight_on, int quarter_turns);

}  // namespace boardvm
