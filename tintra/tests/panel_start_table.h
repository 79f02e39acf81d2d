// The panel's start-up table as tintra must send it after the reset pulse,
// written out once for tintra's tests, as the bus shows it: each command
// byte (sent with DC low), its parameter bytes (one write with DC high), and
// whether the 150 ms wait after SLPOUT follows. The program's own table is in
// tintra/src/panel.cpp; this is the independent copy the tests hold it to.
#pragma once

namespace tintra_test {

struct StartStep {
    const char* command;     // hexadecimal, as the trace writes it
    const char* parameters;  // hexadecimal bytes separated by blanks; "" for none
    bool waits;              // 150 ms before the next command
};

inline constexpr StartStep panel_start_table[] = {
    {"36", "70", false},                                         // MADCTL
    {"3A", "05", false},                                         // COLMOD: RGB565
    {"B2", "0C 0C 00 33 33", false},                             // PORCTRL
    {"B7", "35", false},                                         // GCTRL
    {"BB", "19", false},                                         // VCOMS
    {"C0", "2C", false},                                         // LCMCTRL
    {"C2", "01", false},                                         // VDVVRHEN
    {"C3", "12", false},                                         // VRHS
    {"C4", "20", false},                                         // VDVS
    {"C6", "0F", false},                                         // FRCTRL2
    {"D0", "A4 A1", false},                                      // PWCTRL1
    {"E0", "D0 04 0D 11 13 2B 3F 54 4C 18 0D 0B 1F 23", false},  // PVGAMCTRL
    {"E1", "D0 04 0C 11 13 2C 3F 44 51 2F 1F 1F 20 23", false},  // NVGAMCTRL
    {"11", "", true},                                            // SLPOUT
    {"29", "", false},                                           // DISPON
};

}  // namespace tintra_test
