// Device dispatch: which paths are the board's devices, the descriptors it
// hands out for them, and each interposed call on one of those descriptors
// passed on to its device (gpio.cpp, spi.cpp, mem.cpp). The board's clock
// advances with the waits.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "board.h"
#include "text.h"

namespace boardsim {
namespace {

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

// The simulated device open on `fd` (of `kind` where one is named), or null
// where the board is not set up or `fd` is none of its devices of that kind:
// the call is then the system's own.
OpenDevice* board_device(int fd, std::optional<Device> kind = std::nullopt)
{
    // Checked first because board() would build the board, and a descriptor seen before that
    // cannot be one it handed out.
    if (!board_ready())
        return nullptr;
    Board& b = board();
    auto it = b.fds.find(fd);
    if (it == b.fds.end() || (kind && it->second.device != *kind))
        return nullptr;
    // Points into the map itself, so it holds only until close_device erases the entry; other
    // opens and closes do not move it.
    return &it->second;
}

std::string flag_text(int flags)
{
    std::string text;
    // The access mode is a field to be compared whole, not a set of bits: O_RDONLY is 0 and could
    // not be found by a bit test.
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
    // Compares with the whole flag because O_SYNC has more than one bit on Linux, one of them
    // shared with O_DSYNC; a test for nonzero would write O_SYNC for O_DSYNC alone.
    for (const auto& other : others)
        if ((flags & other.flag) == other.flag)
            text += std::string("|") + other.name;
    return text;
}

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
    // A text from the settings is given out unchanged, even an empty one. Otherwise the file
    // agrees with the limit that write_device applies: 4096 gives "4096" and a newline, 5 bytes.
    const std::string text =
        b.bufsiz_file_set ? b.bufsiz_file : std::to_string(b.spi_bufsiz) + "\n";
    int ends[2];
    if (pipe2(ends, flags & O_CLOEXEC) != 0)
        return -1;
    // Nothing reads the pipe until this function has returned, so the text has to fit in the
    // pipe's buffer or the write would block.
    const long written = real_write(ends[1], text.data(), text.size());
    // With the only writing end closed, the reader meets the end of the file after the text
    // instead of waiting for more.
    real_close(ends[1]);
    if (written != static_cast<long>(text.size())) {
        real_close(ends[0]);
        errno = EIO;
        return -1;
    }
    note("sysfs %s holds %zu byte(s)", spidev_bufsiz_path, text.size());
    // This descriptor is not entered in the board's table, so later calls on it are the system's
    // own.
    return ends[0];
}

}  // namespace

