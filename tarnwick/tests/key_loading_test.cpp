// Loading of public and secret key files and of inline public keys: every
// refusal with its text, in its order.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "file_text.h"
#include "key_loading.h"
#include "records.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

// Every wrong length, stray character or overlong line in the tests below ends in one of these two
// texts. They differ only in the word public or secret, so comparing the whole error output also
// shows which loader refused.
const std::string public_base64_message =
    "base64 conversion failed - was an actual public key given?\n";
const std::string secret_base64_message =
    "base64 conversion failed - was an actual secret key given?\n";

// The length is passed explicitly because records hold zero bytes, and a string built from a bare
// pointer would stop at the first one. The result carries the whole record, so two records compare
// equal only if every byte matches.
template <class Record> std::string bytes_of(const Record& record)
{
    return std::string(reinterpret_cast<const char*>(record_bytes(record)), sizeof record);
}

// The parameter is a reference, so a char array keeps its full size here. The wipe check on
// key_line further down therefore covers the whole buffer and not just the width of a pointer.
template <class Record> bool all_zero(const Record& record)
{
    return bytes_of(record) == std::string(sizeof record, '\0');
}

// Every row ends with status 2, including those with a good key, so the error text alone tells
// acceptance from refusal.
TEST(PublicKeyLoading, FileAndInlineCases)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    const std::string key_line = key.public_key_text;
    std::string record = decode(key_line);
    // Only byte 1 changes, which lies in the signature algorithm tag at the front of the record.
    // Length and encoding stay valid, so the refusal can come only from the tag check.
    std::string prehash_tag = record;
    prehash_tag[1] = 'D';
    // The loader succeeded when the run goes on to the missing signature file.
    const std::string loaded = dir / "m.tarnwick: No such file or directory\n";
    // Encoded length alone does not prove a good key. A full record is 42 bytes and encodes to 56
    // characters, but 41 bytes also give 56 (14 groups of 4, the last one padded), so that row
    // needs a check on the decoded size. The inline rows step one group up and down: 43 bytes give
    // 60 characters, 39 give 52. Blanks, tabs and an inline LF after the key are refused, while a
    // CR LF line end in a file is accepted.
    const struct {
        const char* name;
        std::string file;  // empty: use -P with `text`
        std::string text;
        std::string err;
    } cases[] = {
        {"any first line", "not a comment at all\n" + key_line + "\n", "", loaded},
        {"CR LF", "c\r\n" + key_line + "\r\n", "", loaded},
        {"no final line end", "c\n" + key_line, "", loaded},
        {"trailing blank", "c\n" + key_line + " \n", "", public_base64_message},
        {"trailing tab", "c\n" + key_line + "\t\n", "", public_base64_message},
        {"only the key line", key_line + "\n", "", "Error while loading the public key file\n"},
        {"empty file", "", "", "Error while loading the public key file\n"},
        {"overlong first line", std::string(1100, 'c') + "\n" + key_line + "\n", "",
         public_base64_message},
        {"41 bytes", "c\n" + encode(record.substr(0, 41)) + "\n", "", public_base64_message},
        {"wrong tag", "c\n" + encode(prehash_tag) + "\n", "", "Unsupported signature algorithm\n"},
        {"inline", "", key_line, loaded},
        {"inline trailing blank", "", key_line + " ", public_base64_message},
        {"inline trailing LF", "", key_line + "\n", public_base64_message},
        {"inline empty", "", "", public_base64_message},
        {"inline 43 bytes (60 characters)", "", encode(record + "x"), public_base64_message},
        {"inline 39 bytes (52 characters)", "", encode(record.substr(0, 39)),
         public_base64_message},
        {"inline wrong tag", "", encode(prehash_tag), "Unsupported signature algorithm\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither the message nor its signature is ever created in this directory. A run whose key
        // is accepted must therefore stop at the signature, which is reported before the missing
        // message.
        std::vector<std::string> args = {"-V", "-m", dir / "m"};
        // An empty file field is not enough to choose -P, because the "empty file" row really
        // means a key file without content. The row's name decides, so a new inline case must have
        // a name that starts with "inline".
        bool inline_key = c.file.empty() && std::string(c.name).rfind("inline", 0) == 0;
        if (inline_key) {
            // The text stays an argument of its own even when it is empty, so "inline empty" tests
            // an empty key and not a missing option value.
            args.insert(args.end(), {"-P", c.text});
        } else {
            write_file(dir / "case.pub", c.file);
            args.insert(args.end(), {"-p", dir / "case.pub"});
        }
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The expected error text also fixes when a refusal happens. Without a leading "Password: " the
// file was turned down before the prompt; with it, the failure came after the password was asked
// for.
TEST(SecretKeyLoading, RefusalsInOrder)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    const std::string file = read_file(key.secret_key_path);
    const std::string comment = line_of(file, 0);
    const std::string record = decode(line_of(file, 1));
    // The lambdas below write at fixed offsets into copies of this string, so a record of another
    // size must stop the test before they index it.
    ASSERT_EQ(record.size(), secret_key_record_size);
    // The change is made on a copy, so each row differs from the valid file in one byte only. No
    // checksum has to be recomputed, because the tag checks refuse the file before anything is
    // decrypted.
    auto with_byte = [&](size_t offset, char value) {
        std::string changed = record;
        changed[offset] = value;
        return comment + "\n" + encode(changed) + "\n";
    };
    // Stored limits: a key file sets how long the derivation runs and how much
    // it allocates, so none above what sealing writes is let through.
    auto with_limits = [&](uint64_t ops, uint64_t mem) {
        std::string changed = record;
        // The limits are stored with the lowest byte first: each step shifts the next byte down
        // and the cast keeps only that one. For example, 33554433 is 0x02000001 and is written as
        // 01 00 00 02 followed by four zero bytes.
        for (int i = 0; i < 8; i++) {
            changed[offsetof(SecretKeyRecord, ops_limit) + i] = static_cast<char>(ops >> (8 * i));
            changed[offsetof(SecretKeyRecord, mem_limit) + i] = static_cast<char>(mem >> (8 * i));
        }
        return comment + "\n" + encode(changed) + "\n";
    };
    // The bounds are inclusive. The rows below refuse 33554433 operations and 1073741825 bytes,
    // while the last part of this test uses both maxima exactly and gets as far as the derivation.
    const std::string limits_message =
        "The secret key's key derivation limits are too high (at most 33554432 operations and "
        "1073741824 bytes of memory)\n";
    // A wrong password also produces this whole text, "done" included, because the mismatch shows
    // only once the key has been derived and the block decrypted.
    const std::string deriving =
        "Deriving a key from the password and decrypting the secret key... done\n\n";
    // Flipping one bit of the salt yields a different derived key, so the decrypted block fails
    // its check and the tool reports a wrong password, just as it does for "pq". An altered salt
    // and a mistyped password cannot be told apart from the output.
    const struct {
        const char* name;
        std::string file;
        std::string input;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"valid", file, "pw\n", 0, deriving, "Password: \n"},
        {"CR LF", comment + "\r\n" + line_of(file, 1) + "\r\n", "pw\n", 0, deriving,
         "Password: \n"},
        {"one line", comment + "\n", "pw\n", 2, "", "Error while loading the secret key file\n"},
        {"empty", "", "pw\n", 2, "", "Error while loading the secret key file\n"},
        {"overlong comment", std::string(1100, 'c') + "\n" + line_of(file, 1) + "\n", "pw\n", 2, "",
         secret_base64_message},
        {"not base64", comment + "\nnot base64\n", "pw\n", 2, "", secret_base64_message},
        {"short record", comment + "\n" + encode(record.substr(0, 157)) + "\n", "pw\n", 2, "",
         secret_base64_message},
        {"signature tag", with_byte(1, 'D'), "pw\n", 2, "", "Unsupported signature algorithm\n"},
        {"kdf tag", with_byte(offsetof(SecretKeyRecord, kdf_algorithm), 'X'), "pw\n", 2, "",
         "Unsupported key derivation function\n"},
        {"checksum tag", with_byte(offsetof(SecretKeyRecord, checksum_algorithm) + 1, '3'), "pw\n",
         2, "", "Unsupported checksum function\n"},
        {"altered salt",
         with_byte(offsetof(SecretKeyRecord, salt) + 5,
                   static_cast<char>(record[offsetof(SecretKeyRecord, salt) + 5] ^ 1)),
         "pw\n", 2, deriving, "Password: \nWrong password for that key\n"},
        {"wrong password", file, "pq\n", 2, deriving, "Password: \nWrong password for that key\n"},
        {"end of input", file, "", 2, "", "Password: no password on standard input\n"},
        {"absurd limits", with_limits(uint64_t{1} << 62, uint64_t{1} << 62), "pw\n", 2, "",
         limits_message},
        {"operations one above", with_limits(33554433, 1048576), "pw\n", 2, "", limits_message},
        {"memory one above", with_limits(32768, 1073741825), "pw\n", 2, "", limits_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "case.key", c.file);
        // A successful row leaves out.pub behind. Without this removal the existence check at the
        // end of the next refusal would find the old file and fail. On the first pass there is
        // nothing to remove, and the result is ignored.
        std::remove((dir / "out.pub").c_str());
        ToolResult r = run_tool({"-R", "-s", dir / "case.key", "-p", dir / "out.pub"}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The public key file must appear exactly when the run succeeds, so a refusal at any stage
        // must not leave one behind.
        EXPECT_EQ(file_exists(dir / "out.pub"), c.status == 0);
    }
    // Within the limits a derivation can still fail for want of memory.
    if (sanitized_build() || !test_support::build_emulator().empty()) {
        return;  // no address-space limit under the sanitizers' shadow memory or an emulator
    }
    // Both values sit exactly on the maximum and so pass the limit check. The derivation then asks
    // for 1 GiB in an address space sized for a 256 MiB seal, and the loader has to fail, since it
    // cannot fall back to smaller limits than the stored ones.
    write_file(dir / "case.key", with_limits(33554432, 1073741824));
    ToolRun run;
    run.args = {"-R", "-s", dir / "case.key", "-p", dir / "out.pub"};
    run.input = "pw\n";
    run.wrapper = address_space_limit(address_space_for_256_mib_seal);
    ToolResult r = run_tool(run);
    EXPECT_EQ(r.status, 2);
    // The text breaks off before "done", which shows that the derivation itself failed and not the
    // later password check.
    EXPECT_EQ(r.out, "Deriving a key from the password and decrypting the secret key... ");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system's reason after the last colon is left open.
    EXPECT_EQ(
        r.err.rfind("Password: \nUnable to complete key derivation - This probably means out of "
                    "memory: ",
                    0),
        0u)
        << r.err;
}

// The readers behind those messages return a code, never exit, and leave a
// cleared record behind a refusal.
TEST(KeyFileReaders, ReturnCodesWithoutExiting)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    const std::string secret_file = read_file(key.secret_key_path);
    const std::string secret_record = decode(line_of(secret_file, 1));
    auto secret_with_byte = [&](size_t offset, char value) {
        std::string changed = secret_record;
        changed[offset] = value;
        return "c\n" + encode(changed) + "\n";
    };
    // The public record gets the same one-byte change as in the first test, here to reach the code
    // returned by the parser itself.
    std::string prehash_tag = decode(key.public_key_text);
    prehash_tag[1] = 'D';
    enum Reader {
        public_text,
        public_file,
        secret_file_reader
    };
    // The memory limit row sets byte 4 of a little-endian number, which has a weight of 2^32. The
    // value 0x40 there adds 64 * 2^32 = 2^38 bytes, far above the maximum of 2^30, whatever the
    // lower bytes hold.
    const struct {
        const char* name;
        Reader reader;
        std::string input;  // the text, or the file content ("-": no file)
        KeyFileError error;
    } cases[] = {
        {"public text", public_text, key.public_key_text, KeyFileError::none},
        {"public text, empty", public_text, "", KeyFileError::not_base64},
        {"public text, wrong tag", public_text, encode(prehash_tag),
         KeyFileError::unsupported_signature_algorithm},
        {"public file", public_file, "c\n" + key.public_key_text + "\n", KeyFileError::none},
        {"public file, missing", public_file, "-", KeyFileError::open_failed},
        {"public file, one line", public_file, key.public_key_text + "\n",
         KeyFileError::missing_line},
        {"public file, trailing blank", public_file, "c\n" + key.public_key_text + " \n",
         KeyFileError::not_base64},
        {"secret file", secret_file_reader, secret_file, KeyFileError::none},
        {"secret file, missing", secret_file_reader, "-", KeyFileError::open_failed},
        {"secret file, empty", secret_file_reader, "", KeyFileError::missing_line},
        {"secret file, short record", secret_file_reader,
         "c\n" + encode(secret_record.substr(0, 157)) + "\n", KeyFileError::not_base64},
        {"secret file, signature tag", secret_file_reader, secret_with_byte(1, 'D'),
         KeyFileError::unsupported_signature_algorithm},
        {"secret file, kdf tag", secret_file_reader,
         secret_with_byte(offsetof(SecretKeyRecord, kdf_algorithm), 'X'),
         KeyFileError::unsupported_kdf_algorithm},
        {"secret file, checksum tag", secret_file_reader,
         secret_with_byte(offsetof(SecretKeyRecord, checksum_algorithm), 'X'),
         KeyFileError::unsupported_checksum_algorithm},
        {"secret file, memory limit", secret_file_reader,
         secret_with_byte(offsetof(SecretKeyRecord, mem_limit) + 4, 0x40),
         KeyFileError::kdf_limits_too_high},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "case";
        // All rows share one path, so the file of the previous row has to go, or a "missing" row
        // would open it and succeed.
        std::remove(path.c_str());
        if (c.reader != public_text && c.input != "-") {
            write_file(path, c.input);
        }
        // The removal above may itself have set ENOENT. Clearing errno here makes sure that the
        // value checked later comes from the reader.
        errno = 0;
        if (c.reader == secret_file_reader) {
            SecretKeyRecord record;
            // The record starts with non-zero bytes, so an all-zero record after a refusal proves
            // that the reader cleared it and did not merely leave it untouched.
            std::memset(&record, 0xAA, sizeof record);
            ASSERT_EQ(read_secret_key_file(path.c_str(), record), c.error);
            if (c.error == KeyFileError::none) {
                EXPECT_TRUE(bytes_of(record) == secret_record);
            } else {
                EXPECT_TRUE(all_zero(record));
            }
        } else {
            PublicKeyRecord record;
            std::memset(&record, 0xAA, sizeof record);
            // The text reader gets the key itself, the file reader a path. Both fill the same
            // record type and share the checks that follow.
            KeyFileError error = c.reader == public_text
                                     ? parse_public_key_text(c.input.c_str(), record)
                                     : read_public_key_file(path.c_str(), record);
            ASSERT_EQ(error, c.error);
            if (c.error == KeyFileError::none) {
                EXPECT_TRUE(bytes_of(record) == decode(key.public_key_text));
            } else {
                EXPECT_TRUE(all_zero(record));
            }
        }
        // A caller needs errno to say why the file would not open, so clearing the record on the
        // way out must not disturb it.
        if (c.error == KeyFileError::open_failed) {
            EXPECT_EQ(errno, ENOENT);
        }
        // Text rows have no file, and for "-" there is nothing to open. An empty input still goes
        // on, since that file exists and has merely no lines.
        if (c.reader == public_text || c.input == "-") {
            continue;
        }
        // The file readers on an open stream (what the fuzz targets drive) agree.
        FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        if (c.reader == secret_file_reader) {
            // Neither record is initialised, which works because the readers fill or clear it in
            // each outcome. The two must then match: equal keys on success, zeros on refusal.
            SecretKeyRecord from_path, from_stream;
            char key_line[secret_key_line_size];
            // The caller owns the line buffer, which will hold the secret key in base64. With
            // every byte preset, the later check demands that the whole buffer is wiped, including
            // the part that a short or empty file never reached.
            std::memset(key_line, 0xAA, sizeof key_line);
            EXPECT_EQ(read_secret_key_file(path.c_str(), from_path), c.error);
            EXPECT_EQ(read_secret_key_stream(file, key_line, from_stream), c.error);
            EXPECT_EQ(bytes_of(from_stream), bytes_of(from_path));
            EXPECT_TRUE(all_zero(key_line));  // wiped
        } else {
            PublicKeyRecord from_path, from_stream;
            EXPECT_EQ(read_public_key_file(path.c_str(), from_path), c.error);
            EXPECT_EQ(read_public_key_stream(file, from_stream), c.error);
            EXPECT_EQ(bytes_of(from_stream), bytes_of(from_path));
        }
        // The stream stays with the caller: the stream readers must leave it open, on refusal too,
        // or this would close it twice.
        std::fclose(file);
    }
}

}  // namespace

}  // namespace tarnwick
