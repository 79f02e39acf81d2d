#include "panel.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "report.h"

namespace tintra {

namespace {

// One command of the start-up table: the command byte, its parameter bytes
// and the milliseconds to wait afterwards (only a value above 0 waits).
struct PanelStartStep {
    std::uint8_t command;
    const std::uint8_t* data;
    std::size_t length;
    int delay_ms;
};

namespace start_parameters {
constexpr std::uint8_t madctl[] = {0x70};  // mirrored columns, rows/columns exchanged, RGB
                                           // (the first rotation's; see rotations)
constexpr std::uint8_t colmod[] = {0x05};  // 16 bits per pixel, RGB565
constexpr std::uint8_t porctrl[] = {0x0C, 0x0C, 0x00, 0x33, 0x33};
constexpr std::uint8_t gctrl[] = {0x35};
constexpr std::uint8_t vcoms[] = {0x19};
constexpr std::uint8_t lcmctrl[] = {0x2C};
constexpr std::uint8_t vdvvrhen[] = {0x01};
constexpr std::uint8_t vrhs[] = {0x12};
constexpr std::uint8_t vdvs[] = {0x20};
constexpr std::uint8_t frctrl2[] = {0x0F};
constexpr std::uint8_t pwctrl1[] = {0xA4, 0xA1};
constexpr std::uint8_t pvgamctrl[] = {0xD0, 0x04, 0x0D, 0x11, 0x13, 0x2B, 0x3F,
                                      0x54, 0x4C, 0x18, 0x0D, 0x0B, 0x1F, 0x23};
constexpr std::uint8_t nvgamctrl[] = {0xD0, 0x04, 0x0C, 0x11, 0x13, 0x2C, 0x3F,
                                      0x44, 0x51, 0x2F, 0x1F, 0x1F, 0x20, 0x23};

template <std::size_t N>
constexpr PanelStartStep step(std::uint8_t command, const std::uint8_t (&data)[N])
{
    return {command, data, N, 0};
}
}  // namespace start_parameters

// Sent after the RST pulse, in this order. There is no software reset (the
// pulse did that); sleep-out comes after all the configuration, and
// display-on straight after its 150 ms wait.
constexpr std::array<PanelStartStep, 15> panel_start_table = {{
    start_parameters::step(0x36, start_parameters::madctl),     // MADCTL
    start_parameters::step(0x3A, start_parameters::colmod),     // COLMOD
    start_parameters::step(0xB2, start_parameters::porctrl),    // PORCTRL
    start_parameters::step(0xB7, start_parameters::gctrl),      // GCTRL
    start_parameters::step(0xBB, start_parameters::vcoms),      // VCOMS
    start_parameters::step(0xC0, start_parameters::lcmctrl),    // LCMCTRL
    start_parameters::step(0xC2, start_parameters::vdvvrhen),   // VDVVRHEN
    start_parameters::step(0xC3, start_parameters::vrhs),       // VRHS
    start_parameters::step(0xC4, start_parameters::vdvs),       // VDVS
    start_parameters::step(0xC6, start_parameters::frctrl2),    // FRCTRL2
    start_parameters::step(0xD0, start_parameters::pwctrl1),    // PWCTRL1
    start_parameters::step(0xE0, start_parameters::pvgamctrl),  // PVGAMCTRL
    start_parameters::step(0xE1, start_parameters::nvgamctrl),  // NVGAMCTRL
    {0x11, nullptr, 0, 150},  // SLPOUT, then 150 ms before further commands
    {0x29, nullptr, 0, 0},    // DISPON
}};

constexpr std::uint8_t command_madctl = 0x36;
constexpr std::uint8_t command_invon = 0x21;
constexpr std::uint8_t command_caset = 0x2A;
constexpr std::uint8_t command_raset = 0x2B;
constexpr std::uint8_t command_ramwr = 0x2C;

// The controller's memory is 240 columns by 320 rows. Each rotation turns
// the picture a further quarter clockwise on the glass with the memory
// access order (MADCTL: MY 0x80 counts memory rows down from 319, MX 0x40
// memory columns down from 239, MV 0x20 exchanges them, so that CASET's
// columns run along memory rows and RASET's rows along memory columns; the
// refresh order bit 0x10 of the first is kept).
constexpr std::uint8_t madctl_my = 0x80, madctl_mx = 0x40, madctl_mv = 0x20;
constexpr std::uint8_t rotation_madctl[4] = {0x70, 0xD0, 0xB0, 0x10};
static_assert(rotation_madctl[0] == start_parameters::madctl[0]);

// The addresses that reach memory positions first to first + count - 1 on
// an axis of `size` positions, counted down from the last when mirrored.
void axis_window(int first, int count, int size, bool mirrored, int& start, int& end)
{
    start = mirrored ? size - first - count : first;
    end = start + count - 1;
}

// The RST pulse: high, low, high again, with the waits the controller needs
// after each edge (150 ms after the release before it takes commands).
constexpr useconds_t reset_high_us = 10000;
constexpr useconds_t reset_low_us = 10000;
constexpr useconds_t reset_release_us = 150000;

// Parameter and pixel bytes: DC high, then one write of all the bytes.
int send_data(const Panel& panel, std::span<const std::uint8_t> bytes)
{
    gpio_set_value(panel.dc_line_fd, 1);
    return spi_write_all(panel.spi, bytes);
}

// Drives DC low and sends the command byte. Returns the write's result.
int panel_command(const Panel& panel, std::uint8_t command)
{
    gpio_set_value(panel.dc_line_fd, 0);
    return spi_write_all(panel.spi, {&command, 1});
}

void pulse_reset(const Panel& panel)
{
    gpio_set_value(panel.rst_line_fd, 1);
    usleep(reset_high_us);
    gpio_set_value(panel.rst_line_fd, 0);
    usleep(reset_low_us);
    gpio_set_value(panel.rst_line_fd, 1);
    usleep(reset_release_us);
}

// Sends the start-up table, with the layout's MADCTL byte; a failed
// parameter write skips the rest of it.
void start_panel(const Panel& panel, const PanelLayout& layout)
{
    for (const PanelStartStep& entry : panel_start_table) {
        panel_command(panel, entry.command);
        std::span<const std::uint8_t> data(entry.data, entry.length);
        if (entry.command == command_madctl)
            data = {&layout.madctl, 1};
        if (!data.empty() && send_data(panel, data) != 0)
            return;
        if (entry.delay_ms > 0)
            usleep(static_cast<useconds_t>(entry.delay_ms) * 1000);
    }
}

// Requests the backlight line when the wiring has one; it drives high,
// which switches the backlight on. Failures leave the run without backlight.
void switch_on_backlight(Panel& panel)
{
    const char* chip_path = panel.wiring.backlight_chip_path;
    if (chip_path == nullptr)
        return;
    const int chip_fd = open(chip_path, O_RDWR);
    if (chip_fd < 0) {
        report_errno("%s not available", chip_path);
        return;
    }
    panel.bl_line_fd =
        gpio_request_output(chip_fd, static_cast<unsigned>(panel.wiring.backlight_line));
    close(chip_fd);
    if (panel.bl_line_fd < 0)
        report("backlight request failed");
}

// The window's four parameter bytes: first and last, high byte first.
std::array<std::uint8_t, 4> window_bytes(int first, int last)
{
    return {static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first & 0xFF),
            static_cast<std::uint8_t>(last >> 8), static_cast<std::uint8_t>(last & 0xFF)};
}

// The pixels of `area` of the frame, after the memory write's command:
// whole rows straight from the frame, a narrower rectangle first gathered
// row after row into `scratch`. Returns 0 when all have gone out, -1 after
// a failed transfer.
int send_pixels(const Panel& panel, ConstFrameBuffer frame, FrameShape shape, FrameArea area,
                std::span<std::uint8_t> scratch)
{
    const std::size_t frame_row_bytes = bytes_per_pixel * static_cast<std::size_t>(shape.width);
    const auto width = static_cast<std::size_t>(area.x1 - area.x0 + 1);
    const auto rows = static_cast<std::size_t>(area.y1 - area.y0 + 1);
    const std::size_t row_bytes = bytes_per_pixel * width;
    const std::size_t first = frame_row_bytes * static_cast<std::size_t>(area.y0) +
                              bytes_per_pixel * static_cast<std::size_t>(area.x0);
    if (width == static_cast<std::size_t>(shape.width))
        return send_data(panel, frame.subspan(first, row_bytes * rows));
    for (std::size_t row = 0; row < rows; ++row)
        std::memcpy(scratch.data() + row_bytes * row, frame.data() + first + frame_row_bytes * row,
                    row_bytes);
    return send_data(panel, scratch.first(row_bytes * rows));
}

// Opens the layout's window and sends the frame with one memory write.
// Returns 0 when the write has gone out, -1 otherwise.
int send_frame(const Panel& panel, ConstFrameBuffer frame_buffer, const PanelLayout& layout)
{
    // The window writes are not checked: a failure there is already
    // reported, and the memory write's result decides.
    const PanelWindow& window = layout.window;
    panel_command(panel, command_caset);
    send_data(panel, window_bytes(window.first_column, window.last_column));
    panel_command(panel, command_raset);
    send_data(panel, window_bytes(window.first_row, window.last_row));
    panel_command(panel, command_ramwr);
    // DC goes high once for the whole pixel stream, not per SPI chunk.
    return send_data(panel, frame_buffer);
}

}  // namespace

