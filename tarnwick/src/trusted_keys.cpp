#include "trusted_keys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "error_exit.h"
#include "key_loading.h"
#include "memory.h"
#include "records.h"
#include "text.h"

namespace tarnwick {
namespace {

constexpr char list_comment_prefix[] = "untrusted comment:";
constexpr size_t list_comment_prefix_length = sizeof list_comment_prefix - 1;

// The first bytes of a key list's line that the reader keeps: a key's 56
// characters and a CR fit with room to tell a longer line; of a comment line
// only its start matters, and the rest is read past.
constexpr size_t list_line_size = 64;
static_assert(public_key_line_size - 3 + 1 < list_line_size - 1);
static_assert(list_comment_prefix_length < list_line_size - 1);

// One line of a key list as read.
struct ListLine {
    char text[list_line_size];  // its first bytes, NUL-terminated (and maybe NULs among them)
    size_t length = 0;          // how many of them are stored, LF not counted
    bool longer = false;        // the line had more bytes than were stored
    bool blank = true;          // every byte of the whole line is a blank, tab or CR
};

// Reads the next line, through its LF or to the end of the stream. False at
// the end of the stream before the first byte, or on a read error (ferror).
bool read_list_line(FILE* file, ListLine& line)
{
    line = ListLine();
    bool any = false;
    for (int c; (c = std::getc(file)) != EOF;) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (c != ' ' && c != '\t' && c != '\r') {
            line.blank = false;
        }
        if (line.length < list_line_size - 1) {
            line.text[line.length++] = static_cast<char>(c);
        } else {
            line.longer = true;
        }
    }
    line.text[line.length] = '\0';
    return any;
}

bool is_comment(const ListLine& line)
{
    return line.text[0] == '#' ||
           std::strncmp(line.text, list_comment_prefix, list_comment_prefix_length) == 0;
}

// The key a line that is no comment holds: its text less a CR that ends it,
// which must be the whole record's base64 text with nothing around it.
KeyListError decode_list_key(ListLine& line, PublicKeyRecord& key)
{
    if (line.longer) {
        return KeyListError::not_base64;
    }
    if (line.length > 0 && line.text[line.length - 1] == '\r') {
        line.text[--line.length] = '\0';
    }
    if (std::strlen(line.text) != line.length) {
        return KeyListError::not_base64;  // a NUL byte in the line
    }
    switch (parse_public_key_text(line.text, key)) {
    case KeyFileError::none: return KeyListError::none;
    case KeyFileError::unsupported_signature_algorithm:
        return KeyListError::unsupported_signature_algorithm;
    default: return KeyListError::not_base64;
    }
}

KeyListError list_error_of(KeySetError error)
{
    return error == KeySetError::ambiguous_key_id ? KeyListError::ambiguous_key_id
                                                  : KeyListError::too_many_keys;
}

// "<source>: <text>" on standard error, status 2.
[[noreturn]] void exit_about_source(const std::string& source, const std::string& text)
{
    std::string message = source + ": " + text;
    exit_with_message(message.c_str());
}

std::string ambiguous_text(const KeyId& key_id)
{
    return "A different public key with the key id " + key_id_text(key_id) +
           " is already given: the key set is ambiguous";
}

std::string too_many_text()
{
    return "More than " + std::to_string(max_trusted_keys) + " public keys are given";
}

// Adds the key named `source`, or reports why it cannot be.
void add_key_or_die(PublicKeySet& set, const PublicKeyRecord& key, const std::string& source)
{
    switch (add_trusted_key(set, key)) {
    case KeySetError::none: return;
    case KeySetError::ambiguous_key_id: exit_about_source(source, ambiguous_text(key.key_id));
    case KeySetError::too_many_keys: exit_about_source(source, too_many_text());
    }
    std::abort();  // not reached: every code is handled above
}

// A public key file among several sources: the reader's refusals named by
// the path.
void add_key_file_or_die(PublicKeySet& set, const char* path)
{
    PublicKeyRecord key;
    KeyFileError error = read_public_key_file(path, key);
    if (error == KeyFileError::open_failed || error == KeyFileError::close_failed) {
        exit_with_error(path);
    }
    if (error != KeyFileError::none) {
        exit_about_source(path, public_key_error_text(error));
    }
    add_key_or_die(set, key, path);
}

void add_key_text_or_die(PublicKeySet& set, const char* text)
{
    const std::string source = std::string("-P ") + text;
    PublicKeyRecord key;
    KeyFileError error = parse_public_key_text(text, key);
    if (error != KeyFileError::none) {
        exit_about_source(source, public_key_error_text(error));
    }
    add_key_or_die(set, key, source);
}

void add_key_list_or_die(PublicKeySet& set, const char* path)
{
    KeyListFault fault;
    KeyListError error = read_public_key_list(path, set, fault);
    const std::string at = std::string(path) + ":" + std::to_string(fault.line);
    switch (error) {
    case KeyListError::none: return;
    case KeyListError::open_failed:
    case KeyListError::read_failed:
    case KeyListError::close_failed: exit_with_error(path);
    case KeyListError::not_base64:
        exit_about_source(at, public_key_error_text(KeyFileError::not_base64));
    case KeyListError::unsupported_signature_algorithm:
        exit_about_source(at, public_key_error_text(KeyFileError::unsupported_signature_algorithm));
    case KeyListError::ambiguous_key_id: exit_about_source(at, ambiguous_text(fault.key_id));
    case KeyListError::too_many_keys: exit_about_source(at, too_many_text());
    case KeyListError::no_key: exit_about_source(path, "The key list holds no public key");
    }
    std::abort();  // not reached: every code is handled above
}

}  // namespace

