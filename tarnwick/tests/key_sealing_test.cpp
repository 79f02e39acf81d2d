// Sealing of secret keys: the seal of a key with a random salt and the stored
// limits, the checksum's coverage, and the limits that sealing settles on, in
// full or under address-space limits.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "key_sealing.h"
#include "memory.h"
#include "password.h"
#include "records.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

// Builds an unsealed record with a random key id and a fresh key pair. Salt, limits and checksum
// stay zero, since sealing fills them in. The public key is dropped: libsodium requires the output
// buffer, but the 64-byte secret key already contains the public half.
void make_plain_record(SecretKeyRecord& record)
{
    record = {};
    set_tag(record.signature_algorithm, tag_ed25519);
    set_tag(record.kdf_algorithm, tag_scrypt);
    set_tag(record.checksum_algorithm, tag_blake2b);
    randombytes_buf(record.sealed.key_id.bytes, key_id_size);
    uint8_t public_key[32];
    crypto_sign_keypair(public_key, record.sealed.secret_key);
}

// The sealing call takes guarded buffers, so each literal is copied into one of the full password
// size. The copy is always terminated, and a text too long for the buffer would be cut.
Guarded<char[]> guarded_password(const char* text)
{
    Guarded<char[]> buffer = secure_alloc_array_or_die<char>(password_buffer_size);
    std::snprintf(buffer.get(), password_buffer_size, "%s", text);
    return buffer;
}

TEST(KeySealing, RandomSaltGivesDifferentSealsThatUnsealToTheKey)
{
    SecretKeyRecord first, second;
    make_plain_record(first);
    // Both records start from the same key, id and tags, so the random salt is the only source of
    // difference between the two seals.
    second = first;
    // Sealing overwrites the block in place, so the plain values have to be saved first.
    const SealedKeyBlock plain_block = first.sealed;

    seal_secret_key_from(first, guarded_password("pw"), guarded_password("pw"), test_ops_limit,
                         test_mem_limit);
    seal_secret_key_from(second, guarded_password("pw"), guarded_password("pw"), test_ops_limit,
                         test_mem_limit);
    EXPECT_NE(std::memcmp(first.salt, second.salt, salt_size), 0);
    EXPECT_NE(std::memcmp(&first.sealed, &second.sealed, sizeof(SealedKeyBlock)), 0);
    // The stored limits equal the requested ones, so no attempt was halved. The derivation below
    // depends on that, as it uses the constants and not the stored fields.
    EXPECT_EQ(load_u64_le(first.ops_limit), test_ops_limit);
    EXPECT_EQ(load_u64_le(first.mem_limit), test_mem_limit);

    // Undo the seal by hand: the same derivation from the stored salt and limits.
    uint8_t stream[sizeof(SealedKeyBlock)];
    // The derivation yields as many bytes as the block is long, to serve as a one-time mask. The
    // password length is 2, without the terminator; counting it would give another mask.
    ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, "pw", 2, first.salt,
                                                 test_ops_limit, test_mem_limit),
              0);
    // Applying the same mask a second time cancels the first, which turns the sealed block back
    // into plain bytes.
    xor_into(record_bytes(first.sealed), stream, sizeof stream);
    // The fields are compared one by one because the whole blocks differ: the saved copy still has
    // a zero checksum, while sealing has put in the real one.
    EXPECT_EQ(std::memcmp(&first.sealed.key_id, &plain_block.key_id, key_id_size), 0);
    EXPECT_EQ(std::memcmp(first.sealed.secret_key, plain_block.secret_key, ed25519_secret_key_size),
              0);
    uint8_t checksum[key_checksum_size];
    // The checksum covers plain bytes, so it can be recomputed only after the mask has been
    // removed.
    compute_key_checksum(checksum, first);
    EXPECT_EQ(std::memcmp(checksum, first.sealed.checksum, key_checksum_size), 0);
}

