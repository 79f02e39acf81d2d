// nuvira: converts one raw NV12 frame from a file into packed 24-bit RGB.
//
//   nuvira <input_file> <output_file> <width> <height>
//
// Success prints "Conversion successful" on standard output and exits with 0;
// every failure writes one "Error: ..." line on standard error and exits with 1,
// a failed write of that line included. The output file is opened only once the
// frame has been read and converted, and an old one is replaced only once the
// new one is complete. An output file that is standard output itself (as
// /dev/stdout) gets the pixels alone, and the success line goes to standard
// error.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Closes standard output: false when anything written to it was lost (a full
// disk, a closed pipe, a file system that reports a failed write at close).
bool close_standard_output()
{
    bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    return std::fclose(stdout) == 0 && written;
}

// Writes the frame to standard output, which is the output file, and closes it.
// The success line then goes to standard error.
int write_to_standard_output(const std::uint8_t* rgb, std::size_t size)
{
    if (!write_all(STDOUT_FILENO, rgb, size) || !close_standard_output()) {
        std::fprintf(stderr, "Error: Failed to write all data to output file\n");
        return 1;
    }
    std::fprintf(stderr, "Conversion successful\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace nuvira;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // The toolkit's version, from CMake; a line that cannot be written fails.
        if (std::puts("nuvira " NUVIRA_VERSION) < 0 || std::fflush(stdout) != 0)
            return 1;
        return 0;
    }
    if (argc != 5) {
        print_usage(argc > 0 && argv[0] != nullptr ? argv[0] : "nuvira");
        return 1;
    }
    const char* input_path = argv[1];
    const char* output_path = argv[2];
    int width = parse_dimension(argv[3]);
    int height = parse_dimension(argv[4]);

    switch (check_frame_size(width, height)) {
    case FrameSizeCheck::ok: break;
    case FrameSizeCheck::not_positive:
        std::fprintf(stderr, "Error: Invalid dimensions. Width and height must be positive.\n");
        return 1;
    case FrameSizeCheck::odd:
        std::fprintf(stderr, "Error: Invalid dimensions. Width and height must be even.\n");
        return 1;
    case FrameSizeCheck::too_large:
        std::fprintf(stderr,
                     "Error: Invalid dimensions. Width x height x 3 must not exceed %d bytes.\n",
                     INT_MAX);
        return 1;
    }

    Descriptor input(open(input_path, O_RDONLY | O_CLOEXEC));
    if (input.fd < 0) {
        std::fprintf(stderr, "Error: Cannot open input file '%s'\n", input_path);
        return 1;
    }

    std::size_t input_size = nv12_frame_bytes(width, height);
    std::size_t output_size = rgb_frame_bytes(width, height);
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

    // One read call for a regular file, straight into the frame buffer; the
    // kernel faults in the pages it fills, so a short file touches no more.
    std::size_t got = read_up_to(input.fd, nv12.data(), input_size);
    close(input.fd);
    input.fd = -1;
    if (got < input_size) {
        std::fprintf(stderr, "Error: Incomplete input file. Expected %zu bytes, got %zu bytes\n",
                     input_size, got);
        return 1;
    }

    rgb.prefault();
    if (nv12_to_rgb(nv12.data(), rgb.data(), width, height) != 0) {
        std::fprintf(stderr, "Error: Conversion failed\n");
        return 1;
    }

    // An output path that leads to standard output itself (/dev/stdout,
    // /proc/self/fd/1, or the very file the shell redirected it to): written
    // through its path, it would get the success line among the pixels, or
    // over their first bytes.
    if (wholefile::leads_to_open_file(output_path, STDOUT_FILENO))
        return write_to_standard_output(rgb.data(), output_size);

    // Opened only now; an old output is replaced only once the new one is
    // complete (a failure discards it with `output`).
    // A new file gets 0666 less the umask, as "wb" gives; a replaced one keeps
    // its bits, and its owner and group where the user may give them.
    wholefile::WholeFile output;
    if (!wholefile::open_whole_file(output, output_path, 0666, ".nuvira-",
                                    wholefile::Attributes::keep_replaced)) {
        std::fprintf(stderr, "Error: Cannot open output file '%s'\n", output_path);
        return 1;
    }
    if (!write_all(output.fd, rgb.data(), output_size) || !wholefile::commit_whole_file(output)) {
        std::fprintf(stderr, "Error: Failed to write all data to output file\n");
        return 1;
    }

    std::printf("Conversion successful\n");
    if (!close_standard_output()) {
        std::fprintf(stderr, "Error: Failed to write to standard output\n");
        return 1;
    }
    return 0;
}
