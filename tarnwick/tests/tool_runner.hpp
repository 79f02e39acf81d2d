// Runs the real tarnwick binary (or another program) as a subprocess and
// collects its exit status and the exact bytes of its two output streams.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ToolResult {
    int status = -1;  // exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
};

struct ToolRun {
    std::vector<std::string> args;  // after the program name
    std::string input;              // fed to standard input, then closed
    std::string cwd;                // empty: the test's own directory
    // Environment changes: a value sets the variable, nullopt unsets it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::vector<std::string> wrapper;  // e.g. {"prlimit", "--as=..."} before the program
};

// The tarnwick binary under test.
const char* tool_path();

ToolResult run_tool(const ToolRun& run);
// Same, from a list of arguments only.
ToolResult run_tool(std::vector<std::string> args, std::string input = "", std::string cwd = "");

// A started process with pipes to its three standard streams.
struct Spawned {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};
Spawned spawn_tool(const ToolRun& run);
// Waits for the process and returns its status as ToolResult::status does.
int wait_status(pid_t pid);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
unsigned file_mode(const std::string& path);

// A fresh directory under /tmp, removed with its content at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Address-space limits under which key generation's scrypt attempts fail until
// the given one: the first attempt that fits (16 MiB, after six failures), and
// 256 MiB after two failures. Not usable under AddressSanitizer.
inline constexpr unsigned long long address_space_for_16_mib_seal = 30ull << 20;
inline constexpr unsigned long long address_space_for_256_mib_seal = 400ull << 20;
inline constexpr unsigned long long address_space_for_no_seal = 12ull << 20;
std::vector<std::string> address_space_limit(unsigned long long bytes);
// Cheap key generation for tests about something else: a wrapper that makes the
// sealing settle on 16 MiB, or nothing (full cost) under the sanitizers.
std::vector<std::string> cheap_seal_wrapper();
bool sanitized_build();

// Reads a field of the secret key record in a key file.
unsigned long long secret_key_file_u64(const std::string& path, size_t offset);
