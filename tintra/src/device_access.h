// SPI and GPIO line access on descriptors the caller holds: SPI set-up and
// chunked writes, and single-line GPIO v2 requests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tintra {

// The SPI device's own transfer buffer is its module parameter bufsiz, 4096
// bytes by default and often raised; a longer transfer is refused, so writes
// go out in chunks of at most the size the parameter file gives.
inline constexpr std::uint32_t spi_default_transfer = 4096;
inline constexpr const char* spidev_bufsiz_path = "/sys/module/spidev/parameters/bufsiz";

// An SPI device open for writing, and the longest transfer its driver takes.
struct SpiDevice {
    int fd = -1;
    std::uint32_t transfer_size = spi_default_transfer;
};

// The parameter file's text as a transfer size: a decimal number from 1 to
// 2^32 - 1 with at most a newline after it; else spi_default_transfer.
std::uint32_t parse_bufsiz(std::string_view text);

// The transfer size that spidev's bufsiz parameter file gives, or
// spi_default_transfer when it cannot be read.
std::uint32_t spi_read_bufsiz();

// Opens `path` write-only. Returns the descriptor, or -1 with errno set.
int spi_open(const char* path);

// Sets the clock of at most `speed_hz` (the controller takes the fastest it
// can make up to that), mode 0 and 8 bits per word on the SPI device open
// on `spi_fd`, in this order, stopping at the first refusal. Returns 0, or
// -1 with errno set.
int spi_set_up(int spi_fd, std::uint32_t speed_hz);

// Sends the bytes on `spi` in transfers of at most its transfer size.
// Returns 0, or -1 after reporting the failed transfer; chunks already sent
// stay sent.
int spi_write_all(const SpiDevice& spi, std::span<const std::uint8_t> bytes);

// Requests line `line` of the chip open on `chip_fd` as an output that drives
// high from the moment it is granted. Returns the line descriptor, or -1
// after reporting the refusal.
int gpio_request_output(int chip_fd, unsigned line);

// Requests line `line` of the chip open on `chip_fd` as a plain input (no
// bias, no inversion, no edge events). Returns the line descriptor, or -1
// with errno set; the caller reports.
int gpio_request_input(int chip_fd, unsigned line);

// Which edge of the raw level a key's press is: falling for a key that
// pulls its line low, rising for one that drives it high.
enum class KeyEdge {
    falling,
    rising,
};

// Requests line `line` as an input with events on `edge` alone, the bias
// flag `bias_flag` (0: none) and, when `debounce_us` is above 0, the
// kernel's debounce of that period; never inverted (no active-low flag), so
// levels and edges are the raw ones. Returns the line descriptor, or -1
// with errno set; the caller reports.
int gpio_request_key(int chip_fd, unsigned line, KeyEdge edge, std::uint64_t bias_flag,
                     std::uint32_t debounce_us);

// Waits up to `timeout_ms` (-1: no limit) for events on the requested line
// and reads those that came. Returns 1 when one of them is an `edge`, 0
// when none is or the time ran out first (`timed_out` says which), -1 with
// errno set on a failure.
int gpio_wait_edge(int line_fd, KeyEdge edge, int timeout_ms, bool& timed_out);

// Drives the requested line to `value` (0 or 1); a refusal is reported and
// otherwise ignored.
void gpio_set_value(int line_fd, int value);

// Reads the raw level of the requested line: 0 or 1, or -1 with errno set.
int gpio_get_value(int line_fd);

}  // namespace tintra
