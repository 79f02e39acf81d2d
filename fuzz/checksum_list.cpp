// parse_checksum_list, the checksum list's parser, on any text: the input's
// first byte modulo 4 is the algorithm of untagged lines (none, SHA-256,
// SHA-512, BLAKE2b-512; '0' to '3' in the seeds), the rest the list.
// Checked: a refusal leaves the list empty and names a line within the text's
// lines (0 only for no checksum lines), in a message of one line with no
// control byte; an accepted list has entries in rising line order within the
// text's lines, each with a digest of its algorithm's size (the rest zero) and
// a name of 1 to 4095 bytes without NUL, which the name rules take when names
// outside are allowed; each entry formatted as coreutils writes it parses back
// to itself; and the name as shown holds no control byte, and is the name
// itself unless it begins with the escape mark.
#include "checksum_list.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"

using namespace tarnwick;

namespace {

constexpr ChecksumAlgorithm untagged_choices[] = {
    ChecksumAlgorithm::none, ChecksumAlgorithm::sha256, ChecksumAlgorithm::sha512,
    ChecksumAlgorithm::blake2b};

// Lines as the parser counts them: each LF ends one, and bytes after the last
// LF are one more.
size_t line_count(std::string_view text)
{
    size_t count = 0;
    for (char c : text) {
        count += c == '\n';
    }
    return count + (!text.empty() && text.back() != '\n');
}

bool has_control_byte(std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

void check_entry(const ChecksumEntry& entry)
{
    size_t digest_size = checksum_digest_size(entry.algorithm);
    FUZZ_CHECK(digest_size == 32 || digest_size == 64);
    FUZZ_CHECK(entry.algorithm != ChecksumAlgorithm::sha256 || digest_size == 32);
    for (size_t i = digest_size; i < max_checksum_digest_size; i++) {
        FUZZ_CHECK(entry.digest[i] == 0);
    }
    FUZZ_CHECK(!entry.name.empty() && entry.name.size() <= max_listed_name_length);
    FUZZ_CHECK(entry.name.find('\0') == std::string::npos);
    FUZZ_CHECK(check_listed_name(entry.name, true) == NameRefusal::none);

    // Formatted as coreutils writes it, and read back with its own algorithm
    // for untagged lines.
    std::string line = format_checksum_line(entry);
    ChecksumList again;
    ListError error;
    FUZZ_CHECK(parse_checksum_list(line, entry.algorithm, again, error) == ChecksumListError::none);
    FUZZ_CHECK(again.entries.size() == 1);
    const ChecksumEntry& back = again.entries[0];
    FUZZ_CHECK(back.algorithm == entry.algorithm && back.form == entry.form);
    FUZZ_CHECK(back.name == entry.name && back.line == 1);
    FUZZ_CHECK(std::memcmp(back.digest, entry.digest, sizeof entry.digest) == 0);

    std::string shown = display_name(entry.name);
    FUZZ_CHECK(!has_control_byte(shown));
    FUZZ_CHECK(shown == entry.name || (shown[0] == '\\' && shown != entry.name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    ChecksumAlgorithm untagged = untagged_choices[data[0] % 4];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t lines = line_count(text);

    ChecksumList list;
    list.entries.resize(1);  // a refusal must clear what was there
    ListError error;
    ChecksumListError kind = parse_checksum_list(text, untagged, list, error);
    FUZZ_CHECK(kind == error.kind);
    if (kind != ChecksumListError::none) {
        FUZZ_CHECK(list.entries.empty());
        FUZZ_CHECK(error.line <= lines);
        FUZZ_CHECK((error.line == 0) == (kind == ChecksumListError::no_entries));
        std::string message = checksum_list_error_message("list", error);
        FUZZ_CHECK(!message.empty() && !has_control_byte(message));
        return 0;
    }
    FUZZ_CHECK(!list.entries.empty() && list.entries.size() <= lines);
    size_t previous = 0;
    for (const ChecksumEntry& entry : list.entries) {
        FUZZ_CHECK(entry.line > previous && entry.line <= lines);
        previous = entry.line;
        check_entry(entry);
    }
    return 0;
}
