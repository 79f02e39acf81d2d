// Runs a command and, after it has ended, prints on standard error one line:
// its wall time in seconds, its peak resident set size in KiB, the processor
// time it used (user and system) in seconds and the system part of that, as
// the kernel accounts them for the waited-for child (wait4). This launcher is small, so the
// resident size the child inherits at fork hardly counts. The exit status is
// the command's.
//
// Usage: tarnwick_run_measured <command> [arguments]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double seconds_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarnwick_run_measured <command> [arguments]\n");
        return 2;
    }
    double start = seconds_now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 2;
    }
    double elapsed = seconds_now() - start;
    double system = static_cast<double>(usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
    double processor = static_cast<double>(usage.ru_utime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec) * 1e-6 + system;
    std::fprintf(stderr, "%.6f %ld %.3f %.3f\n", elapsed, usage.ru_maxrss, processor, system);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
