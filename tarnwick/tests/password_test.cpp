// Password entry (pipe and terminal), and the secrets it holds kept out of
// ordinary memory and core dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
        {key.secret_key_path, "", 2, "Password: no password on standard input\n"},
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

// ---- -d: the passwords from a descriptor of their own ----

// Runs tarnwick with the shell's redirection `descriptors` in front (such as
// "3<pw"), `input` on standard input and the cheap key sealing, in `dir`.
ToolResult run_with_descriptors(const TempDir& dir, std::vector<std::string> args,
                                const std::string& descriptors, const std::string& input = "")
{
    ToolRun run;
    run.wrapper = {"sh", "-c", "exec \"$@\" " + descriptors, "sh"};
    for (const std::string& word : cheap_seal_wrapper())
        run.wrapper.push_back(word);
    run.args = std::move(args);
    run.input = input;
    run.cwd = dir.path;
    return run_tool(run);
}

// Every mode that asks takes each prompt's line from the descriptor, in order,
// with the prompts and answers on standard error as from standard input; what
// standard input holds (wrong passwords here) is not read.
TEST(PasswordFromDescriptor, EveryModeReadsItsLinesThere)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    TestKeyPair changed = make_test_key_pair(dir.path, "changed", "old");
    write_file(dir / "m", "message");
    write_file(dir / "one", "pw\n");
    write_file(dir / "two", "new\nnew\n");
    write_file(dir / "three", "old\nnew\nnew\n");
    write_file(dir / "short", "new\n");
    write_file(dir / "empty", "");
    const std::string wrong = "wrong\nwrong\nwrong\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string descriptors;
        int status;
        std::string err_start;
    } cases[] = {
        {"-S", {"-S", "-s", key.secret_key_path, "-m", "m", "-d", "3"}, "3<one", 0, "Password: \n"},
        {"-R",
         {"-R", "-f", "-s", key.secret_key_path, "-p", "out.pub", "-d", "3"},
         "3<one",
         0,
         "Password: \n"},
        {"-G, two lines",
         {"-G", "-s", "new.key", "-p", "new.pub", "-d", "3"},
         "3<two",
         0,
         "Password: \nPassword (one more time): \n"},
        {"-C, three lines",
         {"-C", "-s", changed.secret_key_path, "-d", "4"},
         "4<three",
         0,
         "Current password: \nPassword: \nPassword (one more time): \n"},
        {"-d 0 is standard input",
         {"-S", "-s", key.secret_key_path, "-m", "m", "-d", "0"},
         "",
         2,
         "Password: \nWrong password for that key\n"},
        {"end of input at the first prompt",
         {"-S", "-s", key.secret_key_path, "-m", "m", "-d", "3"},
         "3<empty",
         2,
         "Password: no password on descriptor 3\n"},
        {"end of input at the second prompt",
         {"-G", "-s", "short.key", "-p", "short.pub", "-d", "3"},
         "3<short",
         2,
         "Password: \nPassword (one more time): no password on descriptor 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult r = run_with_descriptors(dir, c.args, c.descriptors, wrong);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
        if (c.status != 0) {
            EXPECT_EQ(r.err, c.err_start);
        }
    }
    // The keys made and changed open with the passwords the descriptor gave.
    EXPECT_EQ(read_file(dir / "out.pub"), read_file(key.public_key_path));
    for (const std::string& secret : {dir / "new.key", changed.secret_key_path}) {
        SCOPED_TRACE(secret);
        ToolResult r =
            run_tool({"-S", "-s", secret, "-m", "m", "-x", "m.new.sig"}, "new\n", dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_FALSE(file_exists(dir / "short.key"));
}

// A -d that cannot give passwords is refused before anything else (the missing
// key and message files go unreported), in every mode.
TEST(PasswordFromDescriptor, ABadDescriptorIsRefusedFirst)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "dir");
    const std::string not_a_number = "-d must be a file descriptor number, not ";
    const struct {
        std::string value;
        std::string descriptors;
        std::string err;
    } cases[] = {
        {"x", "", not_a_number + "\"x\"\n"},
        {"", "", not_a_number + "\"\"\n"},
        {"-3", "", not_a_number + "\"-3\"\n"},
        {"+3", "3<dir", not_a_number + "\"+3\"\n"},
        {" 3", "3<dir", not_a_number + "\" 3\"\n"},
        {"3x", "", not_a_number + "\"3x\"\n"},
        {"4294967299", "", not_a_number + "\"4294967299\"\n"},
        {"12345678901", "", not_a_number + "\"12345678901\"\n"},
        {"1", "", "-d 1: standard output and standard error cannot carry the password\n"},
        {"2", "", "-d 2: standard output and standard error cannot carry the password\n"},
        {"9", "", "-d 9: Bad file descriptor\n"},
        {"3", "3>written", "-d 3: not open for reading\n"},
        {"3", "3<dir", "-d 3: Is a directory\n"},
    };
    for (const auto& c : cases) {
        for (std::vector<std::string> mode :
             {std::vector<std::string>{"-S", "-s", "missing.key", "-m", "missing"},
              {"-G", "-s", "dir/x/new.key"},
              {"-V", "-m", "missing"},
              {"-C", "-s", "missing.key"},
              {}}) {
            SCOPED_TRACE(c.value + " " + c.descriptors + " " + testing::PrintToString(mode));
            mode.insert(mode.end(), {"-d", c.value});
            ToolResult r = run_with_descriptors(dir, mode, c.descriptors);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        }
    }
}

