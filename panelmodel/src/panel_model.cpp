#include "panel_model.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace panelmodel {

namespace {

// Command bytes of the ST7789 command set that change what the glass shows.
constexpr std::uint8_t cmd_swreset = 0x01, cmd_slpin = 0x10, cmd_slpout = 0x11, cmd_invoff = 0x20,
                       cmd_invon = 0x21, cmd_dispoff = 0x28, cmd_dispon = 0x29, cmd_caset = 0x2A,
                       cmd_raset = 0x2B, cmd_ramwr = 0x2C, cmd_madctl = 0x36, cmd_colmod = 0x3A,
                       cmd_ramwrc = 0x3C;

// MADCTL bits: row (page) order, column order, row/column exchange, and
// blue-green-red subpixel order. The refresh-order bits change no pixel.
constexpr std::uint8_t madctl_my = 0x80, madctl_mx = 0x40, madctl_mv = 0x20, madctl_bgr = 0x08;

// The controller needs 5 ms after a reset before it takes commands, 120 ms
// after a reset before sleep-out, and 5 ms after sleep-out before the next
// command.
constexpr std::uint64_t reset_busy_us = 5000, reset_to_sleep_out_us = 120000,
                        sleep_out_busy_us = 5000;

// Parameter bytes kept of one command, for its note.
constexpr std::size_t parameters_kept = 64;

const char* command_name(std::uint8_t command)
{
    static constexpr struct {
        std::uint8_t command;
        const char* name;
    } names[] = {
        {0x00, "NOP"},     {0x01, "SWRESET"},  {0x10, "SLPIN"},     {0x11, "SLPOUT"},
        {0x12, "PTLON"},   {0x13, "NORON"},    {0x20, "INVOFF"},    {0x21, "INVON"},
        {0x26, "GAMSET"},  {0x28, "DISPOFF"},  {0x29, "DISPON"},    {0x2A, "CASET"},
        {0x2B, "RASET"},   {0x2C, "RAMWR"},    {0x30, "PTLAR"},     {0x33, "VSCRDEF"},
        {0x34, "TEOFF"},   {0x35, "TEON"},     {0x36, "MADCTL"},    {0x37, "VSCSAD"},
        {0x38, "IDMOFF"},  {0x39, "IDMON"},    {0x3A, "COLMOD"},    {0x3C, "RAMWRC"},
        {0xB0, "RAMCTRL"}, {0xB2, "PORCTRL"},  {0xB7, "GCTRL"},     {0xBB, "VCOMS"},
        {0xC0, "LCMCTRL"}, {0xC2, "VDVVRHEN"}, {0xC3, "VRHS"},      {0xC4, "VDVS"},
        {0xC6, "FRCTRL2"}, {0xD0, "PWCTRL1"},  {0xE0, "PVGAMCTRL"}, {0xE1, "NVGAMCTRL"},
    };
    for (const auto& n : names)
        if (n.command == command)
            return n.name;
    return "unknown";
}

__attribute__((format(printf, 2, 3))) void add_note(Panel& p, const char* format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    p.notes.emplace_back(text);
}

void note_ignored(Panel& p)
{
    if (p.ignored_in_reset != 0)
        add_note(p, "panel ignored %llu byte(s) sent during reset",
                 static_cast<unsigned long long>(p.ignored_in_reset));
    if (p.ignored_too_early != 0)
        add_note(p, "panel ignored %llu byte(s) sent within 5 ms of reset",
                 static_cast<unsigned long long>(p.ignored_too_early));
    if (p.ignored_orphans != 0)
        add_note(p, "panel ignored %llu parameter byte(s) without a command",
                 static_cast<unsigned long long>(p.ignored_orphans));
    p.ignored_in_reset = p.ignored_too_early = p.ignored_orphans = 0;
}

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
    p.have_command = false;
    p.parameters.clear();
    p.writing = false;
    p.pixel_fill = 0;
}

