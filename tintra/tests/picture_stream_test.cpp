// Stream mode's reader: pictures one after another from one descriptor, the
// first deciding the kind; each picture is the frame image mode makes of it
// alone, and each fault is named with the picture's number and its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "picture_stream.h"

namespace tintra {
namespace {

using Frame = std::vector<std::uint8_t>;

// A header given here replaces the built one whole, and w and h then set only how many pixel bytes
// follow. The table can so pair "P5 2 2 255" or a maxval of 65535 with the same 12 bytes. The seed
// shifts the byte pattern, so that pictures mixed up by the reader would not compare equal.
std::string ppm(int w, int h, int seed, const std::string& header = "")
{
    std::string text =
        header.empty() ? "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" : header;
    for (int i = 0; i < 3 * w * h; ++i)
        text.push_back(static_cast<char>(i * 13 + seed));
    return text;
}

// No header, just raw_image_bytes of pattern. raw(1) begins 1, 8, 15, so its start cannot pass for
// "P6".
std::string raw(int seed)
{
    std::string text(raw_image_bytes, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 + static_cast<std::size_t>(seed));
    return text;
}

// A descriptor that reads `bytes`: a file in memory, or a pipe fed by a
// child process one byte per write for the first 64 bytes and then in odd
// pieces, as a slow writer gives them.
struct Source {
    int fd = -1;
    pid_t writer = -1;
    ~Source()
    {
        // The read end must close before the wait. When the reader stopped early at an error, the
        // writer may be blocked on a full pipe, and only the loss of the last read end makes its
        // write fail and lets it exit.
        close(fd);
        // A memory file has no writer, and waitpid with -1 would wait for any child at all.
        if (writer > 0) {
            int status = 0;
            waitpid(writer, &status, 0);
        }
    }
};

// The pointer is the one owner of the descriptor and the child. A copied Source would close and
// reap twice.
std::unique_ptr<Source> source(const std::string& bytes, bool trickled)
{
    auto made = std::make_unique<Source>();
    if (!trickled) {
        made->fd = memfd_create("tintra-stream", MFD_CLOEXEC);
        EXPECT_EQ(write(made->fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Writing left the offset at the end, where the first read would find nothing.
        lseek(made->fd, 0, SEEK_SET);
        return made;
    }
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    made->writer = fork();
    if (made->writer == 0) {
        // The child drops its copy of the read end. Holding it would keep the pipe open after the
        // parent closed its own, and the destructor's wait could then hang.
        close(fds[0]);
        std::size_t at = 0;
        while (at < bytes.size()) {
            // A raw frame of 172800 bytes goes out as 64 single bytes, 34 pieces of 5003 and a
            // last one of 2634, so the pieces fall across header and pixel boundaries.
            std::size_t piece = at < 64 ? 1 : 5003;
            if (piece > bytes.size() - at)
                piece = bytes.size() - at;
            if (write(fds[1], bytes.data() + at, piece) != static_cast<ssize_t>(piece))
                _exit(1);
            at += piece;
        }
        // _exit skips the exit handlers and buffered output inherited from the test program, which
        // would otherwise run or print a second time.
        _exit(0);
    }
    // While the parent held a write end, the reader would never see the end of the input, even
    // after the child had gone.
    close(fds[1]);
    made->fd = fds[0];
    return made;
}

// The frame image mode makes of one picture alone.
Frame image_of(const std::string& bytes)
{
    auto alone = source(bytes, false);
    Frame frame(frame_bytes, 0);
    // PPMs are judged against read_image itself; raw frames get their reference from raw_frame,
    // which does not use the reader.
    EXPECT_EQ(read_image(alone->fd, FrameBuffer(frame.data(), frame_bytes)).error,
              ImageError::none);
    return frame;
}

// The frame of a raw picture: each pixel the nearest RGB565 levels.
Frame raw_frame(const std::string& bytes)
{
    Frame frame(frame_bytes);
    for (std::size_t i = 0; i < frame_bytes / 2; ++i) {
        // Read as unsigned, since a plain char of 128 or more may be negative.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 3 * i);
        // Red takes the top 5 bits, green 6, blue the low 5, stored high byte first. The first
        // pixel of raw(1), 1, 8, 15, gives levels 0, 2, 2, so 0x0042.
        const unsigned colour = level5(p[0]) << 11 | level6(p[1]) << 5 | level5(p[2]);
        frame[2 * i] = static_cast<std::uint8_t>(colour >> 8);
        frame[2 * i + 1] = static_cast<std::uint8_t>(colour);
    }
    return frame;
}

// What one read of the stream gave.
struct Outcome {
    bool end = false;
    ImageError error = ImageError::none;
    unsigned long number = 0;
    std::size_t bytes_read = 0;  // of a picture with an error
    Frame frame{};               // of a picture without one
};

// Reads until the end or the first error, whichever comes first; that last outcome is included in
// the result.
std::vector<Outcome> read_all(const std::string& bytes, bool trickled)
{
    auto from = source(bytes, trickled);
    auto stream = std::make_unique<PictureStream>();
    stream->input.fd = from->fd;
    // Static because the stream keeps a pointer to the mask, which has to outlive this block.
    static const sigset_t none = [] {
        sigset_t empty;
        sigemptyset(&empty);
        return empty;
    }();
    if (trickled)
        stream->input.wait_mask = &none;  // the waits in ppoll, as stream mode's
    std::vector<Outcome> outcomes;
    // The bound turns a reader that never reports an end into a wrong outcome count instead of an
    // endless loop. The longest row of the table needs four.
    for (int i = 0; i < 20; ++i) {
        // A new black frame for each picture, as in image_of, so the margins of a small one cannot
        // show what an earlier one drew.
        Frame frame(frame_bytes, 0);
        const StreamPicture picture =
            read_stream_picture(*stream, FrameBuffer(frame.data(), frame_bytes));
        Outcome outcome;
        outcome.end = picture.end;
        outcome.error = picture.image.error;
        outcome.number = stream->pictures;
        if (!picture.end && picture.image.error == ImageError::none)
            outcome.frame = std::move(frame);
        else
            outcome.bytes_read = picture.image.bytes_read;
        outcomes.push_back(std::move(outcome));
        if (picture.end || picture.image.error != ImageError::none)
            break;
    }
    return outcomes;
}

struct Expected {
    bool end;
    ImageError error;
    std::size_t bytes_read;  // of a picture truncated or not an image, as its message gives it
    std::string picture;     // without an error: the picture alone
};

TEST(PictureStream, EachPictureInTurnThenTheEndOrWhatIsWrong)
{
    // The square picture has a 15-byte header, so its first 1000 bytes hold 985 of pixels. The
    // expected count is still 1000: the header is included.
    const std::string small = ppm(5, 3, 1), cropped = ppm(241, 243, 2), square = ppm(240, 240, 3);
    const std::string commented = ppm(7, 4, 4, "P6#a\n7 # b\n4\n255\r");
    const std::string first_raw = raw(1);
    // After a raw first picture the next is taken by its length alone, so these two bytes must
    // come out as pixels and not start a header.
    std::string raw_p6 = raw(2);  // a raw frame whose first bytes read "P6"
    raw_p6[0] = 'P';
    raw_p6[1] = '6';
    const ImageError none = ImageError::none;
    const Expected end = {true, none, 0, ""};
    const struct {
        std::string name;
        std::string input;
        std::vector<Expected> outcomes;
    } table[] = {
        {"empty", "", {end}},
        {"PPMs of three sizes, blanks between and after",
         small + cropped + "\n\t" + square + " \n",
         {{false, none, 0, small}, {false, none, 0, cropped}, {false, none, 0, square}, end}},
        {"comments in a header",
         commented + small,
         {{false, none, 0, commented}, {false, none, 0, small}, end}},
        {"raw frames, the second beginning with P6",
         first_raw + raw_p6,
         {{false, none, 0, first_raw}, {false, none, 0, raw_p6}, end}},
        {"a raw frame after a PPM",
         small + first_raw,
         {{false, none, 0, small}, {false, ImageError::header, 0, ""}}},
        {"a comment between PPMs",
         small + "#x\n" + small,
         {{false, none, 0, small}, {false, ImageError::header, 0, ""}}},
        {"P alone after a PPM",
         small + "P",
         {{false, none, 0, small}, {false, ImageError::header, 0, ""}}},
        {"a P5 after a PPM",
         small + ppm(2, 2, 5, "P5 2 2 255\n"),
         {{false, none, 0, small}, {false, ImageError::header, 0, ""}}},
        {"a PPM cut short",
         small + square.substr(0, 1000),
         {{false, none, 0, small}, {false, ImageError::truncated, 1000, ""}}},
        {"a PPM header cut short",
         small + "P6 240 240",
         {{false, none, 0, small}, {false, ImageError::header, 0, ""}}},
        {"maxval of the third",
         small + small + ppm(2, 2, 6, "P6 2 2 65535\n"),
         {{false, none, 0, small}, {false, none, 0, small}, {false, ImageError::maxval, 0, ""}}},
        {"size of the second",
         small + "P6 4097 1 255\n",
         {{false, none, 0, small}, {false, ImageError::size, 0, ""}}},
        {"a raw frame cut short",
         first_raw + first_raw.substr(0, 1000),
         {{false, none, 0, first_raw}, {false, ImageError::truncated, 1000, ""}}},
        {"a raw frame and one byte",
         first_raw + "P",
         {{false, none, 0, first_raw}, {false, ImageError::truncated, 1, ""}}},
        {"too short for a raw frame",
         first_raw.substr(0, 1000),
         {{false, ImageError::not_an_image, 1000, ""}}},
        {"one byte", "P", {{false, ImageError::not_an_image, 1, ""}}},
        {"a bad first header", "P6 x", {{false, ImageError::header, 0, ""}}},
        {"blanks alone after the P6 of the first", "P6  \n", {{false, ImageError::header, 0, ""}}},
    };
    for (const auto& entry : table) {
        // In memory one read can span several pictures; trickled, a header arrives byte by byte.
        // Both must give the same outcomes.
        for (const bool trickled : {false, true}) {
            const std::string shown = entry.name + (trickled ? ", trickled" : "");
            const std::vector<Outcome> outcomes = read_all(entry.input, trickled);
            // Fatal, because the loop below indexes the expected outcomes by the position of the
            // actual ones.
            ASSERT_EQ(outcomes.size(), entry.outcomes.size()) << shown;
            unsigned long pictures = 0;
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                const Outcome& got = outcomes[i];
                const Expected& want = entry.outcomes[i];
                // A faulty picture takes a number, the end does not: a good PPM and then a cut one
                // give 1 and 2, while a good one and the end give 1 and 1.
                if (!want.end)
                    ++pictures;
                EXPECT_EQ(got.end, want.end) << shown << " " << i;
                EXPECT_EQ(got.error, want.error) << shown << " " << i;
                EXPECT_EQ(got.number, pictures) << shown << " " << i;
                if (want.error == ImageError::truncated || want.error == ImageError::not_an_image) {
                    EXPECT_EQ(got.bytes_read, want.bytes_read) << shown << " " << i;
                }
                if (!want.end && want.error == none) {
                    // The length picks the reference. No PPM in the table is exactly
                    // raw_image_bytes long; the square one is 15 bytes over.
                    EXPECT_EQ(got.frame, want.picture.size() == raw_image_bytes
                                             ? raw_frame(want.picture)
                                             : image_of(want.picture))
                        << shown << " " << i;
                }
            }
        }
    }
}

TEST(PictureStream, AReadThatFailsIsTheNextPicturesError)
{
    // A directory opens for reading, but read on it fails with EISDIR, which gives a read error
    // without any special device.
    const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    auto stream = std::make_unique<PictureStream>();
    stream->input.fd = directory;
    Frame frame(frame_bytes, 0);
    const StreamPicture picture =
        read_stream_picture(*stream, FrameBuffer(frame.data(), frame_bytes));
    // Saved before close, which may change errno.
    const int error = errno;
    close(directory);
    EXPECT_FALSE(picture.end);
    EXPECT_EQ(picture.image.error, ImageError::read);
    EXPECT_EQ(error, EISDIR);
    // The picture that could not be read is counted, so a message can name it as the first.
    EXPECT_EQ(stream->pictures, 1u);
}

}  // namespace
}  // namespace tintra
