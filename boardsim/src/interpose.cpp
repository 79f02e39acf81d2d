// The libc entry points the simulated board takes over. Calls on the
// simulated devices go to the board; everything else goes on to the next
// definition (the C library, or a sanitizer runtime in front of it).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <new>

#include "board.h"

namespace boardsim {
namespace {

template <typename F> F next(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        static constexpr char message[] = "boardsim: a libc function is missing\n";
        // Best effort: the program ends here whether the message is seen or not.
        [[maybe_unused]] ssize_t written = ::write(2, message, sizeof message - 1);
        _exit(125);
    }
    return reinterpret_cast<F>(symbol);
}

// Open, close and sleep as the C library does them, bypassing the board.
using open_fn = int (*)(const char*, int, ...);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);
using munmap_fn = int (*)(void*, size_t);
using usleep_fn = int (*)(useconds_t);
using nanosleep_fn = int (*)(const timespec*, timespec*);
using write_fn = ssize_t (*)(int, const void*, size_t);
using alloc_fn = void* (*)(size_t);
using calloc_fn = void* (*)(size_t, size_t);

// Allocations at least this large can be made to fail ("alloc" faults):
// big buffers such as a frame, never the small ones libraries make. They
// are caught in malloc and calloc, which C++ allocation also ends in; a
// sanitizer runtime must own malloc, so there they are caught in operator new.
constexpr size_t large_allocation = 64 * 1024;

[[maybe_unused]] alloc_fn next_malloc = nullptr;
[[maybe_unused]] calloc_fn next_calloc = nullptr;

}  // namespace

int real_open(const char* path, int flags, unsigned mode)
{
    static open_fn f = next<open_fn>("open");
    return f(path, flags, mode);
}

int real_close(int fd)
{
    static close_fn f = next<close_fn>("close");
    return f(fd);
}

int real_ioctl(int fd, unsigned long request, void* arg)
{
    static ioctl_fn f = next<ioctl_fn>("ioctl");
    return f(fd, request, arg);
}

void* real_mmap(void* addr, size_t length, int prot, int flags, int fd, long long offset)
{
    static mmap_fn f = next<mmap_fn>("mmap");
    return f(addr, length, prot, flags, fd, static_cast<off_t>(offset));
}

int real_munmap(void* addr, size_t length)
{
    static munmap_fn f = next<munmap_fn>("munmap");
    return f(addr, length);
}

int real_usleep(unsigned us)
{
    static usleep_fn f = next<usleep_fn>("usleep");
    return f(us);
}

long real_write(int fd, const void* bytes, size_t length)
{
    static write_fn f = next<write_fn>("write");
    return f(fd, bytes, length);
}

namespace {

int open_any(const char* path, int flags, unsigned mode)
{
    int fd = open_device(path, flags);
    if (fd != -2)
        return fd;
    return real_open(path, flags, mode);
}

unsigned open_mode(int flags, va_list args)
{
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        return va_arg(args, unsigned);
    return 0;
}

int ioctl_any(int fd, unsigned long request, void* arg)
{
    bool handled = false;
    int result = ioctl_device(fd, request, arg, &handled);
    return handled ? result : real_ioctl(fd, request, arg);
}

void* mmap_any(void* addr, size_t length, int prot, int flags, int fd, long long offset)
{
    bool handled = false;
    void* p = mmap_device(addr, length, prot, flags, fd, offset, &handled);
    return handled ? p : real_mmap(addr, length, prot, flags, fd, offset);
}

// Records a wait that nanosleep would make; false, with errno set, for one
// that nanosleep refuses.
bool record_requested_wait(long long seconds, long nanoseconds)
{
    if (nanoseconds < 0 || nanoseconds > 999999999 || seconds < 0) {
        errno = EINVAL;
        return false;
    }
    record_wait(static_cast<uint64_t>(seconds) * 1000000000u + static_cast<uint64_t>(nanoseconds));
    return true;
}

int sleep_for(const timespec* request, timespec* remaining)
{
    if (request == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (!record_requested_wait(request->tv_sec, request->tv_nsec))
        return -1;
    if (board().real_waits) {
        static nanosleep_fn f = next<nanosleep_fn>("nanosleep");
        return f(request, remaining);
    }
    if (remaining != nullptr)
        *remaining = timespec{};
    return 0;
}

[[maybe_unused]] bool allocation_refused(size_t size)
{
    static bool inside = false;  // board bookkeeping allocates too
    if (size < large_allocation || inside || board_work_depth != 0 || !board_ready())
        return false;
    inside = true;
    int error = injected_fault("alloc");
    if (error != 0)
        note("alloc %zu bytes -> %s", size, errno_name(error).c_str());
    inside = false;
    if (error == 0)
        return false;
    errno = error;
    return true;
}

__attribute__((constructor)) void start_board()
{
    board();
}

}  // namespace
}  // namespace boardsim

