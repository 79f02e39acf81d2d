// What went over the emulated board's wires, recovered from the emulator's
// trace of its GPIO registers: the bytes of every transfer on the bit-banged
// SPI bus, with the level of the panel's DC line when it began, and every
// level change of the other traced GPIO lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace boardvm {

// The traced chips, as boardvm/board.dtsi lays the board out. /dev/gpiochip1
// is a 32-line gpio-mmio chip whose data and direction registers are the two
// storage registers of the PL031 (match at 0x4, load at 0x8), so each of its
// register writes is a pl031_write event. /dev/gpiochip2 is the PL061 itself:
// each of its register writes is a pl061_update event with the whole state.
// /dev/gpiochip0 lies in memory and leaves no trace.
inline constexpr int mmio_chip = 1;
inline constexpr int pl061_chip = 2;
inline constexpr int mmio_lines = 32;
inline constexpr int pl061_lines = 8;

// The PL061 pins of the SPI bus (spi-gpio): clock, data out, and the two
// active-low chip selects: 0 for the panel (/dev/spidev0.0), 1 for the
// markers a guest writes between its cases (/dev/spidev0.1).
inline constexpr int pin_sck = 0;
inline constexpr int pin_mosi = 1;
inline constexpr int pin_cs0 = 2;
inline constexpr int pin_cs1 = 4;

// A GPIO line by chip number (N of /dev/gpiochipN) and offset; chip -1 is none.
struct LineRef {
    int chip = -1;
    int line = -1;
};

// Whether a line's level shows in the trace.
bool line_is_traced(LineRef ref);

enum class ItemKind {
    transfer,  // one chip-select period on the SPI bus
    level,     // a traced GPIO line changed direction or level
    fault,     // something the decoder could not make sense of
};

struct BusItem {
    ItemKind kind = ItemKind::fault;
    int select = 0;                   // transfer: chip select 0 or 1
    int dc = -1;                      // transfer: DC level as the select fell; -1: DC not traced
    std::vector<std::uint8_t> bytes;  // transfer: bytes in bus order
    LineRef line;                     // level: which line
    bool output = false;              // level: the line is an output
    bool direction_changed = false;   // level: it just became an output or an input
    int level = 0;                    // level: its level now
    std::string text;                 // fault: what was wrong
};

// Decoder state: the registers of both traced chips as last written, the
// bus's pins and the transfer in progress.
struct Wire {
    std::uint32_t mmio_data = 0, mmio_dir = 0;  // both registers are 0 at power-on
    std::uint32_t pl061_data = 0, pl061_dir = 0;
    std::string pl061_name;  // the emulator's name of the PL061, from its first event
    LineRef dc;              // where the panel's DC line is wired

    bool selected[2] = {false, false};
    bool in_transfer = false;
    bool sck = false;
    int bits = 0;  // bits of the byte being shifted in
    std::uint8_t shift = 0;
    BusItem transfer;  // the transfer in progress, while a chip select is low
    long events = 0;   // trace events read
};

// Level of a traced line now (0 for a line that is not traced).
int wire_level(const Wire& w, LineRef ref);

// Whether a traced line is an output now.
bool wire_is_output(const Wire& w, LineRef ref);

// Takes one line of the trace (the emulator's "log" trace format, with or
// without the pid@time: prefix); lines of other events are skipped. Appends
// what the line completed to `out`.
void wire_take_line(Wire& w, std::string_view line, std::vector<BusItem>& out);

// Ends the trace: a transfer still in progress is reported as a fault.
void wire_finish(Wire& w, std::vector<BusItem>& out);

// "/dev/gpiochipN:L" -> LineRef; chip -1 when the text is not of that form.
LineRef parse_line_ref(std::string_view text);

}  // namespace boardvm
