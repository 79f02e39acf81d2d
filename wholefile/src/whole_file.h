// A file written whole: a regular file (or a new one) is written to an
// unnamed temporary file in its directory that takes its name only once it is
// complete and on disk, so a failed or killed run leaves the old file as it
// was. A device, FIFO or socket is written in place, as a plain open would
// write it; so is a regular file whose directory takes no new file, unless the
// caller refuses that (a secret key, whose only copy a failed write would
// destroy). A symbolic
// link (or a chain of them) is followed to the file it names, which is written
// the same way in its own directory; the links stay as they are. Replacing a
// file gives its name a new file: other hard links keep the old content.
//
// Links and files in a sticky world-writable directory (like /tmp) follow the
// kernel's rules for such directories (fs.protected_symlinks and
// fs.protected_regular at 1), whatever those settings are: a link there is
// followed only when it is the caller's own or the directory owner's, and an
// existing regular file there is replaced only when it is the caller's own or
// the directory owner's (root included); refusals fail with EACCES, as the
// kernel's do.
//
// Every call returns false with errno set when it fails. commit_whole_file
// does the whole commit; the steps it takes are there on their own for a
// caller that reports each step's failure apart or writes through a stream.
#pragma once

#include <limits.h>
#include <sys/types.h>

namespace wholefile {

struct WholeFile {
    int fd = -1;         // the new content goes here
    int directory = -1;  // the directory of the file written (after links)
    char name[NAME_MAX + 1] = {};
    // The temporary file's name while it has one ("" when unnamed or gone).
    char temporary_name[NAME_MAX + 1] = {};
    // Its names are this and six random letters or digits.
    const char* temporary_prefix = "";
    bool replacing = false;  // a temporary file replaces the file at commit
    bool regular = false;    // the file written is a regular one: synced to disk
    bool existed = false;    // something had the name when the file was opened
    // open_whole_file failed because the file would have been rewritten in
    // place and the caller refused that.
    bool in_place_refused = false;

    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile();  // an uncommitted replacement is discarded
};

// What a file that replaces an existing one takes from it.
enum class Attributes {
    // Its permission bits, and its owner and group where the caller may give
    // them (else its group alone, where the caller may); a set-user-ID bit only
    // with the owner, a set-group-ID bit only with the group.
    keep_replaced,
    // Nothing: the file is the caller's own with the permission bits of a new
    // file (a secret, which must not stay readable by whoever could read the
    // file it replaces).
    callers_own,
};

// Whether an existing regular file whose directory takes no new file may be
// rewritten in place (what it held is then lost if the write fails halfway).
enum class InPlace {
    allowed,
    refused,  // open_whole_file fails with EACCES and sets in_place_refused
};

// Opens `path` to write its whole content, refusing what a plain open for
// writing would refuse (and what the rules above refuse). A new file gets the
// permission bits `new_file_mode` less the umask, from its first byte; a
// replaced one takes `attributes`. A temporary file that needs a name is
// named `temporary_prefix` (a literal: it is kept) and six random letters or
// digits; it has its name in `temporary_name` from the moment it exists, even
// when the open then fails.
bool open_whole_file(WholeFile& file, const char* path, mode_t new_file_mode,
                     const char* temporary_prefix, Attributes attributes,
                     InPlace in_place = InPlace::allowed);
// Forces the content to disk, puts it at its path (move_into_place), closes the
// file and syncs its directory. The old file is as it was when this fails
// before the file is in place.
bool commit_whole_file(WholeFile& file);

// How open_whole_file would write a path.
enum class WriteWay {
    create,         // a new file, given its name once complete
    replace,        // an existing regular file, replaced once the new one is complete
    in_place,       // an existing regular file whose directory takes no new file
    open_as_given,  // a device or FIFO, or a link that only the kernel follows
                    // (/dev/stdout): written as a plain open writes it
};
// Checks, without writing or creating anything, what open_whole_file would
// check of `path`: its directory exists and can be searched, the links on
// the way pass the rules above, it is not a directory, an existing file may be
// written and replaced, and a new one made. Sets `way` and returns true, or
// false with errno set as the open would fail (EACCES for a directory that
// takes no new file, for modes and for the rules above). The path can change
// before it is written: this tells a user early, it guarantees nothing.
bool check_whole_file(const char* path, WriteWay& way);

// The steps of the commit, in their order:
// 1. Forces the content of a regular file to disk.
bool sync_content(WholeFile& file);
// 2. Where a temporary file replaces the file (`replacing`), puts it at the
//    file's name; `temporary_name` is then "". An unnamed temporary file for a
//    name that had no file is linked straight to that name. One that replaces
//    a file is linked to a temporary name and renamed over it (the kernel
//    links no file over another); the process's signals are held back from
//    the link to the rename, so only SIGKILL or a crash in that moment leaves
//    the temporary name, holding the whole new content. A failed rename
//    removes the name again.
bool move_into_place(WholeFile& file);
// 3. The caller closes `fd` (close can report a write error the file system
//    deferred) and then, where a temporary file replaced the file, syncs the
//    directory: the new name is on disk once the directory is.
bool sync_directory(const WholeFile& file);

// "Are these one file?", answered for the whole project where the writer
// would look: paths are followed through the links open_whole_file follows.

// Whether writing `first` and writing `second` would reach one file: one name
// in one directory (whether or not a file has that name yet, so a dangling
// link is the name it leads to), or one existing file by two names (hard
// links, or links in /proc that only the kernel follows).
bool same_file(const char* first, const char* second);
// Whether two open files would be committed to one name in one directory.
bool same_target(const WholeFile& first, const WholeFile& second);
// Whether `path` leads, through the links open_whole_file would follow, to the
// file open at `fd` (say /dev/stdout, or the file standard output was
// redirected to, for descriptor 1).
bool leads_to_open_file(const char* path, int fd);
// Whether two descriptors are open on one file (one device and inode).
bool same_open_file(int first, int second);

}  // namespace wholefile
