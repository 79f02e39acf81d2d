#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace nuvira {
namespace {

// Linux follows at most 40 symbolic links in one path.
constexpr int max_followed_links = 40;
constexpr char temporary_prefix[] = ".nuvira-";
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

// Whether the directory is in /proc, whose links to open files (/dev/stdout
// leads to /proc/self/fd/1) name no path to follow: only open can follow them.
bool in_proc(int directory)
{
    struct statfs file_system;
    return fstatfs(directory, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}

enum class Resolution {
    found,
    open_as_given,
    failed
};

// Follows `path` through symbolic links, each read relative to the directory
// of its link, to the directory of the file written and its name there;
// `status` is what lstat found there, `exists` whether it found anything. A path
// or link target ending in "/", and a link in /proc, are left for a plain open.
// `failed` has errno set.
Resolution resolve_path(const char* path, OutputFile& file, struct stat& status, bool& exists)
{
    if (!open_directory_of(AT_FDCWD, path, file.directory, file.name))
        return Resolution::failed;
    for (int links = 0;; links++) {
        if (file.name[0] == '\0')
            return Resolution::open_as_given;
        if (fstatat(file.directory, file.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            exists = false;
            return errno == ENOENT ? Resolution::found : Resolution::failed;
        }
        exists = true;
        if (!S_ISLNK(status.st_mode))
            return Resolution::found;
        if (in_proc(file.directory))
            return Resolution::open_as_given;
        if (links == max_followed_links) {
            errno = ELOOP;
            return Resolution::failed;
        }
        char target[PATH_MAX];
        ssize_t length = readlinkat(file.directory, file.name, target, sizeof target);
        if (length == -1)
            return Resolution::failed;
        if (static_cast<std::size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return Resolution::failed;
        }
        target[length] = '\0';
        int next = -1;
        if (!open_directory_of(file.directory, target, next, file.name))
            return Resolution::failed;
        close(file.directory);
        file.directory = next;
    }
}

// ".nuvira-" and six random letters or digits, as mkstemp makes them.
void make_temporary_name(char (&name)[NAME_MAX + 1])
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
    std::memcpy(name, temporary_prefix, sizeof temporary_prefix);
    std::size_t at = sizeof temporary_prefix - 1;
    for (unsigned char byte : random)
        name[at++] = letters[byte % (sizeof letters - 1)];
    name[at] = '\0';
}

// Opens the temporary file that will replace the file: unnamed where the file
// system keeps unnamed files (nothing is left behind whatever ends the
// process), else under a temporary name. -1 with errno set.
int create_temporary_file(OutputFile& file, mode_t mode)
{
    int fd = openat(file.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd != -1) {
        file.replacing = true;
        return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
    for (int attempt = 0; attempt < temporary_name_attempts; attempt++) {
        make_temporary_name(file.temporary_name);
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
int open_in_place(const OutputFile& file, mode_t mode)
{
    return openat(file.directory, file.name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC,
                  mode);
}

// An existing regular file is replaced only where the user could open it for
// writing (the same check open makes: modes, root's override, read-only
// mounts, programs running from it). The replacement takes its permission bits
// and, where the user may give a file away, its owner. Where its directory
// takes no new file, the file is rewritten in place as open would do.
int replace_existing_file(OutputFile& file)
{
    int probe = openat(file.directory, file.name,
                       O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (probe == -1)
        return -1;
    struct stat existing;
    int status = fstat(probe, &existing);
    close(probe);
    if (status != 0)
        return -1;
    int fd = create_temporary_file(file, 0600);
    if (fd == -1)
        return errno == EACCES || errno == EPERM ? open_in_place(file, 0) : -1;
    struct stat created;
    if (fstat(fd, &created) == 0 &&
        (created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Not the user's to give away: the replacement stays the user's own.
    }
    if (fchmod(fd, existing.st_mode & 07777) != 0) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return -1;
    }
    return fd;
}

// Names the unnamed temporary file in its directory, under a temporary name,
// so that it can be renamed over the file.
bool link_temporary_file(OutputFile& file)
{
    if (file.temporary_name[0] != '\0')
        return true;  // created with a name
    char fd_path[32];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", file.fd);
    for (int attempt = 0; attempt < temporary_name_attempts; attempt++) {
        make_temporary_name(file.temporary_name);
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

}  // namespace

OutputFile::~OutputFile()
{
    if (temporary_name[0] != '\0')
        unlinkat(directory, temporary_name, 0);
    if (fd != -1)
        close(fd);
    if (directory != -1)
        close(directory);
}

bool open_output_file(OutputFile& file, const char* path)
{
    const mode_t new_file_mode = 0666;  // less the umask, as "wb" gives
    struct stat existing;
    bool exists = false;
    Resolution resolution = resolve_path(path, file, existing, exists);
    if (resolution == Resolution::failed)
        return false;
    if (resolution == Resolution::open_as_given)
        file.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, new_file_mode);
    else if (!exists)
        file.fd = create_temporary_file(file, new_file_mode);
    else if (S_ISREG(existing.st_mode))
        file.fd = replace_existing_file(file);
    else
        file.fd = open_in_place(file, new_file_mode);
    if (file.fd == -1)
        return false;
    struct stat opened;
    file.regular = fstat(file.fd, &opened) == 0 && S_ISREG(opened.st_mode);
    return true;
}

bool commit_output_file(OutputFile& file)
{
    // EINVAL: a file system that cannot sync.
    if (file.regular && fsync(file.fd) != 0 && errno != EINVAL)
        return false;
    if (file.replacing) {
        if (!link_temporary_file(file) ||
            renameat(file.directory, file.temporary_name, file.directory, file.name) != 0)
            return false;
        file.temporary_name[0] = '\0';
    }
    // close can report a write error the file system deferred (NFS, quotas).
    int closed = close(file.fd);
    file.fd = -1;
    if (closed != 0)
        return false;
    // The rename is on disk once the directory is. EBADF: a directory opened
    // for search only; EINVAL: a file system that cannot sync.
    if (file.replacing && fsync(file.directory) != 0 && errno != EBADF && errno != EINVAL)
        return false;
    return true;
}

}  // namespace nuvira
