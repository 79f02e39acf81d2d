#include "render.h"

#include "glyph_table.h"

namespace tintra {

namespace {

constexpr int title_row = 48;
constexpr int title_gap = 16;  // blank rows between the title and the first line
constexpr int line_size = 16;
constexpr int line_column = 8;
constexpr int line_pitch = 20;
constexpr int last_line_row = 223;

void put_pixel(FrameBuffer frame_buffer, long x, long y, Colour colour)
{
    if (x < 0 || x >= panel_width || y < 0 || y >= panel_height)
        return;
    const std::size_t at = 2 * static_cast<std::size_t>(y * panel_width + x);
    frame_buffer[at] = static_cast<std::uint8_t>(colour >> 8);
    frame_buffer[at + 1] = static_cast<std::uint8_t>(colour & 0xFF);
}

void fill_rectangle(FrameBuffer frame_buffer, int left, int top, int width, int height,
                    Colour colour)
{
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x)
            put_pixel(frame_buffer, x, y, colour);
    }
}

// Draws `text` one byte per cell from (x, y), advancing `size` per byte, up
// to the last cell that starts on the frame (nothing further can show).
void draw_string(FrameBuffer frame_buffer, std::string_view text, int x, int y, int size,
                 Colour colour)
{
    const CellsShown shown = cells_shown(text.size(), x, size);
    const std::size_t cells = shown.whole + (shown.cut_columns > 0 ? 1 : 0);
    for (std::size_t i = 0; i < cells; ++i) {
        draw_glyph(frame_buffer, static_cast<std::uint8_t>(text[i]), x, y, size, colour);
        x += size;
    }
}

}  // namespace

void draw_glyph(FrameBuffer frame_buffer, std::uint8_t ch, int x, int y, int size, Colour colour)
{
    if (size <= 0)
        return;
    const Glyph& glyph = glyph_table[ch & 0x7F];
    // Font pixel r covers frame rows y + (r * size >> 3) up to, not including,
    // y + ((r + 1) * size >> 3); columns likewise. Integer edges keep the
    // block sizes exact: at size 20 they alternate 2 and 3 pixels. Coordinates
    // are computed in long so far-off cells cannot overflow.
    for (long r = 0; r < 8; ++r) {
        const long top = y + ((r * size) >> 3);
        const long bottom = y + (((r + 1) * size) >> 3);
        for (long c = 0; c < 8; ++c) {
            if ((glyph[r] >> c & 1) == 0)
                continue;
            const long left = x + ((c * size) >> 3);
            const long right = x + (((c + 1) * size) >> 3);
            for (long py = top; py < bottom; ++py) {
                for (long px = left; px < right; ++px)
                    put_pixel(frame_buffer, px, py, colour);
            }
        }
    }
}

TextLayout text_layout(std::size_t title_bytes, std::size_t line_count)
{
    const std::size_t n = title_bytes;
    int size = 16;
    if (24 * n <= panel_width)
        size = 24;
    else if (20 * n <= panel_width)
        size = 20;
    // size * n is even, so the halving is exact; a title too wide for the
    // frame starts at column 0 and is clipped on the right.
    int x = 0;
    if (static_cast<std::size_t>(size) * n < panel_width)
        x = static_cast<int>((panel_width - static_cast<std::size_t>(size) * n) / 2);

    const int first_row = size + title_row + title_gap;
    // Rows first_row, first_row + pitch, ... up to last_line_row.
    const std::size_t fitting =
        static_cast<std::size_t>((last_line_row - first_row) / line_pitch + 1);
    return {.title_size = size,
            .title_column = x,
            .title_row = title_row,
            .line_size = line_size,
            .line_column = line_column,
            .first_line_row = first_row,
            .line_pitch = line_pitch,
            .lines_drawn = line_count < fitting ? line_count : fitting};
}

CellsShown cells_shown(std::size_t bytes, int column, int size)
{
    if (size <= 0 || column >= panel_width)
        return {0, 0};
    const auto room = static_cast<std::size_t>(static_cast<long long>(panel_width) - column);
    const std::size_t whole = room / static_cast<std::size_t>(size);
    if (bytes <= whole)
        return {bytes, 0};
    return {whole, static_cast<int>(room % static_cast<std::size_t>(size))};
}

void render_text(FrameBuffer frame_buffer, Colour colour, std::string_view title,
                 std::span<const std::string_view> lines)
{
    const TextLayout layout = text_layout(title.size(), lines.size());
    draw_string(frame_buffer, title, layout.title_column, layout.title_row, layout.title_size,
                colour);
    int y = layout.first_line_row;
    for (std::size_t i = 0; i < layout.lines_drawn; ++i) {
        draw_string(frame_buffer, lines[i], layout.line_column, y, layout.line_size, colour);
        y += layout.line_pitch;
    }
}

void render_diag_pattern(FrameBuffer frame_buffer)
{
    fill_rectangle(frame_buffer, 0, 100, 240, 40, 0xFFFF);  // white band
    fill_rectangle(frame_buffer, 200, 0, 40, 40, 0xF800);   // red, top right
    fill_rectangle(frame_buffer, 0, 200, 40, 40, 0x07E0);   // green, bottom left
}

}  // namespace tintra
