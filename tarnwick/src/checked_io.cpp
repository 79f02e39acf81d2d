#include "checked_io.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "records.h"

namespace tarnwick {
namespace {

constexpr char signature_suffix[] = ".tarnwick";

// Temporary files the error exits remove: a key pair's two files are written
// before either is committed.
struct PendingFile {
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
PendingFile pending_files[2];

// Standard output is buffered when it is not a terminal and standard error
// never is: whatever is pending on standard output goes out first. errno is
// kept for the report that follows.
void flush_standard_output()
{
    int saved_errno = errno;
    std::fflush(stdout);
    errno = saved_errno;
}

void remove_pending_temporary_files()
{
    int saved_errno = errno;
    for (PendingFile& pending : pending_files) {
        if (pending.name[0] != '\0') {
            unlinkat(pending.directory, pending.name, 0);
            pending.name[0] = '\0';
        }
    }
    errno = saved_errno;
}
}  // namespace

void add_pending_temporary_file(int directory, const char* name)
{
    for (PendingFile& pending : pending_files) {
        if (pending.name[0] == '\0') {
            pending.directory = directory;
            std::snprintf(pending.name, sizeof pending.name, "%s", name);
            return;
        }
    }
    std::abort();  // cannot happen: no run has more than two files pending
}

void drop_pending_temporary_file(int directory, const char* name)
{
    for (PendingFile& pending : pending_files) {
        if (pending.directory == directory && std::strcmp(pending.name, name) == 0) {
            pending.name[0] = '\0';
        }
    }
}

void exit_with_error(const char* operation)
{
    remove_pending_temporary_files();
    flush_standard_output();
    std::perror(operation != nullptr ? operation : "");
    std::exit(exit_failure);
}

void exit_with_message(const char* message)
{
    remove_pending_temporary_files();
    flush_standard_output();
    std::fprintf(stderr, "%s\n", message);
    std::exit(exit_failure);
}

void print_diagnostic(const char* format, ...)
{
    flush_standard_output();
    int saved_errno = errno;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    errno = saved_errno;
}

void SodiumFree::operator()(void* block) const
{
    sodium_free(block);
}

void HeapFree::operator()(void* block) const
{
    std::free(block);
}

void* alloc_or_die(size_t size)
{
    // malloc(0) may give a null pointer; one byte keeps "0 bytes" freeable.
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) {
        exit_with_error("malloc()");
    }
    return block;
}

char* strdup_or_die(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr) {
        exit_with_error("strdup()");
    }
    return copy;
}

void* secure_alloc_or_die(size_t size)
{
    void* block = sodium_malloc(size);
    if (block == nullptr) {
        exit_with_error("sodium_malloc()");
    }
    return block;
}

int xfprintf(FILE* stream, const char* format, ...)
{
    Guarded<char[]> buffer = secure_alloc_array_or_die<char>(xfprintf_buffer_size);
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer.get(), xfprintf_buffer_size, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) > xfprintf_buffer_size - 1) {
        buffer.reset();
        exit_with_message("xfprintf() overflow");
    }
    // fwrite of zero bytes reports zero items: an empty text has nothing to write.
    if (length > 0 && std::fwrite(buffer.get(), static_cast<size_t>(length), 1, stream) != 1) {
        buffer.reset();
        exit_with_error("fwrite()");
    }
    return 0;
}

void write_bytes_or_die(FILE* stream, const void* data, size_t length)
{
    if (length > 0 && std::fwrite(data, length, 1, stream) != 1) {
        exit_with_error("fwrite()");
    }
}

int write_base64_line(FILE* stream, const uint8_t* bytes, size_t length)
{
    size_t capacity = base64_encoded_capacity(length);
    Guarded<char[]> text = secure_alloc_array_or_die<char>(capacity);
    if (base64_encode(text.get(), capacity, bytes, length) == nullptr) {
        text.reset();
        std::abort();  // cannot happen: the capacity is what base64_encode asks for
    }
    xfprintf(stream, "%s\n", text.get());
    return 0;
}

int close_or_die(FILE* stream)
{
    if (std::fclose(stream) != 0) {
        exit_with_error("fclose()");
    }
    return 0;
}

bool read_line(char* buffer, size_t size, FILE* file)
{
    return std::fgets(buffer, static_cast<int>(size), file) != nullptr;
}

void strip_line_end(char* text)
{
    for (size_t i = std::strlen(text); i > 0; i--) {
        if (text[i - 1] == '\r' || text[i - 1] == '\n') {
            text[i - 1] = '\0';
        }
    }
}

const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

