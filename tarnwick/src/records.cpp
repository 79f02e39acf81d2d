/*
 * Converts the fields of key and signature records between bytes and values, and whole records to
 * and from base64 text. Integers are built by shifts, so the result does not depend on the
 * machine's byte order. Decoding looks each character up in a table built at compile time, and
 * base64_decode_exactly adds the demand for an exact size that decode_record relies on.
 */
#include "records.h"

#include <cstdint>
#include <cstring>

namespace tarnwick {

bool tag_equals(const uint8_t (&field)[tag_size], const char (&tag)[tag_size + 1])
{
    // Compares the two letters without the NUL of `tag`; case counts, as "Ed" and "ED" are
    // different algorithms.
    return std::memcmp(field, tag, tag_size) == 0;
}

void set_tag(uint8_t (&field)[tag_size], const char (&tag)[tag_size + 1])
{
    std::memcpy(field, tag, tag_size);
}

uint64_t load_u64_le(const uint8_t* bytes)
{
    uint64_t value = 0;
    // Starts at the highest byte, so bytes[0] ends up lowest: 01 02 followed by six zeros gives
    // 0x0201.
    for (int i = 7; i >= 0; i--) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void store_u64_le(uint8_t* bytes, uint64_t value)
{
    for (int i = 0; i < 8; i++) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

unsigned long long key_id_value(const KeyId& key_id)
{
    // In hex the bytes appear in reverse order and without leading zeros: 01 02 03 04 05 06 07 08
    // is shown as 807060504030201.
    return static_cast<unsigned long long>(load_u64_le(key_id.bytes));
}

bool key_ids_equal(const KeyId& a, const KeyId& b)
{
    return std::memcmp(a.bytes, b.bytes, key_id_size) == 0;
}

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding values: 0..63 for the alphabet, then the two marks.
constexpr uint8_t padding_mark = 64;
constexpr uint8_t invalid_mark = 65;

constexpr struct DecodeTable {
    uint8_t value[256];
    constexpr DecodeTable() : value{}
    {
        // Every byte value gets an entry, so a lookup needs no range check. Indexes are cast to
        // uint8_t because a plain char may be negative.
        for (auto& v : value) {
            v = invalid_mark;
        }
        for (int i = 0; i < 64; i++) {
            value[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
        }
        value[static_cast<uint8_t>('=')] = padding_mark;
    }
} decode_table;

}  // namespace

char* base64_encode(char* out, size_t out_capacity, const uint8_t* in, size_t in_length)
{
    size_t required = base64_encoded_capacity(in_length);
    // This also bounds in_length, so i + 3 in the loop below cannot overflow. Empty input needs a
    // capacity of 1 and gives just the NUL.
    if (required == SIZE_MAX || out_capacity < required) {
        return nullptr;
    }
    char* p = out;
    size_t i = 0;
    for (; i + 3 <= in_length; i += 3) {
        uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *p++ = alphabet[b0 >> 2];
        *p++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *p++ = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *p++ = alphabet[b2 & 63];
    }
    // One byte left gives two characters and "==", two give three and "=": the byte 0x4D becomes
    // "TQ==".
    size_t left = in_length - i;
    if (left == 1) {
        uint8_t b0 = in[i];
        *p++ = alphabet[b0 >> 2];
        *p++ = alphabet[(b0 & 3) << 4];
        *p++ = '=';
        *p++ = '=';
    } else if (left == 2) {
        uint8_t b0 = in[i], b1 = in[i + 1];
        *p++ = alphabet[b0 >> 2];
        *p++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *p++ = alphabet[(b1 & 15) << 2];
        *p++ = '=';
    }
    *p = '\0';
    return out;
}

uint8_t* base64_decode(uint8_t* out, size_t out_capacity, const char* in, size_t in_length,
                       size_t* out_length)
{
    // Empty text is refused, and a length of at least 4 makes the two looks at the last characters
    // below valid.
    if (in_length == 0 || in_length % 4 != 0) {
        return nullptr;
    }
    // The exact size, if the text is well formed: a signature record's 100 characters end in one
    // '=', so 100 / 4 * 3 - 1 = 74.
    size_t expected = in_length / 4 * 3;
    if (in[in_length - 1] == '=') {
        expected--;
    }
    if (in[in_length - 2] == '=') {
        expected--;
    }
    if (expected > out_capacity) {
        return nullptr;
    }
    size_t written = 0;
    for (size_t g = 0; g < in_length; g += 4) {
        uint8_t v[4];
        bool padded = false;
        for (size_t k = 0; k < 4; k++) {
            v[k] = decode_table.value[static_cast<uint8_t>(in[g + k])];
            // Line ends and spaces are invalid too, so a caller strips the line before decoding
            // it.
            if (v[k] == invalid_mark) {
                return nullptr;
            }
            padded = padded || v[k] == padding_mark;
        }
        size_t produce = 3;
        if (padded) {
            bool last_group = g + 4 == in_length;
            // Padding may stand only in the last group, as its last one or two characters: "QUI="
            // and "QQ==" pass, "QQ=C" and "Q===" do not.
            if (!last_group || v[3] != padding_mark || v[0] == padding_mark ||
                v[1] == padding_mark) {
                return nullptr;
            }
            produce = v[2] == padding_mark ? 1 : 2;
        }
        if (written + produce > out_capacity) {  // cannot happen after the length check
            return nullptr;
        }
        // Bits that padding leaves unused in the last character are dropped.
        out[written++] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
        if (produce >= 2) {
            out[written++] = static_cast<uint8_t>(((v[1] & 15) << 4) | (v[2] >> 2));
        }
        if (produce == 3) {
            out[written++] = static_cast<uint8_t>(((v[2] & 3) << 6) | v[3]);
        }
    }
    if (out_length != nullptr) {
        *out_length = written;
    }
    return out;
}

bool base64_decode_exactly(uint8_t* out, size_t size, const char* text)
{
    size_t length = 0;
    // The capacity stops longer text and the length test shorter: a 56-character public key line
    // decodes to 42 bytes, which is false for a 74-byte signature record.
    return base64_decode(out, size, text, std::strlen(text), &length) != nullptr && length == size;
}

}  // namespace tarnwick
