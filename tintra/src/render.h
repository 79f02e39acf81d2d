// Drawing of the panel picture into the in-memory frame; touches no device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "colour.h"

namespace tintra {

// The default module's picture: 240 x 240.
inline constexpr int panel_width = 240;
inline constexpr int panel_height = 240;

// A picture's size in pixels: the module's visible glass, as the rotation
// turns it (panel_layout). At most the whole memory, 240 x 320 or 320 x 240.
struct FrameShape {
    int width = panel_width;
    int height = panel_height;
    bool operator==(const FrameShape&) const = default;
};
inline constexpr FrameShape default_shape{};
inline constexpr int max_frame_side = 320;
inline constexpr std::size_t max_frame_pixels = 240 * 320;

// A frame of `shape`: RGB565 pixels, row-major from the top-left corner; the
// pixel at column x, row y starts at byte 2 * (y * width + x), high byte
// first.
constexpr std::size_t frame_bytes_of(FrameShape shape)
{
    return 2 * static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
}
inline constexpr std::size_t frame_bytes = frame_bytes_of(default_shape);
static_assert(frame_bytes == 115200);
using FrameBuffer = std::span<std::uint8_t>;
// The frame as the panel takes it, drawn before any device is opened.
using ConstFrameBuffer = std::span<const std::uint8_t>;

// Draws the glyph of `ch` & 0x7F with its cell's top-left corner at (x, y),
// scaled to a `size` x `size` cell. Ink pixels outside the frame are skipped
// one by one; clear glyph bits leave the frame unchanged.
void draw_glyph(FrameBuffer frame_buffer, std::uint8_t ch, int x, int y, int size, Colour colour,
                FrameShape shape = default_shape);

// Where the text-mode picture puts its texts: one cell per byte, the title's
// `title_size` wide and high from (title_column, title_row), each line's
// `line_size` from (line_column, first_line_row + i * line_pitch).
struct TextLayout {
    int title_size;           // 24, 20 or 16: the largest whose cells all fit
    int title_column;         // centred (rounded down); 0 when the title is wider than the frame
    int title_row;            // 48
    int line_size;            // 16
    int line_column;          // 8
    int first_line_row;       // 16 rows under the title's cells
    int line_pitch;           // 20
    std::size_t lines_drawn;  // of the lines given: those whose cells end on the frame
};

// The layout of a title of `title_bytes` bytes over `line_count` lines on a
// frame of `shape`: the title's size is the largest whose cells all fit the
// width, and lines go on while their 16 rows end on the frame (row at most
// height - 17: 223 on the 240-row frame).
TextLayout text_layout(std::size_t title_bytes, std::size_t line_count,
                       FrameShape shape = default_shape);

// How `bytes` cells of `size` pixels from `column` meet the frame's right
// edge: those wholly on the frame, and how many pixel columns show of the
// one the edge cuts (0 when no cell is cut). Cells past the edge are not drawn.
struct CellsShown {
    std::size_t whole;
    int cut_columns;
};
CellsShown cells_shown(std::size_t bytes, int column, int size, int width = panel_width);

// The text-mode picture: the title centred at row 48 in the largest of the
// sizes 24, 20 and 16 that fits, then the lines at size 16 from column 8,
// 20 rows apart, while they fit (text_layout).
void render_text(FrameBuffer frame_buffer, Colour colour, std::string_view title,
                 std::span<const std::string_view> lines, FrameShape shape = default_shape);

// The diag-mode picture: on the 240 x 240 frame a white band across rows
// 100-139, a red block at the top right and a green block at the bottom
// left, each 40 x 40. On another shape every edge lies at the same fraction
// of its side, rounded down: edge e of the 240-pixel side at e * side / 240.
void render_diag_pattern(FrameBuffer frame_buffer, FrameShape shape = default_shape);

}  // namespace tintra
