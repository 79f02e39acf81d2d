// Password entry (pipe and terminal), and the secrets it holds kept out of
// ordinary memory and core dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memory_scan.h"
#include "password.h"
#include "pseudo_terminal.h"
#include "records.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

using test_support::MemoryScan;
using test_support::PtyChild;
using test_support::PtyOptions;
using test_support::read_until;
using test_support::scan_memory;
using test_support::write_all;

// ---- standard input not a terminal: one line per prompt ----

TEST(PasswordFromPipe, AnswersOnStandardError)
{
    TempDir dir;
    TestKeyPair empty_key = make_test_key_pair(dir.path, "empty", "");
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    const struct {
        std::string key;
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {empty_key.secret_key_path, "\n", 0, "Password: (empty)\n"},
        {key.secret_key_path, "pw\n", 0, "Password: \n"},
        {key.secret_key_path, "pw", 0, "Password: \n"},          // end of input ends the line
        {key.secret_key_path, "pw\r\n", 0, "Password: \n"},      // cut at the CR
        {key.secret_key_path, "pw\rmore\n", 0, "Password: \n"},  // cut at the CR
        {key.secret_key_path, "", 2, "Password: get_password()\n"},
        {key.secret_key_path, "pw \n", 2, "Password: \nWrong password for that key\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        ToolResult r = run_tool({"-R", "-f", "-s", c.key, "-p", dir / "out.pub"}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(PasswordFromPipe, LongLineIsTruncatedAndItsRestFeedsTheNextPrompt)
{
    TempDir dir;
    std::string line(1100, 'a');
    ToolResult r = run_tool({"-G", "-s", dir / "k.key", "-p", dir / "k.pub"}, line + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Password: (truncated to 1024 characters)\n"
                     "Password (one more time): \n"
                     "Passwords don't match\n");
    EXPECT_FALSE(file_exists(dir / "k.key"));
}

TEST(PromptLine, RefusesTinyBuffersWithoutPrompting)
{
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(prompt_line(buffer, 1, "Password: "), -1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(prompt_line(buffer, 0, "Password: "), -1);
}

// ---- standard input a terminal: echo off while reading ----

// The tarnwick binary and its arguments, for a program on a pseudo-terminal.
std::vector<std::string> tool(std::vector<std::string> args)
{
    args.insert(args.begin(), tool_path());
    return args;
}

TEST(PasswordFromTerminal, EchoOffWhileReadingAndOnAfterwards)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "secret words");
    PtyChild child(tool({"-R", "-f", "-s", key.secret_key_path, "-p", dir / "out.pub"}));
    ASSERT_TRUE(child.wait_for("Password: "));
    EXPECT_FALSE(child.echo_on());
    child.type("secret words\n");
    ASSERT_TRUE(child.wait_for("done"));
    EXPECT_EQ(child.finish(), 0);
    EXPECT_TRUE(child.echo_on());
    EXPECT_EQ(child.seen.find("secret words"), std::string::npos);  // never echoed
    EXPECT_EQ(read_file(dir / "out.pub"), read_file(key.public_key_path));
}

TEST(PasswordFromTerminal, EchoBackOnAfterEndOfInput)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    PtyChild child(tool({"-R", "-f", "-s", key.secret_key_path, "-p", dir / "out.pub"}));
    ASSERT_TRUE(child.wait_for("Password: "));
    EXPECT_FALSE(child.echo_on());
    child.type("\x04");  // end of file at the start of a line
    ASSERT_TRUE(child.wait_for("get_password()"));
    EXPECT_EQ(child.finish(), 2);
    EXPECT_TRUE(child.echo_on());
}

// Every signal that ends the run at the prompt switches echo back on first;
// the process still ends by that signal.
TEST(PasswordFromTerminal, EchoBackOnForEverySignalThatEndsTheRun)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir dir;
        PtyChild child(tool({"-G", "-s", dir / "k.key", "-p", dir / "k.pub"}));
        ASSERT_TRUE(child.wait_for("Password: "));
        ASSERT_FALSE(child.echo_on());
        child.type("half a pass");  // typed, not yet entered
        kill(child.pid, signal_number);
        EXPECT_EQ(child.finish(), 128 + signal_number);  // the signal's usual end
        EXPECT_TRUE(child.echo_on());
        EXPECT_FALSE(file_exists(dir / "k.key"));
        // What was typed of the password was dropped, not left for the shell.
        int pending = -1;
        ASSERT_EQ(ioctl(child.slave, FIONREAD, &pending), 0);
        EXPECT_EQ(pending, 0);
    }
}

