#include "wire.h"

#include <charconv>

namespace boardvm {

namespace {

constexpr std::string_view pl061_event = "pl061_update ";
constexpr std::string_view pl031_event = "pl031_write ";
// The gpio-mmio chip's registers at offsets of the PL031's register page.
constexpr std::uint32_t mmio_data_offset = 0x4;
constexpr std::uint32_t mmio_dir_offset = 0x8;

// The hexadecimal number after "<key>0x" in `text`, or false.
bool hex_after(std::string_view text, std::string_view key, std::uint32_t& value)
{
    size_t at = text.find(key);
    if (at == std::string_view::npos)
        return false;
    text.remove_prefix(at + key.size());
    if (text.substr(0, 2) != "0x")
        return false;
    text.remove_prefix(2);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end != text.data();
}

bool bit(std::uint32_t word, int n)
{
    return (word >> n & 1u) != 0;
}

void fault(std::vector<BusItem>& out, std::string text)
{
    BusItem item;
    item.kind = ItemKind::fault;
    item.text = std::move(text);
    out.push_back(std::move(item));
}

// Level items for the lines of one chip whose direction changed, or whose
// level changed while they are outputs (or, with `inputs_too`, inputs: the
// PL061's data register holds what an input pin reads). `skip` masks the
// lines the SPI bus owns.
void report_lines(int chip, int lines, std::uint32_t old_data, std::uint32_t old_dir,
                  std::uint32_t data, std::uint32_t dir, std::uint32_t skip, bool inputs_too,
                  std::vector<BusItem>& out)
{
    for (int n = 0; n < lines; ++n) {
        if (bit(skip, n))
            continue;
        bool direction_changed = bit(old_dir, n) != bit(dir, n);
        bool level_changed = bit(old_data, n) != bit(data, n);
        bool counts = bit(dir, n) || inputs_too;
        if (!direction_changed && !(level_changed && counts))
            continue;
        BusItem item;
        item.kind = ItemKind::level;
        item.line = {chip, n};
        item.output = bit(dir, n);
        item.direction_changed = direction_changed;
        item.level = bit(data, n) ? 1 : 0;
        out.push_back(std::move(item));
    }
}

// A chip select is asserted while its pin is an output driven low; before
// spi-gpio claims the pins they are inputs and select nothing.
bool select_asserted(const Wire& w, int pin)
{
    return bit(w.pl061_dir, pin) && !bit(w.pl061_data, pin);
}

void begin_transfer(Wire& w, int select)
{
    w.transfer = BusItem{};
    w.transfer.kind = ItemKind::transfer;
    w.transfer.select = select;
    w.transfer.dc = line_is_traced(w.dc) ? wire_level(w, w.dc) : -1;
    w.in_transfer = true;
    w.bits = 0;
    w.shift = 0;
}

void end_transfer(Wire& w, std::vector<BusItem>& out)
{
    if (w.bits != 0)
        fault(out, "chip select " + std::to_string(w.transfer.select) + " released after " +
                       std::to_string(w.bits) + " bit(s) of a byte");
    out.push_back(std::move(w.transfer));
    w.transfer = BusItem{};
    w.in_transfer = false;
}

// The panel reads DC with the first byte of a transfer; a change in the
// middle of one would split its meaning.
void check_dc_steady(const Wire& w, std::vector<BusItem>& out)
{
    if (w.in_transfer && w.transfer.select == 0 && w.transfer.dc >= 0 &&
        wire_level(w, w.dc) != w.transfer.dc)
        fault(out, "DC changed during a transfer");
}

void take_pl061(Wire& w, std::uint32_t data, std::uint32_t dir, std::vector<BusItem>& out)
{
    std::uint32_t old_data = w.pl061_data, old_dir = w.pl061_dir;
    w.pl061_data = data;
    w.pl061_dir = dir;
    constexpr std::uint32_t bus_pins =
        1u << pin_sck | 1u << pin_mosi | 1u << pin_cs0 | 1u << pin_cs1;
    report_lines(pl061_chip, pl061_lines, old_data, old_dir, data, dir, bus_pins, true, out);
    check_dc_steady(w, out);

    // Chip selects first: a write that selects a device and moves the clock
    // at once does not occur, but if it did the clock edge belongs to it.
    const int pins[2] = {pin_cs0, pin_cs1};
    for (int select = 0; select < 2; ++select) {
        bool now = select_asserted(w, pins[select]);
        if (now == w.selected[select])
            continue;
        w.selected[select] = now;
        if (now) {
            if (w.selected[1 - select])
                fault(out, "both chip selects asserted");
            else
                begin_transfer(w, select);
        } else if (w.in_transfer && w.transfer.select == select) {
            end_transfer(w, out);
        }
    }

    // Mode 0: the clock idles low and data is taken on its rising edge,
    // most significant bit first.
    bool sck = bit(dir, pin_sck) && bit(data, pin_sck);
    bool rising = sck && !w.sck;
    w.sck = sck;
    if (!rising)
        return;
    if (!w.in_transfer) {
        fault(out, "clock edge with no chip select");
        return;
    }
    w.shift = static_cast<std::uint8_t>(w.shift << 1 | (bit(data, pin_mosi) ? 1 : 0));
    if (++w.bits == 8) {
        w.transfer.bytes.push_back(w.shift);
        w.bits = 0;
        w.shift = 0;
    }
}

void take_mmio(Wire& w, std::uint32_t offset, std::uint32_t value, std::vector<BusItem>& out)
{
    std::uint32_t data = w.mmio_data, dir = w.mmio_dir;
    if (offset == mmio_data_offset)
        data = value;
    else if (offset == mmio_dir_offset)
        dir = value;
    else
        return;
    report_lines(mmio_chip, mmio_lines, w.mmio_data, w.mmio_dir, data, dir, 0, false, out);
    w.mmio_data = data;
    w.mmio_dir = dir;
    check_dc_steady(w, out);
}

}  // namespace

bool line_is_traced(LineRef ref)
{
    if (ref.chip == mmio_chip)
        return ref.line >= 0 && ref.line < mmio_lines;
    if (ref.chip == pl061_chip)
        return ref.line >= 0 && ref.line < pl061_lines;
    return false;
}

int wire_level(const Wire& w, LineRef ref)
{
    if (!line_is_traced(ref))
        return 0;
    return bit(ref.chip == mmio_chip ? w.mmio_data : w.pl061_data, ref.line) ? 1 : 0;
}

bool wire_is_output(const Wire& w, LineRef ref)
{
    if (!line_is_traced(ref))
        return false;
    return bit(ref.chip == mmio_chip ? w.mmio_dir : w.pl061_dir, ref.line);
}

void wire_take_line(Wire& w, std::string_view line, std::vector<BusItem>& out)
{
    // The event name comes first, after an optional "pid@seconds.micros:".
    size_t colon = line.find(':');
    size_t space = line.find(' ');
    if (colon != std::string_view::npos && colon < space)
        line.remove_prefix(colon + 1);

    if (line.starts_with(pl061_event)) {
        std::string_view rest = line.substr(pl061_event.size());
        std::string_view name = rest.substr(0, rest.find(' '));
        std::uint32_t dir = 0, data = 0;
        if (!hex_after(rest, " GPIODIR ", dir) || !hex_after(rest, " GPIODATA ", data)) {
            fault(out, "unreadable event: " + std::string(line));
            return;
        }
        ++w.events;
        if (w.pl061_name.empty()) {
            w.pl061_name = name;
        } else if (name != w.pl061_name) {
            fault(out, "events of a second PL061: " + std::string(name));
            return;
        }
        take_pl061(w, data & 0xFF, dir & 0xFF, out);
    } else if (line.starts_with(pl031_event)) {
        std::uint32_t offset = 0, value = 0;
        if (!hex_after(line, " addr ", offset) || !hex_after(line, " value ", value)) {
            fault(out, "unreadable event: " + std::string(line));
            return;
        }
        ++w.events;
        take_mmio(w, offset, value, out);
    }
}

void wire_finish(Wire& w, std::vector<BusItem>& out)
{
    if (w.in_transfer) {
        fault(out,
              "trace ends inside a transfer on chip select " + std::to_string(w.transfer.select));
        end_transfer(w, out);
    }
}

LineRef parse_line_ref(std::string_view text)
{
    constexpr std::string_view prefix = "/dev/gpiochip";
    if (!text.starts_with(prefix))
        return {};
    text.remove_prefix(prefix.size());
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return {};
    int chip = -1, line = -1;
    auto [chip_end, chip_error] = std::from_chars(text.data(), text.data() + colon, chip);
    auto [line_end, line_error] =
        std::from_chars(text.data() + colon + 1, text.data() + text.size(), line);
    if (chip_error != std::errc() || chip_end != text.data() + colon || line_error != std::errc() ||
        line_end != text.data() + text.size() || chip < 0 || line < 0)
        return {};
    return {chip, line};
}

}  // namespace boardvm
