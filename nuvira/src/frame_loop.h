// The frames of a run: each read, converted and written before the next is
// read, in the same two buffers however long the stream.
#pragma once

#include <cstddef>

#include "command_line.h"
#include "frame_input.h"

namespace nuvira {

enum class FrameLoopError {
    none,
    output_is_input,   // the output is the input file itself: nothing read or written
    allocation,        // a frame buffer could not be mapped
    incomplete_input,  // a frame cut short (expected, got); the complete ones are written
    conversion,        // the kernel refused the frame
    open_output,       // the output could not be opened (after the first frame)
    write_output       // the output took fewer bytes, or could not be completed
};

struct FrameLoopResult {
    FrameLoopError error = FrameLoopError::none;
    std::size_t expected = 0, got = 0;  // of the frame cut short
    bool standard_output = false;       // the pixels went to standard output
};

// Converts the frames of `input` as the command line says, into its output:
// one frame from a file, frames until the end of a stream. The output is
// opened only once the first frame is read and converted. After the last
// frame the input is closed, then the output completed. The command line is
// one that parsed without error, whose layout check_frame_layout accepts and
// whose geometry resolve_geometry accepts; a frame is converted whole, or
// its rectangle, resized or not, into the geometry's output size.
FrameLoopResult convert_frames(const CommandLine& cl, FrameInput& input);

}  // namespace nuvira
