#include "key_wait.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "device_access.h"
#include "report.h"

namespace tintra {

namespace {

// Pages are taken as 4096 bytes; the system is not asked.
constexpr std::uint32_t page_size = 4096;
constexpr std::uint32_t page_mask = page_size - 1;

constexpr useconds_t settle_us = 100000;  // after the input request
constexpr useconds_t poll_us = 50000;     // between reads of a released key

}  // namespace

std::size_t poke_map_length(std::uint32_t offset)
{
    return (static_cast<std::size_t>(offset) + 4 + page_mask) / page_size * page_size;
}

int poke_register(std::uint32_t address, std::uint32_t value)
{
    const std::uint32_t offset = address & page_mask;
    const std::uint32_t page_base = address & ~page_mask;
    const std::size_t length = poke_map_length(offset);

    const int mem_fd = open("/dev/mem", O_RDWR);
    if (mem_fd < 0) {
        report_errno("/dev/mem not available");
        return -1;
    }
    // A 64-bit offset: on the 32-bit board a plain off_t would turn physical
    // addresses from 2 GiB up into negative offsets that mmap refuses.
    void* mapping = mmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mem_fd,
                           static_cast<off64_t>(page_base));
    if (mapping == MAP_FAILED) {
        report_errno("/dev/mem mmap of 0x%08X failed", static_cast<unsigned>(address));
        close(mem_fd);
        return -1;
    }
    auto* target = static_cast<unsigned char*>(mapping) + offset;
    if (offset % 4 == 0) {
        // One 32-bit store, as a device register expects.
        *reinterpret_cast<volatile std::uint32_t*>(target) = value;
    } else {
        // The address is used as given; an unaligned store cannot be one
        // aligned word, so the bytes go out as the compiler chooses.
        std::memcpy(target, &value, sizeof value);
    }
    munmap(mapping, length);
    close(mem_fd);
    return 0;
}

namespace {

std::uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// The key's chip and the line requested on it, passed to the wait that
// follows the request; the wait closes them.
struct KeyLine {
    int chip_fd = -1;
    int line_fd = -1;
};

// The raw level of a pressed key: 0 for one that pulls its line low, 1 for
// an active-high one.
int pressed_level(const KeyLineOptions& options)
{
    return options.active_high ? 1 : 0;
}

KeyEdge press_edge(const KeyLineOptions& options)
{
    return options.active_high ? KeyEdge::rising : KeyEdge::falling;
}

// The line was requested with edge events: pressed when it reads the
// pressed level after the settling time (a key held down from the start) or
// when the press's edge comes; exit_key_timeout when the time-out ends
// first. Closes the line and the chip.
int wait_for_edge(const KeyLine& key, const KeyLineOptions& options)
{
    // The time-out counts from the request; the settling time is part of it.
    const std::uint64_t deadline = monotonic_ms() + options.timeout_ms;
    usleep(settle_us);
    int status = exit_ok;
    const int level = gpio_get_value(key.line_fd);
    if (level < 0) {
        report_errno("gpio read failed");
        status = exit_device_failure;
    }
    while (status == exit_ok && level != pressed_level(options)) {
        int wait_ms = -1;
        if (options.has_timeout) {
            const std::uint64_t now = monotonic_ms();
            wait_ms = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        bool timed_out = false;
        const int pressed = gpio_wait_edge(key.line_fd, press_edge(options), wait_ms, timed_out);
        if (pressed < 0 && errno == EINTR)
            continue;
        if (pressed < 0) {
            report_errno("gpio event wait failed");
            status = exit_device_failure;
        } else if (pressed == 1) {
            break;
        } else if (timed_out) {
            status = exit_key_timeout;
        }
    }
    close(key.line_fd);
    close(key.chip_fd);
    return status;
}

// The line was requested as a plain input: its raw level is read after the
// settling time and then every poll_us until it is the pressed level, with
// no time-out. Closes the line and the chip once the key is pressed; a
// failed read closes the line alone, and the chip's descriptor lives on to
// the process's end.
int poll_until_pressed(const KeyLine& key, const KeyLineOptions& options)
{
    usleep(settle_us);
    for (;;) {
        const int level = gpio_get_value(key.line_fd);
        if (level < 0) {
            report_errno("gpio read failed");
            close(key.line_fd);
            return exit_device_failure;
        }
        if (level == pressed_level(options))
            break;
        usleep(poll_us);
    }
    close(key.line_fd);
    close(key.chip_fd);
    return exit_ok;
}

}  // namespace

int run_key_wait(const KeyWaitRequest& request, const KeyLineOptions& options)
{
    for (std::size_t i = 0; i < request.poke_count; ++i) {
        if (poke_register(request.pokes[i].address, request.pokes[i].value) != 0)
            return exit_device_failure;
    }

    KeyLine key;
    key.chip_fd = open(request.chip_path, O_RDWR);
    if (key.chip_fd < 0) {
        report_errno("%s not available", request.chip_path);
        return exit_device_failure;
    }
    key.line_fd = options.edge_wait
                      ? gpio_request_key(key.chip_fd, request.line, press_edge(options),
                                         options.bias_flag, options.debounce_ms * 1000)
                      : gpio_request_input(key.chip_fd, request.line);
    if (key.line_fd < 0) {
        report_errno("gpio input request failed");
        close(key.chip_fd);
        return exit_device_failure;
    }
    return options.edge_wait ? wait_for_edge(key, options) : poll_until_pressed(key, options);
}

}  // namespace tintra
