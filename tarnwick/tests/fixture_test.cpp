// The committed fixtures (fixtures/README.md tells how they were made), through
// the real binary: the signatures verify with the public key file and with its
// inline text; signing the message again with the committed key gives the same
// bytes; copies with the message or the trusted comment changed are refused.
// A change of file format or of primitive fails here before it reaches users'
// files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_text.h"
#include "records.h"
#include "tool_runner.h"

namespace tarnwick {
namespace {

const std::string fixtures = TARNWICK_FIXTURES;
const std::string fixture_password = "fixture password\n";
// The inline form of fixtures/fixture.pub, as -G prints it.
const std::string fixture_public_key = "RWRxsV4JNkWaQNlaHdsRd8O2dggm4GZwS8wo5HZPGD+bLmbRWaf4iMYP";

struct FixtureSignature {
    const char* file;                // in fixtures/
    std::vector<std::string> flags;  // the options it was signed with besides -s, -m and -x
    std::string trusted_comment;
};

const FixtureSignature fixture_signatures[] = {
    {"message.whole.tarnwick",
     {"-t", "timestamp:1700000000\tfile:message"},
     "timestamp:1700000000\tfile:message"},
    {"message.prehashed.tarnwick",
     {"-H", "-c", "prehashed fixture", "-t", "prehashed with BLAKE2b-512, then signed"},
     "prehashed with BLAKE2b-512, then signed"},
};

ToolResult verify(const std::string& message, const std::string& signature,
                  std::vector<std::string> key)
{
    std::vector<std::string> args = {"-V", "-m", message, "-x", signature};
    args.insert(args.end(), key.begin(), key.end());
    return run_tool(args);
}

// The signature file with the second byte of its record's tag changed between
// "d" and "D".
std::string switch_tag(const std::string& signature_file)
{
    const std::string line = line_of(signature_file, 1);
    uint8_t record[signature_record_size];
    size_t length = 0;
    if (base64_decode(record, sizeof record, line.c_str(), line.size(), &length) == nullptr ||
        length != sizeof record) {
        ADD_FAILURE() << "no signature record in " << signature_file;
        return signature_file;
    }
    record[1] ^= 'd' ^ 'D';
    char text[base64_encoded_capacity(signature_record_size)];
    base64_encode(text, sizeof text, record, sizeof record);
    return replace_line(signature_file, 1, text);
}

TEST(Fixtures, VerifyWithTheKeyFileAndTheInlineKey)
{
    for (const FixtureSignature& s : fixture_signatures) {
        SCOPED_TRACE(s.file);
        for (const std::vector<std::string>& key : {
                 std::vector<std::string>{"-p", fixtures + "/fixture.pub"},
                 std::vector<std::string>{"-P", fixture_public_key},
             }) {
            SCOPED_TRACE(key[0]);
            ToolResult r = verify(fixtures + "/message", fixtures + "/" + s.file, key);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "Signature and comment signature verified\nTrusted comment: " +
                                 s.trusted_comment + "\n");
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(Fixtures, SigningAgainGivesTheSameBytes)
{
    TempDir dir;
    for (const FixtureSignature& s : fixture_signatures) {
        SCOPED_TRACE(s.file);
        std::vector<std::string> args = {
            "-S", "-s", fixtures + "/fixture.key", "-m", fixtures + "/message", "-x", dir / s.file};
        args.insert(args.end(), s.flags.begin(), s.flags.end());
        ToolResult r = run_tool(args, fixture_password, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / s.file), read_file(fixtures + "/" + s.file));
    }
}

TEST(Fixtures, ForgedCopiesAreRefused)
{
    TempDir dir;
    const std::string message = read_file(fixtures + "/message");
    ASSERT_FALSE(message.empty());
    // One byte of the message changed: the last one, a full stop becomes a comma.
    std::string forged_message = message;
    forged_message.back() = ',';
    write_file(dir / "forged-message", forged_message);

    for (const FixtureSignature& s : fixture_signatures) {
        SCOPED_TRACE(s.file);
        const std::string signature_path = fixtures + "/" + s.file;
        const std::string signature = read_file(signature_path);
        // One byte of the trusted comment changed: its first letter, upper case.
        std::string forged_comment = signature;
        size_t comment = forged_comment.find("\ntrusted comment: ") + 18;
        forged_comment[comment] = static_cast<char>(forged_comment[comment] - 'a' + 'A');
        write_file(dir / "forged-comment", forged_comment);
        // The algorithm tag switched between "Ed" and "ED": a whole-file
        // signature offered as a prehashed one, and the reverse.
        write_file(dir / "switched-tag", switch_tag(signature));

        ToolResult r = verify(dir / "forged-message", signature_path, {"-P", fixture_public_key});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Signature verification failed\n");
        r = verify(fixtures + "/message", dir / "forged-comment", {"-P", fixture_public_key});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Comment signature verification failed\n");
        r = verify(fixtures + "/message", dir / "switched-tag", {"-P", fixture_public_key});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Signature verification failed\n");
    }
}

}  // namespace
}  // namespace tarnwick
