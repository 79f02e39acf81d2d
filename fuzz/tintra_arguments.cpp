// tintra's command line: the mode choice, the key-wait arguments and the
// settings read from them, which touch no device. Input: the arguments after
// the program name, each ended by a NUL. Checked: the mode agrees with the
// first argument, the argument count and the colour table; an accepted
// key-wait request holds the line and every pair given; the settings hold
// that mode, the text mode's title and lines and the image's and the
// stream's file as given.
// A panel module (TINTRA_PANEL) is taken exactly when it is WxH or
// WxH+X+Y in decimal digits that fit the 240x320 memory, and every
// rotation's window then lies in the memory's addresses, as wide and high
// as the picture.
// A line is taken exactly when it is written as a register argument is and
// its value is 0-255 without a minus sign ("-0" aside), and then strtol
// reads the whole text as the same number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "command_line.h"
#include "key_wait_args.h"
#include "panel.h"

using namespace tintra;

namespace {

constexpr size_t max_arguments = 40;

void check_mode(std::span<const char* const> args)
{
    ModeChoice choice = choose_mode(args);
    if (args.empty()) {
        FUZZ_CHECK(choice.mode == Mode::general_usage);
        return;
    }
    std::string_view first = args[0];
    switch (choice.mode) {
    case Mode::general_usage:
        FUZZ_CHECK(args.size() == 1 && first != "diag" && first != "waitkey" && first != "image" &&
                   first != "stream" && first != "--version" && first != "--help");
        break;
    case Mode::image_usage: FUZZ_CHECK(args.size() != 2 && first == "image"); break;
    case Mode::image: FUZZ_CHECK(args.size() == 2 && first == "image"); break;
    case Mode::stream_usage: FUZZ_CHECK(args.size() != 2 && first == "stream"); break;
    case Mode::stream: FUZZ_CHECK(args.size() == 2 && first == "stream"); break;
    case Mode::version: FUZZ_CHECK(args.size() == 1 && first == "--version"); break;
    case Mode::help: FUZZ_CHECK(args.size() == 1 && first == "--help"); break;
    case Mode::key_wait_usage: FUZZ_CHECK(args.size() == 1 && first == "waitkey"); break;
    case Mode::diag: FUZZ_CHECK(first == "diag"); break;
    case Mode::key_wait: FUZZ_CHECK(args.size() >= 2 && first == "waitkey"); break;
    case Mode::text: FUZZ_CHECK(args.size() >= 2 && find_colour(first) == choice.colour); break;
    case Mode::unknown_colour:
        FUZZ_CHECK(args.size() >= 2 && !find_colour(first) && first != "image" &&
                   first != "stream");
        break;
    }
}

// The line a line argument should give: a register number, in range, and
// not negative unless it is zero (a register value's wrap modulo 2^32 must
// not make "-4294967295" line 1).
std::optional<unsigned> expected_line(const char* text)
{
    const std::optional<uint32_t> number = parse_register_number(text);
    if (!number) {
        return std::nullopt;
    }
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        p++;
    }
    const bool negative = *p == '-';
    if (negative ? *number != 0 : *number > 255) {
        return std::nullopt;
    }
    return *number;
}

void check_line_argument(const char* text)
{
    const std::optional<unsigned> line = parse_line_argument(text);
    FUZZ_CHECK(line == expected_line(text));
    if (!line) {
        return;
    }
    // What strtol took of such a text before, it still gives.
    char* end = nullptr;
    const long number = std::strtol(text, &end, 0);
    FUZZ_CHECK(*end == '\0' && number == static_cast<long>(*line));
}

// Decimal digits from `at`, their count and value (capped at 10^9).
size_t digits(const std::string_view text, size_t at, unsigned long long& value)
{
    size_t n = 0;
    value = 0;
    while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[at + n] - '0');
        if (value > 1000000000) {
            value = 1000000000;
        }
        n++;
    }
    return n;
}

