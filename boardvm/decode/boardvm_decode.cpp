// boardvm_decode: what the emulated board's wires carried, from the
// emulator's trace of its GPIO registers.
//
//   boardvm_decode bus TRACE OUTDIR [TURN]
//       writes OUTDIR/bus.txt (the bus log of every case) and OUTDIR/NAME.png
//       (the panel's glass after case NAME, turned clockwise by TURN degrees:
//       0, 90, 180 or 270) for each case that wrote pixels; prints one
//       summary line per case.
//   boardvm_decode compare A.png B.png
//       compares two panel pictures pixel for pixel, all 24 bits; status 0
//       when every pixel matches, 1 when some differ, 2 on errors.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bus_log.h"
#include "panel_picture.h"
#include "picture_compare.h"

namespace {

using namespace boardvm;

constexpr char usage[] = "usage: boardvm_decode bus TRACE OUTDIR [TURN] | compare A.png B.png\n";

// Case names become file names: letters, digits, '-' and '_' only.
bool name_is_plain(const std::string& name)
{
    if (name.empty())
        return false;
    for (char ch : name) {
        // A single character outside these ranges rejects the whole name, so "a.b" or "a/b" gets
        // no picture, though the case still has its log and summary line.
        bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                     (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
        if (!plain)
            return false;
    }
    return true;
}

// Feeds the trace file through the decoder, a megabyte at a time: a frame
// is some two million events.
int read_trace(const char* path, Decoding& d)
{
    // Binary mode hands over the bytes as they are stored, with no newline translation.
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "boardvm_decode: %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    std::vector<char> buffer(1 << 20);
    // Holds the start of a line whose end lies in a later chunk; while it is empty, the next line
    // begins inside the current chunk.
    std::string partial;
    std::vector<BusItem> items;
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        std::string_view chunk(buffer.data(), got);
        // With "ab\ncd" in one chunk and "e\n" in the next, "ab" is decoded straight from the
        // buffer, "cd" waits in `partial`, and the second chunk completes it to "cde".
        while (!chunk.empty()) {
            size_t end = chunk.find('\n');
            if (end == std::string_view::npos) {
                partial.append(chunk);
                break;
            }
            // A line that lies whole in the buffer is passed as a view, without a copy; only lines
            // cut by a chunk's end go through `partial`.
            if (partial.empty()) {
                wire_take_line(d.wire, chunk.substr(0, end), items);
            } else {
                partial.append(chunk.substr(0, end));
                wire_take_line(d.wire, partial, items);
                partial.clear();
            }
            // The extra 1 drops the newline itself; when that was the chunk's last byte, the view
            // becomes empty and the loop ends.
            chunk.remove_prefix(end + 1);
            // Items are filed before the next line is decoded, because a marker among them changes
            // the DC line in d.wire for the lines that follow.
            if (!items.empty())
                decoding_take(d, items);
        }
    }
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart, and it must be asked before the file is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "boardvm_decode: %s: read error\n", path);
        return -1;
    }
    // A last line without a newline is still waiting here.
    if (!partial.empty())
        wire_take_line(d.wire, partial, items);
    // The order matters: wire_finish may add a fault for a transfer still open at the end of the
    // trace, decoding_take files it under the last case, and only then does decoding_finish append
    // the closing panel line.
    wire_finish(d.wire, items);
    decoding_take(d, items);
    decoding_finish(d);
    return 0;
}

int write_log(const std::string& path, const Decoding& d)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "boardvm_decode: %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    // The logs follow one another without a separator; a case opened by a marker begins with that
    // marker's text.
    for (const CaseRecord& c : d.cases)
        for (const std::string& line : c.log)
            std::fprintf(file, "%s\n", line.c_str());
    // Buffered lines may reach the disk only in fclose, so its status must be looked at too.
    if (std::fclose(file) != 0) {
        std::fprintf(stderr, "boardvm_decode: %s: write error\n", path.c_str());
        return -1;
    }
    return 0;
}

// `turn_degrees` must be a multiple of 90 from 0 to 270, which main ensures. Faults on the bus are
// only counted in the summary; they do not change the exit status.
int run_bus(const char* trace, const std::string& outdir, int turn_degrees)
{
    Decoding d;
    if (read_trace(trace, d) != 0)
        return 1;
    // The log is written before the pictures, so it is already there if a PNG fails and ends the
    // run.
    if (write_log(outdir + "/bus.txt", d) != 0)
        return 1;
    std::printf("%ld trace events\n", d.wire.events);
    for (const CaseRecord& c : d.cases) {
        std::string picture_note;
        if (c.panel.pixels_total > 0 && line_is_traced(c.dc) && name_is_plain(c.name)) {
            panelmodel::Picture glass;
            // The panel functions take quarter turns: 270 / 90 = 3. Size and pixels must be asked
            // for with the same turn, or width and height would not describe the rgb data.
            panelmodel::panel_glass_size(c.panel, turn_degrees / 90, glass.width, glass.height);
            glass.rgb = case_glass_rgb(c, turn_degrees / 90);
            std::string error;
            std::string path = outdir + "/" + c.name + ".png";
            if (panelmodel::write_png(path, glass, error) != 0) {
                std::fprintf(stderr, "boardvm_decode: %s\n", error.c_str());
                return 1;
            }
            picture_note = ", picture " + path;
        }
        std::printf("case %s: %ld transfer(s), %ld byte(s), %llu pixel(s), %ld fault(s)%s\n",
                    c.name.c_str(), c.transfers, c.bytes,
                    static_cast<unsigned long long>(c.panel.pixels_total), c.faults,
                    picture_note.c_str());
    }
    return 0;
}

// Differing sizes count as a difference (1), not as an error (2).
int run_compare(const char* a_path, const char* b_path)
{
    panelmodel::Picture a, b;
    std::string error;
    // The second file is not read when the first fails, so `error` tells of the first failure.
    if (panelmodel::read_png(a_path, a, error) != 0 ||
        panelmodel::read_png(b_path, b, error) != 0) {
        std::fprintf(stderr, "boardvm_decode: %s\n", error.c_str());
        return 2;
    }
    // Past this check one width and height hold for both pictures, as the pixel counts below
    // assume.
    if (a.width != b.width || a.height != b.height) {
        std::printf("sizes differ: %dx%d against %dx%d\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    PictureDifference diff = compare_pictures(a, b);
    if (diff.pixels == 0) {
        std::printf("all %d pixels match\n", a.width * a.height);
        return 0;
    }
    std::printf("%ld of %d pixels differ; the first at (%d, %d): #%06X against #%06X\n",
                diff.pixels, a.width * a.height, diff.first_x, diff.first_y, diff.first_a,
                diff.first_b);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && argc <= 5 && std::strcmp(argv[1], "bus") == 0) {
        const char* turn = argc == 5 ? argv[4] : "0";
        // TURN is matched as text, so "090" or "+90" fits none of the four and ends in the usage
        // message.
        for (int degrees : {0, 90, 180, 270})
            if (std::to_string(degrees) == turn)
                return run_bus(argv[2], argv[3], degrees);
        std::fputs(usage, stderr);
        return 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "compare") == 0)
        return run_compare(argv[2], argv[3]);
    std::fputs(usage, stderr);
    return 2;
}
