// The row level (rows.h): every family's row functions, for every form,
// chroma order and layout, on every count of blocks up to past two of the
// widest step, give the portable rows' bytes and write no byte past their
// rows; a path the build does not carry gives the portable rows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_format.h"
#include "frames.h"
#include "nv12_to_rgb.h"
#include "row_forms.h"
#include "rows.h"

namespace nuvira {
namespace {

// Every format the rows tell apart: each form (row_form), chroma order and
// layout once.
std::vector<FrameFormat> every_row_format()
{
    std::vector<FrameFormat> formats;
    for (int form = 0; form < row_form_count; ++form)
        for (bool nv21 : {false, true})
            for (int layout = 0; layout < pixel_format_count; ++layout) {
                FrameFormat f;
                f.standard = form != 0;
                f.range = form >= first_limited_form ? Range::limited : Range::full;
                f.matrix = static_cast<Matrix>(form == 0 ? 0 : (form - 1) % 3);
                f.nv21 = nv21;
                f.pixels = static_cast<PixelFormat>(layout);
                EXPECT_EQ(row_form(f), form);
                formats.push_back(f);
            }
    return formats;
}

// Past the rows' end: bytes a row function must leave alone.
constexpr std::size_t guard = 64;

TEST(Rows, EveryBlockCountMatchesThePortableRows)
{
    constexpr std::size_t most_blocks = 2 * 32 + 6;  // past two AVX-512 steps
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path) || path == ConversionPath::portable)
            continue;
        for (const FrameFormat& f : every_row_format()) {
            const RowPairFunction rows = choose_row_pair(path, f);
            const RowPairFunction plain = choose_row_pair(ConversionPath::portable, f);
            ASSERT_NE(rows, nullptr);
            for (std::size_t blocks = 1; blocks <= most_blocks; ++blocks) {
                // Exact-sized inputs: under the sanitizers a read past them is reported.
                const Bytes y0 = seeded_bytes(2 * blocks, 1), y1 = seeded_bytes(2 * blocks, 2);
                const Bytes uv = seeded_bytes(2 * blocks, static_cast<std::uint32_t>(blocks));
                const std::size_t out = 2 * blocks * pixel_bytes(f.pixels);
                Bytes want0(out), want1(out);
                plain(y0.data(), y1.data(), uv.data(), want0.data(), want1.data(), blocks);
                Bytes o0(out + guard, 0xAB), o1(out + guard, 0xAB);
                rows(y0.data(), y1.data(), uv.data(), o0.data(), o1.data(), blocks);
                want0.resize(out + guard, 0xAB);
                want1.resize(out + guard, 0xAB);
                EXPECT_EQ(o0, want0)
                    << conversion_path_name(path) << " form " << row_form(f) << " nv21 " << f.nv21
                    << " layout " << static_cast<int>(f.pixels) << ", " << blocks << " blocks";
                EXPECT_EQ(o1, want1) << conversion_path_name(path) << " form " << row_form(f)
                                     << ", " << blocks << " blocks";
            }
        }
    }
}

TEST(Rows, PathsTheBuildLacksGiveThePortableRows)
{
    for (ConversionPath path : all_conversion_paths) {
#if NUVIRA_ROWS_X86
        if (path != ConversionPath::neon)
            continue;
#elif NUVIRA_ROWS_NEON
        if (path == ConversionPath::neon || path == ConversionPath::portable)
            continue;
#endif
        for (const FrameFormat& f : every_row_format())
            EXPECT_EQ(choose_row_pair(path, f), choose_row_pair(ConversionPath::portable, f))
                << conversion_path_name(path);
    }
}

}  // namespace
}  // namespace nuvira
