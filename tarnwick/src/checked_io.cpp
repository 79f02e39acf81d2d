/*
 * Wraps allocation, stream output and file replacement in calls that end the program with a
 * message on failure, beside path and line helpers that report to their caller. The error exits
 * unlink the files listed in pending_files, flush standard output and then write to standard
 * error. An output file is opened, written through its stream, finished (flushed and synced) and
 * committed (renamed if it replaces another, closed, directory synced). Its temporary name, once
 * it has one, stays listed until the rename.
 */
#include "checked_io.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio_ext.h>
#include <sys/stat.h>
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
    // The descriptor that name is relative to; it must stay open while the slot is in use. An
    // empty name marks a free slot.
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

// Compares the directory too, since files in two directories could carry the same name. A pair
// that is not listed changes nothing, so a repeated drop is allowed.
void drop_pending_temporary_file(int directory, const char* name)
{
    for (PendingFile& pending : pending_files) {
        if (pending.directory == directory && std::strcmp(pending.name, name) == 0) {
            pending.name[0] = '\0';
        }
    }
}

// Both helpers restore errno, so perror reports the call that failed and not the clean-up.
// std::exit does not run the destructors of local objects: the pending list removes the temporary
// files instead, and callers holding guarded buffers reset them first.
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

namespace {
FILE* progress = nullptr;  // null: standard output
}  // namespace

FILE* progress_stream()
{
    return progress != nullptr ? progress : stdout;
}

void send_progress_to_standard_error()
{
    std::fflush(stdout);
    progress = stderr;
}

namespace {
// Compares device and inode, so a link to the file matches too. With output sent to /dev/null,
// that path satisfies is_standard_output but not is_standard_output_file, which wants a regular
// file. If either status call fails, the answer is false.
bool same_file_as_standard_output(const char* path, bool regular_only)
{
    struct stat output;
    struct stat file;
    return fstat(STDOUT_FILENO, &output) == 0 && stat(path, &file) == 0 &&
           output.st_dev == file.st_dev && output.st_ino == file.st_ino &&
           (!regular_only || S_ISREG(file.st_mode));
}
}  // namespace

bool is_standard_output(const char* path)
{
    return same_file_as_standard_output(path, false);
}

bool is_standard_output_file(const char* path)
{
    return same_file_as_standard_output(path, true);
}

void close_standard_output_or_die()
{
    bool pending = __fpending(stdout) != 0;
    bool failed_before = std::ferror(stdout) != 0;
    // fclose reports what the last flush and close(2) could not write.
    bool close_failed = std::fclose(stdout) != 0;
    // EBADF is accepted only when nothing was pending and nothing had failed before: standard
    // output was closed already and no text is lost. With text pending, the same error means lost
    // output.
    if (close_failed && (pending || failed_before || errno != EBADF)) {
        std::perror("standard output");
        std::exit(exit_failure);
    }
    if (failed_before) {
        // An earlier write failed and its error number is gone.
        std::fputs("standard output: write error\n", stderr);
        std::exit(exit_failure);
    }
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

// Formats the text in guarded memory, then writes it as one item. At most xfprintf_buffer_size - 1
// characters fit; a longer text ends the program before any of it is written.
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

// Walks the whole string, so the text ends at its first CR or LF: "ab\r\n" becomes "ab".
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

// Makes one level only: for "a/b/c" it creates "a/b", and returns -1 if "a" is missing. Nothing is
// made when the path has no slash or its last one is the leading one.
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
    // sizeof counts the suffix's terminating null, so "a.txt" takes 5 + 10 = 15 bytes and the
    // second memcpy also ends the string.
    Heap<char> name(static_cast<char*>(alloc_or_die(path_length + sizeof signature_suffix)));
    std::memcpy(name.get(), path, path_length);
    std::memcpy(name.get() + path_length, signature_suffix, sizeof signature_suffix);
    return name;
}

// ---- Files written whole ----

