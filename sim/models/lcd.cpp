#include "sim/models/lcd.h"

#include "sim/board.h"

namespace sim {

Lcd::~Lcd() {
    if (event_ && board()) board()->clock.cancel(event_);
}

void Lcd::reset() {
    if (event_ && board()) board()->clock.cancel(event_);
    event_ = 0;
    Device::reset();
}

bool Lcd::running() const { return (regs_[kDmaCtrl / 4] & 1) && clocked(); }

void Lcd::frameEnd() {
    event_ = 0;
    if (!running()) return;
    regs_[kIrqStatus / 4] |= kFrameDone;
    ++framesDone;
}

void Lcd::write(uint32_t off, uint32_t value, unsigned size) {
    Device::write(off, value, size);
    if ((off & ~3u) == kIrqStatus && !(regs_[kIrqStatus / 4] & kFrameDone) && running() && !event_)
        event_ = board()->clock.schedule(board()->clock.now() + kFrameNs, [this] { frameEnd(); });
}

}  // namespace sim
