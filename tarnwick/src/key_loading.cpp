#include "key_loading.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checked_io.h"
#include "password.h"
#include "records.h"

namespace tarnwick {

Guarded<PublicKeyRecord> load_public_key(const char* file_path, const char* inline_text) {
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

Guarded<PublicKeyRecord> parse_public_key_text(const char* text) {
    Guarded<PublicKeyRecord> record = secure_alloc_record_or_die<PublicKeyRecord>();
    if (!decode_record(*record, text)) {
        exit_with_message("base64 conversion failed - was an actual public key given?");
    }
    if (!tag_equals(record->signature_algorithm, tag_ed25519)) {
        exit_with_message("Unsupported signature algorithm");
    }
    return record;
}

Guarded<PublicKeyRecord> read_public_key_file(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        exit_with_error(path);
    }
    char comment[comment_line_size];
    if (std::fgets(comment, sizeof comment, file) == nullptr) {
        exit_with_message("Error while loading the public key file");
    }
    Heap<char> key_line(static_cast<char*>(alloc_or_die(public_key_line_size)));
    if (std::fgets(key_line.get(), static_cast<int>(public_key_line_size), file) == nullptr) {
        exit_with_message("Error while loading the public key file");
    }
    strip_line_end(key_line.get());
    close_or_die(file);
    return parse_public_key_text(key_line.get());
}

Guarded<SecretKeyRecord> load_secret_key(const char* path) {
    Guarded<char[]> password = secure_alloc_array_or_die<char>(password_buffer_size);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        exit_with_error(path);
    }
    char comment[comment_line_size];
    if (std::fgets(comment, sizeof comment, file) == nullptr) {
        exit_with_message("Error while loading the secret key file");
    }
    sodium_memzero(comment, sizeof comment);

    Guarded<char[]> key_line = secure_alloc_array_or_die<char>(secret_key_line_size);
    Guarded<SecretKeyRecord> record = secure_alloc_record_or_die<SecretKeyRecord>();
    if (std::fgets(key_line.get(), static_cast<int>(secret_key_line_size), file) == nullptr) {
        exit_with_message("Error while loading the secret key file");
    }
    strip_line_end(key_line.get());
    close_or_die(file);
    if (!decode_record(*record, key_line.get())) {
        exit_with_message("base64 conversion failed - was an actual secret key given?");
    }
    key_line.reset();

    if (!tag_equals(record->signature_algorithm, tag_ed25519)) {
        exit_with_message("Unsupported signature algorithm");
    }
    if (!tag_equals(record->kdf_algorithm, tag_scrypt)) {
        exit_with_message("Unsupported key derivation function");
    }
    if (!tag_equals(record->checksum_algorithm, tag_blake2b)) {
        exit_with_message("Unsupported checksum function");
    }

    if (get_password(password.get(), password_buffer_size, "Password: ") != 0) {
        exit_with_message("get_password()");
    }
    std::printf("Deriving a key from the password and decrypting the secret key... ");
    std::fflush(stdout);
    Guarded<uint8_t[]> key_stream = secure_alloc_array_or_die<uint8_t>(sizeof(SealedKeyBlock));
    uint64_t ops_limit = load_u64_le(record->ops_limit);
    uint64_t mem_limit = load_u64_le(record->mem_limit);
    static_assert(sizeof(size_t) == sizeof(uint64_t), "memory limits are used as stored");
    if (crypto_pwhash_scryptsalsa208sha256(key_stream.get(), sizeof(SealedKeyBlock),
                                           password.get(), std::strlen(password.get()),
                                           record->salt, ops_limit,
                                           static_cast<size_t>(mem_limit)) != 0) {
        exit_with_error("Unable to complete key derivation - This probably means out of memory");
    }
    password.reset();
    xor_into(record_bytes(record->sealed), key_stream.get(), sizeof(SealedKeyBlock));
    key_stream.reset();
    std::puts("done\n");

    uint8_t checksum[key_checksum_size];
    compute_key_checksum(checksum, *record);
    if (std::memcmp(checksum, record->sealed.checksum, key_checksum_size) != 0) {
        exit_with_message("Wrong password for that key");
    }
    sodium_memzero(checksum, sizeof checksum);
    return record;
}

}  // namespace tarnwick
