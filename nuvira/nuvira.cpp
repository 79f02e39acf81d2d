// nuvira: converts one raw NV12 frame from a file into packed 24-bit RGB.
//
//   nuvira <input_file> <output_file> <width> <height>
//
// Success prints "Conversion successful" on standard output and exits with 0;
// every failure writes one "Error: ..." line on standard error and exits with 1.
// The output file is created only once the frame has been read and converted.

#include "nv12_to_rgb.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

// Reads a dimension as atoi does (leading blanks, a sign, the leading digits;
// no digits give 0), but saturates out-of-range values instead of leaving them
// undefined, so a huge number is refused as too large on every platform.
int parse_dimension(const char* text)
{
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        print_usage(argc > 0 && argv[0] != nullptr ? argv[0] : "nuvira");
        return 1;
    }
    const char* input_path = argv[1];
    const char* output_path = argv[2];
    int width = parse_dimension(argv[3]);
    int height = parse_dimension(argv[4]);

    switch (check_frame_size(width, height)) {
    case FrameSizeCheck::ok:
        break;
    case FrameSizeCheck::not_positive:
        std::fprintf(stderr, "Error: Invalid dimensions. Width and height must be positive.\n");
        return 1;
    case FrameSizeCheck::odd:
        std::fprintf(stderr, "Error: Invalid dimensions. Width and height must be even.\n");
        return 1;
    case FrameSizeCheck::too_large:
        std::fprintf(stderr, "Error: Invalid dimensions. Width x height x 3 must not exceed %d bytes.\n",
                     INT_MAX);
        return 1;
    }

    File input(std::fopen(input_path, "rb"));
    if (!input) {
        std::fprintf(stderr, "Error: Cannot open input file '%s'\n", input_path);
        return 1;
    }

    std::size_t input_size = nv12_frame_bytes(width, height);
    std::size_t output_size = rgb_frame_bytes(width, height);
    Buffer nv12(static_cast<std::uint8_t*>(std::malloc(input_size)));
    Buffer rgb(nv12 ? static_cast<std::uint8_t*>(std::malloc(output_size)) : nullptr);
    if (!nv12 || !rgb) {
        std::fprintf(stderr, "Error: Memory allocation failed\n");
        return 1;
    }

    std::size_t got = std::fread(nv12.get(), 1, input_size, input.get());
    input.reset();
    if (got < input_size) {
        std::fprintf(stderr, "Error: Incomplete input file. Expected %zu bytes, got %zu bytes\n",
                     input_size, got);
        return 1;
    }

    if (nv12_to_rgb(nv12.get(), rgb.get(), width, height) != 0) {
        std::fprintf(stderr, "Error: Conversion failed\n");
        return 1;
    }

    std::FILE* output = std::fopen(output_path, "wb");
    if (output == nullptr) {
        std::fprintf(stderr, "Error: Cannot open output file '%s'\n", output_path);
        return 1;
    }
    std::size_t written = std::fwrite(rgb.get(), 1, output_size, output);
    // A failed close can mean buffered bytes never reached the file.
    if (std::fclose(output) != 0 || written < output_size) {
        std::fprintf(stderr, "Error: Failed to write all data to output file\n");
        return 1;
    }

    std::printf("Conversion successful\n");
    return 0;
}
