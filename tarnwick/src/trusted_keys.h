// The set of public keys a verification trusts: the keys of public key files
// (-p), key list files (-k) and base64 texts (-P), each key once, no two of
// them with one key id; and the key list file's format.
//
// A key list is text, one public key per line: the base64 text of a public key
// record, as the second line of a public key file holds it, ended by LF or
// CR LF (the last line may lack it). A line that is empty or holds only blanks,
// tabs and CRs, a line starting with '#' and a line starting with "untrusted
// comment:" are ignored; every other line must be a key. So a public key file
// as tarnwick (or signify) writes it is a list of one key, and public key files
// put one after another are a list of their keys.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <vector>

#include "records.h"

namespace tarnwick {

// At most this many distinct keys in one set: a key list cannot make a run
// allocate without bound, and picking a key by its id stays cheap.
inline constexpr size_t max_trusted_keys = 1024;

struct PublicKeySet {
    std::vector<PublicKeyRecord> keys;  // in the order first given, each key once
};

// Why a key was not added to a set.
enum class KeySetError {
    none,
    ambiguous_key_id,  // another key of the set has its key id
    too_many_keys,     // the set holds max_trusted_keys already
};

// Adds `key` to the set: none also when the same key (id and public key) is in
// it already, which leaves the set as it is.
KeySetError add_trusted_key(PublicKeySet& set, const PublicKeyRecord& key);
// The key of the set with the key id, or null.
const PublicKeyRecord* find_trusted_key(const PublicKeySet& set, const KeyId& key_id);

// Why a key list was refused, in the order the checks run. With open_failed,
// read_failed and close_failed, errno tells why.
enum class KeyListError {
    none,
    open_failed,
    read_failed,
    close_failed,
    not_base64,  // a line that is no comment and not the base64 text of one record
    unsupported_signature_algorithm,
    ambiguous_key_id,
    too_many_keys,
    no_key,  // no line of the list is a key
};

// Where a refused key list is at fault.
struct KeyListFault {
    size_t line = 0;  // the line's number, from 1; 0 when no one line is
    KeyId key_id{};   // with ambiguous_key_id: the key id two keys would share
};

// Reads a key list from where the stream stands to its end and adds its keys
// to `set`. On success returns none; otherwise leaves `set` as it was and
// returns why, and `fault` tells where (no_key and a failed open, read or
// close are at no one line). Never exits, so it can be tested and fuzzed
// in-process; never open_failed or close_failed.
KeyListError read_public_key_list_stream(FILE* file, PublicKeySet& set, KeyListFault& fault);
// The same for the key list file at `path`.
KeyListError read_public_key_list(const char* path, PublicKeySet& set, KeyListFault& fault);

// One public key option of the command line, as given.
enum class KeySourceKind {
    file,  // -p: a public key file
    list,  // -k: a key list file
    text,  // -P: a public key's base64 text
};
struct KeySource {
    KeySourceKind kind = KeySourceKind::file;
    const char* value = nullptr;
};

// The set of keys the sources give, in their order, or the refusal as the user
// sees it (status 2). Texts cannot be combined with files ("A public key cannot
// be provided both inline and as a file"); none at all is "A public key is
// required". One public key file or one text alone is read and refused with
// the texts of a single key, which name no file; with several sources, or a
// key list, each refusal names its source: "<path>: ", "<path>:<line>: " or
// "-P <text>: " before the text.
PublicKeySet load_public_key_set_or_die(std::span<const KeySource> sources);

}  // namespace tarnwick
