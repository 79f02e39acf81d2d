// The signature file's four lines, read and written in one place: the
// untrusted comment, the SignatureRecord, the trusted comment and the global
// signature.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "records.h"

namespace tarnwick {

// A signature file as read and decoded.
struct SignatureFile {
    SignatureRecord record;  // tag "Ed" or "ED"
    uint8_t global_signature[global_signature_size];
    // The third line behind its prefix, cut at its first CR or LF.
    char trusted_comment[trusted_comment_line_size - trusted_comment_prefix_length];
};

// Why a signature file was refused, in the order the checks run. With
// open_failed and close_failed, errno tells why.
enum class SignatureFileError {
    none,
    open_failed,
    missing_line,  // line 1, 2 or 4
    untrusted_prefix,
    missing_trusted_comment,  // line 3
    trusted_prefix,
    close_failed,
    signature_not_base64,  // line 2 is not the base64 text of a SignatureRecord
    unsupported_signature_algorithm,
    global_signature_not_base64,  // line 4 is not the base64 text of 64 bytes
};

// Reads and decodes the four lines of a signature file; nothing after them is
// read. Fills `signature_file` and returns none, or clears it and returns why
// not. Never exits, so it can be tested and fuzzed in-process.
SignatureFileError read_signature_file(const char* path, SignatureFile& signature_file);
// The same on a stream that is already open, read from where it stands; the
// caller closes it. Never open_failed or close_failed.
SignatureFileError read_signature_stream(FILE* file, SignatureFile& signature_file);
// read_signature_file, or the refusal as the user sees it (status 2).
void read_signature_file_or_die(const char* path, SignatureFile& signature_file);
// The text of a refusal without the path, as read_signature_file_or_die shows
// it, with errno's value `error_number`: for open_failed the system's error
// text, for close_failed "fclose(): " and it.
std::string signature_file_error_reason(SignatureFileError error, int error_number);

// Writes the four lines at `path`: "untrusted comment: " and the comment, the
// record's base64 line, "trusted comment: " and the comment (which may be longer
// than one formatted write holds), the global signature's base64 line. An
// existing file is replaced only once the new one is complete; where its
// directory takes no new file it is rewritten in place (a signature is made
// again from its message). Every failure ends the process (status 2).
void write_signature_file(const char* path, const char* untrusted_comment,
                          const SignatureRecord& record, const char* trusted_comment,
                          const uint8_t (&global_signature)[global_signature_size]);

}  // namespace tarnwick
