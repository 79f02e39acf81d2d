#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records.h"

namespace tarnwick {

namespace {

struct DecodeCase {
    const char* text;
    size_t capacity;
    bool ok;
    std::string bytes;
};

TEST(Base64, DecodeCases)
{
    const DecodeCase cases[] = {
        {"QQ==", 1, true, "A"},
        {"QR==", 1, true, "A"},  // unused bits after the last character are ignored
        {"QUI=", 2, true, "AB"},
        {"QUJ=", 2, true, "AB"},
        {"QUJD", 3, true, "ABC"},
        {"QUJD", 2, false, ""},  // capacity checked before anything is written
        {"QUJDRA==", 4, true, "ABCD"},
        {"QQ=A", 3, false, ""},
        {"Q===", 3, false, ""},
        {"=QQQ", 3, false, ""},
        {"QQ==QUJD", 6, false, ""},  // padding only in the last group
        {"", 8, false, ""},
        {"QUJ", 8, false, ""},
        {"QUJD ", 8, false, ""},
        {"QUJ ", 8, false, ""},
        {"QU\nD", 8, false, ""},
        {"QU-_", 8, false, ""},
        {"QU\xc3\xa9", 8, false, ""},
        {"QUJDR===", 8, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16];
        size_t length = 999;
        uint8_t* result = base64_decode(out, c.capacity, c.text, std::strlen(c.text), &length);
        if (c.ok) {
            ASSERT_EQ(result, out);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.bytes);
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(length, 999u);  // left as it was
        }
    }
}

TEST(Base64, DecodeWithNulInsideIsInvalid)
{
    uint8_t out[8];
    EXPECT_EQ(base64_decode(out, sizeof out, "QU\0D", 4, nullptr), nullptr);
    EXPECT_NE(base64_decode(out, sizeof out, "QUJD", 4, nullptr), nullptr);  // no length wanted
}

TEST(Base64, EncodeCases)
{
    struct {
        std::string bytes;
        const char* text;
    } cases[] = {{"", ""},
                 {"A", "QQ=="},
                 {"AB", "QUI="},
                 {"ABC", "QUJD"},
                 {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="}};
    for (const auto& c : cases) {
        char out[16];
        ASSERT_EQ(base64_encode(out, sizeof out, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                c.bytes.size()),
                  out);
        EXPECT_STREQ(out, c.text);
    }
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(base64_encode(small, sizeof small, reinterpret_cast<const uint8_t*>("A"), 1),
              nullptr);  // needs 5 bytes with the NUL
    EXPECT_EQ(small[0], 'x');
}

TEST(Base64, RecordLengthsAndRoundTrip)
{
    struct {
        size_t bytes;
        size_t characters;
        const char* ending;
    } records[] = {{public_key_record_size, 56, ""},
                   {secret_key_record_size, 212, "="},
                   {signature_record_size, 100, "="},
                   {global_signature_size, 88, "=="}};
    for (const auto& r : records) {
        uint8_t in[256], back[256];
        for (size_t i = 0; i < r.bytes; i++)
            in[i] = static_cast<uint8_t>(i * 37 + 11);
        char text[512];
        ASSERT_NE(base64_encode(text, base64_encoded_capacity(r.bytes), in, r.bytes), nullptr);
        std::string s = text;
        EXPECT_EQ(s.size(), r.characters);
        std::string tail = s.substr(s.find_last_not_of('=') + 1);
        EXPECT_EQ(tail, r.ending);
        size_t length = 0;
        ASSERT_NE(base64_decode(back, r.bytes, text, s.size(), &length), nullptr);
        EXPECT_EQ(length, r.bytes);
        EXPECT_EQ(std::memcmp(in, back, r.bytes), 0);
        // One capacity byte short is refused.
        EXPECT_EQ(base64_decode(back, r.bytes - 1, text, s.size(), &length), nullptr);
    }
}

TEST(Records, LittleEndianFieldsAndKeyId)
{
    const KeyId key_id = {{1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(load_u64_le(key_id.bytes), 0x0807060504030201u);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%llX", key_id_value(key_id));
    EXPECT_STREQ(shown, "807060504030201");
    const KeyId one = {{1, 0, 0, 0, 0, 0, 0, 0}};
    std::snprintf(shown, sizeof shown, "%llX", key_id_value(one));
    EXPECT_STREQ(shown, "1");
    uint8_t stored[8];
    store_u64_le(stored, 0xFFEEDDCCBBAA9988u);
    const uint8_t expected[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(stored, expected, 8), 0);
    EXPECT_EQ(load_u64_le(stored), 0xFFEEDDCCBBAA9988u);
}

}  // namespace

}  // namespace tarnwick
