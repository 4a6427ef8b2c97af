// The board as the image sees it: every device model in its place.
#pragma once
#include "sim/board.h"

namespace sim {
void populateBoard(Board& b);
}
