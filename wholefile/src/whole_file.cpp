#include "whole_file.h"

#include <fcntl.h>
#include <linux/magic.h>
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

// An existing regular file is replaced only where the user could open it for
// writing (the same check open makes: modes, root's override, read-only
// mounts, programs running from it) and where the kernel's rule for sticky
// world-writable directories lets it. The replacement takes `attributes`.
// Where its directory takes no new file, the file is rewritten in place as
// open would do. -1 with errno set.
int replace_existing_file(WholeFile& file, mode_t new_file_mode, Attributes attributes)
{
    int probe = openat(file.directory, file.name,
                       O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (probe == -1)
        return -1;
    struct stat existing;
    int status = fstat(probe, &existing);
    close(probe);
    if (status != 0 || !passes_sticky_directory_rules(file.directory, existing.st_uid))
        return -1;
    if (attributes == Attributes::callers_own) {
        int fd = create_temporary_file(file, new_file_mode);
        if (fd == -1 && (errno == EACCES || errno == EPERM))
            return rewrite_own_file_in_place(file, existing, new_file_mode);
        return fd;
    }
    int fd = create_temporary_file(file, 0600);
    if (fd == -1)
        return errno == EACCES || errno == EPERM ? open_in_place(file, 0) : -1;
    if (!take_attributes(fd, existing)) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return -1;
    }
    return fd;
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
                     const char* temporary_prefix, Attributes attributes)
{
    file.temporary_prefix = temporary_prefix;
    ResolvedPath resolved;
    Resolution resolution = resolve_path(path, resolved);
    if (resolution == Resolution::failed)
        return false;
    file.directory = resolved.directory;
    resolved.directory = -1;
    std::memcpy(file.name, resolved.name, sizeof file.name);
    if (resolution == Resolution::open_as_given)
        file.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, new_file_mode);
    else if (!resolved.exists)
        file.fd = create_temporary_file(file, new_file_mode);
    else if (S_ISREG(resolved.status.st_mode))
        file.fd = replace_existing_file(file, new_file_mode, attributes);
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

bool name_temporary_file(WholeFile& file)
{
    if (file.temporary_name[0] != '\0')
        return true;  // created with a name
    char fd_path[32];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", file.fd);
    for (int attempt = 0; attempt < temporary_name_attempts; attempt++) {
        make_temporary_name(file.temporary_prefix, file.temporary_name);
        int linked =
            linkat(AT_FDCWD, fd_path, file.directory, file.temporary_name, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) {
            // No /proc: the form that needs no path (privileged users only).
            linked = linkat(file.fd, "", file.directory, file.temporary_name, AT_EMPTY_PATH);
        }
        if (linked == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    file.temporary_name[0] = '\0';
    return false;
}

bool rename_temporary_file(WholeFile& file)
{
    if (renameat(file.directory, file.temporary_name, file.directory, file.name) != 0)
        return false;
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
    if (file.replacing && (!name_temporary_file(file) || !rename_temporary_file(file)))
        return false;
    // close can report a write error the file system deferred (NFS, quotas).
    int closed = close(file.fd);
    file.fd = -1;
    return closed == 0 && sync_directory(file);
}

bool same_target(const char* first, const char* second)
{
    ResolvedPath first_place;
    ResolvedPath second_place;
    return resolve_path(first, first_place) == Resolution::found &&
           resolve_path(second, second_place) == Resolution::found &&
           same_place(first_place.directory, first_place.name, second_place.directory,
                      second_place.name);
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

}  // namespace wholefile
