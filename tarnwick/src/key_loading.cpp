/*
 * Turns two-line key files, a comment line above a base64 record, into checked records. The
 * readers fetch the lines, then a decoding step checks the tags (for a secret key also its
 * derivation limits), passes an earlier error code through and clears the record on failure. The
 * two load functions sit on top: they turn a code into a message and end the process with it. For
 * a secret key the file is judged before the password is asked for, and unsealing in place comes
 * last. errno must survive from a failed open or close to the report, which prints it.
 */
#include "key_loading.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "checked_output.h"
#include "error_exit.h"
#include "key_derivation.h"
#include "key_sealing.h"
#include "memory.h"
#include "password.h"
#include "records.h"
#include "text.h"

namespace tarnwick {
namespace {

// What the user is told for the codes that depend on the kind of key.
struct KeyFileMessages {
    const char* missing_line;
    const char* not_base64;
};
constexpr KeyFileMessages public_key_messages = {
    "Error while loading the public key file",
    "base64 conversion failed - was an actual public key given?"};
constexpr KeyFileMessages secret_key_messages = {
    "Error while loading the secret key file",
    "base64 conversion failed - was an actual secret key given?"};

constexpr char kdf_limits_message[] =
    "The secret key's key derivation limits are too high (at most 33554432 operations and "
    "1073741824 bytes of memory)";
// The message spells the limits out as digits, so changing either constant stops the build until
// the text is changed too.
static_assert(max_kdf_ops_limit == 33554432 && max_kdf_mem_limit == 1073741824,
              "the message names the limits");

// Returns on `none`; otherwise reports the code and ends the process (status 2).
void exit_on_key_file_error(KeyFileError error, const char* path, const KeyFileMessages& messages)
{
    // The cases need no break because the exit functions do not return. open_failed and
    // close_failed are reported through perror, so errno must still hold the value of the failed
    // call here.
    switch (error) {
    case KeyFileError::none: return;
    case KeyFileError::open_failed: exit_with_error(path);
    case KeyFileError::missing_line: exit_with_message(messages.missing_line);
    case KeyFileError::close_failed: exit_with_error("fclose()");
    case KeyFileError::not_base64: exit_with_message(messages.not_base64);
    case KeyFileError::unsupported_signature_algorithm:
        exit_with_message("Unsupported signature algorithm");
    case KeyFileError::unsupported_kdf_algorithm:
        exit_with_message("Unsupported key derivation function");
    case KeyFileError::unsupported_checksum_algorithm:
        exit_with_message("Unsupported checksum function");
    case KeyFileError::kdf_limits_too_high: exit_with_message(kdf_limits_message);
    }
    std::abort();  // not reached: every code is handled above
}

// Reads the two lines of a key file: the comment line, copied into
// `comment_line` (comment_line_size bytes, cut at its line end) when that is
// given and otherwise wiped at once, then the key line into `key_line`, cut at
// its line end.
KeyFileError read_key_lines(FILE* file, char* key_line, size_t key_line_size,
                            char* comment_line = nullptr)
{
    char comment[comment_line_size];
    bool has_comment = read_line(comment, sizeof comment, file);
    if (has_comment && comment_line != nullptr) {
        // Copies the whole buffer, not just the line, so the caller's array must hold
        // comment_line_size bytes whatever the length of the comment.
        std::memcpy(comment_line, comment, sizeof comment);
        strip_line_end(comment_line);
    }
    // Done before the early return so that it covers both outcomes. The first line is not checked
    // for a comment prefix here, so in a file without a comment line it could be the key text.
    sodium_memzero(comment, sizeof comment);
    // The key line is read only after a comment line was. A file with a single line therefore ends
    // as missing_line, with comment_line already filled in.
    if (!has_comment || !read_line(key_line, key_line_size, file)) {
        return KeyFileError::missing_line;
    }
    strip_line_end(key_line);
    return KeyFileError::none;
}

// read_key_lines of the file at `path`, which is closed before the key line is
// decoded.
KeyFileError read_key_lines_at(const char* path, char* key_line, size_t key_line_size,
                               char* comment_line = nullptr)
{
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return KeyFileError::open_failed;
    }
    KeyFileError error = read_key_lines(file, key_line, key_line_size, comment_line);
    if (error != KeyFileError::none) {
        // The read error is the one reported, so the result of this close is ignored.
        std::fclose(file);
        return error;
    }
    return std::fclose(file) == 0 ? KeyFileError::none : KeyFileError::close_failed;
}

KeyFileError check_secret_key_tags(const SecretKeyRecord& record)
{
    if (!tag_equals(record.signature_algorithm, tag_ed25519)) {
        return KeyFileError::unsupported_signature_algorithm;
    }
    if (!tag_equals(record.kdf_algorithm, tag_scrypt)) {
        return KeyFileError::unsupported_kdf_algorithm;
    }
    if (!tag_equals(record.checksum_algorithm, tag_blake2b)) {
        return KeyFileError::unsupported_checksum_algorithm;
    }
    // Checked after the tags, since the two numbers are scrypt limits only once the kdf tag says
    // so. The bounds are inclusive: 33554432 operations pass, 33554433 give kdf_limits_too_high.
    if (!kdf_limits_acceptable(load_u64_le(record.ops_limit), load_u64_le(record.mem_limit))) {
        return KeyFileError::kdf_limits_too_high;
    }
    return KeyFileError::none;
}

// The last step of both public key file readers: the key line read (when
// `error` is none) decoded into `record`, or the record cleared.
KeyFileError decode_public_key_line(KeyFileError error, const char* key_line,
                                    PublicKeyRecord& record)
{
    // After a failed read key_line may never have been filled, so it must not be decoded.
    if (error != KeyFileError::none) {
        record = {};
        return error;
    }
    return parse_public_key_text(key_line, record);
}

// The same for a secret key, with its tags checked; the key line is wiped
// either way.
KeyFileError decode_secret_key_line(KeyFileError error, char* key_line, SecretKeyRecord& record)
{
    if (error == KeyFileError::none && !decode_record(record, key_line)) {
        error = KeyFileError::not_base64;
    }
    if (error == KeyFileError::none) {
        error = check_secret_key_tags(record);
    }
    // key_line is a pointer here, so its size cannot be taken from it: callers must pass a buffer
    // of secret_key_line_size bytes.
    sodium_memzero(key_line, secret_key_line_size);
    // A record refused for its tags or limits has already been decoded in full; clearing it keeps
    // a caller from using it.
    if (error != KeyFileError::none) {
        record = {};
    }
    return error;
}

}  // namespace

