// Files written whole where other users can reach: links and files that
// another user planted in a sticky world-writable directory (as /tmp), which
// the kernel's fs.protected_symlinks and fs.protected_regular rules refuse
// whatever the system's settings are, and the owner, group and mode that a
// replacement takes from the file it replaces. Each write runs in a program of
// its own (tests/write_whole_file.cpp) as the user of its case; owning files
// and links as another user and becoming one needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "run_program.h"
#include "whole_file.h"

namespace wholefile {
namespace {

using test_support::directory_entries;
using test_support::read_file;

constexpr uid_t root = 0;
constexpr uid_t other = test_support::unprivileged_uid;  // "nobody": the other user
constexpr gid_t other_group = test_support::unprivileged_gid;
constexpr uid_t third = 4242;  // a user with no name, who owns some links and files
constexpr gid_t third_group = 4242;

const std::string new_content = "new content\n";
const std::string old_content = "old content\n";

struct Caller {
    uid_t uid;
    std::vector<gid_t> groups;  // supplementary groups (other than root only)
};
const Caller as_root = {root, {}};
const Caller as_other = {other, {}};

int run_writer(const Caller& caller, const std::vector<std::string>& args, std::string& out);

// Writes new_content to `path` whole as `caller` (its group: root's or
// other_group), with the umask 022, through the writer program (run by setpriv
// as another user). 0, or the errno of the failure.
int write_as(const Caller& caller, const std::string& path, Attributes attributes,
             mode_t new_file_mode = 0666, InPlace in_place = InPlace::allowed)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(new_file_mode));
    std::string how = attributes == Attributes::callers_own ? "own" : "keep";
    if (in_place == InPlace::refused)
        how += "-whole";
    std::string out;
    return run_writer(caller, {path, how, mode}, out);
}

// How the writer would write `path` as `caller` (check_whole_file): the way
// it names, or "error <errno>".
std::string check_as(const Caller& caller, const std::string& path)
{
    std::string out;
    int status = run_writer(caller, {"check", path}, out);
    return status == 0 ? out.substr(0, out.find('\n')) : "error " + std::to_string(status);
}

// Runs the writer program with `args` as `caller`; its exit status, and what it
// printed in `out`.
int run_writer(const Caller& caller, const std::vector<std::string>& args, std::string& out)
{
    test_support::Command command;
    command.program = WHOLEFILE_TEST_WRITER;
    command.args = args;
    if (caller.uid != root) {
        std::string groups;
        for (gid_t group : caller.groups)
            groups += (groups.empty() ? "" : ",") + std::to_string(group);
        command.wrapper = {"setpriv", "--reuid=" + std::to_string(caller.uid),
                           "--regid=" + std::to_string(other_group),
                           groups.empty() ? "--clear-groups" : "--groups=" + groups};
    }
    test_support::ProgramResult result = test_support::run_program(command);
    EXPECT_EQ(result.err, "");
    out = result.out;
    return result.status;
}

