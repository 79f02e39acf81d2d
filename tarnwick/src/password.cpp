#include "password.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "checked_output.h"
#include "error_exit.h"
#include "text.h"

namespace tarnwick {
namespace {

// The descriptor every prompt reads: standard input, or the one -d named. Set
// once, before the first prompt; -1 once a -d descriptor has been closed.
int password_fd = STDIN_FILENO;

// While a password is read from a terminal with echo off, every signal that
// would end or stop the process first switches echo back on. The handlers read
// this state, which is set before they are installed.
struct TerminalGuard {
    struct termios echo_on;   // the terminal as it was, with echo on
    struct termios echo_off;  // the same without echo, while the password is typed
    const char* prompt;       // shown again when a stopped run goes on
    // Set while echo may be off by this process's doing.
    volatile sig_atomic_t echo_off_in_effect;
};
TerminalGuard terminal_guard;

// Signals whose default action ends the process and that a user or another
// process sends (from the keyboard, kill, a timer, a closed pipe or terminal,
// a resource limit), and every real-time signal. The fault signals (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) are left to their handlers: they
// report a fault of this program.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,  SIGPIPE, SIGALRM,
                                  SIGTERM, SIGUSR1, SIGUSR2, SIGPOLL,  SIGPROF, SIGVTALRM,
                                  SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT};
// Signals whose default action stops the process: Ctrl-Z, and a background
// process's terminal access. SIGSTOP cannot be caught.
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool is_ending_signal(int signal_number)
{
    for (int s : ending_signals) {
        if (s == signal_number) {
            return true;
        }
    }
    return signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
}

bool is_stopping_signal(int signal_number)
{
    for (int s : stopping_signals) {
        if (s == signal_number) {
            return true;
        }
    }
    return false;
}

// Switches echo back on (with TCSAFLUSH: what was typed of the password and
// not yet read is dropped, so the shell never reads it) when this process
// switched it off. tcsetattr is async-signal-safe; the descriptor is the
// password descriptor, which does not change while echo is off.
void restore_echo()
{
    if (terminal_guard.echo_off_in_effect) {
        tcsetattr(password_fd, TCSAFLUSH, &terminal_guard.echo_on);
        terminal_guard.echo_off_in_effect = 0;
    }
}

void set_default_action(int signal_number, struct sigaction* previous)
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, previous);
}

void restore_echo_and_end(int signal_number)
{
    restore_echo();
    set_default_action(signal_number, nullptr);
    // Blocked while this handler runs, the signal is delivered with its default
    // action as soon as the handler returns: the process ends as that action
    // ends it, with the signal's usual status.
    raise(signal_number);
}

// Job control as careful password readers do it: echo on while stopped, off
// again (and the prompt shown again) when the run goes on in the foreground.
// In the background it is left alone; reading from the terminal there stops
// the process with SIGTTIN until it is brought back.
void restore_echo_and_stop(int signal_number)
{
    int saved_errno = errno;
    restore_echo();
    struct sigaction this_handler;
    set_default_action(signal_number, &this_handler);
    raise(signal_number);  // pending: blocked while this handler runs
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // stops here, until SIGCONT
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(signal_number, &this_handler, nullptr);
    if (tcgetpgrp(password_fd) == getpgrp()) {
        terminal_guard.echo_off_in_effect = 1;
        tcsetattr(password_fd, TCSAFLUSH, &terminal_guard.echo_off);
        ssize_t written =
            write(STDERR_FILENO, terminal_guard.prompt, std::strlen(terminal_guard.prompt));
        (void)written;  // a prompt that cannot be shown changes nothing here
    }
    errno = saved_errno;
}

// The actions a guard replaces, by signal number.
struct SavedActions {
    struct sigaction action[NSIG];
    bool replaced[NSIG];
};

