// Image mode's input: a binary PPM or a raw 240x240 RGB24 frame, read from a
// descriptor and drawn into the in-memory frame; touches no device. Also the
// buffered reader and the two pictures' readers that stream mode's
// (picture_stream) takes one picture after another from.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "render.h"

namespace tintra {

// Largest PPM width and height taken.
inline constexpr int image_max_side = 4096;

// A header number from this on is taken as this (its digits are still read).
inline constexpr long image_number_cap = 1000000;

// A raw frame: the frame's pixels (240 x 240 on the default module) of R,
// G, B bytes, rows from the top.
constexpr std::size_t raw_image_bytes_of(FrameShape shape)
{
    return 3 * static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
}
inline constexpr std::size_t raw_image_bytes = raw_image_bytes_of(default_shape);
static_assert(raw_image_bytes == 172800);

enum class ImageError {
    none,
    read,          // the read failed; errno holds why
    header,        // "P6" then something that is no width, height and maxval
    maxval,        // a maxval other than 255
    size,          // width or height 0 or above 4096
    truncated,     // fewer pixel bytes than width x height x 3
    not_an_image,  // no "P6" header and not exactly a raw frame's bytes (172800 on 240 x 240)
};

struct ImageResult {
    ImageError error = ImageError::none;
    bool ppm = false;              // a PPM header was read
    long width = 0, height = 0;    // as the header gives them (a raw frame: the frame's),
    long maxval = 0;               // at most image_number_cap
    std::size_t header_bytes = 0;  // bytes before the first pixel byte
    std::size_t bytes_read = 0;    // bytes of the input read in all (a stream's picture: its own)
};

// The whitespace bytes of a PPM header.
constexpr bool image_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A header number as the messages show it: one capped at image_number_cap
// as "1000000+".
std::array<char, 24> image_number_text(long value);

// Reads the picture from `fd` and draws it into `frame_buffer` of `shape`,
// which must be all zero (black): a picture smaller than the frame is
// centred on it, a larger one centred and cropped, its top-left corner at
// ((width - W) / 2, (height - H) / 2) rounded toward minus infinity. Each
// colour goes to the nearest RGB565 level. The input is a PPM when it
// begins with "P6" (whitespace and # comments between the header's fields,
// one whitespace byte after the maxval; bytes after the pixels are not
// read), otherwise it must be exactly a raw frame of the shape (172800
// bytes on 240 x 240). On an error the frame holds whatever was drawn so far.
ImageResult read_image(int fd, FrameBuffer frame_buffer, FrameShape shape = default_shape);

// A buffered reader over a descriptor: pipes and terminals give short reads,
// so every read is repeated until it has what was asked or the input ends.
// About 16 KiB: allocate it, do not put it on the stack.
struct ImageInput {
    int fd = -1;
    // Null, or the signal mask that the reader waits for input under, in
    // ppoll(2) before each read: stream mode blocks the signals that end it
    // but while it waits, so that one ends the run only between pictures or
    // while the next is awaited.
    const sigset_t* wait_mask = nullptr;
    std::uint8_t buffer[16384];
    std::size_t at = 0, held = 0;  // the unread bytes are buffer[at, held)
    std::size_t consumed = 0;      // bytes handed out since it was last set to 0
    bool ended = false;
    bool failed = false;  // a read failed; errno holds why
};

// Reads until at least `count` bytes (at most the buffer's size less `at`)
// are held unread, the input ends or a read fails; the bytes held are kept.
// Returns whether `count` bytes are held.
bool input_fill(ImageInput& in, std::size_t count);

// The next byte without taking it, or -1 at the end of the input or on a
// failure.
int input_peek(ImageInput& in);

// The next byte, taken (and counted in `consumed`), or -1 at the end of the
// input or on a failure.
int input_next(ImageInput& in);

// Reads the rest of a PPM whose "P6" has been taken from `in`: the header,
// checked, and the pixels, drawn into `frame_buffer` as read_image does
// (which must be all zero); bytes after the pixels are not read.
// header_bytes and bytes_read count from where `consumed` was 0.
ImageResult read_ppm_picture(ImageInput& in, FrameBuffer frame_buffer,
                             FrameShape shape = default_shape);

// Reads one raw frame of `shape` from `in` into `frame_buffer`: exactly its
// bytes (172800 of 240x240), nothing after them. Fewer before the input ends: ImageError::truncated
// with the bytes there were in bytes_read (counted from where `consumed` was
// 0).
ImageResult read_raw_picture(ImageInput& in, FrameBuffer frame_buffer,
                             FrameShape shape = default_shape);

// The nearest 5-bit (red, blue) and 6-bit (green) level of an 8-bit colour.
constexpr unsigned level5(unsigned v)
{
    return (v * 31 + 127) / 255;
}
constexpr unsigned level6(unsigned v)
{
    return (v * 63 + 127) / 255;
}

// Where a picture's side of `size` pixels starts on the frame's side of
// `side` pixels: (side - size) / 2 rounded toward minus infinity.
constexpr long image_origin(long size, long side = panel_width)
{
    const long room = side - size;
    return room >= 0 ? room / 2 : -((1 - room) / 2);
}

}  // namespace tintra
