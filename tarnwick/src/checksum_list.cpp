/*
 * Reads checksum lists in the formats of sha256sum, sha512sum and b2sum, checks the files they
 * name and words the results. load_checksum_list reads a list's bytes into a SignedData, which
 * checksum_list_prehash can hash as they stand and parse_checksum_list turns into entries.
 * select_listed_entries picks entries by index, and check_listed_file opens and hashes the file of
 * one entry and returns a FileCheck. That result feeds both file_check_line, for the report, and
 * count_file_check, whose totals decide list_check_status and list_check_summary. Nothing here
 * keeps state between calls: results and error details go through the caller's objects, and some
 * failures through errno.
 */
#include "checksum_list.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "blake2b.h"
#include "error_exit.h"
#include "memory.h"
#include "message_loading.h"

namespace tarnwick {
namespace {

// The tags of --tag lines and their algorithms; BLAKE2b-512 is what b2sum's
// "BLAKE2b" means, accepted under either name.
struct KnownTag {
    // Compared whole and with its case: "sha256" is an unsupported tag.
    std::string_view tag;
    ChecksumAlgorithm algorithm;
};
constexpr KnownTag known_tags[] = {
    {"SHA256", ChecksumAlgorithm::sha256},
    {"SHA512", ChecksumAlgorithm::sha512},
    {"BLAKE2b", ChecksumAlgorithm::blake2b},
    {"BLAKE2b-512", ChecksumAlgorithm::blake2b},
};
// Looked at only after known_tags has no match, so "BLAKE2b-512" never gets here while
// "BLAKE2b-256" is reported with its 256 bits.
constexpr std::string_view blake2b_length_prefix = "BLAKE2b-";
// A longer run of tag characters makes the line malformed, not an unsupported tag, which bounds
// the text that ListError::tag carries into a message.
constexpr size_t max_tag_length = 32;

// The tag format_checksum_line writes, as the tools write it.
std::string_view written_tag(ChecksumAlgorithm algorithm)
{
    // An entry read with the tag "BLAKE2b-512" is therefore written back as "BLAKE2b"; both parse
    // to the same algorithm.
    switch (algorithm) {
    case ChecksumAlgorithm::sha256: return "SHA256";
    case ChecksumAlgorithm::sha512: return "SHA512";
    case ChecksumAlgorithm::blake2b: return "BLAKE2b";
    case ChecksumAlgorithm::none: break;
    }
    return "";
}

// The value 0 to 15 of a digit of either case, or -1, which hex_run uses to find where the digits
// end.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The number of hex digits at the start of `text`.
size_t hex_run(std::string_view text)
{
    size_t count = 0;
    while (count < text.size() && hex_value(text[count]) >= 0) {
        count++;
    }
    return count;
}

// The bytes of an even run of hex digits (at most 2 * max_checksum_digest_size).
void decode_hex(std::string_view hex, uint8_t* out)
{
    // Callers pass digits that hex_run accepted and whose count fits the algorithm, so no -1
    // enters the shift and `out` is not overrun. "c3" gives 12 << 4 | 3 = 195.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out[i / 2] = static_cast<uint8_t>(hex_value(hex[i]) << 4 | hex_value(hex[i + 1]));
    }
}

// Neither the space nor the parenthesis counts, so the run that parse_tagged_line measures stops
// in front of " (".
bool is_tag_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Sets the error's kind and line and returns the kind.
ChecksumListError refuse(ListError& error, ChecksumListError kind, size_t line)
{
    // The fields that belong to one kind (digits, bits, tag, algorithm) are left alone: a caller
    // that has such a detail sets it besides, and checksum_list_error_message reads it by kind.
    error.kind = kind;
    error.line = line;
    return kind;
}

// A digest whose digit count does not fit its algorithm; both numbers of the message come from the
// two fields set here.
ChecksumListError refuse_length(ListError& error, size_t line, size_t digits,
                                ChecksumAlgorithm expected)
{
    error.digits = digits;
    error.algorithm = expected;
    return refuse(error, ChecksumListError::wrong_length, line);
}

// The name of an escaped line, coreutils' escapes undone; false for any other
// backslash (coreutils keeps them for later use).
bool unescape_name(std::string_view text, std::string& name)
{
    name.clear();
    // Undoing escapes never lengthens the text, so this one reservation is enough.
    name.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        // A backslash at the end has nothing to escape; without this test the next line would read
        // past the view.
        if (i + 1 == text.size()) {
            return false;
        }
        // The second character is consumed with the backslash, so two backslashes followed by an n
        // give one backslash and the letter n, not a line feed.
        char next = text[++i];
        if (next == '\\') {
            name += '\\';
        } else if (next == 'n') {
            name += '\n';
        } else if (next == 'r') {
            name += '\r';
        } else {
            return false;
        }
    }
    return true;
}

// The entry's name from its text in the line.
ChecksumListError take_name(std::string_view text, bool escaped, size_t line, ChecksumEntry& entry,
                            ListError& error)
{
    if (escaped) {
        if (!unescape_name(text, entry.name)) {
            return refuse(error, ChecksumListError::bad_escape, line);
        }
    } else {
        // Without the mark at the start of the line a backslash in the name is an ordinary
        // character.
        entry.name.assign(text);
    }
    if (entry.name.empty()) {
        return refuse(error, ChecksumListError::empty_name, line);
    }
    // Measured after the escapes are undone: the limit counts the bytes of the real name, not
    // those of its written form.
    if (entry.name.size() > max_listed_name_length) {
        return refuse(error, ChecksumListError::name_too_long, line);
    }
    return ChecksumListError::none;
}

