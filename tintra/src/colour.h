// The panel's pixel colour type.
#pragma once

#include <cstdint>

namespace tintra {

// RGB565: red in bits 15-11, green in bits 10-5, blue in bits 4-0.
using Colour = std::uint16_t;

}  // namespace tintra
