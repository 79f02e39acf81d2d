// Known answers for the signature primitive, through the real binary: the
// Ed25519 test vectors 1 to 3 of RFC 8032 (section 7.1), signed whole with -S
// from a secret key file sealed around the vector's seed. The signature field of
// the written signature file must be the RFC's signature byte for byte, -V must
// accept it, and a copy with one bit of it flipped must be refused.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "file_text.h"
#include "records.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {
namespace {

struct Rfc8032Vector {
    const char* name;
    const char* seed;        // SECRET KEY, 32 bytes in hex
    const char* public_key;  // PUBLIC KEY, 32 bytes
    const char* message;     // MESSAGE, any length
    const char* signature;   // SIGNATURE, 64 bytes
};

// RFC 8032, section 7.1, "TEST 1", "TEST 2" and "TEST 3".
const Rfc8032Vector rfc8032_vectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
     "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
     "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290"
     "ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

std::string from_hex(const char* hex)
{
    std::string bytes(std::strlen(hex) / 2, '\0');
    size_t length = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex,
                       std::strlen(hex), nullptr, &length, nullptr) != 0 ||
        length != bytes.size()) {
        ADD_FAILURE() << "not hex: " << hex;
    }
    return bytes;
}

std::string to_hex(const std::string& bytes)
{
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    hex.pop_back();
    return hex;
}

// The bytes of a record line; empty unless it is base64 of exactly `size` bytes.
std::string decode_line(const std::string& line, size_t size)
{
    std::string bytes(size, '\0');
    size_t length = 0;
    if (base64_decode(reinterpret_cast<uint8_t*>(bytes.data()), size, line.c_str(), line.size(),
                      &length) == nullptr ||
        length != size) {
        return "";
    }
    return bytes;
}

std::string encode_line(const std::string& bytes)
{
    std::string text(base64_encoded_capacity(bytes.size()), '\0');
    base64_encode(text.data(), text.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                  bytes.size());
    return text.c_str();
}

TEST(Rfc8032, WholeFileSignaturesAreTheVectorsSignatures)
{
    // Bits of the signature to flip, one at a time: in R (the first 32 bytes)
    // and in S (the last 32), each time a copy of the genuine file.
    const struct {
        size_t byte;
        uint8_t mask;
    } flips[] = {{0, 0x01}, {17, 0x40}, {32, 0x01}, {50, 0x08}};

    TempDir dir;
    uint8_t key_number = 0;
    for (const Rfc8032Vector& vector : rfc8032_vectors) {
        SCOPED_TRACE(vector.name);
        const std::string seed = from_hex(vector.seed);
        const std::string public_key = from_hex(vector.public_key);
        const std::string message = from_hex(vector.message);
        const std::string signature = from_hex(vector.signature);
        ASSERT_EQ(seed.size(), test_key_seed_size);
        ASSERT_EQ(signature.size(), ed25519_signature_size);

        // A key id of its own for each vector; the RFC has none.
        key_number++;
        KeyId key_id = {{key_number, 0x10, 0x32, 0x80, 0x00, 0x00, 0x00, 0x0e}};
        uint8_t seed_bytes[test_key_seed_size];
        std::memcpy(seed_bytes, seed.data(), sizeof seed_bytes);
        const std::string name = "test" + std::to_string(key_number);
        TestKeyPair key =
            make_test_key_pair_from_seed(dir.path, name, "rfc 8032", seed_bytes, key_id);
        sodium_memzero(seed_bytes, sizeof seed_bytes);
        // The helper derived the RFC's public key from the seed.
        std::string public_record = decode_line(key.public_key_text, public_key_record_size);
        ASSERT_EQ(public_record.substr(10), public_key);

        const std::string message_path = dir / (name + ".msg");
        const std::string signature_path = message_path + ".tarnwick";  // the default
        const std::string trusted_comment = std::string("RFC 8032 ") + vector.name;
        write_file(message_path, message);
        ToolResult r =
            run_tool({"-S", "-s", key.secret_key_path, "-m", message_path, "-t", trusted_comment},
                     "rfc 8032\n", dir.path);
        ASSERT_EQ(r.status, 0) << r.err;

        // Line 2: tag "Ed", the key id, then the RFC's signature.
        const std::string text = read_file(signature_path);
        const std::string record = decode_line(line_of(text, 1), signature_record_size);
        ASSERT_EQ(record.size(), signature_record_size) << text;
        EXPECT_EQ(record.substr(0, tag_size), "Ed");
        EXPECT_EQ(record.substr(tag_size, key_id_size),
                  std::string(reinterpret_cast<const char*>(key_id.bytes), key_id_size));
        EXPECT_EQ(to_hex(record.substr(10)), vector.signature);
        // Line 4: the global signature, Ed25519 of that signature and the
        // trusted comment under the same key, made here with libsodium.
        EXPECT_EQ(line_of(text, 2), "trusted comment: " + trusted_comment);
        {
            unsigned char pk[crypto_sign_PUBLICKEYBYTES];
            unsigned char sk[crypto_sign_SECRETKEYBYTES];
            crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
            const std::string signed_comment = signature + trusted_comment;
            std::string global(global_signature_size, '\0');
            crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                 signed_comment.size(), sk);
            sodium_memzero(sk, sizeof sk);
            EXPECT_EQ(decode_line(line_of(text, 3), global_signature_size), global);
        }

        r = run_tool({"-V", "-p", key.public_key_path, "-m", message_path}, "", dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Signature and comment signature verified\nTrusted comment: " +
                             trusted_comment + "\n");

        for (const auto& flip : flips) {
            SCOPED_TRACE("byte " + std::to_string(flip.byte) + " bit mask " +
                         std::to_string(flip.mask));
            std::string forged = record;
            forged[10 + flip.byte] = static_cast<char>(forged[10 + flip.byte] ^ flip.mask);
            const std::string forged_path = dir / (name + ".flipped");
            write_file(forged_path, "untrusted comment: one bit flipped\n" + encode_line(forged) +
                                        "\n" + text.substr(text.find("\ntrusted comment: ") + 1));
            r = run_tool({"-V", "-p", key.public_key_path, "-m", message_path, "-x", forged_path},
                         "", dir.path);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Signature verification failed\n");
        }
    }
}

}  // namespace
}  // namespace tarnwick