KeySetError add_trusted_key(PublicKeySet& set, const PublicKeyRecord& key)
{
    for (const PublicKeyRecord& trusted : set.keys) {
        if (key_ids_equal(trusted.key_id, key.key_id)) {
            return std::memcmp(trusted.public_key, key.public_key, sizeof key.public_key) == 0
                       ? KeySetError::none
                       : KeySetError::ambiguous_key_id;
        }
    }
    if (set.keys.size() >= max_trusted_keys) {
        return KeySetError::too_many_keys;
    }
    set.keys.push_back(key);
    return KeySetError::none;
}

const PublicKeyRecord* find_trusted_key(const PublicKeySet& set, const KeyId& key_id)
{
    for (const PublicKeyRecord& trusted : set.keys) {
        if (key_ids_equal(trusted.key_id, key_id)) {
            return &trusted;
        }
    }
    return nullptr;
}

KeyListError read_public_key_list_stream(FILE* file, PublicKeySet& set, KeyListFault& fault)
{
    PublicKeySet grown = set;  // `set` changes only when the whole list is taken
    bool any_key = false;
    fault = KeyListFault();
    size_t line = 0;
    ListLine text;
    while (read_list_line(file, text)) {
        line++;
        if (text.blank || is_comment(text)) {
            continue;
        }
        fault.line = line;
        PublicKeyRecord key;
        if (KeyListError error = decode_list_key(text, key); error != KeyListError::none) {
            return error;
        }
        if (KeySetError error = add_trusted_key(grown, key); error != KeySetError::none) {
            fault.key_id = key.key_id;
            return list_error_of(error);
        }
        any_key = true;
    }
    fault = KeyListFault();
    if (std::ferror(file)) {
        return KeyListError::read_failed;
    }
    if (!any_key) {
        return KeyListError::no_key;
    }
    set = std::move(grown);
    return KeyListError::none;
}

KeyListError read_public_key_list(const char* path, PublicKeySet& set, KeyListFault& fault)
{
    fault = KeyListFault();
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return KeyListError::open_failed;
    }
    PublicKeySet grown = set;
    KeyListError error = read_public_key_list_stream(file, grown, fault);
    if (error != KeyListError::none) {
        int saved_errno = errno;
        std::fclose(file);
        errno = saved_errno;
        return error;
    }
    if (std::fclose(file) != 0) {
        return KeyListError::close_failed;
    }
    set = std::move(grown);
    return KeyListError::none;
}

PublicKeySet load_public_key_set_or_die(std::span<const KeySource> sources)
{
    bool inline_given = false;
    bool file_given = false;
    for (const KeySource& source : sources) {
        (source.kind == KeySourceKind::text ? inline_given : file_given) = true;
    }
    if (inline_given && file_given) {
        exit_with_message("A public key cannot be provided both inline and as a file");
    }
    if (sources.empty()) {
        exit_with_message("A public key is required");
    }
    PublicKeySet set;
    if (sources.size() == 1 && sources[0].kind != KeySourceKind::list) {
        const bool text = sources[0].kind == KeySourceKind::text;
        Guarded<PublicKeyRecord> key =
            load_public_key(text ? nullptr : sources[0].value, text ? sources[0].value : nullptr);
        set.keys.push_back(*key);
        return set;
    }
    for (const KeySource& source : sources) {
        switch (source.kind) {
        case KeySourceKind::file: add_key_file_or_die(set, source.value); break;
        case KeySourceKind::list: add_key_list_or_die(set, source.value); break;
        case KeySourceKind::text: add_key_text_or_die(set, source.value); break;
        }
    }
    return set;
}

}  // namespace tarnwick
