// Signing and verification through the real binary: round trips, every refusal
// with its text and status, and the guarantees about what -o passes on and
// about the signature file on failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "file_text.h"
#include "records.h"
#include "signing_fixture.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

TEST_F(Signing, RoundTrips)
{
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> sign_args;
        std::vector<std::string> verify_args;
        const char* tag;
        std::string trusted;  // empty: the default timestamp and file name
    } cases[] = {
        {"text", "hello\n", {}, {}, "Ed", ""},
        {"prehashed", "hello\n", {"-H"}, {}, "ED", ""},
        {"empty", "", {}, {}, "Ed", ""},
        {"empty prehashed", "", {"-H"}, {}, "ED", ""},
        {"binary", random_bytes(200000), {}, {}, "Ed", ""},
        {"binary prehashed", random_bytes(200000), {"-H"}, {}, "ED", ""},
        {"comments", "x", {"-c", "my untrusted", "-t", "my trusted"}, {}, "Ed", "my trusted"},
        {"empty -t", "x", {"-t", ""}, {}, "Ed", ""},
        {"inline key", "x", {}, {"-P", "KEY"}, "Ed", ""},
        {"ignored options", "x", {"-q", "-Q", "-o", "-f"}, {"-H", "-t", "t", "-c", "c"}, "Ed", ""},
        {"checked against the public key", "x", {"-p", "PUB"}, {}, "Ed", ""},
        {"checked against the inline key", "x", {"-P", "KEY", "-H"}, {}, "ED", ""},
        {"trusted comment of 4077",
         "x",
         {"-t", std::string(4077, 't')},
         {},
         "Ed",
         std::string(4077, 't')},
        {"trusted comment of 4078",
         "x",
         {"-t", std::string(4078, 't')},
         {},
         "Ed",
         std::string(4078, 't')},
        {"trusted comment of 8173",
         "x",
         {"-t", std::string(8173, 't')},
         {},
         "Ed",
         std::string(8173, 't')},
        {"untrusted comment of 1003", "x", {"-c", std::string(1003, 'u')}, {}, "Ed", ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        for (auto* list : {&c.sign_args, &c.verify_args}) {
            for (auto& a : *list) {
                if (a == "KEY")
                    a = key.public_key_text;
                if (a == "PUB")
                    a = key.public_key_path;
            }
        }
        long before = static_cast<long>(std::time(nullptr));
        std::string signature = signed_file("m", c.content, c.sign_args);
        ASSERT_EQ(std::count(signature.begin(), signature.end(), '\n'), 4);
        std::string untrusted = line_of(signature, 0);
        std::string record = decode(line_of(signature, 1));
        ASSERT_EQ(record.size(), signature_record_size);
        EXPECT_EQ(record.substr(0, 2), c.tag);
        std::string trusted = line_of(signature, 2).substr(17);
        if (c.trusted.empty()) {
            long stamp = std::stol(trusted.substr(trusted.find(':') + 1));
            EXPECT_GE(stamp, before);
            EXPECT_LE(stamp, static_cast<long>(std::time(nullptr)));
            EXPECT_EQ(trusted.substr(trusted.find('\t')), "\tfile:m");
        } else {
            EXPECT_EQ(trusted, c.trusted);
        }
        auto comment = std::find(c.sign_args.begin(), c.sign_args.end(), "-c");
        EXPECT_EQ(untrusted, "untrusted comment: " + (comment != c.sign_args.end()
                                                          ? *(comment + 1)
                                                          : "signature from tarnwick secret key"));
        std::vector<std::string> args = c.verify_args;
        args.insert(args.end(), {"-m", dir / "m"});
        ToolResult r = verify(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, verified(trusted));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Signing, OutputsByQuietLevelAndPassThrough)
{
    std::string content = random_bytes(150000);
    signed_file("m", content, {"-t", "shown"});
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-q"}, "", ""},
        {{"-Q"}, "shown\n", ""},
        {{"-Q", "-q"}, "", ""},
        {{"-q", "-Q"}, "shown\n", ""},
        {{"-o"}, content, verified("shown")},
        {{"-o", "-Q"}, content, "shown\n"},
        {{"-o", "-q"}, content, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-m", dir / "m"});
        ToolResult r = verify(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == c.out);
        EXPECT_EQ(r.err, c.err);
    }
    signed_file("e", "", {"-H", "-t", "empty"});
    ToolResult r = verify({"-o", "-m", dir / "e"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, verified("empty"));
}

TEST_F(Signing, SignatureFileWithCrLfVerifies)
{
    std::string signature = signed_file("m", "content", {"-t", "crlf"});
    std::string crlf;
    for (char ch : signature) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    write_file(dir / "m.tarnwick", crlf);
    ToolResult r = verify({"-m", dir / "m"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, verified("crlf"));
}

TEST_F(Signing, SeveralFilesWithOnePasswordPrompt)
{
    for (const char* name : {"f1", "f2", "f3"})
        write_file(dir / name, name);
    // Non-option arguments may come first: they are moved behind the options.
    ToolResult r = sign({"f2", "f3", "-x", "out", "-m", "f1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Password: \n");  // a second prompt would have met end of input
    EXPECT_TRUE(file_exists(dir / "out"));
    EXPECT_FALSE(file_exists(dir / "f1.tarnwick"));
    const struct {
        const char* file;
        const char* signature;
    } results[] = {{"f1", "out"}, {"f2", "f2.tarnwick"}, {"f3", "f3.tarnwick"}};
    for (const auto& f : results) {
        std::string trusted = line_of(read_file(dir / f.signature), 2);
        EXPECT_EQ(trusted.substr(trusted.find('\t')), std::string("\tfile:") + f.file);
        ToolResult v = verify({"-m", dir / f.file, "-x", dir / f.signature, "-q"});
        EXPECT_EQ(v.status, 0) << f.file;
    }
}

TEST_F(Signing, AMissingFurtherFileStopsTheRunBeforeThePassword)
{
    write_file(dir / "f1", "1");
    write_file(dir / "f3", "3");
    ToolResult r = sign({"-m", "f1", "missing", "f3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "missing: No such file or directory\n");
    EXPECT_FALSE(file_exists(dir / "f1.tarnwick"));
    EXPECT_FALSE(file_exists(dir / "missing.tarnwick"));
    EXPECT_FALSE(file_exists(dir / "f3.tarnwick"));
}

// -V of several files verifies each against <file>.tarnwick and gives each a
// line; the status is the worst of theirs. Every signature file is read and
// every file opened first: a run that cannot read one verifies none.
TEST_F(Signing, SeveralFilesAreVerifiedEachAgainstItsOwnSignature)
{
    TestKeyPair other = make_test_key_pair(dir.path, "other", "pw");
    for (const char* name : {"a", "b", "tampered", "comment", "foreign", "unsigned", "empty.sig"})
        write_file(dir / name, name);
    ASSERT_EQ(sign({"-t", "ta", "-m", "a"}).status, 0);
    ASSERT_EQ(sign({"-H", "-t", "tb", "-m", "b"}).status, 0);
    ASSERT_EQ(sign({"-t", "tt", "-m", "tampered", "comment"}).status, 0);
    write_file(dir / "tampered", "tampereD");
    write_file(dir / "comment.tarnwick",
               replace_line(read_file(dir / "comment.tarnwick"), 2, "trusted comment: tT"));
    ASSERT_EQ(
        run_tool({"-S", "-s", other.secret_key_path, "-m", "foreign"}, "pw\n", dir.path).status, 0);
    write_file(dir / "empty.sig.tarnwick", "");
    std::filesystem::create_directories(dir / "dir");
    write_file(dir / "dir.tarnwick", read_file(dir / "a.tarnwick"));
    char foreign[200];
    std::snprintf(foreign, sizeof foreign,
                  "foreign: FAILED: Signature key id in foreign.tarnwick is %llX but the key id "
                  "in the public key is %llX\n",
                  other.key_id, key.key_id);
    const std::string ok_a = "a: OK, trusted comment: ta\n";
    const std::string ok_b = "b: OK, trusted comment: tb\n";
    const std::string bad = "tampered: FAILED: Signature verification failed\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-m", "a", "b"}, 0, ok_a + ok_b, ""},
        {{"-q", "-m", "a", "b"}, 0, "", ""},
        {{"-Q", "-m", "a", "b"}, 0, "a: ta\nb: tb\n", ""},
        {{"-m", "a", "b", "a"}, 0, ok_a + ok_b + ok_a, ""},
        {{"b", "-m", "a"}, 0, ok_a + ok_b, ""},  // moved behind the options
        {{"-m", "a", "tampered", "b"}, 1, ok_a + ok_b, bad},
        {{"-q", "-m", "a", "tampered", "b"}, 1, "", ""},
        {{"-Q", "-m", "a", "tampered", "b"}, 1, "a: ta\nb: tb\n", ""},
        {{"-m", "comment", "a"},
         1,
         ok_a,
         "comment: FAILED: Comment signature verification failed\n"},
        // A signature by a key not trusted is reported at every quiet level.
        {{"-m", "foreign", "a"}, 1, ok_a, foreign},
        {{"-q", "-m", "a", "foreign", "tampered"}, 1, "", foreign},
        // Whatever cannot be read stops the run before any file is verified.
        {{"-m", "a", "tampered", "unsigned"},
         2,
         "",
         "unsigned.tarnwick: No such file or directory\n"},
        {{"-m", "a", "missing"}, 2, "", "missing.tarnwick: No such file or directory\n"},
        {{"-m", "a", "empty.sig"},
         2,
         "",
         "empty.sig.tarnwick: Error while reading the signature file\n"},
        {{"-m", "a", "dir"}, 2, "", "dir: Is a directory\n"},
        {{"-q", "-m", "unsigned", "missing"},
         2,
         "",
         "unsigned.tarnwick: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ToolResult r = verify(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The settling reads no content: a FIFO among the files is opened (its writer
// let in) but not read when a later file's signature is missing. Were it read,
// the run would wait for the writer, which writes nothing and holds the FIFO
// open until the run has ended.
TEST_F(Signing, SeveralFilesAreSettledBeforeAnyIsHashed)
{
    write_file(dir / "copy", "content\n");
    signed_file("good", "good\n", {"-t", "g"});
    ASSERT_EQ(sign({"-m", "copy", "-t", "c"}).status, 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "fifo.tarnwick", read_file(dir / "copy.tarnwick"));
    write_file(dir / "unsigned", "u");
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        int fd = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
        for (int waited = 0; !ended && waited < 10000; waited += 10)
            usleep(10000);
        if (fd != -1)
            close(fd);
    });
    time_t start = std::time(nullptr);
    ToolResult r = verify({"-m", "good", "fifo", "unsigned"});
    ended = true;
    writer.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unsigned.tarnwick: No such file or directory\n");
    EXPECT_LT(std::time(nullptr) - start, 5);

    // Settled, the FIFO is read once, in its turn: its writer's content
    // verifies.
    std::remove((dir / "unsigned").c_str());
    std::thread content_writer([&] { write_file(dir / "fifo", "content\n"); });
    ToolResult v = verify({"-m", "good", "fifo"});
    content_writer.join();
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, "good: OK, trusted comment: g\nfifo: OK, trusted comment: c\n");
}

// A file that cannot be read once the run is settled (removed meanwhile) has a
// FAILED line of its own, and the run goes on with the others: status 2.
TEST_F(Signing, AFileLostAfterTheSettlingFailsAloneWithStatusTwo)
{
    // More than a pipe holds: the writer's write ends only while the run
    // hashes the FIFO, after the settling, and then it removes "gone".
    const std::string content = random_bytes(300000);
    write_file(dir / "copy", content);
    ASSERT_EQ(sign({"-m", "copy", "-t", "c"}).status, 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "fifo.tarnwick", read_file(dir / "copy.tarnwick"));
    signed_file("gone", "gone", {"-t", "g"});
    signed_file("last", "last", {"-t", "l"});
    std::thread writer([&] {
        int fd = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
        test_support::write_all(fd, content);
        std::remove((dir / "gone").c_str());
        close(fd);
    });
    ToolResult r = verify({"-m", "fifo", "gone", "last"});
    writer.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "fifo: OK, trusted comment: c\nlast: OK, trusted comment: l\n");
    EXPECT_EQ(r.err, "gone: FAILED: No such file or directory\n");
}

// What names one file cannot be given with several, and standard input has no
// default signature path: refused before any file is read (the missing key
// file and message files go unreported).
TEST_F(Signing, OneFileOptionsAreRefusedWithSeveralFiles)
{
    signed_file("good.txt", "good");
    const std::string x_refusal =
        "-x cannot be given with several files: each is verified against its own "
        "<file>.tarnwick\n";
    const std::string o_refusal =
        "-o cannot be given with several files: it passes one file on to standard output\n";
    const std::string stdin_refusal =
        "-: Standard input has no default signature path: verify it alone, with -x\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-m", "good.txt", "good.txt", "-x", "good.txt.tarnwick"}, x_refusal},
        {{"-m", "missing", "other", "-x", "s", "-p", "missing.pub"}, x_refusal},
        {{"-o", "-m", "good.txt", "good.txt"}, o_refusal},
        {{"-o", "-q", "-m", "missing", "other", "-p", "missing.pub"}, o_refusal},
        {{"-m", "good.txt", "-"}, stdin_refusal},
        {{"-m", "-", "good.txt", "-p", "missing.pub"}, stdin_refusal},
        {{"-m", "-", "-p", "missing.pub"},
         "-: Standard input has no default signature path: give one with -x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ToolResult r = verify(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // -x empty is no -x, as for one file.
    ToolResult r = verify({"-q", "-x", "", "-m", "good.txt", "good.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Signing, DefaultTrustedCommentUsesTheBaseName)
{
    std::filesystem::create_directories(dir / "sub");
    write_file(dir / "sub/report.txt", "r");
    ASSERT_EQ(sign({"-m", "sub/report.txt"}).status, 0);
    std::string trusted = line_of(read_file(dir / "sub/report.txt.tarnwick"), 2);
    EXPECT_EQ(trusted.rfind("trusted comment: timestamp:", 0), 0u);
    EXPECT_EQ(trusted.substr(trusted.find('\t')), "\tfile:report.txt");
}

// The verifier reads an untrusted comment of up to 1003 bytes back; a longer
// one is refused rather than written into a signature that no -V accepts.
TEST_F(Signing, UntrustedCommentsUpTo1003BytesAreReadBackLongerOnesRefused)
{
    write_file(dir / "m", "x");
    std::string longest(1003, 'u');
    ToolResult r = sign({"-c", longest, "-m", "m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Password: \n");
    EXPECT_EQ(line_of(read_file(dir / "m.tarnwick"), 0), "untrusted comment: " + longest);
    EXPECT_EQ(verify({"-q", "-m", dir / "m"}).status, 0);
    std::remove((dir / "m.tarnwick").c_str());
    ToolResult refused = sign({"-c", longest + "u", "-m", "m"}, "");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "The untrusted comment is too long (at most 1003 bytes)\n");
    EXPECT_FALSE(file_exists(dir / "m.tarnwick"));
}

// Everything that can refuse a signature without the secret key refuses it
// before the password is asked: no password is given, so a case that reached
// the prompt would end with "Password: no password on standard input". A run that would fail
// on a later file signs none of the earlier ones.
TEST_F(Signing, RefusedBeforeThePasswordIsAsked)
{
    for (const char* name : {"f1", "f2", "f3"})
        write_file(dir / name, name);
    std::filesystem::create_directories(dir / "dir");
    write_file(dir / "over", "");
    ASSERT_EQ(truncate((dir / "over").c_str(), 1073741825), 0);  // sparse
    write_file(dir / "a\nb", "x");
    write_file(dir / "locked", "x");
    chmod((dir / "locked").c_str(), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // nobody writes it
    write_file(dir / "f4", "f4");
    std::filesystem::create_directories(dir / "f4.tarnwick");
    std::filesystem::create_directories(dir / "readonly");
    chmod((dir / "readonly").c_str(), 0555);
    const bool root = geteuid() == 0;  // root opens the locked file
    const std::string too_large = "Data has to be smaller than 1 GB. Or use the -H option.\n";
    const std::string epoch = "SOURCE_DATE_EPOCH must be a decimal count of seconds, not ";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
        std::optional<std::string> source_date_epoch = std::nullopt;
    } cases[] = {
        {"missing file", {"-m", "missing"}, "missing: No such file or directory\n"},
        {"fourth file missing",
         {"-m", "f1", "f2", "f3", "missing"},
         "missing: No such file or directory\n"},
        {"directory", {"-m", "dir"}, "dir: Is a directory\n"},
        {"directory, prehashed", {"-H", "-m", "dir"}, "dir: Is a directory\n"},
        {"further directory", {"-m", "f1", "dir", "f2"}, "dir: Is a directory\n"},
        {"unreadable file",
         {"-m", "f1", "locked"},
         root ? "Password: no password on standard input\n" : "locked: Permission denied\n"},
        {"over 1 GiB", {"-m", "over"}, too_large},
        {"further file over 1 GiB", {"-m", "f1", "over"}, too_large},
        {"LF in untrusted comment",
         {"-c", "a\nb", "-m", "f1"},
         "The untrusted comment must be a single line (no CR or LF)\n"},
        {"CR in trusted comment",
         {"-t", "a\rb", "-m", "f1"},
         "The trusted comment must be a single line (no CR or LF)\n"},
        {"untrusted comment of 1004 bytes",
         {"-c", std::string(1004, 'u'), "-m", "f1"},
         "The untrusted comment is too long (at most 1003 bytes)\n"},
        {"trusted comment of 8174 bytes",
         {"-t", std::string(8174, 't'), "-m", "f1"},
         "Trusted comment too long (at most 8173 bytes)\n"},
        {"further base name with LF",
         {"-m", "f1", "a\nb"},
         "The trusted comment must be a single line (no CR or LF)\n"},
        // A message that is not a regular file has no default signature path;
        // refused without waiting for a FIFO's writer.
        {"FIFO without -x",
         {"-m", "fifo"},
         "fifo: Not a regular file, so it has no default signature path: give one with -x\n"},
        {"further FIFO",
         {"-m", "f1", "fifo"},
         "fifo: Not a regular file, so it has no default signature path: sign it as the -m file "
         "and give its signature path with -x\n"},
        {"device without -x",
         {"-m", "/dev/null"},
         "/dev/null: Not a regular file, so it has no default signature path: give one with -x\n"},
        // Every signature path is checked as its write would check it.
        {"signature directory missing",
         {"-m", "f1", "-x", "nodir/f1.sig"},
         "nodir/f1.sig: No such file or directory\n"},
        {"further signature path a directory",
         {"-m", "f1", "f4", "f3"},
         "f4.tarnwick: Is a directory\n"},
        {"signature directory not writable",
         {"-m", "f1", "-x", "readonly/f1.sig"},
         root ? "Password: no password on standard input\n"
              : "readonly/f1.sig: Permission denied\n"},
        // The earliest refusal counts: a file before a comment, in file order.
        {"missing file before the comment",
         {"-c", "a\nb", "-m", "missing", "f1"},
         "missing: No such file or directory\n"},
        {"empty SOURCE_DATE_EPOCH", {"-m", "f1"}, epoch + "\"\"\n", ""},
        {"SOURCE_DATE_EPOCH with letters", {"-m", "f1"}, epoch + "\"12ab\"\n", "12ab"},
        {"negative SOURCE_DATE_EPOCH", {"-m", "f1"}, epoch + "\"-1\"\n", "-1"},
        {"SOURCE_DATE_EPOCH with a blank", {"-m", "f1"}, epoch + "\" 1\"\n", " 1"},
        {"SOURCE_DATE_EPOCH with a fraction", {"-m", "f1"}, epoch + "\"1.5\"\n", "1.5"},
        {"SOURCE_DATE_EPOCH over 64 bits",
         {"-m", "f1"},
         epoch + "\"18446744073709551616\"\n",
         "18446744073709551616"},
        {"bad SOURCE_DATE_EPOCH before the files", {"-m", "missing"}, epoch + "\"x\"\n", "x"},
        // Contrasts: only reading tells, or the size does not matter.
        {"prehashed over 1 GiB", {"-H", "-m", "over"}, "Password: no password on standard input\n"},
        {"longest untrusted comment",
         {"-c", std::string(1003, 'u'), "-m", "f1"},
         "Password: no password on standard input\n"},
        {"valid SOURCE_DATE_EPOCH", {"-m", "f1"}, "Password: no password on standard input\n", "0"},
    };
    const std::vector<std::string> entries = test_support::directory_entries(dir.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run;
        run.args = {"-S", "-s", key.secret_key_path};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        run.cwd = dir.path;
        run.env = {{"SOURCE_DATE_EPOCH", c.source_date_epoch}};
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test_support::directory_entries(dir.path), entries);
    }
}

// A directory is named as one in every mode (whole-file -V once said it was
// too large).
TEST_F(Signing, ADirectoryIsRefusedAsOneWhenVerifying)
{
    std::filesystem::create_directories(dir / "dir");
    signed_file("m", "message");
    signed_file("h", "message", {"-H"});
    for (const char* signature : {"m.tarnwick", "h.tarnwick"}) {
        SCOPED_TRACE(signature);
        ToolResult r = verify({"-m", dir / "dir", "-x", dir / signature});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, dir / "dir" + ": Is a directory\n");
        EXPECT_EQ(r.out, "");
    }
}

// With SOURCE_DATE_EPOCH the default trusted comment claims that time, so two
// runs give the same signature file byte for byte; without it, the time now.
TEST_F(Signing, SourceDateEpochMakesSignaturesReproducible)
{
    write_file(dir / "release.tar", random_bytes(70000));
    auto sign_with_epoch = [&](std::optional<std::string> epoch, std::vector<std::string> extra) {
        ToolRun run;
        run.args = {"-S", "-s", key.secret_key_path, "-m", "release.tar"};
        run.args.insert(run.args.end(), extra.begin(), extra.end());
        run.input = "pw\n";
        run.cwd = dir.path;
        run.env = {{"SOURCE_DATE_EPOCH", epoch}};
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir / "release.tar.tarnwick");
    };
    for (std::vector<std::string> extra : {std::vector<std::string>{}, {"-H"}}) {
        SCOPED_TRACE(extra.empty() ? "whole" : "prehashed");
        std::string first = sign_with_epoch("1700000000", extra);
        EXPECT_EQ(line_of(first, 2), "trusted comment: timestamp:1700000000\tfile:release.tar");
        EXPECT_EQ(sign_with_epoch("1700000000", extra), first);
        EXPECT_EQ(verify({"-m", dir / "release.tar"}).out,
                  verified("timestamp:1700000000\tfile:release.tar"));
        // Leading zeros are the same count; the largest count is printed whole.
        EXPECT_EQ(sign_with_epoch("0001700000000", extra), first);
        EXPECT_EQ(line_of(sign_with_epoch("18446744073709551615", extra), 2),
                  "trusted comment: timestamp:18446744073709551615\tfile:release.tar");
        // A given trusted comment is kept as it is.
        EXPECT_EQ(line_of(sign_with_epoch("5", {"-t", "mine"}), 2), "trusted comment: mine");
        time_t before = std::time(nullptr);
        std::string now = line_of(sign_with_epoch(std::nullopt, extra), 2);
        unsigned long long stamp = std::stoull(now.substr(now.find("timestamp:") + 10));
        EXPECT_GE(stamp, static_cast<unsigned long long>(before));
        EXPECT_LE(stamp, static_cast<unsigned long long>(std::time(nullptr)));
    }
}

// Whole-file -S and -V read a pipe (bash's <(...)) or a FIFO to its end, once,
// and sign or verify what it gave; the signature verifies against a regular
// file of the same bytes.
TEST_F(Signing, PipesAndFifosAreReadToTheirEnd)
{
    // More than a pipe's buffer and the first read's 64 KiB.
    const std::string content = random_bytes(300000);
    write_file(dir / "copy", content);
    for (std::vector<std::string> prehash : {std::vector<std::string>{}, {"-H"}}) {
        SCOPED_TRACE(prehash.empty() ? "whole" : "prehashed");
        ToolRun run;
        run.wrapper = {"bash", "-c", "exec \"$@\" -m <(cat copy)", "bash"};
        run.args = {"-S", "-s", key.secret_key_path, "-x", "piped.sig", "-t", "piped"};
        run.args.insert(run.args.end(), prehash.begin(), prehash.end());
        run.input = "pw\n";
        run.cwd = dir.path;
        ToolResult r = run_tool(run);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(verify({"-m", dir / "copy", "-x", dir / "piped.sig"}).out, verified("piped"));

        // A FIFO (with its signature path: it has no default one): opened, and
        // its writer let in, before the password is read, and read after it.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        std::thread writer([&] { write_file(dir / "fifo", content); });
        std::vector<std::string> args = prehash;
        args.insert(args.end(), {"-t", "fifo", "-m", "fifo", "-x", "fifo.tarnwick", "copy"});
        ToolResult f = sign(args);
        writer.join();
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(verify({"-m", dir / "copy", "-x", dir / "fifo.tarnwick"}).out, verified("fifo"));

        // -V reads it the same way, and -o passes on what it read; a prehashed
        // file would be read twice, which a pipe cannot give: refused unread.
        if (prehash.empty()) {
            std::thread again([&] { write_file(dir / "fifo", content); });
            ToolResult v = verify({"-Q", "-o", "-m", dir / "fifo", "-x", dir / "copy.tarnwick"});
            again.join();
            EXPECT_EQ(v.status, 0) << v.err;
            EXPECT_TRUE(v.out == content) << v.out.size();
        } else {
            ToolResult v = verify({"-Q", "-o", "-m", dir / "fifo", "-x", dir / "copy.tarnwick"});
            EXPECT_EQ(v.status, 2);
            EXPECT_EQ(v.err, dir / "fifo" + ": A pipe cannot be passed on with a prehashed "
                                            "signature (-o reads the file twice)\n");
            EXPECT_EQ(v.out, "");
        }
        std::thread other([&] { write_file(dir / "fifo", content + "x"); });
        ToolResult tampered = verify({"-q", "-m", dir / "fifo", "-x", dir / "copy.tarnwick"});
        other.join();
        EXPECT_EQ(tampered.status, 1);
        std::remove((dir / "fifo").c_str());
    }
}

// A message that is not a regular file (here a pipe, /dev/fd/63) is named in
// its default trusted comment after its signature file, less the usual
// endings: its own name tells nothing.
TEST_F(Signing, APipesTrustedCommentNamesItsSignatureFile)
{
    write_file(dir / "copy", "piped content\n");
    const struct {
        const char* signature;
        const char* named;
    } cases[] = {
        {"release.tar.gz.sig", "release.tar.gz"},
        {"sub/release.tar.gz.tarnwick", "release.tar.gz"},
        {"plain", "plain"},
        {".sig", ".sig"},  // nothing would be left
    };
    std::filesystem::create_directories(dir / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        ToolRun run;
        run.wrapper = {"bash", "-c", "exec \"$@\" -m <(cat copy)", "bash"};
        run.args = {"-S", "-s", key.secret_key_path, "-x", c.signature};
        run.input = "pw\n";
        run.cwd = dir.path;
        run.env = {{"SOURCE_DATE_EPOCH", "1700000000"}};
        ToolResult r = run_tool(run);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(line_of(read_file(dir / c.signature), 2),
                  std::string("trusted comment: timestamp:1700000000\tfile:") + c.named);
        EXPECT_EQ(verify({"-q", "-m", "copy", "-x", c.signature}).status, 0);
    }
}

// "-m -" is standard input, read once from where it stands to its end: -S
// takes its password from -d then and needs -x, and names the message in its
// default trusted comment after the signature file, as for a pipe; -V needs -x.
struct StandardInput : Signing {
    // Runs tarnwick with `input` on standard input and the shell's
    // `redirection` (by default the password file, holding "pw", on
    // descriptor 3), in the test's directory.
    ToolResult run_with_input(std::vector<std::string> args, const std::string& input,
                              const std::string& redirection = "3<pw")
    {
        write_file(dir / "pw", "pw\n");
        ToolRun run;
        run.wrapper = {"sh", "-c", "exec \"$@\" " + redirection, "sh"};
        run.args = std::move(args);
        run.input = input;
        run.cwd = dir.path;
        run.env = {{"SOURCE_DATE_EPOCH", "1700000000"}};
        return run_tool(run);
    }
};

TEST_F(StandardInput, SignsAndVerifiesWhatStandardInputGives)
{
    const std::string content = random_bytes(300000);
    write_file(dir / "copy", content);
    for (std::vector<std::string> prehash : {std::vector<std::string>{}, {"-H"}}) {
        SCOPED_TRACE(prehash.empty() ? "whole" : "prehashed");
        std::vector<std::string> args = {"-S", "-s", key.secret_key_path, "-d", "3", "-m",
                                         "-",  "-x", "release.tar.sig"};
        args.insert(args.end(), prehash.begin(), prehash.end());
        ToolResult r = run_with_input(args, content);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Password: \n");
        EXPECT_EQ(line_of(read_file(dir / "release.tar.sig"), 2),
                  "trusted comment: timestamp:1700000000\tfile:release.tar");
        EXPECT_EQ(verify({"-q", "-m", "copy", "-x", "release.tar.sig"}).status, 0);

        ToolResult v = run_with_input(
            {"-V", "-p", key.public_key_path, "-m", "-", "-x", "release.tar.sig"}, content);
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_EQ(v.out, verified("timestamp:1700000000\tfile:release.tar"));
        ToolResult tampered = run_with_input(
            {"-V", "-q", "-p", key.public_key_path, "-m", "-", "-x", "release.tar.sig"},
            content + "x");
        EXPECT_EQ(tampered.status, 1);
        // -o passes on what standard input gave and verified; a prehashed
        // signature would need it twice.
        ToolResult passed = run_with_input(
            {"-V", "-o", "-q", "-p", key.public_key_path, "-m", "-", "-x", "release.tar.sig"},
            content);
        if (prehash.empty()) {
            EXPECT_EQ(passed.status, 0) << passed.err;
            EXPECT_TRUE(passed.out == content);
        } else {
            EXPECT_EQ(passed.status, 2);
            EXPECT_EQ(passed.err, "-: Standard input cannot be passed on with a prehashed "
                                  "signature (-o reads the file twice)\n");
            EXPECT_EQ(passed.out, "");
        }
    }
}

// Standard input redirected from a file is read from where it stands, and a
// signature or -o output that is that file is refused.
TEST_F(StandardInput, ARegularFileIsReadFromWhereItStands)
{
    write_file(dir / "message", "skipped line\nsigned rest\n");
    write_file(dir / "rest", "signed rest\n");
    write_file(dir / "pw", "pw\n");
    // The shell reads the first line; tarnwick gets the rest.
    ToolRun run;
    run.wrapper = {"sh", "-c", "{ read line; exec \"$@\" 3<pw; } < message", "sh"};
    run.args = {"-S", "-s", key.secret_key_path, "-d", "3", "-m", "-", "-x", "rest.tarnwick"};
    run.cwd = dir.path;
    ToolResult signed_rest = run_tool(run);
    ASSERT_EQ(signed_rest.status, 0) << signed_rest.err;
    EXPECT_EQ(verify({"-q", "-m", "rest"}).status, 0);

    const std::string before = read_file(dir / "message");
    ToolResult over =
        run_with_input({"-S", "-s", key.secret_key_path, "-d", "3", "-m", "-", "-x", "message"}, "",
                       "3<pw < message");
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err, "message: The signature would replace a file it signs\n");
    ToolResult into =
        run_with_input({"-V", "-o", "-p", key.public_key_path, "-m", "-", "-x", "rest.tarnwick"},
                       "", "< message >> message");
    EXPECT_EQ(into.status, 2);
    EXPECT_EQ(into.err, "-: The file to verify is standard output: -o would write it into "
                        "itself\n");
    EXPECT_EQ(read_file(dir / "message"), before);
}

