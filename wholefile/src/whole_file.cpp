#include "whole_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace wholefile {
namespace {

// Linux follows at most 40 symbolic links in one path.
constexpr int max_followed_links = 40;
constexpr int temporary_name_attempts = 100;

// Opens a directory for syncing; one the user may search but not read is
// opened for use as a starting point only.
int open_directory(int at, const char* path)
{
    int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1 && errno == EACCES)
        fd = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// Opens the directory part of `path` (relative to `at`; "." without one) into
// `directory` and copies the last component into `name`. False with errno set.
bool open_directory_of(int at, const char* path, int& directory, char (&name)[NAME_MAX + 1])
{
    const char* slash = std::strrchr(path, '/');
    const char* last = slash != nullptr ? slash + 1 : path;
    std::size_t name_length = std::strlen(last);
    if (name_length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    char directory_path[PATH_MAX] = ".";
    if (slash != nullptr) {
        std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (length >= sizeof directory_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(directory_path, path, length);
        directory_path[length] = '\0';
    }
    directory = open_directory(at, directory_path);
    if (directory == -1)
        return false;
    std::memcpy(name, last, name_length + 1);
    return true;
}

// Where a path leads after symbolic links: the directory the file is (or would
// be) in and its name there, and whether something is there, as lstat saw it.
struct ResolvedPath {
    int directory = -1;
    char name[NAME_MAX + 1] = {};
    bool exists = false;
    struct stat status = {};

    ResolvedPath() = default;
    ResolvedPath(const ResolvedPath&) = delete;
    ResolvedPath& operator=(const ResolvedPath&) = delete;
    ~ResolvedPath()
    {
        if (directory != -1)
            close(directory);
    }
};

// Whether the directory is in /proc, whose links to open files (/dev/stdout
// leads to /proc/self/fd/1) name no path to follow: only open can follow them.
bool in_proc(int directory)
{
    struct statfs file_system;
    return fstatfs(directory, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}

// The user the kernel checks file access for: the file system uid (the
// effective uid unless a program set it apart). setfsuid with an invalid uid
// changes nothing and returns the current one.
uid_t current_fsuid()
{
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
}

// The kernel's rules for sticky world-writable directories such as /tmp, where
// other users may plant names the caller will meet
// (Documentation/admin-guide/sysctl/fs.rst):
// - fs.protected_symlinks = 1: a symbolic link there is followed only when its
//   owner is the follower (by file system uid) or the directory's owner. The
//   kernel checks the links at the end of a path, the ones resolve_path
//   follows itself;
// - fs.protected_regular = 1: an existing regular file there is opened with
//   O_CREAT only when its owner is the opener or the directory's owner, root
//   included.
// Both are applied here whatever the settings are. That is the safe form:
// following another user's link would let that user choose which of the
// caller's files is replaced, and writing another user's file would hand that
// user what the caller writes; and a file written here is renamed into place
// by its directory, where the kernel's own checks never run. Whether
// something owned by `owner` passes in `directory`; false with errno EACCES
// when it does not, as the kernel refuses it.
bool passes_sticky_directory_rules(int directory, uid_t owner)
{
    struct stat status;
    if (fstat(directory, &status) != 0)
        return false;
    bool sticky_world_writable = (status.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (!sticky_world_writable || owner == current_fsuid() || owner == status.st_uid)
        return true;
    errno = EACCES;
    return false;
}

enum class Resolution {
    found,
    open_as_given,
    failed
};

// Follows `path` through symbolic links, each read relative to the directory
// of its link, where the kernel would follow them (a refused link fails with
// EACCES). A path or link target ending in "/", and a link in /proc, are left
// for a plain open. `failed` has errno set.
Resolution resolve_path(const char* path, ResolvedPath& resolved)
{
    if (!open_directory_of(AT_FDCWD, path, resolved.directory, resolved.name))
        return Resolution::failed;
    for (int links = 0;; links++) {
        if (resolved.name[0] == '\0')
            return Resolution::open_as_given;
        if (fstatat(resolved.directory, resolved.name, &resolved.status, AT_SYMLINK_NOFOLLOW) !=
            0) {
            resolved.exists = false;
            return errno == ENOENT ? Resolution::found : Resolution::failed;
        }
        resolved.exists = true;
        if (!S_ISLNK(resolved.status.st_mode))
            return Resolution::found;
        if (!passes_sticky_directory_rules(resolved.directory, resolved.status.st_uid))
            return Resolution::failed;
        if (in_proc(resolved.directory))
            return Resolution::open_as_given;
        if (links == max_followed_links) {
            errno = ELOOP;
            return Resolution::failed;
        }
        char target[PATH_MAX];
        ssize_t length = readlinkat(resolved.directory, resolved.name, target, sizeof target);
        if (length == -1)
            return Resolution::failed;
        if (static_cast<std::size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return Resolution::failed;
        }
        target[length] = '\0';
        int next = -1;
        if (!open_directory_of(resolved.directory, target, next, resolved.name))
            return Resolution::failed;
        close(resolved.directory);
        resolved.directory = next;
    }
}

// The prefix and six random letters or digits, as mkstemp makes them.
void make_temporary_name(const char* prefix, char (&name)[NAME_MAX + 1])
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet (early in a boot): the name is taken with O_EXCL and
        // another tried when it exists, so the time and process id will do.
        unsigned long long mix = static_cast<unsigned long long>(std::time(nullptr)) << 20 ^
                                 static_cast<unsigned long long>(getpid());
        for (unsigned char& byte : random) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;  // Knuth's MMIX LCG
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    int length = std::snprintf(name, sizeof name, "%s", prefix);
    std::size_t at = length > 0 ? static_cast<std::size_t>(length) : 0;
    for (unsigned char byte : random) {
        if (at + 1 < sizeof name)
            name[at++] = letters[byte % (sizeof letters - 1)];
    }
    name[at] = '\0';
}

// Opens the temporary file that will replace the file: unnamed where the file
// system keeps unnamed files (nothing is left behind whatever ends the
// process), else under a temporary name. -1 with errno set.
int create_temporary_file(WholeFile& file, mode_t mode)
{
    int fd = openat(file.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd != -1) {
        file.replacing = true;
        return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
    for (int attempt = 0; attempt < temporary_name_attempts; attempt++) {
        make_temporary_name(file.temporary_prefix, file.temporary_name);
        fd = openat(file.directory, file.temporary_name,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd != -1) {
            file.replacing = true;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    file.temporary_name[0] = '\0';
    return -1;
}

// Opens the file through its name, as a plain open for writing would.
int open_in_place(const WholeFile& file, mode_t mode)
{
    return openat(file.directory, file.name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC,
                  mode);
}

// The umask, which only umask itself reports: it is set back at once (no
// file is created by another thread of these programs meanwhile).
mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Gives the file that replaces `existing` its attributes, as far as the caller
// may: its owner and group (only root may give a file away), else its group
// alone (a group the caller is in); then its permission bits, without
// set-user-ID where the owner is not the old one and without set-group-ID
// where the group is not. False with errno set.
bool take_attributes(int fd, const struct stat& existing)
{
    struct stat created;
    if (fstat(fd, &created) != 0)
        return false;
    bool owner_kept = created.st_uid == existing.st_uid;
    bool group_kept = created.st_gid == existing.st_gid;
    if (!owner_kept || !group_kept) {
        if (fchown(fd, existing.st_uid, existing.st_gid) == 0) {
            owner_kept = group_kept = true;
        } else if (!group_kept && fchown(fd, static_cast<uid_t>(-1), existing.st_gid) == 0) {
            group_kept = true;
        }
    }
    mode_t mode = existing.st_mode & 07777;
    if (!owner_kept)
        mode &= ~static_cast<mode_t>(S_ISUID);
    if (!group_kept)
        mode &= ~static_cast<mode_t>(S_ISGID);
    return fchmod(fd, mode) == 0;
}

// Rewrites in place a file that must become the caller's own with the bits of
// a new file, where its directory takes no new file: only a file that is the
// caller's already (no other can be made so), with the bits set before the old
// content is cut. -1 with errno set.
int rewrite_own_file_in_place(const WholeFile& file, const struct stat& existing,
                              mode_t new_file_mode)
{
    if (existing.st_uid != current_fsuid()) {
        errno = EACCES;
        return -1;
    }
    int fd = openat(file.directory, file.name, O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return -1;
    if (fchmod(fd, new_file_mode & ~current_umask()) != 0 || ftruncate(fd, 0) != 0) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return -1;
    }
    return fd;
}

// Whether the user may make a new file in the directory (search and write
// it), as the kernel checks that for the file system uid. False with errno set.
bool directory_takes_new_file(int directory)
{
    return faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// Opens an existing regular file for writing and closes it again: whether the
// user could (the same check open makes: modes, root's override, read-only
// mounts, programs running from it), and its status. False with errno set.
bool probe_existing_file(const char* name, int directory, struct stat& existing)
{
    int probe = openat(directory, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (probe == -1)
        return false;
    int status = fstat(probe, &existing);
    close(probe);
    return status == 0;
}

// Ends an open that would have rewritten a file in place which the caller
// keeps from that. -1 with errno EACCES, as the directory refused the new file.
int refuse_in_place(WholeFile& file)
{
    file.in_place_refused = true;
    errno = EACCES;
    return -1;
}

// An existing regular file is replaced only where the user could open it for
// writing and where the kernel's rule for sticky world-writable directories
// lets it. The replacement takes `attributes`. Where its directory takes no
// new file, the file is rewritten in place as open would do, unless
// `in_place` refuses that. -1 with errno set.
int replace_existing_file(WholeFile& file, mode_t new_file_mode, Attributes attributes,
                          InPlace in_place)
{
    struct stat existing;
    if (!probe_existing_file(file.name, file.directory, existing) ||
        !passes_sticky_directory_rules(file.directory, existing.st_uid))
        return -1;
    if (attributes == Attributes::callers_own) {
        int fd = create_temporary_file(file, new_file_mode);
        if (fd == -1 && (errno == EACCES || errno == EPERM))
            return in_place == InPlace::refused
                       ? refuse_in_place(file)
                       : rewrite_own_file_in_place(file, existing, new_file_mode);
        return fd;
    }
    int fd = create_temporary_file(file, 0600);
    if (fd == -1) {
        if (errno != EACCES && errno != EPERM)
            return -1;
        return in_place == InPlace::refused ? refuse_in_place(file) : open_in_place(file, 0);
    }
    if (!take_attributes(fd, existing)) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return -1;
    }
    return fd;
}

// check_whole_file for a path that resolve_path leaves to a plain open: a link
// in /proc (to an open file, which may be a pipe) or a path ending in "/".
bool check_open_as_given(const char* path)
{
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (S_ISSOCK(status.st_mode)) {
        errno = ENXIO;  // open never opens a socket
        return false;
    }
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

// check_whole_file for something other than a regular file at a resolved
// name: a device or FIFO is opened as it is (access tells whether the user
// may: an open to try would wait for a FIFO's reader, and opening some devices
// acts on them), a directory and a socket are refused as open refuses them.
bool check_in_place_file(const ResolvedPath& resolved)
{
    if (S_ISDIR(resolved.status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (S_ISSOCK(resolved.status.st_mode)) {
        errno = ENXIO;
        return false;
    }
    return faccessat(resolved.directory, resolved.name, W_OK, AT_EACCESS) == 0;
}

// Whether two resolved places are one name in one directory.
bool same_place(int first_directory, const char* first_name, int second_directory,
                const char* second_name)
{
    struct stat first;
    struct stat second;
    return fstat(first_directory, &first) == 0 && fstat(second_directory, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino &&
           std::strcmp(first_name, second_name) == 0;
}

// Links the unnamed file open at `fd_path` (its /proc/self/fd link) to `name`
// in its directory. False with errno set (EEXIST: the name is taken).
bool link_unnamed_file(const WholeFile& file, const char* fd_path, const char* name)
{
    if (linkat(AT_FDCWD, fd_path, file.directory, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // No /proc: the form that needs no path (privileged users only).
    return linkat(file.fd, "", file.directory, name, AT_EMPTY_PATH) == 0;
}

// Links the unnamed file to a fresh temporary name, which `temporary_name`
// then holds. False with errno set.
bool name_temporary_file(WholeFile& file, const char* fd_path)
{
    for (int attempt = 0; attempt < temporary_name_attempts; attempt++) {
        make_temporary_name(file.temporary_prefix, file.temporary_name);
        if (link_unnamed_file(file, fd_path, file.temporary_name))
            return true;
        if (errno != EEXIST)
            break;
    }
    int saved_errno = errno;
    file.temporary_name[0] = '\0';
    errno = saved_errno;
    return false;
}

// Holds back every signal that can be held (all but SIGKILL and SIGSTOP) in
// this thread while it lives; what came meanwhile is delivered at its end.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsHeld()
    {
        int saved_errno = errno;
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved_errno;
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

WholeFile::~WholeFile()
{
    if (temporary_name[0] != '\0')
        unlinkat(directory, temporary_name, 0);
    if (fd != -1)
        close(fd);
    if (directory != -1)
        close(directory);
}

bool open_whole_file(WholeFile& file, const char* path, mode_t new_file_mode,
                     const char* temporary_prefix, Attributes attributes, InPlace in_place)
{
    file.temporary_prefix = temporary_prefix;
    ResolvedPath resolved;
    Resolution resolution = resolve_path(path, resolved);
    if (resolution == Resolution::failed)
        return false;
    file.directory = resolved.directory;
    resolved.directory = -1;
    std::memcpy(file.name, resolved.name, sizeof file.name);
    file.existed = resolution == Resolution::open_as_given || resolved.exists;
    if (resolution == Resolution::open_as_given)
        file.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, new_file_mode);
    else if (!resolved.exists)
        file.fd = create_temporary_file(file, new_file_mode);
    else if (S_ISREG(resolved.status.st_mode))
        file.fd = replace_existing_file(file, new_file_mode, attributes, in_place);
    else
        file.fd = open_in_place(file, new_file_mode);
    if (file.fd == -1)
        return false;
    struct stat opened;
    file.regular = fstat(file.fd, &opened) == 0 && S_ISREG(opened.st_mode);
    return true;
}

bool sync_content(WholeFile& file)
{
    // EINVAL: a file system that cannot sync.
    return !file.regular || fsync(file.fd) == 0 || errno == EINVAL;
}

bool move_into_place(WholeFile& file)
{
    if (!file.replacing)
        return true;
    char fd_path[32];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", file.fd);
    if (file.temporary_name[0] == '\0' && !file.existed) {
        // A new file: its own name, with no other on the way. EEXIST: a file
        // came meanwhile, replaced like one that was there.
        if (link_unnamed_file(file, fd_path, file.name))
            return true;
        if (errno != EEXIST)
            return false;
    }
    // From the link to the rename the temporary file has a name that nothing
    // removes if the process ends: signals that could end it wait until the
    // rename is done (or has failed and the name is gone again).
    SignalsHeld held;
    if (file.temporary_name[0] == '\0' && !name_temporary_file(file, fd_path))
        return false;
    if (renameat(file.directory, file.temporary_name, file.directory, file.name) != 0) {
        int saved_errno = errno;
        unlinkat(file.directory, file.temporary_name, 0);
        file.temporary_name[0] = '\0';
        errno = saved_errno;
        return false;
    }
    file.temporary_name[0] = '\0';
    return true;
}

bool sync_directory(const WholeFile& file)
{
    // EBADF: a directory opened for search only; EINVAL: a file system that
    // cannot sync.
    return !file.replacing || fsync(file.directory) == 0 || errno == EBADF || errno == EINVAL;
}

bool commit_whole_file(WholeFile& file)
{
    if (!sync_content(file))
        return false;
    if (!move_into_place(file))
        return false;
    // close can report a write error the file system deferred (NFS, quotas).
    int closed = close(file.fd);
    file.fd = -1;
    return closed == 0 && sync_directory(file);
}

bool same_file(const char* first, const char* second)
{
    if (std::strcmp(first, second) == 0)
        return true;
    ResolvedPath first_place;
    ResolvedPath second_place;
    if (resolve_path(first, first_place) == Resolution::found &&
        resolve_path(second, second_place) == Resolution::found &&
        same_place(first_place.directory, first_place.name, second_place.directory,
                   second_place.name))
        return true;
    struct stat first_status;
    struct stat second_status;
    return stat(first, &first_status) == 0 && stat(second, &second_status) == 0 &&
           first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
}

bool same_target(const WholeFile& first, const WholeFile& second)
{
    return same_place(first.directory, first.name, second.directory, second.name);
}

bool leads_to_open_file(const char* path, int fd)
{
    struct stat open_file;
    if (fstat(fd, &open_file) != 0)
        return false;
    ResolvedPath resolved;
    struct stat target;
    switch (resolve_path(path, resolved)) {
    case Resolution::found:
        if (!resolved.exists)
            return false;
        target = resolved.status;
        break;
    case Resolution::open_as_given:
        // A link in /proc, which only the kernel can follow.
        if (stat(path, &target) != 0)
            return false;
        break;
    case Resolution::failed: return false;
    }
    return target.st_dev == open_file.st_dev && target.st_ino == open_file.st_ino;
}

bool same_open_file(int first, int second)
{
    struct stat first_status;
    struct stat second_status;
    return fstat(first, &first_status) == 0 && fstat(second, &second_status) == 0 &&
           first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
}

bool check_whole_file(const char* path, WriteWay& way)
{
    ResolvedPath resolved;
    switch (resolve_path(path, resolved)) {
    case Resolution::failed: return false;
    case Resolution::open_as_given: way = WriteWay::open_as_given; return check_open_as_given(path);
    case Resolution::found: break;
    }
    if (!resolved.exists) {
        way = WriteWay::create;
        return directory_takes_new_file(resolved.directory);
    }
    if (!S_ISREG(resolved.status.st_mode)) {
        way = WriteWay::open_as_given;
        return check_in_place_file(resolved);
    }
    struct stat existing;
    if (!probe_existing_file(resolved.name, resolved.directory, existing) ||
        !passes_sticky_directory_rules(resolved.directory, existing.st_uid))
        return false;
    if (directory_takes_new_file(resolved.directory)) {
        way = WriteWay::replace;
        return true;
    }
    if (errno != EACCES && errno != EPERM)
        return false;
    way = WriteWay::in_place;
    return true;
}

}  // namespace wholefile
