// Stream mode: pictures from a file or standard input, shown on the panel
// one after another. The panel is started once, for the first picture; each
// later one goes out as the update from the picture before it.
#pragma once

#include "command_line.h"

namespace tintra {

// Runs stream mode with `settings` (their rotation taken, their wiring
// read). Every picture is read and checked whole before any of its bytes go
// to the panel, and the first before any device is opened; two frames are
// held, the picture shown and the next. SIGINT and SIGTERM are held off
// while a picture goes out and act between pictures and while the next is
// awaited, as the signal's action says (by default the process ends by the
// signal). Returns exit_ok once the input has ended after a whole picture;
// exit_usage when nothing was touched (the input cannot be opened, holds
// no picture, or its first picture is none that image mode takes);
// exit_device_failure for no memory, a device failure that ends the run
// (as a display run's), or a later picture that is none that image mode
// takes (the panel keeps the one before). Each failure is reported.
int run_stream(const Settings& settings);

}  // namespace tintra
