// Runs the real tarnwick binary as a subprocess (through the shared test
// support), and the tarnwick-specific set-ups its tests share.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "run_program.h"

using test_support::file_exists;
using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

using ToolResult = test_support::ProgramResult;
using ToolRun = test_support::Command;  // its program is always the tarnwick binary
using Spawned = test_support::StartedProgram;

// The tarnwick binary under test.
const char* tool_path();

ToolResult run_tool(ToolRun run);
// Same, from a list of arguments only.
ToolResult run_tool(std::vector<std::string> args, std::string input = "", std::string cwd = "");
Spawned spawn_tool(ToolRun run);
// Runs the program, feeding it the lines of `run.input` one at a time: after
// `first_line` of them, once standard error has shown `prompt`, `meanwhile`
// runs (say, a file changes while the password is typed), then the other
// lines follow.
ToolResult run_tool_changing_files(ToolRun run, size_t first_lines, const std::string& prompt,
                                   const std::function<void()>& meanwhile);

inline int wait_status(pid_t pid)
{
    return test_support::wait_for_exit(pid);
}

// Address-space limits under which key generation's scrypt attempts fail until
// the given one: the first attempt that fits (16 MiB, after six failures), and
// 256 MiB after two failures. Not usable under AddressSanitizer.
inline constexpr unsigned long long address_space_for_16_mib_seal = 30ull << 20;
inline constexpr unsigned long long address_space_for_256_mib_seal = 400ull << 20;
inline constexpr unsigned long long address_space_for_no_seal = 12ull << 20;
std::vector<std::string> address_space_limit(unsigned long long bytes);
// Cheap key generation for tests about something else: a wrapper under which
// the sealing settles on 16 MiB after six failures (with its warning), in every
// build: scrypt's table mappings of more than 24 MiB fail (where no mapping can
// be bounded, the address space is limited).
inline constexpr unsigned long mappings_for_16_mib_seal = 24ul << 20;
std::vector<std::string> cheap_seal_wrapper();
bool sanitized_build();

// Reads a field of the secret key record in a key file.
unsigned long long secret_key_file_u64(const std::string& path, size_t offset);
