#include "verification.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "checked_output.h"
#include "error_exit.h"
#include "message_loading.h"
#include "records.h"
#include "signature_file.h"
#include "signed_data.h"
#include "text.h"

namespace tarnwick {
namespace {

// Ends the process with status 1 after a refused signature; the message is
// shown at quiet level 0 only.
[[noreturn]] void refuse_signature(int quiet, const char* message)
{
    if (quiet == 0) {
        print_diagnostic("%s", message);
    }
    std::exit(exit_refused);
}

// Returns when the signature's key id is the public key's and both the
// signature of `data` and the global signature verify; otherwise ends the
// process with status 1.
void check_signatures_or_exit(const PublicKeyRecord& public_key,
                              const SignatureFile& signature_file, const SignedData& data,
                              const char* signature_path, int quiet)
{
    const SignatureRecord& record = signature_file.record;
    if (!key_ids_equal(public_key.key_id, record.key_id)) {
        print_diagnostic(
            "Signature key id in %s is %llX\nbut the key id in the public key is %llX\n",
            signature_path, key_id_value(record.key_id), key_id_value(public_key.key_id));
        std::exit(exit_refused);
    }
    if (verify_signed_data(record.signature, data, public_key.public_key) != 0) {
        refuse_signature(quiet, "Signature verification failed\n");
    }
    SignedData comment_data = global_signature_data(record, signature_file.trusted_comment);
    if (verify_signed_data(signature_file.global_signature, comment_data, public_key.public_key) !=
        0) {
        refuse_signature(quiet, "Comment signature verification failed\n");
    }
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
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, prehash_size);
    for (std::span<const uint8_t> chunk; !(chunk = stream.read_chunk()).empty();) {
        crypto_generichash_update(&state, chunk.data(), chunk.size());
        write_output_or_die(chunk.data(), chunk.size(), message_path);
    }
    stream.close_or_die();
    uint8_t digest[prehash_size];
    crypto_generichash_final(&state, digest, prehash_size);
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

void report_verified(FILE* info, int quiet, const char* trusted_comment)
{
    if (quiet == 0) {
        std::fprintf(info, "Signature and comment signature verified\nTrusted comment: %s\n",
                     trusted_comment);
    } else if (quiet == 2) {
        std::fprintf(info, "%s\n", trusted_comment);
    }
}

}  // namespace

void verify_file(const PublicKeyRecord& public_key, const char* message_path,
                 const char* signature_path, int quiet, bool output)
{
    FILE* info = output ? stderr : stdout;
    SignatureFile signature_file;
    read_signature_file_or_die(signature_path, signature_file);
    bool prehashed = tag_equals(signature_file.record.signature_algorithm, tag_ed25519_prehashed);
    // A prehashed file is read again to be passed on; a pipe's content is gone
    // after the first read (and a FIFO's second open would wait for ever).
    struct stat status;
    if (output && prehashed && stat(message_path, &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        std::string message = std::string(message_path) +
                              ": A pipe cannot be passed on with a prehashed signature (-o reads "
                              "the file twice)";
        exit_with_message(message.c_str());
    }
    // Kept to the end: with `output` the verified bytes are what is passed on,
    // so they are read into memory; without, the file is mapped and hashed in
    // place.
    SignedData data = load_signed_data(message_path, prehashed,
                                       output ? MessageAccess::copied : MessageAccess::mapped);
    check_signatures_or_exit(public_key, signature_file, data, signature_path, quiet);
    report_verified(info, quiet, signature_file.trusted_comment);
    if (!output) {
        return;
    }
    std::fflush(info);
    pass_through_or_die(data, prehashed, message_path);
}

}  // namespace tarnwick