// Refused before anything is read or the password asked.
TEST_F(StandardInput, RefusalsBeforeAnythingIsRead)
{
    write_file(dir / "f1", "f1");
    write_file(dir / "pw", "pw\n");
    const std::string needs_d =
        "-m - reads the message from standard input, so the password cannot come from it: give "
        "the password on another descriptor with -d\n";
    const struct {
        std::vector<std::string> args;
        std::string redirection;
        std::string err;
    } cases[] = {
        {{"-S", "-m", "-", "-x", "s.sig"}, "", needs_d},
        {{"-S", "-m", "-", "-x", "s.sig", "-d", "0"}, "", needs_d},
        {{"-S", "-m", "f1", "-", "-d", "3"},
         "3<pw",
         "-: Standard input has no default signature path: sign it as the -m file and give "
         "its signature path with -x\n"},
        {{"-S", "-m", "-", "-d", "3"},
         "3<pw",
         "-: Standard input has no default signature path: give one with -x\n"},
        {{"-V", "-m", "-"},
         "",
         "-: Standard input has no default signature path: give one with -x\n"},
    };
    const std::vector<std::string> entries = test_support::directory_entries(dir.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"-s", key.secret_key_path, "-p", key.public_key_path});
        ToolResult r = run_with_input(args, "the message", c.redirection);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test_support::directory_entries(dir.path), entries);
    }
}

