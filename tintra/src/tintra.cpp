// tintra: shows a coloured title with text lines, a test pattern or a picture
// on the board's 240x240 SPI panel, or writes registers and waits for a key.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "image.h"
#include "key_wait.h"
#include "panel.h"
#include "report.h"

namespace {

using namespace tintra;

constexpr char version_text[] = "tintra " TINTRA_VERSION;  // the project version, from CMake

// A header number as a message shows it: a capped one as "1000000+".
std::array<char, 24> number_text(long value)
{
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), value >= image_number_cap ? "%ld+" : "%ld", value);
    return text;
}

// Reads the picture of `path` ("-": standard input) into `frame`. Returns
// exit_ok, or exit_usage after reporting what is wrong with the input.
int load_image(const char* path, FrameBuffer frame)
{
    const bool standard_input = std::strcmp(path, "-") == 0;
    const int fd = standard_input ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_errno("cannot open image '%s'", path);
        return exit_usage;
    }
    const ImageResult result = read_image(fd, frame);
    if (result.error == ImageError::read)
        report_errno("cannot read image '%s'", path);
    if (!standard_input)
        close(fd);
    switch (result.error) {
    case ImageError::none: return exit_ok;
    case ImageError::read: break;
    case ImageError::header: report("image '%s': bad PPM header", path); break;
    case ImageError::maxval:
        report("image '%s': maxval %s, only 255 is taken", path, number_text(result.maxval).data());
        break;
    case ImageError::size:
        report("image '%s': %sx%s is outside 1x1 to %dx%d", path,
               number_text(result.width).data(), number_text(result.height).data(),
               image_max_side, image_max_side);
        break;
    case ImageError::truncated:
        report("image '%s': truncated, %zu of %ld pixel bytes", path,
               result.bytes_read - result.header_bytes, 3 * result.width * result.height);
        break;
    case ImageError::not_an_image:
        report("image '%s': neither a P6 PPM nor 172800 bytes of 240x240 RGB24 (%zu bytes)", path,
               result.bytes_read);
        break;
    }
    return exit_usage;
}

// The whole run but for the end of standard output; returns the exit status.
int run(std::span<const char* const> args)
{
    const ModeChoice choice = choose_mode(args);
    switch (choice.mode) {
    case Mode::general_usage: std::fputs(general_usage_text, stderr); return exit_usage;
    case Mode::key_wait_usage: std::fputs(key_wait_usage_text, stderr); return exit_usage;
    case Mode::image_usage: std::fputs(image_usage_text, stderr); return exit_usage;
    case Mode::unknown_colour: report("unknown color '%s'", args[0]); return exit_usage;
    case Mode::version: std::puts(version_text); return exit_ok;  // checked at the end
    case Mode::key_wait: return run_key_wait(args.subspan(1));
    case Mode::diag:
    case Mode::text:
    case Mode::image: break;
    }

    DisplayRequest request;
    const std::optional<int> turns = read_rotation();
    if (!turns) {
        report("bad TINTRA_ROTATION '%s' (0, 90, 180 or 270)", std::getenv("TINTRA_ROTATION"));
        return exit_usage;
    }
    request.quarter_turns = *turns;
    if (choice.mode == Mode::diag) {
        request.mode = DisplayMode::diag;
        return run_display(request);
    }
    if (choice.mode == Mode::image) {
        // The whole input is read and checked before any device is opened.
        const std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[frame_bytes]());
        if (!image) {
            report("out of memory");
            return exit_device_failure;
        }
        const int status = load_image(args[1], FrameBuffer(image.get(), frame_bytes));
        if (status != exit_ok)
            return status;
        request.mode = DisplayMode::image;
        request.image = image.get();
        return run_display(request);
    }
    const std::vector<std::string_view> lines(args.begin() + 2, args.end());
    request.mode = DisplayMode::text;
    request.colour = choice.colour;
    request.title = args[1];
    request.lines = lines;
    return run_display(request);
}

// Closes standard output: what a mode wrote there must have gone out (a full
// disk, a closed pipe or descriptor). A failure is reported and ends an
// otherwise successful run with exit_device_failure; a run that failed
// already keeps its status.
int finish_standard_output(int status)
{
    const int error = close_output_stream(stdout);
    if (error == 0)
        return status;
    if (error > 0)
        report("cannot write standard output (%s)", std::strerror(error));
    else
        report("cannot write standard output");
    return status == exit_ok ? exit_device_failure : status;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::span<const char* const> args(argv + 1, argc > 0 ? argc - 1 : 0);
    return finish_standard_output(run(args));
}
