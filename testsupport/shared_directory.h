// The set-up of tests of files written where other users can reach: a tree of
// directories with the owners and modes of the cases (sticky world-writable
// ones like /tmp among them), files and links of another user's in it, and
// runs as that user. Owning files as another user and running as one need
// root: a fixture checks other_user_can_run first and skips without it.
//
//   SharedDirectories tree{dir.path};  // in the fixture; in SetUp, after the check:
//   tree.build();
//   make_link(tree.pub + "/link", tree.victim + "/file", other_user);
//   command.wrapper = as_other_user();
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "run_program.h"

namespace test_support {

inline constexpr uid_t root_user = 0;
// The other user ("nobody") and its group, and a third user without a name,
// who owns some links and files, and its group.
inline constexpr uid_t other_user = unprivileged_uid;
inline constexpr gid_t other_group = unprivileged_gid;
inline constexpr uid_t third_user = 4242;
inline constexpr gid_t third_group = 4242;

// The group of a user's directories and links: root's (0), other_group or
// third_group.
gid_t own_group(uid_t user);

// Whether this test may own files as the other user and run programs as that
// user: root only, and `probe` (a run of a program of this build that ends
// with `probe_status` and writes nothing on standard error) must run as that
// user here (a build directory that user cannot search fails it).
bool other_user_can_run(const Command& probe, int probe_status);
// Wrapper words: the command runs as the other user, in other_group, with the
// supplementary groups given (without any when none are).
std::vector<std::string> as_other_user(const std::vector<gid_t>& groups = {});

// Each throws std::system_error, naming the path, when it cannot make it.
// A directory of `owner`'s (its group own_group(owner)) with `mode`, the
// sticky bit included.
void make_directory(const std::string& path, uid_t owner, mode_t mode);
// A regular file holding `content`, with its owner, group and mode.
void make_file(const std::string& path, uid_t owner, gid_t group, mode_t mode,
               std::string_view content);
// A symbolic link to `target` (as given: relative to the link's directory, or
// absolute) of `owner`'s (its group own_group(owner)).
void make_link(const std::string& path, const std::string& target, uid_t owner);

// The directories of the cases, below a top directory that every user may
// search. Constructing names them; build() makes them.
struct SharedDirectories {
    explicit SharedDirectories(const std::string& top);
    // Makes the top directory 0755 (it must exist) and the directories in it;
    // throws std::system_error when it cannot.
    void build() const;

    std::string top;
    std::string pub;     // 1777, root's: /tmp
    std::string others;  // 1777, the other user's
    std::string open;    // 0777, root's, not sticky
    std::string sticky;  // 1755, root's, not world-writable
    std::string users;   // 0755, the other user's
    std::string locked;  // 0755, root's: the other user makes nothing here
    std::string victim;  // 0755, root's: the files that links aim at
};

}  // namespace test_support
