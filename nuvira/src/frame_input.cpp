/*
 * Opens the source of the frames and gathers short reads into one count, which the caller compares
 * with the frame's size to tell a full frame from the end.
 */
#include "frame_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvira {

FrameInput::~FrameInput()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

void FrameInput::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Keeps the destructor from closing the same number twice, when it may already belong to
    // another file.
    fd_ = -1;
}

FrameInput open_frame_input(const char* path)
{
    if (std::strcmp(path, "-") == 0)
        return FrameInput(STDIN_FILENO, true, false);
    return FrameInput(open(path, O_RDONLY | O_CLOEXEC), false, true);
}

std::size_t read_up_to(int fd, std::uint8_t* buf, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes gathered before an end of file or an error still count.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void widen_pipe(int fd)
{
#ifdef F_SETPIPE_SZ
    constexpr int pipe_bytes = 1 << 20;
    int capacity = fcntl(fd, F_GETPIPE_SZ);
    if (capacity > 0 && capacity < pipe_bytes)
        (void)fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
#else
    (void)fd;
#endif
}

}  // namespace nuvira
