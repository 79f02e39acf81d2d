#include "signing.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "checked_output.h"
#include "error_exit.h"
#include "memory.h"
#include "message_loading.h"
#include "output_file.h"
#include "records.h"
#include "signed_data.h"
#include "text.h"

namespace tarnwick {
namespace {

// Whether both paths lead to one existing regular file.
bool same_regular_file(const char* first, const char* second)
{
    struct stat first_status;
    struct stat second_status;
    return stat(first, &first_status) == 0 && S_ISREG(first_status.st_mode) &&
           stat(second, &second_status) == 0 && first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
}

// The directory part of a path ("." for a bare name) and its last name.
std::pair<std::string, std::string> directory_and_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return {".", path};
    }
    if (slash == path) {
        return {"/", slash + 1};
    }
    return {std::string(path, static_cast<std::size_t>(slash - path)), slash + 1};
}

[[noreturn]] void exit_signature_would_replace(const char* signature_path, const char* what)
{
    std::string message =
        std::string(signature_path) + ": The signature would replace " + what;
    exit_with_message(message.c_str());
}

bool holds_line_break(const char* text)
{
    return std::strpbrk(text, "\r\n") != nullptr;
}

// "timestamp:<signature time>\tfile:<base name of the message path>".
Heap<char> default_trusted_comment(const char* message_path)
{
    char* comment = nullptr;
    if (asprintf(&comment, "timestamp:%llu\tfile:%s",
                 static_cast<unsigned long long>(signature_time_or_die()),
                 base_name(message_path)) < 0 ||
        comment == nullptr) {
        exit_with_error("asprintf()");
    }
    return Heap<char>(comment);
}

// The signature of the message's signed data (the whole file, or its digest
// with `prehash`) under the secret key.
SignatureRecord make_signature_record(const SecretKeyRecord& secret_key, const char* message_path,
                                      bool prehash, HeldMessage held)
{
    SignedData data = load_data_to_sign(message_path, prehash, std::move(held));
    SignatureRecord signature;
    set_tag(signature.signature_algorithm, prehash ? tag_ed25519_prehashed : tag_ed25519);
    signature.key_id = secret_key.sealed.key_id;
    if (sign_signed_data(signature.signature, data, secret_key.sealed.secret_key) != 0) {
        exit_with_message("Unable to compute a signature");
    }
    return signature;
}

// Refuses comments whose lines would not be written or read back as they are,
// before anything is written: the verifier reads the untrusted comment line
// into 1024 bytes, so a longer comment would make a signature file that no
// verification accepts.
void check_comments_or_die(const char* untrusted_comment, const char* trusted_comment)
{
    if (holds_line_break(untrusted_comment)) {
        exit_with_message("The untrusted comment must be a single line (no CR or LF)");
    }
    if (holds_line_break(trusted_comment)) {
        exit_with_message("The trusted comment must be a single line (no CR or LF)");
    }
    if (std::strlen(untrusted_comment) > max_untrusted_comment_length) {
        exit_with_message("The untrusted comment is too long (at most 1003 bytes)");
    }
    // The untrusted comment line is one formatted write of at most 4095 bytes,
    // which the limit above keeps it well within.
    static_assert(untrusted_comment_prefix_length + max_untrusted_comment_length + 1 <
                  xfprintf_buffer_size);
    if (std::strlen(trusted_comment) > max_trusted_comment_length) {
        exit_with_message("Trusted comment too long");
    }
}

// Signs the signature field and the trusted comment into `global_signature`.
// With `public_key`, ends the process unless that key would verify it.
void sign_trusted_comment(uint8_t (&global_signature)[global_signature_size],
                          const SecretKeyRecord& secret_key, const PublicKeyRecord* public_key,
                          const SignatureRecord& signature, const char* trusted_comment)
{
    SignedData data = global_signature_data(signature, trusted_comment);
    if (sign_signed_data(global_signature, data, secret_key.sealed.secret_key) != 0) {
        exit_with_message("Unable to compute a signature");
    }
    if (public_key != nullptr &&
        (!key_ids_equal(public_key->key_id, secret_key.sealed.key_id) ||
         verify_signed_data(global_signature, data, public_key->public_key) != 0)) {
        exit_with_message("Verification would fail with the given public key");
    }
}

