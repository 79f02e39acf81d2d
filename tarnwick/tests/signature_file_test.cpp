// The signature file's reader and writer: the reader's codes on every kind of
// damaged file (it never exits), its line limits through -V, and what the
// writer writes reading back as it was.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_text.h"
#include "records.h"
#include "signature_file.h"
#include "signing_fixture.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

using SignatureFileReading = Signing;

// The reader behind those messages returns a code, never exits, and leaves a
// cleared result behind a refusal.
TEST_F(SignatureFileReading, ReturnsCodesAndClearsARefusedResult)
{
    // A signature file has four lines, counted from 0: untrusted comment, signature record,
    // trusted comment, global signature. The damaged cases change or drop part of this good text,
    // so each expected code can be tied to that part.
    const std::string good = signed_file("m", "the message", {"-H", "-t", "trusted text"});
    std::string bad_tag = decode(line_of(good, 1));
    // The decoded record starts with its two-byte algorithm tag. Changing one byte and encoding
    // again keeps the line valid base64 of the same length, so the tag check is what has to refuse
    // it.
    bad_tag[1] = 'X';
    const std::string sig = dir / "m.tarnwick";
    // In "three lines" the backward search starts at size - 2 to skip the final line end, and the
    // + 1 keeps the one it finds: in "a\nb\nc\nd\n", 8 characters, it starts at 6, stops at 5 and
    // keeps the first 6. A file that ends after the signature line has a code of its own, while an
    // empty one and one without its last line share missing_line.
    const struct {
        const char* name;
        std::string file;  // "-": no file
        SignatureFileError error;
    } cases[] = {
        {"good", good, SignatureFileError::none},
        {"missing", "-", SignatureFileError::open_failed},
        {"empty", "", SignatureFileError::missing_line},
        {"untrusted prefix", replace_line(good, 0, "untrusted comment:x"),
         SignatureFileError::untrusted_prefix},
        {"two lines", line_of(good, 0) + "\n" + line_of(good, 1) + "\n",
         SignatureFileError::missing_trusted_comment},
        {"trusted prefix", replace_line(good, 2, "trusted comment:x"),
         SignatureFileError::trusted_prefix},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1),
         SignatureFileError::missing_line},
        {"signature line", replace_line(good, 1, "nope"), SignatureFileError::signature_not_base64},
        {"tag", replace_line(good, 1, encode(bad_tag)),
         SignatureFileError::unsupported_signature_algorithm},
        {"global signature line", replace_line(good, 3, "nope"),
         SignatureFileError::global_signature_not_base64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file == "-") {
            // The good case runs first and leaves a file at this path, so it must go for the open
            // to fail.
            std::remove(sig.c_str());
        } else {
            write_file(sig, c.file);
        }
        SignatureFile read;
        // The nonzero fill gives the all-zero check below its meaning: a reader that left a
        // refused result untouched would leave 0xAA bytes behind.
        std::memset(&read, 0xAA, sizeof read);
        ASSERT_EQ(read_signature_file(sig.c_str(), read), c.error);
        if (c.error == SignatureFileError::none) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(&read.record), sizeof read.record),
                      decode(line_of(good, 1)));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(read.global_signature), 64),
                      decode(line_of(good, 3)));
            EXPECT_STREQ(read.trusted_comment, "trusted text");
        } else {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&read);
            EXPECT_TRUE(std::all_of(bytes, bytes + sizeof read, [](uint8_t b) { return b == 0; }));
        }
        if (c.file == "-") {
            continue;
        }
        // The reader on an open stream (what the fuzz target drives) agrees.
        FILE* file = std::fopen(sig.c_str(), "r");
        ASSERT_NE(file, nullptr);
        SignatureFile from_stream;
        std::memset(&from_stream, 0xAA, sizeof from_stream);
        EXPECT_EQ(read_signature_stream(file, from_stream), c.error);
        std::fclose(file);
        // Both results started from the same fill, so comparing the whole struct holds even for
        // bytes that neither call writes.
        EXPECT_EQ(std::memcmp(&from_stream, &read, sizeof read), 0);
    }
}

