// The command line (command_line.h): what each form of it asks for, and the
// argument each refusal names. (The messages the program makes of them are
// nuvira_test's.)
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "command_line.h"

namespace nuvira {
namespace {

// Checks parse_command_line by handing it short argument lists and comparing the returned
// CommandLine field by field. Each test goes through one helper that puts a program name in front,
// so the cases hold only what would be typed after it. Four of the tests walk a table and name the
// failing case by its first argument or option. Text fields are compared as strings, so the checks
// do not depend on which pointer the parser kept.
CommandLine parse(std::vector<const char*> args)
{
    // args is a copy, so the insertion leaves the caller's list as it was; the tables reuse theirs
    // in failure messages.
    args.insert(args.begin(), "nuvira");
    // Unlike main's argv, this array has no null pointer after its last element, so the count is
    // the parser's only bound. The array is gone on return, but the strings are literals, so a
    // result that points at their characters stays valid.
    return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, VersionAndHelpOnlyAlone)
{
    struct Case {
        std::vector<const char*> args;
        Request request;
        CommandLineError error;
    };
    // Either option counts only as the sole argument: with "in" beside it, --help is refused as
    // unknown. After "--" it is a plain argument, and one plain argument is too few, hence usage;
    // "-h" ends the same way, not as an unknown option.
    const Case cases[] = {
        {{"--version"}, Request::version, CommandLineError::none},
        {{"--help"}, Request::help, CommandLineError::none},
        {{"--help", "in"}, Request::convert, CommandLineError::unknown_option},
        {{"--version", "in", "out", "2", "2"}, Request::convert, CommandLineError::unknown_option},
        {{"--help=yes"}, Request::convert, CommandLineError::unknown_option},
        {{"--", "--help"}, Request::convert, CommandLineError::usage},
        {{"-h"}, Request::convert, CommandLineError::usage},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.request, c.request) << c.args[0] << " and " << c.args.size() - 1 << " more";
        EXPECT_EQ(cl.error, c.error) << c.args[0] << " and " << c.args.size() - 1 << " more";
        // The culprit is the whole argument as typed, "--help=yes" and not "--help". In each of
        // these cases it is the first one.
        if (c.error == CommandLineError::unknown_option) {
            EXPECT_STREQ(cl.culprit, c.args[0]);
        }
    }
}

TEST(CommandLine, ArgumentsAfterTheOptions)
{
    // "--" ends the options, so "--in" becomes the input name and "-4" the height instead of being
    // looked up as options.
    const CommandLine cl = parse({"--nv21", "--stride=12", "--", "--in", "out", "10x", "-4"});
    ASSERT_EQ(cl.error, CommandLineError::none);
    EXPECT_EQ(cl.request, Request::convert);
    EXPECT_TRUE(cl.format.nv21);
    EXPECT_EQ(cl.format.stride, 12);
    // Neither --matrix nor --range was given, so the default formula stays selected.
    EXPECT_FALSE(cl.format.standard);
    EXPECT_STREQ(cl.input, "--in");
    EXPECT_STREQ(cl.output, "out");
    // Read as atoi reads them, saturated: the frame checks refuse them later.
    EXPECT_EQ(cl.width, 10);
    EXPECT_EQ(cl.height, -4);
    EXPECT_EQ(parse({"in", "out", "99999999999", "2"}).width, INT_MAX);
}

TEST(CommandLine, StandardsAndLayouts)
{
    struct Case {
        std::vector<const char*> options;
        bool standard;
        Matrix matrix;
        Range range;
        PixelFormat pixels;
        bool ppm;
    };
    // Naming a matrix or a range is enough to turn standard on, and the one left out keeps its
    // default: --range=full alone gives bt601 with full range. --format and --ppm leave standard
    // off. Values are given both as a separate argument and after "=".
    const Case cases[] = {
        {{}, false, Matrix::bt601, Range::limited, PixelFormat::rgb24, false},
        {{"--matrix", "bt709"}, true, Matrix::bt709, Range::limited, PixelFormat::rgb24, false},
        {{"--range=full"}, true, Matrix::bt601, Range::full, PixelFormat::rgb24, false},
        {{"--format", "bgra", "--matrix=bt2020"},
         true,
         Matrix::bt2020,
         Range::limited,
         PixelFormat::bgra,
         false},
        {{"--ppm", "--format=rgb24"},
         false,
         Matrix::bt601,
         Range::limited,
         PixelFormat::rgb24,
         true},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = c.options;
        args.insert(args.end(), {"in", "out", "4", "2"});
        const CommandLine cl = parse(args);
        // The empty option list has no first element to read, so it needs a label of its own.
        const std::string line = c.options.empty() ? "no options" : c.options[0];
        ASSERT_EQ(cl.error, CommandLineError::none) << line;
        EXPECT_EQ(cl.format.standard, c.standard) << line;
        EXPECT_EQ(cl.format.matrix, c.matrix) << line;
        EXPECT_EQ(cl.format.range, c.range) << line;
        EXPECT_EQ(cl.format.pixels, c.pixels) << line;
        EXPECT_EQ(cl.ppm, c.ppm) << line;
    }
}

TEST(CommandLine, RefusalsNameTheirArgument)
{
    struct Case {
        std::vector<const char*> args;
        CommandLineError error;
        const char* culprit;  // nullptr: none
        const char* option;   // nullptr: none
    };
    // The option is reported as typed: "--matrix bt601x" gives option "--matrix" and culprit
    // "bt601x", while "--stride=0" gives the whole "--stride=0" and culprit "0". Options end at
    // the first plain argument, so a trailing "--range" is just a fifth plain argument and a usage
    // error; alone, it lacks its value.
    const Case cases[] = {
        {{"--matrix", "bt601x", "in", "out", "4", "2"},
         CommandLineError::bad_value,
         "bt601x",
         "--matrix"},
        {{"--stride=0", "in", "out", "4", "2"}, CommandLineError::bad_value, "0", "--stride=0"},
        {{"--ppm=1", "in", "out", "4", "2"}, CommandLineError::bad_value, "1", "--ppm=1"},
        {{"--bogus", "in", "out", "4", "2"}, CommandLineError::unknown_option, "--bogus", nullptr},
        {{"in", "out", "4", "2", "--range"}, CommandLineError::usage, nullptr, nullptr},
        {{"--range"}, CommandLineError::missing_value, "--range", nullptr},
        {{"--ppm", "--format", "bgr24", "in", "out", "4", "2"},
         CommandLineError::ppm_layout,
         nullptr,
         nullptr},
        {{"in", "out", "4"}, CommandLineError::usage, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.error, c.error) << c.args[0];
        // A null in the table skips the comparison; it does not require the parser's field to be
        // null.
        if (c.culprit != nullptr) {
            EXPECT_STREQ(cl.culprit, c.culprit) << c.args[0];
        }
        if (c.option != nullptr) {
            EXPECT_STREQ(cl.option, c.option) << c.args[0];
        }
    }
}

TEST(CommandLine, CropScaleAndFill)
{
    struct Case {
        std::vector<const char*> options;
        GeometryRequest want;
    };
    // The height is INT_MAX, the largest number the option accepts; the refusals below try one
    // more.
    GeometryRequest crop;
    crop.crop = true;
    crop.crop_x = 2;
    crop.crop_y = 4;
    crop.crop_width = 100;
    crop.crop_height = 2147483647;
    GeometryRequest scale;
    scale.scale = true;
    scale.width = 240;
    scale.height = 180;
    // Starts from the crop above, as the two options combine. The height of 0 is accepted at this
    // stage.
    GeometryRequest fill = crop;
    fill.fill = true;
    fill.width = 3;
    fill.height = 0;
    // A repeated option replaces the earlier one: 2x2 and then 240x180 leaves 240x180.
    const Case cases[] = {
        {{}, GeometryRequest{}},
        {{"--crop", "2,4,100,2147483647"}, crop},
        {{"--scale=240x180"}, scale},
        {{"--scale", "2x2", "--scale", "240x180"}, scale},
        {{"--fill", "3x0", "--crop=2,4,100,2147483647"}, fill},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = c.options;
        args.insert(args.end(), {"in", "out", "4", "2"});
        const CommandLine cl = parse(args);
        const std::string line = c.options.empty() ? "no options" : c.options[0];
        ASSERT_EQ(cl.error, CommandLineError::none) << line;
        const GeometryRequest& g = cl.geometry;
        EXPECT_EQ(g.crop, c.want.crop) << line;
        EXPECT_EQ(g.scale, c.want.scale) << line;
        EXPECT_EQ(g.fill, c.want.fill) << line;
        // The numbers are compared only when their flag is set; without it the test asks nothing
        // of them.
        if (g.crop) {
            EXPECT_EQ(g.crop_x, c.want.crop_x) << line;
            EXPECT_EQ(g.crop_y, c.want.crop_y) << line;
            EXPECT_EQ(g.crop_width, c.want.crop_width) << line;
            EXPECT_EQ(g.crop_height, c.want.crop_height) << line;
        }
        // Scale and fill share one width and height, so a single comparison serves both.
        if (g.scale || g.fill) {
            EXPECT_EQ(g.width, c.want.width) << line;
            EXPECT_EQ(g.height, c.want.height) << line;
        }
    }
    // Digits and separators alone, each number at most INT_MAX.
    for (const char* bad : {"1,2,3", "1,2,3,4,", "1,2,3,4,5", ",1,2,3", "1,-2,3,4", "1,2,3,4x",
                            "1,2,3,2147483648", " 1,2,3,4", "1;2;3;4", ""})
        EXPECT_EQ(parse({"--crop", bad, "in", "out", "4", "2"}).error, CommandLineError::bad_value)
            << bad;
    // Exactly two numbers around one lower-case x: a sign, a space, a third number or a capital X
    // is refused. 2147483648 is INT_MAX + 1.
    for (const char* bad :
         {"240", "240x", "x240", "240x180x2", "240X180", "+240x180", "240 x180", "2147483648x2"})
        for (const char* option : {"--scale", "--fill"}) {
            // The value is an argument of its own here, so the culprit is that value alone and the
            // option is the bare name.
            const CommandLine cl = parse({option, bad, "in", "out", "4", "2"});
            EXPECT_EQ(cl.error, CommandLineError::bad_value) << option << " " << bad;
            EXPECT_STREQ(cl.culprit, bad);
            EXPECT_STREQ(cl.option, option);
        }
    // The two exclude each other even when their sizes agree, and below in the other order with a
    // crop between them.
    EXPECT_EQ(parse({"--scale", "2x2", "--fill=2x2", "in", "out", "4", "2"}).error,
              CommandLineError::scale_and_fill);
    EXPECT_EQ(parse({"--fill", "2x2", "--crop", "0,0,2,2", "--scale", "4x4", "in", "out", "4", "2"})
                  .error,
              CommandLineError::scale_and_fill);
}

}  // namespace
}  // namespace nuvira