// Lexical clean-up: repeated slashes, "." and ".." components. Device nodes
// are found by name, so "/dev//gpiochip1" and "/dev/gpiochip1" are one chip.
std::string normalise_path(std::string_view path)
{
    std::vector<std::string_view> parts;
    for (std::string_view part : split(path, '/')) {
        if (part == ".")
            continue;
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped: "/../dev/mem" becomes
            // "/dev/mem". Only the text is worked on; symbolic links are not followed.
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

int open_device(const char* path, int flags)
{
    BoardWork work;
    // Turns most paths away before board() is called, so that opening an unrelated file does not
    // build the board. A device path must contain "dev" to get past this; the bufsiz file does so
    // through "spidev".
    if (path == nullptr || path[0] != '/' || std::strstr(path, "dev") == nullptr)
        return -2;
    std::string clean = normalise_path(path);
    Board& b = board();
    OpenDevice dev;
    const char* kind = nullptr;
    // Answered ahead of the devices, as it has neither a fault kind nor an entry in the table.
    if (clean == spidev_bufsiz_path)
        return open_bufsiz_file(b, flags);
    if (clean == b.spi_device) {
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
    // Reached only for the board's own devices, so other opens do not disturb the count. All chips
    // share the one "gpio-open" count. Failing before real_open leaves no descriptor to clean up.
    if (int error = injected_fault(kind); error != 0) {
        note("open %s %s -> %s", path, flag_text(flags).c_str(), errno_name(error).c_str());
        errno = error;
        return -1;
    }
    // Opening /dev/null reserves a real number that the system will not give to another file while
    // it is open. Of the program's flags only O_CLOEXEC matters to it; the access mode is kept in
    // the entry.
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
    // Copied because erasing the entry ends the life of what the iterator refers to, and the
    // device is still needed below. Closing a chip leaves the line requests made through it in
    // place; each ends with its own descriptor.
    OpenDevice dev = it->second;
    b.fds.erase(it);
    note("close fd %d (%s)", fd, device_name(dev.device));
    if (dev.device == Device::line_request)
        release_request(dev.request);
    return real_close(fd);
}

int ioctl_device(int fd, unsigned long request, void* arg, bool* handled)
{
    OpenDevice* open = board_device(fd);
    *handled = open != nullptr;
    // With *handled false the returned 0 means nothing, and the caller has to make the system's
    // call.
    if (open == nullptr)
        return 0;
    BoardWork work;
    OpenDevice& dev = *open;
    switch (dev.device) {
    case Device::spi: return spi_ioctl(fd, request, arg);
    case Device::chip: return gpio_chip_ioctl(fd, dev, request, arg);
    case Device::line_request: return gpio_line_ioctl(fd, dev, request, arg);
    case Device::mem: break;
    }
    // Only /dev/mem gets here, as it takes no ioctl requests.
    note("ioctl fd %d request 0x%08lX -> ENOTTY", fd, request);
    errno = ENOTTY;
    return -1;
}

long read_device(int fd, void* bytes, size_t length, bool* handled)
{
    // Only line requests have anything to read; a read on another of the board's descriptors is
    // left to the system, which has /dev/null open there.
    OpenDevice* open = board_device(fd, Device::line_request);
    *handled = open != nullptr;
    if (open == nullptr)
        return 0;
    BoardWork work;
    return gpio_line_read(*open, bytes, length);
}

int poll_device(int fd, int timeout_ms, bool* handled)
{
    OpenDevice* open = board_device(fd, Device::line_request);
    *handled = open != nullptr;
    if (open == nullptr)
        return 0;
    BoardWork work;
    return gpio_line_poll(*open, timeout_ms);
}

long write_device(int fd, const void* bytes, size_t length, bool* handled)
{
    OpenDevice* open = board_device(fd);
    *handled = open != nullptr;
    if (open == nullptr)
        return 0;
    Board& b = board();
    BoardWork work;
    if (open->device != Device::spi) {
        note("write fd %d %zu bytes -> EINVAL", fd, length);
        errno = EINVAL;
        return -1;
    }
    // spidev's write(): one half-duplex transfer, bounded like a message
    if (length > b.spi_bufsiz) {
        // Refused before injected_fault, so an overlong write does not count as a transfer. With a
        // limit of 4096, 4096 bytes go out and 4097 fail.
        note("spi write %zu bytes -> EMSGSIZE", length);
        errno = EMSGSIZE;
        return -1;
    }
    if (int error = injected_fault("spi-transfer"); error != 0) {
        errno = error;
        return -1;
    }
    note("spi write dc=%d len %zu", wire_level(b.dc), length);
    // write() carries no speed of its own, so the speed set on the device applies.
    spi_send({static_cast<const uint8_t*>(bytes), length}, b.spi_speed);
    return static_cast<long>(length);
}

void* mmap_device(void* addr, size_t length, int prot, int flags, int fd, long long offset,
                  bool* handled)
{
    *handled = board_device(fd, Device::mem) != nullptr;
    if (!*handled)
        return nullptr;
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
        // munmap names no descriptor, so the mapping is found by address, its end excluded: one at
        // 0x1000 of length 0x1000 covers 0x1000 to 0x1FFF. Returning at once matters, since
        // unmapping may change the list being walked.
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
    // The clock counts whole microseconds: a wait of 1500 ns is noted as "1500 ns" and moves it by
    // 1.
    b.clock_us += ns / 1000;
}

}  // namespace boardsim
