// What tintra's end-to-end tests on the simulated board share: running the
// program on the board, reading its trace, and the pictures and bus traffic
// a run must give, each worked out from the rules the documents state,
// not from tintra's own code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board_run.h"

namespace tintra_board_test {

using boardsim_test::BoardRun;
using boardsim_test::Env;

// Runs the build's tintra on the board.
BoardRun tintra(const std::vector<std::string>& args, const Env& env = {},
                const std::string& input = {});

// The picture as the frame is laid out: the panel's address mode puts it on
// the glass a quarter turn clockwise, so the PNG is turned back.
BoardRun tintra_upright(const std::vector<std::string>& args, Env env = {},
                        const std::string& input = {});

std::string strerror_text(int error);

// ---- the trace -------------------------------------------------------------------

// Lines of the trace with those prefixes, descriptor numbers as "fd N", and
// long SPI transfers cut to their length.
std::vector<std::string> events(const BoardRun& run, const std::vector<std::string>& prefixes);

std::size_t count_lines(const BoardRun& run, const std::string& prefix);

// 4096-byte transfers at either DC level (DC may be wired elsewhere).
std::size_t full_chunks(const BoardRun& run);

bool has_line(const BoardRun& run, const std::string& line);

// ---- the picture -----------------------------------------------------------------

using Rgb = std::array<std::uint8_t, 3>;

// The panel widens RGB565 to its 18-bit memory by repeating the top bits,
// and the PNG widens 6 bits to 8 the same way.
Rgb rgb_of(std::uint16_t c);

Rgb pixel(const std::vector<std::uint8_t>& png, int x, int y);

// Pixels of `colour` in the box from (x0, y0) to (x1, y1), both included.
std::size_t count(const std::vector<std::uint8_t>& png, Rgb colour, int x0 = 0, int y0 = 0,
                  int x1 = 239, int y1 = 239);

using Frame = std::vector<std::uint16_t>;  // RGB565, row-major: 240x240 unless sized

// A picture's size: the default module's 240 x 240, or another module's
// glass as a rotation shows it.
struct Size {
    int w = 240, h = 240;
};

// The text-mode picture drawn from its layout rules, with the glyphs of the
// bitmap font the tests use (every other code point in their texts is
// blank: space, control bytes): the title in the largest size whose cells
// fit the width, centred (rounded down), lines while their cells end above
// the bottom edge.
Frame reference_text(std::uint16_t colour, const std::string& title,
                     const std::vector<std::string>& lines, Size size = {});

// The diag pattern: a white band across rows 100-139, red at the top right
// and green at the bottom left, 40 x 40 each; on another size each edge e
// at e * side / 240, rounded down.
Frame reference_diag(Size size = {});

// A picture of w x h pixels whose every pixel differs from its neighbours in
// each colour, so that a pixel out of place or a wrong level shows.
std::string pattern_rgb(int w, int h);

// The picture placed on black as the rules say (centred or cropped, its
// corner rounded toward minus infinity), each colour rounded to its nearest
// RGB565 level.
Frame reference_image(int w, int h, const std::string& rgb, Size size = {});

// Pixels where the picture differs from the frame (0: identical).
std::size_t differences(const std::vector<std::uint8_t>& png, const Frame& frame);

// The same for a picture and frame of `size`; a picture of another size
// differs everywhere.
std::size_t differences(const std::vector<std::uint8_t>& rgb, int rgb_w, int rgb_h,
                        const Frame& frame, Size size);

struct Box {
    int x0 = 240, y0 = 240, x1 = -1, y1 = -1;
};

// The box around the pixels that are not black in rows y0 to y1.
Box ink_box(const std::vector<std::uint8_t>& png, int y0, int y1);

// ---- the bus ---------------------------------------------------------------------

// A display run's traffic with the default wiring and rotation: the reset
// pulse, the start-up table, INVON, both windows, RAMWR and the frame.
std::vector<std::string> display_bus();

extern const std::vector<std::string> bus_prefixes;  // the lines display_bus holds

}  // namespace tintra_board_test
