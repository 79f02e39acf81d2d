#include "key_wait.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "command_line.h"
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

namespace {

// A number as a register or line argument is written: its sign and its
// magnitude, at most 2^32 - 1.
struct SignedNumber {
    bool negative;
    std::uint32_t magnitude;
};

// strtoul's automatic base after optional leading white space and one
// optional sign; empty unless the text is wholly that number and its
// magnitude fits in 32 bits.
std::optional<SignedNumber> parse_whole_number(const char* text)
{
    const char* digits = text;
    while (std::isspace(static_cast<unsigned char>(*digits)))
        ++digits;
    bool negative = false;
    if (*digits == '+' || *digits == '-') {
        negative = *digits == '-';
        ++digits;
    }
    // A digit must follow: strtoull would skip blanks and take a sign here
    // ("- 1", "--1"), and empty text or a bare sign holds no number at all.
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return std::nullopt;
    // strtoul's automatic base, picked here and passed on, so that no C
    // library's further prefixes (C23's "0b") are taken.
    int base = 10;
    if (digits[0] == '0')
        base = digits[1] == 'x' || digits[1] == 'X' ? 16 : 8;
    char* end = nullptr;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits, &end, base);
    // Every character must belong to the number. A typo ("0x3F20000O" with
    // the letter O, "12junk", "0x" alone, "08" in octal) would otherwise
    // stand for the number before it, or for 0.
    if (*end != '\0')
        return std::nullopt;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return std::nullopt;
    return SignedNumber{negative, static_cast<std::uint32_t>(magnitude)};
}

}  // namespace

std::optional<std::uint32_t> parse_register_number(const char* text)
{
    const std::optional<SignedNumber> number = parse_whole_number(text);
    if (!number)
        return std::nullopt;
    return number->negative ? static_cast<std::uint32_t>(0u - number->magnitude)
                            : number->magnitude;
}

std::optional<unsigned> parse_line_argument(const char* text)
{
    const std::optional<SignedNumber> number = parse_whole_number(text);
    // "-0" is line 0; any other negative number is no line (and must not
    // wrap around to one as a register value does).
    if (!number || number->magnitude > max_line || (number->negative && number->magnitude != 0))
        return std::nullopt;
    return number->magnitude;
}

