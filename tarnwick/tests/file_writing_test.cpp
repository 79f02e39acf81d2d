// Signature and key files written through the real binary where the path is
// not a plain file, where permissions forbid the write, at the longest names,
// on a full file system and by a run killed in the middle of a write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "shared_directory.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

using test_support::directory_entries;
using test_support::make_link;
using test_support::other_group;
using test_support::other_user;
using test_support::root_user;
using test_support::status_of;
using Names = std::vector<std::string>;

const std::string seal_prompts = "Password: \nPassword (one more time): \n";
const std::string seal_warning =
    "Warning: due to limited memory the KDF used less memory than the default\n";

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

struct FileWriting : testing::Test {
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");

    FileWriting() { write_file(dir / "m", "the message\n"); }

    // Signs `message` into `signature_path` (the default one when empty).
    ToolResult sign(const std::string& signature_path, std::vector<std::string> wrapper = {},
                    const std::string& message = "m")
    {
        ToolRun run;
        run.wrapper = std::move(wrapper);
        run.args = {"-S", "-s", key.secret_key_path, "-m", message};
        if (!signature_path.empty())
            run.args.insert(run.args.end(), {"-x", signature_path});
        run.input = "pw\n";
        run.cwd = dir.path;
        return run_tool(run);
    }
    // Whether `text` is a signature of m by the test key.
    bool verifies(const std::string& text)
    {
        write_file(dir / "check", text);
        ToolResult r =
            run_tool({"-V", "-q", "-p", key.public_key_path, "-m", dir / "m", "-x", dir / "check"});
        std::remove((dir / "check").c_str());
        return r.status == 0;
    }
    // Makes a key pair at the two paths (-G -f), cheaply where it can.
    ToolResult generate(const std::string& secret, const std::string& pub,
                        const std::vector<std::string>& wrapper = {})
    {
        ToolRun run;
        run.wrapper = joined(cheap_seal_wrapper(), wrapper);
        run.args = {"-G", "-f", "-s", secret, "-p", pub};
        run.input = "pw\npw\n";
        run.cwd = dir.path;
        return run_tool(run);
    }
    std::string generate_err() const { return seal_prompts + seal_warning; }
};

TEST_F(FileWriting, AFifoGetsTheSignatureAndStays)
{
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A reader waits already, so opening for writing does not block.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(reader, -1);
    ToolResult r = sign(fifo);
    std::string received = test_support::read_to_end(reader);
    close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
    EXPECT_TRUE(verifies(received)) << received;
}

// A link like /dev/stderr leads to a link in /proc that only open can follow
// (here to a pipe, which has no path). The test makes its own: a tool that
// replaced the link, run as root, would otherwise replace the system's one.
TEST_F(FileWriting, ALinkToStandardErrorIsStandardError)
{
    ASSERT_EQ(symlink("/proc/self/fd/2", (dir / "stderr").c_str()), 0);
    const std::string prompt = "Password: \n";
    ToolResult r = sign("stderr");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(status_of(dir / "stderr").st_mode));
    ASSERT_EQ(r.err.substr(0, prompt.size()), prompt);
    EXPECT_TRUE(verifies(r.err.substr(prompt.size()))) << r.err;
}

TEST_F(FileWriting, ADeviceIsWrittenInPlace)
{
    std::string device = dir / "null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root: " << std::strerror(errno);
    ToolResult r = sign(device);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st = status_of(device);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

TEST_F(FileWriting, ASocketIsRefusedAsOpenRefusesIt)
{
    std::string path = dir / "socket";
    int fd = test_support::bound_socket(path);
    ToolResult r = sign(path);
    close(fd);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, path + ": No such device or address\n");  // before the password
    EXPECT_TRUE(S_ISSOCK(status_of(path).st_mode));
}