// Closes the command in progress and notes what it did.
void finish_command(Panel& p)
{
    if (!p.have_command)
        return;
    if (p.command == cmd_ramwr || p.command == cmd_ramwrc) {
        if (p.memory_write_open)
            ++p.memory_writes_ended;
        p.memory_write_open = false;
        add_note(p, "panel %02X %s %llu pixel(s)%s", p.command, command_name(p.command),
                 static_cast<unsigned long long>(p.pixels_written),
                 p.pixel_fill != 0 ? " and a partial pixel" : "");
    } else {
        std::string text = "panel ";
        char field[16];
        std::snprintf(field, sizeof field, "%02X ", p.command);
        text += field;
        text += command_name(p.command);
        for (std::uint8_t byte : p.parameters) {
            std::snprintf(field, sizeof field, " %02X", byte);
            text += field;
        }
        p.notes.push_back(std::move(text));
    }
    p.have_command = false;
    p.writing = false;
    p.pixel_fill = 0;
    p.parameters.clear();
}

void start_command(Panel& p, std::uint8_t command, std::uint64_t now_us)
{
    finish_command(p);
    note_ignored(p);
    if (p.clocked && p.ever_slept_out && !p.sleeping && now_us - p.sleep_out_us < sleep_out_busy_us)
        add_note(p, "panel warning: command %02X only %llu us after SLPOUT", command,
                 static_cast<unsigned long long>(now_us - p.sleep_out_us));
    p.have_command = true;
    p.command = command;
    if (command == cmd_ramwr)
        p.pixels_written = 0;
    switch (command) {
    case cmd_swreset:
        restore_registers(p);
        p.have_command = true;
        p.command = command;
        break;
    case cmd_slpin: p.sleeping = true; break;
    case cmd_slpout:
        if (p.clocked && p.reset_seen && now_us - p.reset_released_us < reset_to_sleep_out_us)
            add_note(p, "panel warning: SLPOUT only %llu us after reset",
                     static_cast<unsigned long long>(now_us - p.reset_released_us));
        p.sleeping = false;
        p.ever_slept_out = true;
        p.sleep_out_us = now_us;
        break;
    case cmd_invoff: p.inverted = false; break;
    case cmd_invon: p.inverted = true; break;
    case cmd_dispoff: p.display_on = false; break;
    case cmd_dispon: p.display_on = true; break;
    case cmd_ramwr:
        p.writing = true;
        p.memory_write_open = true;
        p.column = p.column_start;
        p.row = p.row_start;
        break;
    case cmd_ramwrc:
        p.writing = true;
        p.memory_write_open = true;
        break;
    default: break;
    }
}

int be16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return bytes[at] << 8 | bytes[at + 1];
}

void take_parameter(Panel& p, std::uint8_t byte)
{
    if (p.parameters.size() < parameters_kept)
        p.parameters.push_back(byte);
    const std::size_t n = p.parameters.size();
    switch (p.command) {
    case cmd_madctl:
        if (n == 1)
            p.madctl = byte;
        break;
    case cmd_colmod:
        if (n == 1)
            p.colmod = byte;
        break;
    case cmd_caset:
        if (n == 4) {
            p.column_start = be16(p.parameters, 0);
            p.column_end = be16(p.parameters, 2);
        }
        break;
    case cmd_raset:
        if (n == 4) {
            p.row_start = be16(p.parameters, 0);
            p.row_end = be16(p.parameters, 2);
        }
        break;
    default: break;
    }
}

