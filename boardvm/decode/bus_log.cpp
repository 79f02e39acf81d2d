/*
 * Turns the wire decoder's items into case records: log lines, counters and the state of the panel
 * that the bytes drive. Items go to the last case in the list, until a marker on chip select 1
 * closes it and opens the next. The marker also sets the DC line in the shared Wire, so items must
 * be filed as they are decoded, not gathered for the whole trace. decoding_finish comes once,
 * after the last items, and a case's glass can then be drawn from its record.
 */
#include "bus_log.h"

#include <string_view>

namespace boardvm {

namespace {

std::string chip_path(int chip)
{
    return "/dev/gpiochip" + std::to_string(chip);
}

std::string level_line(const BusItem& item)
{
    std::string text =
        "gpio " + chip_path(item.line.chip) + " line " + std::to_string(item.line.line);
    if (item.direction_changed)
        text += item.output ? " output" : " input";
    return text + " = " + std::to_string(item.level);
}

bool same_line(LineRef a, LineRef b)
{
    return a.chip == b.chip && a.line == b.line;
}

// Reads "case NAME key=value ..." into `c`; false for other markers.
bool read_case_marker(const Wire& w, std::string_view text, CaseRecord& c)
{
    // The space is part of the match, so a bare "case" is no marker.
    if (!text.starts_with("case "))
        return false;
    text.remove_prefix(5);
    bool first = true;
    while (!text.empty()) {
        size_t end = text.find(' ');
        std::string_view word = text.substr(0, end);
        // The last word has no space after it, so everything left is removed and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Doubled spaces yield empty words, which must not be taken for the name.
        if (word.empty())
            continue;
        // The first word is the name whatever it looks like: "case dc=x" names a case "dc=x" and
        // leaves DC at its default. Later words with an unknown key are ignored.
        if (first) {
            c.name = word;
            first = false;
        } else if (word.starts_with("dc=")) {
            c.dc = parse_line_ref(word.substr(3));
        } else if (word.starts_with("rst=")) {
            c.rst = parse_line_ref(word.substr(4));
        } else if (word.starts_with("bl=")) {
            c.bl = parse_line_ref(word.substr(3));
        } else if (word.starts_with("panel=")) {
            // the module's glass, as tintra's TINTRA_PANEL names it
            if (!panelmodel::parse_glass_window(std::string(word.substr(6)), c.panel.glass))
                return false;
        }
    }
    if (c.name.empty())
        return false;
    // The panel starts each case powered up; its reset and backlight lines
    // count from their levels now (a line that is not an output drives
    // nothing: the panel is out of reset and the backlight off).
    if (line_is_traced(c.rst))
        c.panel.in_reset = wire_is_output(w, c.rst) && wire_level(w, c.rst) == 0;
    c.backlight_on = !line_is_traced(c.bl) || (wire_is_output(w, c.bl) && wire_level(w, c.bl) == 1);
    return true;
}

void close_case(CaseRecord& c)
{
    // Only bytes on the panel's chip select count, so a case with none ends without a panel line.
    if (c.bytes == 0)
        return;
    if (!line_is_traced(c.dc)) {
        c.log.push_back("panel not decoded: DC is not traced");
        return;
    }
    c.log.push_back(panelmodel::panel_state_line(c.panel));
}

}  // namespace

std::string transfer_line(const BusItem& transfer)
{
    std::string text = transfer.select == 0 ? "spi dc=" : "spi cs=1 dc=";
    text += transfer.dc < 0 ? std::string("?") : std::to_string(transfer.dc);
    text += " len " + std::to_string(transfer.bytes.size()) + ":";
    static const char digits[] = "0123456789ABCDEF";
    for (std::uint8_t b : transfer.bytes) {
        // The high four bits come first: 0xA5 gives 10, 'A', then 5, '5'.
        text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

void decoding_take(Decoding& d, std::vector<BusItem>& items)
{
    for (BusItem& item : items) {
        // Looked up anew for each item, since push_back below may move the records.
        CaseRecord* c = &d.cases.back();
        switch (item.kind) {
        case ItemKind::transfer:
            if (item.select == 1 && !item.bytes.empty()) {
                std::string text(item.bytes.begin(), item.bytes.end());
                // Line ends and NULs at the tail are dropped, so "case one\n" is logged and parsed
                // as "case one".
                while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
                    text.pop_back();
                CaseRecord next;
                if (read_case_marker(d.wire, text, next)) {
                    // The old case is closed before push_back, which may leave `c` dangling;
                    // next.dc is likewise read before `next` is moved from.
                    close_case(*c);
                    next.log.push_back(text);
                    d.wire.dc = next.dc;
                    d.cases.push_back(std::move(next));
                } else {
                    // Text that is no case marker stays in the current case's log; the half-filled
                    // `next` is dropped.
                    c->log.push_back("marker " + text);
                }
                break;
            }
            c->log.push_back(transfer_line(item));
            if (item.select != 0)
                break;
            ++c->transfers;
            c->bytes += static_cast<long>(item.bytes.size());
            // With DC unknown (-1) the bytes are logged and counted but do not reach the panel.
            if (item.dc >= 0) {
                for (std::uint8_t b : item.bytes)
                    panelmodel::panel_take_byte(c->panel, b, item.dc, 0);
                c->panel.notes.clear();  // the bus log has no panel notes
            }
            break;
        case ItemKind::level:
            c->log.push_back(level_line(item));
            if (same_line(item.line, c->rst)) {
                // Reset is active low: the panel is held only while the line is an output at 0,
                // and turning it into an input releases it.
                panelmodel::panel_set_reset(c->panel, item.output && item.level == 0, 0);
                c->panel.notes.clear();
            }
            if (same_line(item.line, c->bl))
                c->backlight_on = item.output && item.level == 1;
            break;
        case ItemKind::fault:
            c->log.push_back("fault " + item.text);
            ++c->faults;
            break;
        }
    }
    items.clear();
}

void decoding_finish(Decoding& d)
{
    // There is a last case even for an empty trace, as the list starts with one record and only
    // grows.
    close_case(d.cases.back());
}

std::vector<std::uint8_t> case_glass_rgb(const CaseRecord& c, int quarter_turns)
{
    if (!line_is_traced(c.dc)) {
        int width = 0, height = 0;
        panelmodel::panel_glass_size(c.panel, quarter_turns, width, height);
        // Three zero bytes per pixel: a 240x240 glass takes 172800.
        return std::vector<std::uint8_t>(
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    }
    return panelmodel::panel_glass_rgb(c.panel, c.backlight_on, quarter_turns);
}

}  // namespace boardvm
