// Key pair generation (-G) and public key recreation (-R) through the binary.
// Sealing runs under an address-space limit so that it settles on 16 MiB and
// stays cheap (full cost under the sanitizers).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "file_text.h"
#include "records.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

std::string refusal(const std::string& path)
{
    return "Key generation aborted:\n" + path +
           " already exists.\n\nIf you really want to overwrite the existing key pair, add the -f "
           "switch to \nforce this operation.\n";
}

const std::string seal_warning =
    "Warning: due to limited memory the KDF used less memory than the default\n";

struct KeyGeneration : testing::Test {
    TempDir dir;
    std::string secret = dir / "k.key";
    std::string pub = dir / "k.pub";

    ToolResult generate(std::vector<std::string> extra, const std::string& input = "pw\npw\n")
    {
        ToolRun run;
        run.wrapper = cheap_seal_wrapper();
        run.args = {"-G", "-s", secret, "-p", pub};
        run.args.insert(run.args.end(), extra.begin(), extra.end());
        run.input = input;
        run.cwd = dir.path;
        return run_tool(run);
    }
    std::string expected_err() const
    {
        return std::string("Password: \nPassword (one more time): \n") + seal_warning;
    }
};

TEST_F(KeyGeneration, WritesBothFilesAndPrintsTheVerifyCommand)
{
    umask(022);
    ToolResult r = generate({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, expected_err());
    std::string public_file = read_file(pub);
    std::string public_line = line_of(public_file, 1);
    ASSERT_EQ(public_line.size(), 56u);
    EXPECT_EQ(r.out,
              "Please enter a password to protect the secret key.\n\n"
              "Deriving a key from the password in order to encrypt the secret key... done\n\n"
              "The secret key was saved as " +
                  secret +
                  " - Keep it secret!\n"
                  "The public key was saved as " +
                  pub +
                  " - That one can be public.\n\n"
                  "Files signed using this key pair can be verified with the following command:\n\n"
                  "tarnwick -Vm <file> -P " +
                  public_line + "\n\n");
    PublicKeyRecord record;
    ASSERT_TRUE(decode_record(record, public_line.c_str()));
    char comment[80];
    std::snprintf(comment, sizeof comment, "untrusted comment: tarnwick public key %llX\n",
                  key_id_value(record.key_id));
    EXPECT_EQ(public_file, comment + public_line + "\n");

    std::string secret_file = read_file(secret);
    EXPECT_EQ(line_of(secret_file, 0), "untrusted comment: tarnwick encrypted secret key");
    EXPECT_EQ(line_of(secret_file, 1).size(), 212u);
    EXPECT_EQ(secret_file.size(), 49u + 213u);
    EXPECT_EQ(file_mode(secret), 0600u);
    EXPECT_EQ(file_mode(pub), 0644u);

    // -R rebuilds the same public key file byte for byte.
    std::rename(pub.c_str(), (dir / "saved.pub").c_str());
    ToolResult recreated = run_tool({"-R", "-s", secret, "-p", pub}, "pw\n");
    EXPECT_EQ(recreated.status, 0) << recreated.err;
    EXPECT_EQ(recreated.out,
              "Deriving a key from the password and decrypting the secret key... done\n\n");
    EXPECT_EQ(read_file(pub), public_file);

    // The new pair signs and verifies.
    write_file(dir / "m", "message");
    EXPECT_EQ(run_tool({"-S", "-s", secret, "-m", dir / "m"}, "pw\n").status, 0);
    ToolResult v = run_tool({"-V", "-q", "-m", dir / "m", "-P", public_line});
    EXPECT_EQ(v.status, 0) << v.err;
}

// -C reseals the same key under a new password: the old password is refused
// afterwards, the public key and the signatures made before and after stay
// valid, and the comment line and permission bits stay as they were. A wrong
// current password or new passwords that differ leave the file as it was.
// (A key with small limits to start from: only the new seal costs a full key
// derivation where no address-space limit can make it cheap.)
TEST_F(KeyGeneration, PasswordChangeKeepsTheKey)
{
    make_test_key_pair(dir.path, "k", "old");  // k.key and k.pub: `secret` and `pub`
    const std::string public_file = read_file(pub);
    write_file(dir / "before", "signed before");
    write_file(dir / "after", "signed after");
    ASSERT_EQ(run_tool({"-S", "-s", secret, "-m", dir / "before"}, "old\n").status, 0);
    chmod(secret.c_str(), 0640);
    auto change = [&](const std::string& input) {
        ToolRun run;
        run.wrapper = cheap_seal_wrapper();
        run.args = {"-C", "-s", secret};
        run.input = input;
        run.cwd = dir.path;
        return run_tool(run);
    };
    const std::string old_file = read_file(secret);
    const std::string asked_current = "Current password: \n";
    const struct {
        const char* name;
        std::string input;
        std::string err;
    } refusals[] = {
        {"wrong current password", "new\nnew\nnew\n",
         asked_current + "Wrong password for that key\n"},
        {"new passwords differ", "old\nnew\nnwe\n",
         asked_current + "Password: \nPassword (one more time): \nPasswords don't match\n"},
        {"end of input", "old\nnew\n",
         asked_current + "Password: \nPassword (one more time): no password on standard input\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        ToolResult r = change(c.input);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(secret), old_file);
    }

    ToolResult r = change("old\nnew\nnew\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, asked_current + expected_err());
    EXPECT_EQ(r.out,
              "Deriving a key from the password and decrypting the secret key... done\n\n"
              "Please enter a password to protect the secret key.\n\n"
              "Deriving a key from the password in order to encrypt the secret key... done\n\n"
              "The password of the secret key " +
                  secret + " was changed.\n");
    const std::string new_file = read_file(secret);
    EXPECT_EQ(line_of(new_file, 0), line_of(old_file, 0));
    EXPECT_NE(line_of(new_file, 1), line_of(old_file, 1));  // a fresh salt at least
    EXPECT_EQ(new_file.size(), old_file.size());
    EXPECT_EQ(file_mode(secret), 0640u);

    ToolResult refused = run_tool({"-S", "-s", secret, "-m", dir / "after"}, "old\n");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "Password: \nWrong password for that key\n");
    ASSERT_EQ(run_tool({"-S", "-s", secret, "-m", dir / "after"}, "new\n").status, 0);
    for (const char* name : {"before", "after"}) {
        ToolResult v = run_tool({"-V", "-q", "-m", dir / name, "-p", pub});
        EXPECT_EQ(v.status, 0) << name << ": " << v.err;
    }
    EXPECT_EQ(read_file(pub), public_file);
}

// An empty password is allowed (for unattended use) with a warning, and the
// key then opens with an empty line.
TEST_F(KeyGeneration, AnEmptyPasswordIsAllowedWithAWarning)
{
    const std::string warning =
        "Warning: the password is empty: whoever can read the secret key file can sign with it\n";
    ToolResult r = generate({}, "\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Password: (empty)\nPassword (one more time): (empty)\n" + warning + seal_warning);
    write_file(dir / "m", "message");
    EXPECT_EQ(run_tool({"-S", "-s", secret, "-m", dir / "m"}, "\n").status, 0);
    EXPECT_EQ(run_tool({"-V", "-q", "-m", dir / "m", "-p", pub}).status, 0);
}

TEST_F(KeyGeneration, RefusesExistingKeyFilesBeforeAsking)
{
    const struct {
        const char* name;
        bool public_exists;
        bool secret_exists;
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {"public key file", true, false, {"-G"}, pub},
        {"both: the public key file is named", true, true, {"-G"}, pub},
        {"secret key file", false, true, {"-G"}, secret},
        {"-R with a public key file", true, true, {"-R"}, pub},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(pub.c_str());
        std::remove(secret.c_str());
        if (c.public_exists)
            write_file(pub, "old public\n");
        if (c.secret_exists)
            write_file(secret, "old secret\n");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-s", secret, "-p", pub});
        ToolResult r = run_tool(args, "pw\npw\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refusal(c.named));  // no prompt came first
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(c.public_exists ? read_file(pub) : "", c.public_exists ? "old public\n" : "");
        EXPECT_EQ(file_exists(pub), c.public_exists);
        EXPECT_EQ(file_exists(secret), c.secret_exists);
    }
    // Whatever has the name counts, also what cannot be opened for reading: a
    // dangling link (-G would create the file it names) or a file without read
    // permission (for a user other than root).
    for (const std::string& named : {pub, secret}) {
        for (const char* form : {"dangling link", "unreadable file"}) {
            SCOPED_TRACE(named + ", " + form);
            std::remove(pub.c_str());
            std::remove(secret.c_str());
            const std::string elsewhere = dir / "elsewhere";
            std::remove(elsewhere.c_str());
            if (std::string(form) == "dangling link") {
                ASSERT_EQ(symlink(elsewhere.c_str(), named.c_str()), 0);
            } else {
                write_file(named, "old\n");
                ASSERT_EQ(chmod(named.c_str(), 0200), 0);
            }
            ToolResult r = generate({});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, refusal(named));
            EXPECT_FALSE(file_exists(elsewhere));
        }
    }
}

// Every path a key run writes is checked before any password is asked (no
// password is given: a case that reached the prompt would end with
// "no password on standard input"), and nothing is written.
TEST_F(KeyGeneration, KeyFilePathsAreCheckedBeforeThePassword)
{
    std::filesystem::create_directories(dir / "dir");
    TestKeyPair key = make_test_key_pair(dir.path, "made", "pw");
    const std::string no_directory = dir / "nodir/k.pub";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"-G, public key directory missing",
         {"-G", "-s", secret, "-p", no_directory},
         no_directory + ": No such file or directory\n"},
        {"-G -f, public key path a directory",
         {"-G", "-f", "-s", secret, "-p", dir / "dir"},
         dir / "dir" + ": Is a directory\n"},
        {"-G -f, secret key path a directory",
         {"-G", "-f", "-s", dir / "dir", "-p", pub},
         dir / "dir" + ": Is a directory\n"},
        {"-R, public key directory missing",
         {"-R", "-s", key.secret_key_path, "-p", no_directory},
         no_directory + ": No such file or directory\n"},
        {"-C, secret key path a directory",
         {"-C", "-s", dir / "dir"},
         dir / "dir" + ": Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult r = run_tool(c.args, "", dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(secret));
        EXPECT_FALSE(file_exists(pub));
        EXPECT_FALSE(file_exists(dir / "nodir"));
    }
}

// A public key file that is standard output holds the two lines of the key;
// the progress texts and the report go to standard error.
TEST_F(KeyGeneration, APublicKeyFileOnStandardOutputHoldsOnlyTheKey)
{
    const std::string out = dir / "out";
    ToolRun run;
    run.wrapper = cheap_seal_wrapper();
    run.wrapper.insert(run.wrapper.end(), {"sh", "-c", "exec \"$@\" > \"$0\"", out});
    run.args = {"-G", "-f", "-s", secret, "-p", "/dev/stdout"};
    run.input = "pw\npw\n";
    ToolResult r = run_tool(run);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string key = read_file(out);
    EXPECT_EQ(line_of(key, 0).rfind("untrusted comment: tarnwick public key ", 0), 0u) << key;
    EXPECT_EQ(line_of(key, 1).size(), 56u);
    EXPECT_EQ(std::count(key.begin(), key.end(), '\n'), 2) << key;
    EXPECT_NE(r.err.find("The public key was saved as /dev/stdout"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tarnwick -Vm <file> -P " + line_of(key, 1) + "\n"), std::string::npos);
}

TEST_F(KeyGeneration, RefusesAKeyFileThatAppearsWhileThePasswordIsTyped)
{
    ToolRun run;
    run.wrapper = cheap_seal_wrapper();
    run.args = {"-G", "-s", secret, "-p", pub};
    run.input = "pw\npw\n";
    ToolResult r = run_tool_changing_files(
        run, 1, "(one more time): ", [&] { write_file(pub, "someone else's\n"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(refusal(pub)), std::string::npos) << r.err;
    EXPECT_EQ(read_file(pub), "someone else's\n");
    EXPECT_FALSE(file_exists(secret));
}

// Writing both keys to one file would keep only the public key: two paths that
// name one file are refused before the password is asked, and nothing is
// written.
TEST_F(KeyGeneration, OneFileForBothKeysIsRefused)
{
    const std::string same = "The public and secret key files must be different files\n";
    const struct {
        const char* name;
        const char* existing;  // made first, with "old key\n"
        std::vector<std::string> args;
    } cases[] = {
        {"same path", nullptr, {"-G", "-s", "K", "-p", "K"}},
        {"same path, forced", "K", {"-G", "-f", "-s", "K", "-p", "K"}},
        {"./ in front", nullptr, {"-G", "-s", "K", "-p", "./K"}},
        {"hard link", "K", {"-G", "-f", "-s", "K", "-p", "hard"}},
        {"symbolic link", "K", {"-G", "-f", "-s", "K", "-p", "soft"}},
        {"dangling symbolic link, forced", nullptr, {"-G", "-f", "-s", "K", "-p", "soft"}},
        {"-R, forced", "K", {"-R", "-f", "-s", "K", "-p", "./K"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"K", "hard", "soft"})
            std::remove((dir / name).c_str());
        EXPECT_EQ(symlink("K", (dir / "soft").c_str()), 0);
        if (c.existing != nullptr) {
            write_file(dir / c.existing, "old key\n");
            EXPECT_EQ(link((dir / "K").c_str(), (dir / "hard").c_str()), 0);
        }
        ToolResult r = run_tool(c.args, "pw\npw\n", dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, same);  // before any prompt
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir / "K"), c.existing != nullptr ? "old key\n" : "");
        EXPECT_EQ(file_exists(dir / "K"), c.existing != nullptr);
    }

    // Through the secret key's directory, which is made first.
    secret = dir / "new/K";
    pub = dir / "new/./K";
    ToolResult r = generate({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, same);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "new"));
}

TEST_F(KeyGeneration, CommentsThatWouldNotReadBackAreRefusedFirst)
{
    const struct {
        std::string comment;
        std::string err;
    } refused[] = {
        {"two\nlines", "The comment must be a single line (no CR or LF)\n"},
        {"carriage\rreturn", "The comment must be a single line (no CR or LF)\n"},
        {std::string(1004, 'c'), "The comment is too long (at most 1003 bytes)\n"},
    };
    write_file(pub, "existing\n");  // refused before even this is looked at
    for (const auto& c : refused) {
        ToolResult r = generate({"-c", c.comment});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(secret));
    }
    std::remove(pub.c_str());

    ToolResult longest = generate({"-c", std::string(1003, 'c')});
    ASSERT_EQ(longest.status, 0) << longest.err;
    EXPECT_EQ(line_of(read_file(secret), 0), "untrusted comment: " + std::string(1003, 'c'));
    std::remove(pub.c_str());
    EXPECT_EQ(run_tool({"-R", "-s", secret, "-p", pub}, "pw\n").status, 0);

    ToolResult empty = generate({"-f", "-c", ""});
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(line_of(read_file(secret), 0), "untrusted comment: tarnwick encrypted secret key");
}

// A replaced secret key file is 0600 like a new one: the old file's bits
// could let others read the new key.
TEST_F(KeyGeneration, ForceOverwritesAndAReplacedSecretKeyIsOwnerOnly)
{
    write_file(pub, "old\n");
    write_file(secret, "old\n");
    chmod(secret.c_str(), 0640);
    ToolResult r = generate({"-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_mode(secret), 0600u);
    EXPECT_NE(read_file(pub), "old\n");
    // -f with -R overwrites an existing public key file too.
    std::string generated = read_file(pub);
    write_file(pub, "old\n");
    EXPECT_EQ(run_tool({"-R", "-f", "-s", secret, "-p", pub}, "pw\n").status, 0);
    EXPECT_EQ(read_file(pub), generated);
}

TEST_F(KeyGeneration, ParentDirectoryOfTheSecretKey)
{
    umask(022);
    secret = dir / "new/k.key";
    ToolResult made = generate({});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(file_mode(dir / "new"), 0700u);
    EXPECT_TRUE(file_exists(secret));

    secret = dir / "a/b/k.key";
    std::remove(pub.c_str());
    ToolResult missing = generate({});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "Warning: you may have to create the parent directory\n" + secret +
                               ": No such file or directory\n");  // before the password
    EXPECT_FALSE(file_exists(pub));
}

}  // namespace

}  // namespace tarnwick
