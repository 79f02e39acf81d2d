/*
 * Writes a file's new content through a stdio stream and, when a file is being replaced, renames
 * it into place only at commit. The calls go in order: open, write to the stream, finish, commit;
 * close_output_file_or_die joins the last two. A temporary file that has a name stays registered
 * with the error exits until its rename succeeds or the OutputFile is destroyed.
 */
#include "output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "checked_output.h"
#include "error_exit.h"

namespace tarnwick {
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

OutputFile::~OutputFile()
{
    if (whole.temporary_name[0] != '\0') {
        drop_pending_temporary_file(whole.directory, whole.temporary_name);
    }
    // The member `whole` is destroyed after this body, so by then its fd must no longer name the
    // descriptor that fclose has closed.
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
    // Comes before the check of `opened`, so that a name left behind by a failed open is
    // registered too.
    register_temporary_file(file);
    if (!opened) {
        exit_with_error(path);
    }
    file.stream = fdopen(file.whole.fd, "w");
    if (file.stream == nullptr) {
        exit_with_error(path);
    }
}

void finish_output_file_or_die(OutputFile& file)
{
    // The flush has to come first: a sync cannot reach bytes still in the stdio buffer.
    if (std::fflush(file.stream) != 0) {
        exit_with_error("fflush()");
    }
    if (!wholefile::sync_content(file.whole)) {
        exit_with_error("fsync()");
    }
}

void commit_output_file_or_die(OutputFile& file)
{
    wholefile::WholeFile& whole = file.whole;
    if (whole.replacing) {
        if (whole.temporary_name[0] == '\0') {
            if (!wholefile::name_temporary_file(whole)) {
                exit_with_error(file.path);
            }
            register_temporary_file(file);
        }
        // A copy, so that the drop below does not depend on what the rename leaves in
        // whole.temporary_name. The drop waits for success: if the rename fails, the error exit
        // still has the file registered.
        char temporary_name[sizeof whole.temporary_name];
        std::memcpy(temporary_name, whole.temporary_name, sizeof temporary_name);
        if (!wholefile::rename_temporary_file(whole)) {
            exit_with_error(file.path);
        }
        drop_pending_temporary_file(whole.directory, temporary_name);
    }
    whole.fd = -1;  // closed with the stream
    // With file.stream set to null here, the destructor does not close the stream a second time.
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

bool name_the_same_file(const char* first, const char* second)
{
    struct stat first_status;
    struct stat second_status;
    // Inode numbers are unique only within one device, so both fields must match. If either path
    // cannot be examined, the names are compared instead.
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