TEST(KeySealing, ChecksumCoversTagKeyIdAndSecretKeyOnly)
{
    SecretKeyRecord record;
    make_plain_record(record);
    uint8_t base[key_checksum_size], other[key_checksum_size];
    compute_key_checksum(base, record);
    constexpr size_t sealed = offsetof(SecretKeyRecord, sealed);
    // The offsets count from the start of the record, so fields of the inner block add its own
    // offset. For the secret key both the first and the last of its 64 bytes are tried, which
    // would expose a checksum that stops short.
    const struct {
        size_t offset;
        bool covered;
    } fields[] = {{offsetof(SecretKeyRecord, signature_algorithm), true},
                  {offsetof(SecretKeyRecord, kdf_algorithm), false},
                  {offsetof(SecretKeyRecord, checksum_algorithm), false},
                  {offsetof(SecretKeyRecord, salt), false},
                  {offsetof(SecretKeyRecord, ops_limit), false},
                  {offsetof(SecretKeyRecord, mem_limit), false},
                  {sealed + offsetof(SealedKeyBlock, key_id) + 7, true},
                  {sealed + offsetof(SealedKeyBlock, secret_key), true},
                  {sealed + offsetof(SealedKeyBlock, secret_key) + 63, true},
                  {sealed + offsetof(SealedKeyBlock, checksum), false}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.offset);
        // Flipping the lowest bit changes the byte whatever its value, and the same flip after the
        // computation restores it, so each pass starts from the record behind the base checksum.
        record_bytes(record)[f.offset] ^= 1;
        compute_key_checksum(other, record);
        record_bytes(record)[f.offset] ^= 1;
        EXPECT_EQ(std::memcmp(base, other, sizeof base) != 0, f.covered);
    }
}

TEST(KeySealing, FullLimitsWhenMemoryAllows)
{
    // The one full-cost sealing of the suite: 1 GiB of scrypt memory.
    TempDir dir;
    ToolResult r = run_tool({"-G", "-s", dir / "k.key", "-p", dir / "k.pub"}, "pw\npw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The error output holds just the two prompts, so the warning about reduced memory must not
    // appear when the first attempt succeeds.
    EXPECT_EQ(r.err, "Password: \nPassword (one more time): \n");
    EXPECT_EQ(secret_key_file_u64(dir / "k.key", offsetof(SecretKeyRecord, ops_limit)), 33554432u);
    EXPECT_EQ(secret_key_file_u64(dir / "k.key", offsetof(SecretKeyRecord, mem_limit)),
              1073741824u);
}

// Under an address-space limit each failed attempt halves both limits; the
// last attempt tried is at 16 MiB, and below 32 MiB the sealing gives up.
TEST(KeySealing, AddressSpaceLimits)
{
    if (sanitized_build())
        GTEST_SKIP() << "address-space limits do not fit the sanitizer's map";
    const std::string prompts = "Password: \nPassword (one more time): \n";
    const std::string warning =
        "Warning: due to limited memory the KDF used less memory than the default\n";
    // Both limits shrink together. Two halvings turn 33554432 operations and 1 GiB into 8388608
    // and 256 MiB; six turn them into 524288 and 16 MiB. The warning is expected once, however
    // many attempts failed.
    const struct {
        const char* name;
        unsigned long long address_space;
        int status;
        std::string err;
        uint64_t ops;  // limits stored in the key file
        uint64_t mem;
    } cases[] = {
        // Attempts at 1 GiB and 512 MiB fail; the third one is stored.
        {"256 MiB", address_space_for_256_mib_seal, 0, prompts + warning, 8388608, 268435456},
        {"16 MiB", address_space_for_16_mib_seal, 0, prompts + warning, 524288, 16777216},
        {"none fits", address_space_for_no_seal, 2,
         prompts + "Unable to complete key derivation - More memory would be needed: Cannot "
                   "allocate memory\n",
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new directory, so the checks for absent files cannot trip over keys from
        // an earlier row.
        TempDir dir;
        ToolRun run;
        run.wrapper = address_space_limit(c.address_space);
        run.args = {"-G", "-s", dir / "k.key", "-p", dir / "k.pub"};
        run.input = "pw\npw\n";
        ToolResult r = run_tool(run);
        ASSERT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        // When no attempt fits, neither key file may be left behind. The zero limits in that row
        // are placeholders that are never compared, because the loop moves on here.
        if (c.status != 0) {
            EXPECT_FALSE(file_exists(dir / "k.key"));
            EXPECT_FALSE(file_exists(dir / "k.pub"));
            continue;
        }
        EXPECT_EQ(secret_key_file_u64(dir / "k.key", offsetof(SecretKeyRecord, ops_limit)), c.ops);
        EXPECT_EQ(secret_key_file_u64(dir / "k.key", offsetof(SecretKeyRecord, mem_limit)), c.mem);
        // The loader derives with the stored limits in one attempt.
        ToolResult loaded =
            run_tool({"-R", "-f", "-s", dir / "k.key", "-p", dir / "again.pub"}, "pw\n");
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        // The public key file rebuilt from the sealed secret key must match the first one byte for
        // byte, which shows that a key sealed with reduced limits can still be opened.
        EXPECT_EQ(read_file(dir / "again.pub"), read_file(dir / "k.pub"));
    }
}

}  // namespace

}  // namespace tarnwick