// Serves both a key given inline and the second line of a key file. The tag is looked at only if
// decoding succeeded.
KeyFileError parse_public_key_text(const char* text, PublicKeyRecord& record)
{
    KeyFileError error = KeyFileError::none;
    if (!decode_record(record, text)) {
        error = KeyFileError::not_base64;
    } else if (!tag_equals(record.signature_algorithm, tag_ed25519)) {
        error = KeyFileError::unsupported_signature_algorithm;
    }
    if (error != KeyFileError::none) {
        record = {};
    }
    return error;
}

KeyFileError read_public_key_file(const char* path, PublicKeyRecord& record)
{
    char key_line[public_key_line_size];
    KeyFileError error = read_key_lines_at(path, key_line, sizeof key_line);
    return decode_public_key_line(error, key_line, record);
}

// Reads from the stream's current position and leaves it open for the caller, so open_failed and
// close_failed cannot come from here.
KeyFileError read_public_key_stream(FILE* file, PublicKeyRecord& record)
{
    char key_line[public_key_line_size];
    KeyFileError error = read_key_lines(file, key_line, sizeof key_line);
    return decode_public_key_line(error, key_line, record);
}

KeyFileError read_secret_key_file(const char* path, SecretKeyRecord& record, char* comment_line)
{
    // The key line is the sealed key's text: guarded like the record.
    Guarded<char[]> key_line = secure_alloc_array_or_die<char>(secret_key_line_size);
    KeyFileError error =
        read_key_lines_at(path, key_line.get(), secret_key_line_size, comment_line);
    error = decode_secret_key_line(error, key_line.get(), record);
    int saved_errno = errno;  // for open_failed and close_failed, across the release
    key_line.reset();
    errno = saved_errno;
    return error;
}

