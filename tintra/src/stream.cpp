#include "stream.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "frame_change.h"
#include "panel.h"
#include "picture_stream.h"
#include "report.h"

namespace tintra {

namespace {

// What is wrong with picture `number` of `path`, in image mode's words.
// Call it straight after the read: a read error's text is errno's.
void report_picture(const char* path, unsigned long number, const ImageResult& result,
                    FrameShape shape)
{
    switch (result.error) {
    case ImageError::none: break;
    case ImageError::read: report_errno("cannot read picture %lu of '%s'", number, path); break;
    case ImageError::header: report("picture %lu of '%s': bad PPM header", number, path); break;
    case ImageError::maxval:
        report("picture %lu of '%s': maxval %s, only 255 is taken", number, path,
               image_number_text(result.maxval).data());
        break;
    case ImageError::size:
        report("picture %lu of '%s': %sx%s is outside 1x1 to %dx%d", number, path,
               image_number_text(result.width).data(), image_number_text(result.height).data(),
               image_max_side, image_max_side);
        break;
    case ImageError::truncated:
        if (result.ppm)
            report("picture %lu of '%s': truncated, %zu of %ld pixel bytes", number, path,
                   result.bytes_read - result.header_bytes, 3 * result.width * result.height);
        else
            report("picture %lu of '%s': truncated, %zu of %zu bytes", number, path,
                   result.bytes_read, raw_image_bytes_of(shape));
        break;
    case ImageError::not_an_image:
        report("picture %lu of '%s': neither a P6 PPM nor %zu bytes of %dx%d RGB24 (%zu bytes)",
               number, path, raw_image_bytes_of(shape), shape.width, shape.height,
               result.bytes_read);
        break;
    }
}

// The stream's descriptor: standard input, or the file opened, closed at
// the end of the run.
struct StreamFile {
    int fd = -1;
    bool owned = false;
    StreamFile() = default;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    ~StreamFile()
    {
        if (owned)
            close(fd);
    }
};

// The signals that end a stream: blocked while the run works (`working`),
// and as they were inherited (`waiting`) while it waits for input.
struct EndingSignals {
    sigset_t working;
    sigset_t waiting;
};

void hold_ending_signals(EndingSignals& signals)
{
    sigprocmask(SIG_BLOCK, nullptr, &signals.waiting);
    signals.working = signals.waiting;
    sigaddset(&signals.working, SIGINT);
    sigaddset(&signals.working, SIGTERM);
    sigprocmask(SIG_SETMASK, &signals.working, nullptr);
}

// Between pictures: a SIGINT or SIGTERM that came while the picture went
// out takes its action now, with the mask as inherited; the default ends
// the process by the signal, one ignored is dropped and the run goes on.
void let_ending_signals_act(const EndingSignals& signals)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return;
    if (sigismember(&pending, SIGINT) != 1 && sigismember(&pending, SIGTERM) != 1)
        return;
    sigprocmask(SIG_SETMASK, &signals.waiting, nullptr);
    sigprocmask(SIG_SETMASK, &signals.working, nullptr);
}

}  // namespace

int run_stream(const Settings& settings)
{
    // The two frames (the picture shown and the next one) and the reader,
    // for the whole run.
    const PanelLayout layout = panel_layout(settings.panel.geometry, *settings.quarter_turns);
    const FrameShape shape = layout.shape;
    const std::size_t frame_size = frame_bytes_of(shape);
    const std::unique_ptr<std::uint8_t[]> first_pixels(new (std::nothrow)
                                                           std::uint8_t[frame_size]());
    const std::unique_ptr<std::uint8_t[]> second_pixels(new (std::nothrow)
                                                            std::uint8_t[frame_size]());
    const std::unique_ptr<PictureStream> stream(new (std::nothrow) PictureStream());
    if (!first_pixels || !second_pixels || !stream) {
        report("out of memory");
        return exit_device_failure;
    }
    const char* path = settings.stream_path;
    StreamFile file;
    if (std::strcmp(path, "-") == 0) {
        file.fd = STDIN_FILENO;
    } else {
        file.fd = open(path, O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) {
            report_errno("cannot open stream '%s'", path);
            return exit_usage;
        }
        file.owned = true;
    }
    EndingSignals signals;
    hold_ending_signals(signals);
    stream->input.fd = file.fd;
    stream->input.wait_mask = &signals.waiting;
    stream->shape = shape;

    FrameBuffer shown(first_pixels.get(), frame_size);
    FrameBuffer next(second_pixels.get(), frame_size);
    const StreamPicture first = read_stream_picture(*stream, shown);
    if (first.end) {
        report("stream '%s': no picture", path);
        return exit_usage;
    }
    if (first.image.error != ImageError::none) {
        report_picture(path, stream->pictures, first.image, shape);
        return exit_usage;
    }

    report_refused_lines(settings.wiring);
    // The panel's descriptors live until the process ends (see Panel).
    Panel panel;
    if (open_panel(settings.wiring, panel) != exit_ok)
        return exit_device_failure;
    const WindowOrigin origin = window_origin(layout);
    std::size_t reports = reports_made();
    if (show_frame(panel, layout, shown) != exit_ok)
        return exit_device_failure;
    // After a failure the run went on from, what the controller holds is
    // not known: the next picture goes whole, with both window commands.
    bool panel_known = reports_made() == reports;
    std::optional<PanelWindow> window;
    if (panel_known)
        window = window_of(whole_area(shape), origin);
    let_ending_signals_act(signals);

    for (;;) {
        std::memset(next.data(), 0, next.size());
        const StreamPicture picture = read_stream_picture(*stream, next);
        if (picture.end)
            return exit_ok;
        if (picture.image.error != ImageError::none) {
            report_picture(path, stream->pictures, picture.image, shape);
            return exit_device_failure;
        }
        const FrameArea changed =
            panel_known ? changed_area(shown, next, shape) : whole_area(shape);
        const PictureUpdate update = plan_update(changed, origin, window, shape);
        reports = reports_made();
        // The frame shown is not needed once the change is known: it is the
        // scratch space for a rectangle's pixels.
        if (send_update(panel, update, next, shape, shown) != exit_ok)
            return exit_device_failure;
        panel_known = reports_made() == reports;
        if (!panel_known)
            window.reset();
        else if (!area_empty(update.area))
            window = update.window;
        std::swap(shown, next);
        let_ending_signals_act(signals);
    }
}

}  // namespace tintra
