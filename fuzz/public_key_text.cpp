// parse_public_key_text on any text. Checked: a refused text leaves the record
// cleared; an accepted one has the tag "Ed" and is the canonical base64 of the
// record (a 42-byte record has no padding, so there is only one such text).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "key_loading.h"
#include "records.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text ends at its first NUL, as a command-line argument would.
    std::string text(reinterpret_cast<const char*>(data), size);
    PublicKeyRecord record;
    std::memset(&record, 0xA5, sizeof record);
    KeyFileError error = parse_public_key_text(text.c_str(), record);
    if (error != KeyFileError::none) {
        FUZZ_CHECK(error == KeyFileError::not_base64 ||
                   error == KeyFileError::unsupported_signature_algorithm);
        FUZZ_CHECK(all_zero_bytes(record));
        return 0;
    }
    FUZZ_CHECK(tag_equals(record.signature_algorithm, tag_ed25519));
    char again[base64_encoded_capacity(sizeof record)];
    FUZZ_CHECK(base64_encode(again, sizeof again, record_bytes(record), sizeof record) != nullptr);
    FUZZ_CHECK(std::strcmp(again, text.c_str()) == 0);
    return 0;
}