// Writes the four lines; an existing signature file is replaced only once the
// new one is complete.
void write_signature_file(const char* signature_path, const char* untrusted_comment,
                          const SignatureRecord& signature, const char* trusted_comment,
                          const uint8_t (&global_signature)[global_signature_size])
{
    OutputFile output;
    open_output_file_or_die(output, signature_path, 0666);
    FILE* file = output.stream;
    xfprintf(file, "%s%s\n", untrusted_comment_prefix, untrusted_comment);
    write_base64_line(file, record_bytes(signature), sizeof signature);
    // The trusted comment line may be longer than one formatted write holds.
    xfprintf(file, "%s", trusted_comment_prefix);
    write_bytes_or_die(file, trusted_comment, std::strlen(trusted_comment));
    xfprintf(file, "\n");
    write_base64_line(file, global_signature, sizeof global_signature);
    close_output_file_or_die(output);
}

}  // namespace

uint64_t signature_time_or_die()
{
    const char* claimed = std::getenv("SOURCE_DATE_EPOCH");
    if (claimed == nullptr) {
        return static_cast<uint64_t>(std::time(nullptr));
    }
    // Digits only: no sign, blank, base prefix or fraction, and at least one.
    bool valid = claimed[0] != '\0' && std::strspn(claimed, "0123456789") == std::strlen(claimed);
    errno = 0;
    unsigned long long seconds = valid ? std::strtoull(claimed, nullptr, 10) : 0;
    if (!valid || errno == ERANGE) {
        std::string message = std::string("SOURCE_DATE_EPOCH must be a decimal count of seconds, "
                                          "not \"") +
                              claimed + "\"";
        exit_with_message(message.c_str());
    }
    return static_cast<uint64_t>(seconds);
}

HeldMessage check_signing_or_die(const char* message_path, const char* untrusted_comment,
                                 const char* trusted_comment, bool prehash)
{
    HeldMessage held = check_message_or_die(message_path, prehash);
    Heap<char> built_comment;
    if (trusted_comment == nullptr || trusted_comment[0] == '\0') {
        built_comment = default_trusted_comment(message_path);
        trusted_comment = built_comment.get();
    }
    check_comments_or_die(untrusted_comment, trusted_comment);
    return held;
}

void sign(const SecretKeyRecord& secret_key, const PublicKeyRecord* public_key,
          const char* message_path, const char* signature_path, const char* untrusted_comment,
          const char* trusted_comment, bool prehash, HeldMessage held)
{
    Heap<char> built_comment;
    if (trusted_comment == nullptr || trusted_comment[0] == '\0') {
        built_comment = default_trusted_comment(message_path);
        trusted_comment = built_comment.get();
    }
    SignatureRecord signature =
        make_signature_record(secret_key, message_path, prehash, std::move(held));
    // Everything that can refuse is settled before the signature file is touched.
    check_comments_or_die(untrusted_comment, trusted_comment);
    uint8_t global_signature[global_signature_size];
    sign_trusted_comment(global_signature, secret_key, public_key, signature, trusted_comment);
    write_signature_file(signature_path, untrusted_comment, signature, trusted_comment,
                         global_signature);
}

bool same_signature_file(const char* first, const char* second)
{
    if (std::strcmp(first, second) == 0) {
        return true;
    }
    struct stat first_status;
    struct stat second_status;
    const bool first_exists = stat(first, &first_status) == 0;
    const bool second_exists = stat(second, &second_status) == 0;
    if (first_exists || second_exists) {
        return first_exists && second_exists && first_status.st_dev == second_status.st_dev &&
               first_status.st_ino == second_status.st_ino;
    }
    // Neither exists yet: one file when the names are equal and the
    // directories one.
    const auto [first_directory, first_name] = directory_and_name(first);
    const auto [second_directory, second_name] = directory_and_name(second);
    return first_name == second_name && !first_name.empty() &&
           stat(first_directory.c_str(), &first_status) == 0 &&
           stat(second_directory.c_str(), &second_status) == 0 &&
           first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
}

void refuse_signature_over_inputs(const char* signature_path,
                                  std::span<const char* const> messages,
                                  const char* secret_key_path, const char* public_key_path)
{
    for (const char* message : messages) {
        if (same_regular_file(signature_path, message)) {
            exit_signature_would_replace(signature_path, "a file it signs");
        }
    }
    if (same_regular_file(signature_path, secret_key_path)) {
        exit_signature_would_replace(signature_path, "the secret key file");
    }
    if (public_key_path != nullptr && same_regular_file(signature_path, public_key_path)) {
        exit_signature_would_replace(signature_path, "the public key file");
    }
}

}  // namespace tarnwick
