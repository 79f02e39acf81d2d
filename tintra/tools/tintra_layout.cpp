// tintra_layout: what tintra's renderer will draw of a text-mode command
// line, for scripts/preview.sh's warnings about text the panel cannot show
// in full. Built from tintra_core, so the sizes, cells and lines are the
// renderer's own; not installed.
//
//   tintra_layout <color> <title> [line ...]
//
// The frame is the one tintra draws with the same TINTRA_PANEL and
// TINTRA_ROTATION (240x240 when both are unset). Prints the frame's size,
// one line for the title, one for each line that is drawn, and one for the
// count of lines:
//
//   frame width=240 height=240
//   title bytes=16 size=16 column=0 row=48 whole=15 cut=0 outside=0
//   line 1 bytes=15 size=16 column=8 row=80 whole=14 cut=8 outside=0
//   lines given=10 drawn=8
//
// bytes: the text's length; whole: its cells wholly on the frame; cut: the
// pixel columns shown of the cell the right edge cuts (0: none is cut);
// outside: bytes the font cannot show as themselves (a byte of 0x80 or more
// draws the glyph of its low 7 bits, a control byte or DEL a blank cell).
// Status 0; 2 when the command line is not a text-mode one of tintra's (an
// unknown colour too) or TINTRA_PANEL or TINTRA_ROTATION is one tintra
// refuses; 1 when standard output cannot be written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "command_line.h"
#include "glyph_table.h"
#include "panel.h"
#include "render.h"

namespace {

using namespace tintra;

// Whether the font draws `byte` as itself: printable ASCII, whose glyphs
// all have ink, and the blank space.
bool font_shows(unsigned char byte)
{
    if (byte >= glyph_count)
        return false;
    if (byte == ' ')
        return true;
    for (std::uint8_t row : glyph_table[byte])
        if (row != 0)
            return true;
    return false;
}

std::size_t bytes_outside_font(std::string_view text)
{
    std::size_t n = 0;
    for (char ch : text)
        n += font_shows(static_cast<unsigned char>(ch)) ? 0 : 1;
    return n;
}

// One text's line of the report: where its cells go and how many show.
void print_text(const char* label, std::string_view text, int size, int column, int row, int width)
{
    const CellsShown shown = cells_shown(text.size(), column, size, width);
    std::printf("%s bytes=%zu size=%d column=%d row=%d whole=%zu cut=%d outside=%zu\n", label,
                text.size(), size, column, row, shown.whole, shown.cut_columns,
                bytes_outside_font(text));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::span<const char* const> args(argv + 1, argc > 0 ? argc - 1 : 0);
    const ModeChoice choice = choose_mode(args);
    if (choice.mode != Mode::text) {
        std::fputs("usage: tintra_layout <color> <title> [line ...]\n", stderr);
        return 2;
    }
    const std::optional<int> quarter_turns = parse_rotation(std::getenv("TINTRA_ROTATION"));
    const PanelGeometryChoice panel = parse_panel_geometry(std::getenv("TINTRA_PANEL"));
    if (!quarter_turns || panel.error != PanelGeometryError::none) {
        std::fputs("tintra_layout: TINTRA_ROTATION or TINTRA_PANEL is one tintra refuses\n",
                   stderr);
        return 2;
    }
    const FrameShape shape = panel_layout(panel.geometry, *quarter_turns).shape;
    const std::string_view title = args[1];
    const std::span<const char* const> lines = args.subspan(2);
    const TextLayout layout = text_layout(title.size(), lines.size(), shape);

    std::printf("frame width=%d height=%d\n", shape.width, shape.height);
    print_text("title", title, layout.title_size, layout.title_column, layout.title_row,
               shape.width);
    int row = layout.first_line_row;
    char label[32];
    for (std::size_t i = 0; i < layout.lines_drawn; ++i) {
        std::snprintf(label, sizeof label, "line %zu", i + 1);
        print_text(label, lines[i], layout.line_size, layout.line_column, row, shape.width);
        row += layout.line_pitch;
    }
    std::printf("lines given=%zu drawn=%zu\n", lines.size(), layout.lines_drawn);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::perror("tintra_layout: standard output");
        return 1;
    }
    return 0;
}
