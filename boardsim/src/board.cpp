// Board configuration from the environment, the trace, fault injection,
// descriptor bookkeeping and the outputs written when the process ends.
#include "board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boardsim {
namespace {

[[noreturn]] void bad_setting(const char* name, std::string_view value)
{
    std::fprintf(stderr, "boardsim: bad %s '%.*s'\n", name, static_cast<int>(value.size()),
                 value.data());
    _exit(125);
}

std::string env_text(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Parses a whole decimal number; false when anything else is there.
bool parse_number(std::string_view text, unsigned long long& out)
{
    if (text.empty() || text.size() > 18)
        return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

std::string chip_path(std::string_view text)
{
    if (text.find('/') == std::string_view::npos)
        return normalise_path("/dev/" + std::string(text));
    return normalise_path(text);
}

// "chip:line" (chip as a path or a bare name), "none" or empty for no wire.
Wire parse_wire(const char* name, const std::string& text, const char* fallback)
{
    std::string value = text.empty() ? std::string(fallback) : text;
    Wire wire;
    if (value.empty() || value == "none")
        return wire;
    size_t colon = value.rfind(':');
    unsigned long long line = 0;
    if (colon == std::string::npos ||
        !parse_number(std::string_view(value).substr(colon + 1), line) || line > 1023)
        bad_setting(name, value);
    wire.chip = chip_path(std::string_view(value).substr(0, colon));
    wire.line = static_cast<int>(line);
    return wire;
}

void configure_chips(Board& b)
{
    std::string text = env_text("BOARDSIM_CHIPS");
    if (text.empty())
        text = "/dev/gpiochip0:32,/dev/gpiochip1:32";
    for (std::string_view item : split(text, ',')) {
        size_t colon = item.rfind(':');
        unsigned long long lines = 0;
        if (colon == std::string_view::npos || !parse_number(item.substr(colon + 1), lines) ||
            lines == 0 || lines > 1024)
            bad_setting("BOARDSIM_CHIPS", item);
        Chip chip;
        chip.path = chip_path(item.substr(0, colon));
        chip.name = chip.path.substr(chip.path.rfind('/') + 1);
        chip.lines.resize(lines);
        b.chips.push_back(std::move(chip));
    }
}

// The line an input setting's item names before its '=' ("chip:line").
Line& scripted_line(Board& b, const char* setting, std::string_view item, size_t equals)
{
    if (equals == std::string_view::npos)
        bad_setting(setting, item);
    std::string_view where = item.substr(0, equals);
    size_t colon = where.rfind(':');
    unsigned long long line = 0;
    if (colon == std::string_view::npos || !parse_number(where.substr(colon + 1), line))
        bad_setting(setting, item);
    int chip = find_chip(b, chip_path(where.substr(0, colon)));
    if (chip < 0 || line >= b.chips[chip].lines.size())
        bad_setting(setting, item);
    return b.chips[chip].lines[line];
}

// "chip:line=levels;..." where levels are "1*3,0": each a level 0 or 1 with
// an optional repeat count; the last level holds once the script has run out.
void configure_inputs(Board& b)
{
    std::string text = env_text("BOARDSIM_INPUT");
    for (std::string_view item : split(text, ';')) {
        size_t equals = item.find('=');
        Line& target = scripted_line(b, "BOARDSIM_INPUT", item, equals);
        for (std::string_view step : split(item.substr(equals + 1), ',')) {
            unsigned long long repeat = 1;
            size_t star = step.find('*');
            if (star != std::string_view::npos &&
                (!parse_number(step.substr(star + 1), repeat) || repeat == 0 || repeat > 1000000))
                bad_setting("BOARDSIM_INPUT", item);
            std::string_view level = step.substr(0, star);
            if (level != "0" && level != "1")
                bad_setting("BOARDSIM_INPUT", item);
            target.script.insert(target.script.end(), repeat, level == "1" ? 1 : 0);
        }
        if (target.script.empty())
            bad_setting("BOARDSIM_INPUT", item);
        target.scripted = true;
    }
}

// BOARDSIM_INPUT_MS: "chip:line=level*ms,...;..." from the line's request;
// the last level holds (its milliseconds, if given, are not looked at).
void configure_timed_inputs(Board& b)
{
    std::string text = env_text("BOARDSIM_INPUT_MS");
    for (std::string_view item : split(text, ';')) {
        size_t equals = item.find('=');
        Line& target = scripted_line(b, "BOARDSIM_INPUT_MS", item, equals);
        for (std::string_view step : split(item.substr(equals + 1), ',')) {
            unsigned long long ms = 0;
            size_t star = step.find('*');
            if (star != std::string_view::npos &&
                (!parse_number(step.substr(star + 1), ms) || ms > 100000000))
                bad_setting("BOARDSIM_INPUT_MS", item);
            std::string_view level = step.substr(0, star);
            if (level != "0" && level != "1")
                bad_setting("BOARDSIM_INPUT_MS", item);
            target.timed_script.push_back({level == "1" ? 1 : 0, ms});
        }
        if (target.timed_script.empty())
            bad_setting("BOARDSIM_INPUT_MS", item);
        target.timed = true;
    }
}

// "kind@n=ERROR" or "kind@n+=ERROR" (the n-th call and every later one),
// several separated by commas.
void configure_faults(Board& b)
{
    static constexpr std::string_view kinds[] = {
        "spi-open",     "spi-speed", "spi-mode", "spi-bits", "spi-transfer", "gpio-open",
        "gpio-request", "gpio-set",  "gpio-get", "mem-open", "mem-mmap",     "alloc",
    };
    std::string text = env_text("BOARDSIM_FAIL");
    for (std::string_view item : split(text, ',')) {
        size_t at = item.find('@');
        size_t equals = item.find('=');
        if (at == std::string_view::npos || equals == std::string_view::npos || equals < at)
            bad_setting("BOARDSIM_FAIL", item);
        FaultRule rule;
        rule.kind = std::string(item.substr(0, at));
        bool known = false;
        for (std::string_view kind : kinds)
            known = known || kind == rule.kind;
        std::string_view count = item.substr(at + 1, equals - at - 1);
        if (!count.empty() && count.back() == '+') {
            rule.onwards = true;
            count.remove_suffix(1);
        }
        unsigned long long n = 0;
        rule.error = parse_errno(item.substr(equals + 1));
        if (!known || !parse_number(count, n) || n == 0 || n > 1000000000 || rule.error <= 0)
            bad_setting("BOARDSIM_FAIL", item);
        rule.from = static_cast<unsigned>(n);
        b.faults.push_back(rule);
    }
}

void configure(Board& b)
{
    b.trace_path = env_text("BOARDSIM_TRACE");
    b.png_path = env_text("BOARDSIM_PNG");
    std::string turn = env_text("BOARDSIM_PNG_TURN");
    if (turn == "" || turn == "0")
        b.png_turn = 0;
    else if (turn == "90")
        b.png_turn = 1;
    else if (turn == "180")
        b.png_turn = 2;
    else if (turn == "270")
        b.png_turn = 3;
    else
        bad_setting("BOARDSIM_PNG_TURN", turn);
    std::string real = env_text("BOARDSIM_REAL_WAITS");
    b.real_waits = !real.empty() && real != "0";
    unsigned long long n = 0;
    std::string bytes = env_text("BOARDSIM_TRACE_BYTES");
    if (!bytes.empty()) {
        if (!parse_number(bytes, n))
            bad_setting("BOARDSIM_TRACE_BYTES", bytes);
        b.trace_bytes = n;
    }
    std::string bufsiz = env_text("BOARDSIM_SPI_BUFSIZ");
    if (!bufsiz.empty()) {
        if (!parse_number(bufsiz, n) || n == 0)
            bad_setting("BOARDSIM_SPI_BUFSIZ", bufsiz);
        b.spi_bufsiz = n;
    }
    if (const char* text = std::getenv("BOARDSIM_SPIDEV_BUFSIZ_FILE"); text != nullptr) {
        b.bufsiz_file_set = true;
        b.has_bufsiz_file = std::strcmp(text, "none") != 0;
        b.bufsiz_file = text;
    }
    std::string reads = env_text("BOARDSIM_MAX_READS");
    if (!reads.empty()) {
        if (!parse_number(reads, n) || n == 0)
            bad_setting("BOARDSIM_MAX_READS", reads);
        b.max_reads = n;
    }
    configure_chips(b);
    configure_inputs(b);
    configure_timed_inputs(b);
    b.dc = parse_wire("BOARDSIM_PANEL_DC", env_text("BOARDSIM_PANEL_DC"), "/dev/gpiochip1:20");
    b.rst = parse_wire("BOARDSIM_PANEL_RST", env_text("BOARDSIM_PANEL_RST"), "/dev/gpiochip1:19");
    b.bl = parse_wire("BOARDSIM_PANEL_BL", env_text("BOARDSIM_PANEL_BL"), "");
    // RST and the backlight enable have pull-ups on the panel module: high
    // until something drives them.
    for (const Wire* wire : {&b.rst, &b.bl}) {
        int chip = find_chip(b, wire->chip);
        if (wire->line < 0)
            continue;
        if (chip < 0 || static_cast<size_t>(wire->line) >= b.chips[chip].lines.size())
            bad_setting("panel wire", wire->chip + ":" + std::to_string(wire->line));
        b.chips[chip].lines[wire->line].level = 1;
    }
    if (b.dc.line >= 0) {
        int chip = find_chip(b, b.dc.chip);
        if (chip < 0 || static_cast<size_t>(b.dc.line) >= b.chips[chip].lines.size())
            bad_setting("BOARDSIM_PANEL_DC", b.dc.chip + ":" + std::to_string(b.dc.line));
    }
    configure_faults(b);
}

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

void write_outputs()
{
    BoardWork work;
    Board& b = board();
    commit_all_mappings();
    panel_finish();
    // what the kernel would list as requested when the process ends
    for (const Chip& chip : b.chips)
        for (size_t offset = 0; offset < chip.lines.size(); ++offset) {
            const Line& line = chip.lines[offset];
            if (!line.requested)
                continue;
            note("end gpio %s line %zu %s level %d consumer \"%s\"", chip.path.c_str(), offset,
                 line.output ? "output" : "input", line.level, line.consumer.c_str());
        }
    note("end %s", panelmodel::panel_state_line(b.panel).c_str());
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
    if (!b.png_path.empty()) {
        if (write_panel_png(b.png_path, b.png_turn) != 0)
            std::fprintf(stderr, "boardsim: cannot write %s\n", b.png_path.c_str());
    }
}

const char* device_name(Device device)
{
    switch (device) {
    case Device::spi: return "spi";
    case Device::chip: return "gpio chip";
    case Device::line_request: return "gpio line request";
    case Device::mem: return "mem";
    }
    return "?";
}

std::string flag_text(int flags)
{
    std::string text;
    switch (flags & O_ACCMODE) {
    case O_RDONLY: text = "O_RDONLY"; break;
    case O_WRONLY: text = "O_WRONLY"; break;
    default: text = "O_RDWR"; break;
    }
    static constexpr struct {
        int flag;
        const char* name;
    } others[] = {{O_CREAT, "O_CREAT"},     {O_EXCL, "O_EXCL"},         {O_TRUNC, "O_TRUNC"},
                  {O_APPEND, "O_APPEND"},   {O_NONBLOCK, "O_NONBLOCK"}, {O_SYNC, "O_SYNC"},
                  {O_CLOEXEC, "O_CLOEXEC"}, {O_NOCTTY, "O_NOCTTY"}};
    for (const auto& other : others)
        if ((flags & other.flag) == other.flag)
            text += std::string("|") + other.name;
    return text;
}

}  // namespace

int board_work_depth = 0;

namespace {
Board* instance = nullptr;
}

// Built by this library's constructor, or on first use by another
// library's constructor before that. Calls on descriptors made before it
// exists cannot be ours and do not build it: a sanitizer runtime writes and
// closes before the C library has set up the environment. No function-local static: its guard would throw if an
// allocation made while building (the frame memory is large) came back here.
Board& board()
{
    if (instance == nullptr) {
        Board* b = new Board;
        configure(*b);
        instance = b;
        std::atexit(write_outputs);
    }
    return *instance;
}

bool board_ready()
{
    return instance != nullptr;
}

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

namespace {
constexpr struct {
    int error;
    const char* name;
} error_names[] = {
    {EPERM, "EPERM"},           {ENOENT, "ENOENT"},
    {EINTR, "EINTR"},           {EIO, "EIO"},
    {ENXIO, "ENXIO"},           {EBADF, "EBADF"},
    {EAGAIN, "EAGAIN"},         {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"},         {EFAULT, "EFAULT"},
    {EBUSY, "EBUSY"},           {ENODEV, "ENODEV"},
    {EINVAL, "EINVAL"},         {ENOSPC, "ENOSPC"},
    {ENOTTY, "ENOTTY"},         {EROFS, "EROFS"},
    {EMSGSIZE, "EMSGSIZE"},     {ETIMEDOUT, "ETIMEDOUT"},
    {EOPNOTSUPP, "EOPNOTSUPP"}, {EPROTO, "EPROTO"},
    {ESHUTDOWN, "ESHUTDOWN"},   {EOVERFLOW, "EOVERFLOW"},
};
}  // namespace

std::string errno_name(int error)
{
    for (const auto& e : error_names)
        if (e.error == error)
            return e.name;
    return std::to_string(error);
}

int parse_errno(std::string_view text)
{
    for (const auto& e : error_names)
        if (text == e.name)
            return e.error;
    unsigned long long n = 0;
    if (parse_number(text, n) && n > 0 && n < 4096)
        return static_cast<int>(n);
    return -1;
}

int injected_fault(const char* kind)
{
    Board& b = board();
    unsigned n = ++b.calls[kind];
    for (const FaultRule& rule : b.faults) {
        if (rule.kind != kind)
            continue;
        if (n == rule.from || (rule.onwards && n > rule.from)) {
            note("fault %s #%u %s", kind, n, errno_name(rule.error).c_str());
            return rule.error;
        }
    }
    return 0;
}

// Lexical clean-up: repeated slashes, "." and ".." components. Device nodes
// are found by name, so "/dev//gpiochip1" and "/dev/gpiochip1" are one chip.
std::string normalise_path(std::string_view path)
{
    std::vector<std::string_view> parts;
    for (std::string_view part : split(path, '/')) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    if (path.empty() || path.front() != '/') {
        // relative paths are not device nodes we stand in for
        return std::string(path);
    }
    for (std::string_view part : parts)
        out += "/" + std::string(part);
    return out.empty() ? "/" : out;
}

namespace {

constexpr char spidev_bufsiz_path[] = "/sys/module/spidev/parameters/bufsiz";

// spidev's bufsiz parameter, as its sysfs file reads: a pipe that holds the
// text and then ends.
int open_bufsiz_file(const Board& b, int flags)
{
    if (!b.has_bufsiz_file) {
        note("sysfs %s missing", spidev_bufsiz_path);
        errno = ENOENT;
        return -1;
    }
    const std::string text =
        b.bufsiz_file_set ? b.bufsiz_file : std::to_string(b.spi_bufsiz) + "\n";
    int ends[2];
    if (pipe2(ends, flags & O_CLOEXEC) != 0)
        return -1;
    const long written = real_write(ends[1], text.data(), text.size());
    real_close(ends[1]);
    if (written != static_cast<long>(text.size())) {
        real_close(ends[0]);
        errno = EIO;
        return -1;
    }
    note("sysfs %s holds %zu byte(s)", spidev_bufsiz_path, text.size());
    return ends[0];
}

}  // namespace

int open_device(const char* path, int flags)
{
    BoardWork work;
    if (path == nullptr || path[0] != '/' || std::strstr(path, "dev") == nullptr)
        return -2;
    std::string clean = normalise_path(path);
    Board& b = board();
    OpenDevice dev;
    const char* kind = nullptr;
    if (clean == spidev_bufsiz_path)
        return open_bufsiz_file(b, flags);
    if (clean == "/dev/spidev0.0") {
        dev.device = Device::spi;
        kind = "spi-open";
    } else if (clean == "/dev/mem") {
        dev.device = Device::mem;
        kind = "mem-open";
    } else if (int chip = find_chip(b, clean); chip >= 0) {
        dev.device = Device::chip;
        dev.chip = chip;
        kind = "gpio-open";
    } else {
        return -2;
    }
    if (int error = injected_fault(kind); error != 0) {
        note("open %s %s -> %s", path, flag_text(flags).c_str(), errno_name(error).c_str());
        errno = error;
        return -1;
    }
    int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd < 0)
        return -1;
    dev.writable = (flags & O_ACCMODE) != O_RDONLY;
    b.fds[fd] = dev;
    note("open %s %s -> fd %d (%s)", path, flag_text(flags).c_str(), fd, device_name(dev.device));
    return fd;
}

int close_device(int fd)
{
    if (!board_ready())
        return -2;
    Board& b = board();
    auto it = b.fds.find(fd);
    if (it == b.fds.end())
        return -2;
    OpenDevice dev = it->second;
    b.fds.erase(it);
    note("close fd %d (%s)", fd, device_name(dev.device));
    if (dev.device == Device::line_request)
        release_request(dev.request);
    return real_close(fd);
}

int ioctl_device(int fd, unsigned long request, void* arg, bool* handled)
{
    *handled = false;
    if (!board_ready())
        return 0;
    Board& b = board();
    auto it = b.fds.find(fd);
    if (it == b.fds.end()) {
        *handled = false;
        return 0;
    }
    *handled = true;
    BoardWork work;
    OpenDevice& dev = it->second;
    switch (dev.device) {
    case Device::spi: return spi_ioctl(fd, request, arg);
    case Device::chip: return gpio_chip_ioctl(fd, dev, request, arg);
    case Device::line_request: return gpio_line_ioctl(fd, dev, request, arg);
    case Device::mem: break;
    }
    note("ioctl fd %d request 0x%08lX -> ENOTTY", fd, request);
    errno = ENOTTY;
    return -1;
}

long read_device(int fd, void* bytes, size_t length, bool* handled)
{
    *handled = false;
    if (!board_ready())
        return 0;
    Board& b = board();
    auto it = b.fds.find(fd);
    if (it == b.fds.end() || it->second.device != Device::line_request)
        return 0;
    *handled = true;
    BoardWork work;
    return gpio_line_read(it->second, bytes, length);
}

int poll_device(int fd, int timeout_ms, bool* handled)
{
    *handled = false;
    if (!board_ready())
        return 0;
    Board& b = board();
    auto it = b.fds.find(fd);
    if (it == b.fds.end() || it->second.device != Device::line_request)
        return 0;
    *handled = true;
    BoardWork work;
    return gpio_line_poll(it->second, timeout_ms);
}

long write_device(int fd, const void* bytes, size_t length, bool* handled)
{
    *handled = false;
    if (!board_ready())
        return 0;
    Board& b = board();
    auto it = b.fds.find(fd);
    if (it == b.fds.end()) {
        *handled = false;
        return 0;
    }
    *handled = true;
    if (it->second.device != Device::spi) {
        note("write fd %d %zu bytes -> EINVAL", fd, length);
        errno = EINVAL;
        return -1;
    }
    // spidev's write(): one half-duplex transfer, bounded like a message
    if (length > b.spi_bufsiz) {
        note("spi write %zu bytes -> EMSGSIZE", length);
        errno = EMSGSIZE;
        return -1;
    }
    if (int error = injected_fault("spi-transfer"); error != 0) {
        errno = error;
        return -1;
    }
    note("spi write dc=%d len %zu", wire_level(b.dc), length);
    spi_send({static_cast<const uint8_t*>(bytes), length});
    return static_cast<long>(length);
}

void* mmap_device(void* addr, size_t length, int prot, int flags, int fd, long long offset,
                  bool* handled)
{
    *handled = false;
    if (!board_ready())
        return nullptr;
    Board& b = board();
    auto it = b.fds.find(fd);
    if (it == b.fds.end() || it->second.device != Device::mem) {
        *handled = false;
        return nullptr;
    }
    *handled = true;
    BoardWork work;
    return mem_map(addr, length, prot, flags, fd, offset);
}

int munmap_device(void* addr, size_t length, bool* handled)
{
    *handled = false;
    if (!board_ready())
        return 0;
    Board& b = board();
    uintptr_t start = reinterpret_cast<uintptr_t>(addr);
    for (const MemMapping& m : b.mappings) {
        if (start >= m.address && start < m.address + m.length) {
            *handled = true;
            BoardWork work;
            return mem_unmap(addr, length);
        }
    }
    *handled = false;
    return 0;
}

void record_wait(uint64_t ns)
{
    Board& b = board();
    if (ns % 1000 == 0)
        note("wait %llu us", static_cast<unsigned long long>(ns / 1000));
    else
        note("wait %llu ns", static_cast<unsigned long long>(ns));
    b.clock_us += ns / 1000;
}

}  // namespace boardsim