TEST_F(FileWriting, SymbolicLinksAreFollowedAndStay)
{
    mkdir((dir / "links").c_str(), 0755);
    mkdir((dir / "files").c_str(), 0755);
    write_file(dir / "files/target", "old\n");
    write_file(dir / "files/absolute", "old\n");
    // Each link is read relative to its own directory.
    EXPECT_EQ(symlink("../files/target", (dir / "links/one").c_str()), 0);
    EXPECT_EQ(symlink("one", (dir / "links/chain").c_str()), 0);
    EXPECT_EQ(symlink((dir / "files/absolute").c_str(), (dir / "links/absolute").c_str()), 0);
    EXPECT_EQ(symlink("../files/new", (dir / "links/dangling").c_str()), 0);
    EXPECT_EQ(symlink("../links", (dir / "links/up").c_str()), 0);
    const struct {
        const char* link;
        const char* written;
    } cases[] = {
        {"links/one", "files/target"},
        {"links/chain", "files/target"},
        {"links/absolute", "files/absolute"},
        {"links/dangling", "files/new"},  // made as an open through the link makes it
        {"links/up/one", "files/target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ToolResult r = sign(c.link);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISLNK(status_of(dir / c.link).st_mode));
        EXPECT_TRUE(verifies(read_file(dir / c.written)));
    }
    EXPECT_EQ(directory_entries(dir / "links"),
              (Names{"absolute", "chain", "dangling", "one", "up"}));
    EXPECT_EQ(directory_entries(dir / "files"), (Names{"absolute", "new", "target"}));

    EXPECT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
    EXPECT_EQ(symlink("files", (dir / "to-directory").c_str()), 0);
    const struct {
        const char* link;
        const char* err;
    } refusals[] = {
        {"loop", "Too many levels of symbolic links"},
        {"to-directory", "Is a directory"},
    };
    for (const auto& c : refusals) {
        ToolResult r = sign(c.link);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(c.link) + ": " + c.err + "\n");
        EXPECT_TRUE(S_ISLNK(status_of(dir / c.link).st_mode)) << c.link;
    }
}

// What the user could not open for writing is refused as open refuses it, and
// left alone; what it could is written, in place where the directory takes no
// new file. Root may write anything, as open lets it.
TEST_F(FileWriting, PermissionsAreThoseOfOpen)
{
    ToolRun probe;
    probe.program = tool_path();
    probe.args = {"-v"};
    if (!test_support::other_user_can_run(probe, 0))
        GTEST_SKIP() << "needs root, to run tarnwick as user " << other_user;
    test_support::SharedDirectories tree{dir.path};
    tree.build();
    ASSERT_EQ(chown(key.secret_key_path.c_str(), other_user, other_group), 0);
    const std::string& own = tree.users;      // the user's directory
    const std::string& locked = tree.locked;  // root's directory

    const struct {
        const char* name;
        std::string path;
        uid_t owner;
        mode_t mode;
        bool written;
    } cases[] = {
        {"read-only file of the user", own + "/read-only", other_user, 0444, false},
        {"root's file in the user's directory", own + "/roots", root_user, 0644, false},
        {"the user's file in root's directory", locked + "/users", other_user, 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::make_file(c.path, c.owner, test_support::own_group(c.owner), c.mode, "old\n");
        ino_t inode = status_of(c.path).st_ino;
        ToolResult r = sign(c.path, test_support::as_other_user());
        if (c.written) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(verifies(read_file(c.path)));
            EXPECT_EQ(status_of(c.path).st_ino, inode);  // rewritten in place
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, c.path + ": Permission denied\n");
            EXPECT_EQ(read_file(c.path), "old\n");
        }
        EXPECT_EQ(file_mode(c.path), c.mode);
    }
    EXPECT_EQ(directory_entries(own), (Names{"read-only", "roots"}));
    EXPECT_EQ(directory_entries(locked), (Names{"users"}));

    // Root's override, as open has it: the file is replaced and keeps its mode.
    ToolResult r = sign(own + "/read-only");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(verifies(read_file(own + "/read-only")));
    EXPECT_EQ(file_mode(own + "/read-only"), 0444u);
}

