// The message loaders against plain references: mapped and copied whole
// messages, files whose size reads as 0, the copy to sign, and streamed chunks
// and their digest.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "blake2b.h"
#include "message_loading.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

std::string bytes_of(const SignedData& data)
{
    return std::string(reinterpret_cast<const char*>(data.bytes), data.length);
}

// Both ways of holding a whole message give the file's bytes, and a signature
// of the copy verifies from either.
TEST(ReadMessage, MappedAndCopiedHoldTheWholeFile)
{
    TempDir dir;
    Ed25519Key key;
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097},
                        message_chunk_size + 5, size_t{3} << 20}) {
        SCOPED_TRACE(size);
        std::string content = random_bytes(size);
        std::string path = dir / "m";
        write_file(path, content);
        SignedData copied = read_message(path.c_str(), MessageAccess::copied);
        SignedData mapped = read_message(path.c_str(), MessageAccess::mapped);
        EXPECT_FALSE(copied.mapping);
        // A copy of a known size starts a page, as the page cache's pages do:
        // the kernel's copy then stores whole cache lines (memory.h). (One
        // read to its end grows by realloc, which keeps no alignment.)
        if (size > 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(copied.bytes) % 4096, 0u);
        }
        EXPECT_EQ(static_cast<bool>(mapped.mapping), size > 0);
        ASSERT_TRUE(bytes_of(copied) == content);
        ASSERT_TRUE(bytes_of(mapped) == content);

        uint8_t from_copy[ed25519_signature_size];
        ASSERT_EQ(sign_signed_data(from_copy, copied, key.secret_key), 0);
        EXPECT_EQ(verify_signed_data(from_copy, copied, key.public_key), 0);
        EXPECT_EQ(verify_signed_data(from_copy, mapped, key.public_key), 0);
        from_copy[0] ^= 1;
        EXPECT_NE(verify_signed_data(from_copy, mapped, key.public_key), 0);
    }
}

// /proc files report size 0: what is loaded is what they yield. The kernel's
// symbol table (megabytes) takes the growing buffer through several steps.
TEST(ReadMessage, AFileWhoseSizeReadsAsZeroIsReadToItsEnd)
{
    for (const char* path : {"/proc/version", "/proc/kallsyms"}) {
        SCOPED_TRACE(path);
        std::string expected = read_file(path);
        ASSERT_FALSE(expected.empty());
        for (MessageAccess access : {MessageAccess::copied, MessageAccess::mapped}) {
            SignedData message = read_message(path, access);
            EXPECT_TRUE(bytes_of(message) == expected);
        }
    }
}

// What is signed is the content as it was read: a file rewritten or cut short
// after loading changes neither the loaded bytes nor their signature.
TEST(ReadMessage, TheCopyToSignStaysAsReadWhenTheFileChanges)
{
    TempDir dir;
    Ed25519Key key;
    std::string path = dir / "m";
    const std::string original = random_bytes(size_t{1} << 20);
    write_file(path, original);
    SignedData copied = load_data_to_sign(path.c_str(), false);
    uint8_t before[ed25519_signature_size];
    ASSERT_EQ(sign_signed_data(before, copied, key.secret_key), 0);

    std::string rewritten = original;
    for (size_t i = 0; i < rewritten.size(); i += 4096) {
        rewritten[i] = static_cast<char>(rewritten[i] ^ 0xFF);
    }
    write_file(path, rewritten);  // in place: same inode, same size
    EXPECT_TRUE(bytes_of(copied) == original);
    ASSERT_EQ(truncate(path.c_str(), 1), 0);
    EXPECT_TRUE(bytes_of(copied) == original);

    uint8_t after[ed25519_signature_size];
    ASSERT_EQ(sign_signed_data(after, copied, key.secret_key), 0);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    EXPECT_EQ(verify_signed_data(after, copied, key.public_key), 0);
}

// A file that yields more than 1 GiB without a size is refused like a large one.
TEST(ReadMessage, AnUnsizedFileOverOneGibibyteIsRefused)
{
    if (sanitized_build()) {
        GTEST_SKIP() << "a 1 GiB buffer under the sanitizers' allocator costs twice that";
    }
    EXPECT_EXIT(read_message("/dev/zero", MessageAccess::mapped), testing::ExitedWithCode(2),
                "^Data has to be smaller than 1 GB. Or use the -H option.\n$");
}

// The stream hands out the file in order in chunks of at most
// message_chunk_size, and prehash_message is BLAKE2b-512 of the whole file:
// below the engines' timing threshold by libsodium's, from it by the fastest
// engine (blake2b.h).
TEST(MessageStream, ChunksCoverTheFileAndItsDigest)
{
    TempDir dir;
    std::string path = dir / "m";
    for (size_t size :
         {size_t{0}, message_chunk_size - 1, message_chunk_size, message_chunk_size + 1,
          3 * message_chunk_size + 7, size_t{blake2b_timing_threshold} - 1,
          size_t{blake2b_timing_threshold} + message_chunk_size + 129}) {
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
        EXPECT_EQ(std::memcmp(digest.bytes, expected, prehash_size), 0);
    }
}

// A regular file's expected length is its size; a pipe's is not known.
TEST(MessageStream, TheExpectedLength)
{
    TempDir dir;
    std::string path = dir / "m";
    write_file(path, random_bytes(5000));
    EXPECT_EQ(MessageStream(path.c_str()).expected_length(), 5000u);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]);
    EXPECT_EQ(MessageStream("pipe", ends[0]).expected_length(), unknown_length);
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
