// base64_decode on any text and capacity, base64_encode on any bytes. Checked:
// no access outside the given buffers; a decoded text re-encodes to itself
// (but for the unused bits before padding); encoding round-trips; capacities
// are exact.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "records.h"

using namespace tarnwick;

namespace {

// Value of a character of the alphabet.
unsigned alphabet_value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0' + 52);
    }
    return c == '+' ? 62 : 63;
}

void check_decoded(const char* text, size_t text_length, const uint8_t* out, size_t out_length,
                   size_t capacity)
{
    FUZZ_CHECK(text_length > 0 && text_length % 4 == 0);
    size_t padding = text[text_length - 1] == '=' ? (text[text_length - 2] == '=' ? 2 : 1) : 0;
    FUZZ_CHECK(out_length == text_length / 4 * 3 - padding);
    FUZZ_CHECK(out_length <= capacity);

    std::vector<char> again(base64_encoded_capacity(out_length));
    FUZZ_CHECK(base64_encode(again.data(), again.size(), out, out_length) != nullptr);
    FUZZ_CHECK(std::strlen(again.data()) == text_length);
    // Padding leaves 4 (one byte in the last group) or 2 (two bytes) bits of
    // the last character before it unused; they are ignored when decoding.
    size_t loose = padding == 0 ? text_length : text_length - 1 - padding;
    for (size_t i = 0; i < text_length; i++) {
        if (i != loose) {
            FUZZ_CHECK(again[i] == text[i]);
            continue;
        }
        unsigned used_mask = padding == 2 ? 0x30 : 0x3C;
        FUZZ_CHECK((alphabet_value(again[i]) & ~used_mask) == 0);
        FUZZ_CHECK((alphabet_value(again[i]) & used_mask) == (alphabet_value(text[i]) & used_mask));
    }
}

void check_encoding(const uint8_t* bytes, size_t length)
{
    size_t capacity = base64_encoded_capacity(length);
    std::vector<char> text(capacity);
    FUZZ_CHECK(base64_encode(text.data(), capacity - 1, bytes, length) == nullptr);
    FUZZ_CHECK(base64_encode(text.data(), capacity, bytes, length) == text.data());
    FUZZ_CHECK(std::strlen(text.data()) == capacity - 1);
    if (length == 0) {
        return;  // the empty text does not decode
    }
    std::vector<uint8_t> back(length);
    size_t back_length = 0;
    FUZZ_CHECK(base64_decode(back.data(), length, text.data(), capacity - 1, &back_length) ==
               back.data());
    FUZZ_CHECK(back_length == length && std::memcmp(back.data(), bytes, length) == 0);
    // One byte less of room is refused before anything is written.
    FUZZ_CHECK(base64_decode(back.data(), length - 1, text.data(), capacity - 1, nullptr) ==
               nullptr);
}

}  // namespace

// Input: one byte of output capacity, then the text to decode (also the bytes
// to encode).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    size_t capacity = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t text_length = size - 1;

    // Exactly `capacity` bytes, so that a write past it is caught.
    std::vector<uint8_t> out(capacity);
    size_t out_length = 0;
    const size_t untouched = 0xDEADBEEF;
    size_t reported = untouched;
    if (base64_decode(out.data(), capacity, text, text_length, &out_length) != nullptr) {
        check_decoded(text, text_length, out.data(), out_length, capacity);
    } else {
        FUZZ_CHECK(base64_decode(out.data(), capacity, text, text_length, &reported) == nullptr);
        FUZZ_CHECK(reported == untouched);  // a failed decode leaves the length alone
    }
    check_encoding(data + 1, text_length);
    return 0;
}
