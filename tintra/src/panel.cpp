#include "panel.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "device_access.h"
#include "report.h"

namespace tintra {

namespace {

// Column and row window 0 to 239, each edge a 16-bit value high byte first.
constexpr std::uint8_t full_window[] = {0x00, 0x00, 0x00, 0xEF};

constexpr const char* default_chip_path = "/dev/gpiochip1";
constexpr int default_dc_line = 20;
constexpr int default_rst_line = 19;

// The RST pulse: high, low, high again, with the waits the controller needs
// after each edge (150 ms after the release before it takes commands).
constexpr useconds_t reset_high_us = 10000;
constexpr useconds_t reset_low_us = 10000;
constexpr useconds_t reset_release_us = 150000;

// Text of an environment variable, or `fallback` when it is unset or empty.
const char* env_path(const char* name, const char* fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && text[0] != '\0' ? text : fallback;
}

// Parameter and pixel bytes: DC high, then one write of all the bytes.
int send_data(std::span<const std::uint8_t> bytes)
{
    gpio_set_value(dc_line_fd, 1);
    return spi_write_all(bytes);
}

void pulse_reset()
{
    gpio_set_value(rst_line_fd, 1);
    usleep(reset_high_us);
    gpio_set_value(rst_line_fd, 0);
    usleep(reset_low_us);
    gpio_set_value(rst_line_fd, 1);
    usleep(reset_release_us);
}

// Sends the start-up table; a failed parameter write skips the rest of it.
void start_panel()
{
    for (const PanelStartStep& entry : panel_start_table) {
        panel_command(entry.command);
        if (entry.length != 0 && send_data({entry.data, entry.length}) != 0)
            return;
        if (entry.delay_ms > 0)
            usleep(static_cast<useconds_t>(entry.delay_ms) * 1000);
    }
}

// Requests the backlight line when both variables name one; it drives high,
// which switches the backlight on. Failures leave the run without backlight.
void switch_on_backlight()
{
    const char* chip_path = std::getenv("TINTRA_BL_CHIP");
    const int line = read_env_small_int("TINTRA_BL_LINE", -1);
    if (chip_path == nullptr || chip_path[0] == '\0' || line < 0)
        return;
    const int chip_fd = open(chip_path, O_RDWR);
    if (chip_fd < 0) {
        report_errno("%s not available", chip_path);
        return;
    }
    bl_line_fd = gpio_request_output(chip_fd, static_cast<unsigned>(line));
    close(chip_fd);
    if (bl_line_fd < 0)
        report("backlight request failed");
}

}  // namespace

int panel_command(std::uint8_t command)
{
    gpio_set_value(dc_line_fd, 0);
    return spi_write_all({&command, 1});
}

int send_frame(std::span<const std::uint8_t, frame_bytes> frame_buffer)
{
    // The window writes are not checked: a failure there is already
    // reported, and the memory write's result decides.
    panel_command(command_caset);
    send_data(full_window);
    panel_command(command_raset);
    send_data(full_window);
    panel_command(command_ramwr);
    // DC goes high once for the whole pixel stream, not per SPI chunk.
    return send_data(frame_buffer);
}

int run_display(DisplayMode mode, Colour colour, std::string_view title,
                std::span<const std::string_view> lines)
{
    if (spi_open(spi_device_path) != 0) {
        report_errno("%s not available", spi_device_path);
        return exit_ok;
    }
    if (spi_set_up() != 0) {
        report_errno("spi setup failed");
        return exit_ok;
    }

    const char* dc_chip_path = env_path("TINTRA_DC_CHIP", default_chip_path);
    const char* rst_chip_path = env_path("TINTRA_RST_CHIP", default_chip_path);
    const int dc_line = read_env_small_int("TINTRA_DC_LINE", default_dc_line);
    const int rst_line = read_env_small_int("TINTRA_RST_LINE", default_rst_line);

    dc_chip_fd = open(dc_chip_path, O_RDWR);
    if (dc_chip_fd < 0) {
        report_errno("%s not available", dc_chip_path);
        return exit_ok;
    }
    if (std::strcmp(rst_chip_path, dc_chip_path) == 0) {
        rst_chip_fd = dc_chip_fd;
    } else {
        rst_chip_fd = open(rst_chip_path, O_RDWR);
        if (rst_chip_fd < 0) {
            report_errno("%s not available", rst_chip_path);
            return exit_ok;
        }
    }

    // Both requests are made even when the first is refused, so both
    // refusals are reported.
    dc_line_fd = gpio_request_output(dc_chip_fd, static_cast<unsigned>(dc_line));
    rst_line_fd = gpio_request_output(rst_chip_fd, static_cast<unsigned>(rst_line));
    if (dc_line_fd < 0 || rst_line_fd < 0) {
        report("display GPIO request failed");
        return exit_ok;
    }

    switch_on_backlight();
    pulse_reset();
    start_panel();
    panel_command(command_invon);

    const std::unique_ptr<std::uint8_t[]> storage(new (std::nothrow) std::uint8_t[frame_bytes]());
    if (!storage) {
        report("out of memory");
        return exit_ok;
    }
    const FrameBuffer frame_buffer(storage.get(), frame_bytes);
    if (mode == DisplayMode::text)
        render_text(frame_buffer, colour, title, lines);
    else
        render_diag_pattern(frame_buffer);

    if (send_frame(frame_buffer) != 0)
        report("framebuffer write failed");
    return exit_ok;
}

}  // namespace tintra
