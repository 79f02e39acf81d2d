// Where a run's frames come from, and the reads that fill a frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvira {

// Standard input (an input of "-": frames until its end), or a named file
// (one frame; bytes after it are ignored). A named file's descriptor is the
// input's own and closed with it; standard input is closed by close() alone.
class FrameInput {
public:
    FrameInput() = default;
    FrameInput(int fd, bool stream, bool owned) : fd_(fd), stream_(stream), owned_(owned) {}
    FrameInput(const FrameInput&) = delete;
    FrameInput& operator=(const FrameInput&) = delete;
    ~FrameInput();

    int fd() const { return fd_; }
    bool stream() const { return stream_; }

    // Closes the descriptor, standard input's too.
    void close();

private:
    int fd_ = -1;
    bool stream_ = false;
    bool owned_ = false;
};

// The input a path names ("-": standard input); its fd() is -1 where a file
// cannot be opened. (Returned as a value made in place: FrameInput is never
// copied or moved.)
FrameInput open_frame_input(const char* path);

// Reads up to size bytes into buf; returns the count read, short at end of
// file or on a read error.
std::size_t read_up_to(int fd, std::uint8_t* buf, std::size_t size);

// A pipe the frames pass through gets room for a megabyte (its default is
// 64 KiB) so that each frame crosses in a few large copies, not in thousands
// of small ones with a switch between the processes at each. The pipe's
// capacity alone changes, not what passes through it; the kernel refuses a
// size over the user's limits, and the pipe then stays as it was. Anything
// but a pipe is left as it is.
void widen_pipe(int fd);

}  // namespace nuvira
