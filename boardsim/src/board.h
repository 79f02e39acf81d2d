// The simulated board: shared state of the stand-in devices that the
// interposed libc calls (interpose.cpp) hand over to. One process, one board;
// nothing here is thread-safe because the programs it serves are
// single-threaded. The units: board.cpp (the one board and its lifetime),
// settings.cpp (the BOARDSIM_* variables), report.cpp (the trace and the
// outputs at exit), faults.cpp (fault injection), dispatch.cpp (the devices'
// paths and descriptors), pictures.cpp (the bus and the outputs of each
// picture as it ends), and the devices: gpio.cpp, spi.cpp, mem.cpp and
// panel.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panel_model.h"

namespace boardsim {

// ---- real libc entry points (interpose.cpp: dlsym(RTLD_NEXT)) ---------------
int real_open(const char* path, int flags, unsigned mode);
int real_close(int fd);
int real_ioctl(int fd, unsigned long request, void* arg);
void* real_mmap(void* addr, size_t length, int prot, int flags, int fd, long long offset);
int real_munmap(void* addr, size_t length);
int real_usleep(unsigned us);
long real_write(int fd, const void* bytes, size_t length);

// ---- trace (report.cpp) -----------------------------------------------------
// Appends one line to the trace (a newline is added); a line is cut at 1023
// characters.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- fault injection (faults.cpp) -------------------------------------------
// Whether BOARDSIM_FAIL can name `kind` ("spi-open", ...).
bool is_fault_kind(std::string_view kind);
// Counts one call of `kind`, sends the signals BOARDSIM_SIGNAL names for
// it; returns the error number it must fail with, or 0.
int injected_fault(const char* kind);
// The signal number of "TERM", "SIGTERM" or "15" (1-64); -1 for any other
// text. Its name for the trace ("SIGTERM"), or the number.
int parse_signal(std::string_view text);
std::string signal_name(int signal);
// Name of an error number ("EIO"), or its decimal value when it has none here.
std::string errno_name(int error);
// Parses "EIO" or "5"; -1 when the text is neither.
int parse_errno(std::string_view text);

// ---- GPIO -------------------------------------------------------------------
struct Line {
    bool requested = false;
    bool output = false;
    bool active_low = false;
    int level = 0;  // physical level driven (outputs) or last read
    uint64_t flags = 0;
    std::string consumer;
    std::vector<int> script;  // input levels, one per read; the last repeats
    size_t reads = 0;
    bool scripted = false;
    // A timed script (BOARDSIM_INPUT_MS): levels that each hold for some
    // milliseconds from the line's request; the last holds on. Reads, and
    // edge events when the request asks for them, follow it, after the
    // request's debounce (a level shorter than the period is not seen).
    bool timed = false;
    std::vector<std::pair<int, uint64_t>> timed_script;  // (level, milliseconds)
    uint64_t requested_us = 0;
    uint32_t debounce_us = 0;
    uint64_t events_until_us = 0;                   // edges up to this time have been delivered
    std::vector<std::pair<uint64_t, int>> pending;  // edges come, not read: (time, level)
    uint32_t seqno = 0;
};

struct Chip {
    std::string path;  // normalised device path, e.g. /dev/gpiochip1
    std::string name;  // gpiochip1
    std::vector<Line> lines;
};

struct LineRequest {
    int chip = -1;
    std::vector<unsigned> offsets;
};

// ---- the devices' descriptors -----------------------------------------------
enum class Device {
    spi,
    chip,
    line_request,
    mem
};

struct OpenDevice {
    Device device = Device::spi;
    int chip = -1;     // Device::chip
    int request = -1;  // Device::line_request: index into Board::requests
    bool writable = false;
};

// ---- /dev/mem ---------------------------------------------------------------
struct MemMapping {
    uintptr_t address = 0;  // where the process sees it
    size_t length = 0;
    uint64_t physical = 0;  // physical address of the first byte
    bool shared = false;
    int prot = 0;                 // as the process asked for it
    std::vector<uint8_t> before;  // contents handed out, to find the stores
};

// Where a panel wire is connected: chip path and line offset, or none.
struct Wire {
    std::string chip;
    int line = -1;
};

struct FaultRule {
    std::string kind;
    unsigned from = 1;     // the n-th call of that kind (1-based)
    bool onwards = false;  // and every later one
    int error = 0;
};

// BOARDSIM_SIGNAL: the process is sent `signal` at those calls of that kind
// (counted with the faults' calls), as another process would send it, and
// the call goes on.
struct SignalRule {
    std::string kind;
    unsigned from = 1;
    bool onwards = false;
    int signal = 0;
};

// The bus since the last picture ended (pictures.cpp): the bytes sent, the
// transfers that carried them (each counted with its first byte) and the
// time they take, each byte 8 bits at its transfer's speed and each
// transfer the stated cost; and where the picture's pixels and processor
// times began.
struct BusTally {
    uint64_t bytes = 0;
    uint64_t transfers = 0;
    double bus_ns = 0;
    bool transfer_begun = false;       // a transfer has begun and none of its bytes is counted yet
    double ns_per_byte = 0;            // the transfer's
    uint64_t pixels_before = 0;        // the panel's pixels_total when the picture began
    uint64_t cpu_ns_before = 0;        // the process's processor time then
    uint64_t board_cpu_ns_before = 0;  // and the board's share of it
};

struct Board {
    // configuration
    std::string trace_path, png_path;
    int png_turn = 0;  // clockwise quarter turns of the PNG
    bool real_waits = false;
    size_t trace_bytes = 16;
    size_t spi_bufsiz = 4096;
    // The panel's SPI device node (BOARDSIM_SPI_DEVICE), normalised; no
    // other spidev path is the board's.
    std::string spi_device = "/dev/spidev0.0";
    // The text of spidev's bufsiz parameter file; unset: spi_bufsiz and a
    // newline. has_bufsiz_file false: there is no such file.
    std::string bufsiz_file;
    bool bufsiz_file_set = false, has_bufsiz_file = true;
    uint64_t max_reads = 100000;
    Wire dc, rst, bl;
    std::vector<FaultRule> faults;
    std::vector<SignalRule> signals;
    std::map<std::string, unsigned> calls;
    // Each picture's outputs: a PNG path with one %d (the picture's number
    // from 1), the report's descriptor (-1: none), and what a transfer costs
    // on the bus beside its bits.
    std::string png_each;
    std::string picture_report_path;
    int picture_report_fd = -1;
    uint64_t transfer_cost_ns = 10000;

