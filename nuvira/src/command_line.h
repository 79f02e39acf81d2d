// nuvira's command line: options, then the four arguments; or --version or
// --help alone.
#pragma once

#include "frame_format.h"
#include "frame_geometry.h"

namespace nuvira {

enum class Request {
    convert,  // the four arguments
    version,  // --version alone
    help      // --help alone
};

enum class CommandLineError {
    none,
    usage,           // not exactly four arguments after the options
    unknown_option,  // culprit: the option
    missing_value,   // culprit: the option
    bad_value,       // culprit: the value, option: the option
    ppm_layout,      // --ppm with a layout other than rgb24
    scale_and_fill   // both --scale and --fill
};

// What the command line asks for: the settings of the whole run. The paths
// point into argv. Without options the format is the default one
// (FrameFormat{}).
struct CommandLine {
    Request request = Request::convert;
    FrameFormat format;
    bool ppm = false;              // a binary PPM header before each frame's pixels
    GeometryRequest geometry;      // --crop, --scale, --fill: checked with the frame's size
    const char* input = nullptr;   // "-": standard input, frames until its end
    const char* output = nullptr;  // "-": standard output
    int width = 0;                 // as parse_dimension reads the arguments,
    int height = 0;                // not yet checked (check_frame_layout)
    CommandLineError error = CommandLineError::none;
    const char* culprit = nullptr;
    const char* option = nullptr;
};

// Reads "--version" or "--help" as the only argument (anywhere else they are
// unknown options), or else the options (each "--name value", "--name=value"
// or "--name") up to the first argument that does not start with "--", or
// past "--"; then exactly four arguments must remain. Options:
//   --matrix bt601|bt709|bt2020   --range limited|full   (either: a standard)
//   --nv21   --format rgb24|bgr24|rgba|bgra   --ppm   --stride N (1..INT_MAX)
//   --crop X,Y,W,H (each 0..INT_MAX)   --scale WxH   --fill WxH (each 0..INT_MAX;
//   --scale and --fill not both)
// The numbers are read as decimal digits alone; whether they fit the frame
// is resolve_geometry's to say.
// Touches nothing but its result, so it is tested and fuzzed on its own.
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace nuvira
