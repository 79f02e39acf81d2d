/*
 * Sets up conditions under which a program's file writes and memory requests fail. Most functions
 * only build words to put in front of a command, so nothing happens until the caller runs it, and
 * nullopt means that the condition cannot be had here. SmallFileSystem, fill_file_system and
 * directory_entries act at once in the test process instead, and as_unprivileged_user runs a probe
 * before it answers.
 */
#include "faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "shared_directory.h"

namespace test_support {

// Failure is reported through `reason` and mounted(), not thrown, so check mounted() before
// filling: without the mount, dir_ is a plain directory and the writes would go to the disk that
// holds it.
SmallFileSystem::SmallFileSystem(unsigned long long bytes)
{
    if (geteuid() != 0) {
        reason = "mounting a small file system to fill needs root";
        return;
    }
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("toolkit-test", dir_.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        reason = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem()
{
    // This body runs before dir_ is destroyed, so the directory is no longer a mount point when
    // TempDir removes it. MNT_DETACH lets the unmount succeed even while files there are open.
    if (mounted_)
        umount2(dir_.path.c_str(), MNT_DETACH);
}

void fill_file_system(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    static const char block[4096] = {};
    for (;;) {
        ssize_t n = write(fd, block, sizeof block);
        // A short write is progress too: the next call, with no room left at all, reports ENOSPC.
        if (n > 0)
            continue;
        int error = errno;
        close(fd);
        if (n < 0 && error == ENOSPC)
            return;
        throw std::runtime_error("filling " + path + ": " + std::strerror(error));
    }
}

std::vector<std::string> file_size_limit(unsigned long long bytes)
{
    return {"prlimit", "--fsize=" + std::to_string(bytes), "--core=0"};
}

std::optional<std::vector<std::string>> as_unprivileged_user(Command probe, int probe_status)
{
    if (geteuid() != 0)
        return std::nullopt;
    std::vector<std::string> words = as_other_user();
    // The user switch goes in front of any wrapper the probe has, so that wrapper runs as the
    // other user too. `probe` is a copy, which leaves the caller's command as it was.
    probe.wrapper.insert(probe.wrapper.begin(), words.begin(), words.end());
    ProgramResult result = run_program(probe);
    if (result.status != probe_status || !result.err.empty())
        return std::nullopt;
    return words;
}

std::optional<std::vector<std::string>> without_unnamed_temporary_files()
{
    if (!build_emulator().empty())
        return std::nullopt;
    return std::vector<std::string>{TEST_SUPPORT_REFUSE_CALLS, "unnamed-temporary-files"};
}

std::optional<std::vector<std::string>> with_anonymous_mappings_up_to(unsigned long bytes)
{
#ifdef TEST_SUPPORT_REFUSE_MAPPINGS
    // QEMU_SET_ENV: variables the emulator sets for the emulated program only.
    if (!build_emulator().empty())
        return std::vector<std::string>{"env",
                                        "QEMU_SET_ENV=LD_PRELOAD=" TEST_SUPPORT_REFUSE_MAPPINGS
                                        ",TEST_SUPPORT_MAPPINGS_OVER=" +
                                            std::to_string(bytes)};
#endif
    // An emulated run gets here only when no preload library was configured, and then has no way
    // to refuse mappings.
    if (!build_emulator().empty() || sizeof(void*) != 8)
        return std::nullopt;
    return std::vector<std::string>{TEST_SUPPORT_REFUSE_CALLS,
                                    "mappings-over=" + std::to_string(bytes)};
}

namespace {

// strace tracing only `call`, injecting `injection` into it.
std::optional<std::vector<std::string>> injected_at_call(const std::string& call,
                                                         const std::string& injection, int nth)
{
    if (!build_emulator().empty() || access("/usr/bin/strace", X_OK) != 0)
        return std::nullopt;
    // LeakSanitizer cannot work in a traced process (a sanitizer build's
    // program would fail at its exit): off, with the other options kept.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string sanitizer = std::string(inherited != nullptr ? inherited : "");
    // Unset gives "detect_leaks=0"; "abort_on_error=1" becomes "abort_on_error=1:detect_leaks=0".
    sanitizer += (sanitizer.empty() ? "" : ":") + std::string("detect_leaks=0");
    // The trace goes to /dev/null and -qq quiets strace's own messages, so standard error is left
    // to the program. For TERM at the second rename, the last word is
    // "inject=rename:signal=TERM:when=2".
    return std::vector<std::string>{"env",
                                    "ASAN_OPTIONS=" + sanitizer,
                                    "/usr/bin/strace",
                                    "-f",
                                    "-qq",
                                    "-o",
                                    "/dev/null",
                                    "-e",
                                    "trace=" + call,
                                    "-e",
                                    "inject=" + call + ":" + injection +
                                        ":when=" + std::to_string(nth)};
}

}  // namespace

// The EINTR only stands in for the call's result; SIGKILL ends the program before it could see it.
std::optional<std::vector<std::string>> killed_at_call(const std::string& call, int nth)
{
    // error=: the call is not made; the signal comes as it returns.
    return injected_at_call(call, "error=EINTR:signal=KILL", nth);
}

std::optional<std::vector<std::string>> signalled_at_call(const std::string& call, int nth,
                                                          const std::string& signal)
{
    return injected_at_call(call, "signal=" + signal, nth);
}

std::vector<std::string> directory_entries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        throw std::runtime_error("cannot read directory " + path + ": " + std::strerror(errno));
    // readdir64: a 32-bit program on a 64-bit kernel (under the emulator) gets
    // 64-bit directory offsets from ext4, which readdir cannot return.
    for (;;) {
        // readdir64 returns null both at the end and on failure, and leaves errno alone at the
        // end, so errno must be zero before each call to tell the two apart.
        errno = 0;
        const dirent64* entry = readdir64(dir);
        if (entry == nullptr)
            break;
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    int error = errno;
    closedir(dir);
    if (error != 0)
        throw std::runtime_error("cannot read directory " + path + ": " + std::strerror(error));
    // readdir64 gives names in the file system's own order; sorting lets tests compare them with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace test_support
