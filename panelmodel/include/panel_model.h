// The panel's controller: an ST7789 as its SPI bus and RST line drive it,
// kept to what decides the picture and what a trace of the run should say
// about it: reset, sleep, display on/off, inversion, the memory access order
// (MADCTL), the pixel format (COLMOD), the column and row window (CASET,
// RASET) and memory writes (RAMWR, RAMWRC) into the controller's frame
// memory. The simulated board (boardsim) and the emulated board's decoder
// (boardvm_decode) both drive this one model, so the same bus traffic gives
// them the same picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panelmodel {

// Frame memory of 240 columns by 320 rows of 18-bit pixels; the default
// 240x240 glass shows memory rows 0-239.
inline constexpr int memory_columns = 240;
inline constexpr int memory_rows = 320;
inline constexpr int glass_size = 240;

// The memory a module's glass shows, as its maker states it: `columns`
// memory columns from `first_column` and `rows` memory rows from
// `first_row` (240x240 from 0, 0 by default; 240x280 from row 20, 135x240
// from column 52 and row 40, ...). Wired into the module: no command changes it.
struct GlassWindow {
    int columns = glass_size;
    int rows = glass_size;
    int first_column = 0;
    int first_row = 0;
};

// "WxH+X+Y", or "WxH" for +0+0, inside the memory: the window, or false.
bool parse_glass_window(const std::string& text, GlassWindow& window);

// One pixel of frame memory, 6 bits per colour as the controller keeps it:
// red in bits 17-12, green in 11-6, blue in 5-0.
using Pixel18 = std::uint32_t;

struct Panel {
    // The glass the module shows of the memory.
    GlassWindow glass{};

    // Whether each event comes with the board's time. With a clock the
    // controller's waits are kept: bytes within 5 ms of a reset are lost,
    // and SLPOUT sooner than 120 ms after a reset or commands sooner than
    // 5 ms after SLPOUT are noted. Without one (a trace that has no board
    // time) the times given are not looked at.
    bool clocked = false;

    bool in_reset = false;
    bool reset_seen = false;  // a reset has ended since the model was made
    std::uint64_t reset_released_us = 0;
    bool sleeping = true;
    bool ever_slept_out = false;
    std::uint64_t sleep_out_us = 0;
    bool display_on = false;
    bool inverted = false;
    std::uint8_t madctl = 0;
    std::uint8_t colmod = 0x66;
    int column_start = 0, column_end = memory_columns - 1;
    int row_start = 0, row_end = memory_rows - 1;

    // The command whose parameters or pixels come next.
    bool have_command = false;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> parameters{};  // as sent, up to 64 of them
    bool writing = false;                    // after RAMWR or RAMWRC: data bytes are pixels
    int column = 0, row = 0;                 // the memory write's address counter
    std::uint8_t pixel_bytes[3] = {};
    int pixel_fill = 0;
    std::uint64_t pixels_written = 0;  // since the last RAMWR (RAMWRC goes on counting)
    std::uint64_t pixels_total = 0;    // since the model was made

    // Memory writes ended since the model was made: a board's pictures. A
    // memory write (RAMWR or RAMWRC and the pixels after it) ends when its
    // last pixel fills the window (the address counter goes back to the
    // window's start; a window whose first column or row lies past its
    // last is never filled), and when it is closed (by the next command, a
    // reset or panel_finish) with pixels written since it began or last
    // filled the window, or none at all. memory_write_open: it has begun
    // and not ended since.
    std::uint64_t memory_writes_ended = 0;
    bool memory_write_open = false;

    // Bytes lost since the last note about them.
    std::uint64_t ignored_in_reset = 0;
    std::uint64_t ignored_too_early = 0;
    std::uint64_t ignored_orphans = 0;  // parameter bytes before any command

    // What the controller did, one line each ("panel 36 MADCTL 70"), in
    // order, for a trace; the caller takes them out (or clears them).
    std::vector<std::string> notes{};

    std::vector<Pixel18> memory = std::vector<Pixel18>(std::size_t{memory_columns} * memory_rows);
};

// The RST line: low holds the controller in reset; the rising edge restores
// its power-on registers (the memory keeps what it held).
void panel_set_reset(Panel& p, bool asserted, std::uint64_t now_us);

// One byte sent with DC low (a command) or not low (parameter or pixel data).
void panel_take_byte(Panel& p, std::uint8_t byte, int dc, std::uint64_t now_us);

// A byte with DC low is about to arrive: the command before it is complete
// and gets its note now, before the transfer that carries the new one.
void panel_command_coming(Panel& p);

// The run is over: notes for the command in progress and lost bytes.
void panel_finish(Panel& p);

// The controller's state as one line, the last of a run in both boards'
// logs: "panel sleep-out=1 display-on=1 inversion=1 madctl=70 colmod=05
// pixels=57600", the pixels those of the last memory write (RAMWR and the
// RAMWRC after it). Whether it is in reset is not in it: the RST line's
// levels are in the same logs.
std::string panel_state_line(const Panel& p);

// An RGB565 pixel as the controller stores it in its 18-bit frame memory.
Pixel18 pixel18_from_rgb565(std::uint16_t rgb565);

// The size of the glass's picture turned clockwise by quarter_turns * 90
// degrees: in the glass's scan order (no turn) it is the window's columns
// wide and its rows high, a quarter turn either way the other way round.
void panel_glass_size(const Panel& p, int quarter_turns, int& width, int& height);

// The glass as RGB bytes (8 bits per colour: the 6 stored bits repeated into
// the low two) of the memory its window shows, turned clockwise by
// quarter_turns * 90 degrees, panel_glass_size's width by its height.
// Dark unless out of reset, awake, on and lit; the module's IPS glass shows
// the memory colours with inversion on and their complement with it off.
std::vector<std::uint8_t> panel_glass_rgb(const Panel& p, bool backlight_on, int quarter_turns);

}  // namespace panelmodel
