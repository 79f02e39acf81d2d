// /dev/spidev0.0: the set-up requests and full-duplex messages of the spidev
// driver. Every byte sent reaches the panel together with the DC level of
// the moment, and the tally of its picture; a message longer than the
// driver's buffer is refused with EMSGSIZE before anything is sent, as
// spidev does.
#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"

namespace boardsim {
namespace {

// Sets errno and returns -1, so that a refusal fits in one return statement and reaches the
// program in the form of a failed ioctl.
int fail(int error)
{
    errno = error;
    return -1;
}

// The common part of the write requests: it asks for an injected fault of the given kind, then
// notes the value, with the error if there is one. A non-zero result means errno is set and the
// caller must leave the board's stored setting as it was.
int set_up(int fd, const char* kind, const char* what, unsigned value)
{
    if (int error = injected_fault(kind); error != 0) {
        note("spi fd %d %s %u -> %s", fd, what, value, errno_name(error).c_str());
        return fail(error);
    }
    note("spi fd %d %s %u", fd, what, value);
    return 0;
}

void note_transfer(const spi_ioc_transfer& t, const uint8_t* bytes, int dc)
{
    Board& b = board();
    std::string line = "spi dc=" + std::to_string(dc) + " len " + std::to_string(t.len) + ":";
    // A limit of 0 shows the whole transfer. With a limit of 16, a 4096-byte transfer shows 16
    // bytes and then " ...".
    size_t shown = b.trace_bytes == 0 || t.len <= b.trace_bytes ? t.len : b.trace_bytes;
    char hex[4];
    for (size_t i = 0; i < shown; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", bytes != nullptr ? bytes[i] : 0);
        line += hex;
    }
    if (shown < t.len)
        line += " ...";
    if (t.speed_hz != 0)
        line += " speed=" + std::to_string(t.speed_hz);
    if (t.bits_per_word != 0)
        line += " bits=" + std::to_string(t.bits_per_word);
    if (t.delay_usecs != 0)
        line += " delay=" + std::to_string(t.delay_usecs) + "us";
    if (t.cs_change != 0)
        line += " cs-change";
    if (t.rx_buf != 0)
        line += " rx";
    note("%s", line.c_str());
}

// The size, an injected fault and the total length are settled before the first transfer is noted
// or sent, so a refused message leaves the panel, the clock and the tally as they were. On success
// the result is the number of bytes in the whole message.
int message(int fd, unsigned long request, void* arg)
{
    Board& b = board();
    // The request number itself carries the size of the transfer array: twice
    // sizeof(spi_ioc_transfer) gives a count of 2.
    size_t size = _IOC_SIZE(request);
    if (size == 0 || size % sizeof(spi_ioc_transfer) != 0)
        return fail(EINVAL);
    size_t count = size / sizeof(spi_ioc_transfer);
    std::vector<spi_ioc_transfer> transfers(count);
    std::memcpy(transfers.data(), arg, size);
    if (int error = injected_fault("spi-transfer"); error != 0) {
        note("spi fd %d message of %zu transfer(s) -> %s", fd, count, errno_name(error).c_str());
        return fail(error);
    }
    // The lengths are 32-bit, so the sum is kept in 64 bits and cannot wrap round to pass the
    // limit below.
    uint64_t total = 0;
    for (const spi_ioc_transfer& t : transfers)
        total += t.len;
    if (total > b.spi_bufsiz) {
        note("spi fd %d message of %llu bytes -> EMSGSIZE", fd,
             static_cast<unsigned long long>(total));
        return fail(EMSGSIZE);
    }
    for (const spi_ioc_transfer& t : transfers) {
        const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.tx_buf));
        int dc = wire_level(b.dc);
        // Announced before note_transfer, so that whatever the panel notes now stands in the trace
        // ahead of this transfer's own line. An empty transfer brings no command byte and
        // announces nothing.
        if (dc == 0 && t.len != 0)
            panel_command_coming();
        note_transfer(t, tx, dc);
        if (t.rx_buf != 0)
            std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(t.rx_buf)), 0, t.len);
        const uint32_t speed = t.speed_hz != 0 ? t.speed_hz : b.spi_speed;
        if (tx != nullptr) {
            spi_send({tx, t.len}, speed);
        } else {
            // Without a send buffer the bus still clocks out zeros, the same 00 bytes that
            // note_transfer printed, so the panel and the tally see the full length.
            std::vector<uint8_t> zeros(t.len);
            spi_send(zeros, speed);
        }
        // The delay moves the board's clock; nothing sleeps here.
        b.clock_us += t.delay_usecs;
    }
    return static_cast<int>(total);
}

}  // namespace

