// tintra's image reader: any bytes, as a file, into the 240x240 RGB565 frame.
//
// Checked, for every input: nothing is written outside the frame (canaries on
// each side, inside the same object); the reader's verdict agrees with plain
// facts about the bytes (a PPM only after "P6", a raw frame only of exactly
// 172800 bytes, "truncated" only when the bytes after the header are fewer
// than the pixels need, one whitespace byte before the pixels); and an
// accepted picture gives, pixel by pixel, the frame of a plain reference
// that places each picture pixel with floor division and rounds each colour
// with lround.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "image.h"

using namespace tintra;

namespace {

#define NOT_TRACED __attribute__((no_sanitize("coverage", "address", "undefined")))

constexpr std::size_t guard_bytes = 4096;

struct GuardedFrame {
    std::uint8_t bytes[guard_bytes + frame_bytes + guard_bytes];
};
GuardedFrame drawn;
std::uint8_t expected[frame_bytes];

NOT_TRACED std::uint8_t guard_byte(std::size_t i)
{
    return static_cast<std::uint8_t>(0x5A ^ (i * 13));
}

NOT_TRACED void prepare()
{
    for (std::size_t i = 0; i < guard_bytes; i++) {
        drawn.bytes[i] = guard_byte(i);
        drawn.bytes[guard_bytes + frame_bytes + i] = guard_byte(i + guard_bytes);
    }
    std::memset(drawn.bytes + guard_bytes, 0, frame_bytes);
}

NOT_TRACED bool guards_intact()
{
    for (std::size_t i = 0; i < guard_bytes; i++) {
        if (drawn.bytes[i] != guard_byte(i) ||
            drawn.bytes[guard_bytes + frame_bytes + i] != guard_byte(i + guard_bytes))
            return false;
    }
    return true;
}

// The frame a picture of w x h pixels at `rgb` gives, computed per picture
// pixel in floating point.
NOT_TRACED void reference(const std::uint8_t* rgb, long w, long h)
{
    std::memset(expected, 0, sizeof expected);
    const long left = static_cast<long>(std::floor((240 - w) / 2.0));
    const long top = static_cast<long>(std::floor((240 - h) / 2.0));
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            const long fx = left + x, fy = top + y;
            if (fx < 0 || fx > 239 || fy < 0 || fy > 239)
                continue;
            const std::uint8_t* p = rgb + 3 * (y * w + x);
            const long r = std::lround(p[0] * 31 / 255.0), g = std::lround(p[1] * 63 / 255.0),
                       b = std::lround(p[2] * 31 / 255.0);
            const long colour = r << 11 | g << 5 | b;
            expected[2 * (fy * 240 + fx)] = static_cast<std::uint8_t>(colour >> 8);
            expected[2 * (fy * 240 + fx) + 1] = static_cast<std::uint8_t>(colour);
        }
    }
}

NOT_TRACED bool frame_is_expected()
{
    return std::memcmp(drawn.bytes + guard_bytes, expected, frame_bytes) == 0;
}

bool blank(std::uint8_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("tintra-image", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    prepare();
    const ImageResult result = read_image(fd, FrameBuffer(drawn.bytes + guard_bytes, frame_bytes));
    close(fd);
    FUZZ_CHECK(guards_intact());

    const bool p6 = size >= 2 && data[0] == 'P' && data[1] == '6';
    FUZZ_CHECK(result.ppm == p6);
    FUZZ_CHECK(result.error != ImageError::read);
    if (!p6) {
        FUZZ_CHECK((result.error == ImageError::none) == (size == raw_image_bytes));
        if (result.error == ImageError::none) {
            reference(data, 240, 240);
            FUZZ_CHECK(frame_is_expected());
        } else {
            FUZZ_CHECK(result.error == ImageError::not_an_image);
            FUZZ_CHECK(result.bytes_read == size);
        }
        return 0;
    }
    FUZZ_CHECK(result.error != ImageError::not_an_image);
    if (result.error == ImageError::header)
        return 0;
    // A header was read whole: it ended in one whitespace byte.
    FUZZ_CHECK(result.header_bytes >= 9 && result.header_bytes <= size);
    FUZZ_CHECK(blank(data[result.header_bytes - 1]));
    if (result.error == ImageError::maxval) {
        FUZZ_CHECK(result.maxval != 255);
        return 0;
    }
    FUZZ_CHECK(result.maxval == 255);
    const bool fits =
        result.width >= 1 && result.width <= 4096 && result.height >= 1 && result.height <= 4096;
    FUZZ_CHECK((result.error == ImageError::size) == !fits);
    if (!fits)
        return 0;
    const auto pixel_bytes = static_cast<std::size_t>(3 * result.width * result.height);
    const bool whole = size - result.header_bytes >= pixel_bytes;
    FUZZ_CHECK((result.error == ImageError::truncated) == !whole);
    if (whole) {
        FUZZ_CHECK(result.error == ImageError::none);
        reference(data + result.header_bytes, result.width, result.height);
        FUZZ_CHECK(frame_is_expected());
    }
    return 0;
}
