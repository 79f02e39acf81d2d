// The checksum-list unit: its lines in every form and their refusals with
// line numbers and messages, its bounds, the names shown and the names it
// refuses, each listed file opened beneath the directory (openat2, and the
// walk that follows no link) and checked, the selection of names, the status,
// the list's loader, and lists written by coreutils' sha256sum, sha512sum and
// b2sum as peers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checksum_list.h"
#include "files.h"
#include "message_loading.h"

namespace tarnwick {

namespace {

using test_support::TempDir;
using test_support::write_file;

// 64 and 128 hex digits, and the digests they spell.
const std::string hex64 = "0123456789abcdefFEDCBA9876543210"
                          "00112233445566778899aabbccddeeff";
// Appends 64 more digits to hex64, so it must stay below that constant: namespace-scope objects in
// one source file are initialized in order of definition. The first half keeps its mixed case, so
// the 128-digit cases also cover upper-case input.
const std::string hex128 = hex64 + "ffeeddccbbaa99887766554433221100"
                                   "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Expected lines go through this because the cases want formatted digests in lower case whatever
// case was read.
std::string lower(std::string text)
{
    for (char& c : text) {
        // The cast to unsigned char matters because tolower is undefined for negative values other
        // than EOF, which a plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Turns each pair of digits into one byte, so 64 digits give 32 bytes and "ff" gives 255. An odd
// last digit is dropped by the loop condition, and std::stoi throws when a pair does not start
// with a number.
std::vector<uint8_t> bytes_of_hex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// GoogleTest's printer escapes control characters, so a NUL, CR or newline in a case stays
// readable in the failure output.
std::string print(const std::string& text)
{
    return testing::PrintToString(text);
}

// Keeps the parser's return value apart from the error it fills in, so a test can check that the
// two agree.
struct Parsed {
    ChecksumListError kind;
    ChecksumList list;
    ListError error;
};

// Puts one leftover entry in the list before parsing. A refusal must leave the list empty, and a
// success must hold just the new entries, so a parser that appended to its output would fail the
// size checks in both kinds of test.
Parsed parse(const std::string& text, ChecksumAlgorithm untagged = ChecksumAlgorithm::none)
{
    Parsed parsed;
    ChecksumEntry stale;  // what a refusal must clear
    stale.name = "stale";
    parsed.list.entries.push_back(stale);
    parsed.kind = parse_checksum_list(text, untagged, parsed.list, parsed.error);
    return parsed;
}

using A = ChecksumAlgorithm;
using F = ChecksumLineForm;
using E = ChecksumListError;

TEST(ChecksumListParsing, EveryFormTheToolsWrite)
{
    // An empty `formatted` means the line should be reproduced exactly. The other rows show what
    // formatting normalizes: upper-case digits, a missing final newline, CR LF, the "BLAKE2b-512"
    // tag, and an escape mark that is not needed or is lacking.
    struct {
        std::string text;
        A untagged;
        A algorithm;
        F form;
        std::string name;
        std::string hex;        // the digest's digits
        std::string formatted;  // format_checksum_line's line; empty: the text itself
    } cases[] = {
        {hex64 + "  a.txt\n", A::none, A::sha256, F::text, "a.txt", hex64,
         lower(hex64) + "  a.txt\n"},
        {lower(hex64) + " *a.txt\n", A::none, A::sha256, F::binary, "a.txt", hex64, ""},
        {lower(hex64) + "  a.txt", A::sha256, A::sha256, F::text, "a.txt", hex64,
         lower(hex64) + "  a.txt\n"},
        {lower(hex128) + "  a", A::sha512, A::sha512, F::text, "a", hex128,
         lower(hex128) + "  a\n"},
        {lower(hex128) + " *a", A::blake2b, A::blake2b, F::binary, "a", hex128,
         lower(hex128) + " *a\n"},
        // A name keeps its leading and trailing spaces, and a '*' after the flag.
        {lower(hex64) + "   a b  \n", A::none, A::sha256, F::text, " a b  ", hex64, ""},
        {lower(hex64) + " **a\n", A::none, A::sha256, F::binary, "*a", hex64, ""},
        // CR LF ends a line; a CR inside a name is the name's.
        {lower(hex64) + "  a\r\n", A::none, A::sha256, F::text, "a", hex64, lower(hex64) + "  a\n"},
        {lower(hex64) + "  a\rb\n", A::none, A::sha256, F::text, "a\rb", hex64,
         "\\" + lower(hex64) + "  a\\rb\n"},
        // Escaped names, and a backslash taken as it is in a line without the mark.
        {"\\" + lower(hex64) + "  a\\\\b\\nc\\rd\n", A::none, A::sha256, F::text, "a\\b\nc\rd",
         hex64, ""},
        {"\\" + lower(hex64) + "  plain\n", A::none, A::sha256, F::text, "plain", hex64,
         lower(hex64) + "  plain\n"},
        {lower(hex64) + "  a\\nb\n", A::none, A::sha256, F::text, "a\\nb", hex64,
         "\\" + lower(hex64) + "  a\\\\nb\n"},
        // Tagged lines, whatever `untagged` says.
        {"SHA256 (a b) = " + lower(hex64) + "\n", A::sha512, A::sha256, F::tagged, "a b", hex64,
         ""},
        {"SHA512 (a) = " + lower(hex128) + "\n", A::none, A::sha512, F::tagged, "a", hex128, ""},
        {"BLAKE2b (a) = " + lower(hex128) + "\n", A::sha256, A::blake2b, F::tagged, "a", hex128,
         ""},
        {"BLAKE2b-512 (a) = " + hex128 + "\n", A::none, A::blake2b, F::tagged, "a", hex128,
         "BLAKE2b (a) = " + lower(hex128) + "\n"},
        {"\\SHA256 (x\\ny\\\\) = " + lower(hex64) + "\n", A::none, A::sha256, F::tagged, "x\ny\\",
         hex64, ""},
        // The name ends at the last ") = ", and may hold parentheses.
        {"SHA256 ((x) = y) = " + lower(hex64) + "\n", A::none, A::sha256, F::tagged, "(x) = y",
         hex64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(print(c.text));
        Parsed parsed = parse(c.text, c.untagged);
        // Stops this test on a refusal, since the entry read below would not exist; the streamed
        // message then tells why the line was refused.
        ASSERT_EQ(parsed.kind, E::none) << checksum_list_error_message("list", parsed.error);
        ASSERT_EQ(parsed.list.entries.size(), 1u);
        const ChecksumEntry& entry = parsed.list.entries[0];
        EXPECT_EQ(entry.algorithm, c.algorithm);
        EXPECT_EQ(entry.form, c.form);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.line, 1u);
        std::vector<uint8_t> digest = bytes_of_hex(c.hex);
        // The size is compared first, because the memcmp below trusts the expected digest's length
        // for both buffers.
        ASSERT_EQ(checksum_digest_size(entry.algorithm), digest.size());
        EXPECT_EQ(std::memcmp(entry.digest, digest.data(), digest.size()), 0);
        // The bytes past a shorter digest must be zero. A 32-byte SHA-256 digest leaves a tail in
        // the array, and the comparison of the whole array further down would otherwise depend on
        // leftovers.
        for (size_t i = digest.size(); i < max_checksum_digest_size; i++) {
            EXPECT_EQ(entry.digest[i], 0) << "byte " << i;
        }
        std::string formatted = format_checksum_line(entry);
        EXPECT_EQ(formatted, c.formatted.empty() ? c.text : c.formatted);
        // And the line formatted reads back as the entry.
        Parsed again = parse(formatted, entry.algorithm);
        // The second parse was given the entry's own algorithm. Without it, an untagged line of
        // 128 digits would be refused as ambiguous, as SHA-512 and BLAKE2b-512 have the same
        // length.
        ASSERT_EQ(again.kind, E::none);
        EXPECT_EQ(again.list.entries[0].name, entry.name);
        EXPECT_EQ(again.list.entries[0].form, entry.form);
        EXPECT_EQ(std::memcmp(again.list.entries[0].digest, entry.digest, sizeof entry.digest), 0);
    }
}

TEST(ChecksumListParsing, EmptyLinesAndCommentsAreSkippedAndCounted)
{
    std::string text = "# made by sha256sum\n\n" + hex64 + "  a\r\n\r\n#" + hex64 + "  no\n" +
                       "SHA512 (b) = " + hex128 + "\n\n" + hex64 + "  c";
    Parsed parsed = parse(text);
    ASSERT_EQ(parsed.kind, E::none);
    ASSERT_EQ(parsed.list.entries.size(), 3u);
    EXPECT_EQ(parsed.list.entries[0].name, "a");
    EXPECT_EQ(parsed.list.entries[0].line, 3u);
    EXPECT_EQ(parsed.list.entries[1].name, "b");
    EXPECT_EQ(parsed.list.entries[1].line, 6u);
    EXPECT_EQ(parsed.list.entries[2].name, "c");
    EXPECT_EQ(parsed.list.entries[2].line, 8u);
}

TEST(ChecksumListParsing, RefusedLinesNameTheirLine)
{
    // A valid line put before a bad one moves the expected line number, and gives the parser an
    // entry that it must drop again when it refuses the list.
    const std::string ok = hex64 + "  fine\n";
    struct {
        std::string text;
        A untagged;
        E kind;
        size_t line;
    } cases[] = {
        {hex64 + " a\n", A::none, E::malformed, 1},  // the reversed BSD form
        {hex64 + "\ta\n", A::none, E::malformed, 1},
        {hex64 + "\n", A::none, E::malformed, 1},
        {" " + hex64 + "  a\n", A::none, E::malformed, 1},
        {"zz  a\n", A::none, E::malformed, 1},
        {"\\\n", A::none, E::malformed, 1},
        {" \n", A::none, E::malformed, 1},
        {ok + ok + hex64 + "  \n", A::none, E::empty_name, 3},
        {ok + "\\" + hex64 + "  a\\x\n", A::none, E::bad_escape, 2},
        {"\\" + hex64 + "  a\\\n", A::none, E::bad_escape, 1},
        {"\\" + hex64 + "  a\\t\n", A::none, E::bad_escape, 1},
        {ok + "\n" + hex64 + std::string("  a\0b\n", 6), A::none, E::nul_byte, 3},
        {hex64.substr(1) + "  a\n", A::none, E::unsupported_length, 1},
        {hex64.substr(0, 40) + "  a\n", A::none, E::unsupported_length, 1},
        {hex128 + "  a\n", A::none, E::ambiguous_length, 1},
        {hex128 + "  a\n", A::sha256, E::wrong_length, 1},
        {hex64 + "  a\n", A::sha512, E::wrong_length, 1},
        {hex64.substr(0, 40) + "  a\n", A::sha256, E::wrong_length, 1},
        {hex64 + "  a\n", A::blake2b, E::unsupported_blake2b_length, 1},  // b2sum -l 256
        {hex128 + "00  a\n", A::blake2b, E::wrong_length, 1},
        {"SHA256 (a) = " + hex128 + "\n", A::none, E::wrong_length, 1},
        {"SHA512 (a) = " + hex64 + "\n", A::sha512, E::wrong_length, 1},
        {"SHA256 (a) = " + hex64.substr(1) + "g\n", A::none, E::malformed, 1},
        {"SHA256 (a) = \n", A::none, E::malformed, 1},
        {"SHA256 (a)= " + hex64 + "\n", A::none, E::malformed, 1},
        {"SHA256(a) = " + hex64 + "\n", A::none, E::malformed, 1},
        {"SHA256 (a) = " + hex64 + " \n", A::none, E::malformed, 1},
        {"SHA256 () = " + hex64 + "\n", A::none, E::empty_name, 1},
        {"\\SHA256 (a\\q) = " + hex64 + "\n", A::none, E::bad_escape, 1},
        {"MD5 (a) = " + hex64.substr(0, 32) + "\n", A::none, E::unsupported_tag, 1},
        {"sha256 (a) = " + hex64 + "\n", A::none, E::unsupported_tag, 1},
        {"BLAKE2b-256 (a) = " + hex64 + "\n", A::none, E::unsupported_blake2b_length, 1},
        {"BLAKE2b-x (a) = " + hex64 + "\n", A::none, E::unsupported_tag, 1},
        {std::string(33, 'A') + " (a) = " + hex64 + "\n", A::none, E::malformed, 1},
        {"", A::none, E::no_entries, 0},
        {"# nothing\n\n", A::none, E::no_entries, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(print(c.text));
        Parsed parsed = parse(c.text, c.untagged);
        EXPECT_EQ(parsed.kind, c.kind) << checksum_list_error_message("list", parsed.error);
        EXPECT_EQ(parsed.error.kind, c.kind);
        EXPECT_EQ(parsed.error.line, c.line);
        // One bad line refuses the whole list. The cases that begin with valid lines must come
        // back empty too, so a caller cannot check part of a refused list by mistake.
        EXPECT_TRUE(parsed.list.entries.empty());
    }
}

// Each limit is tried at its last allowed value and just beyond it, so that a comparison off by
// one shows up.
TEST(ChecksumListParsing, Bounds)
{
    // The limit counts the bytes of the name after unescaping, which is why the escaped cases
    // below can spell this length with twice as many characters.
    std::string longest_name(max_listed_name_length, 'n');
    // The longest line is a tagged, escaped one: 14 bytes up to the name, 2 * 4095 = 8190 for the
    // name, 4 for ") = " and 128 digits make 8336. One more escaped pair gives 8338 and is refused
    // as a line. The same 8190 backslashes without the escape mark are taken as they are, so there
    // the name is too long while the line, at 8256 bytes, still fits.
    struct {
        std::string text;
        E kind;
        size_t line;
    } cases[] = {
        {hex64 + "  " + longest_name + "\n", E::none, 0},
        {hex64 + "  " + longest_name + "n\n", E::name_too_long, 1},
        // Every byte of the longest name escaped, in the longest tagged line.
        {"\\BLAKE2b-512 (" + std::string(2 * max_listed_name_length, '\\') + ") = " + hex128,
         E::none, 0},
        {"\\BLAKE2b-512 (" + std::string(2 * max_listed_name_length + 2, '\\') + ") = " + hex128,
         E::line_too_long, 1},
        {hex64 + "  " + std::string(2 * max_listed_name_length, '\\') + "\n", E::name_too_long, 1},
        // The last line the bound allows, then one more.
        {std::string(max_checksum_list_lines - 1, '\n') + hex64 + "  a\n", E::none, 0},
        {std::string(max_checksum_list_lines, '\n') + hex64 + "  a\n", E::too_many_lines,
         max_checksum_list_lines + 1},
    };
    for (const auto& c : cases) {
        // Only the first 40 bytes are traced, as the cases at the line limit hold more than half a
        // million newlines.
        SCOPED_TRACE(print(c.text.substr(0, 40)));
        Parsed parsed = parse(c.text);
        EXPECT_EQ(parsed.kind, c.kind) << checksum_list_error_message("list", parsed.error);
        // A successful parse is expected to leave the error's line at 0, which is what the
        // accepted cases list here.
        EXPECT_EQ(parsed.error.line, c.line);
        EXPECT_EQ(parsed.list.entries.size(), c.kind == E::none ? 1u : 0u);
    }
}

TEST(ChecksumListParsing, MessagesSayWhereAndWhy)
{
    // Several cases fix which complaint wins when more than one applies. A name of 9000 bytes is
    // reported as a line over 8336 bytes, and the MD5 line is refused for its tag although its two
    // digits would be too few as well.
    struct {
        std::string text;
        A untagged;
        std::string message;
    } cases[] = {
        {hex64 + " a\n", A::none, "SUMS:1: malformed checksum line"},
        {"\n" + hex64 + std::string("  a\0\n", 5), A::none,
         "SUMS:2: malformed checksum line (a NUL byte)"},
        {"\\" + hex64 + "  a\\x\n", A::none,
         "SUMS:1: malformed checksum line (a backslash in an escaped name must start \\\\, \\n or "
         "\\r)"},
        {hex64 + "  \n", A::none, "SUMS:1: malformed checksum line (no file name)"},
        {hex64 + "  " + std::string(4096, 'n'), A::none,
         "SUMS:1: file name longer than 4095 bytes"},
        {hex64 + "  " + std::string(9000, 'n'), A::none, "SUMS:1: line longer than 8336 bytes"},
        {"MD5 (a) = 00\n", A::none,
         "SUMS:1: MD5 checksums are not supported (only SHA256, SHA512 and BLAKE2b)"},
        {"BLAKE2b-256 (a) = 00\n", A::none,
         "SUMS:1: BLAKE2b-256 checksums are not supported (only BLAKE2b-512, which b2sum writes "
         "without -l)"},
        {hex64.substr(0, 40) + "  a\n", A::none,
         "SUMS:1: a checksum of 40 hex digits is none of SHA-256 (64), SHA-512 or BLAKE2b-512 "
         "(128)"},
        {"SHA512 (a) = " + hex64 + "\n", A::none,
         "SUMS:1: a SHA-512 checksum has 128 hex digits, not 64"},
        {hex64 + "  a\n", A::blake2b,
         "SUMS:1: BLAKE2b-256 checksums are not supported (only BLAKE2b-512, which b2sum writes "
         "without -l)"},
        {hex128 + "  a\n", A::none,
         "SUMS:1: an untagged checksum of 128 hex digits is SHA-512 or BLAKE2b-512 (lines written "
         "with --tag, or a list named SHA512SUMS or B2SUMS, tell which)"},
        {std::string(max_checksum_list_lines + 1, '\n'), A::none,
         "SUMS:524289: more than 524288 lines"},
        {"#\n", A::none, "SUMS: no checksum lines"},
    };
    for (const auto& c : cases) {
        Parsed parsed = parse(c.text, c.untagged);
        EXPECT_EQ(checksum_list_error_message("SUMS", parsed.error), c.message);
    }
    // The list's own name is shown as display_name shows it.
    Parsed parsed = parse("x\n");
    // The escape byte in the list's own path must not reach the terminal. It becomes \x1b, and the
    // backslash put in front marks the whole name as escaped.
    EXPECT_EQ(checksum_list_error_message("a\033]0;b", parsed.error),
              "\\a\\x1b]0;b:1: malformed checksum line");
}

TEST(UntaggedAlgorithmForList, FromTheListsName)
{
    // Only the last path component counts, so "SHA256SUMS.d/list" tells nothing. Upper and lower
    // case both match, and the telling suffix has to come last, so the ".asc" beside a list is not
    // taken for the list itself.
    struct {
        const char* path;
        A algorithm;
    } cases[] = {
        {"SHA256SUMS", A::sha256},      {"dist/sha256sums.txt", A::sha256},
        {"x.iso.sha256", A::sha256},    {"x.iso.SHA256SUM", A::sha256},
        {"SHA512SUMS", A::sha512},      {"/srv/release/x.sha512", A::sha512},
        {"B2SUMS", A::blake2b},         {"b2sums.txt", A::blake2b},
        {"x.b2", A::blake2b},           {"CHECKSUM", A::none},
        {"SHA256SUMS.d/list", A::none}, {"sums", A::none},
        {"x.sha256.asc", A::none},      {"", A::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(untagged_algorithm_for_list(c.path), c.algorithm) << c.path;
    }
}

TEST(DisplayName, EscapesWhatATerminalWouldTakeAsControl)
{
    // One unsafe character puts a backslash before the whole name and doubles the backslashes
    // inside it, so an escaped name cannot be confused with a plain one. Valid UTF-8 text passes
    // unchanged, while control characters, direction marks, line separators and malformed
    // sequences are shown byte by byte in hex. The literal with "31m" is split because a hex
    // escape would otherwise take in the digits 3 and 1.
    struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\\b", "\\a\\\\b"},
        {"a\nb\rc\td", "\\a\\nb\\rc\\td"},
        {"\033[2J\033]0;title\a", "\\\\x1b[2J\\x1b]0;title\\x07"},
        {"del\x7f", "\\del\\x7f"},
        {"c1 \xc2\x9b"
         "31m",
         "\\c1 \\xc2\\x9b31m"},  // U+009B, CSI
        {"bidi \xe2\x80\xae"
         "txt.exe",
         "\\bidi \\xe2\\x80\\xaetxt.exe"},                                   // U+202E
        {"\xe2\x81\xa6x\xe2\x80\xa8", "\\\\xe2\\x81\\xa6x\\xe2\\x80\\xa8"},  // U+2066, U+2028
        {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
        {"bad \xff\xc3", "\\bad \\xff\\xc3"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "\\overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "\\surrogate \\xed\\xa0\\x80"},
        {std::string("nul\0", 4), "\\nul\\x00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_name(c.name), c.shown) << print(c.name);
    }
}

using R = FileCheckResult;
using N = NameRefusal;

TEST(CheckListedName, OutsideNamesOnlyWhenAllowed)
{
    // A component is refused only when it is exactly "..", so "a..b", "..c" and "..." pass.
    // Allowing outside names lifts the refusals for absolute names and "..", but an empty name or
    // one with a NUL byte stays refused, as neither can be handed to the system as a path.
    struct {
        std::string name;
        N refusal;          // without allow_outside
        N allowed_refusal;  // with it
    } cases[] = {
        {"a", N::none, N::none},
        {"./a/./b", N::none, N::none},
        {"a..b/..c/d..", N::none, N::none},
        {".hidden/...", N::none, N::none},
        {"/etc/passwd", N::absolute, N::none},
        {"//a", N::absolute, N::none},
        {"..", N::parent_component, N::none},
        {"../a", N::parent_component, N::none},
        {"a/../b", N::parent_component, N::none},
        {"a/..", N::parent_component, N::none},
        {"a//../b", N::parent_component, N::none},
        {"", N::empty, N::empty},
        {std::string("a\0b", 3), N::nul_byte, N::nul_byte},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_listed_name(c.name, false), c.refusal) << print(c.name);
        EXPECT_EQ(check_listed_name(c.name, true), c.allowed_refusal) << print(c.name);
    }
}

// Whether this system (or the emulator the test runs under) has openat2.
bool openat2_available()
{
    open_how how;
    // The kernel rejects an open_how whose mode is nonzero when no file is to be created, so
    // leftover stack bytes could make the call fail for a reason that has nothing to do with its
    // availability.
    std::memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_CLOEXEC;
    long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) {
        close(static_cast<int>(fd));
        return true;
    }
    // ENOSYS means the kernel lacks the call, and EPERM is what sandbox filters commonly return
    // for a call they block. Any other error shows that the call was reached.
    return errno != ENOSYS && errno != EPERM;
}

// The digest comes from `content`, not from the file, so a test gets a mismatch by passing text
// that differs from what the file holds. The digest is the plain SHA-256 of those bytes; an empty
// string is valid too.
ChecksumEntry sha256_entry(const std::string& name, const std::string& content)
{
    ChecksumEntry entry;
    entry.algorithm = A::sha256;
    entry.name = name;
    crypto_hash_sha256(entry.digest, reinterpret_cast<const uint8_t*>(content.data()),
                       content.size());
    return entry;
}

// A directory with a tree to check in it, and a file beside the tree.
struct ListedTree {
    // Must be declared before `tree`, whose initializer uses it. Members are destroyed after the
    // destructor's body, so the directory descriptor is closed before this object goes.
    TempDir root{"checksum-list"};
    std::string tree = root / "tree";
    int directory = -1;

    bool made = false;  // every file, link and the FIFO

    // Builds the links before the files they point to, which works because symlink does not look
    // at its target. That is also what makes the dangling link possible.
    ListedTree()
    {
        write_file(root / "outside.txt", "outside");
        // The chain stops at the first failure and leaves `made` false, so a test can give up on a
        // half-built tree rather than report misleading results. Each directory comes before the
        // things made in it.
        made = mkdir(tree.c_str(), 0755) == 0 && mkdir((tree + "/dir").c_str(), 0755) == 0 &&
               mkdir((tree + "/subdir").c_str(), 0755) == 0 &&
               symlink("dir/inner.txt", (tree + "/link_in").c_str()) == 0 &&
               symlink("dir", (tree + "/link_dir").c_str()) == 0 &&
               symlink("../outside.txt", (tree + "/link_out").c_str()) == 0 &&
               symlink((tree + "/file.txt").c_str(), (tree + "/link_abs").c_str()) == 0 &&
               symlink("..", (tree + "/up").c_str()) == 0 &&
               symlink("missing", (tree + "/dangling").c_str()) == 0 &&
               mkfifo((tree + "/fifo").c_str(), 0644) == 0;
        // The files are written only when their directories are known to exist.
        if (made) {
            write_file(tree + "/file.txt", "content");
            write_file(tree + "/dir/inner.txt", "inner");
        }
        // O_PATH gives a descriptor that serves as a starting point for lookups without opening
        // the directory for reading. On failure it stays -1, which the test asserts against before
        // using it.
        directory = open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~ListedTree() { close(directory); }
};

struct Expected {
    R result;
    N refusal;
    int error;
};

// Compares all three fields, so a refusal for the wrong reason or an unreadable file with the
// wrong errno does not pass as the right kind of result.
bool operator==(const FileCheck& check, const Expected& expected)
{
    return check.result == expected.result && check.refusal == expected.refusal &&
           check.error == expected.error;
}

TEST(CheckListedFile, NothingLeadsOutOfTheDirectoryUnlessAllowed)
{
    // The tree has to outlive the table below, which builds some of its names from the tree's
    // paths, and the checks, which use its descriptor.
    ListedTree tree;
    ASSERT_TRUE(tree.made && tree.directory != -1);
    const Expected ok{R::ok, N::none, 0};
    const Expected missing{R::missing, N::none, ENOENT};
    const Expected outside{R::refused, N::outside, 0};
    const Expected link{R::refused, N::symbolic_link, 0};
    const Expected parent{R::refused, N::parent_component, 0};
    // Two expectations per name, because the two ways of opening treat links differently: openat2
    // follows a link that stays beneath the directory, and the walk refuses any link it meets, in
    // the middle of a path as well as at its end. "up/outside.txt" has no ".." of its own, so only
    // the opening can catch it, whereas "dir/../file.txt" is refused by its name although it would
    // end up inside.
    struct {
        std::string name;
        std::string content;  // what the entry lists
        bool allow_outside;
        Expected beneath;  // with openat2
        Expected walk;
    } cases[] = {
        {"file.txt", "content", false, ok, ok},
        {"./file.txt", "content", false, ok, ok},
        {"dir//inner.txt", "inner", false, ok, ok},
        {"file.txt", "changed", false, {R::failed, N::none, 0}, {R::failed, N::none, 0}},
        // A link that stays inside is followed by openat2 only.
        {"link_in", "inner", false, ok, link},
        {"link_dir/inner.txt", "inner", false, ok, link},
        // Links out of the tree, an absolute one even to a file inside.
        {"link_out", "outside", false, outside, link},
        {"link_abs", "content", false, outside, link},
        {"up/outside.txt", "outside", false, outside, link},
        {"dangling", "", false, missing, link},
        {"../outside.txt", "outside", false, parent, parent},
        {"dir/../file.txt", "content", false, parent, parent},
        {tree.tree + "/file.txt",
         "content",
         false,
         {R::refused, N::absolute, 0},
         {R::refused, N::absolute, 0}},
        {"missing.txt", "", false, missing, missing},
        {"dir/missing/x", "", false, missing, missing},
        {"file.txt/x",
         "",
         false,
         {R::unreadable, N::none, ENOTDIR},
         {R::unreadable, N::none, ENOTDIR}},
        {"file.txt/",
         "",
         false,
         {R::unreadable, N::none, ENOTDIR},
         {R::unreadable, N::none, ENOTDIR}},
        {"subdir", "", false, {R::unreadable, N::none, EISDIR}, {R::unreadable, N::none, EISDIR}},
        {"subdir/", "", false, {R::unreadable, N::none, EISDIR}, {R::unreadable, N::none, EISDIR}},
        {".", "", false, {R::unreadable, N::none, EISDIR}, {R::unreadable, N::none, EISDIR}},
        // A FIFO is refused without waiting for a writer.
        {"fifo", "", false, {R::refused, N::not_regular, 0}, {R::refused, N::not_regular, 0}},
        // Allowed outside: every link followed, absolute names and ".." taken.
        {"link_out", "outside", true, ok, ok},
        {"../outside.txt", "outside", true, ok, ok},
        {tree.root / "outside.txt", "outside", true, ok, ok},
        {"fifo", "", true, {R::refused, N::not_regular, 0}, {R::refused, N::not_regular, 0}},
    };
    // Asked once for the whole table, since the answer decides which column the openat2 mode is
    // held to.
    bool beneath = openat2_available();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.allow_outside ? " (outside allowed)" : ""));
        ChecksumEntry entry = sha256_entry(c.name, c.content);
        FileCheck by_openat2 =
            check_listed_file(tree.directory, entry, c.allow_outside, BeneathOpen::openat2);
        // Where openat2 is not available, the openat2 mode is expected to fall back to the walk,
        // and so to give the stricter answers. A result that followed links without the kernel's
        // confinement would fail here.
        EXPECT_TRUE(by_openat2 == (beneath ? c.beneath : c.walk))
            << file_check_line(c.name, by_openat2);
        FileCheck by_walk =
            check_listed_file(tree.directory, entry, c.allow_outside, BeneathOpen::walk);
        // The walk is checked on each system, so its rules are covered even where the kernel
        // offers openat2 and the fallback would not be taken.
        EXPECT_TRUE(by_walk == c.walk) << file_check_line(c.name, by_walk);
    }
}

TEST(CheckListedFile, EachAlgorithmsDigestOfTheFile)
{
    TempDir dir("checksum-list");
    write_file(dir / "abc", "abc");
    write_file(dir / "abd", "abd");
    int directory = open(dir.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(directory, -1);
    // The algorithms' known answers for "abc".
    struct {
        // Published answers are used rather than digests computed here, so an error shared by the
        // test and the checked code cannot cancel out. It also tells SHA-512 from BLAKE2b, whose
        // digests have the same length.
        A algorithm;
        std::string hex;
    } answers[] = {
        {A::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {A::sha512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a8"
         "36ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {A::blake2b,
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab79"
         "2dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(checksum_algorithm_name(answer.algorithm));
        ChecksumEntry entry;
        entry.algorithm = answer.algorithm;
        std::vector<uint8_t> digest = bytes_of_hex(answer.hex);
        // Copies 32 or 64 bytes, depending on the algorithm; the digest array has room for the
        // longest.
        std::memcpy(entry.digest, digest.data(), digest.size());
        entry.name = "abc";
        // The same digest is checked against three names: "abc" matches, "abd" exists with other
        // content and fails, and "abe" does not exist and counts as missing. Leaving out the last
        // argument takes the default way of opening, unlike the test above.
        EXPECT_EQ(check_listed_file(directory, entry, false).result, R::ok);
        entry.name = "abd";
        EXPECT_EQ(check_listed_file(directory, entry, false).result, R::failed);
        entry.name = "abe";
        EXPECT_EQ(check_listed_file(directory, entry, false).result, R::missing);
    }
    if (geteuid() != 0) {  // root reads any file
        // Done after the checks that read this file, because it takes away the owner's read
        // permission as well. The file can still be deleted later, as that depends on the
        // directory's permissions.
        chmod((dir / "abc").c_str(), 0);
        ChecksumEntry entry = sha256_entry("abc", "abc");
        FileCheck check = check_listed_file(directory, entry, false);
        EXPECT_EQ(check.result, R::unreadable);
        EXPECT_EQ(check.error, EACCES);
    }
    close(directory);
}

TEST(SelectListedEntries, OnlyTheNamesGivenAndThoseTheListLacks)
{
    ChecksumList list;
    // "a" is listed twice on purpose: selecting that name must pick both entries, at indexes 0 and
    // 2.
    for (const char* name : {"a", "b", "a", "dir/c"}) {
        list.entries.push_back(sha256_entry(name, ""));
    }
    // `selected` holds indexes into the list and `unlisted` indexes into the given names. No names
    // selects the whole list. Selected entries come in list order and once each, so "dir/c", "b"
    // gives 1, 3 and "b", "b" gives just 1. Names match exactly: "./a" is not "a" and "c" is not
    // "dir/c", and a name the list lacks is reported each time it is given, hence 0, 1, 3.
    struct {
        std::vector<const char*> names;
        std::vector<size_t> selected;
        std::vector<size_t> unlisted;
    } cases[] = {
        {{}, {0, 1, 2, 3}, {}},       {{"a"}, {0, 2}, {}},
        {{"dir/c", "b"}, {1, 3}, {}}, {{"./a", "c", "b", "c"}, {1}, {0, 1, 3}},
        {{"b", "b"}, {1}, {}},
    };
    for (const auto& c : cases) {
        // The leftover 99 shows that both outputs are replaced, not added to.
        std::vector<size_t> selected{99}, unlisted{99};
        select_listed_entries(list, c.names, selected, unlisted);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(unlisted, c.unlisted);
    }
}

TEST(ListCheckReport, LinesStatusAndSummary)
{
    // The table serves three purposes: the wording of each result, the status that each failure
    // causes alone, and the counts in the mixed summary. A row added here changes the totals
    // expected below.
    struct {
        FileCheck check;
        std::string line;
    } lines[] = {
        {{R::ok, N::none, 0}, "a\\x1b: OK"},
        {{R::failed, N::none, 0}, "a\\x1b: FAILED"},
        {{R::missing, N::none, ENOENT}, "a\\x1b: MISSING"},
        {{R::unreadable, N::none, EACCES}, "a\\x1b: could not be read (Permission denied)"},
        {{R::refused, N::empty, 0}, "a\\x1b: refused: an empty name"},
        {{R::refused, N::nul_byte, 0}, "a\\x1b: refused: a NUL byte in the name"},
        {{R::refused, N::absolute, 0}, "a\\x1b: refused: an absolute name"},
        {{R::refused, N::parent_component, 0}, "a\\x1b: refused: a '..' component"},
        {{R::refused, N::outside, 0}, "a\\x1b: refused: it leads outside the current directory"},
        {{R::refused, N::symbolic_link, 0},
         "a\\x1b: refused: a symbolic link (not followed without openat2)"},
        {{R::refused, N::not_regular, 0}, "a\\x1b: refused: not a regular file"},
    };
    for (const auto& l : lines) {
        // The leading backslash, which marks an escaped name, is the same for each row and is
        // added here instead of in the table.
        EXPECT_EQ(file_check_line("a\033", l.check), "\\" + l.line);
    }
    EXPECT_EQ(unlisted_name_line("new\nname"), "\\new\\nname: not in the checksum list");

    ListCheckCounts none;
    EXPECT_EQ(list_check_status(none), 1);  // nothing checked is no success
    ListCheckCounts all_ok;
    count_file_check(all_ok, {R::ok, N::none, 0});
    count_file_check(all_ok, {R::ok, N::none, 0});
    EXPECT_EQ(list_check_status(all_ok), 0);
    EXPECT_EQ(list_check_summary(all_ok), "");
    // Each kind of failure is added to a fresh copy of two good results, so one bad file must be
    // enough to turn the status to 1 whatever its kind.
    for (const auto& l : lines) {
        if (l.check.result != R::ok) {
            ListCheckCounts counts = all_ok;
            count_file_check(counts, l.check);
            EXPECT_EQ(list_check_status(counts), 1) << l.line;
        }
    }
    // A requested name that the list lacks makes the check fail as well, even though the files
    // that were checked are fine.
    ListCheckCounts unlisted = all_ok;
    unlisted.unlisted = 1;
    EXPECT_EQ(list_check_status(unlisted), 1);
    // Two good files, the eleven table rows and two unlisted names make 15. Of these, 1 failed, 1
    // is missing, 1 is unreadable, 7 are refused and 2 are unlisted, which makes the 12 in the
    // summary.
    ListCheckCounts mixed = all_ok;
    for (const auto& l : lines) {
        count_file_check(mixed, l.check);
    }
    mixed.unlisted = 2;
    EXPECT_EQ(list_check_summary(mixed),
              "12 of 15 files did not check: 1 FAILED, 1 MISSING, 1 could not be read, 7 refused, "
              "2 not in the checksum list");
    // Kinds with a count of zero are left out of the summary, so a single failure names only
    // FAILED.
    ListCheckCounts one_failed;
    count_file_check(one_failed, {R::failed, N::none, 0});
    EXPECT_EQ(list_check_summary(one_failed), "1 of 1 files did not check: 1 FAILED");
}

TEST(LoadChecksumList, OneCopyWithinItsBound)
{
    TempDir dir("checksum-list");
    // The last four bytes, a NUL and an invalid UTF-8 byte among them, would not parse. Loading
    // has to keep them unchanged all the same, since parsing is a separate step. The explicit
    // length of 4 keeps the NUL in the string.
    std::string content = "SHA256 (a) = " + hex64 + "\n" + std::string("\0\xff\r\n", 4);
    write_file(dir / "SUMS", content);
    SignedData list;
    ASSERT_EQ(load_checksum_list((dir / "SUMS").c_str(), list), ListLoadError::none);
    ASSERT_EQ(list.length, content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.bytes), list.length), content);
    // The bytes must come from the loader's own copy and not from a mapping of the file. A mapping
    // could change when the file is written to, and then the bytes hashed and the bytes parsed
    // might differ.
    EXPECT_TRUE(list.copy && !list.mapping && list.bytes == list.copy.get());
    // The digest of a prehashed signature is that of the same bytes, from the copy.
    SignedData from_file;
    // Hashes the file through the ordinary message path to get the reference that the digest of
    // the loaded copy must equal.
    ASSERT_EQ(hash_message((dir / "SUMS").c_str(), from_file), MessageLoadError::none);
    SignedData prehash = checksum_list_prehash(list);
    ASSERT_EQ(prehash.length, from_file.length);
    EXPECT_EQ(std::memcmp(prehash.bytes, from_file.bytes, prehash_size), 0);

    write_file(dir / "empty", "");
    // An empty file loads without error; it is the parser that refuses a list with no entries.
    // Reusing `list` also shows that the earlier content does not linger.
    ASSERT_EQ(load_checksum_list((dir / "empty").c_str(), list), ListLoadError::none);
    EXPECT_EQ(list.length, 0u);

    // At the bound, and one byte over it: a sparse file, refused before it is
    // read; /dev/zero, which has no size, after the bound and one byte.
    std::string at_limit = dir / "at_limit", over_limit = dir / "over_limit";
    write_file(at_limit, "");
    write_file(over_limit, "");
    // Extending an empty file with truncate gives it the size without writing 32 MiB of data.
    ASSERT_EQ(truncate(at_limit.c_str(), checksum_list_limit), 0);
    ASSERT_EQ(truncate(over_limit.c_str(), checksum_list_limit + 1), 0);
    ASSERT_EQ(load_checksum_list(at_limit.c_str(), list), ListLoadError::none);
    EXPECT_EQ(list.length, checksum_list_limit);
    // An error_number of 0 means that errno is not checked for that case, as too_large is the
    // program's own limit and not a system error. A directory is reported as a failed open with
    // EISDIR.
    struct {
        std::string path;
        ListLoadError error;
        int error_number;
        std::string message;
    } refusals[] = {
        {over_limit, ListLoadError::too_large, 0,
         over_limit + ": a checksum list is at most 33554432 bytes"},
        {"/dev/zero", ListLoadError::too_large, 0,
         "/dev/zero: a checksum list is at most 33554432 bytes"},
        {dir.path, ListLoadError::open_failed, EISDIR, dir.path + ": Is a directory"},
        {dir / "missing", ListLoadError::open_failed, ENOENT,
         dir / "missing" + ": No such file or directory"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.path);
        // Cleared before each load so that a value left by an earlier case cannot pass for this
        // one's error.
        errno = 0;
        EXPECT_EQ(load_checksum_list(r.path.c_str(), list), r.error);
        // Saved at once, because the checks and the message building below may make calls that
        // change errno.
        int error_number = errno;
        if (r.error_number != 0) {
            EXPECT_EQ(error_number, r.error_number);
        }
        EXPECT_EQ(list_load_message(r.path.c_str(), r.error, error_number), r.message);
        // A failed load must clear its output. At the first case `list` still holds the 33554432
        // bytes loaded at the limit, so a loader that merely returned early would be noticed.
        EXPECT_TRUE(list.bytes == nullptr && list.length == 0 && !list.copy);
    }
}

// Runs a host program (coreutils' tools run natively under the ARM build's
// emulator too) in `directory`; its standard output, or a failure.
std::string run_host_tool(const std::vector<std::string>& args, const std::string& directory)
{
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return "";
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output becomes the pipe's write end, after which neither original descriptor is
        // needed in the child.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        // execvp finds the end of the arguments by this null pointer. The other pointers refer to
        // the strings in `args`, which live until the program is replaced.
        argv.push_back(nullptr);
        // Changing directory in the child leaves the test process where it was, and lets the tool
        // see the short names that must appear in its list.
        if (chdir(directory.c_str()) == 0) {
            execvp(argv[0], argv.data());
        }
        // Reached only when chdir or execvp failed. _exit skips the exit handlers and stdio
        // buffers inherited from the test, which would otherwise run or be written twice, and 127
        // is the shell's status for a command not found.
        _exit(127);
    }
    // The parent has to give up its write end before reading, or the pipe would never report end
    // of file and the loop below would hang.
    close(out[1]);
    std::string output;
    char buffer[4096];
    ssize_t count;
    // A read interrupted by a signal is tried again; end of file or any other error ends the loop.
    while ((count = read(out[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
        // An interrupted read arrives here with count -1. Raising it to 0 appends nothing, where a
        // direct cast to size_t would ask for a huge length.
        output.append(buffer, static_cast<size_t>(std::max<ssize_t>(count, 0)));
    }
    close(out[0]);
    int status = 0;
    // Waiting comes after the output is drained: a tool that filled the pipe would block on its
    // write and never exit. The wait also collects the child, so no zombie is left.
    waitpid(pid, &status, 0);
    // The message reads args[1], so callers must pass at least two arguments. The one caller does
    // so by adding "--" even when the tool has no options.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " " << args[1];
    return output;
}

TEST(ChecksumListInterop, CoreutilsListsParseAndCheck)
{
    TempDir dir("checksum-list");
    mkdir((dir / "dir").c_str(), 0755);
    // "back\\slash" and "new\nline" make the tools write escaped lines, "a b" tests spaces, and
    // "dir/inside.txt" a path with a directory.
    std::vector<std::string> names = {"plain.txt",      "a b",    "back\\slash", "new\nline",
                                      "dir/inside.txt", "big.bin"};
    for (const std::string& name : names) {
        write_file(dir / name, "content of " + name);
    }
    // Over two chunks of the stream, so the digests span reads.
    std::string big(2 * message_chunk_size + 12345, '\0');
    for (size_t i = 0; i < big.size(); i++) {
        // A repeatable pattern that varies with the position, so chunks read twice, skipped or
        // swapped would change the digest. The product is shifted before the cast keeps its low 8
        // bits: i = 0 gives 0, and i = 1 gives 324027, whose low byte is 187.
        big[i] = static_cast<char>(i * 2654435761u >> 13);
    }
    // Replaces the short text that the loop above gave this name.
    write_file(dir / "big.bin", big);
    int directory = open(dir.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(directory, -1);
    // "SUMS" tells no algorithm, which is enough for tagged lines and for 64 digits. The untagged
    // 128-digit outputs need a telling name such as "SHA512SUMS" or "B2SUMS".
    struct {
        std::vector<std::string> tool;
        const char* list_name;  // tells the untagged algorithm
        A algorithm;
        F form;
    } tools[] = {
        {{"sha256sum"}, "SUMS", A::sha256, F::text},
        {{"sha256sum", "--binary"}, "SUMS", A::sha256, F::binary},
        {{"sha256sum", "--tag"}, "SUMS", A::sha256, F::tagged},
        {{"sha512sum"}, "SHA512SUMS", A::sha512, F::text},
        {{"sha512sum", "--tag"}, "SUMS", A::sha512, F::tagged},
        {{"b2sum"}, "B2SUMS", A::blake2b, F::text},
        {{"b2sum", "--tag"}, "SUMS", A::blake2b, F::tagged},
    };
    for (const auto& t : tools) {
        std::vector<std::string> args = t.tool;
        // Ends the tool's options, so that what follows is taken as file names. It also makes sure
        // that args[1] exists for the trace below.
        args.push_back("--");
        args.insert(args.end(), names.begin(), names.end());
        SCOPED_TRACE(args[0] + " " + args[1] + " (" + t.list_name + ")");
        std::string output = run_host_tool(args, dir.path);
        Parsed parsed = parse(output, untagged_algorithm_for_list(t.list_name));
        ASSERT_EQ(parsed.kind, E::none) << checksum_list_error_message(t.list_name, parsed.error);
        // Has to hold before the loop below uses one index for both the entries and the names.
        ASSERT_EQ(parsed.list.entries.size(), names.size());
        std::string formatted;
        for (size_t i = 0; i < names.size(); i++) {
            const ChecksumEntry& entry = parsed.list.entries[i];
            EXPECT_EQ(entry.name, names[i]);
            EXPECT_EQ(entry.algorithm, t.algorithm);
            EXPECT_EQ(entry.form, t.form);
            // Holds even for the name with a newline in it, because the tool escapes it and so
            // writes one line per file, in the order of the arguments.
            EXPECT_EQ(entry.line, i + 1);
            EXPECT_EQ(check_listed_file(directory, entry, false).result, R::ok)
                << display_name(entry.name);
            // Adds the lines up in list order, so that the whole text can be compared with the
            // tool's output, including its choice of which names to escape.
            formatted += format_checksum_line(entry);
        }
        // The lines are the tool's own, byte for byte.
        EXPECT_EQ(formatted, output);
        // A tampered file fails; the others still check.
        write_file(dir / "a b", "content of a b.");
        // Uses the entries parsed before the change, as a user with an older list would. Only "a
        // b", which gained a full stop, may fail.
        for (const ChecksumEntry& entry : parsed.list.entries) {
            EXPECT_EQ(check_listed_file(directory, entry, false).result,
                      entry.name == "a b" ? R::failed : R::ok)
                << display_name(entry.name);
        }
        // Puts the content back, since the next tool in the table hashes the same files and its
        // list is expected to check in full.
        write_file(dir / "a b", "content of a b");
        // Without the list's name, an untagged 128-digit list is refused.
        if (t.form != F::tagged && t.algorithm != A::sha256) {
            // The same output is parsed with no algorithm given. A 64-digit list would still be
            // accepted as SHA-256, and a tagged one names its own algorithm, so both are left out
            // by the condition above.
            Parsed unnamed = parse(output);
            EXPECT_EQ(unnamed.kind, E::ambiguous_length);
            EXPECT_EQ(unnamed.error.line, 1u);
        }
    }
    close(directory);
}

}  // namespace

}  // namespace tarnwick
