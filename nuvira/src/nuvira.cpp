// nuvira: converts raw NV12 frames into packed RGB.
//
//   nuvira [options] <input_file> <output_file> <width> <height>
//
// Options (command_line.h) choose a colour standard and range, NV21, the
// output layout, a PPM header and the input's row stride. An input of "-"
// is standard input, read frame after frame until its end, each frame
// converted and written before the next is read; an output of "-" is
// standard output.
// Success prints "Conversion successful" on standard output and exits with 0;
// every failure writes one "Error: ..." line on standard error and exits with 1,
// a failed write of that line included. The output file is opened only once the
// frame has been read and converted, and an old one is replaced only once the
// new one is complete. An output file that is standard output itself (as
// /dev/stdout) gets the pixels alone, and the success line goes to standard
// error. An output that is the input file itself is refused.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "dimension_argument.h"
#include "nv12_to_rgb.h"
#include "whole_file.h"

namespace {

void print_usage(const char* name)
{
    std::printf("Usage: %s <input_file> <output_file> <width> <height>\n", name);
    std::printf("Convert NV12 format image to RGB format\n");
    std::printf("\n");
    std::printf("Arguments:\n");
    std::printf("  input_file    Input file in NV12 format\n");
    std::printf("  output_file   Output file for RGB data\n");
    std::printf("  width         Image width in pixels\n");
    std::printf("  height        Image height in pixels\n");
}

// A file descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// A frame buffer in its own anonymous mapping, unmapped when it goes out of
// scope. A fresh multi-megabyte buffer costs one page fault per 4 KiB page on
// first touch, which on small boards and virtual machines costs more than the
// conversion itself. So the buffer is aligned to 2 MiB and asked for huge
// pages (one fault per 2 MiB where the kernel offers transparent huge pages),
// and prefault() maps its pages in one call where the kernel can (Linux 5.14+)
// instead of one fault at a time. Both are hints: where they fail, pages
// simply fault in on first use.
class FrameBuffer {
public:
    static constexpr std::size_t huge_page = std::size_t(2) << 20;