// A signal that was ignored when the run started stays ignored at the prompt.
TEST(PasswordFromTerminal, IgnoredSignalsStayIgnored)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    PtyOptions options;
    options.ignored_signals = {SIGINT, SIGQUIT, SIGTSTP};
    PtyChild child(tool({"-R", "-f", "-s", key.secret_key_path, "-p", dir / "out.pub"}), options);
    ASSERT_TRUE(child.wait_for("Password: "));
    for (int signal_number : {SIGINT, SIGQUIT, SIGTSTP})
        kill(child.pid, signal_number);
    usleep(100000);
    EXPECT_NE(child.state(), 'T');
    EXPECT_FALSE(child.echo_on());
    child.type("pw\n");
    ASSERT_TRUE(child.wait_for("done"));
    EXPECT_EQ(child.finish(), 0);
    EXPECT_TRUE(child.echo_on());
}

// Ctrl-Z (SIGTSTP) and a background job's terminal access (SIGTTIN, SIGTTOU)
// stop the run with echo on; when it goes on, echo is off again, the prompt
// is shown again and the password is read.
TEST(PasswordFromTerminal, StoppedWithEchoOnAndGoesOnWithEchoOff)
{
    for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir dir;
        TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
        PtyOptions options;
        options.job_control = true;
        PtyChild child(tool({"-R", "-f", "-s", key.secret_key_path, "-p", dir / "out.pub"}),
                       options);
        ASSERT_TRUE(child.wait_for("Password: "));
        ASSERT_FALSE(child.echo_on());
        kill(child.pid, signal_number);
        ASSERT_TRUE(child.wait_for_stopped(true));
        EXPECT_TRUE(child.echo_on());
        kill(child.pid, SIGCONT);
        ASSERT_TRUE(child.wait_for_stopped(false));
        EXPECT_TRUE(child.wait_for_echo(false));
        EXPECT_TRUE(child.wait_for("Password: ", 2));
        child.type("pw\n");
        ASSERT_TRUE(child.wait_for("done"));
        EXPECT_EQ(child.finish(), 0);
        EXPECT_TRUE(child.echo_on());
        EXPECT_EQ(read_file(dir / "out.pub"), read_file(key.public_key_path));
    }
}

// ---- secrets stay out of ordinary memory and core dumps ----

