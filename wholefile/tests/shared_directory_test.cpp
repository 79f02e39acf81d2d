// Files written whole where other users can reach: links and files that
// another user planted in a sticky world-writable directory (as /tmp), which
// the kernel's fs.protected_symlinks and fs.protected_regular rules refuse
// whatever the system's settings are, and the owner, group and mode that a
// replacement takes from the file it replaces. Each write runs in a program of
// its own (tests/write_whole_file.cpp) as the user of its case; owning files
// and links as another user and becoming one needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "run_program.h"
#include "shared_directory.h"
#include "whole_file.h"

namespace wholefile {
namespace {

using test_support::directory_entries;
using test_support::other_group;
using test_support::other_user;
using test_support::read_file;
using test_support::root_user;
using test_support::status_of;
using test_support::third_group;
using test_support::third_user;

const std::string new_content = "new content\n";
const std::string old_content = "old content\n";

struct Caller {
    uid_t uid;
    std::vector<gid_t> groups;  // supplementary groups (other than root only)
};
const Caller as_root = {root_user, {}};
const Caller as_other = {other_user, {}};

// The ways a write may take a replaced file, each a case of the tests that
// refuse or follow: every combination of Attributes and InPlace (the programs
// write with keep_replaced, with callers_own and never in place, and with
// keep_replaced and never in place).
const struct Way {
    const char* name;
    Attributes attributes;
    InPlace in_place;
} ways[] = {
    {"keep_replaced", Attributes::keep_replaced, InPlace::allowed},
    {"callers_own", Attributes::callers_own, InPlace::allowed},
    {"keep_replaced, never in place", Attributes::keep_replaced, InPlace::refused},
    {"callers_own, never in place", Attributes::callers_own, InPlace::refused},
};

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

int write_as(const Caller& caller, const std::string& path, const Way& way)
{
    return write_as(caller, path, way.attributes, 0666, way.in_place);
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
    if (caller.uid != root_user)
        command.wrapper = test_support::as_other_user(caller.groups);
    test_support::ProgramResult result = test_support::run_program(command);
    EXPECT_EQ(result.err, "");
    out = result.out;
    return result.status;
}

void make_file(const std::string& path, uid_t owner, gid_t group, mode_t mode)
{
    test_support::make_file(path, owner, group, mode, old_content);
}
using test_support::make_link;

// The shared tree (test_support::SharedDirectories), whose directories the
// cases name.
struct SharedDirectory : testing::Test {
    test_support::TempDir dir{"wholefile-test"};
    test_support::SharedDirectories tree{dir.path};

