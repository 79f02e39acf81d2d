// SPI and GPIO line access: the process-wide descriptors, SPI set-up and
// chunked writes, and single-line GPIO v2 requests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tintra {

// Process-wide descriptors, -1 until opened. None is ever closed: the lines
// keep their requested state until the process ends.
extern int spi_fd;
extern int dc_chip_fd;
extern int rst_chip_fd;
extern int dc_line_fd;
extern int rst_line_fd;
extern int bl_line_fd;

inline constexpr const char* spi_device_path = "/dev/spidev0.0";

// The SPI device's own transfer buffer is its module parameter bufsiz, 4096
// bytes by default and often raised; a longer transfer is refused, so writes
// go out in chunks of at most spi_transfer_size bytes.
inline constexpr std::uint32_t spi_default_transfer = 4096;
inline constexpr const char* spidev_bufsiz_path = "/sys/module/spidev/parameters/bufsiz";
extern std::uint32_t spi_transfer_size;  // spi_default_transfer until spi_read_bufsiz

// The parameter file's text as a transfer size: a decimal number from 1 to
// 2^32 - 1 with at most a newline after it; else spi_default_transfer.
std::uint32_t parse_bufsiz(std::string_view text);

// Sets spi_transfer_size from spidev's bufsiz parameter file, or to
// spi_default_transfer when it cannot be read.
void spi_read_bufsiz();

// Opens `path` write-only into spi_fd. Returns 0, or -1 with errno set.
int spi_open(const char* path);

// Sets mode 0, 8 bits per word and 40 MHz on spi_fd, in this order, stopping
// at the first refusal. Returns 0, or -1 with errno set.
int spi_set_up();

// Sends the bytes on spi_fd in transfers of at most spi_transfer_size bytes.
// Returns 0, or -1 after reporting the failed transfer; chunks already sent
// stay sent.
int spi_write_all(std::span<const std::uint8_t> bytes);

// Requests line `line` of the chip open on `chip_fd` as an output that drives
// high from the moment it is granted. Returns the line descriptor, or -1
// after reporting the refusal.
int gpio_request_output(int chip_fd, unsigned line);

// Requests line `line` of the chip open on `chip_fd` as a plain input (no
// bias, no inversion, no edge events). Returns the line descriptor, or -1
// with errno set; the caller reports.
int gpio_request_input(int chip_fd, unsigned line);

// Requests line `line` as an input with falling-edge events, the bias flag
// `bias_flag` (0: none) and, when `debounce_us` is above 0, the kernel's
// debounce of that period. Returns the line descriptor, or -1 with errno
// set; the caller reports.
int gpio_request_key(int chip_fd, unsigned line, std::uint64_t bias_flag, std::uint32_t debounce_us);

// Waits up to `timeout_ms` (-1: no limit) for events on the requested line
// and reads those that came. Returns 1 when one of them is a falling edge,
// 0 when none is or the time ran out first (`timed_out` says which), -1
// with errno set on a failure.
int gpio_wait_falling_edge(int line_fd, int timeout_ms, bool& timed_out);

// Drives the requested line to `value` (0 or 1); a refusal is reported and
// otherwise ignored.
void gpio_set_value(int line_fd, int value);

// Reads the raw level of the requested line: 0 or 1, or -1 with errno set.
int gpio_get_value(int line_fd);

}  // namespace tintra
