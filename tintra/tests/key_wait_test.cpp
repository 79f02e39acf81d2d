/*
 * Pins how many bytes poke_map_length maps for a store's page offset.
 */
#include <gtest/gtest.h>

#include "key_wait.h"

namespace tintra {
namespace {

TEST(PokeMapLength, TwoPagesOnlyWhenTheStoreCrossesThePageEnd)
{
    EXPECT_EQ(poke_map_length(0x000), 4096u);
    EXPECT_EQ(poke_map_length(0xFFC), 4096u);
    // Four bytes from 0xFFC end at 0xFFF; from 0xFFD they reach 0x1000, the next page.
    EXPECT_EQ(poke_map_length(0xFFD), 8192u);
    EXPECT_EQ(poke_map_length(0xFFE), 8192u);
    EXPECT_EQ(poke_map_length(0xFFF), 8192u);
}

}  // namespace
}  // namespace tintra
