// read_public_key_list_stream, the key list reader, on any file content, into
// an empty set and into a set that holds one key already (so that a list can
// clash with a key given before it). Checked, against the documented format:
// - only the codes a stream can cause;
// - a refused list leaves the set as it was, and names a line of the input
//   that is no blank or comment line (or none, for no_key);
// - an accepted list keeps the keys the set held, first and in order, adds at
//   most max_trusted_keys in all, each with the tag "Ed" and no two with one
//   key id; and every line that is no blank or comment line is, less a CR
//   that ends it, the base64 text of a key of the set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "input_stream.h"
#include "records.h"
#include "trusted_keys.h"

using namespace tarnwick;

namespace {

// The input's lines as the format has them: split at each LF, the last one
// kept when it has bytes.
std::vector<std::string_view> lines_of(std::string_view input)
{
    std::vector<std::string_view> lines;
    while (!input.empty()) {
        size_t end = input.find('\n');
        lines.push_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    return lines;
}

bool is_blank(std::string_view line)
{
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool is_comment(std::string_view line)
{
    return (!line.empty() && line[0] == '#') || line.substr(0, 18) == "untrusted comment:";
}

std::string text_of(const PublicKeyRecord& key)
{
    char text[base64_encoded_capacity(sizeof key)];
    FUZZ_CHECK(base64_encode(text, sizeof text, record_bytes(key), sizeof key) != nullptr);
    return text;
}

bool same_keys(const PublicKeySet& first, const PublicKeySet& second)
{
    return first.keys.size() == second.keys.size() &&
           (first.keys.empty() || std::memcmp(first.keys.data(), second.keys.data(),
                                              first.keys.size() * sizeof(PublicKeyRecord)) == 0);
}

void check_list(const uint8_t* data, size_t size, const PublicKeySet& before)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> lines = lines_of(input);
    fuzz::InputStream file(data, size);
    PublicKeySet set = before;
    KeyListFault fault;
    KeyListError error = read_public_key_list_stream(file.get(), set, fault);
    if (error != KeyListError::none) {
        FUZZ_CHECK(error == KeyListError::not_base64 ||
                   error == KeyListError::unsupported_signature_algorithm ||
                   error == KeyListError::ambiguous_key_id ||
                   error == KeyListError::too_many_keys || error == KeyListError::no_key);
        FUZZ_CHECK(same_keys(set, before));
        if (error == KeyListError::no_key) {
            FUZZ_CHECK(fault.line == 0);
        } else {
            FUZZ_CHECK(fault.line >= 1 && fault.line <= lines.size());
            std::string_view line = lines[fault.line - 1];
            FUZZ_CHECK(!is_blank(line) && !is_comment(line));
        }
        return;
    }
    FUZZ_CHECK(set.keys.size() >= before.keys.size() && set.keys.size() <= max_trusted_keys);
    FUZZ_CHECK(before.keys.empty() ||
               std::memcmp(set.keys.data(), before.keys.data(),
                           before.keys.size() * sizeof(PublicKeyRecord)) == 0);
    std::vector<std::string> texts;
    for (size_t i = 0; i < set.keys.size(); i++) {
        FUZZ_CHECK(tag_equals(set.keys[i].signature_algorithm, tag_ed25519));
        for (size_t j = 0; j < i; j++) {
            FUZZ_CHECK(!key_ids_equal(set.keys[i].key_id, set.keys[j].key_id));
        }
        texts.push_back(text_of(set.keys[i]));
    }
    bool any_key = false;
    for (std::string_view line : lines) {
        if (is_blank(line) || is_comment(line)) {
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        bool found = false;
        for (const std::string& text : texts) {
            found = found || line == text;
        }
        FUZZ_CHECK(found);
        any_key = true;
    }
    FUZZ_CHECK(any_key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check_list(data, size, PublicKeySet());
    // A key given before the list: the key id 1, a public key of ones.
    PublicKeySet one;
    PublicKeyRecord key = {};
    set_tag(key.signature_algorithm, tag_ed25519);
    store_u64_le(key.key_id.bytes, 1);
    std::memset(key.public_key, 1, sizeof key.public_key);
    one.keys.push_back(key);
    check_list(data, size, one);
    return 0;
}