namespace {

// A decimal number of milliseconds up to `limit`, digits only.
std::optional<std::uint32_t> parse_milliseconds(const char* text, std::uint32_t limit)
{
    std::uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool is_set(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

}  // namespace

KeyLineChoice parse_key_line_options(const char* bias, const char* debounce, const char* timeout)
{
    KeyLineChoice choice;
    KeyLineOptions& options = choice.options;
    auto refuse = [&choice](const char* variable, const char* value) {
        choice.bad_variable = variable;
        choice.bad_value = value;
        return choice;
    };
    if (is_set(bias)) {
        const std::string_view name = bias;
        if (name == "pull-up")
            options.bias_flag = GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
        else if (name == "pull-down")
            options.bias_flag = GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
        else if (name == "disabled")
            options.bias_flag = GPIO_V2_LINE_FLAG_BIAS_DISABLED;
        else
            return refuse("TINTRA_KEY_BIAS", bias);
        options.edge_wait = true;
    }
    if (is_set(debounce)) {
        const std::optional<std::uint32_t> ms = parse_milliseconds(debounce, max_debounce_ms);
        if (!ms)
            return refuse("TINTRA_KEY_DEBOUNCE_MS", debounce);
        options.debounce_ms = *ms;
        options.edge_wait = true;
    }
    if (is_set(timeout)) {
        const std::optional<std::uint32_t> ms = parse_milliseconds(timeout, max_timeout_ms);
        if (!ms)
            return refuse("TINTRA_KEY_TIMEOUT_MS", timeout);
        options.timeout_ms = *ms;
        options.has_timeout = true;
        options.edge_wait = true;
    }
    return choice;
}

KeyWaitArgs parse_key_wait_args(std::span<const char* const> args)
{
    KeyWaitArgs parsed;
    if (args.size() < 2) {
        parsed.error = KeyWaitArgError::usage;
        return parsed;
    }
    parsed.request.chip_path = args[0];

    // A line that is not wholly a number is refused like a register
    // argument: "abc" or "17x" would otherwise wait on line 0 or 17.
    const std::optional<unsigned> line = parse_line_argument(args[1]);
    if (!line) {
        parsed.error = KeyWaitArgError::bad_line;
        parsed.offending = args[1];
        return parsed;
    }
    parsed.request.line = *line;

    const std::span<const char* const> registers = args.subspan(2);
    if (registers.size() % 2 != 0 || registers.size() > 2 * max_register_pokes) {
        parsed.error = KeyWaitArgError::pairs;
        return parsed;
    }
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const std::optional<std::uint32_t> number = parse_register_number(registers[i]);
        if (!number) {
            parsed.error = KeyWaitArgError::bad_register;
            parsed.offending = registers[i];
            return parsed;
        }
        RegisterPoke& poke = parsed.request.pokes[i / 2];
        (i % 2 == 0 ? poke.address : poke.value) = *number;
    }
    parsed.request.poke_count = registers.size() / 2;
    return parsed;
}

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

// The key's line on the chip open on `chip_fd`, with edge events: pressed
// when it reads low after the settling time (a key held down from the
// start) or when a falling edge comes; exit_key_timeout when the time-out
// ends first.
int wait_for_edge(int chip_fd, const KeyWaitRequest& request, const KeyLineOptions& options)
{
    const int line_fd =
        gpio_request_key(chip_fd, request.line, options.bias_flag, options.debounce_ms * 1000);
    if (line_fd < 0) {
        report_errno("gpio input request failed");
        close(chip_fd);
        return exit_device_failure;
    }
    // The time-out counts from the request; the settling time is part of it.
    const std::uint64_t deadline = monotonic_ms() + options.timeout_ms;
    usleep(settle_us);
    int status = exit_ok;
    const int level = gpio_get_value(line_fd);
    if (level < 0) {
        report_errno("gpio read failed");
        status = exit_device_failure;
    }
    while (status == exit_ok && level != 0) {
        int wait_ms = -1;
        if (options.has_timeout) {
            const std::uint64_t now = monotonic_ms();
            wait_ms = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        bool timed_out = false;
        const int pressed = gpio_wait_falling_edge(line_fd, wait_ms, timed_out);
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
    close(line_fd);
    close(chip_fd);
    return status;
}

}  // namespace

int run_key_wait(std::span<const char* const> args)
{
    const KeyWaitArgs parsed = parse_key_wait_args(args);
    switch (parsed.error) {
    case KeyWaitArgError::none: break;
    case KeyWaitArgError::usage: std::fputs(key_wait_usage_text, stderr); return exit_usage;
    case KeyWaitArgError::bad_line: report("bad line '%s'", parsed.offending); return exit_usage;
    case KeyWaitArgError::pairs:
        report("register args must be addr/value pairs");
        return exit_usage;
    case KeyWaitArgError::bad_register:
        report("bad register value '%s'", parsed.offending);
        return exit_usage;
    }
    const KeyWaitRequest& request = parsed.request;
    const KeyLineChoice key = parse_key_line_options(std::getenv("TINTRA_KEY_BIAS"),
                                                     std::getenv("TINTRA_KEY_DEBOUNCE_MS"),
                                                     std::getenv("TINTRA_KEY_TIMEOUT_MS"));
    if (key.bad_variable != nullptr) {
        report("bad %s '%s'", key.bad_variable, key.bad_value);
        return exit_usage;
    }

    for (std::size_t i = 0; i < request.poke_count; ++i) {
        if (poke_register(request.pokes[i].address, request.pokes[i].value) != 0)
            return exit_device_failure;
    }

    const int chip_fd = open(request.chip_path, O_RDWR);
    if (chip_fd < 0) {
        report_errno("%s not available", request.chip_path);
        return exit_device_failure;
    }
    if (key.options.edge_wait)
        return wait_for_edge(chip_fd, request, key.options);
    const int line_fd = gpio_request_input(chip_fd, request.line);
    if (line_fd < 0) {
        report_errno("gpio input request failed");
        close(chip_fd);
        return exit_device_failure;
    }
    usleep(settle_us);
    // No time-out: the key is pressed when the raw level reads 0.
    for (;;) {
        const int level = gpio_get_value(line_fd);
        if (level < 0) {
            report_errno("gpio read failed");
            close(line_fd);
            return exit_device_failure;
        }
        if (level == 0)
            break;
        usleep(poll_us);
    }
    close(line_fd);
    close(chip_fd);
    return exit_ok;
}

}  // namespace tintra