    // state
    std::string trace;
    uint64_t clock_us = 0;
    std::vector<Chip> chips;
    std::vector<LineRequest> requests;
    std::map<int, OpenDevice> fds;
    std::vector<MemMapping> mappings;
    std::map<uint64_t, std::array<uint8_t, 4096>> memory_pages;
    uint32_t spi_speed = 500000;
    uint8_t spi_mode = 0;
    uint8_t spi_bits = 8;
    // the panel's controller (panelmodel), on the board's clock
    panelmodel::Panel panel{.clocked = true};
    // the pictures (memory writes ended) reported so far, and the bus since
    BusTally tally;
    uint64_t pictures_reported = 0;
};

// While the board itself allocates (the trace, copies of mapped pages, the
// picture), its allocations are not the program's and never fail. With
// board_timing (a picture report) the processor time of the outermost
// BoardWork scopes adds up in board_cpu_ns (pictures.cpp), so a report can
// tell the program's own time from the board's.
extern int board_work_depth;
extern bool board_timing;
extern uint64_t board_cpu_ns;
void board_work_began();
void board_work_ended();
struct BoardWork {
    BoardWork()
    {
        if (board_work_depth++ == 0)
            board_work_began();
    }
    ~BoardWork()
    {
        if (--board_work_depth == 0)
            board_work_ended();
    }
    BoardWork(const BoardWork&) = delete;
    BoardWork& operator=(const BoardWork&) = delete;
};

// ---- the board (board.cpp) --------------------------------------------------
Board& board();
bool board_ready();  // built and configured

// ---- settings (settings.cpp) ------------------------------------------------
// Sets the configuration from the environment; a malformed setting ends the
// process with status 125 and a message.
void configure(Board& b);

// ---- outputs at exit (report.cpp) -------------------------------------------
// Commits the mappings and finishes the panel, notes the lines still
// requested and the panel's state, then writes the trace and the PNG.
void write_report();

// ---- device entry points (dispatch.cpp; -1 with errno set on failure) -------
int open_device(const char* path, int flags);  // -2: not a simulated device
int close_device(int fd);                      // -2: not a simulated device
int ioctl_device(int fd, unsigned long request, void* arg, bool* handled);
long write_device(int fd, const void* bytes, size_t length, bool* handled);
long read_device(int fd, void* bytes, size_t length, bool* handled);
int poll_device(int fd, int timeout_ms, bool* handled);  // one descriptor polled for input
void* mmap_device(void* addr, size_t length, int prot, int flags, int fd, long long offset,
                  bool* handled);
int munmap_device(void* addr, size_t length, bool* handled);
void record_wait(uint64_t ns);
// A path cleaned of repeated slashes, "." and ".." (relative: unchanged).
std::string normalise_path(std::string_view path);

// GPIO (gpio.cpp)
int find_chip(const Board& b, std::string_view path);
int gpio_chip_ioctl(int fd, OpenDevice& dev, unsigned long request, void* arg);
int gpio_line_ioctl(int fd, OpenDevice& dev, unsigned long request, void* arg);
int gpio_line_poll(OpenDevice& dev, int timeout_ms);
long gpio_line_read(OpenDevice& dev, void* bytes, size_t length);
void release_request(int request);
int wire_level(const Wire& wire);  // -1 when not driven

// SPI (spi.cpp): bytes of one transfer at `speed_hz` to the panel, and to
// the picture's tally.
int spi_ioctl(int fd, unsigned long request, void* arg);
void spi_send(std::span<const uint8_t> bytes, uint32_t speed_hz);

// Pictures (pictures.cpp): the tally of the bus, and each picture's report
// line and PNG as it ends.
void open_picture_outputs(Board& b);  // at configuration; exits 125 when it cannot
void bus_transfer_begins(uint32_t speed_hz);
void bus_byte();
// Reports every picture the panel has ended since the last call.
void take_pictures();

// /dev/mem (mem.cpp)
void* mem_map(void* addr, size_t length, int prot, int flags, int fd, long long offset);
int mem_unmap(void* addr, size_t length);
void commit_all_mappings();

// Panel (panel.cpp): the board's wires to the panel model, its notes into
// the trace.
void panel_line_changed(const Wire& wire, int level);
void panel_take_byte(uint8_t byte, int dc);
// A byte with DC low is about to arrive: the command before it is complete.
void panel_command_coming();
void panel_finish();
// Writes the glass (the memory the module's window shows, BOARDSIM_PANEL) as
// an RGB PNG, turned `quarter_turns` clockwise.
// Returns 0, or -1 when the file cannot be written.
int write_panel_png(const std::string& path, int quarter_turns);

}  // namespace boardsim
