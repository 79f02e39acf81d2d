// tintra's image reader: any bytes, as a file, into the 240x240 RGB565 frame;
// and the same bytes as a stream of pictures (stream mode's reader), with the
// change between each picture and the one before it (stream mode's update).
//
// Checked, for every input: nothing is written outside the frame (canaries on
// each side, inside the same object); the reader's verdict agrees with plain
// facts about the bytes (a PPM only after "P6", a raw frame only of exactly
// 172800 bytes, "truncated" only when the bytes after the header are fewer
// than the pixels need, one whitespace byte before the pixels); and an
// accepted picture gives, pixel by pixel, the frame of a plain reference
// that places each picture pixel with floor division and rounds each colour
// with lround.
//
// As a stream: the first two bytes decide the kind; each picture begins where
// the one before ended (after blanks, in a stream of PPMs) and each accepted
// one is the reference's frame of its own bytes; the stream ends only where
// nothing but blanks is left, and a picture's fault agrees with the bytes as
// a single picture's does (a raw one is truncated only where the input ends
// before its 172800 bytes). Between two accepted pictures the changed
// rectangle is the one around every pixel that differs, and the update
// planned holds it, costs what its window commands and pixels do, and no
// more than the whole frame would.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "check.h"
#include "frame_change.h"
#include "image.h"
#include "picture_stream.h"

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

// ---- the stream ---------------------------------------------------------------

std::uint8_t previous[frame_bytes];  // the stream's picture before, once there is one

// The rectangle around every pixel that differs, looked at one by one.
NOT_TRACED FrameArea plain_change(const std::uint8_t* before, const std::uint8_t* after)
{
    FrameArea area{240, 240, -1, -1};
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 240; ++x) {
            const int at = 2 * (y * 240 + x);
            if (before[at] == after[at] && before[at + 1] == after[at + 1])
                continue;
            area.x0 = x < area.x0 ? x : area.x0;
            area.y0 = y < area.y0 ? y : area.y0;
            area.x1 = x > area.x1 ? x : area.x1;
            area.y1 = y > area.y1 ? y : area.y1;
        }
    }
    return area.x1 < 0 ? FrameArea{} : area;
}

bool holds(FrameArea outer, FrameArea inner)
{
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 &&
           outer.y1 >= inner.y1;
}

// The change from the picture before to the one in the frame, and the
// update planned for it from each window the controller might hold.
void check_update(const std::uint8_t* now)
{
    const FrameArea changed =
        changed_area(ConstFrameBuffer(previous, frame_bytes), ConstFrameBuffer(now, frame_bytes));
    FUZZ_CHECK(changed == plain_change(previous, now));
    const WindowOrigin origins[] = {{0, 0}, {0, 80}, {80, 0}};
    for (const WindowOrigin& origin : origins) {
        const std::optional<PanelWindow> held[] = {std::nullopt, window_of(whole_frame, origin),
                                                   window_of({3, 4, 5, 6}, origin)};
        for (const std::optional<PanelWindow>& current : held) {
            const PictureUpdate update = plan_update(changed, origin, current);
            if (area_empty(changed)) {
                FUZZ_CHECK(area_empty(update.area) && update.bus_bytes == 1);
                FUZZ_CHECK(!update.set_columns && !update.set_rows);
                continue;
            }
            FUZZ_CHECK(holds(whole_frame, update.area) && holds(update.area, changed));
            FUZZ_CHECK(update.window == window_of(update.area, origin));
            FUZZ_CHECK(update.set_columns ==
                       (!current || current->first_column != update.window.first_column ||
                        current->last_column != update.window.last_column));
            FUZZ_CHECK(update.set_rows ==
                       (!current || current->first_row != update.window.first_row ||
                        current->last_row != update.window.last_row));
            const auto pixels = static_cast<std::size_t>(update.area.x1 - update.area.x0 + 1) *
                                static_cast<std::size_t>(update.area.y1 - update.area.y0 + 1);
            FUZZ_CHECK(update.bus_bytes == 5 * (update.set_columns ? 1u : 0u) +
                                               5 * (update.set_rows ? 1u : 0u) + 1 + 2 * pixels);
            FUZZ_CHECK(update.bus_bytes <= plan_update(whole_frame, origin, current).bus_bytes);
        }
    }
}

// Reads the input as a stream to its end or its first fault.
void check_stream(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("tintra-stream", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    static PictureStream stream;
    stream = PictureStream();
    stream.input.fd = fd;
    const bool p6 = size >= 2 && data[0] == 'P' && data[1] == '6';
    std::size_t end = 0;  // where the picture before ended
    for (;;) {
        prepare();
        const unsigned long before = stream.pictures;
        const StreamPicture picture =
            read_stream_picture(stream, FrameBuffer(drawn.bytes + guard_bytes, frame_bytes));
        FUZZ_CHECK(guards_intact());
        // where the reader is: what it read less what it holds unread
        const auto at = static_cast<std::size_t>(lseek(fd, 0, SEEK_CUR)) -
                        (stream.input.held - stream.input.at);
        FUZZ_CHECK(picture.image.error != ImageError::read);
        if (picture.end) {
            FUZZ_CHECK(stream.pictures == before && at == size);
            for (std::size_t i = end; i < size; i++)
                FUZZ_CHECK(p6 && blank(data[i]));
            break;
        }
        FUZZ_CHECK(stream.pictures == before + 1);
        FUZZ_CHECK(stream.kind == (p6 ? StreamKind::ppm : StreamKind::raw));
        const ImageResult& result = picture.image;
        if (!p6) {
            // a raw frame: the next 172800 bytes, or what is left of them
            const std::size_t left = size - end;
            FUZZ_CHECK(result.bytes_read == (left < raw_image_bytes ? left : raw_image_bytes));
            if (left < raw_image_bytes) {
                FUZZ_CHECK(result.error ==
                           (before == 0 ? ImageError::not_an_image : ImageError::truncated));
                break;
            }
            FUZZ_CHECK(result.error == ImageError::none && at == end + raw_image_bytes);
            reference(data + end, 240, 240);
        } else {
            // a PPM: after blanks, "P6", then as a single picture's
            std::size_t start = end;
            while (start < size && blank(data[start]))
                start++;
            FUZZ_CHECK(start < size);
            if (result.error == ImageError::header || result.error == ImageError::maxval ||
                result.error == ImageError::size)
                break;
            FUZZ_CHECK(start + 2 <= size && data[start] == 'P' && data[start + 1] == '6');
            FUZZ_CHECK(result.header_bytes >= 9 && blank(data[start + result.header_bytes - 1]));
            FUZZ_CHECK(result.maxval == 255);
            const auto pixel_bytes = static_cast<std::size_t>(3 * result.width * result.height);
            const bool whole = size - start - result.header_bytes >= pixel_bytes;
            FUZZ_CHECK((result.error == ImageError::truncated) == !whole);
            if (!whole)
                break;
            FUZZ_CHECK(result.error == ImageError::none && start + result.bytes_read == at);
            reference(data + start + result.header_bytes, result.width, result.height);
        }
        FUZZ_CHECK(frame_is_expected());
        if (before > 0)
            check_update(drawn.bytes + guard_bytes);
        std::memcpy(previous, drawn.bytes + guard_bytes, frame_bytes);
        end = at;
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_stream(data, size);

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
