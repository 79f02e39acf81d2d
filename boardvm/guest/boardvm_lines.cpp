// boardvm_lines: runs a program and writes down what the kernel says about
// some GPIO lines meanwhile: their state before, every request, release and
// reconfiguration (with the consumer label and flags), and their levels
// once the program has ended.
//
//   boardvm_lines LOG /dev/gpiochipN:LINE ... -- PROGRAM [ARG ...]
//
// The program's standard streams are its own; the report goes to LOG. A
// line that cannot be watched (no such chip or line) is noted there. The
// exit status is the program's (128 + N when signal N ended it), or 125
// when the arguments or the log are wrong.
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpio_flag_names.h"

namespace {

constexpr int setup_failed = 125;

struct Watched {
    std::string chip;
    unsigned line = 0;
    int fd = -1;  // the chip, shared by the lines of one chip
};

int fail(const char* what, const std::string& object)
{
    std::fprintf(stderr, "boardvm_lines: %s %s: %s\n", what, object.c_str(), std::strerror(errno));
    return setup_failed;
}

void report(std::FILE* log, const char* what, const std::string& chip,
            const gpio_v2_line_info& info)
{
    char consumer[GPIO_MAX_NAME_SIZE + 1] = {};
    std::memcpy(consumer, info.consumer, GPIO_MAX_NAME_SIZE);
    std::fprintf(log, "%s %s line %u: consumer \"%s\" flags %s\n", what, chip.c_str(), info.offset,
                 consumer, boardsim::gpio_flag_names(info.flags, ',').c_str());
    std::fflush(log);
}

// Reads the change events queued on one chip; returns without waiting.
void drain_events(std::FILE* log, const Watched& w)
{
    for (;;) {
        pollfd p = {w.fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0)
            return;
        gpio_v2_line_info_changed event;
        if (read(w.fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event))
            return;
        const char* what = event.event_type == GPIO_V2_LINE_CHANGED_REQUESTED  ? "requested"
                           : event.event_type == GPIO_V2_LINE_CHANGED_RELEASED ? "released"
                                                                               : "reconfigured";
        report(log, what, w.chip, event.info);
    }
}

// The level of a free line, read through a request that leaves its
// direction and value as they are (no direction flag).
void report_level(std::FILE* log, const Watched& w)
{
    gpio_v2_line_request request;
    std::memset(&request, 0, sizeof request);
    request.offsets[0] = w.line;
    request.num_lines = 1;
    std::strcpy(request.consumer, "boardvm_lines");
    if (ioctl(w.fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
        std::fprintf(log, "after %s line %u: not readable (%s)\n", w.chip.c_str(), w.line,
                     std::strerror(errno));
        return;
    }
    gpio_v2_line_values values = {0, 1};
    int got = ioctl(request.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
    if (got < 0)
        std::fprintf(log, "after %s line %u: not readable (%s)\n", w.chip.c_str(), w.line,
                     std::strerror(errno));
    else
        std::fprintf(log, "after %s line %u: level %d\n", w.chip.c_str(), w.line,
                     static_cast<int>(values.bits & 1));
    close(request.fd);
}

}  // namespace

int main(int argc, char** argv)
{
    int separator = 2;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0)
        ++separator;
    if (argc < 3 || separator + 1 >= argc) {
        std::fputs("usage: boardvm_lines LOG /dev/gpiochipN:LINE ... -- PROGRAM [ARG ...]\n",
                   stderr);
        return setup_failed;
    }
    std::FILE* log = std::fopen(argv[1], "we");
    if (log == nullptr)
        return fail("cannot write", argv[1]);

    std::vector<Watched> watched;
    for (int i = 2; i < separator; ++i) {
        std::string ref = argv[i];
        size_t colon = ref.rfind(':');
        if (colon == std::string::npos) {
            errno = EINVAL;
            return fail("not chip:line:", ref);
        }
        Watched w;
        w.chip = ref.substr(0, colon);
        const char* digits = ref.c_str() + colon + 1;
        char* end = nullptr;
        errno = 0;
        unsigned long line = std::strtoul(digits, &end, 10);
        if (*digits < '0' || *digits > '9' || *end != '\0' || errno != 0 || line > UINT32_MAX) {
            errno = EINVAL;
            return fail("not chip:line:", ref);
        }
        w.line = static_cast<unsigned>(line);
        for (const Watched& other : watched)
            if (other.chip == w.chip)
                w.fd = other.fd;
        // A line the program is about to be refused (no such chip, a line
        // past its end) is noted, and the program runs all the same.
        if (w.fd < 0)
            w.fd = open(w.chip.c_str(), O_RDONLY | O_CLOEXEC);
        gpio_v2_line_info info;
        std::memset(&info, 0, sizeof info);
        info.offset = w.line;
        if (w.fd < 0 || ioctl(w.fd, GPIO_V2_GET_LINEINFO_WATCH_IOCTL, &info) < 0) {
            std::fprintf(log, "unwatched %s: %s\n", ref.c_str(), std::strerror(errno));
            continue;
        }
        report(log, "before", w.chip, info);
        watched.push_back(w);
    }

    pid_t child = fork();
    if (child < 0)
        return fail("cannot start", argv[separator + 1]);
    if (child == 0) {
        execvp(argv[separator + 1], argv + separator + 1);
        std::fprintf(stderr, "boardvm_lines: cannot run %s: %s\n", argv[separator + 1],
                     std::strerror(errno));
        _exit(127);
    }

    // The kernel queues a line's change event while the program's request
    // or release is made, so once the program has ended, all of its events
    // are waiting.
    int status = 0;
    for (;;) {
        for (const Watched& w : watched)
            drain_events(log, w);
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return fail("cannot wait for", argv[separator + 1]);
        usleep(20000);
    }
    for (const Watched& w : watched)
        drain_events(log, w);
    for (const Watched& w : watched)
        report_level(log, w);

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(log, "status %d\n", code);
    std::fclose(log);
    return code;
}
