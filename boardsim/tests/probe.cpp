// Makes the device calls of a board program, one step per argument, and
// prints one line per step: "<step> -> <result>". Steps (numbers in C
// notation, fds[i] are the descriptors opened so far, in order):
//   open:PATH:r|w|rw        open a path; the descriptor joins fds
//   close:I                 close fds[I]
//   spi-setup:I             40 MHz, mode 0, 8 bits per word on fds[I]
//   spi-read:I              read back speed, mode and bits
//   xfer:I:LEN[,LEN...]     one SPI message with one transfer per length
//   write:I:LEN             write() LEN bytes to fds[I]
//   req:I:LINES:FLAGS[:V]   request lines (comma list) with flags, output values V
//   set:I:BITS:MASK  get:I:MASK  info:I:LINE
//   event:I:MS              poll fds[I] up to MS ms (-1: no limit), then read
//                           the edge events come: "rising,falling", or "none"
//   poke:ADDR:VALUE         one 32-bit store through /dev/mem
//   peek:ADDR               one 32-bit load through /dev/mem
//   map:r|rw:OFFSET:LEN     map /dev/mem (read-write, shared) and unmap again
//   usleep:US  nanosleep:NS
//   panel                   open the panel's SPI device and DC/RST lines (20, 19 on gpiochip1)
//   reset                   RST pulse with 10/10/150 ms waits
//   rst:V                   drive RST to V
//   c:XX                    command byte with DC low
//   d:XXXX..                parameter bytes with DC high
//   fill:N:RGB565           N pixels of one colour with DC high, in 4096-byte transfers
//   alloc:N                 a C++ allocation of N bytes (new (std::nothrow))
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace boardsim_test {
namespace {

// Entries are appended and never erased, so an index printed by one step stays valid for the steps
// after it. Closing a descriptor leaves its old number in place.
std::vector<int> fds;
// Kept apart from fds so that the panel step does not shift the indices of other steps. They hold
// -1 until that step runs, and calls on -1 fail with EBADF.
int panel_spi = -1, panel_dc = -1, panel_rst = -1;

// Splits at each colon and keeps empty fields, so the result has at least one element and f[0] in
// step() exists even for an empty argument. "xfer:0:4,8" gives "xfer", "0" and "4,8"; the comma
// lists are split later by their users.
std::vector<std::string> fields(const std::string& step)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = step.find(':', start);
        parts.push_back(
            step.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8, "10" is 10. Empty or
// non-numeric text gives 0, which is what an omitted numeric argument turns into.
unsigned long long number(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 0);
}

// An index past the end yields -1 instead of reading outside the vector, so the system call that
// follows fails and the step prints an error. A text of "-1" wraps to a huge index and ends up the
// same way.
int fd_at(const std::string& text)
{
    size_t i = number(text);
    return i < fds.size() ? fds[i] : -1;
}

// Reads errno, so it has to run straight after the failing call, before another call can overwrite
// the value.
std::string result(int r)
{
    if (r >= 0)
        return "ok";
    return std::string("error ") + std::strerror(errno);
}

int spi_send(int fd, const uint8_t* bytes, size_t length)
{
    spi_ioc_transfer t;
    // Zeroing leaves rx_buf null, so received data is dropped, and leaves the per-transfer speed
    // and word size at 0, which makes spidev use the device's settings.
    std::memset(&t, 0, sizeof t);
    t.tx_buf = reinterpret_cast<uintptr_t>(bytes);
    t.len = static_cast<uint32_t>(length);
    return ioctl(fd, SPI_IOC_MESSAGE(1), &t);
}

// Bit 0 means the first line of the request behind fd, not offset 0 on the chip. With mask 1 only
// the lowest bit of value counts, so 2 drives the line low. The ioctl's outcome is not passed on
// to the caller.
void set_line(int fd, int value)
{
    gpio_v2_line_values v;
    std::memset(&v, 0, sizeof v);
    v.bits = static_cast<uint64_t>(value);
    v.mask = 1;
    ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v);
}

// Returns a new descriptor for the requested lines, separate from chip, or -1 with errno left for
// result(). The order of `lines` matters, because later value bits follow that order.
int request(int chip, const std::string& lines, uint64_t flags, const std::string& values,
            const char* consumer)
{
    gpio_v2_line_request req;
    std::memset(&req, 0, sizeof req);
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find(',', start);
        if (end == std::string::npos)
            end = lines.size();
        req.offsets[req.num_lines++] =
            static_cast<uint32_t>(number(lines.substr(start, end - start)));
        start = end + 1;
    }
    std::snprintf(req.consumer, sizeof req.consumer, "%s", consumer);
    req.config.flags = flags;
    // Without values no attribute is sent, which input requests rely on. Bits go by position in
    // the list: lines "19,20" with values 2 start 19 low and 20 high, and the mask becomes (1 <<
    // 2) - 1 = 3 to cover both.
    if (!values.empty()) {
        req.config.num_attrs = 1;
        req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        req.config.attrs[0].attr.values = number(values);
        req.config.attrs[0].mask = (1ull << req.num_lines) - 1;
    }
    if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req) < 0)
        return -1;
    return req.fd;
}

