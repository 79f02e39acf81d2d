// The signed data's Ed25519 calls over a mapped message file: a mapping is
// never signed, and a file cut short under the hash ends in a clear error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "message_loading.h"
#include "signed_data.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

// A mapping is never signed: the signing call would read pages another process
// can change between its two passes.
TEST(SignedDataDeathTest, SigningAMappingAborts)
{
    TempDir dir;
    Ed25519Key key;
    std::string path = dir / "m";
    write_file(path, random_bytes(8192));
    SignedData mapped = read_message(path.c_str(), MessageAccess::mapped);
    ASSERT_TRUE(mapped.mapping);
    uint8_t signature[ed25519_signature_size];
    EXPECT_DEATH(sign_signed_data(signature, mapped, key.secret_key), "");
}

// Reading a page of a mapping past the file's end raises SIGBUS; it must end
// in the error exit that names the file. The
// file is cut short near its start, where the hash meets the lost pages first,
// and half way, which the helper thread reading the pages ahead of the hash
// reaches long before the hash does.
TEST(SignedDataFromAMapping, AFileThatShrinksEndsWithAClearError)
{
    TempDir dir;
    Ed25519Key key;
    const size_t size = size_t{32} << 20;
    for (size_t cut : {size_t{4096}, size / 2}) {
        SCOPED_TRACE(cut);
        std::string path = dir / "m";
        write_file(path, random_bytes(size));
        SignedData mapped = read_message(path.c_str(), MessageAccess::mapped);
        ASSERT_TRUE(mapped.mapping);
        // A valid signature: verification refuses malformed ones before hashing.
        uint8_t signature[ed25519_signature_size];
        {
            SignedData copied = read_message(path.c_str(), MessageAccess::copied);
            ASSERT_EQ(sign_signed_data(signature, copied, key.secret_key), 0);
        }
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        EXPECT_EXIT(verify_signed_data(signature, mapped, key.public_key),
                    testing::ExitedWithCode(2),
                    "/m: The file was truncated or could not be read while it was hashed\n$");
    }
}

}  // namespace

}  // namespace tarnwick
