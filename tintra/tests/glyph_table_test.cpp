// The glyph table's telling rows and blank code points. That the committed
// table is what the generator makes of the font text is the
// tintra_glyph_table_generated test (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include "glyph_table.h"

namespace tintra {
namespace {

TEST(GlyphTable, HasTheTellingRows)
{
    EXPECT_EQ(glyph_table[0x21], (Glyph{0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00}));
    EXPECT_EQ(glyph_table[0x30], (Glyph{0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00}));
    EXPECT_EQ(glyph_table['A'], (Glyph{0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00}));
    EXPECT_EQ(glyph_table['a'], (Glyph{0x00, 0x00, 0x1E, 0x30, 0x3E, 0x33, 0x6E, 0x00}));
    EXPECT_EQ(glyph_table['g'], (Glyph{0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x1F}));
}

TEST(GlyphTable, ControlCodesSpaceAndDeleteAreBlank)
{
    const Glyph blank{};
    for (std::size_t code = 0; code <= 0x20; ++code)
        EXPECT_EQ(glyph_table[code], blank) << code;
    EXPECT_EQ(glyph_table[0x7F], blank);
    for (std::size_t code = 0x21; code < 0x7F; ++code)
        EXPECT_NE(glyph_table[code], blank) << code;
}

}  // namespace
}  // namespace tintra