// The algorithm of an untagged line of `digits` hex digits (see
// parse_checksum_list).
ChecksumListError untagged_line_algorithm(size_t digits, ChecksumAlgorithm untagged, size_t line,
                                          ChecksumAlgorithm& algorithm, ListError& error)
{
    // Holds for a list whose algorithm is known; the none case below replaces it or refuses the
    // line.
    algorithm = untagged;
    switch (untagged) {
    case ChecksumAlgorithm::none:
        // 64 digits are 32 bytes, which of the supported algorithms only SHA-256 produces. 128
        // digits fit two of them, and guessing could report a good file as FAILED.
        if (digits == 64) {
            algorithm = ChecksumAlgorithm::sha256;
            return ChecksumListError::none;
        }
        if (digits == 128) {
            return refuse(error, ChecksumListError::ambiguous_length, line);
        }
        error.digits = digits;
        return refuse(error, ChecksumListError::unsupported_length, line);
    case ChecksumAlgorithm::blake2b:
        // b2sum -l N writes N / 8 bytes, N a multiple of 8 below 512.
        if (digits % 2 == 0 && digits > 0 && digits < 128) {
            // Four bits a digit: 64 digits are reported as BLAKE2b-256.
            error.bits = static_cast<unsigned>(digits * 4);
            return refuse(error, ChecksumListError::unsupported_blake2b_length, line);
        }
        // An odd count, or one above 128, is no output of b2sum -l and gets the general length
        // error below.
        break;
    case ChecksumAlgorithm::sha256:
    case ChecksumAlgorithm::sha512: break;
    }
    if (digits != 2 * checksum_digest_size(untagged)) {
        return refuse_length(error, line, digits, untagged);
    }
    return ChecksumListError::none;
}

// "<hex>  <name>" or "<hex> *<name>", `body` the line behind any escape mark,
// `digits` the hex digits it starts with.
ChecksumListError parse_untagged_line(std::string_view body, size_t digits, bool escaped,
                                      ChecksumAlgorithm untagged, size_t line, ChecksumEntry& entry,
                                      ListError& error)
{
    // Settles the algorithm and with it the digit count before anything is decoded, so decode_hex
    // writes no more than the digest size. The caller has already seen that the two characters
    // after the digits exist.
    ChecksumListError refusal =
        untagged_line_algorithm(digits, untagged, line, entry.algorithm, error);
    if (refusal != ChecksumListError::none) {
        return refusal;
    }
    // The flag is kept so that format_checksum_line can write the line as it was;
    // check_listed_file hashes the same bytes for either form.
    entry.form = body[digits + 1] == '*' ? ChecksumLineForm::binary : ChecksumLineForm::text;
    decode_hex(body.substr(0, digits), entry.digest);
    return take_name(body.substr(digits + 2), escaped, line, entry, error);
}

// The algorithm of a tag; unsupported_tag or unsupported_blake2b_length.
ChecksumListError tag_algorithm(std::string_view tag, size_t line, ChecksumAlgorithm& algorithm,
                                ListError& error)
{
    for (const KnownTag& known : known_tags) {
        if (tag == known.tag) {
            algorithm = known.algorithm;
            return ChecksumListError::none;
        }
    }
    if (tag.substr(0, blake2b_length_prefix.size()) == blake2b_length_prefix) {
        std::string_view bits = tag.substr(blake2b_length_prefix.size());
        // At most four digits keep the number within atoi's range. "BLAKE2b-" alone, or with
        // letters behind it, falls through to unsupported_tag.
        if (!bits.empty() && bits.size() <= 4 &&
            std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            error.bits = static_cast<unsigned>(std::atoi(std::string(bits).c_str()));
            return refuse(error, ChecksumListError::unsupported_blake2b_length, line);
        }
    }
    error.tag.assign(tag);
    return refuse(error, ChecksumListError::unsupported_tag, line);
}

// "<TAG> (<name>) = <hex>", `body` the line behind any escape mark. The name
// ends at the last ") = ": the digest after it holds no ')'.
ChecksumListError parse_tagged_line(std::string_view body, bool escaped, size_t line,
                                    ChecksumEntry& entry, ListError& error)
{
    size_t tag_length = 0;
    while (tag_length < body.size() && is_tag_character(body[tag_length])) {
        tag_length++;
    }
    // Skips the " (". In "SHA256 (a) = ..." the tag length is 6, the name starts at 8 and ends at
    // 9, and the digest starts at 9 + 4 = 13.
    size_t name_start = tag_length + 2;
    // Searching from the end keeps a name such as "x) = y" whole.
    size_t name_end = body.rfind(") = ");
    // The order of the tests matters: " (" is confirmed before the positions are used, and a
    // name_end before name_start would make the unsigned subtraction further down wrap. Equal
    // positions pass here and become empty_name in take_name.
    if (tag_length == 0 || tag_length > max_tag_length || body.substr(tag_length, 2) != " (" ||
        name_end == std::string_view::npos || name_end < name_start) {
        return refuse(error, ChecksumListError::malformed, line);
    }
    ChecksumListError refusal =
        tag_algorithm(body.substr(0, tag_length), line, entry.algorithm, error);
    if (refusal != ChecksumListError::none) {
        return refusal;
    }
    std::string_view hex = body.substr(name_end + 4);
    // The digits must reach the end of the line, so a trailing space or comment makes the line
    // malformed.
    if (hex.empty() || hex_run(hex) != hex.size()) {
        return refuse(error, ChecksumListError::malformed, line);
    }
    // Must come before decode_hex, which does not check the size of the digest it fills.
    if (hex.size() != 2 * checksum_digest_size(entry.algorithm)) {
        return refuse_length(error, line, hex.size(), entry.algorithm);
    }
    entry.form = ChecksumLineForm::tagged;
    decode_hex(hex, entry.digest);
    return take_name(body.substr(name_start, name_end - name_start), escaped, line, entry, error);
}

