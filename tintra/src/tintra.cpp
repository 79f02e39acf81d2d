// tintra: shows a coloured title with text lines, a test pattern or a picture
// on the board's SPI panel (240x240, or the module TINTRA_PANEL names), or
// writes registers and waits for a key.
//
// A run reads its settings once, from the arguments and the environment, and
// refuses what it cannot run before anything else; a display run then makes
// its picture, opens the panel's devices and sends the picture, and a stream
// run does so for its first picture and updates the panel for each after it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "command_line.h"
#include "key_wait.h"
#include "panel.h"
#include "picture.h"
#include "report.h"
#include "stream.h"

namespace {

using namespace tintra;

constexpr char version_text[] = "tintra " TINTRA_VERSION;  // the project version, from CMake

// What the settings refuse, reported: the status of a run that ends here,
// or empty when the run goes on.
std::optional<int> refuse(const Settings& settings)
{
    switch (settings.mode) {
    case Mode::general_usage: std::fputs(general_usage_text, stderr); return exit_usage;
    case Mode::key_wait_usage: std::fputs(key_wait_usage_text, stderr); return exit_usage;
    case Mode::image_usage: std::fputs(image_usage_text, stderr); return exit_usage;
    case Mode::stream_usage: std::fputs(stream_usage_text, stderr); return exit_usage;
    case Mode::unknown_colour:
        report("unknown color '%s'", settings.first_argument);
        return exit_usage;
    case Mode::version:
    case Mode::help: return std::nullopt;
    case Mode::key_wait: break;
    case Mode::text:
    case Mode::diag:
    case Mode::image:
    case Mode::stream:
        if (!settings.quarter_turns) {
            report("bad TINTRA_ROTATION '%s' (0, 90, 180 or 270)", settings.rotation_text);
            return exit_usage;
        }
        if (settings.panel.error == PanelGeometryError::malformed) {
            report("bad TINTRA_PANEL '%s' (WxH or WxH+X+Y: W columns from X, H rows from Y)",
                   settings.panel_text);
            return exit_usage;
        }
        if (settings.panel.error == PanelGeometryError::too_large) {
            report("bad TINTRA_PANEL '%s' (X+W at most %d, Y+H at most %d: the controller's "
                   "%dx%d memory)",
                   settings.panel_text, memory_columns, memory_rows, memory_columns, memory_rows);
            return exit_usage;
        }
        if (settings.wiring.refused_spi_speed != nullptr) {
            report("bad TINTRA_SPI_HZ '%s' (1 to %u Hz, digits only)",
                   settings.wiring.refused_spi_speed, static_cast<unsigned>(max_spi_speed_hz));
            return exit_usage;
        }
        return std::nullopt;
    }
    const KeyWaitArgs& key_wait = settings.key_wait;
    switch (key_wait.error) {
    case KeyWaitArgError::none: break;
    case KeyWaitArgError::usage: std::fputs(key_wait_usage_text, stderr); return exit_usage;
    case KeyWaitArgError::bad_line: report("bad line '%s'", key_wait.offending); return exit_usage;
    case KeyWaitArgError::pairs:
        report("register args must be addr/value pairs");
        return exit_usage;
    case KeyWaitArgError::bad_register:
        report("bad register value '%s'", key_wait.offending);
        return exit_usage;
    }
    if (settings.key_line.bad_variable != nullptr) {
        report("bad %s '%s'", settings.key_line.bad_variable, settings.key_line.bad_value);
        return exit_usage;
    }
    return std::nullopt;
}

// A text, diag or image run: the picture is made first, so that a picture
// that cannot be made (no memory for the frame, an image that cannot be
// read or is none tintra takes) ends every mode alike, before any device.
// The wiring's refused lines are named next, before the first device is
// opened, so that a typo is seen even when a device then fails.
int run_display(const Settings& settings)
{
    const PanelLayout layout = panel_layout(settings.panel.geometry, *settings.quarter_turns);
    const std::size_t bytes = frame_bytes_of(layout.shape);
    const std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[bytes]());
    if (!pixels) {
        report("out of memory");
        return exit_device_failure;
    }
    const FrameBuffer frame(pixels.get(), bytes);
    const int status = make_picture(settings, frame, layout.shape);
    if (status != exit_ok)
        return status;
    report_refused_lines(settings.wiring);
    // The panel's descriptors live until the process ends (see Panel).
    Panel panel;
    if (open_panel(settings.wiring, panel) != exit_ok)
        return exit_device_failure;
    return show_frame(panel, layout, frame);
}

// The whole run but for the end of standard output; returns the exit status.
int run(const Settings& settings)
{
    if (const std::optional<int> status = refuse(settings))
        return *status;
    if (settings.mode == Mode::version) {
        std::puts(version_text);  // checked at the end
        return exit_ok;
    }
    if (settings.mode == Mode::help) {
        std::fputs(general_usage_text, stdout);
        std::fputs(more_modes_usage_text, stdout);
        return exit_ok;
    }
    if (settings.mode == Mode::key_wait)
        return run_key_wait(settings.key_wait.request, settings.key_line.options);
    if (settings.mode == Mode::stream)
        return run_stream(settings);
    return run_display(settings);  // text, diag or image: refuse ended every other mode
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
    // The settings keep the text lines in a vector: where memory for it
    // cannot be had, the run ends as it does without memory for the frame.
    try {
        const Settings settings = read_settings(args);
        return finish_standard_output(run(settings));
    } catch (const std::bad_alloc&) {
        report("out of memory");
        return finish_standard_output(exit_device_failure);
    }
}
