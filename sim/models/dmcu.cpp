/*
 * Stores aligned 32-bit register writes, and turns the bits of a command write into a self-refresh
 * flag that it hands to the board; reads hide those bits.
 */
#include "sim/models/dmcu.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kEnter = 0x40, kExit = 0x0C;
}

void Dmcu::reset() {
    Device::reset();
    sr_ = false;
    if (board()) board()->setDramSelfRefresh(Board::kSelfRefreshDmcu, false);
}

uint32_t Dmcu::read(uint32_t off, unsigned size) {
    if (size != 4 || (off & 3)) {
        guestError("read%u at 0x%x (32-bit registers only)", size * 8, off);
        return 0;
    }
    return off == kCommand ? regs_[off / 4] & ~(kEnter | kExit) : regs_[off / 4];
}

void Dmcu::write(uint32_t off, uint32_t value, unsigned size) {
    if (size != 4 || (off & 3)) {
        guestError("write%u at 0x%x value 0x%x (32-bit registers only)", size * 8, off, value);
        return;
    }
    regs_[off / 4] = value;
    if (off != kCommand) return;
    // Entry wins over exit: 0x44 sets the flag, 0x04 or 0x08 clears it, and a value with neither
    // leaves it as it was.
    if (value & kEnter) {
        sr_ = true;
        ++selfRefreshEntries;
    } else if (value & kExit) {
        sr_ = false;
    }
    if (board()) board()->setDramSelfRefresh(Board::kSelfRefreshDmcu, sr_);
}

}  // namespace sim