int create_parent_directory(const char* path)
{
    Heap<char> copy(strdup_or_die(path));
    char* slash = std::strrchr(copy.get(), '/');
    if (slash == nullptr || slash == copy.get()) {
        return 0;
    }
    *slash = '\0';
    return mkdir(copy.get(), 0700) != 0 && errno != EEXIST ? -1 : 0;
}

Heap<char> signature_file_name(const char* path)
{
    size_t path_length = std::strlen(path);
    Heap<char> name(static_cast<char*>(alloc_or_die(path_length + sizeof signature_suffix)));
    std::memcpy(name.get(), path, path_length);
    std::memcpy(name.get() + path_length, signature_suffix, sizeof signature_suffix);
    return name;
}

// ---- Files written whole ----

namespace {

// Linux follows at most 40 symbolic links in one path.
constexpr int max_followed_links = 40;
constexpr char temporary_prefix[] = ".tarnwick-";
constexpr int temporary_name_attempts = 100;

// Opens a directory for syncing; one the user may search but not read is
// opened for use as a starting point only.
int open_directory(int at, const char* path)
{
    int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1 && errno == EACCES) {
        fd = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

// Opens the directory part of `path` (relative to `at`; "." without one) into
// `directory` and copies the last component into `name`. -1 with errno set.
int open_directory_of(int at, const char* path, int& directory, char (&name)[NAME_MAX + 1])
{
    const char* slash = std::strrchr(path, '/');
    const char* last = slash != nullptr ? slash + 1 : path;
    size_t name_length = std::strlen(last);
    if (name_length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char directory_path[PATH_MAX] = ".";
    if (slash != nullptr) {
        size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (length >= sizeof directory_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(directory_path, path, length);
        directory_path[length] = '\0';
    }
    directory = open_directory(at, directory_path);
    if (directory == -1) {
        return -1;
    }
    std::memcpy(name, last, name_length + 1);
    return 0;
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
        if (directory != -1) {
            close(directory);
        }
    }
};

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
// of its link. A path or link target ending in "/", and a link in /proc, are
// left for a plain open. `failed` has errno set.
Resolution resolve_path(const char* path, ResolvedPath& resolved)
{
    if (open_directory_of(AT_FDCWD, path, resolved.directory, resolved.name) != 0) {
        return Resolution::failed;
    }
    for (int links = 0;; links++) {
        if (resolved.name[0] == '\0') {
            return Resolution::open_as_given;
        }
        if (fstatat(resolved.directory, resolved.name, &resolved.status, AT_SYMLINK_NOFOLLOW) !=
            0) {
            resolved.exists = false;
            return errno == ENOENT ? Resolution::found : Resolution::failed;
        }
        resolved.exists = true;
        if (!S_ISLNK(resolved.status.st_mode)) {
            return Resolution::found;
        }
        if (in_proc(resolved.directory)) {
            return Resolution::open_as_given;
        }
        if (links == max_followed_links) {
            errno = ELOOP;
            return Resolution::failed;
        }
        char target[PATH_MAX];
        ssize_t length = readlinkat(resolved.directory, resolved.name, target, sizeof target);
        if (length == -1) {
            return Resolution::failed;
        }
        if (static_cast<size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return Resolution::failed;
        }
        target[length] = '\0';
        int next = -1;
        if (open_directory_of(resolved.directory, target, next, resolved.name) != 0) {
            return Resolution::failed;
        }
        close(resolved.directory);
        resolved.directory = next;
    }
}

// ".tarnwick-" and six random letters or digits, as mkstemp makes them.
void make_temporary_name(char (&name)[NAME_MAX + 1])
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::memcpy(name, temporary_prefix, sizeof temporary_prefix);
    size_t at = sizeof temporary_prefix - 1;
    for (int i = 0; i < 6; i++) {
        name[at++] = letters[randombytes_uniform(sizeof letters - 1)];
    }
    name[at] = '\0';
}

// Opens the temporary file that will replace the file: unnamed where the file
// system keeps unnamed files (nothing is left behind whatever ends the
// process), else under a temporary name registered for removal. -1 with errno.
int create_temporary_file(OutputFile& file, mode_t mode)
{
    int fd = openat(file.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd != -1) {
        file.replacing = true;
        return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    for (int attempt = 0; attempt < temporary_name_attempts; attempt++) {
        make_temporary_name(file.temporary_name);
        fd = openat(file.directory, file.temporary_name,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd != -1) {
            add_pending_temporary_file(file.directory, file.temporary_name);
            file.replacing = true;
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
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
    if (probe == -1) {
        return -1;
    }
    struct stat existing;
    int status = fstat(probe, &existing);
    close(probe);
    if (status != 0) {
        return -1;
    }
    int fd = create_temporary_file(file, 0600);
    if (fd == -1) {
        return errno == EACCES || errno == EPERM ? open_in_place(file, 0) : -1;
    }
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

// Names the unnamed temporary file in its directory, under a temporary name
// registered for removal, so that it can be renamed over the file.
void link_temporary_file_or_die(OutputFile& file)
{
    if (file.temporary_name[0] != '\0') {
        return;  // created with a name
    }
    int fd = fileno(file.stream);
    char fd_path[32];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < temporary_name_attempts; attempt++) {
        make_temporary_name(file.temporary_name);
        int linked =
            linkat(AT_FDCWD, fd_path, file.directory, file.temporary_name, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) {
            // No /proc: the form that needs no path (privileged users only).
            linked = linkat(fd, "", file.directory, file.temporary_name, AT_EMPTY_PATH);
        }
        if (linked == 0) {
            add_pending_temporary_file(file.directory, file.temporary_name);
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    file.temporary_name[0] = '\0';
    exit_with_error(file.path);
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

OutputFile::~OutputFile()
{
    if (temporary_name[0] != '\0') {
        unlinkat(directory, temporary_name, 0);
        drop_pending_temporary_file(directory, temporary_name);
    }
    if (stream != nullptr) {
        std::fclose(stream);
    }
    if (directory != -1) {
        close(directory);
    }
}

void open_output_file_or_die(OutputFile& file, const char* path, mode_t new_file_mode)
{
    file.path = path;
    ResolvedPath resolved;
    Resolution resolution = resolve_path(path, resolved);
    if (resolution == Resolution::failed) {
        exit_with_error(path);
    }
    file.directory = std::exchange(resolved.directory, -1);
    std::memcpy(file.name, resolved.name, sizeof file.name);
    int fd = -1;
    if (resolution == Resolution::open_as_given) {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, new_file_mode);
    } else if (!resolved.exists) {
        fd = create_temporary_file(file, new_file_mode);
    } else if (S_ISREG(resolved.status.st_mode)) {
        fd = replace_existing_file(file);
    } else {
        fd = open_in_place(file, new_file_mode);
    }
    if (fd == -1) {
        exit_with_error(path);
    }
    struct stat opened;
    file.regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    file.stream = fdopen(fd, "w");
    if (file.stream == nullptr) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        exit_with_error(path);
    }
}

void finish_output_file_or_die(OutputFile& file)
{
    if (std::fflush(file.stream) != 0) {
        exit_with_error("fclose()");
    }
    // EINVAL: a file system that cannot sync.
    if (file.regular && fsync(fileno(file.stream)) != 0 && errno != EINVAL) {
        exit_with_error("fsync()");
    }
}

void commit_output_file_or_die(OutputFile& file)
{
    if (file.replacing) {
        link_temporary_file_or_die(file);
        if (renameat(file.directory, file.temporary_name, file.directory, file.name) != 0) {
            exit_with_error(file.path);
        }
        drop_pending_temporary_file(file.directory, file.temporary_name);
        file.temporary_name[0] = '\0';
    }
    close_or_die(std::exchange(file.stream, nullptr));
    // The rename is on disk once the directory is. EBADF: a directory opened
    // for search only; EINVAL: a file system that cannot sync.
    if (file.replacing && fsync(file.directory) != 0 && errno != EBADF && errno != EINVAL) {
        exit_with_error("fsync()");
    }
    close(file.directory);
    file.directory = -1;
}

void close_output_file_or_die(OutputFile& file)
{
    finish_output_file_or_die(file);
    commit_output_file_or_die(file);
}

bool name_the_same_file(const char* first, const char* second)
{
    struct stat first_status;
    struct stat second_status;
    if (stat(first, &first_status) == 0 && stat(second, &second_status) == 0) {
        return first_status.st_dev == second_status.st_dev &&
               first_status.st_ino == second_status.st_ino;
    }
    if (std::strcmp(first, second) == 0) {
        return true;
    }
    ResolvedPath first_place;
    ResolvedPath second_place;
    return resolve_path(first, first_place) == Resolution::found &&
           resolve_path(second, second_place) == Resolution::found &&
           same_place(first_place.directory, first_place.name, second_place.directory,
                      second_place.name);
}

bool same_output_file(const OutputFile& first, const OutputFile& second)
{
    return same_place(first.directory, first.name, second.directory, second.name);
}

}  // namespace tarnwick