    void SetUp() override
    {
        test_support::Command probe;  // a bad command line: status 100
        probe.program = WHOLEFILE_TEST_WRITER;
        if (!test_support::other_user_can_run(probe, 100))
            GTEST_SKIP() << "needs root, to own files and links as user " << other_user
                         << " and to write as that user";
        tree.build();
    }
};

// A link in a sticky world-writable directory is followed only when it is the
// caller's own or the directory owner's; elsewhere, always, whichever way the
// write takes a replaced file. The target is one the caller could write; a
// refused link leaves it and its directory as they were, and a dangling one
// creates nothing.
TEST_F(SharedDirectory, LinksAreFollowedOnlyWhereTheKernelWouldFollowThem)
{
    const std::string roots = tree.victim + "/roots";
    const std::string users_file = tree.users + "/users";
    const std::string missing = tree.victim + "/missing";
    make_file(roots, root_user, 0, 0600);
    make_file(users_file, other_user, other_group, 0600);
    const struct {
        const char* name;
        std::string link;
        uid_t owner;
        std::string target;
        Caller caller;
        bool followed;
    } cases[] = {
        {"another user's link in /tmp, root writing", tree.pub + "/a", other_user, roots, as_root,
         false},
        {"another user's dangling link", tree.pub + "/b", other_user, missing, as_root, false},
        {"a third user's link, the other user writing", tree.pub + "/c", third_user, users_file,
         as_other, false},
        {"root's own link", tree.pub + "/d", root_user, roots, as_root, true},
        {"the other user's own link", tree.pub + "/e", other_user, users_file, as_other, true},
        {"the directory owner's link", tree.pub + "/f", root_user, users_file, as_other, true},
        {"the directory owner's link, root writing", tree.others + "/g", other_user, roots, as_root,
         true},
        {"a link in a directory not sticky", tree.open + "/h", other_user, roots, as_root, true},
        {"a link in a directory not world-writable", tree.sticky + "/i", other_user, roots, as_root,
         true},
    };
    for (const auto& c : cases)
        make_link(c.link, c.target, c.owner);
    // A chain is checked link by link: root's own link leads to a foreign one.
    make_link(tree.pub + "/chain", "a", root_user);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::write_file(roots, old_content);
            test_support::write_file(users_file, old_content);
            int result = write_as(c.caller, c.link, way);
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
        test_support::write_file(roots, old_content);
        EXPECT_EQ(write_as(as_root, tree.pub + "/chain", way), EACCES);
        EXPECT_EQ(read_file(roots), old_content);
        EXPECT_EQ(directory_entries(tree.victim), (std::vector<std::string>{"roots"}));
        EXPECT_EQ(directory_entries(tree.users), (std::vector<std::string>{"users"}));
        EXPECT_EQ(status_of(roots).st_uid, root_user);
    }
}

// An existing regular file in a sticky world-writable directory is replaced
// only when it is the caller's own or the directory owner's, root included,
// whichever way the write takes a replaced file.
TEST_F(SharedDirectory, AnotherUsersFileIsReplacedOnlyWhereTheKernelWouldOpenIt)
{
    const struct {
        const char* name;
        std::string path;
        uid_t owner;
        Caller caller;
        bool replaced;
    } cases[] = {
        {"another user's file in /tmp, root writing", tree.pub + "/a", other_user, as_root, false},
        {"a third user's file, the other user writing", tree.pub + "/b", third_user, as_other,
         false},
        {"the caller's own file", tree.pub + "/c", other_user, as_other, true},
        {"the directory owner's file, root writing", tree.others + "/e", other_user, as_root, true},
        {"a directory not sticky", tree.open + "/f", other_user, as_root, true},
        {"a directory not world-writable", tree.sticky + "/g", other_user, as_root, true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            make_file(c.path, c.owner, test_support::own_group(c.owner), 0666);
            int result = write_as(c.caller, c.path, way);
            if (c.replaced) {
                EXPECT_EQ(result, 0) << std::strerror(result);
                EXPECT_EQ(read_file(c.path), new_content);
            } else {
                EXPECT_EQ(result, EACCES) << std::strerror(result);
                EXPECT_EQ(read_file(c.path), old_content);
                EXPECT_EQ(status_of(c.path).st_uid, c.owner);
            }
            std::remove(c.path.c_str());
        }
    }
    for (const std::string& directory : {tree.pub, tree.others, tree.open, tree.sticky})
        EXPECT_EQ(directory_entries(directory), std::vector<std::string>{}) << directory;
}

// What a replacement takes from the file it replaces: with keep_replaced its
// owner and group where the caller may give them (else the group alone), and
// its mode, set-user-ID only with the owner and set-group-ID only with the
// group; with callers_own nothing: the caller's own file with the bits of a new
// one (0600 here), in place too where the directory takes no new file.
TEST_F(SharedDirectory, AReplacementTakesTheAttributesItMay)
{
    const Caller other_in_third_group = {other_user, {third_group}};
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
        {"root keeps another user's file his", tree.users + "/a", other_user, other_group, 06750,
         as_root, Attributes::keep_replaced, other_user, other_group, 06750},
        {"a user cannot keep root as owner, nor a group not its own", tree.users + "/b", root_user,
         0, 06666, as_other, Attributes::keep_replaced, other_user, other_group, 0666},
        {"a user keeps a group of its own", tree.users + "/c", root_user, third_group, 06660,
         other_in_third_group, Attributes::keep_replaced, other_user, third_group, 02660},
        {"root makes a secret its own", tree.others + "/d", other_user, other_group, 0666, as_root,
         Attributes::callers_own, root_user, 0, 0600},
        {"a user makes a secret its own", tree.users + "/e", root_user, third_group, 0666,
         other_in_third_group, Attributes::callers_own, other_user, other_group, 0600},
        {"a user's own file rewritten in place", tree.locked + "/f", other_user, other_group, 0644,
         as_other, Attributes::callers_own, other_user, other_group, 0600},
        {"another's file rewritten in place keeps everything", tree.locked + "/g", root_user, 0,
         0666, as_other, Attributes::keep_replaced, root_user, 0, 0666},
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
    make_file(tree.locked + "/h", root_user, 0, 0666);
    EXPECT_EQ(write_as(as_other, tree.locked + "/h", Attributes::callers_own, 0600), EACCES);
    EXPECT_EQ(read_file(tree.locked + "/h"), old_content);
    EXPECT_EQ(directory_entries(tree.locked), (std::vector<std::string>{"f", "g", "h"}));
}

// A caller that refuses a rewrite in place (a secret key: a write that failed
// halfway through would destroy its only copy) gets EACCES where the directory
// takes no new file, whatever the attributes, and the old file stays as it
// was; where the directory takes one, the file is replaced as ever.
TEST_F(SharedDirectory, ARefusedRewriteInPlaceLeavesTheFile)
{
    for (Attributes attributes : {Attributes::keep_replaced, Attributes::callers_own}) {
        SCOPED_TRACE(attributes == Attributes::callers_own ? "callers_own" : "keep_replaced");
        make_file(tree.locked + "/key", other_user, other_group, 0600);
        EXPECT_EQ(write_as(as_other, tree.locked + "/key", attributes, 0600, InPlace::refused),
                  EACCES);
        EXPECT_EQ(read_file(tree.locked + "/key"), old_content);
        EXPECT_EQ(status_of(tree.locked + "/key").st_mode & 07777, 0600u);
        make_file(tree.users + "/key", other_user, other_group, 0600);
        EXPECT_EQ(write_as(as_other, tree.users + "/key", attributes, 0600, InPlace::refused), 0);
        EXPECT_EQ(read_file(tree.users + "/key"), new_content);
    }
    EXPECT_EQ(directory_entries(tree.locked), (std::vector<std::string>{"key"}));
}

// The check before a write finds what the write meets, for root and for the
// other user: the way it would write, or the error it would fail with; and it
// writes nothing.
TEST_F(SharedDirectory, TheCheckFindsWhatTheWriteMeets)
{
    make_file(tree.locked + "/users", other_user, other_group, 0644);
    make_file(tree.locked + "/roots", root_user, 0, 0644);
    make_file(tree.users + "/roots", root_user, 0, 0644);
    make_file(tree.users + "/own", other_user, other_group, 0644);
    make_file(tree.victim + "/precious", root_user, 0, 0600);
    make_file(tree.pub + "/foreign", third_user, third_group, 0666);
    make_file(tree.pub + "/others", other_user, other_group, 0666);
    make_link(tree.pub + "/foreign-link", tree.users + "/own", third_user);
    make_link(tree.pub + "/own-link", tree.users + "/own", other_user);
    make_link(tree.pub + "/others-link", tree.victim + "/precious", other_user);
    make_link(tree.pub + "/others-dangling", tree.victim + "/new", other_user);
    make_link(tree.pub + "/roots-link", tree.victim + "/precious", root_user);
    const std::string refused = "error " + std::to_string(EACCES);
    const struct {
        Caller caller;
        std::string path;
        std::string way;
    } cases[] = {
        {as_other, tree.locked + "/users", "in_place"},
        {as_other, tree.locked + "/new", refused},
        {as_other, tree.locked + "/roots", refused},
        {as_other, tree.users + "/roots", refused},
        {as_other, tree.users + "/own", "replace"},
        {as_other, tree.users + "/new", "create"},
        {as_other, tree.pub + "/foreign", refused},
        {as_other, tree.pub + "/foreign-link", refused},
        {as_other, tree.pub + "/own-link", "replace"},
        {as_root, tree.pub + "/others-link", refused},
        {as_root, tree.pub + "/others-dangling", refused},
        {as_root, tree.pub + "/others", refused},
        {as_root, tree.pub + "/roots-link", "replace"},
        {as_root, tree.locked + "/users", "replace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.caller.uid == root_user ? "root: " : "other: ") + c.path);
        EXPECT_EQ(check_as(c.caller, c.path), c.way);
    }
    EXPECT_EQ(directory_entries(tree.locked), (std::vector<std::string>{"roots", "users"}));
    EXPECT_EQ(directory_entries(tree.users), (std::vector<std::string>{"own", "roots"}));
    EXPECT_EQ(directory_entries(tree.victim), (std::vector<std::string>{"precious"}));
    EXPECT_EQ(read_file(tree.locked + "/users"), old_content);
    EXPECT_EQ(read_file(tree.victim + "/precious"), old_content);
}

}  // namespace
}  // namespace wholefile
