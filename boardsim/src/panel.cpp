// The panel: an ST7789-style controller with 240x320 pixels of 18-bit frame
// memory behind a 240x240 glass that shows memory rows 0-239. It takes what
// arrives on the bus: a byte with DC low is a command, bytes with DC high are
// its parameters, or pixels after a memory write. RST low holds it in reset;
// the rising edge restores the register defaults (the memory keeps its
// contents). The picture on the glass is derived from the memory and the
// sleep, display, inversion and backlight states when it is asked for.
#include <png.h>

#include <cstdio>
#include <cstring>

#include "board.h"

namespace boardsim {
namespace {

// Commands the model acts on, and the names the trace gives them.
constexpr uint8_t cmd_swreset = 0x01, cmd_slpin = 0x10, cmd_slpout = 0x11, cmd_invoff = 0x20,
                  cmd_invon = 0x21, cmd_dispoff = 0x28, cmd_dispon = 0x29, cmd_caset = 0x2A,
                  cmd_raset = 0x2B, cmd_ramwr = 0x2C, cmd_madctl = 0x36, cmd_colmod = 0x3A,
                  cmd_ramwrc = 0x3C;

// MADCTL bits that change where a pixel lands in memory
constexpr uint8_t madctl_my = 0x80, madctl_mx = 0x40, madctl_mv = 0x20, madctl_bgr = 0x08;

// The controller needs 5 ms after reset before it takes commands, 120 ms
// after reset before sleep-out, and 5 ms after sleep-out before the next command.
constexpr uint64_t reset_busy_us = 5000, reset_to_sleep_out_us = 120000, sleep_out_busy_us = 5000;

const char* command_name(uint8_t command)
{
    static constexpr struct {
        uint8_t command;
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

struct Counters {
    uint64_t in_reset = 0;   // bytes while RST was low
    uint64_t too_early = 0;  // bytes within 5 ms of the reset's end
    uint64_t orphan = 0;     // parameter bytes before any command
};
Counters ignored;

void flush_ignored()
{
    if (ignored.in_reset != 0)
        note("panel ignored %llu byte(s) sent during reset",
             static_cast<unsigned long long>(ignored.in_reset));
    if (ignored.too_early != 0)
        note("panel ignored %llu byte(s) sent within 5 ms of reset",
             static_cast<unsigned long long>(ignored.too_early));
    if (ignored.orphan != 0)
        note("panel ignored %llu parameter byte(s) without a command",
             static_cast<unsigned long long>(ignored.orphan));
    ignored = Counters{};
}

void restore_defaults(Panel& p)
{
    p.sleeping = true;
    p.display_on = false;
    p.inverted = false;
    p.madctl = 0;
    p.colmod = 0x66;
    p.column_start = 0;
    p.column_end = memory_columns - 1;
    p.page_start = 0;
    p.page_end = memory_rows - 1;
    p.have_command = false;
    p.parameters.clear();
    p.writing = false;
    p.pixel_fill = 0;
}

// Closes the command in progress and says in the trace what it did.
void finish_command(Panel& p)
{
    if (!p.have_command)
        return;
    if (p.command == cmd_ramwr || p.command == cmd_ramwrc) {
        note("panel %02X %s %llu pixel(s)%s", p.command, command_name(p.command),
             static_cast<unsigned long long>(p.pixels_written),
             p.pixel_fill != 0 ? " and a partial pixel" : "");
    } else if (!p.parameters.empty()) {
        std::string hex;
        char text[4];
        for (uint8_t byte : p.parameters) {
            std::snprintf(text, sizeof text, " %02X", byte);
            hex += text;
        }
        note("panel %02X %s%s", p.command, command_name(p.command), hex.c_str());
    } else {
        note("panel %02X %s", p.command, command_name(p.command));
    }
    p.have_command = false;
    p.writing = false;
    p.pixel_fill = 0;
    p.parameters.clear();
}

void start_command(Panel& p, uint8_t command)
{
    Board& b = board();
    finish_command(p);
    flush_ignored();
    if (p.ever_slept_out && !p.sleeping && b.clock_us - p.sleep_out_us < sleep_out_busy_us)
        note("panel warning: command %02X only %llu us after SLPOUT", command,
             static_cast<unsigned long long>(b.clock_us - p.sleep_out_us));
    p.have_command = true;
    p.command = command;
    if (command == cmd_ramwr)
        p.pixels_written = 0;
    switch (command) {
    case cmd_swreset:
        restore_defaults(p);
        p.have_command = true;
        p.command = command;
        break;
    case cmd_slpin: p.sleeping = true; break;
    case cmd_slpout:
        if (p.reset_seen && b.clock_us - p.reset_released_us < reset_to_sleep_out_us)
            note("panel warning: SLPOUT only %llu us after reset",
                 static_cast<unsigned long long>(b.clock_us - p.reset_released_us));
        p.sleeping = false;
        p.ever_slept_out = true;
        p.sleep_out_us = b.clock_us;
        break;
    case cmd_invoff: p.inverted = false; break;
    case cmd_invon: p.inverted = true; break;
    case cmd_dispoff: p.display_on = false; break;
    case cmd_dispon: p.display_on = true; break;
    case cmd_ramwr:
        p.writing = true;
        p.column = p.column_start;
        p.page = p.page_start;
        break;
    case cmd_ramwrc: p.writing = true; break;
    default: break;
    }
}

uint16_t be16(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void take_parameter(Panel& p, uint8_t byte)
{
    if (p.parameters.size() < 64)
        p.parameters.push_back(byte);
    size_t n = p.parameters.size();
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
            p.page_start = be16(p.parameters, 0);
            p.page_end = be16(p.parameters, 2);
        }
        break;
    default: break;
    }
}

// One pixel at the address counter; the counter runs along the column
// window first, then to the next page, and wraps to the window's start.
void write_pixel(Panel& p, uint32_t rgb666)
{
    int column = p.column, page = p.page;
    int x = column, y = page;  // memory column and row
    if ((p.madctl & madctl_mv) != 0) {
        x = page;
        y = column;
    }
    if ((p.madctl & madctl_mx) != 0)
        x = memory_columns - 1 - x;
    if ((p.madctl & madctl_my) != 0)
        y = memory_rows - 1 - y;
    if (x >= 0 && x < memory_columns && y >= 0 && y < memory_rows)
        p.memory[static_cast<size_t>(y) * memory_columns + static_cast<size_t>(x)] = rgb666;
    ++p.pixels_written;
    if (++p.column > p.column_end || p.column < p.column_start) {
        p.column = p.column_start;
        if (++p.page > p.page_end || p.page < p.page_start)
            p.page = p.page_start;
    }
}

uint32_t widen5(uint32_t v)
{
    return v << 1 | v >> 4;
}

void take_pixel_byte(Panel& p, uint8_t byte)
{
    p.pixel_bytes[p.pixel_fill++] = byte;
    if ((p.colmod & 0x07) == 0x06) {  // 18 bits: three bytes, six bits each at the top
        if (p.pixel_fill < 3)
            return;
        write_pixel(p, static_cast<uint32_t>(p.pixel_bytes[0] >> 2) << 16 |
                           static_cast<uint32_t>(p.pixel_bytes[1] >> 2) << 8 |
                           (p.pixel_bytes[2] >> 2));
    } else {  // 16 bits RGB565, high byte first
        if (p.pixel_fill < 2)
            return;
        uint32_t v = static_cast<uint32_t>(p.pixel_bytes[0] << 8 | p.pixel_bytes[1]);
        write_pixel(p, widen5(v >> 11 & 0x1F) << 16 | (v >> 5 & 0x3F) << 8 | widen5(v & 0x1F));
    }
    p.pixel_fill = 0;
}

}  // namespace

void panel_line_changed(const Wire& wire, int level)
{
    Board& b = board();
    Panel& p = b.panel;
    if (&wire == &b.rst) {
        if (level == 0 && !p.in_reset) {
            finish_command(p);
            flush_ignored();
            p.in_reset = true;
            note("panel reset asserted");
        } else if (level == 1 && p.in_reset) {
            flush_ignored();
            p.in_reset = false;
            restore_defaults(p);
            p.reset_released_us = b.clock_us;
            p.reset_seen = true;
            note("panel reset released");
        }
    } else if (&wire == &b.bl) {
        note("panel backlight %s", level != 0 ? "on" : "off");
    }
}

void panel_take_byte(uint8_t byte, int dc)
{
    Board& b = board();
    Panel& p = b.panel;
    if (p.in_reset) {
        ++ignored.in_reset;
        return;
    }
    if (p.reset_seen && b.clock_us - p.reset_released_us < reset_busy_us) {
        ++ignored.too_early;
        return;
    }
    if (dc == 0) {
        start_command(p, byte);
        return;
    }
    if (!p.have_command) {
        ++ignored.orphan;
        return;
    }
    if (p.writing)
        take_pixel_byte(p, byte);
    else
        take_parameter(p, byte);
}

void panel_command_coming()
{
    Panel& p = board().panel;
    if (!p.in_reset)
        finish_command(p);
}

void panel_finish()
{
    finish_command(board().panel);
    flush_ignored();
}

std::vector<uint8_t> panel_glass_rgb(int quarter_turns)
{
    Board& b = board();
    const Panel& p = b.panel;
    bool lit =
        !p.in_reset && !p.sleeping && p.display_on && (b.bl.line < 0 || wire_level(b.bl) == 1);
    std::vector<uint8_t> rgb(size_t{glass_size} * glass_size * 3, 0);
    if (!lit)
        return rgb;  // an IPS glass is black when not driven
    constexpr int n = glass_size;
    for (int oy = 0; oy < n; ++oy) {
        for (int ox = 0; ox < n; ++ox) {
            int col = ox, row = oy;  // glass pixel shown at (ox, oy)
            switch (quarter_turns & 3) {
            case 1:
                col = oy;
                row = n - 1 - ox;
                break;
            case 2:
                col = n - 1 - ox;
                row = n - 1 - oy;
                break;
            case 3:
                col = n - 1 - oy;
                row = ox;
                break;
            default: break;
            }
            uint32_t v =
                p.memory[static_cast<size_t>(row) * memory_columns + static_cast<size_t>(col)];
            // This module's IPS glass shows the memory colours with the
            // controller's inversion on, and their complement with it off.
            if (!p.inverted)
                v = ~v & 0x3F3F3F;
            uint32_t r = v >> 16 & 0x3F, g = v >> 8 & 0x3F, bl = v & 0x3F;
            if ((p.madctl & madctl_bgr) != 0)
                std::swap(r, bl);
            uint8_t* out = &rgb[(static_cast<size_t>(oy) * n + static_cast<size_t>(ox)) * 3];
            out[0] = static_cast<uint8_t>(r << 2 | r >> 4);
            out[1] = static_cast<uint8_t>(g << 2 | g >> 4);
            out[2] = static_cast<uint8_t>(bl << 2 | bl >> 4);
        }
    }
    return rgb;
}

int write_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return -1;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] =
            const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * static_cast<size_t>(width) * 3]);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 ? 0 : -1;
}

}  // namespace boardsim
