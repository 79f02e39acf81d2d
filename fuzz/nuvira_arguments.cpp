// nuvira's command line: the options before the four arguments, then, for
// small frames the options and dimensions accept, the conversion in that
// frame format on every available row path. Input: the arguments after the
// program name, each ended by a NUL; what follows the last NUL fills the
// frame. Checked: --version and --help are taken alone only; an accepted
// command line has exactly four arguments after its options, its dimensions
// are those arguments as parse_dimension reads them, and its format written
// back as options reads the same; every error names an argument given; every
// path converts as the portable one, inside buffers of exactly the frame's
// sizes, and where a crop, scale or fill is given and the frame takes it,
// every path's cropped or resized conversion too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "command_line.h"
#include "dimension_argument.h"
#include "nv12_to_rgb.h"
#include "scaled_frame.h"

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
    const GeometryRequest& g = cl.geometry;
    if (g.crop)
        o.insert(o.end(), {"--crop", std::to_string(g.crop_x) + "," + std::to_string(g.crop_y) +
                                         "," + std::to_string(g.crop_width) + "," +
                                         std::to_string(g.crop_height)});
    if (g.scale || g.fill)
        o.push_back(std::string(g.scale ? "--scale=" : "--fill=") + std::to_string(g.width) + "x" +
                    std::to_string(g.height));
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
    const GeometryRequest &g = cl.geometry, &h = again.geometry;
    FUZZ_CHECK(g.crop == h.crop && g.scale == h.scale && g.fill == h.fill);
    if (g.crop)
        FUZZ_CHECK(g.crop_x == h.crop_x && g.crop_y == h.crop_y && g.crop_width == h.crop_width &&
                   g.crop_height == h.crop_height);
    if (g.scale || g.fill)
        FUZZ_CHECK(g.width == h.width && g.height == h.height);
}

// The geometry's conversion on every path against the portable one.
void check_scaled(const FrameFormat& f, int width, int height, const FrameGeometry& g,
                  const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> memory(frame_scaler_bytes(g) + 64);
    void* aligned = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64);
    const size_t out_size = output_frame_bytes(f, g.out_width, g.out_height);
    std::vector<uint8_t> expected(out_size);
    FrameScaler scaler;
    make_frame_scaler(scaler, aligned, ConversionPath::portable, f, width, height, g);
    convert_scaled_frame(scaler, in.data(), expected.data());
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path))
            continue;
        std::vector<uint8_t> out(out_size);
        make_frame_scaler(scaler, aligned, path, f, width, height, g);
        convert_scaled_frame(scaler, in.data(), out.data());
        FUZZ_CHECK(out == expected);
    }
}

// Frames up to this many input bytes are converted.
constexpr size_t converted_bytes = 8192;

void check_conversion(const CommandLine& cl, int width, int height, const uint8_t* fill,
                      size_t fill_size)
{
    const FrameFormat& f = cl.format;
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
    FrameGeometry g;
    if (resolve_geometry(cl.geometry, width, height, g) == GeometryCheck::ok &&
        !whole_frame(g, width, height) &&
        output_frame_bytes(f, g.out_width, g.out_height) <= 4 * converted_bytes)
        check_scaled(f, width, height, g, in);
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
    case CommandLineError::ppm_layout:
    case CommandLineError::scale_and_fill: return 0;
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
        check_conversion(cl, width, height, data + at, size - at);
    return 0;
}