// Signature files written here with a raw key pair, for trusted comments the
// signer refuses to write.
TEST_F(SignatureFileReading, TrustedCommentLimits)
{
    uint8_t public_key[32], secret_key[64], key_id[8];
    crypto_sign_keypair(public_key, secret_key);
    randombytes_buf(key_id, sizeof key_id);
    // The tag, key id and public key make 2 + 8 + 32 = 42 bytes, which encode to the 56 characters
    // passed to -P.
    std::string public_record = "Ed" + std::string(reinterpret_cast<char*>(key_id), 8) +
                                std::string(reinterpret_cast<char*>(public_key), 32);
    const std::string message = "raw";
    write_file(dir / "m", message);
    // `trusted_line` goes into the file as it stands, while `covered` is the comment text the
    // global signature is made over. They are separate so that the CR case can show
    // "before\rafter" and sign just "before".
    auto signature_file = [&](const std::string& trusted_line, const std::string& covered) {
        uint8_t signature[64], global[64];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(message.data()),
                             message.size(), secret_key);
        // The global signature covers the 64 signature bytes followed by the comment text, without
        // the "trusted comment: " prefix or the line end.
        std::string buffer = std::string(reinterpret_cast<char*>(signature), 64) + covered;
        crypto_sign_detached(global, nullptr, reinterpret_cast<const uint8_t*>(buffer.data()),
                             buffer.size(), secret_key);
        std::string record = "Ed" + std::string(reinterpret_cast<char*>(key_id), 8) +
                             std::string(reinterpret_cast<char*>(signature), 64);
        return "untrusted comment: raw\n" + encode(record) + "\n" + trusted_line + "\n" +
               encode(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
    };
    // The prefix is 17 characters, so 8173 more make a line of 8190, or 8192 bytes with its line
    // end and a terminating null. One character more is refused, and the user sees the base64
    // message although both signatures are valid.
    const struct {
        const char* name;
        std::string file;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"8173",
         signature_file("trusted comment: " + std::string(8173, 'c'), std::string(8173, 'c')), 0,
         verified(std::string(8173, 'c')), ""},
        {"8174",
         signature_file("trusted comment: " + std::string(8174, 'c'), std::string(8174, 'c')), 2,
         "", "base64 conversion failed - was an actual signature given?\n"},
        {"cut at a CR", signature_file("trusted comment: before\rafter", "before"), 0,
         verified("before"), ""},
        {"empty", signature_file("trusted comment: ", ""), 0, verified(""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "m.tarnwick", c.file);
        // Passing -P stops the fixture from adding its own key file, which does not match the raw
        // key used here.
        ToolResult r = verify({"-m", dir / "m", "-P", encode(public_record)});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Every line the writer writes reads back as it was, the trusted comment at
// its longest too (longer than one formatted write holds).
TEST(SignatureFileWriting, ReadsBackAsWritten)
{
    TempDir dir;
    const std::string path = dir / "m.tarnwick";
    SignatureRecord record;
    randombytes_buf(record_bytes(record), sizeof record);
    // The tag is set after the random fill, which would otherwise overwrite it and make the reader
    // refuse the record.
    set_tag(record.signature_algorithm, tag_ed25519_prehashed);
    uint8_t global_signature[global_signature_size];
    // Random bytes will do as a signature here, because the reader decodes the line and does not
    // verify it.
    randombytes_buf(global_signature, sizeof global_signature);
    for (const std::string& comment :
         {std::string(), std::string("timestamp:0\tfile:m"), std::string(8173, 't')}) {
        write_signature_file(path.c_str(), "from the test", record, comment.c_str(),
                             global_signature);
        const std::string text = read_file(path);
        EXPECT_EQ(line_of(text, 0), "untrusted comment: from the test");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
        SignatureFile read;
        ASSERT_EQ(read_signature_file(path.c_str(), read), SignatureFileError::none);
        EXPECT_EQ(std::memcmp(&read.record, &record, sizeof record), 0);
        EXPECT_EQ(std::memcmp(read.global_signature, global_signature, sizeof global_signature), 0);
        EXPECT_EQ(read.trusted_comment, comment);
    }
}

}  // namespace

}  // namespace tarnwick
