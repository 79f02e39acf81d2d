/*
 * Writes a file through a stdio stream laid over the descriptor of a wholefile::WholeFile, and
 * turns each failure into an error exit. A caller opens, writes to `stream`, then finishes and
 * commits, or closes, which does both in that order. Finishing must come first, because committing
 * moves the content into place before the stream is closed. A named temporary file stays
 * registered with the error exits from the open until the commit or the destructor.
 */
#include "output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "checked_output.h"
#include "error_exit.h"

namespace tarnwick {
namespace {

constexpr char temporary_prefix[] = ".tarnwick-";

[[noreturn]] void exit_key_not_replaceable(const char* path)
{
    std::string message =
        std::string(path) +
        ": cannot replace the key safely: its directory is not writable; make the directory "
        "writable, or work on a copy of the key in a directory that is";
    exit_with_message(message.c_str());
}

// Registers the output file's named temporary file, if it has one now, with
// the error exits. Keeps errno.
void register_temporary_file(const OutputFile& file)
{
    if (file.whole.temporary_name[0] != '\0') {
        // open_output_file_or_die still reports the open's errno after this call, so registering
        // must not change it.
        int saved_errno = errno;
        add_pending_temporary_file(file.whole.directory, file.whole.temporary_name);
        errno = saved_errno;
    }
}

}  // namespace

OutputFile::~OutputFile()
{
    // After a commit the name is empty and the stream null, so nothing is left to do here.
    if (whole.temporary_name[0] != '\0') {
        drop_pending_temporary_file(whole.directory, whole.temporary_name);
    }
    if (stream != nullptr) {
        std::fclose(stream);
        whole.fd = -1;  // closed with the stream
    }
}

void open_output_file_or_die(OutputFile& file, const char* path, mode_t new_file_mode,
                             wholefile::Attributes attributes, OutputKind kind)
{
    file.path = path;
    bool opened = wholefile::open_whole_file(
        file.whole, path, new_file_mode, temporary_prefix, attributes,
        kind == OutputKind::secret_key ? wholefile::InPlace::refused : wholefile::InPlace::allowed);
    // Comes before `opened` is tested, so a temporary name left by a failed open is registered
    // before the exits below.
    register_temporary_file(file);
    if (!opened) {
        if (file.whole.in_place_refused) {
            exit_key_not_replaceable(path);
        }
        exit_with_error(path);
    }
    // "w" does not truncate here: fdopen takes the descriptor as it is.
    file.stream = fdopen(file.whole.fd, "w");
    if (file.stream == nullptr) {
        exit_with_error(path);
    }
}

void finish_output_file_or_die(OutputFile& file)
{
    // Bytes still in the stdio buffer are unknown to the kernel, so a sync before this flush would
    // miss them.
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
    // A temporary file named at its open is registered with the error exits
    // until the move, which leaves no temporary name whether or not it fails.
    char temporary_name[sizeof whole.temporary_name];
    std::memcpy(temporary_name, whole.temporary_name, sizeof temporary_name);
    bool moved = wholefile::move_into_place(whole);
    if (temporary_name[0] != '\0') {
        drop_pending_temporary_file(whole.directory, temporary_name);
    }
    if (!moved) {
        exit_with_error(file.path);
    }
    whole.fd = -1;  // closed with the stream
    // The member is null before the close starts, so the destructor cannot close the stream a
    // second time.
    close_or_die(std::exchange(file.stream, nullptr));
    if (!wholefile::sync_directory(whole)) {
        exit_with_error("fsync()");
    }
}

void check_output_file_or_die(const char* path, OutputKind kind)
{
    wholefile::WriteWay way = wholefile::WriteWay::create;
    if (!wholefile::check_whole_file(path, way)) {
        exit_with_error(path);
    }
    // A `remade` file passes with in_place; a secret key passes with any other way.
    if (way == wholefile::WriteWay::in_place && kind == OutputKind::secret_key) {
        exit_key_not_replaceable(path);
    }
}

void close_output_file_or_die(OutputFile& file)
{
    finish_output_file_or_die(file);
    commit_output_file_or_die(file);
}

bool same_output_file(const OutputFile& first, const OutputFile& second)
{
    return wholefile::same_target(first.whole, second.whole);
}

}  // namespace tarnwick