using namespace boardsim;

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    unsigned mode = open_mode(flags, args);
    va_end(args);
    return open_any(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    unsigned mode = open_mode(flags, args);
    va_end(args);
    return open_any(path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags)
{
    return open_any(path, flags, 0);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags)
{
    return open_any(path, flags, 0);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    unsigned mode = open_mode(flags, args);
    va_end(args);
    if (path[0] == '/' || dirfd == AT_FDCWD) {
        int fd = open_device(path, flags);
        if (fd != -2)
            return fd;
    }
    static auto f = next<int (*)(int, const char*, int, ...)>("openat");
    return f(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    unsigned mode = open_mode(flags, args);
    va_end(args);
    return openat(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int close(int fd)
{
    int result = close_device(fd);
    return result != -2 ? result : real_close(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return ioctl_any(fd, request, arg);
}

// 32-bit programs built with 64-bit time call this name instead.
__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return ioctl_any(fd, request, arg);
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t length, int prot, int flags,
                                                  int fd, off_t offset)
{
    // A 32-bit off_t carries physical addresses up to 4 GiB: the C library
    // passes it on as an unsigned page number, so it is unsigned here too.
    long long wide =
        sizeof(off_t) == 4 ? static_cast<long long>(static_cast<uint32_t>(offset)) : offset;
    return mmap_any(addr, length, prot, flags, fd, wide);
}

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t length, int prot, int flags,
                                                    int fd, off64_t offset)
{
    return mmap_any(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t length)
{
    bool handled = false;
    int result = munmap_device(addr, length, &handled);
    return handled ? result : real_munmap(addr, length);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* bytes, size_t length)
{
    if (fd > 2) {
        bool handled = false;
        long result = read_device(fd, bytes, length, &handled);
        if (handled)
            return result;
    }
    static auto f = next<ssize_t (*)(int, void*, size_t)>("read");
    return f(fd, bytes, length);
}

// The C library declares poll's array as written only, which it is not:
// the descriptors and events are read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t count, int timeout_ms)
{
    if (count == 1 && fds[0].fd > 2 && (fds[0].events & POLLIN) != 0) {
        bool handled = false;
        int result = poll_device(fds[0].fd, timeout_ms, &handled);
        if (handled) {
            fds[0].revents = result > 0 ? POLLIN : 0;
            return result;
        }
    }
    static auto f = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    return f(fds, count, timeout_ms);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

__attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t length)
{
    if (fd > 2) {
        bool handled = false;
        long result = write_device(fd, bytes, length, &handled);
        if (handled)
            return result;
    }
    return real_write(fd, bytes, length);
}

__attribute__((visibility("default"))) int usleep(useconds_t us)
{
    record_wait(static_cast<uint64_t>(us) * 1000);
    if (board().real_waits)
        return real_usleep(us);
    return 0;
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec* request,
                                                     struct timespec* remaining)
{
    return sleep_for(request, remaining);
}

#if __TIMESIZE == 32
// 32-bit programs built with 64-bit time (_TIME_BITS=64) call nanosleep by
// this name, with the C library's 64-bit timespec: seconds in 64 bits, then
// the nanoseconds in 32 and 32 bits of padding.
struct timespec_time64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};
static_assert(sizeof(timespec_time64) == 16);

__attribute__((visibility("default"))) int __nanosleep64(const timespec_time64* request,
                                                         timespec_time64* remaining)
{
    if (request == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (!record_requested_wait(request->tv_sec, request->tv_nsec))
        return -1;
    if (board().real_waits) {
        using nanosleep64_fn = int (*)(const timespec_time64*, timespec_time64*);
        static nanosleep64_fn f = next<nanosleep64_fn>("__nanosleep64");
        return f(request, remaining);
    }
    if (remaining != nullptr)
        *remaining = timespec_time64{};
    return 0;
}
#endif

__attribute__((visibility("default"))) unsigned sleep(unsigned seconds)
{
    timespec request{};
    request.tv_sec = seconds;
    sleep_for(&request, nullptr);
    return 0;
}

#ifndef BOARDSIM_SANITIZED
// No function-local statics here: their guard would deadlock if looking
// the next definition up allocated.
__attribute__((visibility("default"))) void* malloc(size_t size) noexcept
{
    if (next_malloc == nullptr)
        next_malloc = next<alloc_fn>("malloc");
    if (allocation_refused(size))
        return nullptr;
    return next_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) noexcept
{
    if (next_calloc == nullptr)
        next_calloc = next<calloc_fn>("calloc");
    size_t total = 0;
    if (!__builtin_mul_overflow(count, size, &total) && allocation_refused(total))
        return nullptr;
    return next_calloc(count, size);
}

#endif
}  // extern "C"

#ifdef BOARDSIM_SANITIZED
// Under a sanitizer, C++ allocations go straight to the sanitizer's own
// operator new, never through malloc: the large ones are caught here.
namespace boardsim {
namespace {

using new_fn = void* (*)(size_t);
using new_nothrow_fn = void* (*)(size_t, const std::nothrow_t&);
constexpr bool wide = sizeof(size_t) == 8;

}  // namespace
}  // namespace boardsim

__attribute__((visibility("default"))) void* operator new(size_t size)
{
    static new_fn f = next<new_fn>(wide ? "_Znwm" : "_Znwj");
    if (allocation_refused(size))
        throw std::bad_alloc();
    return f(size);
}

__attribute__((visibility("default"))) void* operator new[](size_t size)
{
    static new_fn f = next<new_fn>(wide ? "_Znam" : "_Znaj");
    if (allocation_refused(size))
        throw std::bad_alloc();
    return f(size);
}

__attribute__((visibility("default"))) void* operator new(size_t size,
                                                          const std::nothrow_t& tag) noexcept
{
    static new_nothrow_fn f =
        next<new_nothrow_fn>(wide ? "_ZnwmRKSt9nothrow_t" : "_ZnwjRKSt9nothrow_t");
    if (allocation_refused(size))
        return nullptr;
    return f(size, tag);
}

__attribute__((visibility("default"))) void* operator new[](size_t size,
                                                            const std::nothrow_t& tag) noexcept
{
    static new_nothrow_fn f =
        next<new_nothrow_fn>(wide ? "_ZnamRKSt9nothrow_t" : "_ZnajRKSt9nothrow_t");
    if (allocation_refused(size))
        return nullptr;
    return f(size, tag);
}
#endif
