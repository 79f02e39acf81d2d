// The message loaders against plain references: files whose size reads as 0.
#include <gtest/gtest.h>

#include <string>

#include "message_loading.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

std::string bytes_of(const SignedData& data)
{
    return std::string(reinterpret_cast<const char*>(data.bytes.get()), data.length);
}

// /proc files report size 0: what is loaded is what they yield. The kernel's
// symbol table (megabytes) takes the growing buffer through several steps.
TEST(ReadMessage, AFileWhoseSizeReadsAsZeroIsReadToItsEnd)
{
    for (const char* path : {"/proc/version", "/proc/kallsyms"}) {
        SCOPED_TRACE(path);
        std::string expected = read_file(path);
        ASSERT_FALSE(expected.empty());
        SignedData message = read_message(path);
        EXPECT_TRUE(bytes_of(message) == expected);
    }
}

// A file that yields more than 1 GiB without a size is refused like a large one.
TEST(ReadMessage, AnUnsizedFileOverOneGibibyteIsRefused)
{
    if (sanitized_build()) {
        GTEST_SKIP() << "a 1 GiB buffer under the sanitizers' allocator costs twice that";
    }
    EXPECT_EXIT(read_message("/dev/zero"), testing::ExitedWithCode(2),
                "^Data has to be smaller than 1 GB. Or use the -H option.\n$");
}

}  // namespace

}  // namespace tarnwick
