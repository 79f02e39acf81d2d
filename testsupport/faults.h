// Faults for tests of file writing: a small file system to fill, a file size
// limit that kills a program in the middle of a write, another user, and a
// system whose file systems keep no unnamed temporary files.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "run_program.h"

namespace test_support {

// A tmpfs of a few pages mounted on a fresh directory, unmounted and removed at
// the end of its scope. Mounting needs root: elsewhere `mounted()` is false and
// `reason` says why.
class SmallFileSystem {
public:
    explicit SmallFileSystem(unsigned long long bytes = 64 * 1024);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    std::string operator/(std::string_view name) const { return dir_ / name; }
    const std::string& path() const { return dir_.path; }

    std::string reason;

private:
    TempDir dir_{"toolkit-small-fs"};
    bool mounted_ = false;
};

// Writes the file `path` until its file system is full (the write fails with
// ENOSPC); throws std::runtime_error when another error comes first.
void fill_file_system(const std::string& path);

// Wrapper words: the command runs with files limited to `bytes` and without
// core files, so a write past the limit kills it with SIGXFSZ.
std::vector<std::string> file_size_limit(unsigned long long bytes);

// The user the unprivileged tests run as ("nobody").
inline constexpr uid_t unprivileged_uid = 65534;
inline constexpr gid_t unprivileged_gid = 65534;
// Wrapper words: the command runs as that user, without supplementary groups.
// Only root can: elsewhere nullopt. `probe` (a run of a program of this build
// that ends with `probe_status` and writes nothing on standard error) is run
// that way first: nullopt also when that user cannot run it here (say, from a
// build directory it cannot search).
std::optional<std::vector<std::string>> as_unprivileged_user(Command probe, int probe_status);

// Wrapper words: the command runs where opening an unnamed temporary file
// (O_TMPFILE) fails with EOPNOTSUPP, as on file systems that do not support it.
// nullopt under an emulator, which keeps a program from filtering its own calls.
std::optional<std::vector<std::string>> without_unnamed_temporary_files();

// Wrapper words: the command runs where an anonymous memory mapping of more
// than `bytes` fails with ENOMEM, as under a memory limit, while mappings that
// only reserve address space (the sanitizers' shadow memory) still succeed.
// Natively a seccomp filter refuses the calls (nullopt on 32-bit processors);
// under an emulator a preloaded library refuses the C library's calls.
std::optional<std::vector<std::string>> with_anonymous_mappings_up_to(unsigned long bytes);

// Wrapper words: the command is killed with SIGKILL when it is about to make
// its `nth` call (from 1) of the system call `call`, which it then never makes
// (strace's fault injection). nullopt without strace and under an emulator,
// whose calls are the emulator's own.
std::optional<std::vector<std::string>> killed_at_call(const std::string& call, int nth);
// The same with a signal such as "TERM" that is sent as the call is entered:
// the call is made, and the signal acts once the process lets it.
std::optional<std::vector<std::string>> signalled_at_call(const std::string& call, int nth,
                                                          const std::string& signal);

// The names in a directory (without "." and ".."), sorted.
std::vector<std::string> directory_entries(const std::string& path);

}  // namespace test_support
