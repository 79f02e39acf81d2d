// Pictures of the panel's glass, 8-bit RGB, to and from PNG files: the one
// PNG writer of the simulated board and the emulated board's decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panelmodel {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, R, G, B per pixel
};

// Writes the picture as an 8-bit RGB PNG. Returns 0, or -1 with a message
// in `error`.
int write_png(const std::string& path, const Picture& picture, std::string& error);

// Reads any PNG as 8-bit RGB. Returns 0, or -1 with a message in `error`.
int read_png(const std::string& path, Picture& picture, std::string& error);

}  // namespace panelmodel
