#include "sim/models/dmcu.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kEnter = 0x40, kExit = 0x0C;
}

void Dmcu::reset() {
    Device::reset();
    clearWriteLog();
    sr_ = false;
    if (board()) board()->setDramSelfRefresh(Board::kSelfRefreshDmcu, false);
}

uint32_t Dmcu::read(uint32_t off, unsigned size) {
    if (size != 4 || (off & 3)) {
        char b[64];
        std::snprintf(b, sizeof b, "read%u at 0x%x (32-bit registers only)", size * 8, off);
        guestError(b);
        return 0;
    }
    return regs_[off / 4];
}

void Dmcu::write(uint32_t off, uint32_t value, unsigned size) {
    if (size != 4 || (off & 3)) {
        char b[80];
        std::snprintf(b, sizeof b, "write%u at 0x%x value 0x%x (32-bit registers only)", size * 8, off, value);
        guestError(b);
        return;
    }
    record(off, value, board() ? board()->clock.now() : 0);
    if (off == kCommand) {
        if (value & kEnter) {
            sr_ = true;
            ++selfRefreshEntries;
        } else if (value & kExit) {
            sr_ = false;
        }
        if (board()) board()->setDramSelfRefresh(Board::kSelfRefreshDmcu, sr_);
        value &= ~(kEnter | kExit);
    }
    regs_[off / 4] = value;
}

}  // namespace sim
