// nuvira: converts raw NV12 frames into packed RGB.
//
//   nuvira [options] <input_file> <output_file> <width> <height>
//   nuvira --help | --version
//
// Options (command_line.h) choose a colour standard and range, NV21, the
// output layout, a PPM header, the input's row stride, and a rectangle of the
// frame and the size it is resized to (frame_geometry.h). An input of "-"
// is standard input, read frame after frame until its end, each frame
// converted and written before the next is read (frame_loop.h); an output of
// "-" is standard output.
// Success prints "Conversion successful" on standard output and exits with 0;
// every failure writes one "Error: ..." line on standard error and exits with 1,
// a failed write of that line included. The output file is opened only once the
// frame has been read and converted, and an old one is replaced only once the
// new one is complete. An output file that is standard output itself (as
// /dev/stdout) gets the pixels alone, and the success line goes to standard
// error. An output that is the input file itself is refused.

#include <climits>
#include <cstdio>

#include "command_line.h"
#include "frame_geometry.h"
#include "frame_input.h"
#include "frame_loop.h"
#include "frame_output.h"
#include "nv12_to_rgb.h"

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

// The usage text, then the options.
void print_help(const char* name)
{
    print_usage(name);
    std::printf("\n");
    std::printf("Options, before the arguments:\n");
    std::printf("  --matrix bt601|bt709|bt2020      colour standard (alone: limited range)\n");
    std::printf("  --range limited|full             luma and chroma range (alone: bt601)\n");
    std::printf("  --nv21                           chroma plane holds V before U\n");
    std::printf("  --format rgb24|bgr24|rgba|bgra   output pixel layout (default rgb24)\n");
    std::printf("  --ppm                            PPM header before each frame (rgb24 only)\n");
    std::printf("  --stride N                       input rows N bytes apart (N >= width)\n");
    std::printf("  --crop X,Y,W,H                   convert only that rectangle (all even)\n");
    std::printf("  --scale WxH                      resize to W x H (even, 2 to 8192)\n");
    std::printf("  --fill WxH                       the largest centred W:H crop, resized to it\n");
    std::printf("  --                               end of the options\n");
    std::printf("  --help                           this text, alone\n");
    std::printf("  --version                        the version, alone\n");
    std::printf("\n");
    std::printf("An input_file of - reads frames from standard input until its end;\n");
    std::printf("an output_file of - writes to standard output.\n");
}

// The status of a run that printed only text: 1, with the failure said, when
// standard output did not take it.
int finish_text()
{
    if (!nuvira::close_standard_output()) {
        std::fprintf(stderr, "Error: Failed to write to standard output\n");
        return 1;
    }
    return 0;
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
        finish_text();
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
    case CommandLineError::scale_and_fill:
        std::fprintf(stderr, "Error: Options '--scale' and '--fill' cannot be given together\n");
        break;
    }
    return 1;
}

// Reports a crop, scale or fill the frame cannot take; returns the exit status.
int report_geometry(nuvira::GeometryCheck check, const nuvira::CommandLine& cl)
{
    using nuvira::GeometryCheck;
    const nuvira::GeometryRequest& g = cl.geometry;
    switch (check) {
    case GeometryCheck::ok: return 0;
    case GeometryCheck::crop_not_positive:
        std::fprintf(stderr, "Error: Invalid crop. The width and height must be positive.\n");
        break;
    case GeometryCheck::crop_odd:
        std::fprintf(stderr, "Error: Invalid crop. X, Y, width and height must be even.\n");
        break;
    case GeometryCheck::crop_outside:
        std::fprintf(stderr,
                     "Error: Invalid crop. The rectangle must lie inside the %dx%d frame.\n",
                     cl.width, cl.height);
        break;
    case GeometryCheck::scale_size:
        std::fprintf(stderr,
                     "Error: Invalid size %dx%d for option '%s'. Width and height must be even, "
                     "from 2 to %d.\n",
                     g.width, g.height, g.fill ? "--fill" : "--scale", nuvira::largest_scaled_side);
        break;
    case GeometryCheck::fill_empty:
        std::fprintf(stderr,
                     "Error: Invalid fill. The %s has no even rectangle of the shape %dx%d "
                     "that is 2x2 or larger.\n",
                     g.crop ? "crop" : "frame", g.width, g.height);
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

// Reports the end of the frames; returns the exit status.
int report_frames(const nuvira::FrameLoopResult& result, const char* output)
{
    using nuvira::FrameLoopError;
    switch (result.error) {
    case FrameLoopError::none:
        // With the pixels on standard output, the success line goes to
        // standard error.
        if (result.standard_output) {
            std::fprintf(stderr, "Conversion successful\n");
            return 0;
        }
        std::printf("Conversion successful\n");
        return finish_text();
    case FrameLoopError::output_is_input:
        std::fprintf(stderr, "Error: Output file '%s' is the input file\n", output);
        break;
    case FrameLoopError::allocation:
        std::fprintf(stderr, "Error: Memory allocation failed\n");
        break;
    case FrameLoopError::incomplete_input:
        std::fprintf(stderr, "Error: Incomplete input file. Expected %zu bytes, got %zu bytes\n",
                     result.expected, result.got);
        break;
    case FrameLoopError::conversion: std::fprintf(stderr, "Error: Conversion failed\n"); break;
    case FrameLoopError::open_output:
        std::fprintf(stderr, "Error: Cannot open output file '%s'\n", output);
        break;
    case FrameLoopError::write_output:
        std::fprintf(stderr, "Error: Failed to write all data to output file\n");
        break;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace nuvira;
    const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "nuvira";
    const CommandLine cl = parse_command_line(argc, argv);
    if (cl.error != CommandLineError::none)
        return report_command_line(cl, name);
    if (cl.request == Request::version) {
        // The toolkit's version, from CMake; a line that cannot be written fails.
        if (std::puts("nuvira " NUVIRA_VERSION) < 0) {
            std::fprintf(stderr, "Error: Failed to write to standard output\n");
            return 1;
        }
        return finish_text();
    }
    if (cl.request == Request::help) {
        print_help(name);
        return finish_text();
    }
    if (int status = report_frame_size(check_frame_layout(cl.format, cl.width, cl.height));
        status != 0)
        return status;
    FrameGeometry geometry;
    if (int status =
            report_geometry(resolve_geometry(cl.geometry, cl.width, cl.height, geometry), cl);
        status != 0)
        return status;
    FrameInput input = open_frame_input(cl.input);
    if (input.fd() < 0) {
        std::fprintf(stderr, "Error: Cannot open input file '%s'\n", cl.input);
        return 1;
    }
    return report_frames(convert_frames(cl, input), cl.output);
}
