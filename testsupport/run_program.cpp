#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

extern char** environ;

namespace test_support {
namespace {

// A descriptor owned by one scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void throw_error(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

void check(int error, const char* what)
{
    if (error != 0)
        throw_error(error, what);
}

// Both ends close on exec: the child gets its own copies as 0, 1 and 2 only.
struct Pipe {
    Fd read_end;
    Fd write_end;

    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw_error(errno, "pipe2");
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
};

// The posix_spawn set-up objects of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup()
    {
        check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
        if (int error = posix_spawnattr_init(&attributes); error != 0) {
            posix_spawn_file_actions_destroy(&actions);
            throw_error(error, "posix_spawnattr_init");
        }
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void set_variable(std::vector<std::string>& environment, const std::string& name,
                  const std::optional<std::string>& value)
{
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    });
    if (value)
        environment.push_back(name + "=" + *value);
}

std::vector<std::string> environment_of(const Command& command)
{
    std::vector<std::string> environment;
    if (!command.empty_environment)
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);
    for (const auto& [name, value] : command.env)
        set_variable(environment, name, value);
    if (build_emulator().empty())
        for (const auto& [name, value] : command.program_env)
            set_variable(environment, name, value);
    return environment;
}

// Wrapper, emulator (with the program's own variables as its -E options:
// qemu-arm sets them for the emulated program only), program, arguments.
std::vector<std::string> command_line_of(const Command& command)
{
    std::vector<std::string> words = command.wrapper;
    const std::vector<std::string>& emulator = build_emulator();
    words.insert(words.end(), emulator.begin(), emulator.end());
    if (!emulator.empty()) {
        for (const auto& [name, value] : command.program_env) {
            words.push_back("-E");
            words.push_back(name + "=" + value);
        }
    }
    words.push_back(command.program);
    words.insert(words.end(), command.args.begin(), command.args.end());
    return words;
}

// The strings as the null-terminated pointer array exec takes; valid while
// the strings are.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Appends what one read returns; closes the descriptor at the end of the
// stream (or on an error other than an interruption).
void read_some(Fd& fd, short revents, std::string& text)
{
    if (fd.get() < 0 || revents == 0)
        return;
    char buffer[65536];
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0)
        text.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        fd.reset();
}

}  // namespace

const std::vector<std::string>& build_emulator()
{
    // TOOLKIT_EMULATOR: the emulator's words as string literals, each
    // followed by a comma; nothing at all for a native build.
    static const std::vector<std::string> words = {TOOLKIT_EMULATOR};
    return words;
}

StartedProgram start_program(const Command& command)
{
    // The test writes into pipes whose reader may have ended: write then
    // fails with EPIPE instead of ending the test. The child gets the default
    // action back, as an ignored signal would stay ignored across exec.
    ::signal(SIGPIPE, SIG_IGN);
    Pipe in, out, err;

    std::vector<std::string> words = command_line_of(command);
    std::vector<std::string> environment = environment_of(command);
    std::vector<char*> argv = pointers_to(words);
    std::vector<char*> envp = pointers_to(environment);

    SpawnSetup setup;
    check(posix_spawn_file_actions_adddup2(&setup.actions, in.read_end.get(), 0), "adddup2");
    check(posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), 1), "adddup2");
    check(posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), 2), "adddup2");
    if (!command.cwd.empty())
        check(posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd.c_str()),
              "addchdir");
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&setup.attributes, &defaults), "setsigdefault");
    check(posix_spawnattr_setsigmask(&setup.attributes, &none), "setsigmask");
    check(
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
        "setflags");

    // posix_spawn rather than fork: the child shares the test's memory until
    // it execs, instead of copying it (under an emulator, the emulator's too).
    pid_t pid = -1;
    int error =
        posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0)
        throw_error(error, "posix_spawnp " + words[0]);
    return {pid, in.write_end.release(), out.read_end.release(), err.read_end.release()};
}

ProgramResult run_program(const Command& command)
{
    StartedProgram started = start_program(command);
    Fd in(started.in), out(started.out), err(started.err);
    ProgramResult result;
    std::string_view input = command.input;
    if (input.empty())
        in.reset();
    else
        ::fcntl(in.get(), F_SETFL, O_NONBLOCK);  // a full pipe must not stop the reading
    while (out.get() >= 0 || err.get() >= 0) {
        // poll skips negative descriptors
        pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::kill(started.pid, SIGKILL);
            wait_for_exit(started.pid);
            throw_error(error, "poll");
        }
        if (in.get() >= 0 && fds[2].revents != 0) {
            ssize_t n = ::write(in.get(), input.data(), input.size());
            if (n > 0)
                input.remove_prefix(static_cast<size_t>(n));
            if (input.empty() || (n < 0 && errno != EINTR && errno != EAGAIN))
                in.reset();
        }
        read_some(out, fds[0].revents, result.out);
        read_some(err, fds[1].revents, result.err);
    }
    in.reset();
    result.status = wait_for_exit(started.pid);
    return result;
}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw_error(n < 0 ? errno : EIO, "write to descriptor " + std::to_string(fd));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string read_to_end(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

int wait_for_exit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw_error(errno, "waitpid");
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace test_support
