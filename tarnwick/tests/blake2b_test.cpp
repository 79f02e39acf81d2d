// BLAKE2b-512 by every engine the build links, against RFC 7693's answers and
// libsodium's one-shot crypto_generichash: lengths around the 128-byte block
// and the streamed reads' chunk, each split into updates in several ways.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "blake2b.h"
#include "message_loading.h"
#include "test_keys.h"

namespace tarnwick {

namespace {

using Digest = std::vector<uint8_t>;

std::span<const uint8_t> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string hex(const Digest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// libsodium's one-shot BLAKE2b-512: the reference every engine must meet.
Digest reference_digest(std::span<const uint8_t> input)
{
    Digest digest(blake2b_512_size);
    crypto_generichash(digest.data(), digest.size(), input.data(), input.size(), nullptr, 0);
    return digest;
}

// `input` hashed by `engine`, updated with pieces whose lengths cycle through
// `pieces` (0 is an empty update); the last piece is what is left.
Digest streamed_digest(Blake2bEngine engine, std::span<const uint8_t> input,
                       const std::vector<size_t>& pieces)
{
    Blake2b512 hash(engine);
    size_t done = 0;
    for (size_t step = 0; done < input.size(); ++step) {
        size_t length = std::min(pieces[step % pieces.size()], input.size() - done);
        hash.update(input.subspan(done, length));
        done += length;
    }
    Digest digest(blake2b_512_size);
    hash.finish(std::span<uint8_t, blake2b_512_size>(digest.data(), blake2b_512_size));
    return digest;
}

}  // namespace

// RFC 7693, appendix A ("abc"), and the digest of no input.
TEST(Blake2b512, KnownAnswersByEveryEngine)
{
    struct Case {
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
             "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
        {"abc", "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
    };
    for (Blake2bEngine engine : blake2b_engines()) {
        SCOPED_TRACE(blake2b_engine_name(engine));
        for (const Case& known : cases) {
            SCOPED_TRACE(known.input);
            EXPECT_EQ(hex(streamed_digest(engine, bytes_of(known.input), {1})), known.digest);
            EXPECT_EQ(hex(streamed_digest(engine, bytes_of(known.input), {0, 1, 2})), known.digest);
        }
    }
}

// Every length that meets a boundary of the 128-byte block (the last block is
// kept back for the final compression) or of the streamed reads' chunk, and
// every way of splitting it: the engines give libsodium's digest.
TEST(Blake2b512, EveryEngineAndSplitGivesLibsodiumsDigest)
{
    const size_t lengths[] = {0,
                              1,
                              63,
                              64,
                              127,
                              128,
                              129,
                              255,
                              256,
                              257,
                              383,
                              384,
                              385,
                              1000,
                              4096,
                              message_chunk_size - 1,
                              message_chunk_size,
                              message_chunk_size + 1,
                              2 * message_chunk_size + 129};
    const std::vector<std::vector<size_t>> splits = {
        {SIZE_MAX},                // one update
        {1},                       // byte by byte
        {127},                     // one short of a block
        {128},                     // whole blocks
        {129},                     // one over
        {0, 1, 128, 3, 255, 256},  // irregular, with empty updates
        {message_chunk_size},      // as the streams read
        {message_chunk_size - 1, 2},
    };
    const std::string input = random_bytes(2 * message_chunk_size + 129);
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        std::span<const uint8_t> bytes = bytes_of(input).first(length);
        const Digest expected = reference_digest(bytes);
        for (const std::vector<size_t>& split : splits) {
            if (split.front() == 1 && length > 4096) {
                continue;  // byte by byte: the block boundaries are met below 4096
            }
            SCOPED_TRACE(split.front());
            for (Blake2bEngine engine : blake2b_engines()) {
                SCOPED_TRACE(blake2b_engine_name(engine));
                ASSERT_EQ(streamed_digest(engine, bytes, split), expected);
            }
        }
    }
}

// A hash below the timing threshold takes libsodium's engine untimed; from
// it, the engine the timing chose, which is one the build links and the same
// at every call. blake2b_512 gives the reference digest on either side.
TEST(Blake2b512, TheEngineForALength)
{
    EXPECT_EQ(blake2b_engine_for(0), Blake2bEngine::libsodium);
    EXPECT_EQ(blake2b_engine_for(blake2b_timing_threshold - 1), Blake2bEngine::libsodium);
    const Blake2bEngine fastest = fastest_blake2b_engine();
    std::span<const Blake2bEngine> linked = blake2b_engines();
    EXPECT_NE(std::find(linked.begin(), linked.end(), fastest), linked.end());
    EXPECT_EQ(linked.front(), Blake2bEngine::libsodium);
    EXPECT_EQ(blake2b_engine_for(blake2b_timing_threshold), fastest);
    EXPECT_EQ(blake2b_engine_for(unknown_length), fastest);
    EXPECT_EQ(fastest_blake2b_engine(), fastest);
    EXPECT_EQ(linked.size(), size_t{1 + TARNWICK_LIBB2 + TARNWICK_LIBB2_PORTABLE});

    const std::string input = random_bytes(blake2b_timing_threshold + 129);
    for (size_t length : {size_t{blake2b_timing_threshold - 1}, input.size()}) {
        SCOPED_TRACE(length);
        std::span<const uint8_t> bytes = bytes_of(input).first(length);
        Digest digest(blake2b_512_size);
        blake2b_512(std::span<uint8_t, blake2b_512_size>(digest.data(), blake2b_512_size), bytes);
        EXPECT_EQ(digest, reference_digest(bytes));
    }
}

}  // namespace tarnwick
