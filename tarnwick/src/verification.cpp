#include "verification.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blake2b.h"
#include "checked_output.h"
#include "error_exit.h"
#include "message_loading.h"
#include "records.h"
#include "signature_file.h"
#include "signed_data.h"
#include "text.h"
#include "trusted_keys.h"

namespace tarnwick {
namespace {

// Reads the signature file into `result`: false, with the refusal in it, when
// it is refused.
bool read_signature_into(VerificationResult& result, const char* signature_path)
{
    SignatureFile signature_file;
    SignatureFileError error = read_signature_file(signature_path, signature_file);
    if (error != SignatureFileError::none) {
        result.outcome = VerificationOutcome::signature_unreadable;
        result.signature_error = error;
        result.error_number = errno;
        return false;
    }
    result.signature.record = signature_file.record;
    std::memcpy(result.signature.global_signature, signature_file.global_signature,
                global_signature_size);
    result.signature.trusted_comment = signature_file.trusted_comment;
    result.prehashed = tag_equals(signature_file.record.signature_algorithm, tag_ed25519_prehashed);
    return true;
}

// Loads the signed data of the message into `result.data` (from `held` when it
// holds a descriptor): false, with the refusal in `result`, when it cannot be.
bool load_into(VerificationResult& result, const char* message_path, MessageAccess access,
               HeldMessage held)
{
    MessageLoadError error =
        load_message_data(message_path, result.prehashed, access, result.data, held.release());
    if (error != MessageLoadError::none) {
        result.outcome = VerificationOutcome::message_unreadable;
        result.message_error = error;
        result.error_number = errno;
        return false;
    }
    return true;
}

// The message at `path` as verification holds it open: standard input for
// "-", nothing for a path (opened when it is loaded). False, with the
// refusal in `result`, when standard input is closed.
bool open_message_into(VerificationResult& result, const char* path, HeldMessage& held)
{
    if (!is_standard_input_path(path)) {
        return true;
    }
    CheckedMessage checked;
    MessageLoadError error = check_message(path, result.prehashed, checked);
    if (error != MessageLoadError::none) {
        result.outcome = VerificationOutcome::message_unreadable;
        result.message_error = error;
        result.error_number = errno;
        return false;
    }
    held = std::move(checked.held);
    return true;
}

// Checks the signature read over `data` with the key of the set that its key
// id names: the signature first, then the global signature over the trusted
// comment.
void check_into(VerificationResult& result, const PublicKeySet& keys, const SignedData& data)
{
    const ReadSignature& signature = result.signature;
    result.key = find_trusted_key(keys, signature.record.key_id);
    if (result.key == nullptr) {
        result.outcome = VerificationOutcome::key_not_trusted;
        return;
    }
    if (verify_signed_data(signature.record.signature, data, result.key->public_key) != 0) {
        result.outcome = VerificationOutcome::signature_invalid;
        result.key = nullptr;
        return;
    }
    SignedData comment_data =
        global_signature_data(signature.record, signature.trusted_comment.c_str());
    if (verify_signed_data(signature.global_signature, comment_data, result.key->public_key) != 0) {
        result.outcome = VerificationOutcome::comment_signature_invalid;
        result.key = nullptr;
        return;
    }
    result.outcome = VerificationOutcome::verified;
}

// Whether the outcome's report is one that -q and -Q leave out: an invalid
// signature (a key not trusted and errors are always reported).
bool quieted(VerificationOutcome outcome, int quiet)
{
    return quiet != 0 && (outcome == VerificationOutcome::signature_invalid ||
                          outcome == VerificationOutcome::comment_signature_invalid);
}

// Reports a result that did not verify as -V of one file does, and ends the
// process with its status.
[[noreturn]] void exit_with_refusal(const VerificationResult& result, const PublicKeySet& keys,
                                    const char* message_path, const char* signature_path, int quiet)
{
    if (!quieted(result.outcome, quiet)) {
        print_diagnostic(
            "%s", verification_refusal_text(result, keys, message_path, signature_path).c_str());
    }
    std::exit(verification_status(result.outcome));
}

void write_output_or_die(const uint8_t* data, size_t length, const char* message_path)
{
    if (length > 0 && std::fwrite(data, 1, length, stdout) != length) {
        exit_with_error(message_path);
    }
}

void flush_output_or_die(const char* message_path)
{
    if (std::fflush(stdout) != 0) {
        exit_with_error(message_path);
    }
}

// Passes the verified in-memory content of a whole-message signature on, so
// the output is exactly the bytes that were verified.
void output_verified_content(const uint8_t* content, uint64_t length, const char* message_path)
{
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
void output_prehashed_content(const uint8_t* verified_digest, const char* message_path)
{
    MessageStream stream(message_path);
    Blake2b512 hash(blake2b_engine_for(stream.expected_length()));
    for (std::span<const uint8_t> chunk; !(chunk = stream.read_chunk()).empty();) {
        hash.update(chunk);
        write_output_or_die(chunk.data(), chunk.size(), message_path);
    }
    stream.close_or_die();
    uint8_t digest[prehash_size];
    hash.finish(digest);
    if (std::memcmp(digest, verified_digest, prehash_size) != 0) {
        exit_with_message(
            "The file changed after its signature was verified: the output is not the signed "
            "content");
    }
    flush_output_or_die(message_path);
}

// Passes the verified file on to standard output: the signed data itself for a
// whole-message signature, the file checked against its digest for a prehashed one.
void pass_through_or_die(const SignedData& data, bool prehashed, const char* message_path)
{
    if (prehashed) {
        output_prehashed_content(data.bytes, message_path);
    } else {
        output_verified_content(data.bytes, data.length, message_path);
    }
}

void report_verified(FILE* info, int quiet, const std::string& trusted_comment)
{
    if (quiet == 0) {
        std::fprintf(info, "Signature and comment signature verified\nTrusted comment: %s\n",
                     trusted_comment.c_str());
    } else if (quiet == 2) {
        std::fprintf(info, "%s\n", trusted_comment.c_str());
    }
}

// A prehashed file is read again to be passed on; a pipe's content is gone
// after the first read (and a FIFO's second open would wait for ever), and so
// is what standard input gave.
void refuse_second_read_of_a_pipe(const char* message_path)
{
    if (is_standard_input_path(message_path)) {
        exit_with_message("-: Standard input cannot be passed on with a prehashed signature (-o "
                          "reads the file twice)");
    }
    struct stat status;
    if (stat(message_path, &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        std::string message = std::string(message_path) +
                              ": A pipe cannot be passed on with a prehashed signature (-o reads "
                              "the file twice)";
        exit_with_message(message.c_str());
    }
}

// -V of one file, as it has always reported.
void verify_one_file(const PublicKeySet& keys, const char* message_path, const char* signature_path,
                     int quiet, bool output)
{
    FILE* info = output ? stderr : stdout;
    VerificationResult result;
    HeldMessage held;
    if (!read_signature_into(result, signature_path)) {
        exit_with_refusal(result, keys, message_path, signature_path, quiet);
    }
    if (output && result.prehashed) {
        refuse_second_read_of_a_pipe(message_path);
    }
    // Kept to the end: with `output` the verified bytes are what is passed on,
    // so they are read into memory; without, the file is mapped and hashed in
    // place.
    if (!open_message_into(result, message_path, held) ||
        !load_into(result, message_path, output ? MessageAccess::copied : MessageAccess::mapped,
                   std::move(held))) {
        exit_with_refusal(result, keys, message_path, signature_path, quiet);
    }
    check_into(result, keys, result.data);
    if (result.outcome != VerificationOutcome::verified) {
        exit_with_refusal(result, keys, message_path, signature_path, quiet);
    }
    report_verified(info, quiet, result.signature.trusted_comment);
    if (!output) {
        return;
    }
    std::fflush(info);
    pass_through_or_die(result.data, result.prehashed, message_path);
}

// One file of a -V run of several, settled: its signature read, its message
// found readable (a pipe or FIFO kept open to be read once).
struct VerificationJob {
    const char* message_path = nullptr;
    std::string signature_path;
    VerificationResult result;  // the signature as read
    HeldMessage held;
};

// "<path>: <reason>" on standard error, status 2.
[[noreturn]] void exit_about(const std::string& path, const std::string& reason)
{
    std::string message = path + ": " + reason;
    exit_with_message(message.c_str());
}

// Reads every signature file and opens every file of the run, in order; the
// first that cannot be ends the process, naming it, before anything is hashed.
std::vector<VerificationJob> settle_verification_or_die(std::span<const char* const> messages)
{
    std::vector<VerificationJob> jobs;
    for (const char* message_path : messages) {
        VerificationJob job;
        job.message_path = message_path;
        job.signature_path = signature_file_name(message_path).get();
        if (!read_signature_into(job.result, job.signature_path.c_str())) {
            exit_about(job.signature_path, signature_file_error_reason(job.result.signature_error,
                                                                       job.result.error_number));
        }
        CheckedMessage checked;
        MessageLoadError error = check_message(message_path, job.result.prehashed, checked);
        if (error != MessageLoadError::none) {
            exit_about(message_path, message_load_reason(error, errno));
        }
        job.held = std::move(checked.held);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// The refusal's text on one line: its line breaks as blanks, no final LF.
std::string one_line(std::string text)
{
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Verifies one settled file of several and reports it on its line; returns
// its status.
int verify_job(const PublicKeySet& keys, VerificationJob& job, int quiet)
{
    VerificationResult& result = job.result;
    if (load_into(result, job.message_path, MessageAccess::mapped, std::move(job.held))) {
        check_into(result, keys, result.data);
    }
    result.data = SignedData();  // the file's mapping or copy goes once it is checked
    const char* name = job.message_path;
    if (result.outcome == VerificationOutcome::verified) {
        if (quiet == 0) {
            std::fprintf(stdout, "%s: OK, trusted comment: %s\n", name,
                         result.signature.trusted_comment.c_str());
        } else if (quiet == 2) {
            std::fprintf(stdout, "%s: %s\n", name, result.signature.trusted_comment.c_str());
        }
    } else if (result.outcome == VerificationOutcome::message_unreadable) {
        print_diagnostic("%s: FAILED: %s\n", name,
                         message_load_reason(result.message_error, result.error_number).c_str());
    } else if (!quieted(result.outcome, quiet)) {
        print_diagnostic(
            "%s: FAILED: %s\n", name,
            one_line(verification_refusal_text(result, keys, name, job.signature_path.c_str()))
                .c_str());
    }
    return verification_status(result.outcome);
}

}  // namespace

int verification_status(VerificationOutcome outcome)
{
    switch (outcome) {
    case VerificationOutcome::verified: return 0;
    case VerificationOutcome::key_not_trusted:
    case VerificationOutcome::signature_invalid:
    case VerificationOutcome::comment_signature_invalid: return exit_refused;
    case VerificationOutcome::signature_unreadable:
    case VerificationOutcome::message_unreadable: break;
    }
    return exit_failure;
}

VerificationResult verify_against_keys(const PublicKeySet& keys, const char* message_path,
                                       const char* signature_path, MessageAccess access)
{
    VerificationResult result;
    HeldMessage held;
    if (read_signature_into(result, signature_path) &&
        open_message_into(result, message_path, held) &&
        load_into(result, message_path, access, std::move(held))) {
        check_into(result, keys, result.data);
    }
    // Only the verified bytes of a whole message, in memory of the process's
    // own, are handed on.
    if (result.outcome != VerificationOutcome::verified || result.prehashed ||
        access != MessageAccess::copied) {
        result.data = SignedData();
    }
    return result;
}

VerificationResult verify_content_against_keys(const PublicKeySet& keys,
                                               std::span<const uint8_t> content,
                                               const char* signature_path)
{
    VerificationResult result;
    if (!read_signature_into(result, signature_path)) {
        return result;
    }
    SignedData data;
    uint8_t digest[prehash_size];
    if (result.prehashed) {
        blake2b_512(digest, content);
        data.bytes = digest;
        data.length = sizeof digest;
    } else {
        data.bytes = content.data();
        data.length = content.size();
    }
    check_into(result, keys, data);
    return result;
}

std::string verification_refusal_text(const VerificationResult& result, const PublicKeySet& keys,
                                      const char* message_path, const char* signature_path)
{
    switch (result.outcome) {
    case VerificationOutcome::verified: return "";
    case VerificationOutcome::signature_unreadable:
        if (result.signature_error == SignatureFileError::open_failed) {
            return system_error_text(signature_path, result.error_number) + "\n";
        }
        return signature_file_error_reason(result.signature_error, result.error_number) + "\n";
    case VerificationOutcome::message_unreadable:
        return message_load_error_text(result.message_error, message_path, result.prehashed,
                                       result.error_number) +
               "\n";
    case VerificationOutcome::key_not_trusted: {
        std::string head = "Signature key id in " + std::string(signature_path) + " is " +
                           key_id_text(result.signature.record.key_id) + "\n";
        if (keys.keys.size() == 1) {
            return head + "but the key id in the public key is " +
                   key_id_text(keys.keys[0].key_id) + "\n";
        }
        return head + "but none of the " + std::to_string(keys.keys.size()) +
               " public keys has that key id\n";
    }
    case VerificationOutcome::signature_invalid: return "Signature verification failed\n";
    case VerificationOutcome::comment_signature_invalid:
        return "Comment signature verification failed\n";
    }
    std::abort();  // not reached: every outcome is handled above
}

VerificationResult verify_against_keys_or_die(const PublicKeySet& keys, const char* message_path,
                                              const char* signature_path, int quiet,
                                              MessageAccess access)
{
    VerificationResult result = verify_against_keys(keys, message_path, signature_path, access);
    if (result.outcome != VerificationOutcome::verified) {
        exit_with_refusal(result, keys, message_path, signature_path, quiet);
    }
    return result;
}

int verify_files(const PublicKeySet& keys, const VerificationRequest& request)
{
    if (request.messages.size() == 1) {
        const char* message_path = request.messages[0];
        Heap<char> built;
        const char* signature_path = request.signature_path;
        if (signature_path == nullptr || signature_path[0] == '\0') {
            built = signature_file_name(message_path);
            signature_path = built.get();
        }
        verify_one_file(keys, message_path, signature_path, request.quiet, request.output);
        return 0;
    }
    std::vector<VerificationJob> jobs = settle_verification_or_die(request.messages);
    int status = 0;
    for (VerificationJob& job : jobs) {
        status = std::max(status, verify_job(keys, job, request.quiet));
    }
    return status;
}

int verify_checksum_list(const PublicKeySet& keys, const ChecksumListRequest& request)
{
    const char* list_path = request.list_path;
    Heap<char> built;
    const char* signature_path = request.signature_path;
    if (signature_path == nullptr || signature_path[0] == '\0') {
        built = signature_file_name(list_path);
        signature_path = built.get();
    }
    // One copy: the bytes verified are the bytes parsed, whatever becomes of
    // the file meanwhile.
    const SignedData list = load_checksum_list_or_die(list_path);
    const std::span<const uint8_t> content(list.bytes, static_cast<size_t>(list.length));
    VerificationResult result = verify_content_against_keys(keys, content, signature_path);
    if (result.outcome != VerificationOutcome::verified) {
        exit_with_refusal(result, keys, list_path, signature_path, request.quiet);
    }
    report_verified(stdout, request.quiet, result.signature.trusted_comment);
    const ChecksumAlgorithm untagged = request.untagged != ChecksumAlgorithm::none
                                           ? request.untagged
                                           : untagged_algorithm_for_list(list_path);
    ChecksumList parsed;
    ListError error;
    const std::string_view text(reinterpret_cast<const char*>(list.bytes),
                                static_cast<size_t>(list.length));
    if (parse_checksum_list(text, untagged, parsed, error) != ChecksumListError::none) {
        exit_with_message(checksum_list_error_message(list_path, error).c_str());
    }
    std::vector<size_t> selected;
    std::vector<size_t> unlisted;
    select_listed_entries(parsed, request.names, selected, unlisted);
    ListCheckCounts counts;
    for (size_t index : unlisted) {
        std::printf("%s\n", unlisted_name_line(request.names[index]).c_str());
        counts.unlisted++;
    }
    for (size_t index : selected) {
        const ChecksumEntry& entry = parsed.entries[index];
        const FileCheck check = check_listed_file(AT_FDCWD, entry, request.allow_outside);
        count_file_check(counts, check);
        if (check.result != FileCheckResult::ok || request.quiet == 0) {
            std::printf("%s\n", file_check_line(entry.name, check).c_str());
        }
    }
    const int status = list_check_status(counts);
    if (status != 0) {
        print_diagnostic("%s\n", list_check_summary(counts).c_str());
    }
    return status;
}

}  // namespace tarnwick