void report_refused_lines(const PanelWiring& wiring)
{
    for (std::size_t i = 0; i < wiring.refused_count; ++i) {
        const RefusedLineVariable& refused = wiring.refused[i];
        if (refused.fallback >= 0)
            report("%s '%s' is not a line number; using %d", refused.name, refused.value,
                   refused.fallback);
        else
            report("%s '%s' is not a line number; no backlight control", refused.name,
                   refused.value);
    }
}

int open_panel(const PanelWiring& wiring, Panel& panel)
{
    panel.wiring = wiring;
    panel.spi.fd = spi_open(wiring.spi_device_path);
    if (panel.spi.fd < 0) {
        report_errno("%s not available", wiring.spi_device_path);
        return exit_device_failure;
    }
    if (spi_set_up(panel.spi.fd, wiring.spi_speed_hz) != 0) {
        report_errno("spi setup failed");
        return exit_device_failure;
    }
    panel.spi.transfer_size = spi_read_bufsiz();

    const char* dc_chip_path = wiring.dc_chip_path;
    const char* rst_chip_path = wiring.rst_chip_path;
    panel.dc_chip_fd = open(dc_chip_path, O_RDWR);
    if (panel.dc_chip_fd < 0) {
        report_errno("%s not available", dc_chip_path);
        return exit_device_failure;
    }
    if (std::strcmp(rst_chip_path, dc_chip_path) == 0) {
        panel.rst_chip_fd = panel.dc_chip_fd;
    } else {
        panel.rst_chip_fd = open(rst_chip_path, O_RDWR);
        if (panel.rst_chip_fd < 0) {
            report_errno("%s not available", rst_chip_path);
            return exit_device_failure;
        }
    }

    // Both requests are made even when the first is refused, so both
    // refusals are reported.
    panel.dc_line_fd = gpio_request_output(panel.dc_chip_fd, static_cast<unsigned>(wiring.dc_line));
    panel.rst_line_fd =
        gpio_request_output(panel.rst_chip_fd, static_cast<unsigned>(wiring.rst_line));
    if (panel.dc_line_fd < 0 || panel.rst_line_fd < 0) {
        report("display GPIO request failed");
        return exit_device_failure;
    }

    switch_on_backlight(panel);
    return exit_ok;
}

