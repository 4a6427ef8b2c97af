// The board as the image sees it: every device model in its place, and the machine's
// lasting parts that this board's units are wired to.
#pragma once
#include "sim/board.h"
#include "sim/i2c.h"
#include "sim/machine.h"

namespace sim {

class NandChip;

// The board's two I2C buses, wiring that lasts with the machine: the general unit's (the
// RTC chip) and the power unit's (the PMIC). Fault knobs set on them hold across boots, as
// a fault of the board would.
class I2cBuses : public LastingPart {
public:
    const char* partName() const override { return "i2c buses"; }
    I2cBus general{"i2c"};
    I2cBus power{"pwr_i2c"};
};

// The machine's lasting parts this board has (the I2C buses, the image's RTC chip on the
// general bus (sim/chips/rtc_chips.h), the LP3972 on the power bus, the NAND chip of BoardConfig::nandChip, the board logic), made once per
// machine; populateBoard() calls it, the runner before it loads them.
void addLastingParts(Machine& m);
void populateBoard(Board& b);
// The chip's power-cut hook is the board's wiring (the machine's countdown), as every board
// that populateBoard() made leaves it.
bool cutWiredToMachine(const NandChip& chip, const Machine& m);

}  // namespace sim
