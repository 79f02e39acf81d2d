// A guest run's trace turned into one record per case: the bus log (every
// transfer and line change, in order, as text) and the panel that the bytes
// drove, split at the markers the guest writes on the second chip select.
#pragma once

#include <string>
#include <vector>

#include "panel_model.h"
#include "wire.h"

namespace boardvm {

// One case: what happened on the wires from its marker to the next one.
// A marker is a transfer on chip select 1 holding the text
// "case NAME [dc=/dev/gpiochipN:L] [rst=...] [bl=...] [panel=WxH+X+Y]": the
// name of the case, where its panel's lines are wired (DC and RST default to
// line 20 and 19 of /dev/gpiochip1, as in tintra; no backlight line by
// default) and the memory its module's glass shows (240x240+0+0 by default;
// a window that does not fit the memory makes it no marker).
struct CaseRecord {
    std::string name;  // "start" for what came before the first marker
    LineRef dc = {mmio_chip, 20};
    LineRef rst = {mmio_chip, 19};
    LineRef bl;
    std::vector<std::string> log;
    // The panel's controller; the trace has no board time, so it keeps none.
    panelmodel::Panel panel;
    bool backlight_on = true;  // an untraced backlight line counts as on
    long transfers = 0;        // on the panel's chip select
    long bytes = 0;
    long faults = 0;
};

// The record of what comes before the first marker: the kernel claiming
// the bus's pins at boot. No panel is wired yet.
inline CaseRecord start_record()
{
    CaseRecord c;
    c.name = "start";
    c.dc = {};
    c.rst = {};
    return c;
}

struct Decoding {
    Wire wire;
    std::vector<CaseRecord> cases = std::vector<CaseRecord>(1, start_record());
};

// Files the decoded items under the current case (and starts new cases at
// markers). The panel is driven only where DC is traced.
void decoding_take(Decoding& d, std::vector<BusItem>& items);

// Closes the last case: the panel's state goes into its log.
void decoding_finish(Decoding& d);

// The log line of one transfer, as the simulated board writes it:
// "spi dc=1 len 4: 00 00 00 EF" ("dc=?" where DC is not traced). A transfer
// on the second chip select that carries no marker text (the select
// flickers as the kernel claims its pin) is "spi cs=1 dc=? len 0:".
std::string transfer_line(const BusItem& transfer);

// The glass of a case's panel (black where DC was not traced, since the
// bytes cannot be told apart from commands then).
std::vector<std::uint8_t> case_glass_rgb(const CaseRecord& c, int quarter_turns);

}  // namespace boardvm