PanelLayout panel_layout(const PanelGeometry& geometry, int quarter_turns)
{
    PanelLayout layout;
    layout.madctl = rotation_madctl[quarter_turns & 3];
    const bool exchanged = (layout.madctl & madctl_mv) != 0;
    const bool columns_mirrored = (layout.madctl & madctl_mx) != 0;
    const bool rows_mirrored = (layout.madctl & madctl_my) != 0;
    // The glass on each memory axis, in the addresses the order gives it.
    int column_start = 0, column_end = 0, row_start = 0, row_end = 0;
    axis_window(geometry.first_column, geometry.columns, memory_columns, columns_mirrored,
                column_start, column_end);
    axis_window(geometry.first_row, geometry.rows, memory_rows, rows_mirrored, row_start, row_end);
    if (exchanged) {
        // CASET's columns run along memory rows, RASET's rows along memory
        // columns: the picture is H wide and W high.
        layout.window = {row_start, row_end, column_start, column_end};
        layout.shape = {geometry.rows, geometry.columns};
    } else {
        layout.window = {column_start, column_end, row_start, row_end};
        layout.shape = {geometry.columns, geometry.rows};
    }
    return layout;
}

int show_frame(const Panel& panel, const PanelLayout& layout, ConstFrameBuffer frame)
{
    pulse_reset(panel);
    start_panel(panel, layout);
    panel_command(panel, command_invon);
    if (send_frame(panel, frame, layout) != 0) {
        report("framebuffer write failed");
        return exit_device_failure;
    }
    return exit_ok;
}

WindowOrigin window_origin(const PanelLayout& layout)
{
    return {layout.window.first_column, layout.window.first_row};
}

int send_update(const Panel& panel, const PictureUpdate& update, ConstFrameBuffer frame,
                FrameShape shape, std::span<std::uint8_t> scratch)
{
    // As in send_frame, the window writes are not checked: the memory
    // write's result decides.
    if (update.set_columns) {
        panel_command(panel, command_caset);
        send_data(panel, window_bytes(update.window.first_column, update.window.last_column));
    }
    if (update.set_rows) {
        panel_command(panel, command_raset);
        send_data(panel, window_bytes(update.window.first_row, update.window.last_row));
    }
    panel_command(panel, command_ramwr);
    if (area_empty(update.area))
        return exit_ok;
    if (send_pixels(panel, frame, shape, update.area, scratch) != 0) {
        report("framebuffer write failed");
        return exit_device_failure;
    }
    return exit_ok;
}

}  // namespace tintra
