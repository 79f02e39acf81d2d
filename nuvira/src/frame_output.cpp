/*
 * Sends the pixels to standard output or to a file written whole. open_frame_output makes that
 * choice once, and its flag then selects both the descriptor for write_all and the way
 * finish_frame_output completes the output. convert_frames asks output_is_input before any of
 * these, while nothing has been opened for writing.
 */
#include "frame_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame_input.h"

namespace nuvira {

bool open_frame_output(FrameOutput& out, const char* path)
{
    out.standard_output =
        std::strcmp(path, "-") == 0 || wholefile::leads_to_open_file(path, STDOUT_FILENO);
    // For standard output the || stops here, so no file is opened.
    out.opened =
        out.standard_output || wholefile::open_whole_file(out.file, path, 0666, ".nuvira-",
                                                          wholefile::Attributes::keep_replaced);
    if (out.standard_output)
        widen_pipe(STDOUT_FILENO);
    return out.opened;
}

bool finish_frame_output(FrameOutput& out)
{
    return out.standard_output ? close_standard_output() : wholefile::commit_whole_file(out.file);
}

bool write_all(int fd, const std::uint8_t* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A pipe may take only part of the buffer; the next call continues from there.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool close_standard_output()
{
    bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    // fclose stands first so that the stream is closed even when the flush has already failed.
    return std::fclose(stdout) == 0 && written;
}

bool output_is_input(const char* output, int input_fd)
{
    struct stat input;
    if (fstat(input_fd, &input) != 0)
        return false;
    if (!S_ISREG(input.st_mode) && !S_ISBLK(input.st_mode) && !S_ISFIFO(input.st_mode))
        return false;
    if (std::strcmp(output, "-") == 0)
        return wholefile::same_open_file(input_fd, STDOUT_FILENO);
    return wholefile::leads_to_open_file(output, input_fd);
}

}  // namespace nuvira
