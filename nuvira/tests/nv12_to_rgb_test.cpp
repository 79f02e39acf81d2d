// The plane level (nv12_to_rgb.h): the default formula on every row path
// against the plain reference, every (Y, U, V) triple of it included, and the
// frame checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "frames.h"
#include "nv12_to_rgb.h"
#include "reference.h"

namespace nuvira {
namespace {

// Converts small and exhaustive NV12 frames to three-byte RGB and compares the result with known
// pixels or with the double arithmetic of reference.h. Hand-worked pixels go through nv12_to_rgb,
// which picks its own path, while the triple and shape tests name each path through nv12_to_rgb_on
// and skip those this CPU lacks. The last two tests cover refusal: one checks that a refused call
// returns -1 and leaves the output alone, the other which reason check_frame_size gives.
TEST(Nv12ToRgb, ExamplePixels)
{
    struct Case {
        int y, u, v;
        std::array<std::uint8_t, 3> rgb;
    };
    // The fourth case shows that fractions are cut, not rounded: U - 128 = -38 and V - 128 = 112
    // give red 81 + 153.52 = 234.52, so 234. In the last, blue is 100 - 173.24, clamped to 0.
    const Case cases[] = {
        {128, 128, 128, {128, 128, 128}}, {0, 128, 128, {0, 0, 0}},
        {100, 128, 228, {237, 30, 100}},  {81, 90, 240, {234, 15, 15}},
        {100, 28, 128, {100, 133, 0}},
    };
    for (const Case& c : cases) {
        // A 2x2 frame is four luma bytes and one U, V pair, so all four pixels must come out the
        // same.
        Bytes nv12 = {std::uint8_t(c.y), std::uint8_t(c.y), std::uint8_t(c.y),
                      std::uint8_t(c.y), std::uint8_t(c.u), std::uint8_t(c.v)};
        Bytes rgb(12);
        ASSERT_EQ(nv12_to_rgb(nv12.data(), rgb.data(), 2, 2), 0);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ((std::array<std::uint8_t, 3>{rgb[p * 3], rgb[p * 3 + 1], rgb[p * 3 + 2]}),
                      c.rgb)
                << "Y " << c.y << " U " << c.u << " V " << c.v << " pixel " << p;
    }
}

// Every (Y, U, V) triple once (frames.h).
TEST(Nv12ToRgb, EveryTripleMatchesReference)
{
    constexpr int size = every_triple_size;
    Bytes nv12 = every_triple_frame();
    const std::uint8_t* chroma = nv12.data() + static_cast<std::size_t>(size) * size;
    // Every row path this CPU has, against the double formula for each pixel.
    Bytes rgb(rgb_frame_bytes(size, size));
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path))
            continue;
        SCOPED_TRACE(conversion_path_name(path));
        std::printf("checking the %s rows\n", conversion_path_name(path));
        // The buffer is shared by all paths; without clearing it, pixels a path failed to write
        // would still hold the previous path's right answers.
        std::fill(rgb.begin(), rgb.end(), 0);
        ASSERT_EQ(nv12_to_rgb_on(path, nv12.data(), rgb.data(), size, size), 0);
        std::size_t mismatches = 0;
        for (int i = 0; i < size; ++i) {
            for (int j = 0; j < size; ++j) {
                // Two rows and two columns share a chroma pair: the pixel at row 3, column 5 reads
                // U at size + 4 and V at size + 5.
                std::size_t k = static_cast<std::size_t>(i / 2) * size + (j / 2) * 2;
                std::size_t p = static_cast<std::size_t>(i) * size + j;
                auto want = reference_pixel(nv12[p], chroma[k], chroma[k + 1]);
                const std::uint8_t* got = rgb.data() + p * 3;
                if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                    // The count goes up for every wrong pixel, but only the first five are
                    // printed, so a broken path does not flood the log; the total is checked after
                    // the loops.
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "Y " << int(nv12[p]) << " U " << int(chroma[k]) << " V "
                                      << int(chroma[k + 1]) << ": got " << int(got[0]) << ","
                                      << int(got[1]) << "," << int(got[2]) << " want "
                                      << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// Frames of several shapes: narrower than a vector step, and widths that leave
// the vector rows (32, 16 or 8 blocks a step) a tail of every kind.
TEST(Nv12ToRgb, FrameShapesMatchReference)
{
    // A block is two pixels wide: width 30 is 15 blocks, one step of 8 and 7 over; 66 is 33, one
    // step of 32 and 1 over; 190 is 95, two steps of 32 and 31 over.
    const std::array<std::array<int, 2>, 10> shapes = {{{2, 2},
                                                        {2, 8},
                                                        {6, 4},
                                                        {30, 2},
                                                        {34, 6},
                                                        {66, 10},
                                                        {94, 2},
                                                        {130, 4},
                                                        {190, 2},
                                                        {254, 4}}};
    for (auto [w, h] : shapes) {
        Bytes nv12 = patterned_frame(w, h);
        Bytes want = reference_convert(nv12, w, h);
        for (ConversionPath path : all_conversion_paths) {
            if (!conversion_path_available(path))
                continue;
            Bytes rgb(rgb_frame_bytes(w, h));
            ASSERT_EQ(nv12_to_rgb_on(path, nv12.data(), rgb.data(), w, h), 0);
            EXPECT_EQ(rgb, want) << w << "x" << h << " " << conversion_path_name(path);
        }
    }
}

// -1 does not say why a size was refused; CheckFrameSize below tells the reasons apart.
TEST(Nv12ToRgb, RefusesBadArgumentsWithoutWriting)
{
    // Exact-sized buffers: under the sanitizers any read or write past them
    // for the refused odd sizes would be reported.
    struct Case {
        int width, height;
    };
    const Case cases[] = {{3, 2}, {2, 3}, {5, 5}, {1, 1}, {0, 2}, {2, -2}, {INT_MAX, 2}};
    for (const Case& c : cases) {
        // Sizes that are not positive, and the huge width, count as one pixel, which keeps the
        // product from going negative or asking for gigabytes.
        std::size_t pixels =
            c.width > 0 && c.height > 0 && c.width < 100 ? std::size_t(c.width) * c.height : 1;
        // The extra byte makes up for the half lost in the division when the pixel count is odd:
        // 5x5 needs 37.5 bytes and gets 38.
        Bytes nv12(pixels * 3 / 2 + 1, 7);
        Bytes rgb(pixels * 3, 0xAB);
        EXPECT_EQ(nv12_to_rgb(nv12.data(), rgb.data(), c.width, c.height), -1)
            << c.width << "x" << c.height;
        EXPECT_EQ(rgb, Bytes(pixels * 3, 0xAB));
    }
    // The buffers fit a valid 2x2 frame, so the null pointer is the only ground for refusal.
    Bytes nv12(6), rgb(12, 0xAB);
    EXPECT_EQ(nv12_to_rgb(nullptr, rgb.data(), 2, 2), -1);
    EXPECT_EQ(nv12_to_rgb(nv12.data(), nullptr, 2, 2), -1);
    EXPECT_EQ(rgb, Bytes(12, 0xAB));
}

TEST(CheckFrameSize, Limits)
{
    struct Case {
        int width, height;
        FrameSizeCheck want;
    };
    // The limit is on the RGB bytes, width * height * 3, which must not pass INT_MAX. The order of
    // the checks shows too: INT_MIN twice is not_positive although its product is huge, and
    // INT_MAX twice is too_large although both sides are odd.
    const Case cases[] = {
        {2, 2, FrameSizeCheck::ok},
        {0, 2, FrameSizeCheck::not_positive},
        {2, -2, FrameSizeCheck::not_positive},
        {INT_MIN, INT_MIN, FrameSizeCheck::not_positive},
        {3, 2, FrameSizeCheck::odd},
        {2, 1, FrameSizeCheck::odd},
        // 2 * 357913940 * 3 = 2147483640 fits; 2 * 357913942 * 3 does not.
        {2, 357913940, FrameSizeCheck::ok},
        {2, 357913942, FrameSizeCheck::too_large},
        {357913942, 2, FrameSizeCheck::too_large},
        {26754, 26754, FrameSizeCheck::ok},  // 2147329548 bytes
        {26756, 26756, FrameSizeCheck::too_large},
        {65536, 65536, FrameSizeCheck::too_large},  // wraps 32 bits to 0
        {INT_MAX, INT_MAX, FrameSizeCheck::too_large},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_frame_size(c.width, c.height), c.want) << c.width << "x" << c.height;
    // The largest square accepted: 26754 * 26754 = 715776516 pixels, at one and a half bytes each
    // for NV12 and three for RGB.
    EXPECT_EQ(nv12_frame_bytes(26754, 26754), 1073664774u);
    EXPECT_EQ(rgb_frame_bytes(26754, 26754), 2147329548u);
}

}  // namespace
}  // namespace nuvira