// Refusals leave any earlier signature file exactly as it was and create none.
TEST_F(Signing, RefusalsLeaveTheSignatureFileUntouched)
{
    TestKeyPair other = make_test_key_pair(dir.path, "other", "pw");
    // Comments are refused before the password is asked; only the secret key
    // tells that a public key is foreign.
    const std::string asked = "Password: \n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"LF in untrusted comment",
         {"-c", "a\nb"},
         "The untrusted comment must be a single line (no CR or LF)\n"},
        {"CR in trusted comment",
         {"-t", "a\rb"},
         "The trusted comment must be a single line (no CR or LF)\n"},
        {"untrusted comment line over 4095",
         {"-c", std::string(4076, 'u')},
         "The untrusted comment is too long (at most 1003 bytes)\n"},
        {"trusted comment over 8173",
         {"-t", std::string(8174, 't')},
         "Trusted comment too long (at most 8173 bytes)\n"},
        {"foreign public key",
         {"-p", other.public_key_path},
         asked + "Verification would fail with the given public key\n"},
        {"foreign inline key",
         {"-P", other.public_key_text},
         asked + "Verification would fail with the given public key\n"},
    };
    write_file(dir / "m", "message");
    std::vector<std::string> entries = test_support::directory_entries(dir.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool existing : {true, false}) {
            if (existing) {
                write_file(dir / "m.tarnwick", "earlier signature\n");
            } else {
                std::remove((dir / "m.tarnwick").c_str());
            }
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-m", "m"});
            ToolResult r = sign(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, c.err);
            if (existing) {
                EXPECT_EQ(read_file(dir / "m.tarnwick"), "earlier signature\n");
            } else {
                EXPECT_FALSE(file_exists(dir / "m.tarnwick"));
            }
        }
    }
    // A base name with a line break becomes a default trusted comment with one.
    write_file(dir / "a\nb", "x");
    ToolResult r = sign({"-m", "a\nb"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "The trusted comment must be a single line (no CR or LF)\n");
    EXPECT_FALSE(file_exists(dir / "a\nb.tarnwick"));
    // Only the message, keys and the earlier test files are in the directory.
    entries.push_back("a\nb");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(test_support::directory_entries(dir.path), entries);
}

