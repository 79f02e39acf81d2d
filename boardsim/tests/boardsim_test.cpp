#include "board_run.h"
#include <gtest/gtest.h>
using namespace boardsim_test;
TEST(Smoke, Runs) {
  BoardRun r = run_on_board(BOARDSIM_PROBE, {"open:/dev/spidev0.0:w", "spi-setup:0", "xfer:0:4097", "xfer:0:3", "usleep:100"});
  std::cout << r.out << r.err << r.trace;
}
