// 8-bit RGB pictures to and from PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardvm {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, R, G, B per pixel
};

// Writes the picture. Returns 0, or -1 with a message in `error`.
int write_png(const std::string& path, const Picture& picture, std::string& error);

// Reads any PNG as 8-bit RGB. Returns 0, or -1 with a message in `error`.
int read_png(const std::string& path, Picture& picture, std::string& error);

// Pixels that differ between two pictures of the same size, compared as the
// panel's 16-bit colours (the top 5, 6 and 5 bits of R, G and B), so that a
// picture widened from RGB565 in any way matches.
struct PictureDifference {
    long pixels = 0;  // how many differ
    int first_x = -1, first_y = -1;
    std::uint16_t first_a = 0, first_b = 0;  // their colours there, as RGB565
};
PictureDifference compare_rgb565(const Picture& a, const Picture& b);

}  // namespace boardvm
