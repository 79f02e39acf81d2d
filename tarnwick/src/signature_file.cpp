/*
 * Turns the four text lines of a signature file into a decoded SignatureFile, and writes such
 * lines from a record and its comments. Both readers share two steps: read_signature_lines takes
 * the lines from the stream into a SignatureLines, then decode_signature_lines turns them into
 * bytes, so no decoding starts before all four lines are in. The first failed check decides the
 * error code, and a refused file leaves the caller's struct zeroed. Nothing here verifies a
 * signature; only form and algorithm tag are checked.
 */
#include "signature_file.h"

#include <cstdlib>
#include <cstring>

#include "checked_output.h"
#include "error_exit.h"
#include "output_file.h"
#include "text.h"

namespace tarnwick {
namespace {

// The lines of a signature file as read: the record lines cut at their line
// end, the trusted comment line behind its prefix too.
struct SignatureLines {
    // 103 bytes: the 74-byte record gives 100 base64 characters, then CR, LF and NUL.
    char signature[signature_line_size];
    char trusted[trusted_comment_line_size];
    char global_signature[global_signature_line_size];
};

// A text shorter than the prefix is no match: strncmp stops at its NUL and reads nothing beyond.
bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

SignatureFileError read_signature_lines(FILE* file, SignatureLines& lines)
{
    // Checked for its prefix and then dropped: SignatureFile has no field for this comment.
    char untrusted[comment_line_size];
    if (!read_line(untrusted, sizeof untrusted, file)) {
        return SignatureFileError::missing_line;
    }
    if (!starts_with(untrusted, untrusted_comment_prefix)) {
        return SignatureFileError::untrusted_prefix;
    }
    if (!read_line(lines.signature, sizeof lines.signature, file)) {
        return SignatureFileError::missing_line;
    }
    // The line end must go before decoding, which accepts nothing but the base64 text of exactly
    // one record.
    strip_line_end(lines.signature);
    if (!read_line(lines.trusted, sizeof lines.trusted, file)) {
        return SignatureFileError::missing_trusted_comment;
    }
    if (!starts_with(lines.trusted, trusted_comment_prefix)) {
        return SignatureFileError::trusted_prefix;
    }
    strip_line_end(lines.trusted + trusted_comment_prefix_length);
    if (!read_line(lines.global_signature, sizeof lines.global_signature, file)) {
        return SignatureFileError::missing_line;
    }
    strip_line_end(lines.global_signature);
    return SignatureFileError::none;
}

// The tag is checked before the fourth line is decoded, so a file wrong in both is reported for
// its algorithm. On an error the struct may be partly filled; both callers clear it.
SignatureFileError decode_signature_lines(const SignatureLines& lines,
                                          SignatureFile& signature_file)
{
    if (!decode_record(signature_file.record, lines.signature)) {
        return SignatureFileError::signature_not_base64;
    }
    if (!tag_equals(signature_file.record.signature_algorithm, tag_ed25519) &&
        !tag_equals(signature_file.record.signature_algorithm, tag_ed25519_prehashed)) {
        return SignatureFileError::unsupported_signature_algorithm;
    }
    if (!decode_record(signature_file.global_signature, lines.global_signature)) {
        return SignatureFileError::global_signature_not_base64;
    }
    // Fits: the comment is the line less its prefix.
    const char* comment = lines.trusted + trusted_comment_prefix_length;
    // The largest case: a full buffer holds 8191 characters, less the 17 of the prefix leaves
    // 8174, and with the NUL that is exactly the field's 8175 bytes.
    std::memcpy(signature_file.trusted_comment, comment, std::strlen(comment) + 1);
    return SignatureFileError::none;
}

}  // namespace

SignatureFileError read_signature_file(const char* path, SignatureFile& signature_file)
{
    SignatureFileError error = SignatureFileError::open_failed;
    if (FILE* file = std::fopen(path, "r")) {
        SignatureLines lines;
        error = read_signature_lines(file, lines);
        if (error != SignatureFileError::none) {
            // The result of this close is ignored, so that the reason found while reading is the
            // one returned.
            std::fclose(file);
        } else if (std::fclose(file) != 0) {
            error = SignatureFileError::close_failed;
        } else {
            error = decode_signature_lines(lines, signature_file);
        }
    }
    if (error != SignatureFileError::none) {
        signature_file = {};
    }
    return error;
}

SignatureFileError read_signature_stream(FILE* file, SignatureFile& signature_file)
{
    SignatureLines lines;
    SignatureFileError error = read_signature_lines(file, lines);
    if (error == SignatureFileError::none) {
        error = decode_signature_lines(lines, signature_file);
    }
    if (error != SignatureFileError::none) {
        // Zeroing also makes the trusted comment an empty string, so no part of a refused file can
        // be taken for a result.
        signature_file = {};
    }
    return error;
}

std::string signature_file_error_reason(SignatureFileError error, int error_number)
{
    switch (error) {
    case SignatureFileError::none: return "";
    case SignatureFileError::open_failed: return std::strerror(error_number);
    case SignatureFileError::missing_line: return "Error while reading the signature file";
    case SignatureFileError::untrusted_prefix:
        return "Untrusted signature comment should start with \"untrusted comment: \"";
    case SignatureFileError::missing_trusted_comment: return "Trusted comment not present";
    case SignatureFileError::trusted_prefix:
        return "Trusted signature comment should start with \"trusted comment: \"";
    case SignatureFileError::close_failed:
        return std::string("fclose(): ") + std::strerror(error_number);
    case SignatureFileError::signature_not_base64:
    case SignatureFileError::global_signature_not_base64:
        return "base64 conversion failed - was an actual signature given?";
    case SignatureFileError::unsupported_signature_algorithm:
        return "Unsupported signature algorithm";
    }
    std::abort();  // not reached: every code is handled above
}

void read_signature_file_or_die(const char* path, SignatureFile& signature_file)
{
    SignatureFileError error = read_signature_file(path, signature_file);
    // No case breaks, so each exit call must not return. The default passes 0 because only
    // open_failed and close_failed use the error number.
    switch (error) {
    case SignatureFileError::none: return;
    case SignatureFileError::open_failed: exit_with_error(path);
    case SignatureFileError::close_failed: exit_with_error("fclose()");
    default: exit_with_message(signature_file_error_reason(error, 0).c_str());
    }
}

void write_signature_file(const char* path, const char* untrusted_comment,
                          const SignatureRecord& record, const char* trusted_comment,
                          const uint8_t (&global_signature)[global_signature_size])
{
    OutputFile output;
    open_output_file_or_die(output, path, 0666);
    FILE* file = output.stream;
    xfprintf(file, "%s%s\n", untrusted_comment_prefix, untrusted_comment);
    write_base64_line(file, record_bytes(record), sizeof record);
    xfprintf(file, "%s", trusted_comment_prefix);
    // Written apart from xfprintf, whose one formatted write takes at most 4095 bytes, while this
    // comment may have 8173.
    write_bytes_or_die(file, trusted_comment, std::strlen(trusted_comment));
    xfprintf(file, "\n");
    write_base64_line(file, global_signature, sizeof global_signature);
    close_output_file_or_die(output);
}

}  // namespace tarnwick
