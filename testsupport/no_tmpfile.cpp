// Runs a command where opening an unnamed temporary file (O_TMPFILE) fails with
// EOPNOTSUPP, as it does on file systems without them (vfat, NFS, older
// kernels), so that tests reach the code that writes a named one instead.
//
//   test_support_no_tmpfile <program> [argument ...]
//
// A seccomp filter refuses open and openat calls whose flags hold O_TMPFILE's
// own bit; the C library opens every file through one of these two.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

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
    sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [argument ...]\n", argv[0]);
        return 2;
    }
    if (!refuse_unnamed_temporary_files()) {
        std::perror("test_support_no_tmpfile: seccomp filter");
        return 125;
    }
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
