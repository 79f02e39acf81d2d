// GPIO chips with the version 2 line interface of the character device:
// chip information, line information, line requests with flags, output
// values and a consumer label, and value reads and writes on the request's
// descriptor. Input levels come from the script the test gave.
#include <fcntl.h>
#include <linux/gpio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "gpio_flag_names.h"

namespace boardsim {
namespace {

// Answers ioctl, poll and read calls on simulated GPIO descriptors by reading and changing the
// Line entries of the board's chips. A request on a chip descriptor records the chosen offsets as
// a LineRequest, and the new descriptor's OpenDevice holds its index, by which later value calls,
// polls and reads find it until release_request empties it. Lines store physical levels, and
// active-low is applied where values and edges pass to or from the caller. Time is the board's
// clock_us: gpio_line_poll moves it forward, and timed scripts are measured against it from the
// moment of the request.
constexpr uint64_t known_flags =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT |
    GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_OPEN_DRAIN |
    GPIO_V2_LINE_FLAG_OPEN_SOURCE | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
    GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED |
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
constexpr uint64_t bias_flags = GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                GPIO_V2_LINE_FLAG_BIAS_DISABLED;
constexpr uint64_t edge_flags = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr uint64_t drive_flags = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;

// The combinations the kernel refuses with EINVAL.
bool flags_valid(uint64_t flags)
{
    // Any bit outside the known set refuses the whole word, so a flag added to the kernel header
    // has no effect here until known_flags lists it too.
    if ((flags & ~known_flags) != 0)
        return false;
    bool input = (flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
    bool output = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
    if (input && output)
        return false;
    // Edge detection needs the input flag set explicitly; edge flags alone do not imply it.
    if ((flags & edge_flags) != 0 && !input)
        return false;
    if ((flags & drive_flags) != 0 && !output)
        return false;
    if ((flags & drive_flags) == drive_flags)
        return false;
    // A bias needs a direction, but either one will do, unlike edges (input only) and drive modes
    // (output only).
    if ((flags & bias_flags) != 0 && !input && !output)
        return false;
    // Clearing the lowest set bit leaves something only when two or more bias bits are set.
    // Pull-up with pull-down is 0x300, and 0x300 & 0x2FF = 0x200, so it is refused; pull-up alone
    // gives 0x100 & 0x0FF = 0. With no bias the subtraction wraps, but 0 & anything is still 0 and
    // passes.
    uint64_t bias = flags & bias_flags;
    if ((bias & (bias - 1)) != 0)
        return false;
    return true;
}

// Works on raw bytes, so it serves padding arrays of any element type; a length of 0 counts as
// zero padding.
bool padding_zero(const void* bytes, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// A wired line changed level: tell the panel.
void drive_line(Chip& chip, unsigned offset, int level)
{
    Line& line = chip.lines[offset];
    // An unchanged level is dropped here, so the panel hears of transitions only, however often a
    // program writes the same value.
    if (line.level == level)
        return;
    // Stored before the panel is told, so that wire_level already gives the new level to anything
    // that asks during the call.
    line.level = level;
    Board& b = board();
    // There is no break: if two of these wires are set to the same line, the panel is told once
    // for each. Both the offset and the chip path must match, since offsets repeat from chip to
    // chip.
    for (const Wire* wire : {&b.dc, &b.rst, &b.bl})
        if (wire->line == static_cast<int>(offset) && wire->chip == chip.path)
            panel_line_changed(*wire, level);
}

// A timed line's level changes as the request's debounce lets them through:
// (time, new level), in order. A level that holds for less than the period
// is not seen; one that holds on is seen the period after it began.
std::vector<std::pair<uint64_t, int>> seen_changes(const Line& line)
{
    // Example with a 5 ms debounce, requested at time 0, and steps (1, 50 ms), (0, 2 ms), (1, 3
    // ms), (0, 100 ms): the 0 at 50000 us lasts only 2000 us and is skipped, the 1 equals what is
    // already seen, and the 0 beginning at 55000 us is seen at 60000 us. The result is the single
    // change (60000, 0).
    std::vector<std::pair<uint64_t, int>> changes;
    const auto& steps = line.timed_script;
    // The first step is the level at the time of the request, so it produces no change and no
    // edge. The script must have at least one step.
    int seen = steps[0].first;
    uint64_t start = line.requested_us;
    for (size_t i = 0; i < steps.size(); ++i) {
        // The last level holds for ever, so its written length is not compared with the debounce
        // period.
        const bool last = i + 1 == steps.size();
        // Script lengths are in milliseconds, while the clock and the debounce period are in
        // microseconds.
        const uint64_t length = steps[i].second * 1000;
        if (steps[i].first != seen && (last || length >= line.debounce_us)) {
            seen = steps[i].first;
            changes.push_back({start + line.debounce_us, seen});
        }
        start += length;
    }
    return changes;
}

// The latest change at or before now wins. A change exactly at now counts, so a value read right
// after a poll has moved the clock to an edge gives the level that edge went to.
int timed_level(const Line& line, uint64_t now)
{
    int level = line.timed_script[0].first;
    for (const auto& [at, to] : seen_changes(line))
        if (at <= now)
            level = to;
    return level;
}

// The value a request sees of a physical level: inverted when it asked for
// active-low. Its edges are those of this value, as the kernel's are: with
// active-low, a rising edge is the line falling, and is reported so.
int logical_value(const Line& line, int level)
{
    // XOR inverts only levels of 0 and 1, and is its own inverse, so the same operation turns a
    // logical value into a physical level when outputs are set.
    return level ^ (line.active_low ? 1 : 0);
}

const char* edge_name(const Line& line, int level)
{
    return logical_value(line, level) == 0 ? "falling" : "rising";
}

// The first edge after `after` that the request asks for; false when none
// comes. The edge is (time, the physical level it goes to).
bool next_edge(const Line& line, uint64_t after, std::pair<uint64_t, int>& edge)
{
    for (const auto& change : seen_changes(line)) {
        // Strictly later than `after`: callers pass the time of the last edge they took, and this
        // keeps them from getting the same edge twice.
        if (change.first <= after)
            continue;
        // The wanted direction is judged on the logical value. With active-low, a change to
        // physical 0 has the logical value 1 and therefore needs the rising flag.
        const bool wanted = logical_value(line, change.second) == 0
                                ? (line.flags & GPIO_V2_LINE_FLAG_EDGE_FALLING) != 0
                                : (line.flags & GPIO_V2_LINE_FLAG_EDGE_RISING) != 0;
        if (wanted) {
            edge = change;
            return true;
        }
    }
    return false;
}

// The level of an input line without a script: the key it stands for is
// released, and its line rests where its resistor holds it. That is high (a
// key to ground and its pull-up) unless the request asked for the chip's
// pull-down, which rests it low as it does a key to 3.3 V.
int idle_level(const Line& line)
{
    return (line.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) != 0 ? 0 : 1;
}

// Next physical level of an input line: its script, or its idle level when
// the test gave none.
int read_input(Chip& chip, unsigned offset)
{
    Line& line = chip.lines[offset];
    Board& b = board();
    // Counted before the test, so exactly max_reads reads succeed and the next one ends the
    // process with status 124. This stops a program that loops for ever waiting for a level that
    // will not come.
    if (++line.reads > b.max_reads) {
        note("gpio %s line %u read more than %llu times; giving up", chip.path.c_str(), offset,
             static_cast<unsigned long long>(b.max_reads));
        std::fprintf(stderr, "boardsim: %s line %u read more than %llu times\n", chip.path.c_str(),
                     offset, static_cast<unsigned long long>(b.max_reads));
        std::exit(124);
    }
    // Depends on the clock and not on the number of reads: repeated reads give the same level
    // until something moves clock_us.
    if (line.timed)
        return line.level = timed_level(line, b.clock_us);
    if (!line.scripted)
        return idle_level(line);
    // Each read takes one step of the script and the last step then repeats. With 3 levels, reads
    // 1, 2 and 3 use indexes 0, 1 and 2, and read 4 uses 2 again. A scripted line needs at least
    // one level, as size() - 1 would wrap on an empty script.
    size_t index = line.reads - 1 < line.script.size() ? line.reads - 1 : line.script.size() - 1;
    line.level = line.script[index];
    return line.level;
}

// Lets a caller set errno and return in one statement. Callers log first and call this last, so
// nothing that note does can disturb the errno the program sees.
int fail(int error)
{
    errno = error;
    return -1;
}

std::string offsets_text(const gpio_v2_line_request& req)
{
    std::string text;
    // Bounded by the array size as well as num_lines, because the text is built for the log before
    // request_lines has checked the count.
    for (unsigned i = 0; i < req.num_lines && i < GPIO_V2_LINES_MAX; ++i) {
        if (i != 0)
            text += ",";
        text += std::to_string(req.offsets[i]);
    }
    return text;
}

// Flags of line i of a request: the config default unless an attribute says otherwise.
uint64_t line_flags(const gpio_v2_line_config& config, unsigned i)
{
    for (unsigned a = 0; a < config.num_attrs; ++a)
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS &&
            (config.attrs[a].mask >> i & 1) != 0)
            return config.attrs[a].attr.flags;
    return config.flags;
}

// Output value of line i, 0 when no attribute gives one.
int line_output_value(const gpio_v2_line_config& config, unsigned i)
{
    for (unsigned a = 0; a < config.num_attrs; ++a)
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
            (config.attrs[a].mask >> i & 1) != 0)
            return static_cast<int>(config.attrs[a].attr.values >> i & 1);
    return 0;
}

// Works in three stages: describe the request for the log, check all of it, then change the board.
// Nothing on the chip is touched until the last check has passed, so a refused request leaves
// every line as it was.
int request_lines(int chip_index, gpio_v2_line_request* req)
{
    Board& b = board();
    Chip& chip = b.chips[chip_index];
    // One byte longer than the field and zeroed, so a consumer label that fills the whole field is
    // still terminated.
    char consumer[GPIO_MAX_NAME_SIZE + 1] = {};
    std::memcpy(consumer, req->consumer, GPIO_MAX_NAME_SIZE);
    std::string what = "gpio request " + chip.path + " line " + offsets_text(*req) + " " +
                       gpio_flag_names(req->config.flags, '|') + " consumer \"" + consumer + "\"";
    // Runs before num_attrs is checked, so that a refusal can log the full request; the second
    // bound keeps a wrong count inside the array.
    for (unsigned a = 0; a < req->config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        const auto& attr = req->config.attrs[a];
        char text[96];
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
            std::snprintf(text, sizeof text, " values=%llX/%llX",
                          static_cast<unsigned long long>(attr.attr.values),
                          static_cast<unsigned long long>(attr.mask));
        else if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
            std::snprintf(text, sizeof text, " flags=%s/%llX",
                          gpio_flag_names(attr.attr.flags, '|').c_str(),
                          static_cast<unsigned long long>(attr.mask));
        else if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE)
            std::snprintf(text, sizeof text, " debounce=%uus/%llX", attr.attr.debounce_period_us,
                          static_cast<unsigned long long>(attr.mask));
        else
            std::snprintf(text, sizeof text, " attr%u", attr.attr.id);
        what += text;
    }
    // The error is taken by value, so refuse(errno) keeps the original code even if logging
    // changes errno.
    auto refuse = [&](int error) {
        note("%s -> %s", what.c_str(), errno_name(error).c_str());
        return fail(error);
    };
    // An injected fault comes before validation, so a test sees it even for a request that would
    // be refused anyway.
    if (int error = injected_fault("gpio-request"); error != 0)
        return refuse(error);
    if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX)
        return refuse(EINVAL);
    if (req->config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX)
        return refuse(EINVAL);
    if (!padding_zero(req->padding, sizeof req->padding) ||
        !padding_zero(req->config.padding, sizeof req->config.padding))
        return refuse(EINVAL);
    // Follows the num_attrs check, which makes indexing attrs, here and in line_flags, stay in
    // bounds.
    for (unsigned a = 0; a < req->config.num_attrs; ++a) {
        const auto& attr = req->config.attrs[a].attr;
        if (attr.padding != 0)
            return refuse(EINVAL);
        if (attr.id < GPIO_V2_LINE_ATTR_ID_FLAGS || attr.id > GPIO_V2_LINE_ATTR_ID_DEBOUNCE)
            return refuse(EINVAL);
    }
    for (unsigned i = 0; i < req->num_lines; ++i) {
        // The range check must come first, as the offset indexes chip.lines further down.
        if (req->offsets[i] >= chip.lines.size())
            return refuse(EINVAL);
        if (!flags_valid(line_flags(req->config, i)))
            return refuse(EINVAL);
        // A repeated offset has to be looked for within the request itself: `requested` is set
        // only after all checks, so the test below would not notice it.
        for (unsigned j = 0; j < i; ++j)
            if (req->offsets[j] == req->offsets[i])
                return refuse(EBUSY);
        if (chip.lines[req->offsets[i]].requested)
            return refuse(EBUSY);
    }
    // Opening a real file reserves a descriptor number that the process cannot get again from
    // another open while this one lasts. It comes after the checks, so that no refusal has to
    // close it.
    int fd = real_open("/dev/null", O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return refuse(errno);

    LineRequest request;
    request.chip = chip_index;
    for (unsigned i = 0; i < req->num_lines; ++i) {
        unsigned offset = req->offsets[i];
        Line& line = chip.lines[offset];
        line.requested = true;
        line.flags = line_flags(req->config, i);
        line.output = (line.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
        line.active_low = (line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
        line.consumer = consumer;
        // This is time zero for a timed script, and the next line starts the edge search at the
        // same moment.
        line.requested_us = b.clock_us;
        line.events_until_us = b.clock_us;
        // Edges left unread by an earlier request of this line must not reach the new one;
        // likewise the debounce period is reset before the attributes are searched.
        line.pending.clear();
        line.debounce_us = 0;
        for (unsigned a = 0; a < req->config.num_attrs; ++a)
            if (req->config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE &&
                (req->config.attrs[a].mask >> i & 1) != 0)
                line.debounce_us = req->config.attrs[a].attr.debounce_period_us;
        request.offsets.push_back(offset);
    }
    b.requests.push_back(request);
    OpenDevice dev;
    dev.device = Device::line_request;
    dev.chip = chip_index;
    // The index stays good because release_request empties its entry and does not erase it, which
    // would shift the later ones.
    dev.request = static_cast<int>(b.requests.size() - 1);
    b.fds[fd] = dev;
    req->fd = fd;
    note("%s -> fd %d", what.c_str(), fd);
    // Outputs are driven in a second pass, once all lines are set up and the request is logged, so
    // the level notes and any panel reaction follow the request in the log.
    for (unsigned i = 0; i < req->num_lines; ++i) {
        Line& line = chip.lines[req->offsets[i]];
        if (!line.output)
            continue;
        // An output with no value attribute starts at logical 0, which is physical 1 on an
        // active-low line.
        int level = line_output_value(req->config, i) ^ (line.active_low ? 1 : 0);
        note("gpio level %s line %u = %d", chip.path.c_str(), req->offsets[i], level);
        drive_line(chip, req->offsets[i], level);
    }
    return 0;
}

int line_info(const Chip& chip, gpio_v2_line_info* info)
{
    if (info->offset >= chip.lines.size() || !padding_zero(info->padding, sizeof info->padding))
        return fail(EINVAL);
    // The structure is both input and output, so the offset is saved before memset wipes it; the
    // padding test above also needs the caller's original bytes.
    unsigned offset = info->offset;
    const Line& line = chip.lines[offset];
    std::memset(info, 0, sizeof *info);
    info->offset = offset;
    std::snprintf(info->name, sizeof info->name, "%s", "");
    if (line.requested) {
        std::snprintf(info->consumer, sizeof info->consumer, "%s", line.consumer.c_str());
        info->flags = line.flags | GPIO_V2_LINE_FLAG_USED;
    } else {
        // A line nobody holds is reported as a plain input without the used flag, whatever it was
        // last requested as.
        info->flags = GPIO_V2_LINE_FLAG_INPUT;
    }
    return 0;
}

}  // namespace

// Compares paths exactly and returns the first match, or -1 when no chip has this path.
int find_chip(const Board& b, std::string_view path)
{
    for (size_t i = 0; i < b.chips.size(); ++i)
        if (b.chips[i].path == path)
            return static_cast<int>(i);
    return -1;
}

int gpio_chip_ioctl(int fd, OpenDevice& dev, unsigned long request, void* arg)
{
    Chip& chip = board().chips[dev.chip];
    // Tested before the request code, so a null argument gives EFAULT even for a request that is
    // not supported.
    if (arg == nullptr)
        return fail(EFAULT);
    switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL: {
        auto* info = static_cast<gpiochip_info*>(arg);
        std::memset(info, 0, sizeof *info);
        std::snprintf(info->name, sizeof info->name, "%s", chip.name.c_str());
        std::snprintf(info->label, sizeof info->label, "boardsim");
        info->lines = static_cast<uint32_t>(chip.lines.size());
        return 0;
    }
    case GPIO_V2_GET_LINEINFO_IOCTL: return line_info(chip, static_cast<gpio_v2_line_info*>(arg));
    case GPIO_V2_GET_LINE_IOCTL:
        return request_lines(dev.chip, static_cast<gpio_v2_line_request*>(arg));
    default: break;
    }
    note("ioctl fd %d (gpio chip) request 0x%08lX -> ENOTTY", fd, request);
    return fail(ENOTTY);
}

int gpio_line_ioctl(int fd, OpenDevice& dev, unsigned long request, void* arg)
{
    Board& b = board();
    // Bit i of a caller's mask and bits means position i in this list of offsets. Mask bits past
    // the end of the list are ignored.
    const LineRequest& req = b.requests[dev.request];
    Chip& chip = b.chips[req.chip];
    if (arg == nullptr)
        return fail(EFAULT);
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
        auto* values = static_cast<gpio_v2_line_values*>(arg);
        if (int error = injected_fault("gpio-set"); error != 0) {
            note("gpio set fd %d bits=%llX mask=%llX -> %s", fd,
                 static_cast<unsigned long long>(values->bits),
                 static_cast<unsigned long long>(values->mask), errno_name(error).c_str());
            return fail(error);
        }
        if (values->mask == 0)
            return fail(EINVAL);
        // All selected lines are checked before one is driven, so a mask that includes an input
        // changes nothing at all.
        for (size_t i = 0; i < req.offsets.size(); ++i)
            if ((values->mask >> i & 1) != 0 && !chip.lines[req.offsets[i]].output) {
                note("gpio set %s line %u (an input) -> EPERM", chip.path.c_str(), req.offsets[i]);
                return fail(EPERM);
            }
        for (size_t i = 0; i < req.offsets.size(); ++i) {
            if ((values->mask >> i & 1) == 0)
                continue;
            unsigned offset = req.offsets[i];
            // The caller's bit is logical: writing 1 to an active-low line drives it to physical
            // 0, and that physical level is what the log and the panel get.
            int level =
                static_cast<int>(values->bits >> i & 1) ^ (chip.lines[offset].active_low ? 1 : 0);
            note("gpio set %s line %u = %d", chip.path.c_str(), offset, level);
            drive_line(chip, offset, level);
        }
        return 0;
    }
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
        auto* values = static_cast<gpio_v2_line_values*>(arg);
        if (int error = injected_fault("gpio-get"); error != 0) {
            note("gpio get fd %d mask=%llX -> %s", fd,
                 static_cast<unsigned long long>(values->mask), errno_name(error).c_str());
            return fail(error);
        }
        if (values->mask == 0)
            return fail(EINVAL);
        uint64_t bits = 0;
        for (size_t i = 0; i < req.offsets.size(); ++i) {
            if ((values->mask >> i & 1) == 0)
                continue;
            unsigned offset = req.offsets[i];
            Line& line = chip.lines[offset];
            // An output gives back the level last driven and costs nothing, while each input read
            // counts towards max_reads and uses up a step of a scripted line.
            int level = line.output ? line.level : read_input(chip, offset);
            note("gpio get %s line %u = %d", chip.path.c_str(), offset, level);
            // The log has the physical level, the caller gets the logical one: an idle active-low
            // key with its pull-up is logged as 1 and returned as 0. Lines outside the mask stay
            // 0.
            bits |= static_cast<uint64_t>(level ^ (line.active_low ? 1 : 0)) << i;
        }
        values->bits = bits;
        return 0;
    }
    note("ioctl fd %d (gpio line request) request 0x%08lX -> ENOTTY", fd, request);
    return fail(ENOTTY);
}