struct stat status_of(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

// A tree of directories with the owners and modes the cases need; everything
// under a directory that every user may search.
struct SharedDirectory : testing::Test {
    test_support::TempDir dir{"wholefile-test"};
    std::string pub = dir / "pub";        // 1777, root's: /tmp
    std::string others = dir / "others";  // 1777, the other user's
    std::string open = dir / "open";      // 0777, root's, not sticky
    std::string sticky = dir / "sticky";  // 1755, root's, not world-writable
    std::string users = dir / "users";    // 0755, the other user's
    std::string locked = dir / "locked";  // 0755, root's: the other user makes nothing here
    std::string victim = dir / "victim";  // 0755, root's: the files links aim at

    void SetUp() override
    {
        test_support::Command probe;  // a bad command line: status 100
        probe.program = WHOLEFILE_TEST_WRITER;
        if (!test_support::as_unprivileged_user(probe, 100))
            GTEST_SKIP() << "needs root, to own files and links as user " << other
                         << " and to write as that user";
        chmod(dir.path.c_str(), 0755);
        make_directory(pub, root, 01777);
        make_directory(others, other, 01777);
        make_directory(open, root, 0777);
        make_directory(sticky, root, 01755);
        make_directory(users, other, 0755);
        make_directory(locked, root, 0755);
        make_directory(victim, root, 0755);
    }

    static void make_directory(const std::string& path, uid_t owner, mode_t mode)
    {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(chown(path.c_str(), owner, owner == root ? 0 : other_group), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);  // mkdir's mode loses the sticky bit
    }
    static void make_file(const std::string& path, uid_t owner, gid_t group, mode_t mode)
    {
        test_support::write_file(path, old_content);
        ASSERT_EQ(chown(path.c_str(), owner, group), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    static void make_link(const std::string& path, const std::string& target, uid_t owner)
    {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        ASSERT_EQ(lchown(path.c_str(), owner, owner == root ? 0 : owner), 0);
    }
};

// A link in a sticky world-writable directory is followed only when it is the
// caller's own or the directory owner's; elsewhere, always. The target is one
// the caller could write; a refused link leaves it and its directory as they
// were, and a dangling one creates nothing.
TEST_F(SharedDirectory, LinksAreFollowedOnlyWhereTheKernelWouldFollowThem)
{
    make_file(victim + "/roots", root, 0, 0600);
    make_file(users + "/users", other, other_group, 0600);
    const std::string roots = victim + "/roots";
    const std::string users_file = users + "/users";
    const std::string missing = victim + "/missing";
    const struct {
        const char* name;
        std::string link;
        uid_t owner;
        std::string target;
        Caller caller;
        bool followed;
    } cases[] = {
        {"another user's link in /tmp, root writing", pub + "/a", other, roots, as_root, false},
        {"another user's dangling link", pub + "/b", other, missing, as_root, false},
        {"a third user's link, the other user writing", pub + "/c", third, users_file, as_other,
         false},
        {"root's own link", pub + "/d", root, roots, as_root, true},
        {"the other user's own link", pub + "/e", other, users_file, as_other, true},
        {"the directory owner's link", pub + "/f", root, users_file, as_other, true},
        {"the directory owner's link, root writing", others + "/g", other, roots, as_root, true},
        {"a link in a directory not sticky", open + "/h", other, roots, as_root, true},
        {"a link in a directory not world-writable", sticky + "/i", other, roots, as_root, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_link(c.link, c.target, c.owner);
        test_support::write_file(roots, old_content);
        test_support::write_file(users_file, old_content);
        int result = write_as(c.caller, c.link, Attributes::keep_replaced);
        EXPECT_TRUE(S_ISLNK(status_of(c.link).st_mode));
        if (c.followed) {
            EXPECT_EQ(result, 0) << std::strerror(result);
            EXPECT_EQ(read_file(c.target), new_content);
        } else {
            EXPECT_EQ(result, EACCES) << std::strerror(result);
            EXPECT_EQ(read_file(roots), old_content);
            EXPECT_EQ(read_file(users_file), old_content);
        }
    }
    // A chain is checked link by link: root's own link leads to a foreign one.
    test_support::write_file(roots, old_content);
    make_link(pub + "/chain", "a", root);
    EXPECT_EQ(write_as(as_root, pub + "/chain", Attributes::keep_replaced), EACCES);
    EXPECT_EQ(read_file(roots), old_content);
    EXPECT_EQ(directory_entries(victim), (std::vector<std::string>{"roots"}));
    EXPECT_EQ(directory_entries(users), (std::vector<std::string>{"users"}));
}

// An existing regular file in a sticky world-writable directory is replaced
// only when it is the caller's own or the directory owner's, root included.
TEST_F(SharedDirectory, AnotherUsersFileIsReplacedOnlyWhereTheKernelWouldOpenIt)
{
    const struct {
        const char* name;
        std::string path;
        uid_t owner;
        Caller caller;
        bool replaced;
    } cases[] = {
        {"another user's file in /tmp, root writing", pub + "/a", other, as_root, false},
        {"a third user's file, the other user writing", pub + "/b", third, as_other, false},
        {"the caller's own file", pub + "/c", other, as_other, true},
        {"the directory owner's file, root writing", others + "/e", other, as_root, true},
        {"a directory not sticky", open + "/f", other, as_root, true},
        {"a directory not world-writable", sticky + "/g", other, as_root, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_file(c.path, c.owner, c.owner == root ? 0 : c.owner, 0666);
        for (Attributes attributes : {Attributes::keep_replaced, Attributes::callers_own}) {
            test_support::write_file(c.path, old_content);
            int result = write_as(c.caller, c.path, attributes);
            if (c.replaced) {
                EXPECT_EQ(result, 0) << std::strerror(result);
                EXPECT_EQ(read_file(c.path), new_content);
            } else {
                EXPECT_EQ(result, EACCES) << std::strerror(result);
                EXPECT_EQ(read_file(c.path), old_content);
                EXPECT_EQ(status_of(c.path).st_uid, c.owner);
            }
        }
    }
    for (const std::string& directory : {pub, others, open, sticky})
        for (const std::string& name : directory_entries(directory))
            EXPECT_EQ(name.find(".wholefile-test-"), std::string::npos) << name;
}

// What a replacement takes from the file it replaces: with keep_replaced its
// owner and group where the caller may give them (else the group alone), and
// its mode, set-user-ID only with the owner and set-group-ID only with the
// group; with callers_own nothing: the caller's own file with the bits of a new
// one (0600 here), in place too where the directory takes no new file.
TEST_F(SharedDirectory, AReplacementTakesTheAttributesItMay)
{
    const Caller other_in_third_group = {other, {third_group}};
    const struct {
        const char* name;
        std::string path;
        uid_t owner;
        gid_t group;
        mode_t mode;
        Caller caller;
        Attributes attributes;
        uid_t want_owner;
        gid_t want_group;
        mode_t want_mode;
    } cases[] = {
        {"root keeps another user's file his", users + "/a", other, other_group, 06750, as_root,
         Attributes::keep_replaced, other, other_group, 06750},
        {"a user cannot keep root as owner, nor a group not its own", users + "/b", root, 0, 06666,
         as_other, Attributes::keep_replaced, other, other_group, 0666},
        {"a user keeps a group of its own", users + "/c", root, third_group, 06660,
         other_in_third_group, Attributes::keep_replaced, other, third_group, 02660},
        {"root makes a secret its own", others + "/d", other, other_group, 0666, as_root,
         Attributes::callers_own, root, 0, 0600},
        {"a user makes a secret its own", users + "/e", root, third_group, 0666,
         other_in_third_group, Attributes::callers_own, other, other_group, 0600},
        {"a user's own file rewritten in place", locked + "/f", other, other_group, 0644, as_other,
         Attributes::callers_own, other, other_group, 0600},
        {"another's file rewritten in place keeps everything", locked + "/g", root, 0, 0666,
         as_other, Attributes::keep_replaced, root, 0, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_file(c.path, c.owner, c.group, c.mode);
        int result = write_as(c.caller, c.path, c.attributes, 0600);
        EXPECT_EQ(result, 0) << std::strerror(result);
        EXPECT_EQ(read_file(c.path), new_content);
        struct stat st = status_of(c.path);
        EXPECT_EQ(st.st_uid, c.want_owner);
        EXPECT_EQ(st.st_gid, c.want_group);
        EXPECT_EQ(st.st_mode & 07777, c.want_mode) << std::oct << (st.st_mode & 07777);
    }

    // Another's file that the caller may write but not make its own, in a
    // directory that takes no new file: a secret is not written into it.
    make_file(locked + "/h", root, 0, 0666);
    EXPECT_EQ(write_as(as_other, locked + "/h", Attributes::callers_own, 0600), EACCES);
    EXPECT_EQ(read_file(locked + "/h"), old_content);
    EXPECT_EQ(directory_entries(locked), (std::vector<std::string>{"f", "g", "h"}));
}

// A caller that refuses a rewrite in place (a secret key: a write that failed
// halfway through would destroy its only copy) gets EACCES where the directory
// takes no new file, whatever the attributes, and the old file stays as it
// was; where the directory takes one, the file is replaced as ever.
TEST_F(SharedDirectory, ARefusedRewriteInPlaceLeavesTheFile)
{
    for (Attributes attributes : {Attributes::keep_replaced, Attributes::callers_own}) {
        SCOPED_TRACE(attributes == Attributes::callers_own ? "callers_own" : "keep_replaced");
        make_file(locked + "/key", other, other_group, 0600);
        EXPECT_EQ(write_as(as_other, locked + "/key", attributes, 0600, InPlace::refused), EACCES);
        EXPECT_EQ(read_file(locked + "/key"), old_content);
        EXPECT_EQ(status_of(locked + "/key").st_mode & 07777, 0600u);
        make_file(users + "/key", other, other_group, 0600);
        EXPECT_EQ(write_as(as_other, users + "/key", attributes, 0600, InPlace::refused), 0);
        EXPECT_EQ(read_file(users + "/key"), new_content);
    }
    EXPECT_EQ(directory_entries(locked), (std::vector<std::string>{"key"}));
}

// The check before a write finds what the write meets, for the other user:
// the way it would write, or the error it would fail with; and it writes
// nothing.
TEST_F(SharedDirectory, TheCheckFindsWhatTheWriteMeets)
{
    make_file(locked + "/users", other, other_group, 0644);
    make_file(locked + "/roots", root, 0, 0644);
    make_file(users + "/roots", root, 0, 0644);
    make_file(users + "/own", other, other_group, 0644);
    make_file(pub + "/foreign", third, third_group, 0666);
    make_link(pub + "/foreign-link", users + "/own", third);
    make_link(pub + "/own-link", users + "/own", other);
    const struct {
        std::string path;
        std::string way;
    } cases[] = {
        {locked + "/users", "in_place"},
        {locked + "/new", "error " + std::to_string(EACCES)},
        {locked + "/roots", "error " + std::to_string(EACCES)},
        {users + "/roots", "error " + std::to_string(EACCES)},
        {users + "/own", "replace"},
        {users + "/new", "create"},
        {pub + "/foreign", "error " + std::to_string(EACCES)},
        {pub + "/foreign-link", "error " + std::to_string(EACCES)},
        {pub + "/own-link", "replace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(check_as(as_other, c.path), c.way);
    }
    EXPECT_EQ(directory_entries(locked), (std::vector<std::string>{"roots", "users"}));
    EXPECT_EQ(directory_entries(users), (std::vector<std::string>{"own", "roots"}));
    EXPECT_EQ(read_file(locked + "/users"), old_content);
}

}  // namespace
}  // namespace wholefile