TEST_F(Signing, AFailedWriteKeepsTheEarlierSignatureAndLeavesNoPartialFile)
{
    write_file(dir / "m", "message");
    write_file(dir / "m.tarnwick", "earlier signature\n");
    const std::vector<std::string> entries = test_support::directory_entries(dir.path);
    ToolRun run;
    // The file size limit makes the final flush fail; SIGXFSZ is ignored so the
    // write reports the error instead of ending the process.
    run.wrapper = {"bash", "-c", "trap '' XFSZ; exec prlimit --fsize=200 \"$@\"", "sh"};
    run.args = {"-S", "-s", key.secret_key_path, "-m", "m"};
    run.input = "pw\n";
    run.cwd = dir.path;
    ToolResult r = run_tool(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Password: \nfflush(): File too large\n");
    EXPECT_EQ(read_file(dir / "m.tarnwick"), "earlier signature\n");
    EXPECT_EQ(test_support::directory_entries(dir.path), entries);
}

TEST_F(Signing, SignatureFilePermissions)
{
    write_file(dir / "m", "message");
    mode_t saved = umask(027);
    ToolResult fresh = sign({"-m", "m"});
    umask(saved);
    ASSERT_EQ(fresh.status, 0);
    EXPECT_EQ(file_mode(dir / "m.tarnwick"), 0640u);  // 0666 less the umask
    chmod((dir / "m.tarnwick").c_str(), 0604);
    ASSERT_EQ(sign({"-m", "m"}).status, 0);
    EXPECT_EQ(file_mode(dir / "m.tarnwick"), 0604u);  // an existing file keeps its bits
    EXPECT_EQ(verify({"-q", "-m", dir / "m"}).status, 0);
}

TEST_F(Signing, VerificationRefusals)
{
    TestKeyPair other = make_test_key_pair(dir.path, "other", "pw");
    const std::string good = signed_file("m", "the message", {"-t", "trusted text"});
    std::string record = decode(line_of(good, 1));
    std::string bad_tag = record;
    bad_tag[1] = 'X';
    std::string tampered_comment = replace_line(good, 2, "trusted comment: trusted texT");
    const std::string sig = dir / "m.tarnwick";
    char key_ids[200];
    std::snprintf(key_ids, sizeof key_ids,
                  "Signature key id in %s is %llX\nbut the key id in the public key is %llX\n",
                  sig.c_str(), key.key_id, other.key_id);
    const std::string read_error = "Error while reading the signature file\n";
    const std::string base64_error = "base64 conversion failed - was an actual signature given?\n";
    const struct {
        const char* name;
        std::string signature;  // written to m.tarnwick; "-" removes it
        std::string message;    // written to m; "-" removes it
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"tampered file", good, "the messagE", {}, 1, "Signature verification failed\n"},
        {"tampered file, -q", good, "the messagE", {"-q"}, 1, ""},
        {"tampered file, -Q", good, "the messagE", {"-Q"}, 1, ""},
        {"tampered trusted comment",
         tampered_comment,
         "the message",
         {},
         1,
         "Comment signature verification failed\n"},
        {"tampered trusted comment, -q", tampered_comment, "the message", {"-q"}, 1, ""},
        {"foreign key", good, "the message", {"-p", other.public_key_path}, 1, key_ids},
        {"foreign key, -q", good, "the message", {"-q", "-P", other.public_key_text}, 1, key_ids},
        {"foreign key, missing message",
         good,
         "-",
         {"-p", other.public_key_path},
         2,
         dir / "m: No such file or directory\n"},
        {"missing signature file",
         "-",
         "the message",
         {},
         2,
         sig + ": No such file or directory\n"},
        {"empty signature file", "", "the message", {}, 2, read_error},
        {"one line", line_of(good, 0) + "\n", "the message", {}, 2, read_error},
        {"two lines",
         line_of(good, 0) + "\n" + line_of(good, 1) + "\n",
         "the message",
         {},
         2,
         "Trusted comment not present\n"},
        {"three lines",
         good.substr(0, good.rfind('\n', good.size() - 2) + 1),
         "the message",
         {},
         2,
         read_error},
        {"untrusted prefix without blank",
         replace_line(good, 0, "untrusted comment:x"),
         "the message",
         {},
         2,
         "Untrusted signature comment should start with \"untrusted comment: \"\n"},
        {"trusted prefix",
         replace_line(good, 2, "trusted comment:x"),
         "the message",
         {},
         2,
         "Trusted signature comment should start with \"trusted comment: \"\n"},
        {"signature line not base64",
         replace_line(good, 1, "nope"),
         "the message",
         {},
         2,
         base64_error},
        {"signature line with trailing blank",
         replace_line(good, 1, line_of(good, 1) + " "),
         "the message",
         {},
         2,
         base64_error},
        {"short signature record",
         replace_line(good, 1, encode(record.substr(0, 73))),
         "the message",
         {},
         2,
         base64_error},
        {"global signature not base64",
         replace_line(good, 3, "nope"),
         "the message",
         {},
         2,
         base64_error},
        {"unsupported tag before a missing message",
         replace_line(good, 1, encode(bad_tag)),
         "-",
         {},
         2,
         "Unsupported signature algorithm\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signature == "-") {
            std::remove(sig.c_str());
        } else {
            write_file(sig, c.signature);
        }
        if (c.message == "-") {
            std::remove((dir / "m").c_str());
        } else {
            write_file(dir / "m", c.message);
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-m", dir / "m"});
        ToolResult r = verify(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Signing, OneGibibyteLimitOfWholeMessages)
{
    const std::string exact = dir / "exact";
    const std::string over = dir / "over";
    // Sparse files: nothing is stored on disk.
    write_file(exact, "");
    write_file(over, "");
    ASSERT_EQ(truncate(exact.c_str(), 1073741824), 0);
    ASSERT_EQ(truncate(over.c_str(), 1073741825), 0);
    EXPECT_EQ(sign({"-m", "exact", "-t", "exact"}).status, 0);

    ToolResult refused = sign({"-m", "over"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "Data has to be smaller than 1 GB. Or use the -H option.\n");
    EXPECT_FALSE(file_exists(over + ".tarnwick"));

    ASSERT_EQ(sign({"-H", "-m", "over", "-t", "big"}).status, 0);
    ToolResult r = verify({"-m", over});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, verified("big"));

    // A whole-message signature of the big file is refused before the key id check.
    TestKeyPair other = make_test_key_pair(dir.path, "other", "pw");
    std::string whole = read_file(exact + ".tarnwick");
    write_file(over + ".tarnwick", whole);
    ToolResult too_big = verify({"-m", over, "-p", other.public_key_path});
    EXPECT_EQ(too_big.status, 2);
    EXPECT_EQ(too_big.err, "Data has to be smaller than 1 GB. Or use the -H option.\n");
}

// Ed25519 signs with a nonce derived from the message and a challenge over it:
// two passes. A signature whose nonce comes from one content and its challenge
// from another gives away the secret key together with a clean signature of
// either. While another process flips the file's first byte back and forth
// throughout each -S, every signature must be the clean one of the content it
// has: the same nonce point R always comes with the same S.
TEST_F(Signing, AFileRewrittenWhileItIsSignedNeverMixesTwoContents)
{
    const std::string content = random_bytes(size_t{16} << 20);
    std::string flipped = content;
    flipped[0] = static_cast<char>(flipped[0] ^ 1);
    // The signature field (64 bytes behind the tag and key id) of a clean
    // signature of each content.
    auto signature_field = [&](const std::string& signature_text) {
        return decode(line_of(signature_text, 1)).substr(10, 64);
    };
    const std::string clean[2] = {signature_field(signed_file("a", content, {"-t", "c"})),
                                  signature_field(signed_file("b", flipped, {"-t", "c"}))};
    ASSERT_NE(clean[0].substr(0, 32), clean[1].substr(0, 32));

    write_file(dir / "m", content);
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        int fd = open((dir / "m").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd == -1) {
            return;
        }
        const char bytes[2] = {content[0], flipped[0]};
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); i++) {
            if (pwrite(fd, &bytes[i & 1], 1, 0) != 1) {
                break;
            }
            usleep(20);  // thousands of flips per pass of the hash, and a core left over
        }
        close(fd);
    });
    int matched[2] = {0, 0};
    for (int run = 0; run < 10; run++) {
        ToolResult r = sign({"-m", "m", "-t", "c"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string field = signature_field(read_file(dir / "m.tarnwick"));
        for (int which = 0; which < 2; which++) {
            if (field.substr(0, 32) == clean[which].substr(0, 32)) {
                EXPECT_EQ(field, clean[which])
                    << "run " << run << ": the nonce of one content with the S of another";
                matched[which]++;
            }
        }
    }
    stop = true;
    flipper.join();
    // Each run signed one of the two contents.
    EXPECT_EQ(matched[0] + matched[1], 10);
}

// A signature path that is a file the run reads, or the path of another
// signature of the run, is refused before the password is asked for, and
// that file keeps its content (or is not made).
TEST_F(Signing, ASignatureNeverReplacesAFileTheRunReadsOrWrites)
{
    write_file(dir / "doc", "document\n");
    write_file(dir / "other", "other\n");
    write_file(dir / "fresh", "fresh\n");
    write_file(dir / "doc.tarnwick", "not a signature\n");
    ASSERT_EQ(symlink("doc", (dir / "link").c_str()), 0);
    // Dangling: it names fresh.tarnwick, which the run would make.
    ASSERT_EQ(symlink("fresh.tarnwick", (dir / "alias.sig").c_str()), 0);
    const std::string key_file = read_file(key.secret_key_path);
    const std::string public_file = read_file(key.public_key_path);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-m", "doc", "-x", "doc"}, "doc: The signature would replace a file it signs\n"},
        {{"-m", "doc", "-x", "link"}, "link: The signature would replace a file it signs\n"},
        {{"-m", "doc", "-x", "other", "other"},
         "other: The signature would replace a file it signs\n"},
        {{"-m", "doc.tarnwick", "doc"},
         "doc.tarnwick: The signature would replace a file it signs\n"},
        {{"-m", "doc", "-x", key.secret_key_path},
         key.secret_key_path + ": The signature would replace the secret key file\n"},
        {{"-m", "doc", "-p", key.public_key_path, "-x", key.public_key_path},
         key.public_key_path + ": The signature would replace the public key file\n"},
        // Only the last of two signatures would stay.
        {{"-m", "other", "-x", "doc.tarnwick", "doc"},
         "doc.tarnwick: The run would write two signatures to this file\n"},
        {{"-m", "other", "-x", "./fresh.tarnwick", "fresh"},
         "fresh.tarnwick: The run would write two signatures to this file\n"},
        {{"-m", "other", "fresh", "fresh"},
         "fresh.tarnwick: The run would write two signatures to this file\n"},
        {{"-m", "other", "-x", "alias.sig", "fresh"},
         "fresh.tarnwick: The run would write two signatures to this file\n"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        ToolResult r = sign(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);  // before the password prompt
        EXPECT_EQ(read_file(dir / "doc"), "document\n");
        EXPECT_EQ(read_file(dir / "other"), "other\n");
        EXPECT_EQ(read_file(dir / "doc.tarnwick"), "not a signature\n");
        EXPECT_FALSE(file_exists(dir / "fresh.tarnwick"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "alias.sig"));
        EXPECT_EQ(read_file(key.secret_key_path), key_file);
        EXPECT_EQ(read_file(key.public_key_path), public_file);
    }
}

// A signature file that is standard output holds its four lines only: the
// progress texts go to standard error.
TEST_F(Signing, ASignatureFileOnStandardOutputHoldsOnlyItsRecords)
{
    write_file(dir / "doc", "document\n");
    const std::string out = dir / "out";
    ToolRun run;
    run.wrapper = {"sh", "-c", "exec \"$@\" > \"$0\"", out};
    run.args = {"-S", "-s", key.secret_key_path, "-m", "doc", "-x", "/dev/stdout", "-t", "t"};
    run.input = "pw\n";
    run.cwd = dir.path;
    ToolResult r = run_tool(run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Password: \nDeriving a key from the password and decrypting the secret key... "
              "done\n\n");
    const std::string signature = read_file(out);
    EXPECT_EQ(std::count(signature.begin(), signature.end(), '\n'), 4) << signature;
    ToolResult checked = verify({"-m", dir / "doc", "-x", out});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, verified("t"));
}