// Stores one pixel at the address counter. The counter runs along the column
// window, then on to the next row, and wraps to the window's start. The
// exchange bit swaps the counter's column and row before the order bits
// mirror the memory column (MX) and memory row (MY). A pixel whose address
// lies outside the memory is counted but not stored.
void write_pixel(Panel& p, Pixel18 pixel)
{
    int x = p.column, y = p.row;
    if ((p.madctl & madctl_mv) != 0)
        std::swap(x, y);
    if ((p.madctl & madctl_mx) != 0)
        x = memory_columns - 1 - x;
    if ((p.madctl & madctl_my) != 0)
        y = memory_rows - 1 - y;
    if (x >= 0 && x < memory_columns && y >= 0 && y < memory_rows)
        p.memory[static_cast<std::size_t>(y) * memory_columns + static_cast<std::size_t>(x)] =
            pixel;
    ++p.pixels_written;
    ++p.pixels_total;
    p.memory_write_open = true;
    if (++p.column > p.column_end || p.column < p.column_start) {
        p.column = p.column_start;
        if (++p.row > p.row_end || p.row < p.row_start) {
            p.row = p.row_start;
            if (p.column_start <= p.column_end && p.row_start <= p.row_end) {
                ++p.memory_writes_ended;
                p.memory_write_open = false;
            }
        }
    }
}

// COLMOD's low three bits give the interface's pixel format: 101 is 16 bits
// (RGB565, two bytes, high byte first); 110 is 18 bits and 111 24 bits cut
// to 18, both three bytes with each colour in the top six bits. The 12-bit
// format (011, two pixels in three bytes) is not modelled: its bytes, like
// those of the reserved values, are taken as 18-bit pixels.
void take_pixel_byte(Panel& p, std::uint8_t byte)
{
    p.pixel_bytes[p.pixel_fill++] = byte;
    if ((p.colmod & 0x07) == 0x05) {
        if (p.pixel_fill < 2)
            return;
        write_pixel(p, pixel18_from_rgb565(
                           static_cast<std::uint16_t>(p.pixel_bytes[0] << 8 | p.pixel_bytes[1])));
    } else {
        if (p.pixel_fill < 3)
            return;
        write_pixel(p, static_cast<Pixel18>(p.pixel_bytes[0] >> 2) << 12 |
                           static_cast<Pixel18>(p.pixel_bytes[1] >> 2) << 6 |
                           static_cast<Pixel18>(p.pixel_bytes[2] >> 2));
    }
    p.pixel_fill = 0;
}

// A 6-bit colour as 8 bits: the six bits on top, their top two repeated
// below, so 0 stays 0 and 63 becomes 255.
std::uint8_t widen6(Pixel18 v)
{
    return static_cast<std::uint8_t>(v << 2 | v >> 4);
}

}  // namespace

std::string panel_state_line(const Panel& p)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "panel sleep-out=%d display-on=%d inversion=%d madctl=%02X colmod=%02X "
                  "pixels=%llu",
                  p.sleeping ? 0 : 1, p.display_on ? 1 : 0, p.inverted ? 1 : 0, p.madctl, p.colmod,
                  static_cast<unsigned long long>(p.pixels_written));
    return text;
}

// Green arrives with its six bits. Red and blue arrive with five, and the
// controller makes the sixth, lowest bit of each from the colour's own top
// bit: R4 R3 R2 R1 R0 becomes R4 R3 R2 R1 R0 R4. That is the conversion of
// 65K-colour data to frame data that the EPF[1:0] field of RAMCTRL (B0h)
// selects in its reset value, 11b (Sitronix ST7789V/ST7789VW datasheet,
// RAMCTRL, "EPF: data translate of 65k and 4k to frame data"). tintra never
// sends RAMCTRL, so that rule holds for every pixel it sends; it maps 0 to 0
// and 31 to 63, so full colours stay full.
Pixel18 pixel18_from_rgb565(std::uint16_t rgb565)
{
    const Pixel18 r5 = rgb565 >> 11 & 0x1F, g6 = rgb565 >> 5 & 0x3F, b5 = rgb565 & 0x1F;
    const Pixel18 r6 = r5 << 1 | r5 >> 4, b6 = b5 << 1 | b5 >> 4;
    return r6 << 12 | g6 << 6 | b6;
}

void panel_set_reset(Panel& p, bool asserted, std::uint64_t now_us)
{
    if (asserted && !p.in_reset) {
        finish_command(p);
        note_ignored(p);
        p.in_reset = true;
        add_note(p, "panel reset asserted");
    } else if (!asserted && p.in_reset) {
        note_ignored(p);
        p.in_reset = false;
        restore_registers(p);
        p.reset_released_us = now_us;
        p.reset_seen = true;
        add_note(p, "panel reset released");
    }
}

