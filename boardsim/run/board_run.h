// Runs a program of this build on the simulated board (natively, or under
// the emulator for the ARM build) and collects what it left behind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace boardsim_test {

using Env = std::vector<std::pair<std::string, std::string>>;

struct BoardRun {
    int status = -1;           // exit status, or 128 + signal
    std::string out;           // standard output
    std::string err;           // standard error
    std::string trace;         // the board's trace
    std::vector<uint8_t> png;  // the glass as RGB888, empty without a PNG
    int png_width = 0;         // 240 by 240 unless BOARDSIM_PANEL names another module
    int png_height = 0;
};

// Runs `program` with `args` on the board configured by `env` (BOARDSIM_*
// and the program's own variables; nothing else is inherited), with `input`
// on its standard input, behind the host commands of `wrapper` (each runs
// the rest of the command line, as test_support::Command's).
BoardRun run_on_board(const std::string& program, const std::vector<std::string>& args,
                      const Env& env = {}, const std::string& input = {},
                      const std::vector<std::string>& wrapper = {});

// The command that run_on_board runs, its trace going to `trace_path` and
// its picture to `png_path`: for a test that starts the program itself
// (test_support::start_program) and feeds it as it goes.
test_support::Command board_command(const std::string& program,
                                    const std::vector<std::string>& args, const Env& env,
                                    const std::string& trace_path, const std::string& png_path);

// Reads an 8-bit RGB PNG; empty when it cannot.
std::vector<uint8_t> read_png(const std::string& path, int* width, int* height);

// Lines of the trace that begin with one of the prefixes, in order.
std::vector<std::string> trace_lines(const std::string& trace,
                                     const std::vector<std::string>& prefixes);

// The text with every descriptor number after "fd " replaced by N: the
// numbers depend on what the emulator keeps open.
std::string without_fds(std::string text);

}  // namespace boardsim_test
