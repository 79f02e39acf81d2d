/*
 * Runs a program as a child process with the simulated board preloaded, directly or through an
 * emulator, and gathers what it left behind. The child writes its output, trace and panel picture
 * into a fresh temporary directory; once it has ended, these are read into one BoardRun and the
 * directory is removed. Trouble in setting up or starting the child is reported as a test failure,
 * and a result is still returned. The remaining helpers decode the picture and pick out or
 * normalise trace lines so that tests can compare them.
 */
#include "board_run.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace boardsim_test {
namespace {

// A file that cannot be opened gives an empty string, so a child that ended before writing its
// trace needs no special case.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty text gives no parts and a closing bar adds none, but "a||b" gives an empty middle part.
std::vector<std::string> split_bar(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Sanitizer settings reach the child, which must also accept that the
// preloaded library comes before the sanitizer runtime.
std::string sanitizer_options(const char* name, const char* extra)
{
    const char* inherited = std::getenv(name);
    std::string options = inherited != nullptr ? inherited : "";
    // Joined to inherited settings with a colon, the separator the sanitizers expect; without
    // inherited ones the extra stands alone.
    if (extra[0] != '\0') options += (options.empty() ? "" : ":") + std::string(extra);
    return options;
}

}  // namespace

BoardRun run_on_board(const std::string& program, const std::vector<std::string>& args, const Env& env)
{
    BoardRun run;
    char dir_template[] = "/tmp/boardsim-run-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array. The
    // unique name keeps parallel runs apart.
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return run;
    }
    std::string base = dir;
    std::string out_path = base + "/out", err_path = base + "/err", trace_path = base + "/trace",
                png_path = base + "/panel.png";

    // Built from nothing: apart from the sanitizer settings, the child sees no variable of the
    // test process, so a developer's own BOARDSIM settings cannot change a result.
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin",
        "BOARDSIM_TRACE=" + trace_path,
        "BOARDSIM_PNG=" + png_path,
        "ASAN_OPTIONS=" + sanitizer_options("ASAN_OPTIONS", "verify_asan_link_order=0"),
        "UBSAN_OPTIONS=" + sanitizer_options("UBSAN_OPTIONS", ""),
    };
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);

    std::vector<std::string> argv;
    std::string emulator = BOARDSIM_EMULATOR;
    std::string preload = std::string("LD_PRELOAD=") + BOARDSIM_LIBRARY;
    if (emulator.empty()) {
        environment.push_back(preload);
    } else {
        // the preload is for the emulated program, not for the emulator
        argv = split_bar(emulator);
        argv.push_back("-E");
        argv.push_back(preload);
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());

    std::vector<char*> argv_c, env_c;
    // These pointers reach into the strings of argv and environment, which must stay unchanged
    // until the child has been spawned.
    for (std::string& a : argv) argv_c.push_back(a.data());
    argv_c.push_back(nullptr);
    for (std::string& e : environment) env_c.push_back(e.data());
    env_c.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, and takes argv_c[0] as a path
    // without searching PATH.
    int error = posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "posix_spawn " << argv_c[0] << ": " << std::strerror(error);
    } else {
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal gets the shell's convention: signal 11 becomes 139.
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    run.trace = read_file(trace_path);
    int width = 0, height = 0;
    run.png = read_png(png_path, &width, &height);
    // The tests' pixel arithmetic assumes rows of 240 pixels, so a picture of another size is
    // reported and dropped.
    if (!run.png.empty() && (width != 240 || height != 240)) {
        ADD_FAILURE() << "panel PNG is " << width << "x" << height;
        run.png.clear();
    }
    // rmdir needs an empty directory, so the files go first; one that was not written is passed
    // over.
    for (const std::string& path : {out_path, err_path, trace_path, png_path}) unlink(path.c_str());
    rmdir(base.c_str());
    return run;
}

// Gives three bytes per pixel, top row first, or an empty vector when the file is missing, damaged
// or not 8-bit RGB. width and height are set only once the header has been read.
std::vector<uint8_t> read_png(const std::string& path, int* width, int* height)
{
    std::vector<uint8_t> rgb;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return rgb;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows;
    // libpng reports errors by jumping back to this setjmp, so this branch cleans up for failures
    // in the calls below too. The null tests come first because png_jmpbuf needs a valid png.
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
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return rgb;
    }
    rgb.resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
    rows.resize(static_cast<size_t>(*height));
    // Each row pointer leads into rgb, so libpng decodes straight into the result; rgb must not be
    // resized after this.
    for (int y = 0; y < *height; ++y) rows[static_cast<size_t>(y)] = &rgb[static_cast<size_t>(y) * static_cast<size_t>(*width) * 3];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return rgb;
}

std::vector<std::string> trace_lines(const std::string& trace, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> lines;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        for (const std::string& prefix : prefixes) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                lines.push_back(line);
                // Stops at the first match, so a line that fits two prefixes is kept once.
                break;
            }
        }
    }
    return lines;
}

std::string without_fds(std::string text)
{
    for (size_t at = text.find("fd "); at != std::string::npos; at = text.find("fd ", at + 3)) {
        size_t end = at + 3;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // "spi fd 12 mode 0" becomes "spi fd N mode 0", as descriptor numbers vary between runs.
        // "fd " without digits after it stays as it is.
        if (end > at + 3) text.replace(at + 3, end - at - 3, "N");
    }
    return text;
}

}  // namespace boardsim_test
