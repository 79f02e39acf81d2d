// The board's settings: every BOARDSIM_* variable, read once when the board
// is built and checked whole. A malformed one ends the process with status
// 125 before the program runs (boardsim/README.md lists their syntax).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "text.h"

namespace boardsim {
namespace {

[[noreturn]] void bad_setting(const char* name, std::string_view value)
{
    std::fprintf(stderr, "boardsim: bad %s '%.*s'\n", name, static_cast<int>(value.size()),
                 value.data());
    _exit(125);
}

std::string env_text(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// A chip as a path, or as a bare name under /dev.
std::string chip_path(std::string_view text)
{
    if (text.find('/') == std::string_view::npos)
        return normalise_path("/dev/" + std::string(text));
    return normalise_path(text);
}

// "chip:line" (chip as a path or a bare name), "none" or empty for no wire.
Wire parse_wire(const char* name, const std::string& text, const char* fallback)
{
    std::string value = text.empty() ? std::string(fallback) : text;
    Wire wire;
    if (value.empty() || value == "none")
        return wire;
    size_t colon = value.rfind(':');
    unsigned long long line = 0;
    if (colon == std::string::npos ||
        !parse_number(std::string_view(value).substr(colon + 1), line) || line > 1023)
        bad_setting(name, value);
    wire.chip = chip_path(std::string_view(value).substr(0, colon));
    wire.line = static_cast<int>(line);
    return wire;
}

void configure_chips(Board& b)
{
    std::string text = env_text("BOARDSIM_CHIPS");
    if (text.empty())
        text = "/dev/gpiochip0:32,/dev/gpiochip1:32";
    for (std::string_view item : split(text, ',')) {
        size_t colon = item.rfind(':');
        unsigned long long lines = 0;
        if (colon == std::string_view::npos || !parse_number(item.substr(colon + 1), lines) ||
            lines == 0 || lines > 1024)
            bad_setting("BOARDSIM_CHIPS", item);
        Chip chip;
        chip.path = chip_path(item.substr(0, colon));
        chip.name = chip.path.substr(chip.path.rfind('/') + 1);
        chip.lines.resize(lines);
        b.chips.push_back(std::move(chip));
    }
}

// The input levels, BOARDSIM_INPUT and BOARDSIM_INPUT_MS, are both
// "chip:line=steps;...", the steps "level[*count],...": a level 0 or 1 and
// how long it holds. The last level holds on once the steps have run out
// (its count is checked all the same). What a step's count means in one of
// them: its bounds, and the count of a step written without one.
struct StepCounts {
    unsigned long long unwritten, least, most;
};
// BOARDSIM_INPUT: reads of the line.
constexpr StepCounts reads_per_step{1, 1, 1000000};
// BOARDSIM_INPUT_MS: milliseconds from the line's request.
constexpr StepCounts milliseconds_per_step{0, 0, 100000000};

struct Step {
    int level = 0;
    unsigned long long count = 0;
};

// One item of an input setting: the line it scripts and its steps.
struct InputItem {
    Line* line = nullptr;
    std::vector<Step> steps;
};

// The line an input setting's item names before its '=' ("chip:line").
Line& scripted_line(Board& b, const char* setting, std::string_view item, size_t equals)
{
    if (equals == std::string_view::npos)
        bad_setting(setting, item);
    std::string_view where = item.substr(0, equals);
    size_t colon = where.rfind(':');
    unsigned long long line = 0;
    if (colon == std::string_view::npos || !parse_number(where.substr(colon + 1), line))
        bad_setting(setting, item);
    int chip = find_chip(b, chip_path(where.substr(0, colon)));
    if (chip < 0 || line >= b.chips[chip].lines.size())
        bad_setting(setting, item);
    return b.chips[chip].lines[line];
}

// The steps after an item's '='; at least one.
std::vector<Step> parse_steps(const char* setting, std::string_view item, std::string_view text,
                              StepCounts counts)
{
    std::vector<Step> steps;
    for (std::string_view written : split(text, ',')) {
        Step step;
        step.count = counts.unwritten;
        size_t star = written.find('*');
        if (star != std::string_view::npos &&
            (!parse_number(written.substr(star + 1), step.count) || step.count < counts.least ||
             step.count > counts.most))
            bad_setting(setting, item);
        std::string_view level = written.substr(0, star);
        if (level != "0" && level != "1")
            bad_setting(setting, item);
        step.level = level == "1" ? 1 : 0;
        steps.push_back(step);
    }
    if (steps.empty())
        bad_setting(setting, item);
    return steps;
}

std::vector<InputItem> input_items(Board& b, const char* setting, StepCounts counts)
{
    std::vector<InputItem> items;
    const std::string text = env_text(setting);
    for (std::string_view item : split(text, ';')) {
        size_t equals = item.find('=');
        Line& line = scripted_line(b, setting, item, equals);
        items.push_back({&line, parse_steps(setting, item, item.substr(equals + 1), counts)});
    }
    return items;
}

void configure_inputs(Board& b)
{
    for (const InputItem& item : input_items(b, "BOARDSIM_INPUT", reads_per_step)) {
        for (const Step& step : item.steps)
            item.line->script.insert(item.line->script.end(), step.count, step.level);
        item.line->scripted = true;
    }
    for (const InputItem& item : input_items(b, "BOARDSIM_INPUT_MS", milliseconds_per_step)) {
        for (const Step& step : item.steps)
            item.line->timed_script.push_back({step.level, step.count});
        item.line->timed = true;
    }
}

// One item of BOARDSIM_FAIL or BOARDSIM_SIGNAL, "kind@n=WHAT" or
// "kind@n+=WHAT" (the n-th call of that kind and every later one).
struct CallRule {
    std::string kind;
    unsigned from = 1;
    bool onwards = false;
    std::string_view what;  // after the '='
};

CallRule call_rule(const char* setting, std::string_view item)
{
    size_t at = item.find('@');
    size_t equals = item.find('=');
    if (at == std::string_view::npos || equals == std::string_view::npos || equals < at)
        bad_setting(setting, item);
    CallRule rule;
    rule.kind = std::string(item.substr(0, at));
    std::string_view count = item.substr(at + 1, equals - at - 1);
    if (!count.empty() && count.back() == '+') {
        rule.onwards = true;
        count.remove_suffix(1);
    }
    unsigned long long n = 0;
    if (!is_fault_kind(rule.kind) || !parse_number(count, n) || n == 0 || n > 1000000000)
        bad_setting(setting, item);
    rule.from = static_cast<unsigned>(n);
    rule.what = item.substr(equals + 1);
    return rule;
}

// BOARDSIM_FAIL: "kind@n=ERROR", several separated by commas.
void configure_faults(Board& b)
{
    std::string text = env_text("BOARDSIM_FAIL");
    for (std::string_view item : split(text, ',')) {
        const CallRule call = call_rule("BOARDSIM_FAIL", item);
        const int error = parse_errno(call.what);
        if (error <= 0)
            bad_setting("BOARDSIM_FAIL", item);
        b.faults.push_back({call.kind, call.from, call.onwards, error});
    }
}

// BOARDSIM_SIGNAL: "kind@n=SIGNAL", several separated by commas.
void configure_signals(Board& b)
{
    std::string text = env_text("BOARDSIM_SIGNAL");
    for (std::string_view item : split(text, ',')) {
        const CallRule call = call_rule("BOARDSIM_SIGNAL", item);
        const int signal = parse_signal(call.what);
        if (signal <= 0)
            bad_setting("BOARDSIM_SIGNAL", item);
        b.signals.push_back({call.kind, call.from, call.onwards, signal});
    }
}

// BOARDSIM_PNG_EACH: a path with exactly one "%d" and no other '%'.
void configure_png_each(Board& b)
{
    std::string text = env_text("BOARDSIM_PNG_EACH");
    if (text.empty())
        return;
    const size_t at = text.find('%');
    if (at == std::string::npos || text.compare(at, 2, "%d") != 0 ||
        text.find('%', at + 1) != std::string::npos)
        bad_setting("BOARDSIM_PNG_EACH", text);
    b.png_each = text;
}

// The panel's wires, once the chips are known.
void configure_panel_wires(Board& b)
{
    b.dc = parse_wire("BOARDSIM_PANEL_DC", env_text("BOARDSIM_PANEL_DC"), "/dev/gpiochip1:20");
    b.rst = parse_wire("BOARDSIM_PANEL_RST", env_text("BOARDSIM_PANEL_RST"), "/dev/gpiochip1:19");
    b.bl = parse_wire("BOARDSIM_PANEL_BL", env_text("BOARDSIM_PANEL_BL"), "");
    // RST and the backlight enable have pull-ups on the panel module: high
    // until something drives them.
    for (const Wire* wire : {&b.rst, &b.bl}) {
        int chip = find_chip(b, wire->chip);
        if (wire->line < 0)
            continue;
        if (chip < 0 || static_cast<size_t>(wire->line) >= b.chips[chip].lines.size())
            bad_setting("panel wire", wire->chip + ":" + std::to_string(wire->line));
        b.chips[chip].lines[wire->line].level = 1;
    }
    if (b.dc.line >= 0) {
        int chip = find_chip(b, b.dc.chip);
        if (chip < 0 || static_cast<size_t>(b.dc.line) >= b.chips[chip].lines.size())
            bad_setting("BOARDSIM_PANEL_DC", b.dc.chip + ":" + std::to_string(b.dc.line));
    }
}

// A whole number setting, when it is set: `out` keeps its default otherwise.
template <typename Number>
void configure_number(const char* name, unsigned long long least, Number& out)
{
    std::string text = env_text(name);
    if (text.empty())
        return;
    unsigned long long n = 0;
    if (!parse_number(text, n) || n < least)
        bad_setting(name, text);
    out = static_cast<Number>(n);
}

}  // namespace

void configure(Board& b)
{
    b.trace_path = env_text("BOARDSIM_TRACE");
    b.png_path = env_text("BOARDSIM_PNG");
    std::string turn = env_text("BOARDSIM_PNG_TURN");
    if (turn == "" || turn == "0")
        b.png_turn = 0;
    else if (turn == "90")
        b.png_turn = 1;
    else if (turn == "180")
        b.png_turn = 2;
    else if (turn == "270")
        b.png_turn = 3;
    else
        bad_setting("BOARDSIM_PNG_TURN", turn);
    std::string real = env_text("BOARDSIM_REAL_WAITS");
    b.real_waits = !real.empty() && real != "0";
    configure_number("BOARDSIM_TRACE_BYTES", 0, b.trace_bytes);
    configure_number("BOARDSIM_SPI_BUFSIZ", 1, b.spi_bufsiz);
    if (const std::string device = env_text("BOARDSIM_SPI_DEVICE"); !device.empty()) {
        if (device.front() != '/' || device.find("/dev/") != 0)
            bad_setting("BOARDSIM_SPI_DEVICE", device);
        b.spi_device = normalise_path(device);
    }
    if (const char* text = std::getenv("BOARDSIM_SPIDEV_BUFSIZ_FILE"); text != nullptr) {
        b.bufsiz_file_set = true;
        b.has_bufsiz_file = std::strcmp(text, "none") != 0;
        b.bufsiz_file = text;
    }
    configure_number("BOARDSIM_MAX_READS", 1, b.max_reads);
    uint64_t transfer_us = b.transfer_cost_ns / 1000;
    configure_number("BOARDSIM_SPI_TRANSFER_US", 0, transfer_us);
    if (transfer_us > 1000000)
        bad_setting("BOARDSIM_SPI_TRANSFER_US", env_text("BOARDSIM_SPI_TRANSFER_US"));
    b.transfer_cost_ns = transfer_us * 1000;
    configure_chips(b);
    configure_inputs(b);
    configure_panel_wires(b);
    if (std::string glass = env_text("BOARDSIM_PANEL");
        !glass.empty() && !panelmodel::parse_glass_window(glass, b.panel.glass))
        bad_setting("BOARDSIM_PANEL", glass);
    configure_faults(b);
    configure_signals(b);
    configure_png_each(b);
    b.picture_report_path = env_text("BOARDSIM_PICTURE_REPORT");
    open_picture_outputs(b);
}

}  // namespace boardsim
