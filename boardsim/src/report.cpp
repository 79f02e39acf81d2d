// What the board reports: the trace, one line per event as the devices note
// them, and at exit its last lines (the lines still requested, the panel's
// state), the trace file and the PNG of the glass.
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board.h"

namespace boardsim {
namespace {

void write_all_to(int fd, std::string_view text)
{
    while (!text.empty()) {
        long n = real_write(fd, text.data(), text.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// What the kernel would list as requested when the process ends, and the
// panel as it was left.
void note_end(const Board& b)
{
    for (const Chip& chip : b.chips)
        for (size_t offset = 0; offset < chip.lines.size(); ++offset) {
            const Line& line = chip.lines[offset];
            if (!line.requested)
                continue;
            note("end gpio %s line %zu %s level %d consumer \"%s\"", chip.path.c_str(), offset,
                 line.output ? "output" : "input", line.level, line.consumer.c_str());
        }
    note("end %s", panelmodel::panel_state_line(b.panel).c_str());
}

void write_trace(const Board& b)
{
    if (b.trace_path == "-") {
        write_all_to(2, b.trace);
    } else if (!b.trace_path.empty()) {
        int fd = real_open(b.trace_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "boardsim: cannot write %s (%s)\n", b.trace_path.c_str(),
                         std::strerror(errno));
        } else {
            write_all_to(fd, b.trace);
            real_close(fd);
        }
    }
}

}  // namespace

void note(const char* format, ...)
{
    BoardWork work;
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::string& trace = board().trace;
    trace.append(line,
                 static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    trace.push_back('\n');
}

void write_report()
{
    BoardWork work;
    Board& b = board();
    commit_all_mappings();
    panel_finish();
    note_end(b);
    write_trace(b);
    if (!b.png_path.empty()) {
        if (write_panel_png(b.png_path, b.png_turn) != 0)
            std::fprintf(stderr, "boardsim: cannot write %s\n", b.png_path.c_str());
    }
}

}  // namespace boardsim
