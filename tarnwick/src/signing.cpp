#include "signing.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "checked_output.h"
#include "error_exit.h"
#include "memory.h"
#include "message_loading.h"
#include "output_file.h"
#include "records.h"
#include "signature_file.h"
#include "signed_data.h"
#include "text.h"
#include "trusted_keys.h"
#include "whole_file.h"

namespace tarnwick {
namespace {

constexpr char common_signature_suffix[] = ".sig";

// Whether both paths lead to one existing regular file, which a signature
// written at the first would destroy.
bool same_regular_file(const char* first, const char* second)
{
    struct stat status;
    return stat(first, &status) == 0 && S_ISREG(status.st_mode) &&
           wholefile::same_file(first, second);
}

// Whether a signature written at `signature` would destroy the message at
// `message`: for "-", the regular file standard input may be read from.
bool replaces_message(const char* signature, const char* message)
{
    if (!is_standard_input_path(message)) {
        return same_regular_file(signature, message);
    }
    struct stat status;
    return fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
           wholefile::leads_to_open_file(signature, STDIN_FILENO);
}

[[noreturn]] void exit_about_path(const std::string& path, const char* message)
{
    std::string text = path + ": " + message;
    exit_with_message(text.c_str());
}

bool holds_line_break(const char* text)
{
    return std::strpbrk(text, "\r\n") != nullptr;
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

// The name a default trusted comment gives the message: its base name, or for a
// message that is not a regular file (a pipe such as /dev/fd/63, whose name
// tells nothing) the base name of its signature file less a ".tarnwick" or
// ".sig" ending: "-x release.tar.gz.sig" names release.tar.gz.
std::string comment_file_name(const char* message_path, bool regular,
                              const std::string& signature_path)
{
    if (regular) {
        return base_name(message_path);
    }
    std::string_view name = base_name(signature_path.c_str());
    for (std::string_view suffix :
         {std::string_view(signature_suffix), std::string_view(common_signature_suffix)}) {
        if (ends_with(name, suffix)) {
            name.remove_suffix(suffix.size());
            break;
        }
    }
    return std::string(name);
}

// "timestamp:<time>\tfile:<name>".
std::string default_trusted_comment(uint64_t time, const std::string& name)
{
    return "timestamp:" + std::to_string(time) + "\tfile:" + name;
}

// Refuses comments whose lines would not be written or read back as they are:
// the verifier reads the untrusted comment line into 1024 bytes, so a longer
// comment would make a signature file that no verification accepts.
void check_comments_or_die(const char* untrusted_comment, const std::string& trusted_comment)
{
    if (holds_line_break(untrusted_comment)) {
        exit_with_message("The untrusted comment must be a single line (no CR or LF)");
    }
    if (holds_line_break(trusted_comment.c_str())) {
        exit_with_message("The trusted comment must be a single line (no CR or LF)");
    }
    if (std::strlen(untrusted_comment) > max_untrusted_comment_length) {
        exit_with_message("The untrusted comment is too long (at most 1003 bytes)");
    }
    // The untrusted comment line is one formatted write of at most 4095 bytes,
    // which the limit above keeps it well within.
    static_assert(untrusted_comment_prefix_length + max_untrusted_comment_length + 1 <
                  xfprintf_buffer_size);
    if (trusted_comment.size() > max_trusted_comment_length) {
        exit_with_message("Trusted comment too long (at most 8173 bytes)");
    }
    static_assert(max_trusted_comment_length == 8173, "the message names the limit");
}

// Whether the i-th message takes the -x path.
bool takes_named_signature_path(const SigningRequest& request, size_t i)
{
    return i == 0 && request.signature_path != nullptr && request.signature_path[0] != '\0';
}

// A message that is not a regular file (a pipe such as /dev/fd/63, a FIFO, a
// device) has no default signature path: refused before it is opened, which
// for a FIFO waits for its writer.
void refuse_without_signature_path(const SigningRequest& request, size_t i)
{
    if (is_standard_input_path(request.messages[i])) {
        exit_about_path(request.messages[i],
                        i == 0 ? "Standard input has no default signature path: give one with -x"
                               : "Standard input has no default signature path: sign it as the -m "
                                 "file and give its signature path with -x");
    }
    exit_about_path(request.messages[i],
                    i == 0 ? "Not a regular file, so it has no default signature path: give one "
                             "with -x"
                           : "Not a regular file, so it has no default signature path: sign it "
                             "as the -m file and give its signature path with -x");
}

// Whether the path names something that opens but is no regular file or
// directory, as stat sees it without opening it.
bool names_special_file(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// The signature path of the i-th message: -x for the -m file, else the message
// path with ".tarnwick" appended, which only a regular file has.
std::string signature_path_of(const SigningRequest& request, size_t i, bool regular)
{
    if (takes_named_signature_path(request, i)) {
        return request.signature_path;
    }
    if (!regular) {
        refuse_without_signature_path(request, i);
    }
    return signature_file_name(request.messages[i]).get();
}

// A signature path may not destroy a file the run reads nor hold two of its
// signatures (only the last would stay), and must be one that can be written.
void check_signature_path_or_die(const SigningRequest& request,
                                 const std::vector<SigningJob>& earlier, const std::string& path)
{
    const char* signature = path.c_str();
    for (const char* message : request.messages) {
        if (replaces_message(signature, message)) {
            exit_about_path(path, "The signature would replace a file it signs");
        }
    }
    if (same_regular_file(signature, request.secret_key_path)) {
        exit_about_path(path, "The signature would replace the secret key file");
    }
    for (const char* key_file : request.key_files) {
        if (same_regular_file(signature, key_file)) {
            exit_about_path(path, "The signature would replace the public key file");
        }
    }
    for (const SigningJob& job : earlier) {
        if (wholefile::same_file(job.signature_path.c_str(), signature)) {
            exit_about_path(path, "The run would write two signatures to this file");
        }
    }
    check_output_file_or_die(signature, OutputKind::remade);
    // A signature file on standard output holds its records only.
    if (is_standard_output(signature)) {
        send_progress_to_standard_error();
    }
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

// Signs the signature field and the trusted comment into `global_signature`.
// With `keys`, ends the process unless the key of the set with the secret
// key's id would verify it.
void sign_trusted_comment(uint8_t (&global_signature)[global_signature_size],
                          const SecretKeyRecord& secret_key, const PublicKeySet* keys,
                          const SignatureRecord& signature, const char* trusted_comment)
{
    SignedData data = global_signature_data(signature, trusted_comment);
    if (sign_signed_data(global_signature, data, secret_key.sealed.secret_key) != 0) {
        exit_with_message("Unable to compute a signature");
    }
    if (keys == nullptr) {
        return;
    }
    const PublicKeyRecord* key = find_trusted_key(*keys, secret_key.sealed.key_id);
    if (key == nullptr && keys->keys.size() > 1) {
        std::string message = "None of the " + std::to_string(keys->keys.size()) +
                              " public keys has the secret key's key id " +
                              key_id_text(secret_key.sealed.key_id) + ": verification would fail";
        exit_with_message(message.c_str());
    }
    if (key == nullptr || verify_signed_data(global_signature, data, key->public_key) != 0) {
        exit_with_message("Verification would fail with the given public key");
    }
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

SigningRun settle_signing_run_or_die(const SigningRequest& request)
{
    // Read once, also when -t leaves it unused: a bad SOURCE_DATE_EPOCH is
    // refused before anything else.
    const uint64_t time = signature_time_or_die();
    const bool given_comment =
        request.trusted_comment != nullptr && request.trusted_comment[0] != '\0';
    SigningRun run;
    run.untrusted_comment = request.untrusted_comment;
    run.prehash = request.prehash;
    for (size_t i = 0; i < request.messages.size(); i++) {
        SigningJob job;
        job.message_path = request.messages[i];
        if (!takes_named_signature_path(request, i) &&
            (is_standard_input_path(job.message_path) || names_special_file(job.message_path))) {
            refuse_without_signature_path(request, i);
        }
        CheckedMessage message = check_message_or_die(job.message_path, request.prehash);
        job.held = std::move(message.held);
        job.signature_path = signature_path_of(request, i, message.regular);
        check_signature_path_or_die(request, run.jobs, job.signature_path);
        job.trusted_comment =
            given_comment
                ? std::string(request.trusted_comment)
                : default_trusted_comment(time, comment_file_name(job.message_path, message.regular,
                                                                  job.signature_path));
        check_comments_or_die(request.untrusted_comment, job.trusted_comment);
        run.jobs.push_back(std::move(job));
    }
    return run;
}

void sign_job(const SigningRun& run, SigningJob& job, const SecretKeyRecord& secret_key,
              const PublicKeySet* keys)
{
    SignatureRecord signature =
        make_signature_record(secret_key, job.message_path, run.prehash, std::move(job.held));
    uint8_t global_signature[global_signature_size];
    sign_trusted_comment(global_signature, secret_key, keys, signature,
                         job.trusted_comment.c_str());
    write_signature_file(job.signature_path.c_str(), run.untrusted_comment, signature,
                         job.trusted_comment.c_str(), global_signature);
}

}  // namespace tarnwick