// One line, its end (LF, and a CR before it) removed; neither empty nor a comment.
ChecksumListError parse_line(std::string_view text, size_t line, ChecksumAlgorithm untagged,
                             ChecksumEntry& entry, ListError& error)
{
    entry.line = line;
    // Reading text[0] relies on the caller having skipped empty lines. A lone backslash leaves an
    // empty body, which ends as malformed in parse_tagged_line.
    bool escaped = text[0] == '\\';
    std::string_view body = escaped ? text.substr(1) : text;
    // A tag may begin with hex digits too: "BLAKE2b" starts with a run of one, the B, but an L and
    // not a space follows it, so the line goes to the tagged parser.
    size_t digits = hex_run(body);
    // An untagged line's digest is followed by a space and the mode flag; a
    // tagged line's tag by " (", so the two forms never overlap.
    if (digits > 0 && body.size() >= digits + 2 && body[digits] == ' ' &&
        (body[digits + 1] == ' ' || body[digits + 1] == '*')) {
        return parse_untagged_line(body, digits, escaped, untagged, line, entry, error);
    }
    // Also takes whatever fits neither form, such as a digest with a single space before the name,
    // and refuses it as malformed.
    return parse_tagged_line(body, escaped, line, entry, error);
}

// The length of the valid UTF-8 sequence at text[at] (2 to 4 bytes) and its
// code point; 0 for a byte that starts none (overlong forms and surrogates
// included).
size_t utf8_sequence(std::string_view text, size_t at, uint32_t& code_point)
{
    // Plain char may be signed, and then a byte such as 0xC3 would compare as negative against the
    // ranges below.
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t first = byte(at);
    size_t length;
    uint32_t least;
    // 0xC0 and 0xC1 could start only overlong forms, and 0xF5 and up only code points beyond
    // 0x10FFFF, so they begin no sequence. `least` is the smallest code point that needs this many
    // bytes.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2, least = 0x80, code_point = first & 0x1Fu;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, least = 0x800, code_point = first & 0x0Fu;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, least = 0x10000, code_point = first & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text would otherwise be read past it.
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: for C3 A9, 3 << 6 | 0x29 gives 0xE9.
        code_point = code_point << 6 | (byte(at + i) & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below the 0x800 that three bytes are for, and ED A0 80 to the
    // surrogate 0xD800; both are refused. The code point is already written by then, so it means
    // something only when the length returned is not 0.
    if (code_point < least || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Whether a terminal shows the character as itself, changing nothing else.
bool shown_as_is(uint32_t code_point)
{
    if (code_point < 0xA0) {
        return false;  // C1 controls (the ASCII range is handled byte by byte)
    }
    // The marks, embeddings, overrides and isolates that steer bidirectional text, and the line
    // and paragraph separators: any of them could make a report line read differently from the
    // bytes of the name.
    return code_point != 0x061C && code_point != 0x200E && code_point != 0x200F &&
           !(code_point >= 0x2028 && code_point <= 0x202E) &&
           !(code_point >= 0x2066 && code_point <= 0x2069);
}

void append_byte_escape(std::string& out, uint8_t byte)
{
    // Room for the backslash, the x, two digits and the NUL.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

// O_NONBLOCK lets the open of a FIFO without a writer return at once, so that check_listed_file
// can look at its type and refuse it instead of waiting. O_NOCTTY keeps a listed terminal from
// becoming the controlling one.
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A check that ended on a rule, not on a system error: file_check_line words it from the refusal
// and does not look at `error`.
FileCheck file_refused(NameRefusal refusal)
{
    FileCheck check;
    check.result = FileCheckResult::refused;
    check.refusal = refusal;
    return check;
}

// A failed open or read as a check: MISSING for ENOENT.
FileCheck file_failure(int error_number)
{
    FileCheck check;
    // Other errors count as unreadable, including ENOTDIR, which a name gets when one of its
    // leading components is a plain file.
    check.result = error_number == ENOENT ? FileCheckResult::missing : FileCheckResult::unreadable;
    check.error = error_number;
    return check;
}

int openat_retrying(int directory, const char* name, int flags)
{
    int fd;
    do {
        fd = openat(directory, name, flags);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// The kernel's resolution beneath the directory. -1 with `failure` set, or
// with `unavailable` where the system has no openat2: ENOSYS, or EPERM from a
// seccomp filter that refuses calls it does not know (a genuine EPERM is met
// again by the walk).
int open_by_openat2(int directory, const char* name, FileCheck& failure, bool& unavailable)
{
    // The kernel refuses a non-zero mode when no file is being created, so the whole structure is
    // cleared before the two fields in use are set.
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(open_flags);
    // Symbolic links that stay beneath the directory are still followed. One that leads out, like
    // a climbing "..", fails with EXDEV, which becomes NameRefusal::outside below.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename or mount under the resolution was seen, and it may be
    // tried again; a few tries, then the error.
    constexpr int max_attempts = 16;
    long fd = -1;
    for (int attempt = 1;; attempt++) {
        fd = syscall(SYS_openat2, directory, name, &how, sizeof how);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        // EINTR is retried without a limit, EAGAIN only until the sixteenth attempt, after which
        // it is reported as the file's error.
        if (errno != EINTR && !(errno == EAGAIN && attempt < max_attempts)) {
            break;
        }
    }
    // `failure` stays untouched here, since the caller goes on to open_by_walk, which sets its
    // own.
    if (errno == ENOSYS || errno == EPERM) {
        unavailable = true;
    } else if (errno == EXDEV) {
        failure = file_refused(NameRefusal::outside);
    } else {
        failure = file_failure(errno);
    }
    return -1;
}

// The failure of an open of `component` in `directory`: a symbolic link
// (refused) or the open's own error.
FileCheck walk_failure(int directory, const char* component, int error_number)
{
    // Looked up after the failure only to word it, as the error number alone does not tell a link
    // from, say, a plain file in a directory's place. The open's error comes in as an argument
    // because fstatat may change errno.
    struct stat status;
    if (fstatat(directory, component, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        return file_refused(NameRefusal::symbolic_link);
    }
    return file_failure(error_number);
}

// One component at a time, following no link (see BeneathOpen::walk). Empty
// and "." components are skipped; a ".." is refused here too, so the walk
// never climbs whatever the name rules let through. A name that ends in '/'
// must be a directory, as the kernel has it.
int open_by_walk(int directory, std::string_view name, FileCheck& failure)
{
    std::vector<std::string> components;
    // The bound includes name.size(), so a trailing slash yields one last empty component, which
    // is skipped. "a//./b" leaves "a" and "b".
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        std::string_view component = name.substr(start, end - start);
        if (component == "..") {
            failure = file_refused(NameRefusal::parent_component);
            return -1;
        }
        // Dropping these keeps the last element of the vector the one that names the file, which
        // is opened differently from the rest.
        if (!component.empty() && component != ".") {
            components.emplace_back(component);
        }
        start = end + 1;
    }
    if (components.empty()) {
        components.emplace_back(".");  // the directory itself, found a directory below
    }
    // Either the caller's descriptor, which must stay open, or one opened by this walk, which must
    // be closed; the comparisons with `directory` below tell them apart.
    int current = directory;
    for (size_t i = 0; i + 1 < components.size(); i++) {
        // O_PATH asks for no read permission on the directory, so one that may be searched but not
        // listed can still be passed through, as in an ordinary open.
        int next = openat_retrying(current, components[i].c_str(),
                                   O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (next == -1) {
            // Comes before `current` is closed, because walk_failure looks the component up in it,
            // and before close can change errno.
            failure = walk_failure(current, components[i].c_str(), errno);
        }
        if (current != directory) {
            close(current);
        }
        if (next == -1) {
            return -1;
        }
        current = next;
    }
    // The components have lost the trailing slash, so O_DIRECTORY stands in for it: "file/" fails
    // with ENOTDIR instead of opening the file. The name is not empty here, as check_listed_name
    // has refused that.
    int flags = open_flags | O_NOFOLLOW | (name.back() == '/' ? O_DIRECTORY : 0);
    int fd = openat_retrying(current, components.back().c_str(), flags);
    if (fd == -1) {
        failure = walk_failure(current, components.back().c_str(), errno);
    }
    if (current != directory) {
        close(current);
    }
    return fd;
}

// The digest of the open file, read to its end: false with errno set on a
// read or close failure. The descriptor is closed either way.
bool hash_open_file(int fd, const char* name, ChecksumAlgorithm algorithm, uint8_t* digest)
{
    int saved_errno = errno;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only
    errno = saved_errno;
    // The stream takes over the descriptor, so neither this function nor its caller closes it by
    // number.
    MessageStream stream(name, fd);
    crypto_hash_sha256_state sha256;
    crypto_hash_sha512_state sha512;
    // Its engine is set for BLAKE2b lists only: others time none.
    Blake2b512 blake2b(algorithm == ChecksumAlgorithm::blake2b
                           ? blake2b_engine_for(stream.expected_length())
                           : Blake2bEngine::libsodium);
    switch (algorithm) {
    case ChecksumAlgorithm::sha256: crypto_hash_sha256_init(&sha256); break;
    case ChecksumAlgorithm::sha512: crypto_hash_sha512_init(&sha512); break;
    case ChecksumAlgorithm::blake2b: break;
    case ChecksumAlgorithm::none: std::abort();  // a parsed entry has an algorithm
    }
    std::span<const uint8_t> chunk;
    for (;;) {
        if (!stream.next_chunk(chunk)) {
            return false;
        }
        // An empty chunk is the end of the file, not an error; an empty file thus gets the digest
        // of no bytes.
        if (chunk.empty()) {
            break;
        }
        switch (algorithm) {
        case ChecksumAlgorithm::sha256:
            crypto_hash_sha256_update(&sha256, chunk.data(), chunk.size());
            break;
        case ChecksumAlgorithm::sha512:
            crypto_hash_sha512_update(&sha512, chunk.data(), chunk.size());
            break;
        case ChecksumAlgorithm::blake2b: blake2b.update(chunk); break;
        case ChecksumAlgorithm::none: break;
        }
    }
    // Closed before the digest is finished, so a file whose close fails gives an error and no
    // digest to compare.
    if (!stream.close()) {
        return false;
    }
    switch (algorithm) {
    case ChecksumAlgorithm::sha256: crypto_hash_sha256_final(&sha256, digest); break;
    case ChecksumAlgorithm::sha512: crypto_hash_sha512_final(&sha512, digest); break;
    case ChecksumAlgorithm::blake2b:
        // Writes 64 bytes through a span of fixed size, so `digest` must have room for the longest
        // digest whatever the list's algorithm.
        blake2b.finish(std::span<uint8_t, blake2b_512_size>(digest, blake2b_512_size));
        break;
    case ChecksumAlgorithm::none: break;
    }
    return true;
}

// The words behind "refused: " in a report line; they say which rule stopped the file before any
// of it was hashed.
std::string refusal_text(NameRefusal refusal)
{
    switch (refusal) {
    case NameRefusal::none: break;
    case NameRefusal::empty: return "an empty name";
    case NameRefusal::nul_byte: return "a NUL byte in the name";
    case NameRefusal::absolute: return "an absolute name";
    case NameRefusal::parent_component: return "a '..' component";
    case NameRefusal::outside: return "it leads outside the current directory";
    case NameRefusal::symbolic_link: return "a symbolic link (not followed without openat2)";
    case NameRefusal::not_regular: return "not a regular file";
    }
    return "";
}

}  // namespace

// In bytes; a written digest has twice as many hex digits. None gives 0, a size check_listed_file
// never compares with, because hash_open_file ends the process for an entry without an algorithm.
size_t checksum_digest_size(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::sha256: return crypto_hash_sha256_BYTES;
    case ChecksumAlgorithm::sha512: return crypto_hash_sha512_BYTES;
    case ChecksumAlgorithm::blake2b: return max_checksum_digest_size;
    case ChecksumAlgorithm::none: break;
    }
    return 0;
}

// The name for error messages, which differs from the tag that written_tag puts into a line.
const char* checksum_algorithm_name(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::sha256: return "SHA-256";
    case ChecksumAlgorithm::sha512: return "SHA-512";
    case ChecksumAlgorithm::blake2b: return "BLAKE2b-512";
    case ChecksumAlgorithm::none: break;
    }
    return "none";
}

// All or nothing: the first bad line ends the parse and empties the list, so a caller never gets
// the entries in front of an error. Whatever `list` and `error` held before is dropped.
ChecksumListError parse_checksum_list(std::string_view text, ChecksumAlgorithm untagged,
                                      ChecksumList& list, ListError& error)
{
    list.entries.clear();
    error = ListError();
    size_t line = 0;
    for (size_t start = 0; start < text.size();) {
        // The minimum turns "not found" into the end of the text, so a last line without LF counts
        // like the others. A text that ends in LF has no further empty line after it.
        size_t end = std::min(text.find('\n', start), text.size());
        std::string_view content = text.substr(start, end - start);
        start = end + 1;
        // Blank and comment lines count as well, which keeps the number in messages that of the
        // line in the file.
        if (++line > max_checksum_list_lines) {
            refuse(error, ChecksumListError::too_many_lines, line);
            break;
        }
        // Only one CR goes; a second one would stay in the name.
        if (!content.empty() && content.back() == '\r') {
            content.remove_suffix(1);
        }
        // This test and the length test come before comments are skipped, so they hold for comment
        // lines too. The length is taken without the line end.
        if (content.find('\0') != std::string_view::npos) {
            refuse(error, ChecksumListError::nul_byte, line);
            break;
        }
        if (content.size() > max_checksum_line_length) {
            refuse(error, ChecksumListError::line_too_long, line);
            break;
        }
        // The mark counts only as the first byte: a line with a space before the # is parsed and
        // refused as malformed.
        if (content.empty() || content[0] == '#') {
            continue;
        }
        ChecksumEntry entry;
        if (parse_line(content, line, untagged, entry, error) != ChecksumListError::none) {
            break;
        }
        list.entries.push_back(std::move(entry));
    }
    if (error.kind == ChecksumListError::none && list.entries.empty()) {
        refuse(error, ChecksumListError::no_entries, 0);
    }
    if (error.kind != ChecksumListError::none) {
        list.entries.clear();
    }
    return error.kind;
}

// Takes the algorithm from the last component of the path, in any case of letters:
// "dir/SHA256SUMS" becomes "sha256sums", which starts with "sha256sum". The result is meant for
// parse_checksum_list's `untagged`; with none, 128-digit lines without a tag are refused there.
ChecksumAlgorithm untagged_algorithm_for_list(std::string_view path)
{
    size_t slash = path.rfind('/');
    std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : base) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    std::string_view name = base;
    struct Pattern {
        std::string_view prefix;
        std::string_view suffixes[2];
        ChecksumAlgorithm algorithm;
    };
    static constexpr Pattern patterns[] = {
        {"sha256sum", {".sha256", ".sha256sum"}, ChecksumAlgorithm::sha256},
        {"sha512sum", {".sha512", ".sha512sum"}, ChecksumAlgorithm::sha512},
        {"b2sum", {".b2", ".b2sum"}, ChecksumAlgorithm::blake2b},
    };
    // The first pattern that fits wins, by prefix or by suffix: "sha256sums.sha512" is SHA-256,
    // and "release.b2" reaches the last row and is BLAKE2b.
    for (const Pattern& pattern : patterns) {
        if (name.substr(0, pattern.prefix.size()) == pattern.prefix) {
            return pattern.algorithm;
        }
        for (std::string_view suffix : pattern.suffixes) {
            if (name.size() >= suffix.size() &&
                name.substr(name.size() - suffix.size()) == suffix) {
                return pattern.algorithm;
            }
        }
    }
    return ChecksumAlgorithm::none;
}

// Builds "<list>:<line>: <what is wrong>" without a line end. The name goes through display_name,
// so control characters in it do not reach the terminal.
std::string checksum_list_error_message(std::string_view list_name, const ListError& error)
{
    std::string where = display_name(list_name);
    if (error.kind == ChecksumListError::no_entries) {
        return where + ": no checksum lines";
    }
    where += ':' + std::to_string(error.line) + ": ";
    switch (error.kind) {
    case ChecksumListError::none:
    case ChecksumListError::no_entries: break;
    case ChecksumListError::malformed: return where + "malformed checksum line";
    case ChecksumListError::nul_byte: return where + "malformed checksum line (a NUL byte)";
    case ChecksumListError::bad_escape:
        return where +
               "malformed checksum line (a backslash in an escaped name must start \\\\, \\n "
               "or \\r)";
    case ChecksumListError::empty_name: return where + "malformed checksum line (no file name)";
    case ChecksumListError::name_too_long:
        return where + "file name longer than " + std::to_string(max_listed_name_length) + " bytes";
    case ChecksumListError::line_too_long:
        return where + "line longer than " + std::to_string(max_checksum_line_length) + " bytes";
    case ChecksumListError::unsupported_tag:
        return where + display_name(error.tag) +
               " checksums are not supported (only SHA256, SHA512 and BLAKE2b)";
    case ChecksumListError::unsupported_blake2b_length:
        return where + "BLAKE2b-" + std::to_string(error.bits) +
               " checksums are not supported (only BLAKE2b-512, which b2sum writes without -l)";
    case ChecksumListError::unsupported_length:
        return where + "a checksum of " + std::to_string(error.digits) +
               " hex digits is none of SHA-256 (64), SHA-512 or BLAKE2b-512 (128)";
    // Two digits to a byte: a tagged SHA256 line with 40 digits reads "a SHA-256 checksum has 64
    // hex digits, not 40".
    case ChecksumListError::wrong_length:
        return where + "a " + checksum_algorithm_name(error.algorithm) + " checksum has " +
               std::to_string(2 * checksum_digest_size(error.algorithm)) + " hex digits, not " +
               std::to_string(error.digits);
    case ChecksumListError::ambiguous_length:
        return where +
               "an untagged checksum of 128 hex digits is SHA-512 or BLAKE2b-512 (lines written "
               "with --tag, or a list named SHA512SUMS or B2SUMS, tell which)";
    case ChecksumListError::too_many_lines:
        return where + "more than " + std::to_string(max_checksum_list_lines) + " lines";
    }
    return where + "malformed checksum line";
}

// The counterpart of parse_line: the line it writes, LF included, reads back as the same name,
// digest and form. An algorithm must be set, as none would write neither tag nor digits.
std::string format_checksum_line(const ChecksumEntry& entry)
{
    // One leading backslash marks the whole line as escaped. Any of the three characters calls for
    // it: a bare LF would split the line, and a backslash written double would otherwise be read
    // as two.
    bool escaped = entry.name.find_first_of("\\\n\r") != std::string::npos;
    std::string name;
    for (char c : entry.name) {
        name += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    std::string hex;
    static constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < checksum_digest_size(entry.algorithm); i++) {
        hex += digits[entry.digest[i] >> 4];
        hex += digits[entry.digest[i] & 15];
    }
    std::string line = escaped ? "\\" : "";
    if (entry.form == ChecksumLineForm::tagged) {
        line.append(written_tag(entry.algorithm)).append(" (").append(name).append(") = ");
        line += hex;
    } else {
        line += hex + (entry.form == ChecksumLineForm::binary ? " *" : "  ") + name;
    }
    return line + '\n';
}

// Makes a name fit for one line of a report. Printable ASCII and valid UTF-8 that shown_as_is
// accepts pass unchanged; everything else is escaped, so that no byte of a name can move the
// cursor or start a new line.
std::string display_name(std::string_view name)
{
    std::string shown;
    bool escaped = false;
    for (size_t i = 0; i < name.size();) {
        auto byte = static_cast<uint8_t>(name[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += name[i++];
            continue;
        }
        if (byte == '\\' || byte == '\n' || byte == '\r' || byte == '\t') {
            escaped = true;
            shown += byte == '\\' ? "\\\\" : byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
            i++;
            continue;
        }
        uint32_t code_point = 0;
        // The length is 0 for an invalid byte and for an ASCII control, and both fall through to
        // the byte escapes.
        size_t length = byte >= 0x80 ? utf8_sequence(name, i, code_point) : 0;
        if (length > 0 && shown_as_is(code_point)) {
            shown.append(name.substr(i, length));
            i += length;
            continue;
        }
        escaped = true;
        // An invalid byte is escaped alone and the scan resumes at the next one; a valid but
        // unwanted character has all its bytes escaped: U+202E becomes \xe2\x80\xae.
        for (size_t end = i + std::max<size_t>(length, 1); i < end; i++) {
            append_byte_escape(shown, static_cast<uint8_t>(name[i]));
        }
    }
    // An unescaped result holds no backslash at all, so a leading one always means that escapes
    // follow.
    return escaped ? "\\" + shown : shown;
}

// Judges the text of the name alone, without touching the file system; where symbolic links lead
// is left to the open.
NameRefusal check_listed_name(std::string_view name, bool allow_outside)
{
    if (name.empty()) {
        return NameRefusal::empty;
    }
    // The opens take a C string, which would end at the NUL and reach another file than the one
    // listed.
    if (name.find('\0') != std::string_view::npos) {
        return NameRefusal::nul_byte;
    }
    // Lifts only the two rules below; empty names and NUL bytes are refused either way.
    if (allow_outside) {
        return NameRefusal::none;
    }
    if (name[0] == '/') {
        return NameRefusal::absolute;
    }
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        // Whole components are compared, so "a..b" and "..." pass, while "a/../b" is refused
        // although it would stay inside.
        if (name.substr(start, end - start) == "..") {
            return NameRefusal::parent_component;
        }
        start = end + 1;
    }
    return NameRefusal::none;
}

// Checks one entry in stages: the rules on its name, the open, the type of the opened file, then
// its digest. A stage that fails gives the result, so FAILED means that the file was read to its
// end and differs.
FileCheck check_listed_file(int directory, const ChecksumEntry& entry, bool allow_outside,
                            BeneathOpen way)
{
    NameRefusal refusal = check_listed_name(entry.name, allow_outside);
    if (refusal != NameRefusal::none) {
        return file_refused(refusal);
    }
    FileCheck check;
    int fd = -1;
    // Starting out as true skips openat2 when the caller asks for the walk; otherwise
    // open_by_openat2 sets it where the call does not exist, and the walk follows.
    bool unavailable = way == BeneathOpen::walk;
    if (allow_outside) {
        // An ordinary open that follows links; an absolute name makes the kernel ignore
        // `directory`.
        fd = openat_retrying(directory, entry.name.c_str(), open_flags);
        if (fd == -1) {
            check = file_failure(errno);
        }
    } else {
        if (!unavailable) {
            fd = open_by_openat2(directory, entry.name.c_str(), check, unavailable);
        }
        if (unavailable) {
            fd = open_by_walk(directory, entry.name, check);
        }
    }
    if (fd == -1) {
        return check;
    }
    struct stat status;
    // The type is taken from the open descriptor, not from the name, so the file examined is the
    // one that gets hashed even if the name is replaced meanwhile.
    if (fstat(fd, &status) != 0) {
        // Kept because close may change errno.
        int error_number = errno;
        close(fd);
        return file_failure(error_number);
    }
    if (S_ISDIR(status.st_mode)) {
        close(fd);
        return file_failure(EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return file_refused(NameRefusal::not_regular);
    }
    uint8_t digest[max_checksum_digest_size] = {};
    if (!hash_open_file(fd, entry.name.c_str(), entry.algorithm, digest)) {
        return file_failure(errno);
    }
    // Compares as many bytes as the algorithm has: for SHA-256 the first 32 of the buffer.
    check.result = sodium_memcmp(digest, entry.digest, checksum_digest_size(entry.algorithm)) == 0
                       ? FileCheckResult::ok
                       : FileCheckResult::failed;
    return check;
}

// Gives indexes, not copies: `selected` into list.entries, in the list's order, and `unlisted`
// into `names`, in the order given. With entries a, b, a and the names a, c, `selected` is 0, 2
// and `unlisted` is 1. Names are compared byte for byte, so "./a" does not find "a".
void select_listed_entries(const ChecksumList& list, std::span<const char* const> names,
                           std::vector<size_t>& selected, std::vector<size_t>& unlisted)
{
    selected.clear();
    unlisted.clear();
    // No names means the whole list, and then nothing can be unlisted.
    if (names.empty()) {
        for (size_t i = 0; i < list.entries.size(); i++) {
            selected.push_back(i);
        }
        return;
    }
    // The given names sorted, each marked once an entry has it: O((n + m) log m).
    std::vector<std::string_view> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    // Leaves one place and one mark for a name given twice; otherwise lower_bound would mark just
    // the first copy.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<bool> found(sorted.size(), false);
    // Returns sorted.size() for a name that was not given, which the loop over the entries takes
    // as "skip".
    auto position = [&](std::string_view name) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), name);
        return it != sorted.end() && *it == name ? static_cast<size_t>(it - sorted.begin())
                                                 : sorted.size();
    };
    for (size_t i = 0; i < list.entries.size(); i++) {
        size_t at = position(list.entries[i].name);
        if (at < sorted.size()) {
            selected.push_back(i);
            found[at] = true;
        }
    }
    for (size_t j = 0; j < names.size(); j++) {
        // The index is always in range, as `sorted` was built from these same names.
        if (!found[position(names[j])]) {
            unlisted.push_back(j);
        }
    }
}

// One line of the report, without a line end. The error number kept in the check supplies the
// system's text, so a later change of errno does no harm.
std::string file_check_line(std::string_view name, const FileCheck& check)
{
    std::string line = display_name(name) + ": ";
    switch (check.result) {
    case FileCheckResult::ok: return line + "OK";
    case FileCheckResult::failed: return line + "FAILED";
    case FileCheckResult::missing: return line + "MISSING";
    case FileCheckResult::unreadable:
        return line + "could not be read (" + std::strerror(check.error) + ")";
    case FileCheckResult::refused: return line + "refused: " + refusal_text(check.refusal);
    }
    return line + "FAILED";
}

std::string unlisted_name_line(std::string_view name)
{
    return display_name(name) + ": not in the checksum list";
}

// Adds to one of five counters; `unlisted` is not among them, because a name missing from the list
// has no FileCheck, so the caller must count it.
void count_file_check(ListCheckCounts& counts, const FileCheck& check)
{
    switch (check.result) {
    case FileCheckResult::ok: counts.ok++; break;
    case FileCheckResult::failed: counts.failed++; break;
    case FileCheckResult::missing: counts.missing++; break;
    case FileCheckResult::unreadable: counts.unreadable++; break;
    case FileCheckResult::refused: counts.refused++; break;
    }
}

int list_check_status(const ListCheckCounts& counts)
{
    // At least one file must have checked: a run that checked nothing is no success.
    bool all_ok = counts.ok > 0 && counts.failed == 0 && counts.missing == 0 &&
                  counts.unreadable == 0 && counts.refused == 0 && counts.unlisted == 0;
    return all_ok ? 0 : exit_refused;
}

// Empty when all is well, so a caller can tell from the text whether there is anything to print.
std::string list_check_summary(const ListCheckCounts& counts)
{
    if (list_check_status(counts) == 0) {
        return "";
    }
    std::pair<size_t, const char*> kinds[] = {
        {counts.failed, "FAILED"},
        {counts.missing, "MISSING"},
        {counts.unreadable, "could not be read"},
        {counts.refused, "refused"},
        {counts.unlisted, "not in the checksum list"},
    };
    size_t bad = 0;
    std::string parts;
    for (const auto& [count, text] : kinds) {
        if (count > 0) {
            // `bad` still holds the sum of the earlier kinds here, which decides about the comma.
            // With 3 ok, 1 failed and 2 missing the result is "3 of 6 files did not check: 1
            // FAILED, 2 MISSING".
            parts += (bad > 0 ? ", " : "") + std::to_string(count) + " " + text;
            bad += count;
        }
    }
    return std::to_string(bad) + " of " + std::to_string(bad + counts.ok) + " files did not check" +
           (parts.empty() ? "" : ": " + parts);
}

// On failure `list` stays empty and errno holds the reason, except for too_large, which has no
// error number and is worded by list_load_message itself.
ListLoadError load_checksum_list(const char* path, SignedData& list)
{
    list = SignedData();
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        return ListLoadError::open_failed;
    }
    // Closes the descriptor without losing the errno that the caller is to report.
    auto fail = [&](ListLoadError error) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return error;
    };
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return fail(ListLoadError::open_failed);
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return fail(ListLoadError::open_failed);
    }
    // Spares reading a file already known to be too big. The reading loop enforces the limit
    // again, since the file may grow and a pipe has no size.
    if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > checksum_list_limit) {
        return fail(ListLoadError::too_large);
    }
    // Room for the size read and one byte more, which tells a file that grew
    // past the limit from one at it; a pipe, or a file of size 0, starts at
    // 64 KiB. Either doubles up to the limit and one byte.
    constexpr size_t buffer_limit = checksum_list_limit + 1;
    size_t capacity = S_ISREG(status.st_mode) && status.st_size > 0
                          ? static_cast<size_t>(status.st_size) + 1
                          : std::min<size_t>(65536, buffer_limit);
    Heap<uint8_t[]> content(static_cast<uint8_t*>(alloc_or_die(capacity)));
    size_t length = 0;
    for (;;) {
        // Without room left, read would be asked for 0 bytes and its 0 would look like the end of
        // the file. A full buffer of buffer_limit bytes is already one byte past what a list may
        // have.
        if (length == capacity) {
            if (capacity == buffer_limit) {
                return fail(ListLoadError::too_large);
            }
            size_t grown = std::min(capacity * 2, buffer_limit);
            resize_heap_or_die(content, grown);
            capacity = grown;
        }
        ssize_t count = read(fd, content.get() + length, capacity - length);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return fail(ListLoadError::read_failed);
        }
        if (count == 0) {
            break;
        }
        length += static_cast<size_t>(count);
    }
    if (length > checksum_list_limit) {
        return fail(ListLoadError::too_large);
    }
    // `fail` is not used here, as it would close the descriptor a second time.
    if (close(fd) != 0) {
        return ListLoadError::close_failed;
    }
    // `bytes` points into the block that `copy` owns. Moving the SignedData moves the ownership
    // and not the block, so the pointer stays valid for as long as the block is owned.
    list.copy = std::move(content);
    list.bytes = list.copy.get();
    list.length = length;
    return ListLoadError::none;
}

