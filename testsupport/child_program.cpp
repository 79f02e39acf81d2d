// The program the test-support tests run: one action, chosen by the first
// argument.
//   copy             copies standard input to standard output and to standard error
//   exit N           closes its input unread and ends with status N
//   signal N         raises signal N
//   getenv NAME...   prints NAME=value, or "NAME unset", for each name
//   environ          prints its whole environment, one variable a line
//   cwd              prints its working directory
//   detach MS        closes its outputs, then sleeps MS milliseconds and ends with 7
//   tmpfile DIR      opens an unnamed temporary file in DIR; prints "opened" or the error
//   ids              prints its user, its group and its supplementary groups
//   map BYTES        maps BYTES of anonymous memory; prints "mapped" or the error
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern char** environ;

namespace {

bool write_all(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int copy_input()
{
    char buffer[4096];
    ssize_t n;
    while ((n = read(0, buffer, sizeof buffer)) > 0) {
        if (!write_all(1, buffer, static_cast<size_t>(n)) ||
            !write_all(2, buffer, static_cast<size_t>(n)))
            return 1;
    }
    return n == 0 ? 0 : 1;
}

void sleep_ms(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string action = argc > 1 ? argv[1] : "";
    if (action == "copy")
        return copy_input();
    if (action == "exit" && argc == 3) {
        close(0);
        return std::atoi(argv[2]);
    }
    if (action == "signal" && argc == 3) {
        raise(std::atoi(argv[2]));
        return 99;
    }
    if (action == "getenv") {
        for (int i = 2; i < argc; ++i) {
            const char* value = std::getenv(argv[i]);
            if (value != nullptr)
                std::printf("%s=%s\n", argv[i], value);
            else
                std::printf("%s unset\n", argv[i]);
        }
        return 0;
    }
    if (action == "environ") {
        for (char** entry = environ; *entry != nullptr; ++entry)
            std::printf("%s\n", *entry);
        return 0;
    }
    if (action == "cwd") {
        char path[4096];
        if (getcwd(path, sizeof path) == nullptr)
            return 1;
        std::printf("%s\n", path);
        return 0;
    }
    if (action == "detach" && argc == 3) {
        close(1);
        close(2);
        sleep_ms(std::atol(argv[2]));
        return 7;
    }
    if (action == "tmpfile" && argc == 3) {
        int fd = open(argv[2], O_TMPFILE | O_WRONLY, 0600);
        std::printf("%s\n", fd != -1 ? "opened" : std::strerror(errno));
        return 0;
    }
    if (action == "map" && argc == 3) {
        void* memory = mmap(nullptr, std::strtoul(argv[2], nullptr, 10), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::printf("%s\n", memory != MAP_FAILED ? "mapped" : std::strerror(errno));
        return 0;
    }
    if (action == "ids") {
        gid_t groups[64];
        int count = getgroups(64, groups);
        std::printf("%u %u", static_cast<unsigned>(getuid()), static_cast<unsigned>(getgid()));
        for (int i = 0; i < count; ++i)
            std::printf(" %u", static_cast<unsigned>(groups[i]));
        std::printf("\n");
        return count < 0 ? 1 : 0;
    }
    std::fprintf(stderr, "child_program: unknown action\n");
    return 2;
}
