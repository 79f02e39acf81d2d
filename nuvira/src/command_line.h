// nuvira's command line: options, then the four arguments.
#pragma once

#include "nv12_to_rgb.h"

namespace nuvira {

enum class CommandLineError {
    none,
    usage,           // not exactly four arguments after the options
    unknown_option,  // culprit: the option
    missing_value,   // culprit: the option
    bad_value,       // culprit: the value, option: the option
    ppm_layout       // --ppm with a layout other than rgb24
};

// What the command line asks for. The paths and dimensions point into argv.
// Without options the format is the default one (FrameFormat{}).
struct CommandLine {
    FrameFormat format;
    bool ppm = false;  // a binary PPM header before each frame's pixels
    const char* input = nullptr;   // "-": standard input, frames until its end
    const char* output = nullptr;  // "-": standard output
    const char* width = nullptr;
    const char* height = nullptr;
    CommandLineError error = CommandLineError::none;
    const char* culprit = nullptr;
    const char* option = nullptr;
};

// Reads the options (each "--name value", "--name=value" or "--name") up to
// the first argument that does not start with "--", or past "--"; then
// exactly four arguments must remain. Options:
//   --matrix bt601|bt709|bt2020   --range limited|full   (either: a standard)
//   --nv21   --format rgb24|bgr24|rgba|bgra   --ppm   --stride N (1..INT_MAX)
// Touches nothing but its result, so it is tested and fuzzed on its own.
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace nuvira
