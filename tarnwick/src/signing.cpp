#include "signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "checked_io.h"
#include "message_loading.h"
#include "records.h"

namespace tarnwick {

namespace {

constexpr char temporary_suffix[] = ".XXXXXX";

bool holds_line_break(const char* text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

char* default_trusted_comment(const char* message_path) {
    char* comment = nullptr;
    if (asprintf(&comment, "timestamp:%lu\tfile:%s", static_cast<unsigned long>(std::time(nullptr)),
                 base_name(message_path)) < 0 ||
        comment == nullptr) {
        exit_with_error("asprintf()");
    }
    return comment;
}

// Permission bits for the signature file: those of the file it replaces, or
// 0666 less the umask for a new one, as a plain "w" open would give.
mode_t signature_file_mode(const char* signature_path) {
    struct stat existing;
    if (stat(signature_path, &existing) == 0) {
        return existing.st_mode & 07777;
    }
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Creates a temporary file beside `signature_path`; its name is stored in
// `*temporary_path` (free it) and registered for removal on an error exit.
FILE* create_temporary_signature_file(const char* signature_path, char** temporary_path) {
    mode_t mode = signature_file_mode(signature_path);
    size_t path_length = std::strlen(signature_path);
    char* name = static_cast<char*>(alloc_or_die(path_length + sizeof temporary_suffix));
    std::memcpy(name, signature_path, path_length);
    std::memcpy(name + path_length, temporary_suffix, sizeof temporary_suffix);
    int fd = mkstemp(name);
    if (fd == -1) {
        exit_with_error(signature_path);
    }
    *temporary_path = name;
    set_pending_temporary_file(name);
    FILE* file = nullptr;
    if (fchmod(fd, mode) != 0 || (file = fdopen(fd, "w")) == nullptr) {
        exit_with_error(signature_path);
    }
    return file;
}

}  // namespace

void sign(const SecretKeyRecord& secret_key, const PublicKeyRecord* public_key,
          const char* message_path,
          const char* signature_path, const char* untrusted_comment,
          const char* trusted_comment, bool prehash) {
    char* built_comment = nullptr;
    if (trusted_comment == nullptr || trusted_comment[0] == '\0') {
        built_comment = default_trusted_comment(message_path);
        trusted_comment = built_comment;
    }

    SignedData data = load_signed_data(message_path, prehash);
    SignatureRecord signature;
    set_tag(signature.signature_algorithm, prehash ? tag_ed25519_prehashed : tag_ed25519);
    signature.key_id = secret_key.sealed.key_id;
    if (crypto_sign_detached(signature.signature, nullptr, data.bytes.get(), data.length,
                             secret_key.sealed.secret_key) != 0) {
        exit_with_message("Unable to compute a signature");
    }
    data.bytes.reset();

    // Everything that can refuse is settled before the signature file is touched.
    if (holds_line_break(untrusted_comment)) {
        exit_with_message("The untrusted comment must be a single line (no CR or LF)");
    }
    if (holds_line_break(trusted_comment)) {
        exit_with_message("The trusted comment must be a single line (no CR or LF)");
    }
    // The untrusted comment line is one formatted write: prefix, comment and LF
    // must fit in its 4095 bytes.
    size_t untrusted_length = std::strlen(untrusted_comment);
    size_t untrusted_line_length = untrusted_comment_prefix_length + untrusted_length + 1;
    if (untrusted_line_length > xfprintf_buffer_size - 1) {
        exit_with_message("xfprintf() overflow");
    }
    size_t trusted_length = std::strlen(trusted_comment);
    if (trusted_length > max_trusted_comment_length) {
        exit_with_message("Trusted comment too long");
    }
    if (untrusted_length > max_untrusted_comment_length) {
        std::fprintf(stderr, "Warning: comment too long. This breaks compatibility with signify.\n");
    }

    size_t combined_length = ed25519_signature_size + trusted_length;
    auto* combined = static_cast<uint8_t*>(alloc_or_die(combined_length));
    std::memcpy(combined, signature.signature, ed25519_signature_size);
    std::memcpy(combined + ed25519_signature_size, trusted_comment, trusted_length);
    uint8_t global_signature[global_signature_size];
    if (crypto_sign_detached(global_signature, nullptr, combined, combined_length,
                             secret_key.sealed.secret_key) != 0) {
        exit_with_message("Unable to compute a signature");
    }
    if (public_key != nullptr &&
        (!key_ids_equal(public_key->key_id, secret_key.sealed.key_id) ||
         crypto_sign_verify_detached(global_signature, combined, combined_length,
                                     public_key->public_key) != 0)) {
        exit_with_message("Verification would fail with the given public key");
    }
    std::free(combined);

    char* temporary_path = nullptr;
    FILE* file = create_temporary_signature_file(signature_path, &temporary_path);
    xfprintf(file, "%s%s\n", untrusted_comment_prefix, untrusted_comment);
    write_base64_line(file, record_bytes(signature), sizeof signature);
    // The trusted comment line may be longer than one formatted write holds.
    xfprintf(file, "%s", trusted_comment_prefix);
    write_bytes_or_die(file, trusted_comment, trusted_length);
    xfprintf(file, "\n");
    write_base64_line(file, global_signature, global_signature_size);
    close_or_die(file);
    if (rename(temporary_path, signature_path) != 0) {
        exit_with_error(signature_path);
    }
    set_pending_temporary_file(nullptr);
    std::free(temporary_path);
    std::free(built_comment);
}

}  // namespace tarnwick
