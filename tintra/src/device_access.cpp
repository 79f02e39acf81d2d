/*
 * Wraps the spidev and GPIO v2 ioctls behind small functions that work on descriptors owned by the
 * caller. For SPI, the device is opened, set up once, and then written in chunks whose limit comes
 * from spi_read_bufsiz. For GPIO, a request on a chip descriptor yields a separate line
 * descriptor, and the wait, set and get functions take that one, not the chip's. spi_write_all,
 * gpio_request_output and gpio_set_value report their own failures, while the other device calls
 * leave errno or a default value to the caller.
 */
#include "device_access.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "report.h"

namespace tintra {

// The request numbers encode the structure sizes, so they only match the
// board's kernel when the structures have the same layout on every target.
static_assert(SPI_IOC_WR_MAX_SPEED_HZ == 0x40046B04);
static_assert(SPI_IOC_WR_MODE == 0x40016B01);
static_assert(SPI_IOC_WR_BITS_PER_WORD == 0x40016B03);
static_assert(SPI_IOC_MESSAGE(1) == 0x40206B00);
// The size sits in the middle of the number: 0xC250B407 carries 0x250, which is the 592 bytes
// asserted for gpio_v2_line_request below.
static_assert(GPIO_V2_GET_LINE_IOCTL == 0xC250B407);
static_assert(GPIO_V2_LINE_SET_VALUES_IOCTL == 0xC010B40F);
static_assert(GPIO_V2_LINE_GET_VALUES_IOCTL == 0xC010B40E);
static_assert(sizeof(spi_ioc_transfer) == 32);
static_assert(sizeof(gpio_v2_line_request) == 592);
static_assert(sizeof(gpio_v2_line_values) == 16);
static_assert(GPIO_V2_LINE_FLAG_INPUT == 4 && GPIO_V2_LINE_FLAG_OUTPUT == 8);
static_assert(GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES == 2);
static_assert(GPIO_V2_LINE_ATTR_ID_DEBOUNCE == 3);
static_assert(GPIO_V2_LINE_FLAG_EDGE_RISING == 0x10 && GPIO_V2_LINE_FLAG_EDGE_FALLING == 0x20);
static_assert(GPIO_V2_LINE_FLAG_BIAS_PULL_UP == 0x100 &&
              GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN == 0x200 &&
              GPIO_V2_LINE_FLAG_BIAS_DISABLED == 0x400);
static_assert(GPIO_V2_LINE_EVENT_RISING_EDGE == 1 && GPIO_V2_LINE_EVENT_FALLING_EDGE == 2);
static_assert(sizeof(gpio_v2_line_event) == 48);

namespace {

constexpr std::uint8_t spi_mode = SPI_MODE_0;  // clock idle low, leading edge
constexpr std::uint8_t spi_bits_per_word = 8;

constexpr char consumer_label[] = "tintra";
// sizeof counts the terminator, so the copy in make_line_request both ends the name and stays
// inside the consumer field.
static_assert(sizeof(consumer_label) <= GPIO_MAX_NAME_SIZE);

// A zeroed one-line request for `line` with the given flags and no attributes.
gpio_v2_line_request make_line_request(unsigned line, std::uint64_t flags)
{
    gpio_v2_line_request request;
    // The kernel refuses a request whose padding is not zero, so the whole structure is cleared
    // before any field is set.
    std::memset(&request, 0, sizeof request);
    request.offsets[0] = line;
    request.num_lines = 1;
    std::memcpy(request.consumer, consumer_label, sizeof consumer_label);
    request.config.flags = flags;
    return request;
}

}  // namespace

int spi_open(const char* path)
{
    return open(path, O_WRONLY);
}

int spi_set_up(int spi_fd, std::uint32_t speed_hz)
{
    // The ioctls take pointers, hence the local copies. Settings made before a refusal stay in
    // force on the device.
    std::uint32_t speed = speed_hz;
    std::uint8_t mode = spi_mode;
    std::uint8_t bits = spi_bits_per_word;
    if (ioctl(spi_fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0)
        return -1;
    if (ioctl(spi_fd, SPI_IOC_WR_MODE, &mode) < 0)
        return -1;
    if (ioctl(spi_fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0)
        return -1;
    return 0;
}

std::uint32_t parse_bufsiz(std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    // Ten digits are enough for 4294967295 and keep the 64-bit sum from overflowing. "4096" and a
    // newline gives 4096, while "4294967296" passes here and is refused by the range check below.
    if (text.empty() || text.size() > 10)
        return spi_default_transfer;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return spi_default_transfer;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0 || value > 0xFFFFFFFFu)
        return spi_default_transfer;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t spi_read_bufsiz()
{
    const int fd = open(spidev_bufsiz_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return spi_default_transfer;
    // The file is one short line; one read takes it whole.
    char text[32];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n <= 0)
        return spi_default_transfer;
    // read adds no terminator, so the text is passed on with its length.
    return parse_bufsiz({text, static_cast<std::size_t>(n)});
}

int spi_write_all(const SpiDevice& spi, std::span<const std::uint8_t> bytes)
{
    // With a transfer size of 4096, 10000 bytes go out as 4096, 4096 and 1808. The transfer size
    // must be above 0, or the span would never shrink; parse_bufsiz gives no 0.
    while (!bytes.empty()) {
        const std::size_t chunk =
            bytes.size() < spi.transfer_size ? bytes.size() : spi.transfer_size;
        // Only the transmit buffer and length are set: the open-time speed and
        // word size apply, and chip select is released after the transfer.
        spi_ioc_transfer transfer;
        std::memset(&transfer, 0, sizeof transfer);
        // The field is a 64-bit integer on every target, so the pointer is converted to a number.
        // The bytes are not copied here and must stay valid until the ioctl returns.
        transfer.tx_buf = reinterpret_cast<std::uintptr_t>(bytes.data());
        transfer.len = static_cast<std::uint32_t>(chunk);
        if (ioctl(spi.fd, SPI_IOC_MESSAGE(1), &transfer) < 0) {
            report_errno("spi transfer failed");
            return -1;
        }
        bytes = bytes.subspan(chunk);
    }
    return 0;
}

int gpio_request_output(int chip_fd, unsigned line)
{
    gpio_v2_line_request request = make_line_request(line, GPIO_V2_LINE_FLAG_OUTPUT);
    // Bit 0 of the output-values attribute drives the one line high at once.
    request.config.num_attrs = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = 1;
    // Bits in the mask and in the values count the lines of this request, not the chip's offsets,
    // so bit 0 is right for any `line`.
    request.config.attrs[0].mask = 1;
    if (ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
        report_errno("gpio request failed");
        return -1;
    }
    // The kernel fills in `fd` when it grants the request; the caller owns it and closes it to
    // release the line.
    return request.fd;
}

int gpio_request_input(int chip_fd, unsigned line)
{
    gpio_v2_line_request request = make_line_request(line, GPIO_V2_LINE_FLAG_INPUT);
    if (ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0)
        return -1;
    return request.fd;
}

int gpio_request_key(int chip_fd, unsigned line, KeyEdge edge, std::uint64_t bias_flag,
                     std::uint32_t debounce_us)
{
    const std::uint64_t edge_flag =
        edge == KeyEdge::rising ? GPIO_V2_LINE_FLAG_EDGE_RISING : GPIO_V2_LINE_FLAG_EDGE_FALLING;
    gpio_v2_line_request request =
        make_line_request(line, GPIO_V2_LINE_FLAG_INPUT | edge_flag | bias_flag);
    // Without a debounce period num_attrs stays 0, and the kernel gets no debounce attribute at
    // all.
    if (debounce_us > 0) {
        request.config.num_attrs = 1;
        request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
        request.config.attrs[0].attr.debounce_period_us = debounce_us;
        request.config.attrs[0].mask = 1;
    }
    if (ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0)
        return -1;
    return request.fd;
}

int gpio_wait_edge(int line_fd, KeyEdge edge, int timeout_ms, bool& timed_out)
{
    const std::uint32_t wanted =
        edge == KeyEdge::rising ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
    // Set on each call, so a value left from an earlier wait cannot be mistaken for a timeout. The
    // limit covers this one poll: a caller that waits again after a 0 without a timeout has to
    // work out the time left itself.
    timed_out = false;
    pollfd watch{line_fd, POLLIN, 0};
    const int ready = poll(&watch, 1, timeout_ms);
    if (ready < 0)
        return -1;
    if (ready == 0) {
        timed_out = true;
        return 0;
    }
    // Every event that came is read; the line's queue holds records of a
    // fixed size, so a read never splits one.
    gpio_v2_line_event events[16];
    // One call takes up to 16 records; further ones stay queued and make the next poll return at
    // once. Records read along with a match are dropped.
    const ssize_t n = read(line_fd, events, sizeof events);
    if (n < 0)
        return -1;
    // The byte count gives the number of records: 96 bytes are two events of 48.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
        if (events[i].id == wanted)
            return 1;
    }
    return 0;
}

void gpio_set_value(int line_fd, int value)
{
    gpio_v2_line_values values;
    values.bits = static_cast<std::uint64_t>(value);
    // Bit 0 is the request's only line, so just the lowest bit of `value` counts.
    values.mask = 1;
    if (ioctl(line_fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0)
        report_errno("gpio set failed");
}

int gpio_get_value(int line_fd)
{
    gpio_v2_line_values values;
    values.bits = 0;
    values.mask = 1;
    if (ioctl(line_fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0)
        return -1;
    // A failed ioctl has already returned -1, so the result here is 0 or 1 and cannot be taken for
    // an error.
    return static_cast<int>(values.bits & 1);
}

}  // namespace tintra
