#include "verification.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checked_io.h"
#include "message_loading.h"
#include "records.h"

namespace tarnwick {

namespace {

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void read_line_or_die(char* buffer, size_t size, FILE* file, const char* message) {
    if (std::fgets(buffer, static_cast<int>(size), file) == nullptr) {
        exit_with_message(message);
    }
}

void decode_exactly_or_die(uint8_t* out, size_t size, const char* text) {
    size_t length = 0;
    if (base64_decode(out, size, text, std::strlen(text), &length) == nullptr || length != size) {
        exit_with_message("base64 conversion failed - was an actual signature given?");
    }
}

void write_output_or_die(const uint8_t* data, size_t length, const char* message_path) {
    if (length > 0 && std::fwrite(data, 1, length, stdout) != length) {
        exit_with_error(message_path);
    }
}

void flush_output_or_die(const char* message_path) {
    if (std::fflush(stdout) != 0) {
        exit_with_error(message_path);
    }
}

// Passes the verified in-memory content of a whole-message signature on, so
// the output is exactly the bytes that were verified.
void output_verified_content(const uint8_t* content, uint64_t length, const char* message_path) {
    for (uint64_t done = 0; done < length;) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, message_chunk_size));
        write_output_or_die(content + done, chunk, message_path);
        done += chunk;
    }
    flush_output_or_die(message_path);
}

// Copies the file of a prehashed signature to standard output, hashing the
// bytes as they pass. If they are not the bytes whose digest was verified (the
// file changed after verification), the run ends with status 2.
void output_prehashed_content(const uint8_t* verified_digest, const char* message_path) {
    FILE* file = std::fopen(message_path, "rb");
    if (file == nullptr) {
        exit_with_error(message_path);
    }
    auto* chunk = static_cast<uint8_t*>(alloc_or_die(message_chunk_size));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, prehash_size);
    size_t count;
    while ((count = std::fread(chunk, 1, message_chunk_size, file)) > 0) {
        crypto_generichash_update(&state, chunk, count);
        write_output_or_die(chunk, count, message_path);
    }
    if (!std::feof(file)) {
        exit_with_error(message_path);
    }
    std::free(chunk);
    close_or_die(file);
    uint8_t digest[prehash_size];
    crypto_generichash_final(&state, digest, prehash_size);
    if (std::memcmp(digest, verified_digest, prehash_size) != 0) {
        exit_with_message(
            "The file changed after its signature was verified: the output is not the signed "
            "content");
    }
    flush_output_or_die(message_path);
}

}  // namespace

int verify_file(const PublicKeyRecord& public_key, const char* message_path, const char* signature_path,
                int quiet, bool output) {
    FILE* info = output ? stderr : stdout;

    FILE* file = std::fopen(signature_path, "r");
    if (file == nullptr) {
        exit_with_error(signature_path);
    }
    char untrusted_line[comment_line_size];
    read_line_or_die(untrusted_line, sizeof untrusted_line, file,
                     "Error while reading the signature file");
    if (!starts_with(untrusted_line, untrusted_comment_prefix)) {
        exit_with_message(
            "Untrusted signature comment should start with \"untrusted comment: \"");
    }
    auto* signature_line = static_cast<char*>(alloc_or_die(signature_line_size));
    read_line_or_die(signature_line, signature_line_size, file,
                     "Error while reading the signature file");
    strip_line_end(signature_line);
    auto* trusted_line = static_cast<char*>(alloc_or_die(trusted_comment_line_size));
    read_line_or_die(trusted_line, trusted_comment_line_size, file, "Trusted comment not present");
    if (!starts_with(trusted_line, trusted_comment_prefix)) {
        exit_with_message("Trusted signature comment should start with \"trusted comment: \"");
    }
    char* trusted_comment = trusted_line + trusted_comment_prefix_length;
    strip_line_end(trusted_comment);
    auto* global_line = static_cast<char*>(alloc_or_die(global_signature_line_size));
    read_line_or_die(global_line, global_signature_line_size, file,
                     "Error while reading the signature file");
    strip_line_end(global_line);
    close_or_die(file);

    SignatureRecord signature;
    decode_exactly_or_die(record_bytes(signature), sizeof signature, signature_line);
    std::free(signature_line);
    bool prehashed;
    if (tag_equals(signature.signature_algorithm, tag_ed25519)) {
        prehashed = false;
    } else if (tag_equals(signature.signature_algorithm, tag_ed25519_prehashed)) {
        prehashed = true;
    } else {
        exit_with_message("Unsupported signature algorithm");
    }
    uint8_t global_signature[global_signature_size];
    decode_exactly_or_die(global_signature, sizeof global_signature, global_line);
    std::free(global_line);

    SignedData data = load_signed_data(message_path, prehashed);

    if (!key_ids_equal(public_key.key_id, signature.key_id)) {
        std::fprintf(stderr, "Signature key id in %s is %lX\nbut the key id in the public key is %lX\n",
                     signature_path, key_id_value(signature.key_id),
                     key_id_value(public_key.key_id));
        std::exit(exit_refused);
    }
    if (crypto_sign_verify_detached(signature.signature, data.bytes.get(), data.length,
                                    public_key.public_key) != 0) {
        if (quiet == 0) {
            std::fprintf(stderr, "Signature verification failed\n");
        }
        std::exit(exit_refused);
    }
    // The signed data is kept when it is to be passed on: it is what was verified.
    if (!output) {
        data.bytes.reset();
    }

    size_t comment_length = std::strlen(trusted_comment);
    size_t combined_length = ed25519_signature_size + comment_length;
    auto* combined = static_cast<uint8_t*>(alloc_or_die(combined_length));
    std::memcpy(combined, signature.signature, ed25519_signature_size);
    std::memcpy(combined + ed25519_signature_size, trusted_comment, comment_length);
    if (crypto_sign_verify_detached(global_signature, combined, combined_length,
                                    public_key.public_key) != 0) {
        if (quiet == 0) {
            std::fprintf(stderr, "Comment signature verification failed\n");
        }
        std::exit(exit_refused);
    }
    std::free(combined);

    if (quiet == 0) {
        std::fprintf(info, "Signature and comment signature verified\nTrusted comment: %s\n",
                     trusted_comment);
    } else if (quiet == 2) {
        std::fprintf(info, "%s\n", trusted_comment);
    }
    std::free(trusted_line);
    if (!output) {
        return 0;
    }
    std::fflush(info);
    if (prehashed) {
        output_prehashed_content(data.bytes.get(), message_path);
    } else {
        output_verified_content(data.bytes.get(), data.length, message_path);
    }
    return 0;
}

}  // namespace tarnwick
