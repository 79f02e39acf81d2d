#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "frames.h"
#include "nv12_to_rgb.h"
#include "pseudo_terminal.h"
#include "reference.h"
#include "run_program.h"
#include "scaled_frame.h"
#include "shared_directory.h"

namespace nuvira {
namespace {

// ---- The program, run as a subprocess ----

using test_support::ProgramResult;
using test_support::read_file;

// Lets the tests hand over Bytes or a braced list of byte values; the shared helper takes a
// string, which holds zero bytes just as well.
void write_file(const std::string& path, const Bytes& bytes)
{
    test_support::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Fixture for tests that run the program. GoogleTest builds a new fixture object for each test, so
// each one has its own directory and cannot see another's files.
class Program : public ::testing::Test {
protected:
    // Runs the program with args (under the build's emulator for a cross
    // build). wrapper, when given, goes first on the command line (a shell
    // that sets limits and then execs the rest).
    ProgramResult run(const std::vector<std::string>& args,
                      const std::vector<std::string>& wrapper = {})
    {
        // Only program, arguments and wrapper are set here. Tests that also need standard input or
        // a working directory fill in a Command themselves.
        test_support::Command command;
        command.program = NUVIRA_PROGRAM;
        command.args = args;
        command.wrapper = wrapper;
        return test_support::run_program(command);
    }

    // Gives the file's full path as a string, ready for a command line. Derived fixtures call this
    // from member initializers, which works because the base class, and dir with it, is
    // constructed first.
    std::string path(const char* name) const { return dir / name; }

    test_support::TempDir dir{"nuvira-test"};
};

// The first line repeats NUVIRA_PROGRAM because the expected text names the program by the same
// path that run() starts it with.
std::string usage_text()
{
    return std::string("Usage: ") + NUVIRA_PROGRAM +
           " <input_file> <output_file> <width> <height>\n"
           "Convert NV12 format image to RGB format\n"
           "\n"
           "Arguments:\n"
           "  input_file    Input file in NV12 format\n"
           "  output_file   Output file for RGB data\n"
           "  width         Image width in pixels\n"
           "  height        Image height in pixels\n";
}

// Any count other than four positional arguments is a failure with status 1, yet the usage text is
// expected on standard output and standard error stays empty.
TEST_F(Program, WrongArgumentCountPrintsUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"in"}, {"in", "out", "2"}, {"in", "out", "2", "2", "extra"}};
    for (const auto& args : cases) {
        ProgramResult r = run(args);
        EXPECT_EQ(r.status, 1) << args.size() << " arguments";
        EXPECT_EQ(r.out, usage_text());
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Program, VersionAloneAndNoOtherForm)
{
    ProgramResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // TOOLKIT_VERSION is joined to its neighbours as adjacent literals, so the build must define
    // it as a quoted string.
    EXPECT_EQ(r.out, "nuvira " TOOLKIT_VERSION "\n");
    EXPECT_EQ(r.err, "");
    // with other arguments it is an option that takes none: refused, no version printed
    r = run({"--version", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Unknown option '--version'\n");
}

// --help alone: the usage text, then every option; like --version, an
// unknown option anywhere else.
TEST_F(Program, HelpListsTheOptions)
{
    ProgramResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.substr(0, usage_text().size()), usage_text());
    const std::string options = r.out.substr(usage_text().size());
    for (const char* option :
         {"--matrix bt601|bt709|bt2020", "--range limited|full", "--nv21",
          "--format rgb24|bgr24|rgba|bgra", "--ppm", "--stride N", "--crop X,Y,W,H", "--scale WxH",
          "--fill WxH", "--help", "--version"})
        EXPECT_NE(options.find(std::string("  ") + option + " "), std::string::npos) << option;
    r = run({"--help", "in", "out", "2", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Unknown option '--help'\n");
}

TEST_F(Program, DimensionErrors)
{
    const std::string positive = "Error: Invalid dimensions. Width and height must be positive.\n";
    const std::string even = "Error: Invalid dimensions. Width and height must be even.\n";
    const std::string large =
        "Error: Invalid dimensions. Width x height x 3 must not exceed 2147483647 bytes.\n";
    struct Case {
        const char* width;
        const char* height;
        // A reference to one of the three strings above, which outlive the table; do not bind it
        // to a temporary.
        const std::string& message;
    };
    // Text that is not a number is treated like 0. The last case is 2^32 + 2: cut to 32 bits it
    // would read as 2 and pass as a valid 2 x 2 frame, so the value has to be judged before any
    // narrowing.
    const Case cases[] = {
        {"0", "2", positive},
        {"-4", "2", positive},
        {"abc", "2", positive},
        {"2", "", positive},
        {"2", "-2147483648", positive},
        {"3", "2", even},
        {"2", "5", even},
        {"1", "1", even},
        {"65536", "65536", large},
        {"2", "357913942", large},
        {"99999999999", "2", large},
        {"2", "4294967298", large},
    };
    // 64 bytes are more than a 2 x 2 frame needs, so a wrongly accepted size could not hide behind
    // a message about incomplete input.
    write_file(dir / "in", Bytes(64, 1));
    for (const Case& c : cases) {
        ProgramResult r = run({path("in"), path("out"), c.width, c.height});
        EXPECT_EQ(r.status, 1) << c.width << " x " << c.height;
        EXPECT_EQ(r.err, c.message) << c.width << " x " << c.height;
        EXPECT_EQ(r.out, "");
        // The check sits inside the loop so that the case which wrongly created a file is the one
        // reported.
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

TEST_F(Program, ConvertsFrameAndIgnoresExtraInput)
{
    Bytes nv12 = patterned_frame(8, 6);
    Bytes want = reference_convert(nv12, 8, 6);
    // An 8 x 6 frame has 72 bytes. The longer file has 77, and the five left over must change
    // neither the pixels nor the status: a named input file holds one frame.
    Bytes longer = nv12;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    write_file(dir / "exact", nv12);
    write_file(dir / "longer", longer);
    for (const char* in : {"exact", "longer"}) {
        // "8x" counts as 8, as atoi reads it.
        ProgramResult r = run({path(in), path("out"), "8x", "6"});
        EXPECT_EQ(r.status, 0) << in;
        EXPECT_EQ(r.out, "Conversion successful\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "out"), std::string(want.begin(), want.end())) << in;
    }
}

TEST_F(Program, TwoByTwoFrame)
{
    // Four luma bytes and one U,V pair that all four pixels share.
    write_file(dir / "in", {0, 81, 100, 128, 90, 240});
    ProgramResult r = run({path("in"), path("out"), "2", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Four different luma values make pixel order visible: the output must run along the top row
    // and then the bottom one.
    std::string want;
    for (int y : {0, 81, 100, 128})
        for (std::uint8_t c : reference_pixel(y, 90, 240))
            want.push_back(static_cast<char>(c));
    EXPECT_EQ(read_file(dir / "out"), want);
    // Pixel 1 starts at byte 3. Its bytes are written out by hand, so this check does not lean on
    // reference_pixel as the one above does.
    EXPECT_EQ(read_file(dir / "out").substr(3, 3),
              "\xEA\x0F\x0F");  // (81, 90, 240) -> (234, 15, 15)
}

TEST_F(Program, ShortInputCreatesNoOutput)
{
    // A 4 x 2 frame takes 8 luma and 4 chroma bytes, 12 in total. Seven bytes do not even fill the
    // luma plane.
    write_file(dir / "in", Bytes(7, 50));
    ProgramResult r = run({path("in"), path("out"), "4", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Incomplete input file. Expected 12 bytes, got 7 bytes\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    // An existing output file is left untouched, not truncated.
    write_file(dir / "old", {9, 9, 9});
    write_file(dir / "empty", {});
    // An empty input is reported in the same way as a short one, with a count of 0. The old file
    // can survive only if the input is read in full before the output is touched.
    r = run({path("empty"), path("old"), "4", "2"});
    EXPECT_EQ(r.err, "Error: Incomplete input file. Expected 12 bytes, got 0 bytes\n");
    EXPECT_EQ(read_file(dir / "old"), "\x09\x09\x09");
}

TEST_F(Program, FileErrors)
{
    write_file(dir / "in", Bytes(6, 0));
    struct Case {
        std::string input, output, message;
    };
    // The input is good in the last two cases, so the output path is what fails there. On Linux
    // /dev/full opens normally and refuses each write for lack of space, which separates a write
    // error from an open error.
    const Case cases[] = {
        {path("missing"), path("out"), "Error: Cannot open input file '" + path("missing") + "'\n"},
        {path("in"), path("no/such/dir/out"),
         "Error: Cannot open output file '" + path("no/such/dir/out") + "'\n"},
        {path("in"), "/dev/full", "Error: Failed to write all data to output file\n"},
    };
    for (const Case& c : cases) {
        ProgramResult r = run({c.input, c.output, "2", "2"});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    // Only the run with the missing input was given this path: a failed open of the input must not
    // leave an empty output.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// ---- The output file ----

using test_support::status_of;

// A frame and the RGB bytes it converts to, with its size arguments.
struct Frame {
    int width = 64;
    int height = 64;
    // Members are initialized in the order they are declared, so width and height must stay above
    // nv12, and nv12 above rgb. At 64 x 64 the frame has 6144 bytes and its pixels 12288.
    Bytes nv12 = patterned_frame(width, height);
    Bytes rgb = reference_convert(nv12, width, height);
    std::string rgb_text() const { return std::string(rgb.begin(), rgb.end()); }
};

// Fixture for tests about where and how the output is written. The input file is already in place,
// so a test needs only an output path and perhaps a wrapper.
class Output : public Program {
protected:
    Frame frame;
    Output() { write_file(dir / "in", frame.nv12); }

    // Runs the program on the stored frame with its matching size arguments; the wrapper is handed
    // on to run() and so ends up in front of the program.
    ProgramResult convert(const std::string& output, const std::vector<std::string>& wrapper = {})
    {
        return run({path("in"), output, std::to_string(frame.width), std::to_string(frame.height)},
                   wrapper);
    }
};

TEST_F(Output, SpecialFilesAreWrittenInPlaceAndLinksFollowed)
{
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The pipe holds 64 KiB, more than the 12 KiB frame: nothing waits for the reader.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(reader, -1);
    ProgramResult r = convert(fifo);
    std::string received = test_support::read_to_end(reader);
    close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
    EXPECT_EQ(received, frame.rgb_text());

    // A link like /dev/stderr, to a link in /proc that only open can follow (a
    // link of the test's own: a run that replaced it would replace no system file).
    ASSERT_EQ(symlink("/proc/self/fd/2", path("stderr").c_str()), 0);
    r = convert(path("stderr"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(S_ISLNK(status_of(path("stderr")).st_mode));
    EXPECT_EQ(r.err, frame.rgb_text());

    std::filesystem::create_directory(dir / "links");
    std::filesystem::create_directory(dir / "files");
    write_file(dir / "files/target", Bytes{1, 2, 3});
    EXPECT_EQ(symlink("../files/target", (dir / "links/one").c_str()), 0);
    EXPECT_EQ(symlink("one", (dir / "links/chain").c_str()), 0);
    EXPECT_EQ(symlink("../files/new", (dir / "links/dangling").c_str()), 0);
    for (const char* link : {"links/one", "links/chain", "links/dangling"}) {
        r = convert(path(link));
        EXPECT_EQ(r.status, 0) << link << ": " << r.err;
        EXPECT_TRUE(S_ISLNK(status_of(path(link)).st_mode)) << link;
    }
    EXPECT_EQ(read_file(dir / "files/target"), frame.rgb_text());
    EXPECT_EQ(read_file(dir / "files/new"), frame.rgb_text());
    EXPECT_EQ(test_support::directory_entries(dir / "links"),
              (std::vector<std::string>{"chain", "dangling", "one"}));
    EXPECT_EQ(test_support::directory_entries(dir / "files"),
              (std::vector<std::string>{"new", "target"}));
}

TEST_F(Output, ModesLongNamesAndPermissions)
{
    mode_t saved = umask(027);
    ProgramResult fresh = convert(path("fresh"));
    umask(saved);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(test_support::file_mode(path("fresh")), 0640u);  // 0666 less the umask
    chmod(path("fresh").c_str(), 0604);
    EXPECT_EQ(convert(path("fresh")).status, 0);
    EXPECT_EQ(test_support::file_mode(path("fresh")), 0604u);  // an existing file keeps its bits

    std::string longest = path(std::string(NAME_MAX, 'o').c_str());
    ProgramResult r = convert(longest);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(longest), frame.rgb_text());

    test_support::Command probe;
    probe.program = NUVIRA_PROGRAM;
    auto user = test_support::as_unprivileged_user(probe, 1);
    if (!user)
        GTEST_SKIP() << "needs root, to run nuvira as user " << test_support::unprivileged_uid;
    // The user's own read-only file, in the user's own directory.
    chmod(dir.path.c_str(), 0755);
    std::string own = path("own");
    mkdir(own.c_str(), 0755);
    std::string read_only = own + "/read-only";
    write_file(read_only, Bytes{7});
    for (const std::string& p : {own, read_only})
        EXPECT_EQ(chown(p.c_str(), test_support::unprivileged_uid, test_support::unprivileged_gid),
                  0);
    chmod(read_only.c_str(), 0444);
    r = convert(read_only, *user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Cannot open output file '" + read_only + "'\n");
    EXPECT_EQ(read_file(read_only), "\x07");
    EXPECT_EQ(test_support::directory_entries(own), std::vector<std::string>{"read-only"});
}

TEST_F(Output, AFullFileSystemKeepsTheOldOutput)
{
    test_support::SmallFileSystem fs;
    if (!fs.mounted())
        GTEST_SKIP() << fs.reason;
    // The old output has to be written before the filler takes up the space that is left.
    write_file(fs / "out", Bytes{1, 2, 3});
    test_support::fill_file_system(fs / "filler");
    // The optional and the vector inside it mean different things: an empty vector runs the
    // program with no wrapper, while an empty optional says this kind cannot be arranged here and
    // is skipped.
    std::vector<std::pair<const char*, std::optional<std::vector<std::string>>>> kinds = {
        {"unnamed temporary file", std::vector<std::string>{}},
        {"named temporary file", test_support::without_unnamed_temporary_files()}};
    for (const auto& [kind, wrapper] : kinds) {
        SCOPED_TRACE(kind);
        if (!wrapper) {
            std::printf("skipped: an emulated program cannot be kept from O_TMPFILE\n");
            continue;
        }
        ProgramResult r = convert(fs / "out", *wrapper);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Failed to write all data to output file\n");
        // The old three bytes must still be there, so the new pixels may not go into the existing
        // file directly. The listing after this also rules out a partly written temporary file.
        EXPECT_EQ(read_file(fs / "out"), "\x01\x02\x03");
        EXPECT_EQ(test_support::directory_entries(fs.path()),
                  (std::vector<std::string>{"filler", "out"}));
    }
}

TEST_F(Output, ARunKilledWhileWritingKeepsTheOldOutput)
{
    write_file(dir / "out", Bytes{1, 2, 3});
    // The frame has 12288 bytes.
    ProgramResult r = convert(path("out"), test_support::file_size_limit(4096));
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
    EXPECT_EQ(read_file(dir / "out"), "\x01\x02\x03");
    // A killed process gets no chance to clean up, yet no unfinished file may be left under a name
    // in the directory.
    EXPECT_EQ(test_support::directory_entries(dir.path), (std::vector<std::string>{"in", "out"}));
}

// ---- Standard output ----

// Whether two byte strings are equal; where not, their sizes and the first
// offset at which they differ (rather than kilobytes of pixels).
testing::AssertionResult same_bytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return testing::AssertionSuccess();
    // The scan stops at the first difference or at the end of the shorter string. For "ab" against
    // "abc" it stops at 2.
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    // The offset is at most got.size(), for which substr returns an empty string and does not
    // throw, so a result that is merely too short is reported properly as well.
    return testing::AssertionFailure()
           << "got " << got.size() << " bytes, want " << want.size()
           << "; first difference at offset " << at << ", where got has "
           << testing::PrintToString(got.substr(at, 24));
}

// The words of a shell that runs the rest of the command line with its
// standard output redirected as `redirection` says (as "> file").
std::vector<std::string> with_standard_output(const std::string& redirection)
{
    // After -c and the script, sh takes the next word as $0 and the rest as $@, which here are the
    // program and its arguments. exec replaces the shell, so the status is the program's own. The
    // redirection is pasted into the script as it is, so callers must quote a path inside it.
    return {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection};
}

// The success line that cannot be written is a failure; an output path that
// is standard output itself gets the pixels alone, straight through it, and
// the success line goes to standard error.
TEST_F(Output, StandardOutput)
{
    // The pixels go to an ordinary file and only the success line goes to the full device, so the
    // run fails although its output file is complete.
    ProgramResult r = convert(path("out"), with_standard_output("> /dev/full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Failed to write to standard output\n");
    EXPECT_TRUE(same_bytes(read_file(dir / "out"), frame.rgb_text()));  // written before the line

    for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        r = convert(name);  // to the test's pipe
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(same_bytes(r.out, frame.rgb_text()));
        EXPECT_EQ(r.err, "Conversion successful\n");

        // The shell empties the file before the program starts, so the second name in the loop
        // cannot pass on pixels left by the first.
        r = convert(name, with_standard_output("> '" + path("redirected") + "'"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Conversion successful\n");
        EXPECT_TRUE(same_bytes(read_file(dir / "redirected"), frame.rgb_text()));

        // Here the pixels themselves meet the full device, so the expected message is the one for
        // output data and not the one for the success line.
        r = convert(name, with_standard_output("> /dev/full"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Failed to write all data to output file\n");
    }
    // The very file standard output goes to, by its own path.
    r = convert(path("same"), with_standard_output("> '" + path("same") + "'"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Conversion successful\n");
    EXPECT_TRUE(same_bytes(read_file(dir / "same"), frame.rgb_text()));
    EXPECT_EQ(test_support::directory_entries(dir.path),
              (std::vector<std::string>{"in", "out", "redirected", "same"}));
}

// ---- An output that is the input file ----

// The words that run the rest of the command line with its standard streams
// redirected as `redirection` says, and stopped should it write a megabyte or
// run for 30 s: a run that reads its own output back would not end.
std::vector<std::string> guarded(const std::string& redirection)
{
    std::vector<std::string> words = test_support::file_size_limit(1 << 20);
    words.insert(words.end(), {"timeout", "-s", "KILL", "30"});
    for (const std::string& w : with_standard_output(redirection))
        words.push_back(w);
    return words;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// The version, the help and the usage text that cannot be written say so
// (status 1).
TEST_F(Output, VersionAndUsageThatCannotBeWrittenSaySo)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--help"},
          std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "usage" : args[0]);
        ProgramResult r = run(args, with_standard_output("> /dev/full"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Failed to write to standard output\n");
    }
}

// Every way of writing into the file the frames are read from is refused
// before anything is read or written: the file keeps its bytes, and nothing
// is made beside it.
TEST_F(Output, TheInputFileAsOutputIsRefused)
{
    const std::string in = path("in");
    ASSERT_EQ(symlink("in", path("link").c_str()), 0);
    ASSERT_EQ(link(in.c_str(), path("hard").c_str()), 0);
    struct Case {
        std::string input, output, redirection;
    };
    const Case cases[] = {
        {"-", "-", "< " + quoted(in) + " >> " + quoted(in)},  // would grow without end
        {in, in, ""},
        {in, path("link"), ""},
        {in, path("hard"), ""},
        {in, "/dev/stdout", ">> " + quoted(in)},
        {in, "-", ">> " + quoted(in)},
        {"-", in, "< " + quoted(in)},
        {"-", "/dev/stdout", "< " + quoted(in) + " >> " + quoted(in)},
        {"-", "/dev/stdin", "< " + quoted(in)},
    };
    const std::string size[] = {std::to_string(frame.width), std::to_string(frame.height)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " " + c.output + " " + c.redirection);
        ProgramResult r = run({c.input, c.output, size[0], size[1]}, guarded(c.redirection));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Output file '" + c.output + "' is the input file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(same_bytes(read_file(in), std::string(frame.nv12.begin(), frame.nv12.end())));
        EXPECT_EQ(test_support::directory_entries(dir.path),
                  (std::vector<std::string>{"hard", "in", "link"}));
    }

    // A FIFO read and written: it would be fed its own pixels, or hold them
    // in place of the frame. The test holds it open, with a frame in it.
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_NE(held, -1);
    const Case fifo_cases[] = {{"-", "-", "<> " + quoted(fifo) + " >&0"}, {fifo, fifo, ""}};
    for (const Case& c : fifo_cases) {
        SCOPED_TRACE(c.input + " " + c.output + " " + c.redirection);
        ASSERT_EQ(write(held, frame.nv12.data(), frame.nv12.size()),
                  static_cast<ssize_t>(frame.nv12.size()));
        ProgramResult r = run({c.input, c.output, size[0], size[1]}, guarded(c.redirection));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Output file '" + c.output + "' is the input file\n");
        std::string left = test_support::read_to_end(held);
        EXPECT_TRUE(same_bytes(left, std::string(frame.nv12.begin(), frame.nv12.end())));
    }
    close(held);
}

// Starts the program (under the build's emulator for a cross build) with
// `both` as its standard input, output and error; returns its process id.
pid_t start_on_one_descriptor(int both, const std::vector<std::string>& args)
{
    std::vector<std::string> words = test_support::build_emulator();
    words.push_back(NUVIRA_PROGRAM);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_adddup2(&actions, both, fd);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// One terminal, character device or socket on both sides is two streams, not
// one file: those runs convert, as does a stream into another file.
TEST_F(Output, OneTerminalOrSocketOnBothSidesIsNotRefused)
{
    const std::string size[] = {std::to_string(frame.width), std::to_string(frame.height)};
    ProgramResult r = run({"-", "-", size[0], size[1]},
                          guarded("< " + quoted(path("in")) + " >> " + quoted(path("other"))));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(read_file(path("other")), frame.rgb_text()));
    for (const char* output : {"/dev/zero", "-"}) {
        r = run({"/dev/zero", output, size[0], size[1]}, guarded("> /dev/zero"));
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
    }

    // Two by two pixels, typed as one line and then an end of input; the
    // terminal passes the pixels on untouched and echoes nothing.
    const Bytes typed = {'a', 'b', 'c', 'd', 'e', 'f'};
    const Bytes rgb = reference_convert(typed, 2, 2);
    const std::string want = std::string(rgb.begin(), rgb.end()) + "Conversion successful\n";
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    termios modes{};
    ASSERT_EQ(tcgetattr(terminal, &modes), 0);
    modes.c_oflag &= ~tcflag_t(OPOST);
    modes.c_lflag &= ~tcflag_t(ECHO);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &modes), 0);
    ASSERT_EQ(write(master, "abcdef\x04\x04", 8), 8);
    pid_t pid = start_on_one_descriptor(terminal, {"-", "-", "2", "2"});
    ASSERT_NE(pid, -1);
    std::string seen;
    EXPECT_TRUE(test_support::read_until(master, "Conversion successful\n", seen, 1, 30000))
        << seen;
    EXPECT_EQ(test_support::wait_for_exit(pid), 0);
    EXPECT_TRUE(same_bytes(seen, want));
    close(master);
    close(terminal);

    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    pid = start_on_one_descriptor(ends[1], {"-", "-", "2", "2"});
    close(ends[1]);
    ASSERT_NE(pid, -1);
    ASSERT_EQ(write(ends[0], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    shutdown(ends[0], SHUT_WR);
    std::string received = test_support::read_to_end(ends[0]);
    close(ends[0]);
    EXPECT_EQ(test_support::wait_for_exit(pid), 0);
    EXPECT_TRUE(same_bytes(received, want));
}

// ---- Output files in a directory other users can write to ----

// nuvira writes through the whole-file writer, whose rules for links and files
// that other users plant in sticky world-writable directories like /tmp, and
// for what a replacement keeps, wholefile's SharedDirectory tests prove case
// by case. These show that nuvira uses it: a refused output with nuvira's own
// report, a link that is followed, and a replacement that keeps the owner,
// group and mode it may.
class SharedDirectoryOutput : public Output {
protected:
    test_support::SharedDirectories tree{dir.path};
    std::string precious = tree.victim + "/precious";

    void SetUp() override
    {
        test_support::Command probe;
        probe.program = NUVIRA_PROGRAM;
        if (!test_support::other_user_can_run(probe, 1))
            GTEST_SKIP() << "needs root, to own links and files as user "
                         << test_support::other_user << " and to run nuvira as that user";
        tree.build();
        test_support::make_file(precious, test_support::root_user, 0, 0600, "\x01\x02\x03");
    }
};

// Root's run refuses another user's link in /tmp to root's file, or to a file
// yet to be made, and another user's file there, as the kernel's
// fs.protected_symlinks and fs.protected_regular would, and writes nothing;
// root's own link there is followed.
TEST_F(SharedDirectoryOutput, OnlyLinksAndFilesTheKernelWouldOpenAreWritten)
{
    using test_support::other_group;
    using test_support::other_user;
    test_support::make_link(tree.pub + "/link", precious, other_user);
    test_support::make_link(tree.pub + "/dangling", tree.victim + "/created", other_user);
    test_support::make_file(tree.pub + "/file", other_user, other_group, 0666, "\x01\x02\x03");
    for (const char* entry : {"link", "dangling", "file"}) {
        SCOPED_TRACE(entry);
        std::string output = tree.pub + "/" + entry;
        ProgramResult r = convert(output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Cannot open output file '" + output + "'\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(precious), "\x01\x02\x03");
    EXPECT_EQ(status_of(precious).st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(tree.pub + "/file"), "\x01\x02\x03");
    EXPECT_EQ(status_of(tree.pub + "/file").st_uid, other_user);
    EXPECT_EQ(test_support::directory_entries(tree.victim), std::vector<std::string>{"precious"});

    const std::string roots = tree.victim + "/roots";
    test_support::make_file(roots, test_support::root_user, 0, 0644, "\x01\x02\x03");
    test_support::make_link(tree.pub + "/roots-own", roots, test_support::root_user);
    ProgramResult r = convert(tree.pub + "/roots-own");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(read_file(roots), frame.rgb_text()));
    EXPECT_TRUE(S_ISLNK(status_of(tree.pub + "/roots-own").st_mode));
}

// A replaced file keeps its mode, and its owner and group as far as the caller
// may keep them: root keeps everything; a user that may not give a file to
// root keeps its group, one of the user's own.
TEST_F(SharedDirectoryOutput, AReplacementKeepsWhatItMay)
{
    using test_support::other_group;
    using test_support::other_user;
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        bool as_root;
        uid_t want_owner;
        gid_t want_group;
    } replaced[] = {
        {"root keeps the user's file the user's", other_user, other_group, true, other_user,
         other_group},
        {"the user keeps the group of root's file", test_support::root_user,
         test_support::third_group, false, other_user, test_support::third_group},
    };
    for (const auto& c : replaced) {
        SCOPED_TRACE(c.name);
        std::string output = tree.users + "/replaced";
        test_support::make_file(output, c.owner, c.group, 0660, "\x01\x02\x03");
        ProgramResult r =
            convert(output, c.as_root ? std::vector<std::string>{}
                                      : test_support::as_other_user({test_support::third_group}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_bytes(read_file(output), frame.rgb_text()));
        struct stat st = status_of(output);
        EXPECT_EQ(st.st_uid, c.want_owner);
        EXPECT_EQ(st.st_gid, c.want_group);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << std::oct << (st.st_mode & 07777);
    }
}

// ---- Options and streams ----

std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The kernel's conversion of a frame in the format, as the program should
// write it (the kernel itself is proven in nuvira_formats_test).
std::string converted(const FrameFormat& f, const Bytes& input, int w, int h, bool ppm = false)
{
    Bytes out(output_frame_bytes(f, w, h));
    EXPECT_EQ(convert_frame(f, input.data(), out.data(), w, h), 0);
    std::string header =
        ppm ? "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" : "";
    return header + text_of(out);
}

TEST_F(Program, OptionsChooseTheConversion)
{
    constexpr int w = 8, h = 6;
    struct Case {
        std::vector<std::string> options;
        bool standard;
        Matrix matrix;
        Range range;
        bool nv21;
        PixelFormat pixels;
        int stride;
        bool ppm;
    };
    const Matrix m601 = Matrix::bt601;
    const Range lim = Range::limited, full = Range::full;
    const PixelFormat rgb = PixelFormat::rgb24;
    const Case cases[] = {
        {{"--matrix", "bt601"}, true, m601, lim, false, rgb, 0, false},
        {{"--matrix", "bt709"}, true, Matrix::bt709, lim, false, rgb, 0, false},
        {{"--matrix=bt2020"}, true, Matrix::bt2020, lim, false, rgb, 0, false},
        {{"--range", "full"}, true, m601, full, false, rgb, 0, false},
        {{"--range=limited"}, true, m601, lim, false, rgb, 0, false},
        {{"--range", "full", "--matrix", "bt709"}, true, Matrix::bt709, full, false, rgb, 0, false},
        {{"--nv21"}, false, m601, lim, true, rgb, 0, false},
        {{"--format", "bgr24"}, false, m601, lim, false, PixelFormat::bgr24, 0, false},
        {{"--format=rgba", "--nv21"}, false, m601, lim, true, PixelFormat::rgba, 0, false},
        {{"--format", "bgra", "--matrix", "bt2020", "--range", "full"},
         true,
         Matrix::bt2020,
         full,
         false,
         PixelFormat::bgra,
         0,
         false},
        {{"--stride", "11"}, false, m601, lim, false, rgb, 11, false},
        {{"--stride=16", "--matrix", "bt709", "--nv21"},
         true,
         Matrix::bt709,
         lim,
         true,
         rgb,
         16,
         false},
        {{"--ppm"}, false, m601, lim, false, rgb, 0, true},
        {{"--ppm", "--format", "rgb24", "--range", "full", "--"},
         true,
         m601,
         full,
         false,
         rgb,
         0,
         true},
    };
    for (const Case& c : cases) {
        FrameFormat f;
        f.standard = c.standard;
        f.matrix = c.matrix;
        f.range = c.range;
        f.nv21 = c.nv21;
        f.pixels = c.pixels;
        f.stride = c.stride;
        Bytes input = patterned_frame(c.stride == 0 ? w : c.stride, h);
        input.resize(input_frame_bytes(f, w, h));
        write_file(dir / "in", input);
        std::vector<std::string> args = c.options;
        for (const std::string& a : {path("in"), path("out"), std::string("8"), std::string("6")})
            args.push_back(a);
        std::string line;
        for (const std::string& a : c.options)
            line += a + " ";
        ProgramResult r = run(args);
        EXPECT_EQ(r.status, 0) << line << r.err;
        EXPECT_EQ(r.out, "Conversion successful\n") << line;
        EXPECT_EQ(read_file(dir / "out"), converted(f, input, w, h, c.ppm)) << line;
    }
    // Without options the default formula, as the four arguments alone give.
    Bytes input = patterned_frame(w, h);
    write_file(dir / "in", input);
    ASSERT_EQ(run({"--", path("in"), path("out"), "8", "6"}).status, 0);
    EXPECT_EQ(read_file(dir / "out"), converted(FrameFormat{}, input, w, h));
}

TEST_F(Program, OptionErrors)
{
    write_file(dir / "in", Bytes(64, 1));
    const std::string in = path("in"), out = path("out");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--matrix", "bt601x", in, out, "4", "2"},
         "Error: Invalid value 'bt601x' for option '--matrix'\n"},
        {{"--range=", in, out, "4", "2"}, "Error: Invalid value '' for option '--range='\n"},
        {{"--format", "RGB24", in, out, "4", "2"},
         "Error: Invalid value 'RGB24' for option '--format'\n"},
        {{"--stride", "0", in, out, "4", "2"}, "Error: Invalid value '0' for option '--stride'\n"},
        {{"--stride", "4x", in, out, "4", "2"},
         "Error: Invalid value '4x' for option '--stride'\n"},
        {{"--stride", "2147483648", in, out, "4", "2"},
         "Error: Invalid value '2147483648' for option '--stride'\n"},
        {{"--nv21=yes", in, out, "4", "2"}, "Error: Invalid value 'yes' for option '--nv21=yes'\n"},
        {{"--bogus", in, out, "4", "2"}, "Error: Unknown option '--bogus'\n"},
        // Options only come first: here the height.
        {{in, out, "4", "--matrix"},
         "Error: Invalid dimensions. Width and height must be positive.\n"},
        {{"--matrix"}, "Error: Option '--matrix' needs a value\n"},
        {{"--ppm", "--format", "rgba", in, out, "4", "2"},
         "Error: Option '--ppm' needs the rgb24 format\n"},
        {{"--stride", "3", in, out, "4", "2"},
         "Error: Invalid stride. The stride must be at least the width.\n"},
        {{"--stride", "1431655765", in, out, "4", "2"},
         "Error: Invalid dimensions. The input and output frames must not exceed 2147483647 "
         "bytes.\n"},
        {{"--format", "rgba", in, out, "2", "268435456"},
         "Error: Invalid dimensions. The input and output frames must not exceed 2147483647 "
         "bytes.\n"},
        {{"--nv21", in, out, "3", "2"},
         "Error: Invalid dimensions. Width and height must be even.\n"},
    };
    for (const Case& c : cases) {
        ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.args[0];
    }
    // Too few arguments after the options: the usage text.
    ProgramResult r = run({"--nv21", in, out, "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage_text());
}

// Frames one after another on standard input: the output is that of one run
// per frame, end to end, on standard output or in a file.
TEST_F(Program, StreamEqualsOneRunPerFrame)
{
    constexpr int w = 10, h = 4;
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"--matrix", "bt709", "--ppm"}, {"--nv21", "--format", "bgra", "--stride", "12"}};
    for (const auto& options : option_sets) {
        const int stride = options.size() == 5 ? 12 : w;
        std::string stream, want;
        for (int frame = 0; frame < 3; ++frame) {
            Bytes one = patterned_frame(stride, h + 2 * frame);
            one.resize(static_cast<std::size_t>(stride) * h / 2 * 3);
            write_file(dir / "one", one);
            std::vector<std::string> args = options;
            for (const std::string& a :
                 {path("one"), path("single"), std::to_string(w), std::to_string(h)})
                args.push_back(a);
            ASSERT_EQ(run(args).status, 0) << args[0];
            want += read_file(dir / "single");
            stream += text_of(one);
        }
        std::vector<std::string> args = options;
        for (const std::string& a :
             {std::string("-"), std::string("-"), std::to_string(w), std::to_string(h)})
            args.push_back(a);
        test_support::Command command;
        command.program = NUVIRA_PROGRAM;
        command.args = args;
        command.input = stream;
        ProgramResult r = test_support::run_program(command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_bytes(r.out, want));
        EXPECT_EQ(r.err, "Conversion successful\n");
        // Into a file, the success line on standard output.
        command.args[args.size() - 3] = path("all");
        r = test_support::run_program(command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Conversion successful\n");
        EXPECT_TRUE(same_bytes(read_file(dir / "all"), want));
    }
}

// A last frame cut short: the complete frames before it are written, then
// the incomplete-input message and status 1. An empty stream has no frame.
TEST_F(Program, StreamCutShort)
{
    constexpr int w = 4, h = 2;  // 12 bytes in, 24 out
    Bytes two = patterned_frame(w, h * 2);
    Bytes frames(two.begin(), two.begin() + 24);
    const std::string want =
        converted(FrameFormat{}, Bytes(frames.begin(), frames.begin() + 12), w, h) +
        converted(FrameFormat{}, Bytes(frames.begin() + 12, frames.end()), w, h);
    struct Case {
        std::size_t bytes;  // of input
        std::string written;
        std::string err;
    };
    const Case cases[] = {
        {24 + 5, want, "Error: Incomplete input file. Expected 12 bytes, got 5 bytes\n"},
        {11, "", "Error: Incomplete input file. Expected 12 bytes, got 11 bytes\n"},
        {0, "", "Error: Incomplete input file. Expected 12 bytes, got 0 bytes\n"},
    };
    for (const Case& c : cases) {
        Bytes input = frames;
        input.resize(c.bytes, 7);
        test_support::Command command;
        command.program = NUVIRA_PROGRAM;
        command.args = {"-", "-", "4", "2"};
        command.input = text_of(input);
        ProgramResult r = test_support::run_program(command);
        EXPECT_EQ(r.status, 1) << c.bytes;
        EXPECT_TRUE(same_bytes(r.out, c.written)) << c.bytes;
        EXPECT_EQ(r.err, c.err) << c.bytes;
        // Into a file: the complete frames, or no file at all.
        std::filesystem::remove(dir / "out");
        command.args = {"-", path("out"), "4", "2"};
        r = test_support::run_program(command);
        EXPECT_EQ(r.status, 1) << c.bytes;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err) << c.bytes;
        if (c.written.empty())
            EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.bytes;
        else
            EXPECT_TRUE(same_bytes(read_file(dir / "out"), c.written));
    }
}

// A file in and "-" out: the pixels on standard output, the line on standard
// error; a file named "-" is never made.
TEST_F(Program, DashWritesToStandardOutput)
{
    Bytes input = patterned_frame(6, 4);
    write_file(dir / "in", input);
    test_support::Command command;
    command.program = NUVIRA_PROGRAM;
    command.args = {path("in"), "-", "6", "4"};
    // Running inside the temporary directory means that a "-" taken as a file name would create
    // the file where the last check looks for it.
    command.cwd = dir.path;
    ProgramResult r = test_support::run_program(command);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(r.out, converted(FrameFormat{}, input, 6, 4)));
    EXPECT_EQ(r.err, "Conversion successful\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));
}

// ---- Crops and resizes ----

// The kernel's scaled conversion of a frame, as the program should write it
// (the kernel itself is proven in nuvira_formats_test).
std::string scaled(const FrameFormat& f, const Bytes& input, int w, int h,
                   const GeometryRequest& request, bool ppm)
{
    FrameGeometry g;
    EXPECT_EQ(resolve_geometry(request, w, h, g), GeometryCheck::ok);
    Bytes memory(frame_scaler_bytes(g) + 64);
    void* aligned = memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64);
    FrameScaler scaler;
    make_frame_scaler(scaler, aligned, best_conversion_path(), f, w, h, g);
    Bytes out(output_frame_bytes(f, g.out_width, g.out_height));
    convert_scaled_frame(scaler, input.data(), out.data());
    std::string header =
        ppm ? "P6\n" + std::to_string(g.out_width) + " " + std::to_string(g.out_height) + "\n255\n"
            : "";
    return header + text_of(out);
}

TEST_F(Program, CropScaleAndFillChooseThePicture)
{
    constexpr int w = 64, h = 36;
    struct Case {
        std::vector<std::string> options;
        FrameFormat format;
        GeometryRequest request;
        bool ppm;
    };
    GeometryRequest crop;
    crop.crop = true;
    crop.crop_x = 4;
    crop.crop_y = 2;
    crop.crop_width = 30;
    crop.crop_height = 20;
    GeometryRequest scale;
    scale.scale = true;
    scale.width = 24;
    scale.height = 18;
    GeometryRequest fill;
    fill.fill = true;
    fill.width = 12;
    fill.height = 12;
    GeometryRequest cropped_fill = fill;
    cropped_fill.crop = true;
    cropped_fill.crop_x = 4;
    cropped_fill.crop_y = 2;
    cropped_fill.crop_width = 30;
    cropped_fill.crop_height = 20;
    GeometryRequest cropped_scale = crop;
    cropped_scale.scale = true;
    cropped_scale.width = 100;
    cropped_scale.height = 8;
    FrameFormat plain, standard, padded;
    standard.standard = true;
    standard.matrix = Matrix::bt709;
    standard.nv21 = true;
    standard.pixels = PixelFormat::rgba;
    padded.stride = 70;
    const Case cases[] = {
        {{"--crop", "4,2,30,20"}, plain, crop, false},
        {{"--scale=24x18", "--ppm"}, plain, scale, true},
        {{"--fill", "12x12", "--ppm"}, plain, fill, true},
        {{"--crop=4,2,30,20", "--fill", "12x12"}, plain, cropped_fill, false},
        {{"--scale", "100x8", "--crop", "4,2,30,20", "--matrix", "bt709", "--nv21", "--format",
          "rgba"},
         standard,
         cropped_scale,
         false},
        {{"--stride", "70", "--fill", "12x12"}, padded, fill, false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.options)
            line += a + " ";
        Bytes input = patterned_frame(c.format.stride == 0 ? w : c.format.stride, h);
        write_file(dir / "in", input);
        std::vector<std::string> args = c.options;
        for (const std::string& a : {path("in"), path("out"), std::to_string(w), std::to_string(h)})
            args.push_back(a);
        ProgramResult r = run(args);
        EXPECT_EQ(r.status, 0) << line << r.err;
        EXPECT_EQ(r.out, "Conversion successful\n") << line;
        EXPECT_TRUE(
            same_bytes(read_file(dir / "out"), scaled(c.format, input, w, h, c.request, c.ppm)))
            << line;
    }
    // A crop alone is the conversion of the rectangle cut out.
    Bytes input = patterned_frame(w, h), cut;
    for (int row = 0; row < 20; ++row)
        cut.insert(cut.end(), input.begin() + (2 + row) * w + 4,
                   input.begin() + (2 + row) * w + 34);
    for (int row = 0; row < 10; ++row)
        cut.insert(cut.end(), input.begin() + (h + 1 + row) * w + 4,
                   input.begin() + (h + 1 + row) * w + 34);
    write_file(dir / "in", input);
    ASSERT_EQ(run({"--crop", "4,2,30,20", path("in"), path("out"), "64", "36"}).status, 0);
    EXPECT_TRUE(same_bytes(read_file(dir / "out"), converted(FrameFormat{}, cut, 30, 20)));
}

// Every refusal of a crop, scale or fill comes before any file is opened:
// the input here does not exist, and no output is made.
TEST_F(Program, CropScaleAndFillErrors)
{
    const std::string in = path("missing"), out = path("out");
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    const Case cases[] = {
        {{"--crop", "1,0,2,2"}, "Error: Invalid crop. X, Y, width and height must be even.\n"},
        {{"--crop", "0,0,4,3"}, "Error: Invalid crop. X, Y, width and height must be even.\n"},
        {{"--crop", "0,0,0,2"}, "Error: Invalid crop. The width and height must be positive.\n"},
        {{"--crop", "2,0,640,2"},
         "Error: Invalid crop. The rectangle must lie inside the 640x480 frame.\n"},
        {{"--crop", "0,480,2,2"},
         "Error: Invalid crop. The rectangle must lie inside the 640x480 frame.\n"},
        {{"--crop", "1,2,3"}, "Error: Invalid value '1,2,3' for option '--crop'\n"},
        {{"--crop=a"}, "Error: Invalid value 'a' for option '--crop=a'\n"},
        {{"--scale", "241x180"},
         "Error: Invalid size 241x180 for option '--scale'. Width and height must be even, from 2 "
         "to 8192.\n"},
        {{"--scale", "8194x2"},
         "Error: Invalid size 8194x2 for option '--scale'. Width and height must be even, from 2 "
         "to 8192.\n"},
        {{"--fill", "0x2"},
         "Error: Invalid size 0x2 for option '--fill'. Width and height must be even, from 2 to "
         "8192.\n"},
        {{"--scale", "240"}, "Error: Invalid value '240' for option '--scale'\n"},
        {{"--fill=16:9"}, "Error: Invalid value '16:9' for option '--fill=16:9'\n"},
        {{"--scale"}, "Error: Option '--scale' needs a value\n"},
        {{"--scale", "2x2", "--fill", "2x2"},
         "Error: Options '--scale' and '--fill' cannot be given together\n"},
        {{"--fill", "8192x2"},
         "Error: Invalid fill. The frame has no even rectangle of the shape 8192x2 that is 2x2 "
         "or larger.\n"},
        {{"--crop", "0,0,2,100", "--fill", "8x2"},
         "Error: Invalid fill. The crop has no even rectangle of the shape 8x2 that is 2x2 or "
         "larger.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        if (c.options.back() != "--scale")
            for (const std::string& a : {in, out, std::string("640"), std::string("480")})
                args.push_back(a);
        ProgramResult r = run(args);
        EXPECT_EQ(r.status, 1) << c.options[0];
        EXPECT_EQ(r.err, c.err) << c.options[0];
        EXPECT_EQ(r.out, "") << c.options[0];
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.options[0];
    }
    // The frame's own size is checked first, as without the options.
    ProgramResult r = run({"--crop", "1,1,1,1", in, out, "3", "2"});
    EXPECT_EQ(r.err, "Error: Invalid dimensions. Width and height must be even.\n");
}

// A stream through --fill: each frame filled on its own, one PPM after another.
TEST_F(Program, AFilledStreamIsEachFrameFilled)
{
    constexpr int w = 64, h = 36;
    GeometryRequest fill;
    fill.fill = true;
    fill.width = 12;
    fill.height = 12;
    std::string stream, want;
    for (int frame = 0; frame < 3; ++frame) {
        Bytes one = patterned_frame(w, h + 2 * frame);
        one.resize(nv12_frame_bytes(w, h));
        stream += text_of(one);
        want += scaled(FrameFormat{}, one, w, h, fill, true);
    }
    test_support::Command command;
    command.program = NUVIRA_PROGRAM;
    command.args = {"--fill", "12x12", "--ppm", "-", "-", "64", "36"};
    command.input = stream;
    ProgramResult r = test_support::run_program(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Conversion successful\n");
    EXPECT_TRUE(same_bytes(r.out, want));
    EXPECT_EQ(r.out.substr(0, 13), "P6\n12 12\n255\n");
}

TEST_F(Program, AllocationFailure)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#endif
    // An emulator runs in the same process and would hit the limit itself before the program had a
    // chance to report it.
    if (!test_support::build_emulator().empty())
        GTEST_SKIP() << "the emulator needs an unlimited address space";
    // 20000 x 20000 needs 600 MB of input and 1.2 GB of output buffer.
    write_file(dir / "in", Bytes(6, 0));
    // The limit is in KiB, so 262144 is 256 MiB, less than either buffer. The size itself is
    // legal, 1200000000 output bytes, so the dimension check lets it through. The && keeps the
    // program from starting if the limit could not be set.
    ProgramResult r = run({path("in"), path("out"), "20000", "20000"},
                          {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\""});
    EXPECT_EQ(r.status, 1);
    // The input holds only 6 bytes, yet the expected message is about memory, so the buffers have
    // to be requested before the input is found to be short.
    EXPECT_EQ(r.err, "Error: Memory allocation failed\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

}  // namespace
}  // namespace nuvira
