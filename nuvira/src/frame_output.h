// Where a run's pixels go, and the writes that send them.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "whole_file.h"

namespace nuvira {

// Standard output (an output of "-", or a path that leads to standard output
// itself: written through its path, /dev/stdout, /proc/self/fd/1 or the very
// file the shell redirected it to would get the success line among the
// pixels, or over their first bytes), or a file written whole: opened with
// the first frame, and an old one replaced only once the new one is complete
// (a failure before then discards it). A new file gets 0666 less the umask,
// as "wb" gives; a replaced one keeps its bits, and its owner and group where
// the user may give them.
struct FrameOutput {
    bool standard_output = false;
    bool opened = false;
    wholefile::WholeFile file;

    int fd() const { return standard_output ? STDOUT_FILENO : file.fd; }
};

// Opens the output a path names; false when a file cannot be opened.
bool open_frame_output(FrameOutput& out, const char* path);

// Completes the output: the file put in place, or standard output closed;
// false when anything written was lost.
bool finish_frame_output(FrameOutput& out);

// Writes all size bytes; returns false when the file took fewer.
bool write_all(int fd, const std::uint8_t* buf, std::size_t size);

// Closes standard output: false when anything written to it was lost (a full
// disk, a closed pipe, a file system that reports a failed write at close).
bool close_standard_output();

// Whether writing the output would write into the file the frames are read
// from (at input_fd): an output of "-" on the input's own file, or a path that
// leads to it (the input's name, a link to it, /dev/stdout redirected to it).
// Only a regular file, a block device or a FIFO is one body of bytes that
// reading and writing share: a stream would read its own pixels back and grow
// the file without end, a FIFO would be fed its own output, a frame written
// in place would overwrite what is still to be read, and a replaced file
// would lose the frame. A terminal, another character device or a socket is
// read and written as two streams (keyboard and screen, /dev/null, the two
// directions of a connection): an interactive "nuvira - - W H" has one
// terminal on both sides and must run.
bool output_is_input(const char* output, int input_fd);

}  // namespace nuvira
