#include "test_keys.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "checked_io.h"
#include "key_generation.h"
#include "password.h"
#include "records.h"

namespace tarnwick {

TestKeyPair make_test_key_pair(const std::string& directory, const std::string& name,
                               const std::string& password, uint64_t ops, uint64_t mem)
{
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init");
    }
    TestKeyPair pair;
    pair.secret_key_path = directory + "/" + name + ".key";
    pair.public_key_path = directory + "/" + name + ".pub";

    SecretKeyRecord secret = {};
    PublicKeyRecord public_record = {};
    make_key_pair_records(secret, public_record);

    Guarded<char[]> first = secure_alloc_array_or_die<char>(password_buffer_size);
    Guarded<char[]> second = secure_alloc_array_or_die<char>(password_buffer_size);
    std::snprintf(first.get(), password_buffer_size, "%s", password.c_str());
    std::snprintf(second.get(), password_buffer_size, "%s", password.c_str());
    seal_secret_key_from(secret, std::move(first), std::move(second), ops, mem);

    OutputFile file;
    open_output_file_or_die(file, pair.secret_key_path.c_str(), 0600);
    xfprintf(file.stream, "untrusted comment: test key %s\n", name.c_str());
    write_base64_line(file.stream, record_bytes(secret), sizeof secret);
    close_output_file_or_die(file);
    write_public_key_file(pair.public_key_path.c_str(), public_record);

    char text[base64_encoded_capacity(public_key_record_size)];
    base64_encode(text, sizeof text, record_bytes(public_record), sizeof public_record);
    pair.public_key_text = text;
    pair.key_id = key_id_value(public_record.key_id);
    return pair;
}

}  // namespace tarnwick
