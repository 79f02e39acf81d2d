// Two pictures of the panel's glass compared pixel for pixel: the emulated
// board's, decoded from the wires, against the simulated board's.
#pragma once

#include <cstdint>

#include "panel_picture.h"

namespace boardvm {

// Pixels that differ between two pictures of the same size, all 24 bits of
// each compared: both pictures come from the one panel model (panelmodel),
// so the same bus traffic gives the same bytes.
struct PictureDifference {
    long pixels = 0;  // how many differ
    int first_x = -1, first_y = -1;
    std::uint32_t first_a = 0, first_b = 0;  // their colours there, as 0xRRGGBB
};
PictureDifference compare_pictures(const panelmodel::Picture& a, const panelmodel::Picture& b);

}  // namespace boardvm
