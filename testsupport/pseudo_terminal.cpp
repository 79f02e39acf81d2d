#include "pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "files.h"
#include "run_program.h"

namespace test_support {
namespace {

[[noreturn]] void start_program(const std::vector<std::string>& command, const PtyOptions& options)
{
    // The test process ignores SIGPIPE once it has run a program through
    // pipes; the program starts with the usual action.
    signal(SIGPIPE, SIG_DFL);
    // Ignored signals stay ignored across execv, unlike handlers, so setting them here reaches the
    // program.
    for (int signal_number : options.ignored_signals) {
        signal(signal_number, SIG_IGN);
    }
    std::vector<std::string> words = build_emulator();
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and the buffered output that fork copied from the test
    // process.
    _exit(127);
}

}  // namespace

int occurrences(const std::string& text, const std::string& needle)
{
    int found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        found++;
    return found;
}

bool read_until(int fd, const std::string& needle, std::string& seen, int times, int limit_ms)
{
    // Text already in `seen` counts, so a second wait for the same needle must ask for a higher
    // `times`. `waited` grows by 50 each round even when poll returns at once, so the limit bounds
    // rounds rather than measured time.
    for (int waited = 0; occurrences(seen, needle) < times; waited += 50) {
        if (waited > limit_ms)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            seen.append(buffer, static_cast<size_t>(n));
        }
    }
    return true;
}

PtyChild::PtyChild(const std::vector<std::string>& command, const PtyOptions& options)
{
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty");
    }
    int report[2];
    if (pipe(report) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_t leader = fork();
    if (leader == 0) {
        close(master);
        close(report[0]);
        int child_slave = dup(slave);
        close(slave);
        login_tty(child_slave);
        if (!options.job_control) {
            start_program(command, options);
        }
        pid_t program = fork();
        if (program == 0) {
            // Its own process group, made the terminal's foreground group;
            // SIGTTOU is blocked for that, as a background group asks.
            setpgid(0, 0);
            sigset_t ttou;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            sigprocmask(SIG_BLOCK, &ttou, nullptr);
            tcsetpgrp(STDIN_FILENO, getpid());
            sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
            start_program(command, options);
        }
        // The program is the shell's child, so the test can learn its pid only from here.
        ssize_t written = write(report[1], &program, sizeof program);
        (void)written;
        int status = 0;
        while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by a signal is passed on as 128 plus its number: SIGKILL (9) gives 137.
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    // With this copy open, the read below would wait forever if the shell died before reporting.
    close(report[1]);
    pid = leader;
    if (options.job_control) {
        shell = leader;
        if (read(report[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) {
            throw std::runtime_error("the stand-in shell did not start the program");
        }
    }
    close(report[0]);
}

PtyChild::~PtyChild()
{
    for (pid_t p : {pid, shell}) {
        // kill(-1, ...) would reach every process the user may signal, so the -1 of an unset or
        // finished pid must be skipped.
        if (p > 0) {
            kill(p, SIGKILL);
        }
    }
    // With a shell, the program is not the test's own child, so only the shell can be waited for.
    if (pid > 0 && shell <= 0) {
        waitpid(pid, nullptr, 0);
    }
    if (shell > 0) {
        waitpid(shell, nullptr, 0);
    }
    close(master);
    close(slave);
}

bool PtyChild::wait_for(const std::string& needle, int times)
{
    return read_until(master, needle, seen, times, 20000);
}

bool PtyChild::echo_on() const
{
    termios t{};
    tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
}

bool PtyChild::wait_for_echo(bool on) const
{
    for (int waited = 0; echo_on() != on; waited += 10) {
        if (waited > 10000)
            return false;
        usleep(10000);
    }
    return true;
}

char PtyChild::state() const
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces and ')', so the last ')' is the one to find:
    // in "7 (a) b) T 1" the state T is two past it.
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

bool PtyChild::wait_for_stopped(bool stopped) const
{
    for (int waited = 0; (state() == 'T') != stopped; waited += 10) {
        if (waited > 10000)
            return false;
        usleep(10000);
    }
    return true;
}

void PtyChild::type(const std::string& text) const
{
    if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("the terminal took less than was typed");
    }
}

int PtyChild::finish()
{
    int status = wait_for_exit(shell > 0 ? shell : pid);
    // Once reaped, a pid may be given to another process; -1 keeps the destructor from killing
    // that one.
    pid = -1;
    shell = -1;
    return status;
}

}  // namespace test_support
