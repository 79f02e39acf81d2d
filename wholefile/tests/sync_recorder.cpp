/*
 * Defines fsync, renameat and linkat with C linkage, so the test program's calls land here before
 * going on to the C library. Each wrapper appends a string to the shared `events` list if one is
 * set, then returns the real function's result. commit_events builds its list in the same wording,
 * so the two can be compared directly.
 */
#include "sync_recorder.h"

#include <dlfcn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wholefile_test {

std::vector<std::string>* events = nullptr;

std::vector<std::string> commit_events(std::size_t bytes, bool replacing)
{
    // For 12 bytes, replacing: "sync 12 bytes", "link", "rename", "sync directory".
    std::vector<std::string> expected = {"sync " + std::to_string(bytes) + " bytes", "link"};
    if (replacing)
        expected.push_back("rename");
    expected.push_back("sync directory");
    return expected;
}

}  // namespace wholefile_test

namespace {

template <class Function> Function next_definition(const char* name)
{
    // RTLD_NEXT skips this program's own definition; finding that one would make the wrapper call
    // itself forever.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fsync");
    struct stat st;
    // A descriptor fstat rejects leaves no event, but still reaches the real fsync, which sets the
    // result.
    if (wholefile_test::events != nullptr && fstat(fd, &st) == 0) {
        wholefile_test::events->push_back(S_ISDIR(st.st_mode)
                                              ? "sync directory"
                                              : "sync " + std::to_string(st.st_size) + " bytes");
    }
    return real(fd);
}

extern "C" int renameat(int old_directory, const char* old_name, int new_directory,
                        const char* new_name) noexcept
{
    static const auto real = next_definition<decltype(&renameat)>("renameat");
    if (wholefile_test::events != nullptr)
        wholefile_test::events->push_back("rename");
    return real(old_directory, old_name, new_directory, new_name);
}

extern "C" int linkat(int old_directory, const char* old_name, int new_directory,
                      const char* new_name, int flags) noexcept
{
    static const auto real = next_definition<decltype(&linkat)>("linkat");
    // Noted before the call, so a link that fails is listed too.
    if (wholefile_test::events != nullptr)
        wholefile_test::events->push_back("link");
    return real(old_directory, old_name, new_directory, new_name, flags);
}
