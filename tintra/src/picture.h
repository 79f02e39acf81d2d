// The picture of a display mode, made into the in-memory frame before any
// device is opened: the text, the test pattern, or the image read whole.
#pragma once

#include "command_line.h"
#include "render.h"

namespace tintra {

// Draws the picture of settings.mode (text, diag or image) into `frame` of
// `shape`, which must be all zero (black). An image is read from its file or
// standard input and checked whole. Returns exit_ok, or exit_usage after
// reporting what is wrong with the image.
int make_picture(const Settings& settings, FrameBuffer frame, FrameShape shape);

}  // namespace tintra
