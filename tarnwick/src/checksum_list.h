// A signed checksum list (SHA256SUMS and its kin) and the files it lists: the
// list loaded once into memory, so that the bytes whose signature is verified
// are the bytes parsed; its lines in the forms sha256sum, sha512sum and b2sum
// write; the rules a listed name must keep; each listed file opened beneath the
// current directory, hashed and compared; and the lines and status a check
// reports. Nothing here exits but the loader's _or_die wrapper and memory
// that cannot be had (alloc_or_die's exit, or std::bad_alloc from the
// entries' vector and strings, bounded below): the results are return codes,
// so every step is tested and fuzzed in-process.
//
// Accepted lines (coreutils' own forms, and nothing else):
//   <hex>  <name>          text mode (two spaces)
//   <hex> *<name>          binary mode (the same digest on this system)
//   SHA256 (<name>) = <hex>, SHA512 (<name>) = <hex>, BLAKE2b (<name>) = <hex>
//                          the tagged form of --tag (BLAKE2b-512 is taken as BLAKE2b)
// A line that starts with a backslash has an escaped name, as coreutils writes
// a name holding a backslash, line feed or carriage return: "\\" is a
// backslash, "\n" a line feed, "\r" a carriage return, and any other backslash
// refuses the line. Without the leading backslash a name is taken byte for
// byte. Hex digits are of either case. Lines end at LF; a CR before the LF is
// part of the line end (a list written on Windows), so a name that ends in a
// carriage return must be written escaped, as coreutils 9 writes it. An empty
// line and a line whose first byte is '#' are skipped, as sha256sum -c skips
// them. Every other line is an error that refuses the whole list and names its
// line: a signed list says exactly what it lists, or nothing.
//
// The algorithm of a tagged line is its tag. An untagged line of 64 hex digits
// is SHA-256, of 128 SHA-512 or BLAKE2b-512: those two cannot be told apart by
// the line, so the caller says which (`untagged`, from an option or from the
// list's name through untagged_algorithm_for_list), and without that an
// untagged 128-digit line is refused. One algorithm is tried per line, never
// two. BLAKE2b of other lengths (b2sum -l N) and every other algorithm are
// refused with a message that says so.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signed_data.h"