// `error_number` is the errno left by load_checksum_list and has to be taken before another call
// can change it.
std::string list_load_message(const char* path, ListLoadError error, int error_number)
{
    std::string shown = display_name(path) + ": ";
    if (error == ListLoadError::too_large) {
        return shown + "a checksum list is at most " + std::to_string(checksum_list_limit) +
               " bytes";
    }
    return shown + std::strerror(error_number);
}

// For callers with nothing to do after a failure: the message goes to standard error and the
// process ends with status 2.
SignedData load_checksum_list_or_die(const char* path)
{
    SignedData list;
    ListLoadError error = load_checksum_list(path, list);
    if (error != ListLoadError::none) {
        exit_with_message(list_load_message(path, error, errno).c_str());
    }
    return list;
}

// The hash covers the bytes as they were read, comments and line ends included, so a change that
// parses to the same entries still changes the digest. The result owns its 64 bytes and does not
// depend on `list` afterwards.
SignedData checksum_list_prehash(const SignedData& list)
{
    SignedData digest;
    digest.copy.reset(static_cast<uint8_t*>(alloc_or_die(prehash_size)));
    digest.bytes = digest.copy.get();
    digest.length = prehash_size;
    blake2b_512(std::span<uint8_t, prehash_size>(digest.copy.get(), prehash_size),
                {list.bytes, static_cast<size_t>(list.length)});
    return digest;
}

}  // namespace tarnwick
