// nuvira's command line: the options before the four arguments, then, for
// small frames the options and dimensions accept, the conversion in that
// frame format on every available row path. Input: the arguments after the
// program name, each ended by a NUL; what follows the last NUL fills the
// frame. Checked: --version and --help are taken alone only; an accepted
// command line has exactly four arguments after its options, its dimensions
// are those arguments as parse_dimension reads them, and its format written
// back as options reads the same; every error names an argument given; every
// path converts as the portable one, inside buffers of exactly the frame's
// sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "command_line.h"
#include "dimension_argument.h"
#include "nv12_to_rgb.h"

using namespace nuvira;

namespace {

constexpr size_t max_arguments = 24;

bool is_argument(const char* p, const std::vector<const char*>& argv)
{
    for (const char* a : argv)
        if (p >= a && p <= a + std::strlen(a))
            return true;
    return false;
}

// The options that give the format, as a user would write them.
std::vector<std::string> options_of(const CommandLine& cl)
{
    const FrameFormat& f = cl.format;
    std::vector<std::string> o;
    if (f.standard) {
        const char* matrices[] = {"bt601", "bt709", "bt2020"};
        o.insert(o.end(), {"--matrix", matrices[static_cast<int>(f.matrix)], "--range",
                           f.range == Range::limited ? "limited" : "full"});
    }
    if (f.nv21)
        o.push_back("--nv21");
    const char* layouts[] = {"rgb24", "bgr24", "rgba", "bgra"};
    o.push_back(std::string("--format=") + layouts[static_cast<int>(f.pixels)]);
    if (f.stride != 0)
        o.insert(o.end(), {"--stride", std::to_string(f.stride)});
    if (cl.ppm)
        o.push_back("--ppm");
    return o;
}

void check_round_trip(const CommandLine& cl)
{
    std::vector<std::string> words = options_of(cl);
    words.insert(words.end(), {"in", "out", "2", "2"});
    std::vector<const char*> argv = {"nuvira"};
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    CommandLine again = parse_command_line(static_cast<int>(argv.size()), argv.data());
    FUZZ_CHECK(again.error == CommandLineError::none);
    const FrameFormat &a = cl.format, &b = again.format;
    FUZZ_CHECK(a.standard == b.standard && a.nv21 == b.nv21 && a.pixels == b.pixels &&
               a.stride == b.stride && cl.ppm == again.ppm);
    if (a.standard)
        FUZZ_CHECK(a.matrix == b.matrix && a.range == b.range);
}

// Frames up to this many input bytes are converted.
constexpr size_t converted_bytes = 8192;

void check_conversion(const FrameFormat& f, int width, int height, const uint8_t* fill,
                      size_t fill_size)
{
    std::vector<uint8_t> in(input_frame_bytes(f, width, height));
    for (size_t i = 0; i < in.size(); i++)
        in[i] = fill_size > 0 ? fill[i % fill_size] : static_cast<uint8_t>(i * 37);
    const size_t out_size = output_frame_bytes(f, width, height);
    std::vector<uint8_t> expected(out_size);
    FUZZ_CHECK(convert_frame_on(ConversionPath::portable, f, in.data(), expected.data(), width,
                                height) == 0);
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path))
            continue;
        std::vector<uint8_t> out(out_size);
        FUZZ_CHECK(convert_frame_on(path, f, in.data(), out.data(), width, height) == 0);
        FUZZ_CHECK(out == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (words.size() < max_arguments) {
        const void* nul = std::memchr(data + at, 0, size - at);
        if (nul == nullptr)
            break;
        size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
        words.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
    }
    std::vector<const char*> argv = {"nuvira"};
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    const CommandLine cl = parse_command_line(static_cast<int>(argv.size()), argv.data());
    switch (cl.error) {
    case CommandLineError::usage:
    case CommandLineError::ppm_layout: return 0;
    case CommandLineError::unknown_option:
    case CommandLineError::missing_value: FUZZ_CHECK(is_argument(cl.culprit, argv)); return 0;
    case CommandLineError::bad_value:
        FUZZ_CHECK(is_argument(cl.culprit, argv) && is_argument(cl.option, argv));
        return 0;
    case CommandLineError::none: break;
    }
    if (cl.request != Request::convert) {
        FUZZ_CHECK(argv.size() == 2 &&
                   std::strcmp(argv[1], cl.request == Request::version ? "--version" : "--help") ==
                       0);
        return 0;
    }
    FUZZ_CHECK(argv.size() >= 5 && cl.height == parse_dimension(argv.back()) &&
               cl.width == parse_dimension(argv[argv.size() - 2]) &&
               cl.output == argv[argv.size() - 3] && cl.input == argv[argv.size() - 4]);
    FUZZ_CHECK(!cl.ppm || cl.format.pixels == PixelFormat::rgb24);
    FUZZ_CHECK(cl.format.stride >= 0);
    check_round_trip(cl);

    const int width = cl.width, height = cl.height;
    if (check_frame_layout(cl.format, width, height) != FrameSizeCheck::ok) {
        uint8_t pixel = 0;
        FUZZ_CHECK(convert_frame(cl.format, &pixel, &pixel, width, height) == -1);
        return 0;
    }
    if (input_frame_bytes(cl.format, width, height) <= converted_bytes &&
        output_frame_bytes(cl.format, width, height) <= 4 * converted_bytes)
        check_conversion(cl.format, width, height, data + at, size - at);
    return 0;
}
