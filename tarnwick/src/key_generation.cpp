#include "key_generation.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checked_io.h"
#include "key_loading.h"
#include "password.h"
#include "records.h"

namespace tarnwick {

namespace {

// The comment becomes the first line of the secret key file, which the loader
// reads as one line of at most 1023 bytes: refuse what would not come back whole.
void check_key_comment(const char* comment) {
    if (std::strpbrk(comment, "\r\n") != nullptr) {
        exit_with_message("The comment must be a single line (no CR or LF)");
    }
    if (std::strlen(comment) > max_key_comment_length) {
        exit_with_message("The comment is too long (at most 1003 bytes)");
    }
}

}  // namespace

void refuse_existing_key_file(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return;
    }
    std::fclose(file);
    std::fprintf(stderr,
                 "Key generation aborted:\n%s already exists.\n\nIf you really want to overwrite "
                 "the existing key pair, add the -f switch to \nforce this operation.\n",
                 path);
    std::exit(exit_refused);
}

void write_public_key_file(const char* path, const uint8_t* record) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        exit_with_error(path);
    }
    xfprintf(file, "untrusted comment: tarnwick public key %lX\n",
             key_id_value(record + public_key_id_offset));
    write_base64_line(file, record, public_key_record_size);
    close_or_die(file);
}

void make_key_pair_records(uint8_t* secret, uint8_t* public_record) {
    randombytes_buf(secret + secret_key_id_offset, key_id_size);
    crypto_sign_keypair(public_record + public_public_key_offset,
                        secret + secret_secret_key_offset);
    set_tag(secret + secret_signature_algorithm_offset, tag_ed25519);
    set_tag(secret + secret_kdf_algorithm_offset, tag_scrypt);
    set_tag(secret + secret_checksum_algorithm_offset, tag_blake2b);
    std::memcpy(public_record + public_key_id_offset, secret + secret_key_id_offset, key_id_size);
    set_tag(public_record + public_signature_algorithm_offset, tag_ed25519);
}

int generate_key_pair(const char* secret_key_path, const char* public_key_path,
                      const char* comment, bool force) {
    check_key_comment(comment);
    auto* password = static_cast<char*>(secure_alloc_or_die(password_buffer_size));
    auto* confirmation = static_cast<char*>(secure_alloc_or_die(password_buffer_size));
    auto* secret = static_cast<uint8_t*>(secure_alloc_or_die(secret_key_record_size));
    auto* public_record = static_cast<uint8_t*>(secure_alloc_or_die(public_key_record_size));
    if (!force) {
        refuse_existing_key_file(public_key_path);
        refuse_existing_key_file(secret_key_path);
    }
    make_key_pair_records(secret, public_record);

    std::puts("Please enter a password to protect the secret key.\n");
    if (get_password(password, password_buffer_size, "Password: ") != 0) {
        exit_with_message("get_password()");
    }
    if (get_password(confirmation, password_buffer_size, "Password (one more time): ") != 0) {
        exit_with_message("get_password()");
    }
    if (std::strcmp(password, confirmation) != 0) {
        exit_with_message("Passwords don't match");
    }
    seal_secret_key(secret, password, confirmation);
    // The files may have appeared while the password was typed.
    if (!force) {
        refuse_existing_key_file(public_key_path);
        refuse_existing_key_file(secret_key_path);
    }
    if (create_parent_directory(secret_key_path) == -1) {
        std::fprintf(stderr, "Warning: you may have to create the parent directory\n");
    }
    FILE* file = create_private_file(secret_key_path);
    if (file == nullptr) {
        exit_with_error(secret_key_path);
    }
    xfprintf(file, "%s%s\n", "untrusted comment: ", comment);
    write_base64_line(file, secret, secret_key_record_size);
    close_or_die(file);
    sodium_free(secret);

    write_public_key_file(public_key_path, public_record);
    std::printf("The secret key was saved as %s - Keep it secret!\n", secret_key_path);
    std::printf("The public key was saved as %s - That one can be public.\n\n", public_key_path);
    std::puts("Files signed using this key pair can be verified with the following command:\n");
    std::printf("tarnwick -Vm <file> -P ");
    write_base64_line(stdout, public_record, public_key_record_size);
    std::putchar('\n');
    sodium_free(public_record);
    return 0;
}

int recreate_public_key(const char* secret_key_path, const char* public_key_path, bool force) {
    if (!force) {
        refuse_existing_key_file(public_key_path);
    }
    uint8_t* secret = load_secret_key(secret_key_path);
    uint8_t public_record[public_key_record_size];
    std::memcpy(public_record + public_signature_algorithm_offset,
                secret + secret_signature_algorithm_offset, tag_size);
    std::memcpy(public_record + public_key_id_offset, secret + secret_key_id_offset, key_id_size);
    // An Ed25519 secret key is its 32-byte seed followed by its public key.
    std::memcpy(public_record + public_public_key_offset,
                secret + secret_secret_key_offset + ed25519_secret_key_size -
                    ed25519_public_key_size,
                ed25519_public_key_size);
    sodium_free(secret);
    write_public_key_file(public_key_path, public_record);
    return 0;
}

}  // namespace tarnwick