    explicit FrameBuffer(std::size_t size) : size_(size)
    {
        // size <= INT32_MAX, so rounded + huge_page fits even a 32-bit size_t.
        std::size_t rounded = (size + huge_page - 1) / huge_page * huge_page;
        std::size_t length = rounded + huge_page;
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        base_ = p;
        length_ = length;
        std::uintptr_t at =
            (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
        data_ = reinterpret_cast<std::uint8_t*>(at);
        // The hint covers whole huge pages, or the last one could not be huge.
#ifdef MADV_HUGEPAGE
        madvise(data_, rounded, MADV_HUGEPAGE);
#endif
    }
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer()
    {
        if (base_ != nullptr)
            munmap(base_, length_);
    }

    std::uint8_t* data() const
    {
        return data_;
    }

    void prefault() const
    {
#ifdef MADV_POPULATE_WRITE
        madvise(data_, size_, MADV_POPULATE_WRITE);
#endif
    }

private:
    std::size_t size_;
    void* base_ = nullptr;
    std::size_t length_ = 0;
    std::uint8_t* data_ = nullptr;
};

// Reads up to size bytes into buf; returns the count read, short at end of
// file or on a read error.
std::size_t read_up_to(int fd, std::uint8_t* buf, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Writes all size bytes; returns false when the file took fewer.
bool write_all(int fd, const std::uint8_t* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A pipe the frames pass through gets room for a megabyte (its default is
// 64 KiB) so that each frame crosses in a few large copies, not in thousands
// of small ones with a switch between the processes at each. The pipe's
// capacity alone changes, not what passes through it; the kernel refuses a
// size over the user's limits, and the pipe then stays as it was.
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

// Closes standard output: false when anything written to it was lost (a full
// disk, a closed pipe, a file system that reports a failed write at close).
bool close_standard_output()
{
    bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    return std::fclose(stdout) == 0 && written;
}

// Reports a command line nuvira cannot run; returns the exit status.
int report_command_line(const nuvira::CommandLine& cl, const char* name)
{
    using nuvira::CommandLineError;
    switch (cl.error) {
    case CommandLineError::none: return 0;
    case CommandLineError::usage:
        print_usage(name);
        // Its status is 1 either way; a usage text that was lost says so.
        if (!close_standard_output())
            std::fprintf(stderr, "Error: Failed to write to standard output\n");
        break;
    case CommandLineError::unknown_option:
        std::fprintf(stderr, "Error: Unknown option '%s'\n", cl.culprit);
        break;
    case CommandLineError::missing_value:
        std::fprintf(stderr, "Error: Option '%s' needs a value\n", cl.culprit);
        break;
    case CommandLineError::bad_value:
        std::fprintf(stderr, "Error: Invalid value '%s' for option '%s'\n", cl.culprit, cl.option);
        break;
    case CommandLineError::ppm_layout:
        std::fprintf(stderr, "Error: Option '--ppm' needs the rgb24 format\n");
        break;
    }
    return 1;
}

// Reports dimensions the format cannot take; returns the exit status.
int report_frame_size(nuvira::FrameSizeCheck check)
{
    using nuvira::FrameSizeCheck;
    switch (check) {
    case FrameSizeCheck::ok: return 0;
    case FrameSizeCheck::not_positive:
        std::fprintf(stderr, "Error: Invalid dimensions. Width and height must be positive.\n");
        break;
    case FrameSizeCheck::odd:
        std::fprintf(stderr, "Error: Invalid dimensions. Width and height must be even.\n");
        break;
    case FrameSizeCheck::too_large:
        std::fprintf(stderr,
                     "Error: Invalid dimensions. Width x height x 3 must not exceed %d bytes.\n",
                     INT_MAX);
        break;
    case FrameSizeCheck::stride_too_small:
        std::fprintf(stderr, "Error: Invalid stride. The stride must be at least the width.\n");
        break;
    case FrameSizeCheck::layout_too_large:
        std::fprintf(stderr,
                     "Error: Invalid dimensions. The input and output frames must not exceed %d "
                     "bytes.\n",
                     INT_MAX);
        break;
    }
    return 1;
}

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

// Where the pixels go: standard output (an output of "-", or a path that
// leads to standard output itself: written through its path, /dev/stdout,
// /proc/self/fd/1 or the very file the shell redirected it to would get the
// success line among the pixels, or over their first bytes), or a file
// written whole: opened with the first frame, and an old one replaced only
// once the new one is complete (a failure before then discards it).
// A new file gets 0666 less the umask, as "wb" gives; a replaced one keeps
// its bits, and its owner and group where the user may give them.
struct Output {
    bool standard_output = false;
    bool opened = false;
    wholefile::WholeFile file;

    int fd() const { return standard_output ? STDOUT_FILENO : file.fd; }
};

bool open_output(Output& out, const char* path)
{
    out.standard_output =
        std::strcmp(path, "-") == 0 || wholefile::leads_to_open_file(path, STDOUT_FILENO);
    out.opened = out.standard_output ||
                 wholefile::open_whole_file(out.file, path, 0666, ".nuvira-",
                                            wholefile::Attributes::keep_replaced);
    if (out.standard_output)
        widen_pipe(STDOUT_FILENO);
    return out.opened;
}

// Completes the output: the file put in place, or standard output closed.
bool finish_output(Output& out)
{
    return out.standard_output ? close_standard_output() : wholefile::commit_whole_file(out.file);
}

// The binary PPM header of one frame ("P6", width, height, 255); returns its
// length.
int ppm_header(char* buf, std::size_t size, int width, int height)
{
    return std::snprintf(buf, size, "P6\n%d %d\n255\n", width, height);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace nuvira;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // The toolkit's version, from CMake; a line that cannot be written fails.
        if (std::puts("nuvira " NUVIRA_VERSION) < 0 || !close_standard_output()) {
            std::fprintf(stderr, "Error: Failed to write to standard output\n");
            return 1;
        }
        return 0;
    }
    const CommandLine cl = parse_command_line(argc, argv);
    if (cl.error != CommandLineError::none)
        return report_command_line(cl, argc > 0 && argv[0] != nullptr ? argv[0] : "nuvira");
    const FrameFormat& format = cl.format;
    int width = parse_dimension(cl.width);
    int height = parse_dimension(cl.height);
    if (int status = report_frame_size(check_frame_layout(format, width, height)); status != 0)
        return status;

    // Standard input is read frame after frame until its end; a file gives
    // one frame, and bytes after it are ignored.
    const bool stream = std::strcmp(cl.input, "-") == 0;
    Descriptor input(stream ? -1 : open(cl.input, O_RDONLY | O_CLOEXEC));
    if (!stream && input.fd < 0) {
        std::fprintf(stderr, "Error: Cannot open input file '%s'\n", cl.input);
        return 1;
    }
    const int input_fd = stream ? STDIN_FILENO : input.fd;
    // Refused before anything is read or written, so the file stays as it was.
    if (output_is_input(cl.output, input_fd)) {
        std::fprintf(stderr, "Error: Output file '%s' is the input file\n", cl.output);
        return 1;
    }
    widen_pipe(input_fd);

    // The output buffer holds the PPM header in front of the pixels, so a
    // frame goes out in one write.
    char header[64] = "";
    const std::size_t header_size =
        cl.ppm ? static_cast<std::size_t>(ppm_header(header, sizeof header, width, height)) : 0;
    const std::size_t input_size = input_frame_bytes(format, width, height);
    const std::size_t output_size = header_size + output_frame_bytes(format, width, height);
    FrameBuffer nv12(input_size);
    if (nv12.data() == nullptr) {
        std::fprintf(stderr, "Error: Memory allocation failed\n");
        return 1;
    }
    FrameBuffer rgb(output_size);
    if (rgb.data() == nullptr) {
        std::fprintf(stderr, "Error: Memory allocation failed\n");
        return 1;
    }
    std::memcpy(rgb.data(), header, header_size);
    rgb.prefault();

    // Each frame is read, converted and written before the next is read, in
    // the same two buffers however long the stream.
    Output output;
    for (std::size_t frames = 0;; ++frames) {
        // One read call for a regular file, straight into the frame buffer;
        // the kernel faults in the pages it fills, so a short file touches
        // no more.
        std::size_t got = read_up_to(input_fd, nv12.data(), input_size);
        if (stream && frames > 0 && got == 0)
            break;
        if (got < input_size) {
            // The complete frames before a cut-short one stay written.
            if (output.opened && !finish_output(output)) {
                std::fprintf(stderr, "Error: Failed to write all data to output file\n");
                return 1;
            }
            std::fprintf(stderr, "Error: Incomplete input file. Expected %zu bytes, got %zu bytes\n",
                         input_size, got);
            return 1;
        }
        if (convert_frame(format, nv12.data(), rgb.data() + header_size, width, height) != 0) {
            std::fprintf(stderr, "Error: Conversion failed\n");
            return 1;
        }
        // Opened only now, once the first frame is read and converted.
        if (!output.opened && !open_output(output, cl.output)) {
            std::fprintf(stderr, "Error: Cannot open output file '%s'\n", cl.output);
            return 1;
        }
        if (!write_all(output.fd(), rgb.data(), output_size)) {
            std::fprintf(stderr, "Error: Failed to write all data to output file\n");
            return 1;
        }
        if (!stream)
            break;
    }
    if (stream)
        close(STDIN_FILENO);
    else {
        close(input.fd);
        input.fd = -1;
    }
    if (!finish_output(output)) {
        std::fprintf(stderr, "Error: Failed to write all data to output file\n");
        return 1;
    }
    // With the pixels on standard output, the success line goes to standard
    // error.
    if (output.standard_output) {
        std::fprintf(stderr, "Conversion successful\n");
        return 0;
    }
    std::printf("Conversion successful\n");
    if (!close_standard_output()) {
        std::fprintf(stderr, "Error: Failed to write to standard output\n");
        return 1;
    }
    return 0;
}
