// Runs a program of this build as a subprocess, natively or under the build's
// emulator, feeding its standard input and collecting its exit status and the
// exact bytes of its standard output and standard error.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// One change to the environment: a value sets the variable, nullopt unsets it.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

struct Command {
    std::string program;            // a program of this build, by path
    std::vector<std::string> args;  // after the program name
    std::string input;              // written to standard input, which then ends
    std::string cwd;                // empty: the test's own working directory
    // Host commands in front of everything, e.g. {"prlimit", "--as=1000000"}: each
    // one runs the rest of the command line (looked up in PATH).
    std::vector<std::string> wrapper;
    // The environment: the test's own, or none at all, then the changes in order.
    bool empty_environment = false;
    std::vector<EnvChange> env;
    // Variables for the program alone, never for an emulator it runs under: a
    // library to preload is built for the program's machine, not the emulator's.
    std::vector<std::pair<std::string, std::string>> program_env;
};

struct ProgramResult {
    int status = -1;  // exit status, or 128 + the number of the signal that ended it
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the command to its end; both outputs are read as they come, so neither
// can fill up while the other is waited on. Throws std::system_error when the
// program cannot be started.
ProgramResult run_program(const Command& command);

// A started process and the test's ends of the pipes to its standard streams.
// The test owns the descriptors: it closes them and waits for the process.
struct StartedProgram {
    pid_t pid = -1;
    int in = -1;   // write end of its standard input
    int out = -1;  // read end of its standard output
    int err = -1;  // read end of its standard error
};

// Starts the command without feeding or reading anything (command.input is
// not used). Throws std::system_error when the program cannot be started.
StartedProgram start_program(const Command& command);

// Writes all of `bytes` to the descriptor (a started program's input), through
// short writes; throws std::system_error when a write fails.
void write_all(int fd, std::string_view bytes);
// What the descriptor yields up to its end, or for a non-blocking one up to
// where it has nothing more for now; a read error ends it too.
std::string read_to_end(int fd);

// Waits for the process, through interruptions by signals; returns its status
// as ProgramResult::status has it.
int wait_for_exit(pid_t pid);

// The command that runs a program of this build on this machine: empty for a
// native build, the emulator and its arguments for a cross build.
const std::vector<std::string>& build_emulator();

}  // namespace test_support
