// The pictures the board sees: one for each memory write that the panel
// ends (panelmodel's memory_writes_ended: its window filled, or the write
// closed). For each, the tally of the SPI bus since the picture before (the
// bytes, the transfers that carried them, and the time they take: 8 bits a
// byte at its transfer's speed and the stated cost per transfer), and as it
// ends the outputs BOARDSIM_PICTURE_REPORT and BOARDSIM_PNG_EACH ask for,
// written then, so that a run that never exits normally still leaves them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board.h"

namespace boardsim {

bool board_timing = false;
uint64_t board_cpu_ns = 0;

namespace {

uint64_t work_started_ns = 0;

uint64_t cpu_now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The pattern with its "%d" replaced by the number.
std::string numbered_path(const std::string& pattern, uint64_t number)
{
    std::string path = pattern;
    path.replace(path.find("%d"), 2, std::to_string(number));
    return path;
}

void write_line(int fd, const char* text, size_t length)
{
    while (length > 0) {
        long n = real_write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// Picture `pictures_reported` has ended: its report line and PNG, and the
// tally starts again for the next. The bytes after the end of the picture
// in the transfer that ended it are the next one's.
void end_picture(Board& b)
{
    BusTally& t = b.tally;
    const uint64_t number = ++b.pictures_reported;
    if (b.picture_report_fd >= 0) {
        const uint64_t now = cpu_now_ns();
        const uint64_t board_now =
            board_cpu_ns + (board_work_depth > 0 ? now - work_started_ns : 0);
        const double board_us = static_cast<double>(board_now - t.board_cpu_ns_before) / 1000.0;
        const double program_us = static_cast<double>(now - t.cpu_ns_before) / 1000.0 - board_us;
        char line[256];
        const int n = std::snprintf(
            line, sizeof line,
            "picture %llu bytes %llu transfers %llu bus-us %.1f pixels %llu program-cpu-us %.0f "
            "board-cpu-us %.0f\n",
            static_cast<unsigned long long>(number), static_cast<unsigned long long>(t.bytes),
            static_cast<unsigned long long>(t.transfers), t.bus_ns / 1000.0,
            static_cast<unsigned long long>(b.panel.pixels_total - t.pixels_before),
            program_us < 0 ? 0.0 : program_us, board_us);
        if (n > 0)
            write_line(b.picture_report_fd, line, static_cast<size_t>(n));
        t.cpu_ns_before = now;
        t.board_cpu_ns_before = board_now;
    }
    if (!b.png_each.empty()) {
        const std::string path = numbered_path(b.png_each, number);
        if (write_panel_png(path, b.png_turn) != 0)
            std::fprintf(stderr, "boardsim: cannot write %s\n", path.c_str());
    }
    t.bytes = 0;
    t.transfers = 0;
    t.bus_ns = 0;
    t.pixels_before = b.panel.pixels_total;
}

}  // namespace

void board_work_began()
{
    if (board_timing)
        work_started_ns = cpu_now_ns();
}

void board_work_ended()
{
    if (board_timing)
        board_cpu_ns += cpu_now_ns() - work_started_ns;
}

void open_picture_outputs(Board& b)
{
    if (b.picture_report_path.empty())
        return;
    b.picture_report_fd =
        real_open(b.picture_report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (b.picture_report_fd < 0) {
        std::fprintf(stderr, "boardsim: cannot write %s (%s)\n", b.picture_report_path.c_str(),
                     std::strerror(errno));
        _exit(125);
    }
    board_timing = true;
    b.tally.cpu_ns_before = cpu_now_ns();
}

void bus_transfer_begins(uint32_t speed_hz)
{
    BusTally& t = board().tally;
    t.transfer_begun = true;
    t.ns_per_byte = speed_hz != 0 ? 8e9 / speed_hz : 0;
}

void bus_byte()
{
    Board& b = board();
    BusTally& t = b.tally;
    if (t.transfer_begun) {
        t.transfer_begun = false;
        ++t.transfers;
        t.bus_ns += static_cast<double>(b.transfer_cost_ns);
    }
    ++t.bytes;
    t.bus_ns += t.ns_per_byte;
}

void take_pictures()
{
    Board& b = board();
    while (b.pictures_reported < b.panel.memory_writes_ended)
        end_picture(b);
}

}  // namespace boardsim
