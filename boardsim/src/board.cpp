// The process's one board: built from the settings on first use, its report
// written when the process ends.
#include "board.h"

#include <cstdlib>

namespace boardsim {

// A count rather than a flag, because BoardWork scopes nest: the one in note, called from
// open_device, must not end the outer one on leaving.
int board_work_depth = 0;

namespace {
// Null until the board is configured, which is what board_ready tests. The board is never deleted,
// so calls made after the exit handler still find it.
Board* instance = nullptr;
}

// Built by this library's constructor, or on first use by another
// library's constructor before that. Calls on descriptors made before it
// exists cannot be ours and do not build it: a sanitizer runtime writes and
// closes before the C library has set up the environment. No function-local static: its guard would throw if an
// allocation made while building (the frame memory is large) came back here.
Board& board()
{
    if (instance == nullptr) {
        Board* b = new Board;
        configure(*b);
        instance = b;
        std::atexit(write_report);
    }
    return *instance;
}

bool board_ready()
{
    return instance != nullptr;
}

}  // namespace boardsim
