/*
 * Runs the tool under test as a child process and collects its status and output. The run and
 * spawn functions set the program to the built binary and pass the rest of the run on to
 * test_support. One variant feeds the input in two parts, so that a test can change files while
 * the tool waits at a prompt. The other helpers build command prefixes that limit memory and read
 * numbers out of secret key files.
 */
#include "tool_runner.h"

#include <sodium.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "faults.h"
#include "lines.h"
#include "records.h"

// Guarded allocations in the units under test need an initialised libsodium.
[[maybe_unused]] const int sodium_ready = sodium_init();

const char* tool_path()
{
    return TARNWICK_BINARY;
}

ToolResult run_tool(ToolRun run)
{
    run.program = tool_path();
    return test_support::run_program(run);
}

ToolResult run_tool(std::vector<std::string> args, std::string input, std::string cwd)
{
    ToolRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.cwd = std::move(cwd);
    return run_tool(std::move(run));
}

Spawned spawn_tool(ToolRun run)
{
    run.program = tool_path();
    return test_support::start_program(run);
}

ToolResult run_tool_changing_files(ToolRun run, size_t first_lines, const std::string& prompt,
                                   const std::function<void()>& meanwhile)
{
    // Finds the end of the first `first_lines` lines: for "a\nb\nc\n" and 2, split goes 0, 2, 4,
    // leaving "c\n" for later. The input must hold at least that many line ends.
    size_t split = 0;
    for (size_t line = 0; line < first_lines; line++)
        split = run.input.find('\n', split) + 1;
    const std::string first = run.input.substr(0, split);
    const std::string rest = run.input.substr(split);
    Spawned child = spawn_tool(run);
    ToolResult result;
    test_support::write_all(child.in, first);
    char buffer[4096];
    // The search covers all the text read so far, so a prompt that arrives in pieces is still
    // found.
    while (result.err.find(prompt) == std::string::npos) {
        ssize_t n = read(child.err, buffer, sizeof buffer);
        if (n <= 0)
            break;  // ended before it asked: what it wrote tells why
        result.err.append(buffer, static_cast<size_t>(n));
    }
    meanwhile();
    if (!rest.empty() && write(child.in, rest.data(), rest.size()) < 0) {
        // It has ended already: its status and output tell the rest.
    }
    // Closing the input first lets a child that reads to the end of it finish; the reads below
    // last until the child's ends of the pipes close.
    close(child.in);
    result.err += test_support::read_to_end(child.err);
    result.out += test_support::read_to_end(child.out);
    close(child.out);
    close(child.err);
    result.status = wait_status(child.pid);
    return result;
}

std::vector<std::string> address_space_limit(unsigned long long bytes)
{
    return {"prlimit", "--as=" + std::to_string(bytes)};
}

bool sanitized_build()
{
#ifdef TARNWICK_SANITIZED
    return true;
#else
    return false;
#endif
}

std::vector<std::string> cheap_seal_wrapper()
{
    if (std::optional<std::vector<std::string>> wrapper =
            test_support::with_anonymous_mappings_up_to(mappings_for_16_mib_seal)) {
        return *wrapper;
    }
    return address_space_limit(address_space_for_16_mib_seal);
}

unsigned long long secret_key_file_u64(const std::string& path, size_t offset)
{
    const std::string line = test_support::line_of(read_file(path), 1);
    uint8_t record[tarnwick::secret_key_record_size];
    size_t length = 0;
    // The length must match exactly, since a shorter record would leave part of the buffer unset.
    if (tarnwick::base64_decode(record, sizeof record, line.c_str(), line.size(), &length) ==
            nullptr ||
        length != sizeof record) {
        throw std::runtime_error("not a secret key file: " + path);
    }
    return tarnwick::load_u64_le(record + offset);
}
