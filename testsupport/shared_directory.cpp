/*
 * Makes directories, files and links with chosen owners, and the command prefix that runs a
 * program as another user. Constructing SharedDirectories only joins path names; build() then
 * creates the directories through make_directory. A failed system call throws from check and
 * nothing is rolled back, so earlier steps stay on disk.
 */
#include "shared_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files.h"

namespace test_support {
namespace {

// Reads errno, so the call it judges is made in the argument itself, with no other call between.
void check(int result, const std::string& what, const std::string& path)
{
    if (result != 0)
        throw std::system_error(errno, std::generic_category(), what + " " + path);
}

}  // namespace

gid_t own_group(uid_t user)
{
    switch (user) {
    case root_user: return 0;
    case other_user: return other_group;
    case third_user: return third_group;
    }
    return static_cast<gid_t>(user);
}

bool other_user_can_run(const Command& probe, int probe_status)
{
    return as_unprivileged_user(probe, probe_status).has_value();
}

std::vector<std::string> as_other_user(const std::vector<gid_t>& groups)
{
    std::string group_list;
    // Groups 5 and 7 become "5,7"; an empty list selects --clear-groups below.
    for (gid_t group : groups)
        group_list += (group_list.empty() ? "" : ",") + std::to_string(group);
    return {"setpriv", "--reuid=" + std::to_string(other_user),
            "--regid=" + std::to_string(other_group),
            groups.empty() ? "--clear-groups" : "--groups=" + group_list};
}

void make_directory(const std::string& path, uid_t owner, mode_t mode)
{
    check(mkdir(path.c_str(), 0700), "mkdir", path);
    check(chown(path.c_str(), owner, own_group(owner)), "chown", path);
    check(chmod(path.c_str(), mode), "chmod", path);  // mkdir's mode loses the sticky bit
}

void make_file(const std::string& path, uid_t owner, gid_t group, mode_t mode,
               std::string_view content)
{
    write_file(path, content);
    // chown can clear set-user-ID and set-group-ID bits, so the mode comes last.
    check(chown(path.c_str(), owner, group), "chown", path);
    check(chmod(path.c_str(), mode), "chmod", path);
}

void make_link(const std::string& path, const std::string& target, uid_t owner)
{
    check(symlink(target.c_str(), path.c_str()), "symlink", path);
    // lchown changes the link itself; chown would follow it to the target, which may not exist.
    check(lchown(path.c_str(), owner, own_group(owner)), "lchown", path);
}

// The other paths read the member top, so it must stay declared first.
SharedDirectories::SharedDirectories(const std::string& top_directory)
    : top(top_directory), pub(top + "/pub"), others(top + "/others"), open(top + "/open"),
      sticky(top + "/sticky"), users(top + "/users"), locked(top + "/locked"),
      victim(top + "/victim")
{}

void SharedDirectories::build() const
{
    check(chmod(top.c_str(), 0755), "chmod", top);
    // mkdir refuses an existing path, so a second build() under the same top throws here.
    make_directory(pub, root_user, 01777);
    make_directory(others, other_user, 01777);
    make_directory(open, root_user, 0777);
    make_directory(sticky, root_user, 01755);
    make_directory(users, other_user, 0755);
    make_directory(locked, root_user, 0755);
    make_directory(victim, root_user, 0755);
}

}  // namespace test_support
