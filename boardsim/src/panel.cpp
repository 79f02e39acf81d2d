// The panel on the board: the wires from the SPI device and the GPIO lines
// to the panel's controller (the ST7789 model of panelmodel), its notes into
// the trace, and the picture of its glass. RST low holds the controller in
// reset; the backlight line, when one is wired, lights the glass while high.
#include "board.h"
#include "panel_picture.h"

namespace boardsim {
namespace {

// Moves what the controller did into the trace, in order, and reports the
// pictures it ended.
void take_panel_notes(panelmodel::Panel& p)
{
    take_pictures();
    if (p.notes.empty())
        return;
    for (const std::string& text : p.notes)
        note("%s", text.c_str());
    p.notes.clear();
}

}  // namespace

void panel_line_changed(const Wire& wire, int level)
{
    Board& b = board();
    if (&wire == &b.rst) {
        panelmodel::panel_set_reset(b.panel, level == 0, b.clock_us);
        take_panel_notes(b.panel);
    } else if (&wire == &b.bl) {
        note("panel backlight %s", level != 0 ? "on" : "off");
    }
}

void panel_take_byte(uint8_t byte, int dc)
{
    Board& b = board();
    panelmodel::panel_take_byte(b.panel, byte, dc, b.clock_us);
    take_panel_notes(b.panel);
}

void panel_command_coming()
{
    Board& b = board();
    panelmodel::panel_command_coming(b.panel);
    take_panel_notes(b.panel);
}

void panel_finish()
{
    Board& b = board();
    panelmodel::panel_finish(b.panel);
    take_panel_notes(b.panel);
}

int write_panel_png(const std::string& path, int quarter_turns)
{
    Board& b = board();
    bool lit = b.bl.line < 0 || wire_level(b.bl) == 1;
    panelmodel::Picture glass;
    panelmodel::panel_glass_size(b.panel, quarter_turns, glass.width, glass.height);
    glass.rgb = panelmodel::panel_glass_rgb(b.panel, lit, quarter_turns);
    std::string error;
    return panelmodel::write_png(path, glass, error);
}

}  // namespace boardsim