// The caller owns key_line, which must hold secret_key_line_size bytes; it comes back wiped but
// not released. The comment line is discarded.
KeyFileError read_secret_key_stream(FILE* file, char* key_line, SecretKeyRecord& record)
{
    KeyFileError error = read_key_lines(file, key_line, secret_key_line_size);
    return decode_secret_key_line(error, key_line, record);
}

// Covers the three refusals that parse_public_key_text and read_public_key_stream can give.
// Callers must rule out none, and the open and close failures of read_public_key_file, first:
// those abort.
const char* public_key_error_text(KeyFileError error)
{
    switch (error) {
    case KeyFileError::missing_line: return public_key_messages.missing_line;
    case KeyFileError::not_base64: return public_key_messages.not_base64;
    case KeyFileError::unsupported_signature_algorithm: return "Unsupported signature algorithm";
    case KeyFileError::none:
    case KeyFileError::open_failed:
    case KeyFileError::close_failed:
    case KeyFileError::unsupported_kdf_algorithm:
    case KeyFileError::unsupported_checksum_algorithm:
    case KeyFileError::kdf_limits_too_high: break;
    }
    std::abort();  // not a public key reader's refusal
}

Guarded<PublicKeyRecord> load_public_key(const char* file_path, const char* inline_text)
{
    if (file_path != nullptr && inline_text != nullptr) {
        exit_with_message("A public key cannot be provided both inline and as a file");
    }
    if (file_path == nullptr && inline_text == nullptr) {
        exit_with_message("A public key is required");
    }
    Guarded<PublicKeyRecord> record = secure_alloc_record_or_die<PublicKeyRecord>();
    if (inline_text != nullptr) {
        // The null path is never printed: parsing text cannot give open_failed, the one code that
        // uses it.
        exit_on_key_file_error(parse_public_key_text(inline_text, *record), nullptr,
                               public_key_messages);
    } else {
        exit_on_key_file_error(read_public_key_file(file_path, *record), file_path,
                               public_key_messages);
    }
    return record;
}

Guarded<SecretKeyRecord> load_secret_key(const char* path, const char* prompt, char* comment_line,
                                         PromptsAfter after)
{
    keep_secrets_out_of_core_dumps();
    Guarded<char[]> password = secure_alloc_array_or_die<char>(password_buffer_size);
    Guarded<SecretKeyRecord> record = secure_alloc_record_or_die<SecretKeyRecord>();
    exit_on_key_file_error(read_secret_key_file(path, *record, comment_line), path,
                           secret_key_messages);
    get_password_or_die(password.get(), password_buffer_size, prompt);
    // With further prompts to come, as when change_password goes on to ask for the new password,
    // the descriptor must stay open; the last prompt's caller closes it.
    if (after == PromptsAfter::none) {
        close_password_descriptor();  // read before the derivation starts
    }
    std::fputs("Deriving a key from the password and decrypting the secret key... ",
               progress_stream());
    // The text has no newline, so a buffered stream could hold it back until the slow derivation
    // was over.
    std::fflush(progress_stream());
    // Hands the password buffer over, so it must not be used after this. The same record that held
    // the sealed key is returned with the plain one.
    unseal_secret_key_or_die(*record, std::move(password));
    return record;
}

}  // namespace tarnwick
