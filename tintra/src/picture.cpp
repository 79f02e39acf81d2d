#include "picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "image.h"
#include "report.h"

namespace tintra {

namespace {

// Reads the picture of `path` ("-": standard input) into `frame`. Returns
// exit_ok, or exit_usage after reporting what is wrong with the input.
int load_image(const char* path, FrameBuffer frame, FrameShape shape)
{
    const bool standard_input = std::strcmp(path, "-") == 0;
    const int fd = standard_input ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_errno("cannot open image '%s'", path);
        return exit_usage;
    }
    const ImageResult result = read_image(fd, frame, shape);
    if (result.error == ImageError::read)
        report_errno("cannot read image '%s'", path);
    if (!standard_input)
        close(fd);
    switch (result.error) {
    case ImageError::none: return exit_ok;
    case ImageError::read: break;
    case ImageError::header: report("image '%s': bad PPM header", path); break;
    case ImageError::maxval:
        report("image '%s': maxval %s, only 255 is taken", path,
               image_number_text(result.maxval).data());
        break;
    case ImageError::size:
        report("image '%s': %sx%s is outside 1x1 to %dx%d", path,
               image_number_text(result.width).data(), image_number_text(result.height).data(),
               image_max_side, image_max_side);
        break;
    case ImageError::truncated:
        report("image '%s': truncated, %zu of %ld pixel bytes", path,
               result.bytes_read - result.header_bytes, 3 * result.width * result.height);
        break;
    case ImageError::not_an_image:
        report("image '%s': neither a P6 PPM nor %zu bytes of %dx%d RGB24 (%zu bytes)", path,
               raw_image_bytes_of(shape), shape.width, shape.height, result.bytes_read);
        break;
    }
    return exit_usage;
}

}  // namespace

int make_picture(const Settings& settings, FrameBuffer frame, FrameShape shape)
{
    if (settings.mode == Mode::image)
        return load_image(settings.image_path, frame, shape);
    if (settings.mode == Mode::text)
        render_text(frame, settings.colour, settings.title, settings.lines, shape);
    else
        render_diag_pattern(frame, shape);
    return exit_ok;
}

}  // namespace tintra