// The descriptor is closed as soon as the run's last password is read: here
// while the run still waits to write its signature into a FIFO, the writer of
// the password pipe sees its reader gone.
TEST(PasswordFromDescriptor, ClosedOnceTheLastPasswordIsRead)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    write_file(dir / "m", "message");
    const std::string password_fifo = dir / "password";
    const std::string signature_fifo = dir / "signature";
    ASSERT_EQ(mkfifo(password_fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(signature_fifo.c_str(), 0600), 0);
    ToolRun run;
    run.wrapper = {"sh", "-c", "exec \"$@\" 3<\"$0\"", password_fifo};
    run.args = {"-S", "-s", key.secret_key_path, "-m", "m", "-x", signature_fifo, "-d", "3"};
    run.cwd = dir.path;
    Spawned child = spawn_tool(run);
    close(child.in);
    int password = open(password_fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_NE(password, -1);
    write_all(password, "pw\n");
    pollfd gone = {password, 0, 0};
    EXPECT_EQ(poll(&gone, 1, 20000), 1);
    EXPECT_NE(gone.revents & POLLERR, 0);
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0);  // still running
    const std::string signature = read_file(signature_fifo);
    close(password);
    std::string err = test_support::read_to_end(child.err);
    close(child.out);
    close(child.err);
    EXPECT_EQ(wait_status(child.pid), 0) << err;
    EXPECT_EQ(std::count(signature.begin(), signature.end(), '\n'), 4) << signature;
}

// A -d descriptor that is a terminal gets what standard input gets at one:
// echo off while the password is typed, and on again afterwards.
TEST(PasswordFromDescriptor, ATerminalDescriptorHasEchoOffWhileReading)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_NE(master, -1);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_path = ptsname(master);
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_NE(slave, -1);
    auto echo_on = [&] {
        termios modes{};
        tcgetattr(slave, &modes);
        return (modes.c_lflag & ECHO) != 0;
    };
    ASSERT_TRUE(echo_on());
    ToolRun run;
    run.wrapper = {"sh", "-c", "exec \"$@\" 3<>\"$0\"", slave_path};
    run.args = {"-R", "-f", "-s", key.secret_key_path, "-p", dir / "out.pub", "-d", "3"};
    Spawned child = spawn_tool(run);
    close(child.in);
    std::string err;
    ASSERT_TRUE(read_until(child.err, "Password: ", err)) << err;
    EXPECT_FALSE(echo_on());
    write_all(master, "pw\n");
    err += test_support::read_to_end(child.err);
    close(child.out);
    close(child.err);
    EXPECT_EQ(wait_status(child.pid), 0) << err;
    EXPECT_TRUE(echo_on());
    EXPECT_EQ(read_file(dir / "out.pub"), read_file(key.public_key_path));
    close(slave);
    close(master);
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
    ASSERT_TRUE(child.wait_for("no password on standard input"));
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
