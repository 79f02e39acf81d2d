#include "render.h"

#include "glyph_table.h"

namespace tintra {

namespace {

constexpr int title_row = 48;
constexpr int title_gap = 16;  // blank rows between the title and the first line
constexpr int line_size = 16;
constexpr int line_column = 8;
constexpr int line_pitch = 20;
constexpr int line_rows_below = 17;  // a line's row is at most height - 17 (223 of 240)

void put_pixel(FrameBuffer frame_buffer, FrameShape shape, long x, long y, Colour colour)
{
    if (x < 0 || x >= shape.width || y < 0 || y >= shape.height)
        return;
    const std::size_t at = 2 * static_cast<std::size_t>(y * shape.width + x);
    frame_buffer[at] = static_cast<std::uint8_t>(colour >> 8);
    frame_buffer[at + 1] = static_cast<std::uint8_t>(colour & 0xFF);
}

// Fills columns left to right - 1 of rows top to bottom - 1.
void fill_rectangle(FrameBuffer frame_buffer, FrameShape shape, int left, int top, int right,
                    int bottom, Colour colour)
{
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x)
            put_pixel(frame_buffer, shape, x, y, colour);
    }
}

// Edge `e` of a 240-pixel side on a side of `side` pixels, rounded down.
int scaled_edge(int e, int side)
{
    return e * side / 240;
}

// Draws `text` one byte per cell from (x, y), advancing `size` per byte, up
// to the last cell that starts on the frame (nothing further can show).
void draw_string(FrameBuffer frame_buffer, FrameShape shape, std::string_view text, int x, int y,
                 int size, Colour colour)
{
    const CellsShown shown = cells_shown(text.size(), x, size, shape.width);
    const std::size_t cells = shown.whole + (shown.cut_columns > 0 ? 1 : 0);
    for (std::size_t i = 0; i < cells; ++i) {
        draw_glyph(frame_buffer, static_cast<std::uint8_t>(text[i]), x, y, size, colour, shape);
        x += size;
    }
}

}  // namespace

void draw_glyph(FrameBuffer frame_buffer, std::uint8_t ch, int x, int y, int size, Colour colour,
                FrameShape shape)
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
                    put_pixel(frame_buffer, shape, px, py, colour);
            }
        }
    }
}

TextLayout text_layout(std::size_t title_bytes, std::size_t line_count, FrameShape shape)
{
    const std::size_t n = title_bytes;
    const auto width = static_cast<std::size_t>(shape.width);
    int size = 16;
    if (24 * n <= width)
        size = 24;
    else if (20 * n <= width)
        size = 20;
    // size * n is even, so on an even width the halving is exact (an odd
    // width leaves the extra column on the right); a title too wide for the
    // frame starts at column 0 and is clipped on the right.
    int x = 0;
    if (static_cast<std::size_t>(size) * n < width)
        x = static_cast<int>((width - static_cast<std::size_t>(size) * n) / 2);

    const int first_row = size + title_row + title_gap;
    // Rows first_row, first_row + pitch, ... up to the last whose cells end
    // on the frame.
    const int last_line_row = shape.height - line_rows_below;
    const std::size_t fitting =
        first_row <= last_line_row
            ? static_cast<std::size_t>((last_line_row - first_row) / line_pitch + 1)
            : 0;
    return {.title_size = size,
            .title_column = x,
            .title_row = title_row,
            .line_size = line_size,
            .line_column = line_column,
            .first_line_row = first_row,
            .line_pitch = line_pitch,
            .lines_drawn = line_count < fitting ? line_count : fitting};
}

CellsShown cells_shown(std::size_t bytes, int column, int size, int width)
{
    if (size <= 0 || column >= width)
        return {0, 0};
    const auto room = static_cast<std::size_t>(static_cast<long long>(width) - column);
    const std::size_t whole = room / static_cast<std::size_t>(size);
    if (bytes <= whole)
        return {bytes, 0};
    return {whole, static_cast<int>(room % static_cast<std::size_t>(size))};
}

void render_text(FrameBuffer frame_buffer, Colour colour, std::string_view title,
                 std::span<const std::string_view> lines, FrameShape shape)
{
    const TextLayout layout = text_layout(title.size(), lines.size(), shape);
    draw_string(frame_buffer, shape, title, layout.title_column, layout.title_row,
                layout.title_size, colour);
    int y = layout.first_line_row;
    for (std::size_t i = 0; i < layout.lines_drawn; ++i) {
        draw_string(frame_buffer, shape, lines[i], layout.line_column, y, layout.line_size, colour);
        y += layout.line_pitch;
    }
}

void render_diag_pattern(FrameBuffer frame_buffer, FrameShape shape)
{
    const int w = shape.width, h = shape.height;
    // white band across rows 100-139, red at the top right, green at the
    // bottom left (of a 240 x 240 frame)
    fill_rectangle(frame_buffer, shape, 0, scaled_edge(100, h), w, scaled_edge(140, h), 0xFFFF);
    fill_rectangle(frame_buffer, shape, scaled_edge(200, w), 0, w, scaled_edge(40, h), 0xF800);
    fill_rectangle(frame_buffer, shape, 0, scaled_edge(200, h), scaled_edge(40, w), h, 0x07E0);
}

}  // namespace tintra
