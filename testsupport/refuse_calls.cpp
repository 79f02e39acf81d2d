// Runs a command where some calls fail as they do on other systems, so that
// tests reach the code that copes with them:
//
//   test_support_refuse_calls unnamed-temporary-files <program> [argument ...]
//     opening an unnamed temporary file (O_TMPFILE) fails with EOPNOTSUPP, as
//     on file systems without them (vfat, NFS, older kernels);
//   test_support_refuse_calls mappings-over=<bytes> <program> [argument ...]
//     an anonymous memory mapping of more than <bytes> fails with ENOMEM, as
//     under a memory limit, unless it only reserves address space
//     (MAP_NORESERVE, as the sanitizers' shadow memory does). Unlike an
//     address-space limit, this leaves the sanitizers' reservations alone.
//
// A seccomp filter refuses open and openat calls whose flags hold O_TMPFILE's
// own bit (the C library opens every file through one of these two), or mmap
// calls with MAP_ANONYMOUS, without MAP_NORESERVE and with a length above the
// bound.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t own_architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t own_architecture = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t own_architecture = AUDIT_ARCH_ARM;
#else
#error "no seccomp architecture for this processor"
#endif

#ifdef __NR_open
constexpr std::uint32_t open_call = __NR_open;
#else
constexpr std::uint32_t open_call = UINT32_MAX;  // matches no call
#endif

// O_TMPFILE is __O_TMPFILE together with O_DIRECTORY; only the first is its own.
constexpr std::uint32_t tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;

// Flags are the low word of an argument on these little-endian processors.
constexpr std::uint32_t argument(int index)
{
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                      sizeof(std::uint64_t) * static_cast<std::size_t>(index));
}

// The high word of an argument (64-bit processors only).
constexpr std::uint32_t argument_high(int index)
{
    return argument(index) + 4;
}

bool install(sock_filter* program, unsigned short length)
{
    sock_fprog filter = {length, program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool refuse_unnamed_temporary_files()
{
    // BPF_JUMP(code, value, jump if true, jump if false) counts from the next
    // instruction.
    sock_filter program[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own_architecture, 1, 0),
        /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
        /* 5 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(2)),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JA | BPF_K, 2, 0, 0),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, open_call, 0, 3),
        /* 8 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(1)),
        /* 9 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 0, 1),
        /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return install(program, sizeof program / sizeof program[0]);
}

#if defined(__x86_64__) || defined(__aarch64__)
bool refuse_mappings_over(std::uint32_t bytes)
{
    sock_filter program[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own_architecture, 1, 0),
        /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 1, 0),
        /* 5 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // Flags: anonymous and not only a reservation.
        /* 6 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(3)),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_ANONYMOUS, 1, 0),
        /* 8 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 9 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_NORESERVE, 0, 1),
        /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // Length: refused from 4 GiB (a high word) or above the bound.
        /* 11 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument_high(1)),
        /* 12 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
        /* 13 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(1)),
        /* 14 */ BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, bytes, 1, 0),
        /* 15 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 16 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOMEM & SECCOMP_RET_DATA)),
    };
    return install(program, sizeof program / sizeof program[0]);
}
#else
// 32-bit processors map through mmap2, in pages; the tests that bound
// mappings run natively on the 64-bit host only.
bool refuse_mappings_over(std::uint32_t)
{
    errno = ENOSYS;
    return false;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    const char* usage =
        "usage: %s unnamed-temporary-files|mappings-over=<bytes> <program> [argument ...]\n";
    if (argc < 3) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    constexpr const char* mappings_over = "mappings-over=";
    bool installed = false;
    if (std::strcmp(argv[1], "unnamed-temporary-files") == 0) {
        installed = refuse_unnamed_temporary_files();
    } else if (std::strncmp(argv[1], mappings_over, std::strlen(mappings_over)) == 0) {
        char* end = nullptr;
        errno = 0;
        unsigned long bytes = std::strtoul(argv[1] + std::strlen(mappings_over), &end, 10);
        if (errno != 0 || *end != '\0' || bytes == 0 || bytes > UINT32_MAX) {
            std::fprintf(stderr, usage, argv[0]);
            return 2;
        }
        installed = refuse_mappings_over(static_cast<std::uint32_t>(bytes));
    } else {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    if (!installed) {
        std::perror("test_support_refuse_calls: seccomp filter");
        return 125;
    }
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
}