// /proc files report size 0; their signature covers what they yield, so it
// verifies against a regular copy of that and against the /proc file itself.
TEST_F(Signing, FilesWhoseSizeReadsAsZeroAreSignedAsTheyRead)
{
    const std::string proc_file = "/proc/version";
    write_file(dir / "copy", read_file(proc_file));
    write_file(dir / "empty", "");
    for (std::vector<std::string> prehash : {std::vector<std::string>{}, {"-H"}}) {
        SCOPED_TRACE(prehash.empty() ? "whole" : "prehashed");
        std::vector<std::string> args = prehash;
        args.insert(args.end(), {"-m", proc_file, "-x", dir / "proc.sig"});
        ASSERT_EQ(sign(args).status, 0);
        for (const std::string& message : {dir / "copy", proc_file}) {
            ToolResult r = verify({"-q", "-m", message, "-x", dir / "proc.sig"});
            EXPECT_EQ(r.status, 0) << message << ": " << r.err;
        }
        EXPECT_EQ(verify({"-q", "-m", dir / "empty", "-x", dir / "proc.sig"}).status, 1);
    }
    // -o passes on what was read and verified.
    signed_file("copy", read_file(proc_file), {});
    ToolResult r = verify({"-q", "-o", "-m", proc_file, "-x", dir / "copy.tarnwick"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(proc_file));
}

// -o passes on exactly the bytes that were verified, even when the file is
// replaced between the check and the copy.
struct PassThrough : Signing {
    // Starts `-V -o`, waits until the report is on standard error (the child then
    // blocks on the full standard output pipe), lets `change` alter the file,
    // and collects the rest.
    ToolResult verify_while_changing(const std::string& name, const std::function<void()>& change)
    {
        ToolRun run;
        run.args = {"-V", "-o", "-Q", "-p", key.public_key_path, "-m", dir / name};
        Spawned child = spawn_tool(run);
        close(child.in);
        ToolResult result;
        char buffer[65536];
        while (result.err.find('\n') == std::string::npos) {
            ssize_t n = read(child.err, buffer, sizeof buffer);
            if (n <= 0)
                break;
            result.err.append(buffer, static_cast<size_t>(n));
        }
        change();
        for (int* fd : {&child.out, &child.err}) {
            std::string& text = fd == &child.out ? result.out : result.err;
            ssize_t n;
            while ((n = read(*fd, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<size_t>(n));
            close(*fd);
        }
        result.status = wait_status(child.pid);
        return result;
    }
};

// -o into the file it verifies: a prehashed copy would read its own output
// without end (the file size limit stops that here), a whole one would append
// the file to itself. Both are refused before anything is read.
TEST_F(PassThrough, TheFileToVerifyCannotBeStandardOutput)
{
    for (std::vector<std::string> prehash : {std::vector<std::string>{}, {"-H"}}) {
        SCOPED_TRACE(prehash.empty() ? "whole" : "prehashed");
        const std::string content = random_bytes(1 << 20);
        std::vector<std::string> args = prehash;
        args.insert(args.end(), {"-t", "t"});
        signed_file("m", content, args);
        ToolRun run;
        run.wrapper = test_support::file_size_limit(64 << 20);
        run.wrapper.insert(run.wrapper.end(), {"sh", "-c", "exec \"$@\" >> \"$0\"", dir / "m"});
        run.args = {"-V", "-o", "-p", key.public_key_path, "-m", dir / "m"};
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, dir / "m" +
                             ": The file to verify is standard output: -o would write it into "
                             "itself\n");
        EXPECT_TRUE(read_file(dir / "m") == content);
    }
}

// A result that cannot be written is no success: the run ends with status 2.
TEST(StandardOutput, AResultThatCannotBeWrittenIsAFailure)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    write_file(dir / "m", "message\n");
    ASSERT_EQ(run_tool({"-S", "-s", key.secret_key_path, "-m", dir / "m"}, "pw\n").status, 0);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-V", "-p", key.public_key_path, "-m", dir / "m"},
          {"-V", "-Q", "-p", key.public_key_path, "-m", dir / "m"},
          {"-v"},
          {"-h"},
          {}}) {
        SCOPED_TRACE(args.empty() ? "usage" : args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        ToolRun run;
        run.wrapper = {"sh", "-c", "exec \"$@\" > /dev/full", "sh"};
        run.args = args;
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "standard output: No space left on device\n");
    }
}