// A null argument is refused up front because the requests below copy through it. A new speed,
// mode or word size is stored after set_up has succeeded, so an injected fault keeps the old one.
int spi_ioctl(int fd, unsigned long request, void* arg)
{
    Board& b = board();
    if (arg == nullptr)
        return fail(EFAULT);
    switch (request) {
    case SPI_IOC_WR_MAX_SPEED_HZ: {
        uint32_t speed = 0;
        std::memcpy(&speed, arg, sizeof speed);
        if (set_up(fd, "spi-speed", "max-speed", speed) != 0)
            return -1;
        b.spi_speed = speed;
        return 0;
    }
    case SPI_IOC_WR_MODE: {
        uint8_t mode = 0;
        std::memcpy(&mode, arg, sizeof mode);
        if (set_up(fd, "spi-mode", "mode", mode) != 0)
            return -1;
        b.spi_mode = mode;
        return 0;
    }
    case SPI_IOC_WR_MODE32: {
        uint32_t mode = 0;
        std::memcpy(&mode, arg, sizeof mode);
        if (set_up(fd, "spi-mode", "mode32", mode) != 0)
            return -1;
        b.spi_mode = static_cast<uint8_t>(mode);
        return 0;
    }
    case SPI_IOC_WR_BITS_PER_WORD: {
        uint8_t bits = 0;
        std::memcpy(&bits, arg, sizeof bits);
        if (set_up(fd, "spi-bits", "bits-per-word", bits) != 0)
            return -1;
        // the controller moves 8-, 16- and 32-bit words; 0 means 8
        if (bits != 0 && bits != 8 && bits != 16 && bits != 32)
            return fail(EINVAL);
        b.spi_bits = bits == 0 ? 8 : bits;
        return 0;
    }
    case SPI_IOC_WR_LSB_FIRST: {
        uint8_t lsb = 0;
        std::memcpy(&lsb, arg, sizeof lsb);
        note("spi fd %d lsb-first %u", fd, lsb);
        return 0;
    }
    case SPI_IOC_RD_MAX_SPEED_HZ: std::memcpy(arg, &b.spi_speed, sizeof b.spi_speed); return 0;
    case SPI_IOC_RD_MODE: std::memcpy(arg, &b.spi_mode, sizeof b.spi_mode); return 0;
    case SPI_IOC_RD_BITS_PER_WORD: std::memcpy(arg, &b.spi_bits, sizeof b.spi_bits); return 0;
    default: break;
    }
    // Matched by type, number and direction instead of a case label, because the size field, and
    // with it the whole request value, changes with the number of transfers.
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 &&
        _IOC_DIR(request) == _IOC_WRITE)
        return message(fd, request, arg);
    note("ioctl fd %d (spi) request 0x%08lX -> ENOTTY", fd, request);
    return fail(ENOTTY);
}

// A command byte can end the memory write before it (a picture): it is
// counted after the panel took it, so that it goes to the next picture's
// tally; a pixel byte that fills the window, before.
void spi_send(std::span<const uint8_t> bytes, uint32_t speed_hz)
{
    Board& b = board();
    int dc = wire_level(b.dc);
    // This marks the transfer as begun; bus_byte counts it with its first byte. An empty span
    // therefore adds no transfer, and a command that ends a picture takes its transfer's cost
    // along into the next tally.
    bus_transfer_begins(speed_hz);
    for (uint8_t byte : bytes) {
        if (dc == 0) {
            panel_take_byte(byte, dc);
            bus_byte();
        } else {
            bus_byte();
            panel_take_byte(byte, dc);
        }
    }
}

}  // namespace boardsim
