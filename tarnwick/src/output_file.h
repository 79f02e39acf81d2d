// A file written whole through a stream: wholefile/ writes it, a named
// temporary file is registered with the error exits while it exists, and
// every failure ends the process (status 2) naming the file or the call.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "whole_file.h"

namespace tarnwick {

struct OutputFile {
    wholefile::WholeFile whole;  // its descriptor belongs to the stream once open
    FILE* stream = nullptr;      // the new content goes here
    const char* path = nullptr;  // the path as given, which every report names

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an uncommitted replacement is discarded
};

// How a file may be written where its directory takes no new file: a
// signature or public key file is then rewritten in place (what a failed write
// loses is made again from the message or the secret key); a secret key file
// never is, since a write that failed halfway would destroy its only copy.
enum class OutputKind {
    remade,      // rewritten in place where it cannot be replaced
    secret_key,  // only ever replaced whole
};

// Opens `path` to write its whole content, refusing what a plain open for
// writing would refuse (and another user's link or file in a sticky
// world-writable directory, as wholefile/ does), with "<path>: <system error
// text>". A new file gets the permission bits `new_file_mode` less the umask,
// from its first byte; a replaced one takes `attributes`: by default its bits,
// owner and group as far as the user may keep them, or with `callers_own` none,
// for a new secret key, which is always the user's own. A secret key file that
// could only be rewritten in place is refused with the message of
// check_output_file_or_die.
void open_output_file_or_die(
    OutputFile& file, const char* path, mode_t new_file_mode,
    wholefile::Attributes attributes = wholefile::Attributes::keep_replaced,
    OutputKind kind = OutputKind::remade);
// Ends the process, before a run asks for its password, when `path` would be
// refused by open_output_file_or_die as far as can be told without writing:
// "<path>: <system error text>", or for a secret key file that could only be
// rewritten in place "<path>: cannot replace the key safely: its directory is
// not writable; ...". The write makes its own checks again (the path can
// change meanwhile).
void check_output_file_or_die(const char* path, OutputKind kind);
// Flushes the content and forces it to disk: "fflush()" for a failed flush,
// "fsync()" for a failed sync.
void finish_output_file_or_die(OutputFile& file);
// Puts the finished content at its path (the temporary file renamed over it, the
// directory synced) and closes the file.
void commit_output_file_or_die(OutputFile& file);
// Finishes and commits.
void close_output_file_or_die(OutputFile& file);
// Whether two open output files would be committed to one name in one directory.
bool same_output_file(const OutputFile& first, const OutputFile& second);

}  // namespace tarnwick