// Every ending and stopping signal, to block while the guard changes.
sigset_t guarded_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s < NSIG; s++) {
        if (is_ending_signal(s) || is_stopping_signal(s)) {
            sigaddset(&set, s);
        }
    }
    return set;
}

// Installs the handlers for each guarded signal whose action is the default
// one: an ignored signal stays ignored (it would not have ended or stopped the
// process either), and a handler someone installed stays in place.
void install_terminal_guard(SavedActions& saved)
{
    struct sigaction guard {};
    guard.sa_mask = guarded_signals();  // one handler at a time
    for (int s = 1; s < NSIG; s++) {
        saved.replaced[s] = false;
        bool ending = is_ending_signal(s);
        if (!ending && !is_stopping_signal(s)) {
            continue;
        }
        if (sigaction(s, nullptr, &saved.action[s]) != 0 || saved.action[s].sa_handler != SIG_DFL) {
            continue;
        }
        guard.sa_handler = ending ? restore_echo_and_end : restore_echo_and_stop;
        saved.replaced[s] = sigaction(s, &guard, nullptr) == 0;
    }
}

void remove_terminal_guard(const SavedActions& saved)
{
    for (int s = 1; s < NSIG; s++) {
        if (saved.replaced[s]) {
            sigaction(s, &saved.action[s], nullptr);
        }
    }
}

// Reads one line from the password descriptor straight into `buffer`, one
// byte per read(2): no stdio buffer ever holds the password, and nothing past
// the line end is taken from the input, so the next prompt reads the next line
// and the rest of an overlong line stays unread. Stops after a LF (stored), at
// end of input, or when size - 1 bytes are stored (the caller has zero-filled
// the buffer, so the text is terminated). 0 when a byte was stored, -1 when end
// of input comes before the first byte, -2 on a read error (errno set).
int read_password_line(char* buffer, size_t size)
{
    size_t stored = 0;
    while (stored < size - 1) {
        ssize_t count = read(password_fd, buffer + stored, 1);
        if (count < 0 && errno == EINTR) {
            continue;  // a stop and continue at the prompt
        }
        if (count < 0) {
            return -2;
        }
        if (count == 0) {
            break;
        }
        stored++;
        if (buffer[stored - 1] == '\n') {
            break;
        }
    }
    return stored > 0 ? 0 : -1;
}

// Where the passwords come from, as the messages name it.
std::string password_source_name()
{
    return password_fd == STDIN_FILENO ? std::string("standard input")
                                       : "descriptor " + std::to_string(password_fd);
}

// "-d <text>: <reason>".
[[noreturn]] void refuse_descriptor(const char* text, const char* reason)
{
    std::string message = std::string("-d ") + text + ": " + reason;
    exit_with_message(message.c_str());
}

}  // namespace

void keep_secrets_out_of_core_dumps()
{
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        exit_with_error("prctl(PR_SET_DUMPABLE)");
    }
}