TEST_F(PassThrough, WholeMessageOutputIsTheVerifiedContent)
{
    std::string content = random_bytes(4 << 20);
    signed_file("m", content, {"-t", "whole"});
    std::string replacement = random_bytes(content.size());
    ToolResult r = verify_while_changing("m", [&] { write_file(dir / "m", replacement); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "whole\n");
    EXPECT_TRUE(r.out == content) << "output differs from the verified content";
}

TEST_F(PassThrough, PrehashedOutputOfAChangedFileEndsWithAnError)
{
    std::string content = random_bytes(4 << 20);
    signed_file("m", content, {"-H", "-t", "prehashed"});
    ToolResult unchanged = verify_while_changing("m", [] {});
    EXPECT_EQ(unchanged.status, 0);
    EXPECT_TRUE(unchanged.out == content);

    std::string changed = content;
    changed[changed.size() - 1] ^= 1;  // far behind what the blocked copy has read
    ToolResult r = verify_while_changing("m", [&] {
        int fd = open((dir / "m").c_str(), O_WRONLY);
        ASSERT_EQ(
            pwrite(fd, &changed[changed.size() - 1], 1, static_cast<off_t>(changed.size() - 1)), 1);
        close(fd);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "prehashed\nThe file changed after its signature was verified: the output is not the "
              "signed content\n");
}

}  // namespace

}  // namespace tarnwick
