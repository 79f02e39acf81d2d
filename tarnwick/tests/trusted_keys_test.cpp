// The set of trusted public keys: the key list file's lines and refusals
// in-process, and key sets through the real binary (-p and -P repeated, -k),
// for -V picking the signature's key and for the closing check of -S.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_text.h"
#include "records.h"
#include "signing_fixture.h"
#include "test_keys.h"
#include "text.h"
#include "tool_runner.h"
#include "trusted_keys.h"

namespace tarnwick {

namespace {

// Reads `text` as a key list into `set`.
KeyListError read_list(const std::string& text, PublicKeySet& set, KeyListFault& fault)
{
    // Opened with "r", so the const_cast lets nothing write to `text`. The length is passed on its
    // own, so the NUL byte that one case puts inside a key line reaches the reader instead of
    // ending the list early.
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    // fmemopen may refuse a buffer of size 0, so the empty list is read from /dev/null, which
    // gives end of file at once.
    if (text.empty())
        file = std::fopen("/dev/null", "r");
    EXPECT_NE(file, nullptr);
    // `set` is passed through as it stands, neither cleared nor filled here, so a caller can read
    // several lists into one set and see what a refusal leaves behind.
    KeyListError error = read_public_key_list_stream(file, set, fault);
    std::fclose(file);
    return error;
}

// The key id of a public key's base64 text.
KeyId decode_key_id(const std::string& public_key_text)
{
    // The decoded record starts with a two-byte algorithm tag, and the key id follows it, hence
    // the offset of 2. The text must decode to at least 2 + key_id_size bytes, since nothing here
    // checks the length.
    KeyId key_id;
    std::memcpy(key_id.bytes, decode(public_key_text).data() + 2, key_id_size);
    return key_id;
}

// The reverse of decoding a key's text: the record's bytes are encoded just as they lie in memory.
// That lets a key held in a set be compared with the public_key_text it came from, and lets a test
// write list lines for records it fills in itself.
std::string record_text(const PublicKeyRecord& record)
{
    return encode(std::string(reinterpret_cast<const char*>(record_bytes(record)), sizeof record));
}

// Each case reads one list into a fresh set and checks four things: the error, the line blamed,
// the number of keys kept and, for an ambiguous id, the id reported.
TEST(KeyList, LinesAndRefusals)
{
    TempDir dir;
    const TestKeyPair one = make_test_key_pair(dir.path, "one", "pw");
    const TestKeyPair two = make_test_key_pair(dir.path, "two", "pw");
    // Only the first byte is given and the rest are zero. A fixed seed makes the twin a key of its
    // own, while its id is passed in separately and can therefore collide with the first key's.
    const uint8_t seed[test_key_seed_size] = {7};
    const KeyId shared_id = decode_key_id(one.public_key_text);
    const std::string one_record = decode(one.public_key_text);
    // Another key under the first one's key id.
    const TestKeyPair twin = make_test_key_pair_from_seed(dir.path, "twin", "pw", seed, shared_id);
    // A copy of a good record with one tag byte changed. Length, key id and key stay valid, so the
    // refusal can only come from the tag.
    std::string prehash_tag = one_record;
    prehash_tag[1] = 'D';
    const std::string k1 = one.public_key_text;
    const std::string k2 = two.public_key_text;
    const std::string one_file = read_file(one.public_key_path);
    const std::string two_file = read_file(two.public_key_path);
    const struct {
        const char* name;
        std::string list;
        KeyListError error;
        size_t line;
        size_t keys;  // in the set after the read
    } cases[] = {
        {"a public key file", one_file, KeyListError::none, 0, 1},
        {"public key files one after another", one_file + two_file, KeyListError::none, 0, 2},
        {"bare keys", k1 + "\n" + k2 + "\n", KeyListError::none, 0, 2},
        {"no final line end", k1 + "\n" + k2, KeyListError::none, 0, 2},
        {"CR LF", "# keys\r\n" + k1 + "\r\n\r\n" + k2 + "\r\n", KeyListError::none, 0, 2},
        {"blank lines", "\n \t\n" + k1 + "\n\n   \n", KeyListError::none, 0, 1},
        {"comments", "#\n# old key\nuntrusted comment:x\n" + k1 + "\n", KeyListError::none, 0, 1},
        {"long comment lines",
         "#" + std::string(5000, 'c') + "\nuntrusted comment: " + std::string(3000, 'c') + "\n" +
             k1 + "\n",
         KeyListError::none, 0, 1},
        {"the same key twice", k1 + "\n" + one_file, KeyListError::none, 0, 1},
        {"empty", "", KeyListError::no_key, 0, 0},
        {"comments only", "# nothing\n\nuntrusted comment: none\n", KeyListError::no_key, 0, 0},
        {"trailing blank", k1 + "\n" + k2 + " \n", KeyListError::not_base64, 2, 0},
        {"leading blank", " " + k1 + "\n", KeyListError::not_base64, 1, 0},
        {"indented comment", k1 + "\n  # no\n", KeyListError::not_base64, 2, 0},
        {"other comment prefix", "comment: x\n" + k1 + "\n", KeyListError::not_base64, 1, 0},
        {"overlong key line", k1 + std::string(100, 'A') + "\n", KeyListError::not_base64, 1, 0},
        {"NUL in a key line", k1.substr(0, 10) + std::string(1, '\0') + k1.substr(11) + "\n",
         KeyListError::not_base64, 1, 0},
        {"CR inside a key line", k1.substr(0, 10) + "\r" + k1.substr(10) + "\n",
         KeyListError::not_base64, 1, 0},
        {"41 bytes", "#\n" + encode(one_record.substr(0, 41)) + "\n", KeyListError::not_base64, 2,
         0},
        {"wrong tag", k1 + "\n" + encode(prehash_tag) + "\n",
         KeyListError::unsupported_signature_algorithm, 2, 0},
        {"one key id for two keys", k1 + "\n# twin\n" + twin.public_key_text + "\n",
         KeyListError::ambiguous_key_id, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PublicKeySet set;
        KeyListFault fault;
        fault.line = 99;
        EXPECT_EQ(read_list(c.list, set, fault), c.error);
        EXPECT_EQ(fault.line, c.line);
        EXPECT_EQ(set.keys.size(), c.keys);
        if (c.error == KeyListError::ambiguous_key_id) {
            EXPECT_TRUE(key_ids_equal(fault.key_id, shared_id));
        }
    }
}

// A refused list leaves the set as it was; a list is checked against the keys
// the set holds already.
TEST(KeyList, AddsToASetOnlyWhenTheWholeListIsTaken)
{
    // The set is filled first, and then three lists are read into it one after another. Each check
    // depends on what the earlier reads left, so their order matters.
    TempDir dir;
    const TestKeyPair one = make_test_key_pair(dir.path, "one", "pw");
    const TestKeyPair two = make_test_key_pair(dir.path, "two", "pw");
    const uint8_t seed[test_key_seed_size] = {9};
    const KeyId shared_id = decode_key_id(one.public_key_text);
    const TestKeyPair twin = make_test_key_pair_from_seed(dir.path, "twin", "pw", seed, shared_id);
    PublicKeySet set;
    KeyListFault fault;
    ASSERT_EQ(read_list(one.public_key_text + "\n", set, fault), KeyListError::none);
    ASSERT_EQ(set.keys.size(), 1u);
    EXPECT_EQ(read_list(two.public_key_text + "\n" + twin.public_key_text + "\n", set, fault),
              KeyListError::ambiguous_key_id);
    EXPECT_EQ(fault.line, 2u);
    EXPECT_EQ(set.keys.size(), 1u);
    // The same holds when a later line is malformed: the key read before it must not stay behind.
    EXPECT_EQ(read_list(two.public_key_text + "\nnot a key\n", set, fault),
              KeyListError::not_base64);
    EXPECT_EQ(set.keys.size(), 1u);
    // The second line repeats a key the set already holds, which is accepted and adds nothing. Two
    // lines thus take the set from 1 key to 2.
    EXPECT_EQ(read_list(two.public_key_text + "\n" + one.public_key_text + "\n", set, fault),
              KeyListError::none);
    ASSERT_EQ(set.keys.size(), 2u);
    // Keys keep the order in which they were added: the one held from the start stays at index 0
    // and the new one follows.
    EXPECT_EQ(record_text(set.keys[0]), one.public_key_text);
    EXPECT_EQ(record_text(set.keys[1]), two.public_key_text);
    // The lookup returns a pointer to the set's own element, not to a copy, so it must not be used
    // after the set is gone or its keys have moved. An id that none of the keys has gives null.
    EXPECT_EQ(find_trusted_key(set, shared_id), &set.keys[0]);
    EXPECT_EQ(find_trusted_key(set, KeyId{}), nullptr);
}

// The list is built one key over the limit, must be refused as a whole, and is then cut by one
// line and must be accepted in full.
TEST(KeyList, HoldsAtMost1024Keys)
{
    std::string list;
    PublicKeyRecord record = {};
    set_tag(record.signature_algorithm, tag_ed25519);
    // The `<=` is deliberate: it makes max_trusted_keys + 1 records. Ids run from 1 upwards and
    // are all different, so neither the duplicate rule nor the ambiguity rule can step in before
    // the limit does. The key byte below wraps after 256 records, which does no harm because the
    // ids still differ.
    for (unsigned i = 0; i <= max_trusted_keys; i++) {
        store_u64_le(record.key_id.bytes, i + 1);
        record.public_key[0] = static_cast<uint8_t>(i);
        list += record_text(record) + "\n";
    }
    PublicKeySet set;
    KeyListFault fault;
    EXPECT_EQ(read_list(list, set, fault), KeyListError::too_many_keys);
    // The line blamed is the first one that no longer fits, here the last of the list.
    EXPECT_EQ(fault.line, max_trusted_keys + 1);
    EXPECT_TRUE(set.keys.empty());
    // The search starts just before the final line end and so finds the end of the line before it.
    // For "a\nb\n", of size 4, it starts at 2, finds 1 and resizes to 2, leaving "a\n".
    list.resize(list.rfind('\n', list.size() - 2) + 1);  // one key less
    EXPECT_EQ(read_list(list, set, fault), KeyListError::none);
    EXPECT_EQ(set.keys.size(), max_trusted_keys);
}

// Key rotation: a verifier trusts the old and the new key; each signature is
// checked with the key whose id it names.
struct KeySets : Signing {
    // These initialisers need `dir`, which belongs to the Signing base and is therefore built
    // before them. The fixture's own `key` plays the new key.
    TestKeyPair old_key = make_test_key_pair(dir.path, "old", "pw");
    TestKeyPair stranger = make_test_key_pair(dir.path, "stranger", "pw");

    void SetUp() override
    {
        // One message for each key, so that a signature can be traced to its signer by file name.
        // A failed ASSERT in SetUp keeps the test body from running on missing signatures.
        write_file(dir / "by_new", "signed with the new key");
        write_file(dir / "by_old", "signed with the old key");
        write_file(dir / "by_stranger", "signed with another key");
        ASSERT_EQ(sign({"-t", "new", "-m", "by_new"}).status, 0);
        // The sign helper covers the fixture's key; the two other keys are used through run_tool,
        // with the secret key file named and the password given as input.
        ASSERT_EQ(run_tool({"-S", "-s", old_key.secret_key_path, "-t", "old", "-m", "by_old"},
                           "pw\n", dir.path)
                      .status,
                  0);
        ASSERT_EQ(
            run_tool({"-S", "-s", stranger.secret_key_path, "-m", "by_stranger"}, "pw\n", dir.path)
                .status,
            0);
        write_file(dir / "both.keys", "# release keys\n" + read_file(old_key.public_key_path) +
                                          "\n" + read_file(key.public_key_path));
    }
};

TEST_F(KeySets, TheSignaturesKeyIsPicked)
{
    // The two texts for the same failure: a set of several keys is described by its size, a set of
    // one by the id of its key.
    char none_of_two[300];
    std::snprintf(none_of_two, sizeof none_of_two,
                  "Signature key id in %s is %llX\nbut none of the 2 public keys has that key "
                  "id\n",
                  (dir / "by_stranger.tarnwick").c_str(), stranger.key_id);
    char one_key[300];
    std::snprintf(one_key, sizeof one_key,
                  "Signature key id in %s is %llX\nbut the key id in the public key is %llX\n",
                  (dir / "by_stranger.tarnwick").c_str(), stranger.key_id, key.key_id);
    // Equivalent ways to give the same two keys: files in both orders, inline texts, a list, a
    // list mixed with files. A plain public key file also works as a list. The last entry names
    // both keys twice and must still be reported as 2 public keys, so repeats are merged before
    // they are counted.
    const std::vector<std::vector<std::string>> key_options = {
        {"-p", old_key.public_key_path, "-p", key.public_key_path},
        {"-p", key.public_key_path, "-p", old_key.public_key_path},
        {"-P", old_key.public_key_text, "-P", key.public_key_text},
        {"-k", dir / "both.keys"},
        {"-k", old_key.public_key_path, "-p", key.public_key_path},
        {"-p", key.public_key_path, "-k", dir / "both.keys", "-p", old_key.public_key_path},
    };
    for (const auto& keys : key_options) {
        SCOPED_TRACE(testing::PrintToString(keys));
        // The key options go in front of the arguments, because names may follow -m up to the end
        // of the command line.
        auto with_keys = [&](std::vector<std::string> args) {
            args.insert(args.begin(), keys.begin(), keys.end());
            return verify(args);
        };
        ToolResult r = with_keys({"-m", dir / "by_new"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, verified("new"));
        r = with_keys({"-m", dir / "by_old"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, verified("old"));
        // The two messages need different keys, so one run has to choose the key for each
        // signature anew.
        r = with_keys({"-Q", "-m", "by_new", "by_old"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "by_new: new\nby_old: old\n");
        // An empty list stands for no extra option. With -q the refusal must read just the same.
        for (std::vector<std::string> quiet : {std::vector<std::string>{}, {"-q"}}) {
            quiet.insert(quiet.end(), {"-m", dir / "by_stranger"});
            r = with_keys(quiet);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, none_of_two);
            EXPECT_EQ(r.out, "");
        }
        // With several messages one failure does not hide the success before it: the good one is
        // reported on standard output, the bad one on standard error as a single line, and the
        // status is 1.
        r = with_keys({"-m", "by_old", "by_stranger"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "by_old: OK, trusted comment: old\n");
        EXPECT_EQ(r.err, "by_stranger: FAILED: Signature key id in by_stranger.tarnwick is " +
                             key_id_text(decode_key_id(stranger.public_key_text)) +
                             " but none of the 2 public keys has that key id\n");
    }
    // One key given twice, or a list of one, is a set of one: the message of a
    // single key.
    for (std::vector<std::string> keys :
         {std::vector<std::string>{"-p", key.public_key_path, "-p", key.public_key_path},
          {"-P", key.public_key_text, "-P", key.public_key_text},
          {"-k", key.public_key_path}}) {
        SCOPED_TRACE(testing::PrintToString(keys));
        keys.insert(keys.end(), {"-m", dir / "by_stranger"});
        ToolResult r = verify(keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, one_key);
    }
}

// Every refusal of a key set, before any file is read (the message files of
// these runs do not exist).
TEST_F(KeySets, RefusalsNameTheirSource)
{
    // The twin has the fixture key's id but is a different key, which is what makes a set holding
    // both ambiguous.
    const uint8_t seed[test_key_seed_size] = {3};
    const TestKeyPair twin = make_test_key_pair_from_seed(dir.path, "twin", "pw", seed,
                                                          decode_key_id(key.public_key_text));
    // A bare key line is fine in a -k list, but a file given with -p needs its comment line, so
    // this one is refused.
    write_file(dir / "short.pub", key.public_key_text + "\n");  // no comment line
    write_file(dir / "bad.keys", "# keys\n" + key.public_key_text + "\nnot a key\n");
    write_file(dir / "empty.keys", "# none yet\n");
    const std::string twin_id = key_id_text(decode_key_id(key.public_key_text));
    const std::string ambiguous = ": A different public key with the key id " + twin_id +
                                  " is already given: the key set is ambiguous\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-p", key.public_key_path, "-p", twin.public_key_path}, twin.public_key_path + ambiguous},
        {{"-P", key.public_key_text, "-P", twin.public_key_text},
         "-P " + twin.public_key_text + ambiguous},
        {{"-k", dir / "both.keys", "-p", twin.public_key_path}, twin.public_key_path + ambiguous},
        {{"-p", twin.public_key_path, "-k", dir / "both.keys"}, dir / "both.keys:6" + ambiguous},
        {{"-p", key.public_key_path, "-p", dir / "short.pub"},
         dir / "short.pub: Error while loading the public key file\n"},
        {{"-p", key.public_key_path, "-p", dir / "missing.pub"},
         dir / "missing.pub: No such file or directory\n"},
        {{"-P", key.public_key_text, "-P", "nope"},
         "-P nope: base64 conversion failed - was an actual public key given?\n"},
        {{"-k", dir / "bad.keys"},
         dir / "bad.keys:3: base64 conversion failed - was an actual public key given?\n"},
        {{"-k", dir / "empty.keys"}, dir / "empty.keys: The key list holds no public key\n"},
        {{"-k", dir / "missing.keys"}, dir / "missing.keys: No such file or directory\n"},
        {{"-k", dir / "both.keys", "-P", key.public_key_text},
         "A public key cannot be provided both inline and as a file\n"},
        {{"-P", key.public_key_text, "-p", key.public_key_path, "-p", old_key.public_key_path},
         "A public key cannot be provided both inline and as a file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        // Two messages are named, yet standard error must hold the key set's refusal alone, with
        // no line for either message.
        args.insert(args.end(), {"-m", dir / "missing", "other"});
        ToolResult r = verify(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The closing check of -S takes the key of the set that has the secret key's
// id, so the verifiers' list can be given to the signer.
TEST_F(KeySets, SigningChecksWithTheKeyOfTheSecretKeysId)
{
    // The twin has the secret key's id but cannot verify its signatures, so finding a key by id is
    // not enough for the closing check to pass.
    const uint8_t seed[test_key_seed_size] = {5};
    const TestKeyPair twin = make_test_key_pair_from_seed(dir.path, "twin", "pw", seed,
                                                          decode_key_id(key.public_key_text));
    write_file(dir / "m", "message");
    const std::string asked = "Password: \n";
    // Whether the text starts with `asked` shows when the run was refused: with it, the password
    // had been asked for; without it, the refusal came earlier. A set without the id and a set
    // with the wrong key under that id get different messages.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-k", dir / "both.keys"}, 0, asked},
        {{"-p", stranger.public_key_path, "-p", key.public_key_path}, 0, asked},
        {{"-P", old_key.public_key_text, "-P", key.public_key_text}, 0, asked},
        {{"-p", old_key.public_key_path, "-p", stranger.public_key_path},
         2,
         asked + "None of the 2 public keys has the secret key's key id " +
             key_id_text(decode_key_id(key.public_key_text)) + ": verification would fail\n"},
        {{"-p", twin.public_key_path, "-p", stranger.public_key_path},
         2,
         asked + "Verification would fail with the given public key\n"},
        // Before the password: the key set, and a signature over a key list.
        {{"-p", key.public_key_path, "-p", twin.public_key_path},
         2,
         twin.public_key_path + ": A different public key with the key id " +
             key_id_text(decode_key_id(key.public_key_text)) +
             " is already given: the key set is ambiguous\n"},
        {{"-k", dir / "both.keys", "-x", dir / "both.keys"},
         2,
         dir / "both.keys: The signature would replace the public key file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Removes what an earlier successful case left; otherwise the file_exists check below
        // could see an old signature.
        std::remove((dir / "m.tarnwick").c_str());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-m", "m"});
        ToolResult r = sign(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // A refusal must leave no signature file, even when it comes after the password.
        EXPECT_EQ(file_exists(dir / "m.tarnwick"), c.status == 0);
    }
}

}  // namespace

}  // namespace tarnwick
