// The board as the image sees it: every device model in its place.
#pragma once
#include "sim/board.h"
#include "sim/chips/pcf8563.h"
#include "sim/i2c.h"

namespace sim {

// The parts of the board outside the SoC that the population wires to its units: the two
// I2C buses and the chips on them. They outlive the SoC models of one board; until the
// machine object keeps them across boots, each new board gets new ones.
struct BoardParts {
    I2cBus i2c{"i2c"};            // the general I2C unit's bus: the RTC chip
    I2cBus powerI2c{"pwr_i2c"};   // the power I2C unit's bus: the PMIC
    Pcf8563 rtcChip;
};

void populateBoard(Board& b);
BoardParts& boardParts();  // of the board populated last
}