PasswordDescriptorError parse_password_descriptor(const char* text, int& fd)
{
    // Digits only: no sign, blank or base prefix, and at least one; at most
    // ten of them, of which the value must fit an int.
    size_t length = std::strlen(text);
    if (length == 0 || length > 10 || std::strspn(text, "0123456789") != length) {
        return PasswordDescriptorError::not_a_number;
    }
    unsigned long long value = std::strtoull(text, nullptr, 10);
    if (value > INT_MAX) {
        return PasswordDescriptorError::not_a_number;
    }
    int number = static_cast<int>(value);
    if (number == STDOUT_FILENO || number == STDERR_FILENO) {
        return PasswordDescriptorError::standard_output;
    }
    int flags = fcntl(number, F_GETFL);
    if (flags == -1) {
        return PasswordDescriptorError::not_open;
    }
    if ((flags & O_ACCMODE) == O_WRONLY) {
        return PasswordDescriptorError::write_only;
    }
    struct stat status;
    if (fstat(number, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return PasswordDescriptorError::directory;
    }
    fd = number;
    return PasswordDescriptorError::none;
}

void read_passwords_from_or_die(const char* text)
{
    int fd = STDIN_FILENO;
    switch (parse_password_descriptor(text, fd)) {
    case PasswordDescriptorError::none: password_fd = fd; return;
    case PasswordDescriptorError::not_a_number: {
        std::string message =
            std::string("-d must be a file descriptor number, not \"") + text + "\"";
        exit_with_message(message.c_str());
    }
    case PasswordDescriptorError::standard_output:
        refuse_descriptor(text, "standard output and standard error cannot carry the password");
    case PasswordDescriptorError::not_open:
    case PasswordDescriptorError::directory: refuse_descriptor(text, std::strerror(errno));
    case PasswordDescriptorError::write_only: refuse_descriptor(text, "not open for reading");
    }
    std::abort();  // not reached: every code is handled above
}

int password_descriptor()
{
    return password_fd;
}

void close_password_descriptor()
{
    if (password_fd > STDIN_FILENO) {
        close(password_fd);
        password_fd = -1;
    }
}

void get_password_or_die(char* buffer, size_t size, const char* prompt)
{
    int result = get_password(buffer, size, prompt);
    if (result == 0) {
        return;
    }
    std::string message = password_source_name();
    if (result == -2) {
        message += std::string(": ") + std::strerror(errno);
    } else {
        message = "no password on " + message;
    }
    exit_with_message(message.c_str());
}

int prompt_line(char* buffer, size_t size, const char* prompt)
{
    std::memset(buffer, 0, size);
    if (size < 2 || size > INT_MAX) {
        return -1;
    }
    xfprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    if (int outcome = read_password_line(buffer, size); outcome != 0) {
        return outcome;
    }
    strip_line_end(buffer);
    size_t length = std::strlen(buffer);
    if (length == size - 1) {
        xfprintf(stderr, "(truncated to %u characters)\n", static_cast<unsigned>(size));
    } else if (length == 0) {
        xfprintf(stderr, "(empty)\n");
    } else {
        xfprintf(stderr, "\n");
    }
    return 0;
}

int get_password(char* buffer, size_t size, const char* prompt)
{
    keep_secrets_out_of_core_dumps();
    std::fflush(stdout);
    std::fflush(stderr);
    bool guarded = false;
    SavedActions saved;
    struct termios attributes;
    if (isatty(password_fd) && tcgetattr(password_fd, &attributes) == 0) {
        // An error exit while the prompt waits (say, a failed write of the
        // prompt) ends through exit(), which switches echo back on too.
        static const bool restored_at_exit = std::atexit(restore_echo) == 0;
        (void)restored_at_exit;
        terminal_guard.echo_on = attributes;
        terminal_guard.echo_on.c_lflag |= ECHO;
        terminal_guard.echo_off = attributes;
        terminal_guard.echo_off.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        terminal_guard.prompt = prompt;
        install_terminal_guard(saved);
        guarded = true;
        terminal_guard.echo_off_in_effect = 1;
        tcsetattr(password_fd, TCSAFLUSH, &terminal_guard.echo_off);
    }
    int result = prompt_line(buffer, size, prompt);
    int saved_errno = errno;  // of a failed read, for the report
    std::fflush(stdout);
    std::fflush(stderr);
    // No handler may run between echo coming back and the guard going: one
    // that stopped the process would switch echo off again.
    sigset_t blocked = guarded_signals();
    sigset_t previous_mask;
    sigprocmask(SIG_BLOCK, &blocked, &previous_mask);
    if (isatty(password_fd) && tcgetattr(password_fd, &attributes) == 0) {
        attributes.c_lflag |= ECHO;
        tcsetattr(password_fd, TCSAFLUSH, &attributes);
    }
    terminal_guard.echo_off_in_effect = 0;
    if (guarded) {
        remove_terminal_guard(saved);
    }
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    errno = saved_errno;
    return result;
}

}  // namespace tarnwick
