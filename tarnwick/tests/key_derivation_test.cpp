// The step from stored limits to scrypt's parameters: the same key stream as
// libsodium's own crypto_pwhash_scryptsalsa208sha256 for the same limits (keys
// sealed through either open with the other), and the bounds on what a stored
// key may ask for.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>

#include "key_derivation.h"
#include "records.h"

namespace tarnwick {

namespace {

TEST(KeyDerivation, SameKeyStreamAsLibsodiumForTheSameLimits)
{
    ASSERT_GE(sodium_init(), 0);
    uint8_t salt[salt_size];
    randombytes_buf(salt, sizeof salt);
    // Both branches of the choice (operations or memory the tighter limit),
    // the raised minimum of operations, limits that are no powers of two, and
    // memory too small for a table.
    const struct {
        uint64_t ops;
        uint64_t mem;
    } cases[] = {
        {32768, 1048576},
        {0, 0},
        {1, 1},
        {32768, 16777216},
        {65536, 1048576},
        {1000000, 99999},
        {524288, 16777216},
        {524287, 16777217},
        {2097152, 8388608},
        {40000, 2048},
        {300000, 5000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ops " << c.ops << ", mem " << c.mem);
        uint8_t ours[104];
        uint8_t theirs[104];
        ASSERT_EQ(derive_key_stream(ours, sizeof ours, "pass word", salt, c.ops, c.mem), 0);
        ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256(theirs, sizeof theirs, "pass word", 9, salt,
                                                     c.ops, static_cast<size_t>(c.mem)),
                  0);
        EXPECT_EQ(std::memcmp(ours, theirs, sizeof ours), 0);
    }
}

TEST(KeyDerivation, ParametersOfTheLimitsSealingWrites)
{
    // The first attempt of sealing: N = 2^20 blocks of 1 KiB, one pass.
    ScryptParameters full = scrypt_parameters(33554432, 1073741824);
    EXPECT_EQ(full.n_log2, 20u);
    EXPECT_EQ(full.r, 8u);
    EXPECT_EQ(full.p, 1u);
    EXPECT_LE(scrypt_memory(full), uint64_t{1073741824} + 4096);
    // Each halving of both limits halves the table.
    ScryptParameters smallest = scrypt_parameters(524288, 16777216);
    EXPECT_EQ(smallest.n_log2, 14u);
    EXPECT_EQ(smallest.p, 1u);
}

TEST(KeyDerivation, StoredLimitsAreBoundedByWhatSealingWrites)
{
    EXPECT_TRUE(kdf_limits_acceptable(33554432, 1073741824));
    EXPECT_TRUE(kdf_limits_acceptable(0, 0));
    EXPECT_FALSE(kdf_limits_acceptable(33554433, 1073741824));
    EXPECT_FALSE(kdf_limits_acceptable(33554432, 1073741825));
    EXPECT_FALSE(kdf_limits_acceptable(UINT64_MAX, UINT64_MAX));
}

}  // namespace

}  // namespace tarnwick
