#include "key_loading.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checked_io.h"
#include "password.h"
#include "records.h"

namespace tarnwick {

namespace {
constexpr size_t comment_line_size = 1024;
// Base64 length plus room for CR, LF and the terminating NUL.
constexpr size_t public_key_line_size = 59;
constexpr size_t secret_key_line_size = 215;
}  // namespace

uint8_t* load_public_key(const char* file_path, const char* inline_text) {
    if (file_path != nullptr && inline_text != nullptr) {
        exit_with_message("A public key cannot be provided both inline and as a file");
    }
    if (inline_text != nullptr) {
        return parse_public_key_text(inline_text);
    }
    if (file_path != nullptr) {
        return read_public_key_file(file_path);
    }
    exit_with_message("A public key is required");
}

uint8_t* parse_public_key_text(const char* text) {
    auto* record = static_cast<uint8_t*>(secure_alloc_or_die(public_key_record_size));
    size_t length = 0;
    if (base64_decode(record, public_key_record_size, text, std::strlen(text), &length) ==
            nullptr ||
        length != public_key_record_size) {
        exit_with_message("base64 conversion failed - was an actual public key given?");
    }
    if (!tag_equals(record + public_signature_algorithm_offset, tag_ed25519)) {
        exit_with_message("Unsupported signature algorithm");
    }
    return record;
}

uint8_t* read_public_key_file(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        exit_with_error(path);
    }
    char comment[comment_line_size];
    if (std::fgets(comment, sizeof comment, file) == nullptr) {
        exit_with_message("Error while loading the public key file");
    }
    auto* key_line = static_cast<char*>(alloc_or_die(public_key_line_size));
    if (std::fgets(key_line, static_cast<int>(public_key_line_size), file) == nullptr) {
        exit_with_message("Error while loading the public key file");
    }
    strip_line_end(key_line);
    close_or_die(file);
    uint8_t* record = parse_public_key_text(key_line);
    std::free(key_line);
    return record;
}

uint8_t* load_secret_key(const char* path) {
    auto* password = static_cast<char*>(secure_alloc_or_die(password_buffer_size));
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        exit_with_error(path);
    }
    char comment[comment_line_size];
    if (std::fgets(comment, sizeof comment, file) == nullptr) {
        exit_with_message("Error while loading the secret key file");
    }
    sodium_memzero(comment, sizeof comment);

    auto* key_line = static_cast<char*>(secure_alloc_or_die(secret_key_line_size));
    auto* record = static_cast<uint8_t*>(secure_alloc_or_die(secret_key_record_size));
    if (std::fgets(key_line, static_cast<int>(secret_key_line_size), file) == nullptr) {
        exit_with_message("Error while loading the secret key file");
    }
    strip_line_end(key_line);
    close_or_die(file);
    size_t length = 0;
    if (base64_decode(record, secret_key_record_size, key_line, std::strlen(key_line), &length) ==
            nullptr ||
        length != secret_key_record_size) {
        exit_with_message("base64 conversion failed - was an actual secret key given?");
    }
    sodium_free(key_line);

    if (!tag_equals(record + secret_signature_algorithm_offset, tag_ed25519)) {
        exit_with_message("Unsupported signature algorithm");
    }
    if (!tag_equals(record + secret_kdf_algorithm_offset, tag_scrypt)) {
        exit_with_message("Unsupported key derivation function");
    }
    if (!tag_equals(record + secret_checksum_algorithm_offset, tag_blake2b)) {
        exit_with_message("Unsupported checksum function");
    }

    if (get_password(password, password_buffer_size, "Password: ") != 0) {
        exit_with_message("get_password()");
    }
    std::printf("Deriving a key from the password and decrypting the secret key... ");
    std::fflush(stdout);
    auto* key_stream = static_cast<uint8_t*>(secure_alloc_or_die(sealed_block_size));
    uint64_t ops_limit = load_u64_le(record + secret_ops_limit_offset);
    uint64_t mem_limit = load_u64_le(record + secret_mem_limit_offset);
    static_assert(sizeof(size_t) == sizeof(uint64_t), "memory limits are used as stored");
    if (crypto_pwhash_scryptsalsa208sha256(key_stream, sealed_block_size, password,
                                           std::strlen(password), record + secret_salt_offset,
                                           ops_limit, static_cast<size_t>(mem_limit)) != 0) {
        exit_with_error("Unable to complete key derivation - This probably means out of memory");
    }
    sodium_free(password);
    xor_into(record + sealed_block_offset, key_stream, sealed_block_size);
    sodium_free(key_stream);
    std::puts("done\n");

    uint8_t checksum[key_checksum_size];
    compute_key_checksum(checksum, record);
    if (std::memcmp(checksum, record + secret_checksum_offset, key_checksum_size) != 0) {
        exit_with_message("Wrong password for that key");
    }
    sodium_memzero(checksum, sizeof checksum);
    return record;
}

}  // namespace tarnwick
