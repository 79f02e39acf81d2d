// read_signature_stream, the signature file reader, on any file content.
// Checked: only the codes a file can cause; a refused file leaves the result
// cleared; an accepted one has the tag "Ed" or "ED" and a trusted comment that
// ends inside its buffer and holds no line break, and the file begins with the
// untrusted comment prefix.
#include "signature_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "input_stream.h"
#include "records.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputStream file(data, size);
    static SignatureFile signature_file;  // 8 KiB: kept off the stack
    std::memset(&signature_file, 0xA5, sizeof signature_file);
    SignatureFileError error = read_signature_stream(file.get(), signature_file);
    if (error != SignatureFileError::none) {
        FUZZ_CHECK(error != SignatureFileError::open_failed &&
                   error != SignatureFileError::close_failed);
        FUZZ_CHECK(all_zero_bytes(signature_file));
        return 0;
    }
    FUZZ_CHECK(size >= untrusted_comment_prefix_length &&
               std::memcmp(data, untrusted_comment_prefix, untrusted_comment_prefix_length) == 0);
    FUZZ_CHECK(tag_equals(signature_file.record.signature_algorithm, tag_ed25519) ||
               tag_equals(signature_file.record.signature_algorithm, tag_ed25519_prehashed));
    const char* comment = signature_file.trusted_comment;
    size_t length = strnlen(comment, sizeof signature_file.trusted_comment);
    FUZZ_CHECK(length < sizeof signature_file.trusted_comment);
    FUZZ_CHECK(std::strpbrk(comment, "\r\n") == nullptr);
    return 0;
}