// A signature name may take all of NAME_MAX, and so may key file names.
TEST_F(FileWriting, TheLongestNamesWork)
{
    std::string message(255 - std::strlen(".tarnwick"), 'm');
    write_file(dir / message, "the message\n");
    ToolResult r = sign("", {}, message);
    EXPECT_EQ(r.status, 0) << r.err;
    ToolResult v = run_tool({"-V", "-q", "-p", key.public_key_path, "-m", message}, "", dir.path);
    EXPECT_EQ(v.status, 0) << v.err;

    std::string secret = dir / std::string(255, 's');
    std::string pub = dir / std::string(255, 'p');
    ToolResult g = generate(secret, pub);
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(file_mode(secret), 0600u);
    EXPECT_EQ(read_file(pub).substr(0, 38), "untrusted comment: tarnwick public key");
}

// The old files, as they were before a run that failed or was killed.
struct OldFiles {
    std::vector<std::pair<std::string, std::string>> files;

    void add(const std::string& path, const std::string& content)
    {
        write_file(path, content);
        files.emplace_back(path, content);
    }
    void expect_intact() const
    {
        for (const auto& [path, content] : files)
            EXPECT_EQ(read_file(path), content) << path;
    }
};

// Where the file system keeps no unnamed files, a named temporary file is made
// instead and removed again by the error exit.
std::vector<std::pair<const char*, std::optional<std::vector<std::string>>>> temporary_kinds()
{
    return {{"unnamed temporary file", std::vector<std::string>{}},
            {"named temporary file", test_support::without_unnamed_temporary_files()}};
}

TEST_F(FileWriting, AFullFileSystemKeepsTheOldFiles)
{
    test_support::SmallFileSystem fs;
    if (!fs.mounted())
        GTEST_SKIP() << fs.reason;
    OldFiles old;
    old.add(fs / "m.tarnwick", "earlier signature\n");
    old.add(fs / "k.key", read_file(key.secret_key_path));
    old.add(fs / "k.pub", read_file(key.public_key_path));
    write_file(fs / "m", "the message\n");
    test_support::fill_file_system(fs / "filler");
    const Names entries = {"filler", "k.key", "k.pub", "m", "m.tarnwick"};
    for (const auto& [kind, wrapper] : temporary_kinds()) {
        SCOPED_TRACE(kind);
        if (!wrapper) {
            std::printf("skipped: an emulated program cannot be kept from O_TMPFILE\n");
            continue;
        }
        ToolResult s = sign("", *wrapper, fs / "m");
        EXPECT_EQ(s.status, 2);
        EXPECT_EQ(s.err, "Password: \nfflush(): No space left on device\n");
        ToolResult g = generate(fs / "k.key", fs / "k.pub", *wrapper);
        EXPECT_EQ(g.status, 2);
        EXPECT_EQ(g.err, generate_err() + "fflush(): No space left on device\n");
        old.expect_intact();
        EXPECT_EQ(directory_entries(fs.path()), entries);
    }
}

TEST_F(FileWriting, ARunKilledWhileWritingKeepsTheOldFilesAndLeavesNoTemporaryFile)
{
    OldFiles old;
    old.add(dir / "m.tarnwick", "earlier signature\n");
    old.add(dir / "old.key", read_file(key.secret_key_path));
    old.add(dir / "old.pub", read_file(key.public_key_path));
    const Names entries = directory_entries(dir.path);
    const int killed = 128 + SIGXFSZ;
    // The signature file has about 250 bytes.
    ToolResult s = sign("", test_support::file_size_limit(100));
    EXPECT_EQ(s.status, killed) << s.err;
    // As "ulimit -f 0" sets it.
    ToolResult g = generate(dir / "old.key", dir / "old.pub", test_support::file_size_limit(0));
    EXPECT_EQ(g.status, killed) << g.err;
    ToolRun recreate;
    recreate.wrapper = test_support::file_size_limit(0);
    recreate.args = {"-R", "-f", "-s", key.secret_key_path, "-p", "old.pub"};
    recreate.input = "pw\n";
    recreate.cwd = dir.path;
    ToolResult r = run_tool(recreate);
    EXPECT_EQ(r.status, killed) << r.err;
    old.expect_intact();
    EXPECT_EQ(directory_entries(dir.path), entries);
}