std::string random_password()
{
    uint8_t bytes[12];
    randombytes_buf(bytes, sizeof bytes);
    char hex[2 * sizeof bytes + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string("password-to-look-for-") + hex;
}

// Sends the signal, waits for the process and closes the test's ends of its
// pipes; the raw wait status, which tells whether it dumped core.
int signal_and_reap(Spawned& child, int signal)
{
    kill(child.pid, signal);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(child.in);
    close(child.out);
    close(child.err);
    return status;
}

// The password is read straight into guarded memory: while the second prompt
// waits and while the key is derived, the process's stack, heap and stdio
// buffers do not hold it. Reading the memory of a process that holds secrets
// takes root, for it is not dumpable.
TEST(PasswordMemory, OnlyGuardedMemoryHoldsThePassword)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the memory of a non-dumpable process is readable only "
                        "with CAP_SYS_PTRACE";
    TempDir dir;
    const std::string password = random_password();
    ToolRun run;
    // The full-cost sealing: the derivation lasts long enough to be caught.
    run.args = {"-G", "-s", dir / "k.key", "-p", dir / "k.pub"};
    Spawned child = spawn_tool(run);
    std::string err, out;
    write_all(child.in, password + "\n");
    ASSERT_TRUE(read_until(child.err, "Password (one more time): ", err)) << err;
    MemoryScan at_prompt = scan_memory(child.pid, password);
    EXPECT_EQ(at_prompt.in_ordinary_memory, 0);
    EXPECT_EQ(at_prompt.in_guarded_memory, 1);  // the one buffer: the scan sees memory

    write_all(child.in, password + "\n");
    ASSERT_TRUE(read_until(child.out, "in order to encrypt the secret key... ", out)) << out;
    kill(child.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the derivation ended before it could be caught";
    MemoryScan deriving = scan_memory(child.pid, password);
    EXPECT_EQ(deriving.in_ordinary_memory, 0);
    EXPECT_EQ(deriving.in_guarded_memory, 2);  // the password and its confirmation
    signal_and_reap(child, SIGKILL);
}

// Whether a process ended by a signal wrote a core dump.
bool dumped_core(int status)
{
    return WIFSIGNALED(status) && WCOREDUMP(status);
}

// From the first secret it holds (the secret key file read, or a password
// asked), a run writes no core dump.
TEST(PasswordMemory, NoCoreDumpOnceASecretIsHeld)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    const std::vector<std::string> core_limit = {"prlimit", "--core=unlimited"};
    auto abort_when = [&](std::vector<std::string> args, int fd_to_read, const std::string& text) {
        ToolRun run;
        run.wrapper = core_limit;
        run.args = std::move(args);
        run.cwd = dir.path;
        Spawned child = spawn_tool(run);
        std::string seen;
        bool reached = read_until(fd_to_read == 1 ? child.out : child.err, text, seen);
        int status = signal_and_reap(child, SIGABRT);
        EXPECT_TRUE(reached) << seen;
        return status;
    };
    // Control: a verification blocked on a FIFO holds no secret, and dumps
    // core where this system writes core dumps at all.
    const std::string fifo = dir / "message";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SignatureRecord record = {};
    set_tag(record.signature_algorithm, tag_ed25519);
    const uint8_t global_signature[global_signature_size] = {};
    char record_text[base64_encoded_capacity(sizeof record)];
    char global_text[base64_encoded_capacity(sizeof global_signature)];
    base64_encode(record_text, sizeof record_text, record_bytes(record), sizeof record);
    base64_encode(global_text, sizeof global_text, global_signature, sizeof global_signature);
    write_file(dir / "message.tarnwick", std::string("untrusted comment: c\n") + record_text +
                                             "\ntrusted comment: t\n" + global_text + "\n");
    ToolRun blocked;
    blocked.wrapper = core_limit;
    blocked.args = {"-V", "-m", fifo, "-P", key.public_key_text};
    blocked.cwd = dir.path;
    Spawned control = spawn_tool(blocked);
    // Wait until it sleeps in the open of the FIFO, waiting for a writer.
    for (int waited = 0; waited < 5000; waited += 20) {
        if (read_file("/proc/" + std::to_string(control.pid) + "/wchan") == "wait_for_partner")
            break;
        usleep(20000);
    }
    int control_status = signal_and_reap(control, SIGABRT);
    if (!dumped_core(control_status))
        GTEST_SKIP() << "this system (or a sanitizer run-time) writes no core dumps";

    EXPECT_FALSE(dumped_core(abort_when(
        {"-R", "-f", "-s", key.secret_key_path, "-p", dir / "out.pub"}, 2, "Password: ")));
    EXPECT_FALSE(dumped_core(
        abort_when({"-G", "-s", dir / "new.key", "-p", dir / "new.pub"}, 2, "Password: ")));
}

}  // namespace

}  // namespace tarnwick
