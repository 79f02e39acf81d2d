// A library preloaded into an emulated program (a cross build's: the emulator
// keeps a program from filtering its own calls, so the seccomp wrapper of
// refuse_calls.cpp cannot act there): an anonymous memory mapping of more than
// TEST_SUPPORT_MAPPINGS_OVER bytes fails with ENOMEM, as under a memory limit,
// unless it only reserves address space (MAP_NORESERVE). It acts on mappings
// made through the C library's mmap and mmap64 functions, which is how the
// programs and the libraries they link map memory.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

using Mmap = void* (*)(void*, std::size_t, int, int, int, off_t);
using Mmap64 = void* (*)(void*, std::size_t, int, int, int, off64_t);

bool refused(std::size_t length, int flags)
{
    static const char* bound = std::getenv("TEST_SUPPORT_MAPPINGS_OVER");
    return bound != nullptr && (flags & MAP_ANONYMOUS) != 0 && (flags & MAP_NORESERVE) == 0 &&
           length > std::strtoull(bound, nullptr, 10);
}

}  // namespace

extern "C" {

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    static const Mmap next = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap"));
    if (refused(length, flags)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return next(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, std::size_t length, int protection, int flags, int fd, off64_t offset)
{
    static const Mmap64 next = reinterpret_cast<Mmap64>(dlsym(RTLD_NEXT, "mmap64"));
    if (refused(length, flags)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return next(address, length, protection, flags, fd, offset);
}

}  // extern "C"