void panel_take_byte(Panel& p, std::uint8_t byte, int dc, std::uint64_t now_us)
{
    if (p.in_reset) {
        ++p.ignored_in_reset;
        return;
    }
    if (p.clocked && p.reset_seen && now_us - p.reset_released_us < reset_busy_us) {
        ++p.ignored_too_early;
        return;
    }
    if (dc == 0) {
        start_command(p, byte, now_us);
        return;
    }
    if (!p.have_command) {
        ++p.ignored_orphans;
        return;
    }
    if (p.writing)
        take_pixel_byte(p, byte);
    else
        take_parameter(p, byte);
}

void panel_command_coming(Panel& p)
{
    if (!p.in_reset)
        finish_command(p);
}

void panel_finish(Panel& p)
{
    finish_command(p);
    note_ignored(p);
}

namespace {

// Decimal digits at `at`, at least one, capped past the memory's size.
bool window_number(const std::string& text, std::size_t& at, int& value)
{
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return false;
    value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = value * 10 + (text[at] - '0') > 10000 ? 10000 : value * 10 + (text[at] - '0');
    return true;
}

}  // namespace

bool parse_glass_window(const std::string& text, GlassWindow& window)
{
    GlassWindow w;
    std::size_t at = 0;
    if (!window_number(text, at, w.columns) || at >= text.size() || text[at++] != 'x' ||
        !window_number(text, at, w.rows))
        return false;
    if (at < text.size()) {
        if (text[at++] != '+' || !window_number(text, at, w.first_column) || at >= text.size() ||
            text[at++] != '+' || !window_number(text, at, w.first_row) || at != text.size())
            return false;
    }
    if (w.columns < 1 || w.rows < 1 || w.first_column + w.columns > memory_columns ||
        w.first_row + w.rows > memory_rows)
        return false;
    window = w;
    return true;
}

void panel_glass_size(const Panel& p, int quarter_turns, int& width, int& height)
{
    const bool across = (quarter_turns & 1) != 0;
    width = across ? p.glass.rows : p.glass.columns;
    height = across ? p.glass.columns : p.glass.rows;
}

std::vector<std::uint8_t> panel_glass_rgb(const Panel& p, bool backlight_on, int quarter_turns)
{
    const GlassWindow& g = p.glass;
    int width = 0, height = 0;
    panel_glass_size(p, quarter_turns, width, height);
    std::vector<std::uint8_t> rgb(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    if (p.in_reset || p.sleeping || !p.display_on || !backlight_on)
        return rgb;  // an IPS glass is black when not driven
    for (int oy = 0; oy < height; ++oy) {
        for (int ox = 0; ox < width; ++ox) {
            // the glass pixel shown at (ox, oy), from the window's corner
            int column = ox, row = oy;
            switch (quarter_turns & 3) {
            case 1:
                column = oy;
                row = g.rows - 1 - ox;
                break;
            case 2:
                column = g.columns - 1 - ox;
                row = g.rows - 1 - oy;
                break;
            case 3:
                column = g.columns - 1 - oy;
                row = ox;
                break;
            default: break;
            }
            Pixel18 v = p.memory[static_cast<std::size_t>(g.first_row + row) * memory_columns +
                                 static_cast<std::size_t>(g.first_column + column)];
            if (!p.inverted)
                v = ~v & 0x3FFFF;
            Pixel18 r = v >> 12 & 0x3F, g6 = v >> 6 & 0x3F, b = v & 0x3F;
            if ((p.madctl & madctl_bgr) != 0)
                std::swap(r, b);
            std::uint8_t* out =
                &rgb[(static_cast<std::size_t>(oy) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(ox)) *
                     3];
            out[0] = widen6(r);
            out[1] = widen6(g6);
            out[2] = widen6(b);
        }
    }
    return rgb;
}

}  // namespace panelmodel