namespace tarnwick {

// The hashes a list may name. blake2b is BLAKE2b-512 (blake2b.h, as a
// prehashed signature's digest is); none: not known, or not given.
enum class ChecksumAlgorithm {
    none,
    sha256,
    sha512,
    blake2b,
};

inline constexpr size_t max_checksum_digest_size = 64;  // SHA-512 and BLAKE2b-512
// 32 for SHA-256, 64 for SHA-512 and BLAKE2b-512, 0 for none.
size_t checksum_digest_size(ChecksumAlgorithm algorithm);
// "SHA-256", "SHA-512", "BLAKE2b-512"; "none".
const char* checksum_algorithm_name(ChecksumAlgorithm algorithm);

// Bounds of a list. A listed name and its NUL fit PATH_MAX (4096), as the open
// of the name needs. The longest line an accepted entry can have: the escape
// mark, the longest tag and " (" ("BLAKE2b-512 (", 13 bytes), every name byte
// escaped (2 each), ") = " and 128 hex digits: 8336 bytes, the line end not
// counted. A list is at most 32 MiB (a list of 100-byte lines holds 300000
// files) and 524288 lines (2^19, comments and empty lines counted), so parsing
// holds at most about 60 MiB of entries beside the list.
inline constexpr size_t max_listed_name_length = PATH_MAX - 1;
inline constexpr size_t max_checksum_line_length =
    1 + 13 + 2 * max_listed_name_length + 4 + 2 * max_checksum_digest_size;
static_assert(max_listed_name_length == 4095 && max_checksum_line_length == 8336);
inline constexpr size_t checksum_list_limit = 32 * 1024 * 1024;  // bytes, inclusive
inline constexpr size_t max_checksum_list_lines = 524288;

// How a line was written: coreutils' text or binary mode flag, or --tag.
enum class ChecksumLineForm {
    text,
    binary,
    tagged,
};

// One accepted line.
struct ChecksumEntry {
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::none;
    ChecksumLineForm form = ChecksumLineForm::text;
    // The first checksum_digest_size(algorithm) bytes are the listed digest;
    // the rest are zero.
    uint8_t digest[max_checksum_digest_size] = {};
    // The name as it is opened: unescaped, 1 to 4095 bytes, no NUL.
    std::string name;
    size_t line = 0;  // 1 for the list's first line
};

// The accepted lines of a list, in the list's order; never empty once parsed.
struct ChecksumList {
    std::vector<ChecksumEntry> entries;
};

// Why a list was refused; the message each gives is in
// checksum_list_error_message.
enum class ChecksumListError {
    none,
    malformed,                   // none of the accepted forms
    nul_byte,                    // a NUL byte in the line
    bad_escape,                  // in an escaped name, a backslash not followed by '\\', 'n' or 'r'
    empty_name,                  // nothing after the separator, or "()"
    name_too_long,               // over max_listed_name_length bytes once unescaped
    line_too_long,               // over max_checksum_line_length bytes
    unsupported_tag,             // a tagged line of another algorithm (MD5, SHA1, ...)
    unsupported_blake2b_length,  // BLAKE2b of other than 512 bits (b2sum -l N)
    unsupported_length,          // an untagged line of a length no algorithm here has
    wrong_length,                // a digest's length is not the algorithm's
    ambiguous_length,            // untagged, 128 hex digits, and no algorithm given for them
    too_many_lines,              // over max_checksum_list_lines lines
    no_entries,                  // no checksum line at all
};

// Where and why a list was refused, with what the message needs.
struct ListError {
    ChecksumListError kind = ChecksumListError::none;
    size_t line = 0;    // the refused line; 0 for no_entries
    size_t digits = 0;  // unsupported_length and wrong_length: the hex digits found
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::none;  // wrong_length: expected
    unsigned bits = 0;  // unsupported_blake2b_length: the N of BLAKE2b-N
    std::string tag;    // unsupported_tag: 1 to 32 of [A-Za-z0-9-]
};

// Parses the whole list. `untagged` is the algorithm of untagged lines: none
// takes 64 hex digits as SHA-256 and refuses 128; sha256, sha512 or blake2b
// takes that algorithm only (a line of another length is refused:
// wrong_length, or unsupported_blake2b_length for a b2sum -l line). Tagged
// lines are their tag's. Fills `list` and returns none, or clears the list,
// fills `error` and returns its kind: the first refused line stops the parse.
ChecksumListError parse_checksum_list(std::string_view text, ChecksumAlgorithm untagged,
                                      ChecksumList& list, ListError& error);

// The algorithm of untagged lines that the list's file name tells, or none. The
// base name of `path`, whatever its case: one that starts with "sha256sum",
// "sha512sum" or "b2sum" (SHA256SUMS, sha512sums.txt, B2SUMS), or ends with
// ".sha256", ".sha512", ".b2", ".sha256sum", ".sha512sum" or ".b2sum", names
// SHA-256, SHA-512 or BLAKE2b-512.
ChecksumAlgorithm untagged_algorithm_for_list(std::string_view path);

// "<list>:<line>: <why>" (for no_entries "<list>: no checksum lines"), with
// the list's name as display_name shows it; one line, no line end, nothing a
// terminal would take as a control. The texts:
//   malformed        malformed checksum line
//   nul_byte         malformed checksum line (a NUL byte)
//   bad_escape       malformed checksum line (a backslash in an escaped name must
//                    start \\, \n or \r)
//   empty_name       malformed checksum line (no file name)
//   name_too_long    file name longer than 4095 bytes
//   line_too_long    line longer than 8336 bytes
//   unsupported_tag  <TAG> checksums are not supported (only SHA256, SHA512 and BLAKE2b)
//   unsupported_blake2b_length
//                    BLAKE2b-<N> checksums are not supported (only BLAKE2b-512,
//                    which b2sum writes without -l)
//   unsupported_length
//                    a checksum of <k> hex digits is none of SHA-256 (64), SHA-512
//                    or BLAKE2b-512 (128)
//   wrong_length     a <SHA-256|SHA-512|BLAKE2b-512> checksum has <64|128> hex
//                    digits, not <k>
//   ambiguous_length an untagged checksum of 128 hex digits is SHA-512 or
//                    BLAKE2b-512 (lines written with --tag, or a list named
//                    SHA512SUMS or B2SUMS, tell which)
//   too_many_lines   more than 524288 lines
std::string checksum_list_error_message(std::string_view list_name, const ListError& error);

// The entry as coreutils writes it, LF included: the tagged form for a tagged
// entry, else "<hex>  <name>" or "<hex> *<name>"; lower-case hex; a name with
// a backslash, LF or CR escaped behind a leading backslash. Parsing the line
// gives the entry back (with `untagged` its algorithm).
std::string format_checksum_line(const ChecksumEntry& entry);

// The name as it may be written to a terminal: unchanged when it holds only
// printable ASCII but '\\', and UTF-8 characters from U+00A0 on; otherwise a
// backslash, then the name with '\\' as "\\", LF as "\n", CR as "\r", tab as
// "\t", and every other control byte, DEL, byte of invalid UTF-8, C1 control
// (U+0080-U+009F), bidirectional formatting character (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) and line or paragraph separator (U+2028,
// U+2029) as "\xHH" per byte. So no name can move the cursor, change colours
// or reorder what a terminal shows, and the output tells every name apart.
std::string display_name(std::string_view name);

// Why a listed name is not opened or hashed.
enum class NameRefusal {
    none,
    empty,             // no name (a parsed list holds none)
    nul_byte,          // a NUL byte in the name (a parsed list holds none)
    absolute,          // starts with '/'
    parent_component,  // has a ".." component
    outside,           // leads outside the directory (a link out, or an absolute link)
    symbolic_link,     // a symbolic link, where openat2 is missing
    not_regular,       // a FIFO, device or socket
};

// The rules for a name before it is opened: unless `allow_outside`, an
// absolute name and one with a ".." component are refused ("a/../b" too,
// though it stays inside); an empty name and one with a NUL byte always.
NameRefusal check_listed_name(std::string_view name, bool allow_outside);

// How a name is opened beneath the directory when outside names are not
// allowed. openat2: the kernel's RESOLVE_BENEATH, which follows a symbolic link
// only while it stays beneath the directory (an absolute link and one that
// climbs out are refused as outside); where the system has no openat2 (ENOSYS:
// Linux before 5.6, or an emulator), the walk. walk: one component at a time
// from the directory, each directory opened with O_PATH | O_NOFOLLOW |
// O_DIRECTORY and the file with O_NOFOLLOW, so no symbolic link is ever
// followed: any link on the way is refused as symbolic_link.
enum class BeneathOpen {
    openat2,
    walk,
};

enum class FileCheckResult {
    ok,          // the file's digest is the listed one
    failed,      // it is not
    missing,     // no such file (ENOENT)
    unreadable,  // any other failure to open, examine or read it
    refused,     // a NameRefusal
};

struct FileCheck {
    FileCheckResult result = FileCheckResult::unreadable;
    NameRefusal refusal = NameRefusal::none;  // with refused
    int error = 0;                            // with unreadable: the errno
};

// Checks one listed file against its entry: the name rules, then the open,
// relative to the open directory `directory` (AT_FDCWD: the current one).
// Without `allow_outside` the name is opened beneath the directory as `way`
// says; with it, plainly, following every link (absolute names ignore
// `directory`). The file is opened with O_NONBLOCK | O_NOCTTY, so a FIFO
// cannot block and a terminal is not taken, and must be a regular file
// (a directory is unreadable with EISDIR). It is read once to its end in
// chunks of message_chunk_size, hashed and compared with sodium_memcmp. A
// file another process changes while it is read is judged by the bytes read:
// FAILED, or OK for content that matched when it was read; nothing is said of
// it afterwards.
FileCheck check_listed_file(int directory, const ChecksumEntry& entry, bool allow_outside,
                            BeneathOpen way = BeneathOpen::openat2);

// The entries to check, in the list's order: all of them when `names` is
// empty; otherwise every entry whose name is byte for byte one of `names`
// (so "./a" does not select "a"). `unlisted` gets the index into `names` of
// each name no entry has. Both vectors are replaced.
void select_listed_entries(const ChecksumList& list, std::span<const char* const> names,
                           std::vector<size_t>& selected, std::vector<size_t>& unlisted);

// The report line of a checked file, no line end, the name as display_name
// shows it:
//   "<name>: OK", "<name>: FAILED", "<name>: MISSING",
//   "<name>: could not be read (<system error text>)",
//   "<name>: refused: an empty name" / "a NUL byte in the name" /
//   "an absolute name" / "a '..' component" /
//   "it leads outside the current directory" / "a symbolic link (not followed
//   without openat2)" / "not a regular file".
std::string file_check_line(std::string_view name, const FileCheck& check);
// "<name>: not in the checksum list", for a name given that the list lacks.
std::string unlisted_name_line(std::string_view name);

// What a run checked, counted.
struct ListCheckCounts {
    size_t ok = 0;
    size_t failed = 0;
    size_t missing = 0;
    size_t unreadable = 0;
    size_t refused = 0;
    size_t unlisted = 0;  // names given that the list lacks
};
void count_file_check(ListCheckCounts& counts, const FileCheck& check);
// 0 when at least one file was checked and every one was OK, with no name
// unlisted; otherwise exit_refused (1).
int list_check_status(const ListCheckCounts& counts);
// Empty when the status is 0; otherwise, for standard error, e.g. "3 of 7
// files did not check: 1 FAILED, 1 MISSING, 1 not in the checksum list" (the
// kinds present, in the order of ListCheckCounts: FAILED, MISSING, could not
// be read, refused, not in the checksum list).
std::string list_check_summary(const ListCheckCounts& counts);

// Why a list file could not be loaded. With open_failed, read_failed and
// close_failed, errno tells why (EISDIR for a directory).
enum class ListLoadError {
    none,
    open_failed,
    too_large,  // over checksum_list_limit bytes
    read_failed,
    close_failed,
};

// Reads the list file once, to its end, into memory of the process's own
// (never a mapping): `list` holds the copy (copy, bytes and length), which the
// caller both verifies (verify_signed_data; checksum_list_prehash for a
// prehashed signature) and parses, so the bytes parsed are the bytes verified
// whatever another process does to the file meanwhile (a change during the
// read gives a copy that fails verification, unless it is itself signed
// content). A regular file larger than the limit is refused before it is
// read; any file, a pipe among them, is read to at most the limit and one
// byte. On failure `list` is cleared.
ListLoadError load_checksum_list(const char* path, SignedData& list);
// "<path>: <system error text>" or "<path>: a checksum list is at most 33554432
// bytes", the path as display_name shows it.
std::string list_load_message(const char* path, ListLoadError error, int error_number);
// load_checksum_list, or its message on standard error and status 2.
SignedData load_checksum_list_or_die(const char* path);
// The BLAKE2b-512 digest of the loaded copy: the signed data of a prehashed
// ("ED") signature of the list, taken from the copy, not the file again.
SignedData checksum_list_prehash(const SignedData& list);

}  // namespace tarnwick
