// The frame loop (frame_loop.h) in the test's own process: frames from a pipe
// (a stream) or a file (one frame) into a file, and each way it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "files.h"
#include "frame_input.h"
#include "frame_loop.h"
#include "frames.h"
#include "nv12_to_rgb.h"

namespace nuvira {
namespace {

// Runs convert_frames on real descriptors and compares the bytes left in the output file with
// direct calls of the kernel. The fixture prepares a command line for 4x2 frames; a test adjusts
// it, then feeds a pipe through run_on_pipe or opens a file itself. Since the expected bytes come
// from the same conversion, these tests cover how frames are split, written and refused, not their
// colours.
std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The kernel's conversion of a 4x2 frame (12 bytes in, 24 out).
std::string converted(const Bytes& frame, const FrameFormat& f = FrameFormat{})
{
    Bytes out(output_frame_bytes(f, 4, 2));
    EXPECT_EQ(convert_frame(f, frame.data(), out.data(), 4, 2), 0);
    return text_of(out);
}

class FrameLoop : public ::testing::Test {
protected:
    test_support::TempDir dir{"nuvira-frame-loop"};
    // Built from dir, so it must stay declared after it.
    std::string out = dir / "out";
    CommandLine cl;

    FrameLoop()
    {
        cl.input = "-";
        // cl borrows these characters, so out must not be changed while cl.output points at it.
        cl.output = out.c_str();
        cl.width = 4;
        cl.height = 2;
    }

    // The frame loop over a pipe that holds `bytes` and then ends.
    FrameLoopResult run_on_pipe(const Bytes& bytes)
    {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // Nobody reads yet, so the bytes must fit in the pipe's buffer; a larger input would block
        // here for good.
        EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Without this the pipe would never report its end, and the loop would wait for more
        // input.
        close(ends[1]);
        FrameInput input(ends[0], true, true);
        FrameLoopResult result = convert_frames(cl, input);
        // fcntl fails on a closed descriptor. input is still alive here, so the closing happened
        // before convert_frames returned, not in a destructor at the end of this function.
        read_end_closed = fcntl(ends[0], F_GETFD) == -1;
        return result;
    }

    bool read_end_closed = false;
};

TEST_F(FrameLoop, AStreamIsEveryFrameEndToEnd)
{
    const Bytes frames = patterned_frame(4, 6);  // 36 bytes: three 4x2 frames
    std::string want;
    for (std::size_t at = 0; at < 36; at += 12)
        want += converted(Bytes(frames.begin() + at, frames.begin() + at + 12));
    const FrameLoopResult r = run_on_pipe(frames);
    EXPECT_EQ(r.error, FrameLoopError::none);
    EXPECT_FALSE(r.standard_output);
    EXPECT_EQ(test_support::read_file(out), want);
    EXPECT_TRUE(read_end_closed);

    // A header before each frame.
    cl.ppm = true;
    ASSERT_EQ(run_on_pipe(frames).error, FrameLoopError::none);
    const std::string header = "P6\n4 2\n255\n";
    EXPECT_EQ(test_support::read_file(out), header + want.substr(0, 24) + header +
                                                want.substr(24, 24) + header + want.substr(48));
}

TEST_F(FrameLoop, AFrameCutShortEndsTheStream)
{
    const Bytes frames = patterned_frame(4, 4);  // two frames
    struct Case {
        std::size_t bytes;
        std::size_t got;
        std::string written;  // empty: no output file
    };
    const std::string two = converted(Bytes(frames.begin(), frames.begin() + 12)) +
                            converted(Bytes(frames.begin() + 12, frames.end()));
    // 29 bytes are two whole frames, which stay written, and 5 bytes of a third. With 11 bytes or
    // none, no frame is complete and the output file is not even created; empty input is an error
    // too.
    const Case cases[] = {{24 + 5, 5, two}, {11, 11, ""}, {0, 0, ""}};
    for (const Case& c : cases) {
        // A file left by the previous case would make the check for no output fail.
        std::filesystem::remove(out);
        Bytes input = frames;
        // Cuts the 24 bytes down, or lengthens them with sevens for the 29-byte case.
        input.resize(c.bytes, 7);
        const FrameLoopResult r = run_on_pipe(input);
        EXPECT_EQ(r.error, FrameLoopError::incomplete_input) << c.bytes;
        EXPECT_EQ(r.expected, 12u);
        EXPECT_EQ(r.got, c.got);
        if (c.written.empty())
            EXPECT_FALSE(std::filesystem::exists(out)) << c.bytes;
        else
            EXPECT_EQ(test_support::read_file(out), c.written);
    }
}

TEST_F(FrameLoop, AFileIsOneFrame)
{
    // Two frames' worth of bytes: only the first 12 are converted, and the rest is no error.
    Bytes frames = patterned_frame(4, 4);
    test_support::write_file(dir / "in", text_of(frames));
    cl.input = "in";
    FrameInput input(open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC), false, true);
    ASSERT_EQ(convert_frames(cl, input).error, FrameLoopError::none);
    EXPECT_EQ(test_support::read_file(out), converted(Bytes(frames.begin(), frames.begin() + 12)));
}

TEST_F(FrameLoop, OutputFailures)
{
    const Bytes frame = patterned_frame(4, 2);
    const std::string missing = dir / "no/such/dir/out";
    cl.output = missing.c_str();
    EXPECT_EQ(run_on_pipe(frame).error, FrameLoopError::open_output);
    // This device opens normally but fails writes as a full disk does, so the error comes from
    // writing and not from opening.
    cl.output = "/dev/full";
    EXPECT_EQ(run_on_pipe(frame).error, FrameLoopError::write_output);
}

TEST_F(FrameLoop, TheInputFileAsOutputIsRefusedUnread)
{
    const Bytes frame = patterned_frame(4, 2);
    const std::string in = dir / "in";
    test_support::write_file(in, text_of(frame));
    cl.output = in.c_str();
    const int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    FrameInput input(fd, false, true);
    EXPECT_EQ(convert_frames(cl, input).error, FrameLoopError::output_is_input);
    // The offset also shows that the descriptor is still open, as lseek would give -1 on a closed
    // one.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);  // not a byte read
    // The refusal has to come before the output is opened for truncation, which would empty the
    // input.
    EXPECT_EQ(test_support::read_file(in), text_of(frame));
}

}  // namespace
}  // namespace nuvira