// poll() for input on a one-line request: edges already come are ready at
// once; otherwise the board's clock runs on to the next edge the request
// asks for, or by the whole time-out. With no time-out and no edge to come
// the run is stopped, as a process that would wait for ever.
int gpio_line_poll(OpenDevice& dev, int timeout_ms)
{
    Board& b = board();
    const LineRequest& req = b.requests[dev.request];
    Chip& chip = b.chips[req.chip];
    if (req.offsets.size() != 1)
        return fail(EINVAL);
    const unsigned offset = req.offsets[0];
    Line& line = chip.lines[offset];
    if ((line.flags & (GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_EDGE_RISING)) == 0 ||
        !line.timed) {
        // no edges asked for, or none scripted: nothing ever comes
        if (timeout_ms < 0) {
            note("gpio poll %s line %u: no edge can come; giving up", chip.path.c_str(), offset);
            std::exit(124);
        }
        note("gpio poll %s line %u timeout %d ms -> nothing", chip.path.c_str(), offset,
             timeout_ms);
        b.clock_us += static_cast<uint64_t>(timeout_ms) * 1000;
        return 0;
    }
    std::pair<uint64_t, int> edge;
    // edges that came while the program was busy elsewhere
    while (next_edge(line, line.events_until_us, edge) && edge.first <= b.clock_us) {
        line.pending.push_back(edge);
        line.events_until_us = edge.first;
    }
    if (!line.pending.empty()) {
        note("gpio poll %s line %u -> ready", chip.path.c_str(), offset);
        return 1;
    }
    // The loop above has taken every wanted edge up to clock_us, so an edge found here lies
    // strictly in the future and the subtraction in the note cannot wrap.
    const bool comes = next_edge(line, line.events_until_us, edge);
    const uint64_t limit =
        b.clock_us + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms) * 1000;
    // An edge exactly at the limit still counts. With the clock at 10000 us and a 20 ms time-out,
    // one at 30000 us is returned, while one at 30001 us gives 0 and leaves the clock at 30000.
    if (comes && (timeout_ms < 0 || edge.first <= limit)) {
        note("gpio poll %s line %u timeout %d ms -> edge %s after %llu us", chip.path.c_str(),
             offset, timeout_ms, edge_name(line, edge.second),
             static_cast<unsigned long long>(edge.first - b.clock_us));
        b.clock_us = edge.first;
        line.pending.push_back(edge);
        line.events_until_us = edge.first;
        return 1;
    }
    if (timeout_ms < 0) {
        note("gpio poll %s line %u: no edge comes; giving up", chip.path.c_str(), offset);
        std::exit(124);
    }
    note("gpio poll %s line %u timeout %d ms -> nothing", chip.path.c_str(), offset, timeout_ms);
    b.clock_us = limit;
    return 0;
}

