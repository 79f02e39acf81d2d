/*
 * Bytes from the bus become registers and frame memory here, and the two are combined into a
 * picture when the glass is asked for. panel_take_byte passes each byte on as a command, pixel
 * data or a parameter, going by DC and the last command; all progress is kept in Panel, so bytes
 * must come in wire order. The address order bits act while pixels are stored, so changing them
 * moves nothing already in memory. Colour order, inversion, sleep and backlight act at readout and
 * so affect the whole picture at once.
 */
#include "panel.h"

#include <utility>

namespace boardvm {

namespace {

// Command bytes of the ST7789 command set that change what the glass shows.
enum : std::uint8_t {
    cmd_swreset = 0x01,
    cmd_slpin = 0x10,
    cmd_slpout = 0x11,
    cmd_invoff = 0x20,
    cmd_invon = 0x21,
    cmd_dispoff = 0x28,
    cmd_dispon = 0x29,
    cmd_caset = 0x2A,
    cmd_raset = 0x2B,
    cmd_ramwr = 0x2C,
    cmd_madctl = 0x36,
    cmd_colmod = 0x3A,
    cmd_ramwrc = 0x3C,
};

// MADCTL bits: row (page) order, column order, row/column exchange, and
// blue-green-red subpixel order. The refresh-order bits change no pixel.
constexpr std::uint8_t madctl_my = 0x80;
constexpr std::uint8_t madctl_mx = 0x40;
constexpr std::uint8_t madctl_mv = 0x20;
constexpr std::uint8_t madctl_bgr = 0x08;

void restore_registers(Panel& p)
{
    p.sleeping = true;
    p.display_on = false;
    p.inverted = false;
    p.madctl = 0;
    p.colmod = 0x66;
    p.column_start = 0;
    p.column_end = memory_columns - 1;
    p.row_start = 0;
    p.row_end = memory_rows - 1;
    // With no command pending, panel_take_byte drops data bytes until the next command. Memory,
    // the address counter and pixels_written keep their values.
    p.command = -1;
    p.writing = false;
    p.pixel_fill = 0;
}

int be16(const std::uint8_t* bytes)
{
    return bytes[0] << 8 | bytes[1];
}

// Stores one pixel at the address counter. The counter runs along the column
// window, then on to the next row, and wraps to the window's start. The
// exchange bit swaps the counter's column and row before the order bits
// mirror the memory column (MX) and memory row (MY).
void write_pixel(Panel& p, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    int x = p.column, y = p.row;
    // The swap must precede the mirroring: with madctl 0x70 (MX and MV), counter column 5, row 10
    // becomes x=10, y=5, and MX then gives memory column 229, row 5.
    if ((p.madctl & madctl_mv) != 0)
        std::swap(x, y);
    if ((p.madctl & madctl_mx) != 0)
        x = memory_columns - 1 - x;
    if ((p.madctl & madctl_my) != 0)
        y = memory_rows - 1 - y;
    // A window may reach past the memory, say to column 319 without the exchange bit. Such pixels
    // are dropped, yet they still advance the counter and are counted.
    if (x >= 0 && x < memory_columns && y >= 0 && y < memory_rows) {
        std::uint8_t* cell =
            &p.memory[(static_cast<std::size_t>(y) * memory_columns + static_cast<std::size_t>(x)) *
                      3];
        cell[0] = r;
        cell[1] = g;
        cell[2] = b;
    }
    ++p.pixels_written;
    if (++p.column > p.column_end) {
        p.column = p.column_start;
        if (++p.row > p.row_end)
            p.row = p.row_start;
    }
}

// A colour field of `bits` bits widened to 8 by repeating its top bits.
std::uint8_t widen(unsigned value, int bits)
{
    // Full scale stays full scale: 5 bits 0x1F give 0xF8 | 0x07 = 0xFF, and 0x10 gives 0x80 | 0x04
    // = 0x84.
    unsigned v = value << (8 - bits);
    return static_cast<std::uint8_t>(v | v >> bits);
}

void take_pixel_byte(Panel& p, std::uint8_t byte)
{
    p.pixel_bytes[p.pixel_fill++] = byte;
    // The low three bits of COLMOD decide; any value but 5 is taken as three bytes per pixel,
    // including the power-on 0x66.
    if ((p.colmod & 0x07) == 0x05) {  // 16 bits RGB565, high byte first
        if (p.pixel_fill < 2)
            return;
        unsigned v = static_cast<unsigned>(p.pixel_bytes[0] << 8 | p.pixel_bytes[1]);
        write_pixel(p, widen(v >> 11 & 0x1F, 5), widen(v >> 5 & 0x3F, 6), widen(v & 0x1F, 5));
    } else {  // 18 bits: three bytes, six bits each at the top
        if (p.pixel_fill < 3)
            return;
        write_pixel(p, widen(p.pixel_bytes[0] >> 2u, 6), widen(p.pixel_bytes[1] >> 2u, 6),
                    widen(p.pixel_bytes[2] >> 2u, 6));
    }
    p.pixel_fill = 0;
}

void take_parameter(Panel& p, std::uint8_t byte)
{
    int n = p.parameters_taken++;
    // Parameters past the fourth are counted but not stored, which keeps the index inside the
    // array.
    if (n < 4)
        p.parameters[n] = byte;
    switch (p.command) {
    case cmd_madctl:
        if (n == 0)
            p.madctl = byte;
        break;
    case cmd_colmod:
        if (n == 0)
            p.colmod = byte;
        break;
    case cmd_caset:
        // The window changes once its fourth byte is in, so a CASET cut short leaves the old one.
        // 00 28 01 17 sets columns 40 to 279.
        if (n == 3) {
            p.column_start = be16(p.parameters);
            p.column_end = be16(p.parameters + 2);
        }
        break;
    case cmd_raset:
        if (n == 3) {
            p.row_start = be16(p.parameters);
            p.row_end = be16(p.parameters + 2);
        }
        break;
    default: break;
    }
}

void take_command(Panel& p, std::uint8_t command)
{
    p.command = command;
    p.parameters_taken = 0;
    p.writing = false;
    // A command in the middle of a pixel discards the bytes collected so far, so the next pixel
    // starts on a fresh byte.
    p.pixel_fill = 0;
    switch (command) {
    case cmd_swreset: restore_registers(p); break;
    case cmd_slpin: p.sleeping = true; break;
    case cmd_slpout: p.sleeping = false; break;
    case cmd_invoff: p.inverted = false; break;
    case cmd_invon: p.inverted = true; break;
    case cmd_dispoff: p.display_on = false; break;
    case cmd_dispon: p.display_on = true; break;
    case cmd_ramwr:
        p.writing = true;
        p.column = p.column_start;
        p.row = p.row_start;
        break;
    // Unlike RAMWR, this leaves the address counter alone, so pixels go on from where the last
    // write stopped.
    case cmd_ramwrc: p.writing = true; break;
    default: break;
    }
}

}  // namespace

void panel_set_reset(Panel& p, bool asserted)
{
    if (asserted == p.in_reset)
        return;
    p.in_reset = asserted;
    // Registers are restored on release; while reset is held, bytes are ignored and the glass is
    // dark whatever they contain.
    if (!asserted)
        restore_registers(p);
}

void panel_take_byte(Panel& p, std::uint8_t byte, int dc)
{
    if (p.in_reset)
        return;
    // Any dc other than 0 counts as data.
    if (dc == 0)
        take_command(p, byte);
    else if (p.writing)
        take_pixel_byte(p, byte);
    else if (p.command >= 0)
        take_parameter(p, byte);
}

std::vector<std::uint8_t> panel_glass_rgb(const Panel& p, bool backlight_on, int quarter_turns)
{
    constexpr int n = glass_size;
    std::vector<std::uint8_t> rgb(std::size_t{n} * n * 3, 0);
    if (p.in_reset || p.sleeping || !p.display_on || !backlight_on)
        return rgb;
    for (int oy = 0; oy < n; ++oy) {
        for (int ox = 0; ox < n; ++ox) {
            int column = ox, row = oy;  // the glass pixel shown at (ox, oy)
            // This maps backwards, from output pixel to glass pixel. For one turn, output (239, 0)
            // reads column 0, row 0: the top left corner moves to the top right. The mask makes 5
            // turns equal 1.
            switch (quarter_turns & 3) {
            case 1:
                column = oy;
                row = n - 1 - ox;
                break;
            case 2:
                column = n - 1 - ox;
                row = n - 1 - oy;
                break;
            case 3:
                column = n - 1 - oy;
                row = ox;
                break;
            default: break;
            }
            const std::uint8_t* cell = &p.memory[(static_cast<std::size_t>(row) * memory_columns +
                                                  static_cast<std::size_t>(column)) *
                                                 3];
            std::uint8_t r = cell[0], g = cell[1], b = cell[2];
            if ((p.madctl & madctl_bgr) != 0)
                std::swap(r, b);
            if (!p.inverted) {
                r = static_cast<std::uint8_t>(~r);
                g = static_cast<std::uint8_t>(~g);
                b = static_cast<std::uint8_t>(~b);
            }
            std::uint8_t* out =
                &rgb[(static_cast<std::size_t>(oy) * n + static_cast<std::size_t>(ox)) * 3];
            out[0] = r;
            out[1] = g;
            out[2] = b;
        }
    }
    return rgb;
}

}  // namespace boardvm
