// The output file, written whole: a regular file (or a new one) is written to
// an unnamed temporary file in its directory that takes its name only once it
// is complete and on disk, so a failed or killed run leaves the old output as
// it was. A device, FIFO or socket is written in place, as a plain open would
// write it; so is a regular file whose directory takes no new file. A symbolic
// link (or a chain of them) is followed to the file it names, which is written
// the same way in its own directory; the links stay as they are.
#pragma once

#include <limits.h>

namespace nuvira {

struct OutputFile {
    int fd = -1;         // the new content goes here
    int directory = -1;  // the directory of the file written (after links)
    char name[NAME_MAX + 1] = {};
    // The temporary file's name while it has one ("" when unnamed or gone).
    char temporary_name[NAME_MAX + 1] = {};
    bool replacing = false;  // a temporary file replaces the file at commit
    bool regular = false;    // the file written is a regular one: synced to disk

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an uncommitted replacement is discarded
};

// Opens `path` to write its whole content, refusing what a plain open for
// writing would refuse. A new file gets the permission bits 0666 less the
// umask; a replaced one keeps its bits (and its owner, where the user may give
// it). False, with errno set, when it cannot be written.
bool open_output_file(OutputFile& file, const char* path);
// Forces the content to disk, puts it at its path (the temporary file renamed
// over it, the directory synced) and closes the file. False, with errno set,
// when that fails: the old file is then as it was.
bool commit_output_file(OutputFile& file);

}  // namespace nuvira
