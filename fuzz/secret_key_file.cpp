// read_secret_key_stream, the secret key file reader, on any file content.
// Checked: only the codes a file can cause; a refused file leaves the record
// cleared; an accepted one carries the tags Ed, Sc and B2 and key derivation
// limits no larger than sealing writes.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "input_stream.h"
#include "key_derivation.h"
#include "key_loading.h"
#include "records.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader keeps the key line in guarded memory.
    if (sodium_init() < 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputStream file(data, size);
    SecretKeyRecord record;
    std::memset(&record, 0xA5, sizeof record);
    // One guarded key line buffer for every input, as the file reader takes one.
    static char* key_line = static_cast<char*>(secure_alloc_or_die(secret_key_line_size));
    KeyFileError error = read_secret_key_stream(file.get(), key_line, record);
    if (error != KeyFileError::none) {
        FUZZ_CHECK(error == KeyFileError::missing_line || error == KeyFileError::not_base64 ||
                   error == KeyFileError::unsupported_signature_algorithm ||
                   error == KeyFileError::unsupported_kdf_algorithm ||
                   error == KeyFileError::unsupported_checksum_algorithm ||
                   error == KeyFileError::kdf_limits_too_high);
        FUZZ_CHECK(all_zero_bytes(record));
        return 0;
    }
    FUZZ_CHECK(tag_equals(record.signature_algorithm, tag_ed25519));
    FUZZ_CHECK(tag_equals(record.kdf_algorithm, tag_scrypt));
    FUZZ_CHECK(tag_equals(record.checksum_algorithm, tag_blake2b));
    // A key that is let through never asks for more than sealing writes.
    FUZZ_CHECK(load_u64_le(record.ops_limit) <= max_kdf_ops_limit);
    FUZZ_CHECK(load_u64_le(record.mem_limit) <= max_kdf_mem_limit);
    return 0;
}
