// tintra's wiring from the environment (TINTRA_DC_CHIP, TINTRA_RST_CHIP,
// TINTRA_DC_LINE, TINTRA_RST_LINE, TINTRA_BL_CHIP, TINTRA_BL_LINE,
// TINTRA_SPI_DEVICE, TINTRA_SPI_HZ), read through the process's real
// environment. Input: one byte whose bits say which variables are set, then
// their values, each ended by a NUL (a missing value is empty). Checked against a reference worked out digit by
// digit: a line is taken only when it is wholly a decimal number 0-255
// (blanks and one sign before it), anything else leaves the default; a chip
// is the variable's text unless that is unset or empty; the backlight is
// controlled only with both of its variables valid; a line variable that is
// set, not empty and not taken is named, with its value and fallback, in the
// order DC, RST, backlight; the SPI device is the variable's text unless
// that is unset or empty, and the speed is taken only when it is decimal
// digits alone from 1 to 100000000, any other set and not empty text being
// refused by name with the default kept. Also: no line outside 0-255 is ever given, and
// the wiring, written back into the variables as plain decimal numbers and
// paths, reads back the same and names nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "command_line.h"

using namespace tintra;

namespace {

enum Variable {
    dc_chip,
    rst_chip,
    dc_line,
    rst_line,
    bl_chip,
    bl_line,
    spi_device,
    spi_hz,
    variable_count
};

constexpr const char* variable_names[variable_count] = {
    "TINTRA_DC_CHIP", "TINTRA_RST_CHIP", "TINTRA_DC_LINE",    "TINTRA_RST_LINE",
    "TINTRA_BL_CHIP", "TINTRA_BL_LINE",  "TINTRA_SPI_DEVICE", "TINTRA_SPI_HZ",
};

// putenv keeps the string it is given, so each variable has a buffer of its
// own that lives as long as the process: "NAME=value". setenv would copy
// every value and never free the old ones, which a long run would pile up.
constexpr size_t max_value = 4096;  // libFuzzer's default input size limit
char environment_entries[variable_count][32 + max_value + 1];

// Sets or unsets one variable; the value is cut at max_value bytes.
void set_variable(Variable variable, const char* value)
{
    const char* name = variable_names[variable];
    if (value == nullptr) {
        FUZZ_CHECK(unsetenv(name) == 0);
        return;
    }
    char* entry = environment_entries[variable];
    int length = std::snprintf(entry, sizeof environment_entries[variable], "%s=%.*s", name,
                               static_cast<int>(max_value), value);
    FUZZ_CHECK(length > 0);
    FUZZ_CHECK(putenv(entry) == 0);
}

// A line number as the panel's variables take it: optional blanks, one
// optional sign, then decimal digits to the end; its value must be 0-255
// ("-0" is 0). Anything else is no line number.
std::optional<int> expected_line(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        p++;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (!(*p >= '0' && *p <= '9')) {
        return std::nullopt;
    }
    int value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > 255) {
            value = 256;  // out of range whatever follows; keeps the sum small
        }
    }
    if (*p != '\0' || value > 255 || (negative && value != 0)) {
        return std::nullopt;
    }
    return value;
}

// An SPI speed: decimal digits alone, their value 1-100000000; unset or
// empty is the default 40000000. Empty for anything else.
std::optional<std::uint32_t> expected_speed(const char* text)
{
    if (text == nullptr || text[0] == '\0') {
        return 40000000;
    }
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (!(*p >= '0' && *p <= '9')) {
            return std::nullopt;
        }
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(*p - '0'),
                                        1000000000);  // out of range; keeps the sum small
    }
    if (value == 0 || value > 100000000) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

const char* expected_chip(const char* text, const char* fallback)
{
    return text != nullptr && text[0] != '\0' ? text : fallback;
}

bool same_text(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return std::strcmp(a, b) == 0;
}

bool same_wiring(const PanelWiring& a, const PanelWiring& b)
{
    return same_text(a.dc_chip_path, b.dc_chip_path) &&
           same_text(a.rst_chip_path, b.rst_chip_path) && a.dc_line == b.dc_line &&
           a.rst_line == b.rst_line && same_text(a.backlight_chip_path, b.backlight_chip_path) &&
           a.backlight_line == b.backlight_line &&
           same_text(a.spi_device_path, b.spi_device_path) && a.spi_speed_hz == b.spi_speed_hz &&
           same_text(a.refused_spi_speed, b.refused_spi_speed);
}