namespace {

constexpr char temporary_prefix[] = ".tarnwick-";

// Registers the output file's named temporary file, if it has one now, with
// the error exits. Keeps errno.
void register_temporary_file(const OutputFile& file)
{
    if (file.whole.temporary_name[0] != '\0') {
        int saved_errno = errno;
        add_pending_temporary_file(file.whole.directory, file.whole.temporary_name);
        errno = saved_errno;
    }
}

}  // namespace

// Takes an uncommitted file off the pending list while whole still holds its directory and name;
// members are destroyed only after this body.
OutputFile::~OutputFile()
{
    if (whole.temporary_name[0] != '\0') {
        drop_pending_temporary_file(whole.directory, whole.temporary_name);
    }
    if (stream != nullptr) {
        std::fclose(stream);
        whole.fd = -1;  // closed with the stream
    }
}

void open_output_file_or_die(OutputFile& file, const char* path, mode_t new_file_mode,
                             wholefile::Attributes attributes)
{
    file.path = path;
    bool opened =
        wholefile::open_whole_file(file.whole, path, new_file_mode, temporary_prefix, attributes);
    // Comes before the check of opened, so that a name left by a failed open is still removed by
    // the error exit.
    register_temporary_file(file);
    if (!opened) {
        exit_with_error(path);
    }
    file.stream = fdopen(file.whole.fd, "w");
    if (file.stream == nullptr) {
        exit_with_error(path);
    }
}

// fflush must come first: it hands the stream's buffer to the kernel, and the sync can only reach
// bytes that are there. When replacing, the rename has not happened yet, so an error here leaves
// the old file in place.
void finish_output_file_or_die(OutputFile& file)
{
    if (std::fflush(file.stream) != 0) {
        exit_with_error("fclose()");
    }
    if (!wholefile::sync_content(file.whole)) {
        exit_with_error("fsync()");
    }
}

void commit_output_file_or_die(OutputFile& file)
{
    wholefile::WholeFile& whole = file.whole;
    if (whole.replacing) {
        // The temporary file may have had no name so far. The rename needs one, and from then on
        // the error exits must know it.
        if (whole.temporary_name[0] == '\0') {
            if (!wholefile::name_temporary_file(whole)) {
                exit_with_error(file.path);
            }
            register_temporary_file(file);
        }
        // Copied so that the drop below has the name whatever the rename leaves in whole. The
        // entry stays listed until the rename succeeds, so a failure still removes the temporary
        // file.
        char temporary_name[sizeof whole.temporary_name];
        std::memcpy(temporary_name, whole.temporary_name, sizeof temporary_name);
        if (!wholefile::rename_temporary_file(whole)) {
            exit_with_error(file.path);
        }
        drop_pending_temporary_file(whole.directory, temporary_name);
    }
    // The stream owns the descriptor; fd and stream are both cleared so that the destructor does
    // not close it a second time.
    whole.fd = -1;  // closed with the stream
    close_or_die(std::exchange(file.stream, nullptr));
    if (!wholefile::sync_directory(whole)) {
        exit_with_error("fsync()");
    }
}

void close_output_file_or_die(OutputFile& file)
{
    finish_output_file_or_die(file);
    commit_output_file_or_die(file);
}

// When both paths exist, device and inode decide, so two hard links to one file count as the same.
// If either cannot be examined, such as an output not yet created, the paths themselves are
// compared.
bool name_the_same_file(const char* first, const char* second)
{
    struct stat first_status;
    struct stat second_status;
    if (stat(first, &first_status) == 0 && stat(second, &second_status) == 0) {
        return first_status.st_dev == second_status.st_dev &&
               first_status.st_ino == second_status.st_ino;
    }
    return std::strcmp(first, second) == 0 || wholefile::same_target(first, second);
}

bool same_output_file(const OutputFile& first, const OutputFile& second)
{
    return wholefile::same_target(first.whole, second.whole);
}

}  // namespace tarnwick
