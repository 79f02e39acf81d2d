// tintra: shows a coloured title with text lines, or a test pattern, on the
// board's 240x240 SPI panel, or writes registers and waits for a key.
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "key_wait.h"
#include "panel.h"
#include "report.h"

int main(int argc, char** argv)
{
    using namespace tintra;
    const std::span<const char* const> args(argv + 1, argc > 0 ? argc - 1 : 0);
    const ModeChoice choice = choose_mode(args);
    switch (choice.mode) {
    case Mode::general_usage: std::fputs(general_usage_text, stderr); return exit_usage;
    case Mode::key_wait_usage: std::fputs(key_wait_usage_text, stderr); return exit_usage;
    case Mode::unknown_colour: report("unknown color '%s'", args[0]); return exit_usage;
    case Mode::diag: return run_display(DisplayMode::diag, 0, {}, {});
    case Mode::key_wait: return run_key_wait(args.subspan(1));
    case Mode::text: break;
    }
    const std::vector<std::string_view> lines(args.begin() + 2, args.end());
    return run_display(DisplayMode::text, choice.colour, args[1], lines);
}