void check_against_reference(const PanelWiring& wiring, const char* const values[])
{
    const char* default_chip = "/dev/gpiochip1";
    FUZZ_CHECK(same_text(wiring.dc_chip_path, expected_chip(values[dc_chip], default_chip)));
    FUZZ_CHECK(same_text(wiring.rst_chip_path, expected_chip(values[rst_chip], default_chip)));
    FUZZ_CHECK(wiring.dc_line == expected_line(values[dc_line]).value_or(20));
    FUZZ_CHECK(wiring.rst_line == expected_line(values[rst_line]).value_or(19));

    const char* backlight_chip = expected_chip(values[bl_chip], nullptr);
    std::optional<int> backlight_line = expected_line(values[bl_line]);
    if (backlight_chip != nullptr && backlight_line) {
        FUZZ_CHECK(same_text(wiring.backlight_chip_path, backlight_chip));
        FUZZ_CHECK(wiring.backlight_line == *backlight_line);
    } else {
        FUZZ_CHECK(wiring.backlight_chip_path == nullptr);
        FUZZ_CHECK(wiring.backlight_line == -1);
    }

    FUZZ_CHECK(
        same_text(wiring.spi_device_path, expected_chip(values[spi_device], "/dev/spidev0.0")));
    const std::optional<std::uint32_t> speed = expected_speed(values[spi_hz]);
    FUZZ_CHECK(wiring.spi_speed_hz == speed.value_or(40000000));
    FUZZ_CHECK(same_text(wiring.refused_spi_speed, speed ? nullptr : values[spi_hz]));
}

// The line variables named as not taken: exactly those set, not empty and
// not line numbers, in order, each with the line the run uses instead.
void check_refused(const PanelWiring& wiring, const char* const values[])
{
    const struct {
        Variable variable;
        int fallback;
    } lines[] = {{dc_line, 20}, {rst_line, 19}, {bl_line, -1}};
    size_t count = 0;
    for (const auto& line : lines) {
        const char* value = values[line.variable];
        if (value == nullptr || value[0] == '\0' || expected_line(value)) {
            continue;
        }
        FUZZ_CHECK(count < wiring.refused_count);
        const RefusedLineVariable& refused = wiring.refused[count];
        FUZZ_CHECK(same_text(refused.name, variable_names[line.variable]));
        FUZZ_CHECK(same_text(refused.value, value));
        FUZZ_CHECK(refused.fallback == line.fallback);
        count++;
    }
    FUZZ_CHECK(wiring.refused_count == count);
}

// Lines in range whatever the input; the backlight's -1 only goes with no chip.
void check_ranges(const PanelWiring& wiring)
{
    FUZZ_CHECK(wiring.dc_chip_path != nullptr && wiring.dc_chip_path[0] != '\0');
    FUZZ_CHECK(wiring.rst_chip_path != nullptr && wiring.rst_chip_path[0] != '\0');
    FUZZ_CHECK(wiring.dc_line >= 0 && wiring.dc_line <= 255);
    FUZZ_CHECK(wiring.rst_line >= 0 && wiring.rst_line <= 255);
    FUZZ_CHECK(wiring.backlight_line >= -1 && wiring.backlight_line <= 255);
    FUZZ_CHECK((wiring.backlight_line == -1) == (wiring.backlight_chip_path == nullptr));
    FUZZ_CHECK(wiring.spi_device_path != nullptr && wiring.spi_device_path[0] != '\0');
    FUZZ_CHECK(wiring.spi_speed_hz >= 1 && wiring.spi_speed_hz <= 100000000);
}

// Writes the wiring back as the plainest variables that say it and reads
// them again: the same wiring must come out.
void check_reads_back(const PanelWiring& wiring)
{
    // Copies: the wiring's texts point into the variables about to change.
    std::string chips[4] = {wiring.dc_chip_path, wiring.rst_chip_path,
                            wiring.backlight_chip_path ? wiring.backlight_chip_path : "",
                            wiring.spi_device_path};
    const std::string speed = std::to_string(wiring.spi_speed_hz);
    std::string lines[3] = {std::to_string(wiring.dc_line), std::to_string(wiring.rst_line),
                            std::to_string(wiring.backlight_line)};
    set_variable(dc_chip, chips[0].c_str());
    set_variable(rst_chip, chips[1].c_str());
    set_variable(dc_line, lines[0].c_str());
    set_variable(rst_line, lines[1].c_str());
    set_variable(bl_chip, wiring.backlight_chip_path ? chips[2].c_str() : nullptr);
    set_variable(bl_line, wiring.backlight_chip_path ? lines[2].c_str() : nullptr);
    set_variable(spi_device, chips[3].c_str());
    set_variable(spi_hz, speed.c_str());
    PanelWiring again = read_panel_wiring();
    PanelWiring before = wiring;
    before.dc_chip_path = chips[0].c_str();
    before.rst_chip_path = chips[1].c_str();
    before.backlight_chip_path = wiring.backlight_chip_path ? chips[2].c_str() : nullptr;
    before.spi_device_path = chips[3].c_str();
    before.refused_spi_speed = nullptr;
    FUZZ_CHECK(same_wiring(again, before));
    FUZZ_CHECK(again.refused_count == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned set_mask = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string texts[variable_count];
    for (std::string& text : texts) {
        size_t end = rest.find('\0');
        text = std::string(rest.substr(0, std::min(end, max_value)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const char* values[variable_count];
    for (int i = 0; i < variable_count; i++) {
        values[i] = (set_mask >> i & 1) != 0 ? texts[i].c_str() : nullptr;
        set_variable(static_cast<Variable>(i), values[i]);
    }

    PanelWiring wiring = read_panel_wiring();
    check_against_reference(wiring, values);
    check_refused(wiring, values);
    check_ranges(wiring);
    // Reading is looking only: a second read gives the same.
    FUZZ_CHECK(same_wiring(read_panel_wiring(), wiring));
    check_reads_back(wiring);
    return 0;
}
