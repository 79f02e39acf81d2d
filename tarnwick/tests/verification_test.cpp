// verify_against_keys and verify_content_against_keys in-process: every
// outcome as a result, without exiting, with the texts -V shows for it, and the
// verified bytes handed on only where they are the ones checked.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "file_text.h"
#include "key_loading.h"
#include "message_loading.h"
#include "records.h"
#include "signing_fixture.h"
#include "test_keys.h"
#include "tool_runner.h"
#include "trusted_keys.h"
#include "verification.h"

namespace tarnwick {

namespace {

// Adds a second key pair to the signing fixture and builds key sets directly from key texts,
// without running the binary.
struct VerifyAgainstKeys : Signing {
    TestKeyPair other = make_test_key_pair(dir.path, "other", "pw");

    // Keys are added in the order given, which the test relies on when it expects the signer's key
    // at index 1. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    PublicKeySet set_of(const std::vector<const TestKeyPair*>& pairs)
    {
        PublicKeySet set;
        for (const TestKeyPair* pair : pairs) {
            PublicKeyRecord record;
            EXPECT_EQ(parse_public_key_text(pair->public_key_text.c_str(), record),
                      KeyFileError::none);
            EXPECT_EQ(add_trusted_key(set, record), KeySetError::none);
        }
        return set;
    }
};

TEST_F(VerifyAgainstKeys, EveryOutcomeIsAResult)
{
    const std::string content = "the list\n";
    // signed_file returns the signature file's text, which is reused below to pair a good
    // signature with other content.
    const std::string whole = signed_file("whole", content, {"-t", "w"});
    signed_file("prehashed", content, {"-H", "-t", "p"});
    write_file(dir / "tampered", content);
    write_file(dir / "tampered.tarnwick", whole);
    // Only one letter differs and the length is the same, so the change can be noticed only by
    // checking the signature.
    write_file(dir / "tampered", "the lisT\n");
    write_file(dir / "comment", content);
    // Only the trusted comment changes, from "w" to "W". The message still matches its signature,
    // so the failure must be reported as the comment's.
    write_file(dir / "comment.tarnwick", replace_line(whole, 2, "trusted comment: W"));
    write_file(dir / "unsigned", content);
    // This file exists but has no content. The outcome is the same as for a missing file, but the
    // text differs.
    write_file(dir / "empty.tarnwick", "");
    // The signer comes second, so taking the first key instead of looking up the id would fail.
    // The other set lacks the signer altogether.
    const PublicKeySet both = set_of({&other, &key});
    const PublicKeySet stranger = set_of({&other});
    char foreign[300];
    std::snprintf(foreign, sizeof foreign,
                  "Signature key id in %s is %llX\nbut the key id in the public key is %llX\n",
                  (dir / "whole.tarnwick").c_str(), key.key_id, other.key_id);
    // The status falls into three groups: 0 for verified, 1 when the signature was read but does
    // not hold or its key is not trusted, 2 when a file could not be read. The case without a
    // message uses a good signature from a trusted key, so only the message can be at fault.
    const struct {
        const char* name;
        const PublicKeySet* keys;
        std::string message;
        std::string signature;
        VerificationOutcome outcome;
        int status;
        std::string text;
    } cases[] = {
        {"whole", &both, "whole", "whole.tarnwick", VerificationOutcome::verified, 0, ""},
        {"prehashed", &both, "prehashed", "prehashed.tarnwick", VerificationOutcome::verified, 0,
         ""},
        {"a key not trusted", &stranger, "whole", "whole.tarnwick",
         VerificationOutcome::key_not_trusted, 1, foreign},
        {"tampered", &both, "tampered", "tampered.tarnwick", VerificationOutcome::signature_invalid,
         1, "Signature verification failed\n"},
        {"tampered comment", &both, "comment", "comment.tarnwick",
         VerificationOutcome::comment_signature_invalid, 1,
         "Comment signature verification failed\n"},
        {"no signature file", &both, "unsigned", "unsigned.tarnwick",
         VerificationOutcome::signature_unreadable, 2,
         dir / "unsigned.tarnwick: No such file or directory\n"},
        {"empty signature file", &both, "unsigned", "empty.tarnwick",
         VerificationOutcome::signature_unreadable, 2, "Error while reading the signature file\n"},
        {"no message", &both, "missing", "whole.tarnwick", VerificationOutcome::message_unreadable,
         2, dir / "missing: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = dir / c.message;
        const std::string signature = dir / c.signature;
        VerificationResult r = verify_against_keys(*c.keys, message.c_str(), signature.c_str());
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(verification_status(r.outcome), c.status);
        // The text is built from the result together with the same keys and paths, since it may
        // name the files and the ids. For a verified result it is empty.
        EXPECT_EQ(verification_refusal_text(r, *c.keys, message.c_str(), signature.c_str()),
                  c.text);
        // The key is set on success only, so a caller must look at the outcome before using it.
        EXPECT_EQ(r.key != nullptr, c.outcome == VerificationOutcome::verified);
        if (c.outcome == VerificationOutcome::verified) {
            EXPECT_TRUE(key_ids_equal(r.key->key_id, both.keys[1].key_id));
            EXPECT_EQ(r.signature.trusted_comment, c.message == "whole" ? "w" : "p");
        }
        // Only a whole message's verified bytes are handed on.
        const bool holds_content = c.outcome == VerificationOutcome::verified && !r.prehashed;
        // The prehashed case is verified too but carries no bytes, so null here does not mean
        // failure.
        EXPECT_EQ(r.data.bytes != nullptr, holds_content);
        if (holds_content) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.bytes), r.data.length),
                      content);
        }
        // The same from memory, where the signature file can be read.
        if (c.outcome != VerificationOutcome::signature_unreadable &&
            c.outcome != VerificationOutcome::message_unreadable) {
            // The span below only points into this string, which must therefore stay alive during
            // the call.
            const std::string held = read_file(message);
            VerificationResult m = verify_content_against_keys(
                *c.keys,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(held.data()),
                                         held.size()),
                signature.c_str());
            EXPECT_EQ(m.outcome, c.outcome);
            // No bytes are handed back even on success: the caller already holds the content it
            // passed in.
            EXPECT_EQ(m.data.bytes, nullptr);
        }
    }
    // A mapped verification hands nothing on; content in memory that is not
    // the signed content fails.
    const std::string whole_path = dir / "whole";
    const std::string whole_signature = dir / "whole.tarnwick";
    // The same files gave their bytes with the default access above, so only the access mode makes
    // the difference here.
    VerificationResult mapped = verify_against_keys(both, whole_path.c_str(),
                                                    whole_signature.c_str(), MessageAccess::mapped);
    EXPECT_EQ(mapped.outcome, VerificationOutcome::verified);
    EXPECT_EQ(mapped.data.bytes, nullptr);
    const std::string changed = "the list!\n";
    // Here the prehashed signature is used, so the refusal of changed content is also tested for
    // that kind. The signature file itself is intact and its key trusted, which leaves the added
    // "!" as the only cause.
    VerificationResult other_content = verify_content_against_keys(
        both,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(changed.data()), changed.size()),
        (dir / "prehashed.tarnwick").c_str());
    EXPECT_EQ(other_content.outcome, VerificationOutcome::signature_invalid);
}

}  // namespace

}  // namespace tarnwick
