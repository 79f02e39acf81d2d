#include "image.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace tintra {

namespace {

// Waits in ppoll, under the input's wait mask, until its descriptor has
// something to read (or its end, or an error, which the read then gives).
// Returns false, with errno set, when ppoll fails.
bool await_input(const ImageInput& in)
{
    for (;;) {
        pollfd watch{in.fd, POLLIN, 0};
        if (ppoll(&watch, 1, nullptr, in.wait_mask) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// One read(2) into `length` bytes at `out`, repeated when interrupted:
// above 0 the bytes read, 0 at the end, -1 on a failure (errno set).
ssize_t read_some(const ImageInput& in, std::uint8_t* out, std::size_t length)
{
    for (;;) {
        if (in.wait_mask != nullptr && !await_input(in))
            return -1;
        const ssize_t n = read(in.fd, out, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Refills the buffer. Returns false at the end of the input or on a failure.
bool refill(ImageInput& in)
{
    if (in.ended || in.failed)
        return false;
    const ssize_t n = read_some(in, in.buffer, sizeof in.buffer);
    if (n > 0) {
        in.at = 0;
        in.held = static_cast<std::size_t>(n);
        return true;
    }
    if (n == 0)
        in.ended = true;
    else
        in.failed = true;
    return false;
}

// Copies up to `length` bytes into `out`; returns how many there were.
std::size_t take_bytes(ImageInput& in, std::uint8_t* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        if (in.at == in.held && !refill(in))
            break;
        std::size_t n = in.held - in.at;
        if (n > length - done)
            n = length - done;
        std::memcpy(out + done, in.buffer + in.at, n);
        in.at += n;
        done += n;
    }
    in.consumed += done;
    return done;
}

// Counts the rest of the input without keeping it.
std::size_t skip_rest(ImageInput& in)
{
    std::size_t skipped = in.held - in.at;
    in.at = in.held;
    while (refill(in)) {
        skipped += in.held;
        in.at = in.held;
    }
    in.consumed += skipped;
    return skipped;
}

// One header field: whitespace and comments (from '#' to the end of the
// line), then decimal digits ended by a whitespace byte or, after a field
// but the last, a comment. `c` holds the byte after the previous field and
// on return the byte after the digits. Returns -1 when there are no digits
// or the digits end in anything else.
long header_number(ImageInput& in, int& c)
{
    for (;;) {
        if (image_blank(c)) {
            c = input_next(in);
        } else if (c == '#') {
            while (c != '\n' && c != '\r' && c >= 0)
                c = input_next(in);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9')
        return -1;
    long value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        if (value > image_number_cap)
            value = image_number_cap;
        c = input_next(in);
    }
    return value;
}

// Draws one picture row of `width` pixels at frame row `y` from column `x0`.
void draw_row(FrameBuffer frame_buffer, FrameShape shape, const std::uint8_t* rgb, long width,
              long x0, long y)
{
    if (y < 0 || y >= shape.height)
        return;
    for (long x = 0; x < width; ++x) {
        const long fx = x0 + x;
        if (fx < 0 || fx >= shape.width)
            continue;
        const std::uint8_t* p = rgb + 3 * x;
        const unsigned colour = level5(p[0]) << 11 | level6(p[1]) << 5 | level5(p[2]);
        const std::size_t at = 2 * static_cast<std::size_t>(y * shape.width + fx);
        frame_buffer[at] = static_cast<std::uint8_t>(colour >> 8);
        frame_buffer[at + 1] = static_cast<std::uint8_t>(colour & 0xFF);
    }
}

}  // namespace

ImageResult read_ppm_picture(ImageInput& in, FrameBuffer frame_buffer, FrameShape shape)
{
    ImageResult result;
    result.ppm = true;
    int c = input_next(in);
    if (!image_blank(c) && c != '#') {
        result.error = in.failed ? ImageError::read : ImageError::header;
        return result;
    }
    result.width = header_number(in, c);
    if (result.width >= 0)
        result.height = header_number(in, c);
    if (result.width >= 0 && result.height >= 0)
        result.maxval = header_number(in, c);
    // One whitespace byte ends the header; the pixels follow it.
    if (result.width < 0 || result.height < 0 || result.maxval < 0 || !image_blank(c)) {
        result.error = in.failed ? ImageError::read : ImageError::header;
        return result;
    }
    result.header_bytes = in.consumed;
    if (result.maxval != 255) {
        result.error = ImageError::maxval;
        return result;
    }
    if (result.width < 1 || result.width > image_max_side || result.height < 1 ||
        result.height > image_max_side) {
        result.error = ImageError::size;
        return result;
    }

    const auto row_bytes = static_cast<std::size_t>(3 * result.width);
    const std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[row_bytes]);
    if (!row) {
        errno = ENOMEM;
        result.error = ImageError::read;
        return result;
    }
    const long x0 = image_origin(result.width, shape.width);
    const long y0 = image_origin(result.height, shape.height);
    for (long y = 0; y < result.height; ++y) {
        if (take_bytes(in, row.get(), row_bytes) != row_bytes) {
            result.error = in.failed ? ImageError::read : ImageError::truncated;
            break;
        }
        draw_row(frame_buffer, shape, row.get(), result.width, x0, y0 + y);
    }
    result.bytes_read = in.consumed;
    return result;
}

ImageResult read_raw_picture(ImageInput& in, FrameBuffer frame_buffer, FrameShape shape)
{
    ImageResult result;
    result.width = shape.width;
    result.height = shape.height;
    std::uint8_t row[3 * max_frame_side];
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(shape.width);
    for (long y = 0; y < shape.height; ++y) {
        if (take_bytes(in, row, row_bytes) != row_bytes) {
            result.error = in.failed ? ImageError::read : ImageError::truncated;
            break;
        }
        draw_row(frame_buffer, shape, row, shape.width, 0, y);
    }
    result.bytes_read = in.consumed;
    return result;
}

bool input_fill(ImageInput& in, std::size_t count)
{
    while (in.held - in.at < count && !in.ended && !in.failed) {
        const ssize_t n = read_some(in, in.buffer + in.held, sizeof in.buffer - in.held);
        if (n > 0)
            in.held += static_cast<std::size_t>(n);
        else if (n == 0)
            in.ended = true;
        else
            in.failed = true;
    }
    return in.held - in.at >= count;
}

int input_peek(ImageInput& in)
{
    if (in.at == in.held && !refill(in))
        return -1;
    return in.buffer[in.at];
}

int input_next(ImageInput& in)
{
    if (in.at == in.held && !refill(in))
        return -1;
    ++in.consumed;
    return in.buffer[in.at++];
}

std::array<char, 24> image_number_text(long value)
{
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), value >= image_number_cap ? "%ld+" : "%ld", value);
    return text;
}

ImageResult read_image(int fd, FrameBuffer frame_buffer, FrameShape shape)
{
    const std::unique_ptr<ImageInput> in(new (std::nothrow) ImageInput());
    if (!in) {
        errno = ENOMEM;
        return {.error = ImageError::read};
    }
    in->fd = fd;
    // "P6" opens a PPM; anything else is taken as a raw frame, from its
    // first byte on. The first two bytes are looked at in the buffer, where
    // a raw frame's reading finds them again.
    input_fill(*in, 2);
    if (in->failed)
        return {.error = ImageError::read};
    if (in->held >= 2 && in->buffer[0] == 'P' && in->buffer[1] == '6') {
        in->at = 2;
        in->consumed = 2;
        return read_ppm_picture(*in, frame_buffer, shape);
    }
    // The whole input is read: a raw frame has no header to say how long it
    // is, so only its length tells it from other data.
    ImageResult result = read_raw_picture(*in, frame_buffer, shape);
    if (result.error == ImageError::truncated)
        result.error = ImageError::not_an_image;
    else if (result.error == ImageError::none && (skip_rest(*in) != 0 || in->failed))
        result.error = in->failed ? ImageError::read : ImageError::not_an_image;
    result.bytes_read = in->consumed;
    return result;
}

}  // namespace tintra