// A password change that is killed while the new file is written, or meets a
// full file system, leaves the old secret key file byte for byte (still opened
// by the old password) and no temporary file.
TEST_F(FileWriting, AFailedOrKilledPasswordChangeKeepsTheOldKeyFile)
{
    auto change = [&](const std::string& path, const std::vector<std::string>& wrapper) {
        ToolRun run;
        run.wrapper = joined(cheap_seal_wrapper(), wrapper);
        run.args = {"-C", "-s", path};
        run.input = "pw\nnew\nnew\n";
        run.cwd = dir.path;
        return run_tool(run);
    };
    const std::string asked = "Current password: \n" + generate_err();
    OldFiles old;
    old.add(dir / "old.key", read_file(key.secret_key_path));
    const Names entries = directory_entries(dir.path);
    ToolResult killed = change(dir / "old.key", test_support::file_size_limit(0));
    EXPECT_EQ(killed.status, 128 + SIGXFSZ) << killed.err;
    old.expect_intact();
    EXPECT_EQ(directory_entries(dir.path), entries);

    test_support::SmallFileSystem fs;
    if (!fs.mounted())
        GTEST_SKIP() << fs.reason;
    old.add(fs / "k.key", read_file(key.secret_key_path));
    test_support::fill_file_system(fs / "filler");
    for (const auto& [kind, wrapper] : temporary_kinds()) {
        SCOPED_TRACE(kind);
        if (!wrapper) {
            std::printf("skipped: an emulated program cannot be kept from O_TMPFILE\n");
            continue;
        }
        ToolResult full = change(fs / "k.key", *wrapper);
        EXPECT_EQ(full.status, 2);
        EXPECT_EQ(full.err, asked + "fflush(): No space left on device\n");
        old.expect_intact();
        EXPECT_EQ(directory_entries(fs.path()), (Names{"filler", "k.key"}));
    }
    // The old password still opens it.
    ToolResult r = run_tool({"-R", "-s", fs / "k.key", "-p", dir / "again.pub"}, "pw\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "again.pub"), read_file(key.public_key_path));
}

// A run killed at each system call of the commit: about to sync the content,
// to link it to its name, to rename it over the old file, to sync the
// directory. An old file stays until the rename and a new one has its name
// only once it is complete. The one trace a kill can leave, as the
// documentation says, is a replacement killed between its link and its
// rename: the whole new file under a temporary name (".tarnwick-" and six
// letters or digits, the old file's mode) beside the old one.
TEST_F(FileWriting, AKillAtEachCallOfTheCommitLeavesTheOldFileOrTheNew)
{
    if (!test_support::killed_at_call("fsync", 1))
        GTEST_SKIP() << "needs strace, natively, to kill a run at a system call";
    // completed: the call never comes, and the run ends as it would.
    enum class Left {
        old_file,
        new_file,
        old_and_temporary,
        completed
    };
    const std::string old_key = read_file(key.secret_key_path);
    write_file(dir / "old.key", old_key);
    chmod((dir / "old.key").c_str(), 0600);
    const struct {
        const char* name;
        bool password_change;  // else a new signature file, m.sig
        const char* call;
        int nth;
        Left left;
        const char* signal = nullptr;  // sent as the call is made, instead of the kill
    } cases[] = {
        {"password change, before the content is synced", true, "fsync", 1, Left::old_file},
        {"password change, before the link", true, "linkat", 1, Left::old_file},
        {"password change, before the rename", true, "renameat", 1, Left::old_and_temporary},
        {"password change, before the directory is synced", true, "fsync", 2, Left::new_file},
        // Any other signal waits from the link until the rename is done.
        {"password change, SIGTERM at the link", true, "linkat", 1, Left::new_file, "TERM"},
        {"new signature, before the content is synced", false, "fsync", 1, Left::old_file},
        {"new signature, before the link", false, "linkat", 1, Left::old_file},
        {"new signature, before the directory is synced", false, "fsync", 2, Left::new_file},
        // A new file is linked straight to its name: nothing to rename.
        {"new signature, no rename", false, "renameat", 1, Left::completed},
    };
    const Names entries = directory_entries(dir.path);
    // Whether the key file at `path` opens with `password`.
    auto opens_with = [&](const std::string& path, const std::string& password) {
        ToolResult r = run_tool({"-R", "-f", "-s", path, "-p", dir / "check.pub"}, password + "\n");
        std::remove((dir / "check.pub").c_str());
        return r.status == 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run;
        run.wrapper =
            joined(c.signal != nullptr ? *test_support::signalled_at_call(c.call, c.nth, c.signal)
                                       : *test_support::killed_at_call(c.call, c.nth),
                   cheap_seal_wrapper());
        run.cwd = dir.path;
        if (c.password_change) {
            run.args = {"-C", "-s", "old.key"};
            run.input = "pw\nnew\nnew\n";
        } else {
            run.args = {"-S", "-s", key.secret_key_path, "-m", "m", "-x", "m.sig"};
            run.input = "pw\n";
        }
        ToolResult r = run_tool(run);
        const int status = c.left == Left::completed ? 0
                           : c.signal != nullptr     ? 128 + SIGTERM
                                                     : 128 + SIGKILL;
        EXPECT_EQ(r.status, status) << r.err;
        Names now = directory_entries(dir.path);
        if (c.left == Left::old_and_temporary) {
            ASSERT_EQ(now.size(), entries.size() + 1);
            const std::string temporary = now.front();  // "." sorts first
            EXPECT_EQ(temporary.rfind(".tarnwick-", 0), 0u) << temporary;
            EXPECT_EQ(temporary.size(), std::strlen(".tarnwick-") + 6);
            EXPECT_EQ(file_mode(dir / temporary), 0600u);
            EXPECT_TRUE(opens_with(dir / temporary, "new"));
            std::remove((dir / temporary).c_str());
            now = directory_entries(dir.path);
        }
        const bool made = c.left == Left::new_file || c.left == Left::completed;
        Names expected = entries;
        if (!c.password_change && made) {
            expected.push_back("m.sig");
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(now, expected);
        if (c.password_change) {
            EXPECT_TRUE(opens_with(dir / "old.key", made ? "new" : "pw"));
            write_file(dir / "old.key", old_key);
        } else if (made) {
            EXPECT_TRUE(verifies(read_file(dir / "m.sig")));
            std::remove((dir / "m.sig").c_str());
        }
    }
}

// A secret key file whose directory takes no new file (the key is the user's,
// the directory is not) cannot be replaced whole, and a rewrite in place that
// failed halfway would destroy the only copy: -C and -G -f refuse before any
// password is asked and leave the file as it was, here where no file may grow
// (the write would fail at once).
TEST_F(FileWriting, ASecretKeyIsNeverRewrittenInPlace)
{
    ToolRun probe;
    probe.program = tool_path();
    probe.args = {"-v"};
    if (!test_support::other_user_can_run(probe, 0))
        GTEST_SKIP() << "needs root, to run tarnwick as user " << other_user
                     << " in a directory of root's";
    test_support::SharedDirectories tree{dir.path};
    tree.build();
    const std::string& ro = tree.locked;  // root's, 0755: the user makes nothing here
    const std::string path = ro + "/v.key";
    OldFiles old;
    old.add(path, read_file(key.secret_key_path));
    ASSERT_EQ(chown(path.c_str(), other_user, other_group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const std::string refusal = path +
                                ": cannot replace the key safely: its directory is not writable; "
                                "make the directory writable, or work on a copy of the key in a "
                                "directory that is\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {"password change", {"-C", "-s", path}, "pw\nnew\nnew\n"},
        {"forced key generation", {"-G", "-f", "-s", path, "-p", ro + "/v.pub"}, "new\nnew\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run;
        run.wrapper = joined({"sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "sh"},
                             joined(test_support::as_other_user(), cheap_seal_wrapper()));
        run.args = c.args;
        run.input = c.input;
        run.cwd = dir.path;
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, refusal);
        EXPECT_EQ(r.out, "");
        old.expect_intact();
        EXPECT_EQ(file_mode(path), 0600u);
        EXPECT_EQ(directory_entries(ro), (Names{"v.key"}));
    }
}

// Key files follow the rules of every file written whole: a link is followed
// and stays, and a replaced public key file keeps its mode; a replaced secret
// key file is 0600, as a new one.
TEST_F(FileWriting, KeyFilesThroughLinks)
{
    mkdir((dir / "keys").c_str(), 0755);
    write_file(dir / "keys/k.key", "old\n");
    chmod((dir / "keys/k.key").c_str(), 0640);
    write_file(dir / "keys/k.pub", "old\n");
    chmod((dir / "keys/k.pub").c_str(), 0604);
    EXPECT_EQ(symlink("keys/k.key", (dir / "link.key").c_str()), 0);
    ToolResult g = generate(dir / "link.key", dir / "keys/k.pub");
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_TRUE(S_ISLNK(status_of(dir / "link.key").st_mode));
    EXPECT_EQ(read_file(dir / "keys/k.key").substr(0, 19), "untrusted comment: ");
    EXPECT_EQ(file_mode(dir / "keys/k.key"), 0600u);
    EXPECT_EQ(file_mode(dir / "keys/k.pub"), 0604u);
    EXPECT_EQ(directory_entries(dir / "keys"), (Names{"k.key", "k.pub"}));
}

// With both key files written before either replaces an old one, a public key
// file that cannot be written leaves the old secret key file too: here its
// directory goes while the password is typed, after the paths were checked.
TEST_F(FileWriting, KeyFilesAreReplacedTogetherOrNotAtAll)
{
    OldFiles old;
    old.add(dir / "old.key", read_file(key.secret_key_path));
    mkdir((dir / "going").c_str(), 0755);
    ToolRun run;
    run.wrapper = cheap_seal_wrapper();
    run.args = {"-G", "-f", "-s", dir / "old.key", "-p", dir / "going/new.pub"};
    run.input = "pw\npw\n";
    ToolResult g = run_tool_changing_files(
        run, 1, "(one more time): ", [&] { rmdir((dir / "going").c_str()); });
    EXPECT_EQ(g.status, 2);
    EXPECT_EQ(g.err, generate_err() + dir / "going/new.pub" + ": No such file or directory\n");
    old.expect_intact();
    EXPECT_EQ(directory_entries(dir.path), (Names{"k.key", "k.pub", "m", "old.key"}));
}

// ---- Files in a directory that other users can write to ----

// The rules of such directories (which links and files of other users' are
// written, what a replacement keeps) are the whole-file writer's, tested in
// wholefile's suite (SharedDirectory.*) for every caller and every way of
// writing. Here: each of tarnwick's writers writes through it, refuses with
// tarnwick's report and status, and takes a replaced file as its kind of file
// does.

// tarnwick's three writers: a signature file (-S), a public key file (-R) and a
// secret key file (-G -f, its public key file beside the others).
enum class Writer {
    signature,
    public_key,
    secret_key
};
const std::pair<Writer, const char*> writers[] = {{Writer::signature, "signature file"},
                                                  {Writer::public_key, "public key file"},
                                                  {Writer::secret_key, "secret key file"}};

// Runs as root in test_support's shared directories, whose `pub` is a sticky
// world-writable directory of root's like /tmp. The victim's file is root's,
// in a directory of root's.
struct SharedDirectoryWriting : FileWriting {
    test_support::SharedDirectories tree{dir.path};
    std::string precious = tree.victim + "/precious";

    void SetUp() override
    {
        ToolRun probe;
        probe.program = tool_path();
        probe.args = {"-v"};
        if (!test_support::other_user_can_run(probe, 0))
            GTEST_SKIP() << "needs root, to own links and files as user "
                         << test_support::other_user;
        tree.build();
        test_support::make_file(precious, root_user, 0, 0600, "precious\n");
    }

    // Writes the writer's file at `path`, as root.
    ToolResult write(Writer writer, const std::string& path)
    {
        switch (writer) {
        case Writer::signature: return sign(path);
        case Writer::public_key: {
            ToolRun recreate;
            recreate.args = {"-R", "-f", "-s", key.secret_key_path, "-p", path};
            recreate.input = "pw\n";
            recreate.cwd = dir.path;
            return run_tool(recreate);
        }
        case Writer::secret_key:
            std::remove((tree.users + "/generated.pub").c_str());
            return generate(path, tree.users + "/generated.pub");
        }
        return {};
    }
    // Whether `path` holds what the writer writes.
    bool written(Writer writer, const std::string& path)
    {
        switch (writer) {
        case Writer::signature: return verifies(read_file(path));
        case Writer::public_key: return read_file(path) == read_file(key.public_key_path);
        case Writer::secret_key: return read_file(path).starts_with("untrusted comment: ");
        }
        return false;
    }
};

// Another user's link in /tmp to root's file, or to a file yet to be made, and
// another user's file there: every writer refuses them, with the system's
// report and status 2, and writes nothing; root's own link there is followed.
TEST_F(SharedDirectoryWriting, OnlyLinksAndFilesTheKernelWouldOpenAreWritten)
{
    make_link(tree.pub + "/link", precious, other_user);
    make_link(tree.pub + "/dangling", tree.victim + "/created", other_user);
    test_support::make_file(tree.pub + "/file", other_user, other_group, 0666, "old\n");
    test_support::make_file(tree.victim + "/roots", root_user, 0, 0644, "old\n");
    make_link(tree.pub + "/roots-own", tree.victim + "/roots", root_user);
    for (const auto& [writer, name] : writers) {
        SCOPED_TRACE(name);
        for (const char* entry : {"link", "dangling", "file"}) {
            SCOPED_TRACE(entry);
            std::string path = tree.pub + "/" + entry;
            ToolResult r = write(writer, path);
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(r.err.ends_with(path + ": Permission denied\n")) << r.err;
        }
        EXPECT_EQ(read_file(precious), "precious\n");
        struct stat st = status_of(precious);
        EXPECT_EQ(st.st_uid, root_user);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(read_file(tree.pub + "/file"), "old\n");
        EXPECT_EQ(status_of(tree.pub + "/file").st_uid, other_user);

        write_file(tree.victim + "/roots", "old\n");
        ToolResult r = write(writer, tree.pub + "/roots-own");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(written(writer, tree.victim + "/roots"));
        EXPECT_TRUE(S_ISLNK(status_of(tree.pub + "/roots-own").st_mode));
        EXPECT_EQ(directory_entries(tree.victim), (Names{"precious", "roots"}));
        EXPECT_EQ(directory_entries(tree.pub), (Names{"dangling", "file", "link", "roots-own"}));
    }
}

// A replaced signature or public key file keeps its mode, owner and group; a
// secret key file is the user's own and 0600, whatever it replaces (here, in
// the other user's own sticky directory, where its file may be replaced).
TEST_F(SharedDirectoryWriting, AReplacementKeepsWhatItMayAndASecretKeyIsTheUsersOwn)
{
    const struct {
        const char* name;
        Writer writer;
        std::string path;
        uid_t want_owner;
        gid_t want_group;
        mode_t want_mode;
    } cases[] = {
        {"a signature file", Writer::signature, tree.users + "/a", other_user, other_group, 0640},
        {"a public key file", Writer::public_key, tree.users + "/b", other_user, other_group, 0640},
        {"a secret key file", Writer::secret_key, tree.others + "/c", root_user, 0, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::make_file(c.path, other_user, other_group, 0640, "old\n");
        ToolResult r = write(c.writer, c.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(written(c.writer, c.path));
        struct stat st = status_of(c.path);
        EXPECT_EQ(st.st_uid, c.want_owner);
        EXPECT_EQ(st.st_gid, c.want_group);
        EXPECT_EQ(st.st_mode & 07777, c.want_mode) << std::oct << (st.st_mode & 07777);
    }
}

}  // namespace

}  // namespace tarnwick
