/*
 * Turns the program's arguments into one CommandLine, or into the first error met. Options come
 * first and each is handed to a small parser that fills the frame format or the geometry request;
 * the four positional arguments, input, output, width and height, must follow them. Checks that
 * involve two options wait until the options have all been read, so their order does not matter.
 * Nothing is printed or opened here: the caller learns the outcome from the error, option and
 * culprit fields.
 */
#include "command_line.h"

#include <climits>
#include <cstring>
#include <string_view>

#include "dimension_argument.h"

namespace nuvira {

namespace {

// Names match exactly, case included; an unknown one returns false and leaves the format as it
// was.
bool parse_matrix(std::string_view text, FrameFormat& f)
{
    if (text == "bt601")
        f.matrix = Matrix::bt601;
    else if (text == "bt709")
        f.matrix = Matrix::bt709;
    else if (text == "bt2020")
        f.matrix = Matrix::bt2020;
    else
        return false;
    return true;
}

bool parse_range(std::string_view text, FrameFormat& f)
{
    if (text == "limited")
        f.range = Range::limited;
    else if (text == "full")
        f.range = Range::full;
    else
        return false;
    return true;
}

bool parse_layout(std::string_view text, FrameFormat& f)
{
    if (text == "rgb24")
        f.pixels = PixelFormat::rgb24;
    else if (text == "bgr24")
        f.pixels = PixelFormat::bgr24;
    else if (text == "rgba")
        f.pixels = PixelFormat::rgba;
    else if (text == "bgra")
        f.pixels = PixelFormat::bgra;
    else
        return false;
    return true;
}

// Decimal digits only, 0..INT_MAX.
bool parse_number(std::string_view text, int& number)
{
    // Ten digits are as many as INT_MAX has and cannot overflow the long long below. Leading zeros
    // count too, so 00000000001 is refused for its length.
    if (text.empty() || text.size() > 10)
        return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX)
        return false;
    number = static_cast<int>(value);
    return true;
}

// 1..INT_MAX.
bool parse_stride(std::string_view text, FrameFormat& f)
{
    int stride = 0;
    if (!parse_number(text, stride) || stride < 1)
        return false;
    f.stride = stride;
    return true;
}

// Numbers with one separator between each two: "X,Y,W,H" or "WxH".
bool parse_numbers(std::string_view text, char separator, int* numbers, int count)
{
    for (int k = 0; k < count; ++k) {
        // The last number takes the rest of the text, so a surplus separator reaches parse_number
        // and fails: of "1,2,3,4,5" the fourth piece is "4,5". A missing separator gives npos.
        const std::size_t end = k + 1 < count ? text.find(separator) : text.size();
        if (end == std::string_view::npos || !parse_number(text.substr(0, end), numbers[k]))
            return false;
        text.remove_prefix(k + 1 < count ? end + 1 : end);
    }
    return true;
}

bool parse_crop(std::string_view text, GeometryRequest& g)
{
    int n[4];
    if (!parse_numbers(text, ',', n, 4))
        return false;
    // Set after the four numbers have parsed. Zero sizes and crops beyond the frame pass here, as
    // the frame's width and height are read later.
    g.crop = true;
    g.crop_x = n[0];
    g.crop_y = n[1];
    g.crop_width = n[2];
    g.crop_height = n[3];
    return true;
}

// --scale and --fill: the output's size.
bool parse_size(std::string_view text, GeometryRequest& g)
{
    int n[2];
    if (!parse_numbers(text, 'x', n, 2))
        return false;
    g.width = n[0];
    g.height = n[1];
    return true;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv)
{
    CommandLine cl;
    // Recognized only as the sole argument; beside others, both end as unknown options.
    if (argc == 2) {
        const std::string_view only = argv[1];
        if (only == "--version" || only == "--help") {
            cl.request = only == "--version" ? Request::version : Request::help;
            return cl;
        }
    }
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // A lone "-" or a single-dash word ends the options and counts as the first positional
        // argument.
        if (arg.size() < 3 || arg.substr(0, 2) != "--")
            break;
        // The option's name, and its value after '=' when it has one there.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const bool joined = equals != std::string_view::npos;
        // Kept through the error returns, so a later failure still has the last option read;
        // cleared on success.
        cl.option = argv[i];
        if (name == "--nv21" || name == "--ppm") {
            if (joined) {
                cl.error = CommandLineError::bad_value;
                cl.culprit = argv[i] + equals + 1;
                return cl;
            }
            (name == "--nv21" ? cl.format.nv21 : cl.ppm) = true;
            continue;
        }
        bool (*parse)(std::string_view, FrameFormat&) = nullptr;
        bool (*parse_geometry)(std::string_view, GeometryRequest&) = nullptr;
        // Either option alone switches to a standard formula, the other setting keeping its
        // default.
        if (name == "--matrix" || name == "--range")
            cl.format.standard = true;
        if (name == "--matrix")
            parse = parse_matrix;
        else if (name == "--range")
            parse = parse_range;
        else if (name == "--format")
            parse = parse_layout;
        else if (name == "--stride")
            parse = parse_stride;
        else if (name == "--crop")
            parse_geometry = parse_crop;
        else if (name == "--scale" || name == "--fill")
            parse_geometry = parse_size;
        else {
            cl.error = CommandLineError::unknown_option;
            cl.culprit = argv[i];
            return cl;
        }
        const char* value = nullptr;
        // For "--stride=2048" equals is 8 and the value starts at 9. "--stride=" gives an empty
        // value, hence bad_value rather than missing_value. Without '=' the next argument is
        // consumed even if it begins with "--".
        if (joined)
            value = argv[i] + equals + 1;
        else if (i + 1 < argc)
            value = argv[++i];
        if (value == nullptr) {
            cl.error = CommandLineError::missing_value;
            cl.culprit = argv[i];
            return cl;
        }
        // Exactly one of the two parsers is set here.
        if (parse != nullptr ? !parse(value, cl.format) : !parse_geometry(value, cl.geometry)) {
            cl.error = CommandLineError::bad_value;
            cl.culprit = value;
            return cl;
        }
        // Both options share one width and height, so these flags alone tell them apart.
        if (name == "--scale" || name == "--fill")
            (name == "--scale" ? cl.geometry.scale : cl.geometry.fill) = true;
    }
    if (cl.ppm && cl.format.pixels != PixelFormat::rgb24) {
        cl.error = CommandLineError::ppm_layout;
        return cl;
    }
    if (cl.geometry.scale && cl.geometry.fill) {
        cl.error = CommandLineError::scale_and_fill;
        return cl;
    }
    if (argc - i != 4) {
        cl.error = CommandLineError::usage;
        return cl;
    }
    cl.option = nullptr;
    cl.input = argv[i];
    cl.output = argv[i + 1];
    cl.width = parse_dimension(argv[i + 2]);
    cl.height = parse_dimension(argv[i + 3]);
    return cl;
}

}  // namespace nuvira