// Maps the page(s) holding a 32-bit word at `address`, as a board program does.
uint8_t* map_word(uint32_t address, int* mem, size_t* length)
{
    // mmap needs a page-aligned offset, so the page start is mapped and the remainder added back
    // to the pointer. The length rounds up to whole pages: remainder 0 gives 4096, while 0xFFE
    // gives 8192 because the word crosses into the next page.
    uint32_t offset = address & 0xFFF;
    *length = (offset + 4 + 4095) & ~size_t{4095};
    *mem = open("/dev/mem", O_RDWR);
    if (*mem < 0)
        return nullptr;
    void* p = mmap(nullptr, *length, PROT_READ | PROT_WRITE, MAP_SHARED, *mem,
                   static_cast<off_t>(address & 0xFFFFF000u));
    // On failure nothing is left for the caller to release. On success the caller owns both the
    // mapping and *mem.
    if (p == MAP_FAILED) {
        close(*mem);
        return nullptr;
    }
    return static_cast<uint8_t*>(p) + offset;
}

// Takes two digits per byte without a prefix; a leftover single digit at the end is dropped, so
// "2A0" gives only 0x2A.
std::vector<uint8_t> hex_bytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// Runs one step and returns the text to print. Failures come back as text too, so later steps
// still run; descriptors opened here outlive the call through the variables at the top.
std::string step(const std::string& step_text)
{
    std::vector<std::string> f = fields(step_text);
    const std::string& op = f[0];
    // A missing argument reads as an empty string, so optional fields need no check of their own.
    auto arg = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    if (op == "open") {
        std::string mode = arg(2);
        // Anything other than "r" or "w", including no mode at all, opens read-write.
        int flags = mode == "r" ? O_RDONLY : mode == "w" ? O_WRONLY : O_RDWR;
        int fd = open(arg(1).c_str(), flags);
        if (fd < 0)
            return result(-1);
        fds.push_back(fd);
        return "fds[" + std::to_string(fds.size() - 1) + "]";
    }
    if (op == "close")
        return result(close(fd_at(arg(1))));
    if (op == "spi-setup") {
        int fd = fd_at(arg(1));
        uint32_t speed = 40000000;
        uint8_t mode = 0, bits = 8;
        // Each result is turned into text before the next ioctl, since that call could replace
        // errno. All three settings are tried even if the first fails.
        std::string r = result(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed));
        r += " " + result(ioctl(fd, SPI_IOC_WR_MODE, &mode));
        r += " " + result(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits));
        return r;
    }
    if (op == "spi-read") {
        int fd = fd_at(arg(1));
        uint32_t speed = 0;
        // The start values differ from what spi-setup writes, so if all three reads fail the line
        // shows "0 255 0".
        uint8_t mode = 0xFF, bits = 0;
        ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed);
        ioctl(fd, SPI_IOC_RD_MODE, &mode);
        ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits);
        return std::to_string(speed) + " " + std::to_string(mode) + " " + std::to_string(bits);
    }
    if (op == "xfer") {
        std::vector<spi_ioc_transfer> t;
        // Holds the bytes that the transfers point to, so it must live until the ioctl returns.
        std::vector<std::vector<uint8_t>> buffers;
        std::string lengths = arg(2);
        size_t start = 0;
        while (start < lengths.size()) {
            size_t end = lengths.find(',', start);
            if (end == std::string::npos)
                end = lengths.size();
            size_t n = number(lengths.substr(start, end - start));
            buffers.emplace_back(n);
            // A counting pattern makes the order visible; it wraps after 255, so byte 256 is 0
            // again.
            for (size_t k = 0; k < n; ++k)
                buffers.back()[k] = static_cast<uint8_t>(k);
            start = end + 1;
        }
        t.resize(buffers.size());
        std::memset(t.data(), 0, t.size() * sizeof t[0]);
        for (size_t k = 0; k < t.size(); ++k) {
            t[k].tx_buf = reinterpret_cast<uintptr_t>(buffers[k].data());
            t[k].len = static_cast<uint32_t>(buffers[k].size());
        }
        // The request number encodes the size of the transfer array, so it differs between one and
        // two transfers. On success spidev returns the total byte count: lengths 4,8 print 12.
        unsigned long request = t.size() == 1 ? SPI_IOC_MESSAGE(1) : SPI_IOC_MESSAGE(2);
        int r = ioctl(fd_at(arg(1)), request, t.data());
        return r < 0 ? result(r) : std::to_string(r);
    }
    if (op == "write") {
        std::vector<uint8_t> bytes(number(arg(2)), 0x5A);
        // Prints the count that write() reports, so a short write shows up as a smaller number.
        long r = write(fd_at(arg(1)), bytes.data(), bytes.size());
        return r < 0 ? result(-1) : std::to_string(r);
    }
    if (op == "req") {
        int fd = request(fd_at(arg(1)), arg(2), number(arg(3)), arg(4), "probe");
        if (fd < 0)
            return result(-1);
        // set, get and event take the index of this line descriptor; req and info take that of the
        // chip.
        fds.push_back(fd);
        return "fds[" + std::to_string(fds.size() - 1) + "]";
    }
    if (op == "set") {
        gpio_v2_line_values v;
        std::memset(&v, 0, sizeof v);
        // Bits and mask count positions in the request. BITS 1 with MASK 3 drives the first line
        // high and the second low; lines outside the mask keep their level.
        v.bits = number(arg(2));
        v.mask = number(arg(3));
        return result(ioctl(fd_at(arg(1)), GPIO_V2_LINE_SET_VALUES_IOCTL, &v));
    }
    if (op == "get") {
        gpio_v2_line_values v;
        std::memset(&v, 0, sizeof v);
        v.mask = number(arg(2));
        int r = ioctl(fd_at(arg(1)), GPIO_V2_LINE_GET_VALUES_IOCTL, &v);
        return r < 0 ? result(r) : std::to_string(v.bits);
    }
    if (op == "event") {
        pollfd watch{fd_at(arg(1)), POLLIN, 0};
        // std::stoi keeps the sign of -1, which poll() takes as waiting without a limit.
        const int ready = poll(&watch, 1, std::stoi(arg(2)));
        if (ready <= 0)
            return ready == 0 ? "none" : result(-1);
        // One read takes at most four events; further ones stay queued for the next event step.
        gpio_v2_line_event events[4];
        const ssize_t n = read(watch.fd, events, sizeof events);
        if (n < 0)
            return result(-1);
        std::string ids;
        // read() returns bytes, so dividing by the event size gives the number of events.
        for (ssize_t k = 0; k < n / static_cast<ssize_t>(sizeof events[0]); ++k)
            ids += std::string(k == 0 ? "" : ",") +
                   (events[k].id == GPIO_V2_LINE_EVENT_RISING_EDGE ? "rising" : "falling");
        return ids;
    }
    if (op == "info") {
        gpio_v2_line_info info;
        std::memset(&info, 0, sizeof info);
        info.offset = static_cast<uint32_t>(number(arg(2)));
        int r = ioctl(fd_at(arg(1)), GPIO_V2_GET_LINEINFO_IOCTL, &info);
        if (r < 0)
            return result(r);
        char text[96];
        std::snprintf(text, sizeof text, "consumer=\"%s\" flags=%" PRIX64, info.consumer,
                      static_cast<uint64_t>(info.flags));
        return text;
    }
    if (op == "poke" || op == "peek") {
        int mem = -1;
        size_t length = 0;
        uint8_t* word = map_word(static_cast<uint32_t>(number(arg(1))), &mem, &length);
        if (word == nullptr)
            return result(-1);
        // A poke prints the value it stored, without reading it back; a peek prints the value
        // loaded.
        uint32_t value = 0;
        if (op == "poke") {
            value = static_cast<uint32_t>(number(arg(2)));
            std::memcpy(word, &value, 4);
        } else {
            std::memcpy(&value, word, 4);
        }
        // Rounding down undoes the offset that map_word() added, because munmap needs the start of
        // the mapping.
        uintptr_t page = reinterpret_cast<uintptr_t>(word) & ~uintptr_t{4095};
        munmap(reinterpret_cast<void*>(page), length);
        close(mem);
        char text[16];
        std::snprintf(text, sizeof text, "%08X", value);
        return text;
    }
    if (op == "map") {
        int mem = open("/dev/mem", arg(1) == "r" ? O_RDONLY : O_RDWR);
        if (mem < 0)
            return result(-1);
        size_t length = number(arg(3));
        // Write access is requested even after a read-only open. Linux refuses a shared writable
        // mapping on such a descriptor with EACCES, so map:r reports that refusal.
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mem,
                       static_cast<off_t>(number(arg(2))));
        // The text is built before munmap and close, which could change errno.
        std::string r = p == MAP_FAILED ? result(-1) : "ok";
        if (p != MAP_FAILED)
            munmap(p, length);
        close(mem);
        return r;
    }
    if (op == "usleep")
        return result(usleep(static_cast<useconds_t>(number(arg(1)))));
    if (op == "nanosleep") {
        unsigned long long ns = number(arg(1));
        // tv_nsec must stay below one second, so 1500000000 splits into 1 s and 500000000 ns.
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        return result(nanosleep(&ts, nullptr));
    }
    if (op == "panel") {
        panel_spi = open("/dev/spidev0.0", O_WRONLY);
        int chip = open("/dev/gpiochip1", O_RDWR);
        uint32_t speed = 40000000;
        uint8_t mode = 0, bits = 8;
        ioctl(panel_spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed);
        ioctl(panel_spi, SPI_IOC_WR_MODE, &mode);
        ioctl(panel_spi, SPI_IOC_WR_BITS_PER_WORD, &bits);
        // Both lines are requested as outputs starting high, so RST is not pulled low before a
        // reset step. If the chip failed to open, both requests fail and the step prints "failed".
        panel_dc = request(chip, "20", GPIO_V2_LINE_FLAG_OUTPUT, "1", "probe");
        panel_rst = request(chip, "19", GPIO_V2_LINE_FLAG_OUTPUT, "1", "probe");
        return panel_spi >= 0 && panel_dc >= 0 && panel_rst >= 0 ? "ok" : "failed";
    }
    if (op == "reset") {
        // Driving high first guarantees a falling edge even after rst:0.
        set_line(panel_rst, 1);
        usleep(10000);
        set_line(panel_rst, 0);
        usleep(10000);
        set_line(panel_rst, 1);
        usleep(150000);
        return "ok";
    }
    if (op == "rst") {
        set_line(panel_rst, static_cast<int>(number(arg(1))));
        return "ok";
    }
    if (op == "c") {
        // DC must be set before the bytes go out, since it tells the panel how to take them. Each
        // of c, d and fill sets its own level and does not rely on the step before.
        set_line(panel_dc, 0);
        // Parsed as base 16 because the steps give bare digits: number() would read "2C" as 2.
        uint8_t byte = static_cast<uint8_t>(std::strtoul(arg(1).c_str(), nullptr, 16));
        return result(spi_send(panel_spi, &byte, 1));
    }
    if (op == "d") {
        set_line(panel_dc, 1);
        std::vector<uint8_t> bytes = hex_bytes(arg(1));
        return result(spi_send(panel_spi, bytes.data(), bytes.size()));
    }
    if (op == "fill") {
        set_line(panel_dc, 1);
        size_t count = number(arg(1));
        auto colour = static_cast<uint16_t>(std::strtoul(arg(2).c_str(), nullptr, 16));
        std::vector<uint8_t> bytes(count * 2);
        for (size_t k = 0; k < count; ++k) {
            // Each pixel goes out high byte first: F800 becomes F8 00.
            bytes[2 * k] = static_cast<uint8_t>(colour >> 8);
            bytes[2 * k + 1] = static_cast<uint8_t>(colour);
        }
        // spidev limits the size of a message, 4096 bytes by default, so the pixels are sent in
        // pieces: 3000 pixels are 6000 bytes, sent as 4096 and 1904. An even piece size keeps both
        // bytes of a pixel together.
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            size_t n = bytes.size() - at < 4096 ? bytes.size() - at : 4096;
            if (spi_send(panel_spi, bytes.data() + at, n) < 0)
                return result(-1);
        }
        return "ok";
    }
    if (op == "alloc") {
        // The nothrow form returns null when memory runs out, so the step can print "failed"
        // instead of ending the program with an exception.
        auto* p = new (std::nothrow) uint8_t[number(arg(1))];
        std::string r = p != nullptr ? "ok" : "failed";
        delete[] p;
        return r;
    }
    return "unknown step";
}

}  // namespace
}  // namespace boardsim_test

// Steps run in argument order and share state, so an open must come before the steps that use its
// index. The exit status is 0 even when steps fail; callers have to read the printed lines.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("%s -> %s\n", argv[i], boardsim_test::step(argv[i]).c_str());
    return 0;
}
