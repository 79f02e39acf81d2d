#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "image.h"

namespace tintra {
namespace {

TEST(ImageLevels, NearestLevelOfEveryValue)
{
    for (unsigned v = 0; v < 256; ++v) {
        EXPECT_EQ(level5(v), static_cast<unsigned>(std::lround(v * 31 / 255.0))) << v;
        EXPECT_EQ(level6(v), static_cast<unsigned>(std::lround(v * 63 / 255.0))) << v;
    }
    EXPECT_EQ(level5(255), 31u);
    EXPECT_EQ(level6(255), 63u);
}

TEST(ImageOrigin, RoundsTowardMinusInfinity)
{
    const std::pair<long, long> table[] = {{1, 119},  {2, 119},      {239, 0},
                                           {240, 0},  {241, -1},     {242, -1},
                                           {243, -2}, {4095, -1928}, {4096, -1928}};
    for (const auto& [size, origin] : table)
        EXPECT_EQ(image_origin(size), origin) << size;
}

// The input arrives from a pipe one byte per read for its first 32 bytes,
// then in odd pieces, as a slow writer gives it: the header, a raw frame's
// first two bytes and the rows are put together across reads.
std::vector<std::uint8_t> read_trickled(const std::string& input, ImageResult& result)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The writer is a child process: it writes the pieces and ends.
    const pid_t writer = fork();
    if (writer == 0) {
        close(fds[0]);
        std::size_t at = 0;
        while (at < input.size()) {
            std::size_t piece = at < 32 ? 1 : 4099;
            if (piece > input.size() - at)
                piece = input.size() - at;
            if (write(fds[1], input.data() + at, piece) != static_cast<ssize_t>(piece))
                _exit(1);
            at += piece;
        }
        _exit(0);
    }
    close(fds[1]);
    std::vector<std::uint8_t> frame(frame_bytes, 0);
    result = read_image(fds[0], FrameBuffer(frame.data(), frame_bytes));
    close(fds[0]);
    int status = -1;
    waitpid(writer, &status, 0);
    return frame;
}

TEST(ReadImage, ShortReadsGiveTheSamePicture)
{
    std::string raw(raw_image_bytes, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<char>(i * 7 % 251);
    const std::string ppm = "P6\n# one\n2 1 #two\n255\n\x10\x20\x30\xF0\xE0\xD0";
    const std::string* const inputs[] = {&raw, &ppm};
    for (const std::string* input : inputs) {
        ImageResult trickled;
        const std::vector<std::uint8_t> frame = read_trickled(*input, trickled);
        EXPECT_EQ(trickled.error, ImageError::none);
        // the same bytes in one piece, from a file
        char name[] = "/tmp/tintra-image-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        unlink(name);
        ASSERT_EQ(write(fd, input->data(), input->size()), static_cast<ssize_t>(input->size()));
        lseek(fd, 0, SEEK_SET);
        std::vector<std::uint8_t> whole(frame_bytes, 0);
        const ImageResult result = read_image(fd, FrameBuffer(whole.data(), frame_bytes));
        close(fd);
        EXPECT_EQ(result.error, ImageError::none);
        EXPECT_EQ(frame, whole);
        EXPECT_EQ(trickled.ppm, input == &ppm);
    }
    // the two PPM pixels at (119, 119) and (120, 119), high byte first
    ImageResult result;
    const std::vector<std::uint8_t> frame = read_trickled(ppm, result);
    const std::size_t at = 2 * (119 * 240 + 119);
    const unsigned first = level5(0x10) << 11 | level6(0x20) << 5 | level5(0x30);
    const unsigned second = level5(0xF0) << 11 | level6(0xE0) << 5 | level5(0xD0);
    EXPECT_EQ(frame[at] << 8 | frame[at + 1], first);
    EXPECT_EQ(frame[at + 2] << 8 | frame[at + 3], second);
    EXPECT_EQ(result.header_bytes, ppm.size() - 6);
}

}  // namespace
}  // namespace tintra