// read() of a line request: the edges that came, as the kernel's event
// records; with none, the board's clock runs on to the next.
long gpio_line_read(OpenDevice& dev, void* bytes, size_t length)
{
    Board& b = board();
    const LineRequest& req = b.requests[dev.request];
    Chip& chip = b.chips[req.chip];
    if (req.offsets.size() != 1 || length < sizeof(gpio_v2_line_event))
        return fail(EINVAL);
    const unsigned offset = req.offsets[0];
    Line& line = chip.lines[offset];
    // A poll without a time-out either queues an edge or ends the run, so with the length checked
    // above, a successful read returns at least one record and never 0.
    if (line.pending.empty() && gpio_line_poll(dev, -1) < 0)
        return -1;
    size_t n = 0;
    auto* events = static_cast<gpio_v2_line_event*>(bytes);
    // Only whole records are written. With 48-byte records and a length of 100, two are returned
    // and further edges stay pending for the next read.
    while (!line.pending.empty() && (n + 1) * sizeof(gpio_v2_line_event) <= length) {
        // Copied out of the queue, not bound by reference, because the next line erases the
        // element.
        const auto [at, level] = line.pending.front();
        line.pending.erase(line.pending.begin());
        gpio_v2_line_event event;
        std::memset(&event, 0, sizeof event);
        event.timestamp_ns = at * 1000;
        event.id = logical_value(line, level) == 0 ? GPIO_V2_LINE_EVENT_FALLING_EDGE
                                                   : GPIO_V2_LINE_EVENT_RISING_EDGE;
        event.offset = offset;
        // The request has a single line, so its sequence number and the line's are the same.
        event.seqno = event.line_seqno = ++line.seqno;
        std::memcpy(&events[n++], &event, sizeof event);
        note("gpio event %s line %u %s at %llu us", chip.path.c_str(), offset,
             edge_name(line, level), static_cast<unsigned long long>(at));
    }
    return static_cast<long>(n * sizeof(gpio_v2_line_event));
}

void release_request(int request)
{
    Board& b = board();
    LineRequest& req = b.requests[request];
    Chip& chip = b.chips[req.chip];
    // Frees the lines for a new request but leaves their level and read count alone: an output
    // keeps its last level, and a scripted input goes on where it stopped.
    for (unsigned offset : req.offsets) {
        Line& line = chip.lines[offset];
        line.requested = false;
        line.consumer.clear();
        line.flags = 0;
        note("gpio release %s line %u", chip.path.c_str(), offset);
    }
    // With no offsets left, releasing the same entry again does nothing.
    req.offsets.clear();
}

int wire_level(const Wire& wire)
{
    Board& b = board();
    int chip = find_chip(b, wire.chip);
    // Returns -1 when the wire leads to no known chip or line. The negative test must precede the
    // cast, which would turn a negative line into a huge index.
    if (chip < 0 || wire.line < 0 || static_cast<size_t>(wire.line) >= b.chips[chip].lines.size())
        return -1;
    return b.chips[chip].lines[wire.line].level;
}

}  // namespace boardsim
