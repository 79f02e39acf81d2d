#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "device_access.h"

namespace tintra {
namespace {

// The parameter file's text as spidev writes it ("4096\n"), or whatever a
// board holds there: a size only when it is wholly a decimal number from 1
// to 2^32 - 1, else the driver's default buffer.
TEST(ParseBufsiz, DecimalSizesElseTheDefault)
{
    const struct {
        std::string_view text;
        std::uint32_t size;
    } table[] = {
        {"4096\n", 4096},
        {"65536\n", 65536},
        {"65536", 65536},
        {"1\n", 1},
        {"4294967295\n", 4294967295u},
        {"0000000001\n", 1},
        {"", spi_default_transfer},
        {"\n", spi_default_transfer},
        {"0\n", spi_default_transfer},
        {"-1\n", spi_default_transfer},
        {"+8192\n", spi_default_transfer},
        {" 8192\n", spi_default_transfer},
        {"8192x\n", spi_default_transfer},
        {"8192 \n", spi_default_transfer},
        {"8192\n\n", spi_default_transfer},
        {"4294967296\n", spi_default_transfer},
        {"99999999999\n", spi_default_transfer},
        {"00000000001\n", spi_default_transfer},
    };
    for (const auto& entry : table)
        EXPECT_EQ(parse_bufsiz(entry.text), entry.size) << "'" << entry.text << "'";
}

}  // namespace
}  // namespace tintra
