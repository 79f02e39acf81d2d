// A program of this build run on a pseudo-terminal (under the build's emulator
// in a cross build): for tests of what a program does with a terminal (echo,
// the keyboard's signals, job control), and reading a descriptor until a text
// has come.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// How many times `needle` appears in `text`, overlaps counted.
int occurrences(const std::string& text, const std::string& needle);

// Reads `fd` into `seen` until `needle` has appeared in it `times` times (false
// after `limit_ms` or at end of file).
bool read_until(int fd, const std::string& needle, std::string& seen, int times = 1,
                int limit_ms = 60000);

// How a program is started on a pseudo-terminal.
struct PtyOptions {
    // Started as a job of a stand-in shell: the shell leads the terminal's
    // session and the program runs in a process group of its own in the
    // foreground, so that a stop signal stops it as it would under a real shell
    // (the process group of a session leader with no parent in its session is
    // orphaned, and the kernel drops stop signals sent to it).
    bool job_control = false;
    std::vector<int> ignored_signals;  // set to SIG_IGN before the program starts
};

// The program runs with the terminal as its standard streams and controlling
// terminal; the test holds the terminal's master side. The program is killed
// and reaped at the end of the scope unless finish() has reaped it.
struct PtyChild {
    pid_t pid = -1;    // the program
    pid_t shell = -1;  // the stand-in shell, with job control
    int master = -1;
    int slave = -1;  // kept open so the terminal's modes can be read after the child ends
    std::string seen;

    // `command`: the program's path, then its arguments (the emulator's words
    // come in front in a cross build). Throws
    // std::runtime_error when it cannot be started.
    explicit PtyChild(const std::vector<std::string>& command, const PtyOptions& options = {});
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    // Reads the terminal until `needle` has appeared `times` times (false
    // after 20 s).
    bool wait_for(const std::string& needle, int times = 1);
    bool echo_on() const;
    // Waits until the echo flag is `on` (false after 10 s).
    bool wait_for_echo(bool on) const;
    // The program's state letter from /proc/<pid>/stat ('T' when stopped).
    char state() const;
    // Waits until the program is stopped, or no longer is (false after 10 s).
    bool wait_for_stopped(bool stopped) const;
    // Types the text on the keyboard; throws std::runtime_error when the
    // terminal takes less.
    void type(const std::string& text) const;
    // The program's exit status (as ProgramResult::status has it).
    int finish();
};

}  // namespace test_support