void check_panel_geometry(const char* text)
{
    const PanelGeometryChoice choice = parse_panel_geometry(text);
    const std::string_view t(text);
    unsigned long long n[4] = {0, 0, 0, 0};
    const char separators[] = {'x', '+', '+'};
    size_t at = 0, fields = 0;
    bool well_formed = true;
    while (fields < 4) {
        const size_t count = digits(t, at, n[fields]);
        if (count == 0) {
            well_formed = false;
            break;
        }
        at += count;
        fields++;
        if (at == t.size() || fields == 4 || t[at] != separators[fields - 1]) {
            break;
        }
        at++;
    }
    well_formed =
        well_formed && at == t.size() && (fields == 2 || fields == 4) && n[0] >= 1 && n[1] >= 1;
    if (t.empty()) {
        FUZZ_CHECK(choice.error == PanelGeometryError::none);
        FUZZ_CHECK(choice.geometry == PanelGeometry{});
        return;
    }
    if (!well_formed) {
        FUZZ_CHECK(choice.error == PanelGeometryError::malformed);
        return;
    }
    const bool fits = n[2] + n[0] <= 240 && n[3] + n[1] <= 320;
    FUZZ_CHECK(choice.error == (fits ? PanelGeometryError::none : PanelGeometryError::too_large));
    if (!fits) {
        return;
    }
    const PanelGeometry& g = choice.geometry;
    FUZZ_CHECK(static_cast<unsigned long long>(g.columns) == n[0] &&
               static_cast<unsigned long long>(g.rows) == n[1] &&
               static_cast<unsigned long long>(g.first_column) == n[2] &&
               static_cast<unsigned long long>(g.first_row) == n[3]);
    for (int turns = 0; turns < 4; turns++) {
        const PanelLayout layout = panel_layout(g, turns);
        const PanelWindow& w = layout.window;
        const bool exchanged = (layout.madctl & 0x20) != 0;
        FUZZ_CHECK(w.first_column >= 0 && w.first_row >= 0);
        FUZZ_CHECK(w.last_column < (exchanged ? 320 : 240) && w.last_row < (exchanged ? 240 : 320));
        FUZZ_CHECK(w.last_column - w.first_column + 1 == layout.shape.width);
        FUZZ_CHECK(w.last_row - w.first_row + 1 == layout.shape.height);
        FUZZ_CHECK(layout.shape.width * layout.shape.height == g.columns * g.rows);
    }
}

void check_key_wait(std::span<const char* const> args)
{
    KeyWaitArgs parsed = parse_key_wait_args(args);
    switch (parsed.error) {
    case KeyWaitArgError::usage: FUZZ_CHECK(args.size() < 2); return;
    case KeyWaitArgError::bad_line:
        FUZZ_CHECK(parsed.offending == args[1] && !parse_line_argument(args[1]));
        return;
    case KeyWaitArgError::pairs:
        FUZZ_CHECK(args.size() % 2 != 0 || args.size() > 2 + 2 * max_register_pokes);
        return;
    case KeyWaitArgError::bad_register:
        FUZZ_CHECK(parsed.offending != nullptr && !parse_register_number(parsed.offending));
        return;
    case KeyWaitArgError::none: break;
    }
    const KeyWaitRequest& request = parsed.request;
    FUZZ_CHECK(request.chip_path == args[0]);
    FUZZ_CHECK(request.line <= 255);
    FUZZ_CHECK(parse_line_argument(args[1]) == request.line);
    FUZZ_CHECK(request.poke_count == (args.size() - 2) / 2);
    FUZZ_CHECK(request.poke_count <= max_register_pokes);
    for (size_t i = 0; i < request.poke_count; i++) {
        FUZZ_CHECK(parse_register_number(args[2 + 2 * i]) == request.pokes[i].address);
        FUZZ_CHECK(parse_register_number(args[3 + 2 * i]) == request.pokes[i].value);
    }
}

// The settings as read_settings gives them under the process's own
// environment: the mode's own arguments, unchanged (a rotation that the
// environment refuses leaves a display mode's arguments unread).
void check_settings(std::span<const char* const> args)
{
    const Settings settings = read_settings(args);
    const ModeChoice choice = choose_mode(args);
    FUZZ_CHECK(settings.mode == choice.mode);
    FUZZ_CHECK(settings.first_argument == (args.empty() ? nullptr : args[0]));
    if (settings.mode == Mode::text && settings.quarter_turns &&
        settings.panel.error == PanelGeometryError::none) {
        FUZZ_CHECK(settings.colour == choice.colour && settings.title == args[1]);
        FUZZ_CHECK(settings.lines.size() == args.size() - 2);
        for (size_t i = 0; i < settings.lines.size(); i++) {
            FUZZ_CHECK(settings.lines[i].data() == args[2 + i]);
        }
    }
    if (settings.mode == Mode::image && settings.quarter_turns &&
        settings.panel.error == PanelGeometryError::none) {
        FUZZ_CHECK(settings.image_path == args[1]);
    }
    if (settings.mode == Mode::stream && settings.quarter_turns &&
        settings.panel.error == PanelGeometryError::none) {
        FUZZ_CHECK(settings.stream_path == args[1]);
    }
    if (settings.mode == Mode::key_wait) {
        const KeyWaitArgs parsed = parse_key_wait_args(args.subspan(1));
        FUZZ_CHECK(settings.key_wait.error == parsed.error);
        FUZZ_CHECK(settings.key_wait.request.poke_count == parsed.request.poke_count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Split at the NULs; a last argument without one still counts.
    std::vector<std::string> words;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && words.size() < max_arguments) {
        size_t end = rest.find('\0');
        words.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::vector<const char*> args;
    for (const std::string& word : words) {
        args.push_back(word.c_str());
    }
    std::span<const char* const> span(args);
    check_mode(span);
    check_settings(span);
    if (!span.empty()) {
        check_key_wait(span.subspan(1));  // the arguments after "waitkey"
    }
    for (const char* arg : args) {
        int value = parse_small_int(arg, -1);
        FUZZ_CHECK(value >= -1 && value <= 255);
        check_line_argument(arg);
        check_panel_geometry(arg);
    }
    return 0;
}
