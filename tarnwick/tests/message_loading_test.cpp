// The message loaders against plain references: files whose size reads as 0,
// streamed chunks and their digest.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <span>
#include <string>

#include "message_loading.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

std::string random_bytes(size_t size)
{
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), size);
    return bytes;
}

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

// The stream hands out the file in order in chunks of at most
// message_chunk_size, and prehash_message is BLAKE2b-512 of the whole file.
TEST(MessageStream, ChunksCoverTheFileAndItsDigest)
{
    TempDir dir;
    std::string path = dir / "m";
    for (size_t size : {size_t{0}, message_chunk_size - 1, message_chunk_size,
                        message_chunk_size + 1, 3 * message_chunk_size + 7}) {
        SCOPED_TRACE(size);
        std::string content = random_bytes(size);
        write_file(path, content);
        std::string streamed;
        MessageStream stream(path.c_str());
        for (std::span<const uint8_t> chunk; !(chunk = stream.read_chunk()).empty();) {
            EXPECT_LE(chunk.size(), message_chunk_size);
            streamed.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        }
        stream.close_or_die();
        EXPECT_TRUE(streamed == content);

        uint8_t expected[prehash_size];
        crypto_generichash(expected, sizeof expected,
                           reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                           nullptr, 0);
        SignedData digest = prehash_message(path.c_str());
        ASSERT_EQ(digest.length, prehash_size);
        EXPECT_EQ(std::memcmp(digest.bytes.get(), expected, prehash_size), 0);
    }
}

TEST(MessageStream, FailuresNameThePath)
{
    TempDir dir;
    EXPECT_EXIT(prehash_message((dir / "missing").c_str()), testing::ExitedWithCode(2),
                "/missing: No such file or directory\n$");
    // A directory opens for reading, but reading it fails.
    EXPECT_EXIT(prehash_message(dir.path.c_str()), testing::ExitedWithCode(2),
                ": Is a directory\n$");
}

}  // namespace

}  // namespace tarnwick
