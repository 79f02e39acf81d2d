/*
 * Starts a program with the board's library preloaded and returns its exit status, outputs, trace
 * and decoded picture. board_command builds the environment, and run_on_board adds the input and
 * wrapper, runs the command and then reads the two files the board wrote into a temporary
 * directory. read_png turns the picture into plain RGB bytes. The two text helpers at the end work
 * on strings alone, so a test can also apply them to output it gathered itself.
 */
#include "board_run.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "files.h"
#include "run_program.h"

namespace boardsim_test {
namespace {

// Sanitizer settings reach the child, which must also accept that the
// preloaded library comes before the sanitizer runtime.
std::string sanitizer_options(const char* name, const char* extra)
{
    // An unset variable counts as empty. The extra setting goes last, after a colon where
    // something was inherited: "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0".
    const char* inherited = std::getenv(name);
    std::string options = inherited != nullptr ? inherited : "";
    if (extra[0] != '\0')
        options += (options.empty() ? "" : ":") + std::string(extra);
    return options;
}

}  // namespace

test_support::Command board_command(const std::string& program,
                                    const std::vector<std::string>& args, const Env& env,
                                    const std::string& trace_path, const std::string& png_path)
{
    test_support::Command command;
    command.program = program;
    command.args = args;
    command.empty_environment = true;
    command.env = {
        {"PATH", "/usr/bin:/bin"},
        {"BOARDSIM_TRACE", trace_path},
        {"BOARDSIM_PNG", png_path},
        {"ASAN_OPTIONS", sanitizer_options("ASAN_OPTIONS", "verify_asan_link_order=0")},
        {"UBSAN_OPTIONS", sanitizer_options("UBSAN_OPTIONS", "")},
    };
    for (const auto& [name, value] : env)
        command.env.push_back({name, value});
    command.program_env = {{"LD_PRELOAD", BOARDSIM_LIBRARY}};
    return command;
}

BoardRun run_on_board(const std::string& program, const std::vector<std::string>& args,
                      const Env& env, const std::string& input,
                      const std::vector<std::string>& wrapper)
{
    test_support::TempDir dir("boardsim-run");
    std::string trace_path = dir / "trace", png_path = dir / "panel.png";
    test_support::Command command = board_command(program, args, env, trace_path, png_path);
    command.input = input;
    command.wrapper = wrapper;
    test_support::ProgramResult result = test_support::run_program(command);
    BoardRun run;
    run.status = result.status;
    run.out = std::move(result.out);
    run.err = std::move(result.err);
    // Both files must be read before returning, since their directory object lasts only for this
    // call.
    run.trace = test_support::read_file(trace_path);
    run.png = read_png(png_path, &run.png_width, &run.png_height);
    // Without a module named, the glass is the default 240x240 one.
    const bool module_named = std::any_of(env.begin(), env.end(), [](const auto& setting) {
        // An empty value counts as no module named, so {"BOARDSIM_PANEL", ""} still gets the size
        // check below.
        return setting.first == "BOARDSIM_PANEL" && !setting.second.empty();
    });
    // A missing picture passes without complaint here. A wrong size marks the test as failed but
    // lets it go on, with the pixels cleared and the sizes left as read.
    if (!run.png.empty() && !module_named && (run.png_width != 240 || run.png_height != 240)) {
        ADD_FAILURE() << "panel PNG is " << run.png_width << "x" << run.png_height;
        run.png.clear();
    }
    return run;
}

std::vector<uint8_t> read_png(const std::string& path, int* width, int* height)
{
    std::vector<uint8_t> rgb;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return rgb;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows;
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero, so
    // failures while reading share this exit with failures to create the structures. The vectors
    // are declared above it so that the jump does not cross their declarations.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        rgb.clear();
        return rgb;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    *width = static_cast<int>(png_get_image_width(png, info));
    *height = static_cast<int>(png_get_image_height(png, info));
    // The sizes are already set when another format is refused, so a caller must tell failure by
    // the empty result.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return rgb;
    }
    // Three bytes a pixel without padding: 240 by 240 takes 172800 bytes, and row 1 starts at byte
    // 720. The row pointers lead into rgb, which must not be resized until the reading ends.
    rgb.resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
    rows.resize(static_cast<size_t>(*height));
    for (int y = 0; y < *height; ++y)
        rows[static_cast<size_t>(y)] =
            &rgb[static_cast<size_t>(y) * static_cast<size_t>(*width) * 3];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return rgb;
}

std::vector<std::string> trace_lines(const std::string& trace,
                                     const std::vector<std::string>& prefixes)
{
    std::vector<std::string> lines;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        for (const std::string& prefix : prefixes) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                lines.push_back(line);
                // Stops a line that matches two prefixes, such as "spi" and "spi write", from
                // being listed twice.
                break;
            }
        }
    }
    return lines;
}

std::string without_fds(std::string text)
{
    // The search resumes just past "fd ", so each occurrence is visited once. "fd 12 (spi)"
    // becomes "fd N (spi)", while "fd " with no digit after it stays as it is.
    for (size_t at = text.find("fd "); at != std::string::npos; at = text.find("fd ", at + 3)) {
        size_t end = at + 3;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > at + 3)
            text.replace(at + 3, end - at - 3, "N");
    }
    return text;
}

}  // namespace boardsim_test
