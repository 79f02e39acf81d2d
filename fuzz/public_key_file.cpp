// read_public_key_stream, the public key file reader, on any file content.
// Checked: only the codes a file can cause; a refused file leaves the record
// cleared; an accepted one has the tag "Ed" and its record's text is in the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "input_stream.h"
#include "key_loading.h"
#include "records.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputStream file(data, size);
    PublicKeyRecord record;
    std::memset(&record, 0xA5, sizeof record);
    KeyFileError error = read_public_key_stream(file.get(), record);
    if (error != KeyFileError::none) {
        FUZZ_CHECK(error == KeyFileError::missing_line || error == KeyFileError::not_base64 ||
                   error == KeyFileError::unsupported_signature_algorithm);
        FUZZ_CHECK(all_zero_bytes(record));
        return 0;
    }
    FUZZ_CHECK(tag_equals(record.signature_algorithm, tag_ed25519));
    char text[base64_encoded_capacity(sizeof record)];
    FUZZ_CHECK(base64_encode(text, sizeof text, record_bytes(record), sizeof record) != nullptr);
    // The file holds that text, on a line of its own behind the first line.
    std::string content(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(content.find(text) != std::string::npos);
    return 0;
}
