#include "tool_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>

#include "records.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Guarded allocations in the units under test need an initialised libsodium.
[[maybe_unused]] const int sodium_ready = sodium_init();

const char* tool_path() {
    return TARNWICK_BINARY;
}

Spawned spawn_tool(const ToolRun& run) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2");
    }
    std::vector<std::string> words = run.wrapper;
    words.push_back(tool_path());
    for (const auto& a : run.args) {
        words.push_back(a);
    }
    // The test writes into pipes whose reader may be gone; the child gets the
    // default action back before exec.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork");
    }
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) {
            _exit(127);
        }
        for (const auto& [name, value] : run.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::vector<char*> argv;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    return Spawned{pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

ToolResult run_tool(const ToolRun& run) {
    Spawned child = spawn_tool(run);
    ToolResult result;
    size_t written = 0;
    if (run.input.empty()) {
        close(child.in);
        child.in = -1;
    }
    fcntl(child.in, F_SETFL, O_NONBLOCK);
    while (child.out >= 0 || child.err >= 0) {
        pollfd fds[3] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}, {child.in, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        if (child.in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(child.in, run.input.data() + written, run.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == run.input.size()) {
                close(child.in);
                child.in = -1;
            }
        }
        int* fd_of[2] = {&child.out, &child.err};
        std::string* text_of[2] = {&result.out, &result.err};
        for (int k = 0; k < 2; k++) {
            if (*fd_of[k] >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[65536];
                ssize_t n = read(*fd_of[k], buffer, sizeof buffer);
                if (n > 0) {
                    text_of[k]->append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(*fd_of[k]);
                    *fd_of[k] = -1;
                }
            }
        }
    }
    if (child.in >= 0) close(child.in);
    result.status = wait_status(child.pid);
    return result;
}

ToolResult run_tool(std::vector<std::string> args, std::string input, std::string cwd) {
    ToolRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.cwd = std::move(cwd);
    return run_tool(run);
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

unsigned file_mode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TempDir::TempDir() {
    char name[] = "/tmp/tarnwick-test-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    path = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> address_space_limit(unsigned long long bytes) {
    return {"prlimit", "--as=" + std::to_string(bytes)};
}

bool sanitized_build() {
#ifdef TARNWICK_SANITIZED
    return true;
#else
    return false;
#endif
}

std::vector<std::string> cheap_seal_wrapper() {
    if (sanitized_build()) {
        return {};
    }
    return address_space_limit(address_space_for_16_mib_seal);
}

unsigned long long secret_key_file_u64(const std::string& path, size_t offset) {
    std::string text = read_file(path);
    size_t start = text.find('\n') + 1;
    std::string line = text.substr(start, text.find('\n', start) - start);
    uint8_t record[tarnwick::secret_key_record_size];
    size_t length = 0;
    if (tarnwick::base64_decode(record, sizeof record, line.c_str(), line.size(), &length) == nullptr ||
        length != sizeof record) {
        throw std::runtime_error("not a secret key file: " + path);
    }
    return tarnwick::load_u64_le(record + offset);
}
