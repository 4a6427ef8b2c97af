#include "sim/models/icu.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kPrio = 0x0F, kIrq = 0x10, kCp = 0x20, kAp = 0x40;
}

void Icu::reset() {
    Device::reset();
    if (Board* b = board()) {
        b->irqAsserted = [this] { return irqOutput(); };
        b->irqPending = [this] { return wakePending(); };
        b->onWake = [this] { onWake(); };
    }
}

int Icu::selected(bool ap, bool irq) const {
    const uint64_t lines = board() ? board()->irqLines() : 0;
    if (!lines) return -1;
    const uint32_t route = ap ? kAp : kCp;
    int best = -1;
    uint32_t bestPrio = 0;
    for (unsigned n = 0; n < 64; ++n) {
        if (!((lines >> n) & 1)) continue;
        const uint32_t c = regs_[n];
        const uint32_t prio = c & kPrio;
        if (!(c & route) || prio == 0 || ((c & kIrq) != 0) != irq) continue;
        if (prio > bestPrio) best = static_cast<int>(n), bestPrio = prio;
    }
    return best;
}

bool Icu::wakePending() const { return selected(true, true) >= 0; }

bool Icu::irqOutput() const { return !(regs_[AP_GBL_MSK / 4] & kMaskIrq) && wakePending(); }

void Icu::onWake() {
    if (!wakePending()) return;
    ++wakes;
    if (regs_[AP_GBL_MSK / 4] & kMaskIrq) {
        regs_[AP_GBL_MSK / 4] &= ~kMaskIrq;
        ++maskClearsOnWake;
    }
}

uint32_t Icu::read(uint32_t off, unsigned size) {
    if (size != 4 || (off & 3) || off > DDR_L2_STATUS) {
        char b[64];
        std::snprintf(b, sizeof b, "read%u at unimplemented offset 0x%x", size * 8, off);
        guestError(b);
        return 0;
    }
    if (off >= CP_FIR_SEL && off <= AP_IRQ_SEL) {
        const bool ap = off >= AP_FIR_SEL, irq = off == CP_IRQ_SEL || off == AP_IRQ_SEL;
        const int s = selected(ap, irq);
        return s < 0 ? 0 : (static_cast<uint32_t>(s) | kPending);
    }
    const uint64_t lines = board() ? board()->irqLines() : 0;
    if (off == INT_STATUS_0) return static_cast<uint32_t>(lines);
    if (off == INT_STATUS_1) return static_cast<uint32_t>(lines >> 32);
    return regs_[off / 4];
}

void Icu::write(uint32_t off, uint32_t value, unsigned size) {
    char b[80];
    if (size != 4 || (off & 3) || off > DDR_L2_STATUS) {
        std::snprintf(b, sizeof b, "write%u at unimplemented offset 0x%x value 0x%x", size * 8, off, value);
        guestError(b);
        return;
    }
    if ((off >= CP_FIR_SEL && off <= AP_IRQ_SEL) || off == INT_STATUS_0 || off == INT_STATUS_1) {
        std::snprintf(b, sizeof b, "write to read-only register 0x%x value 0x%x", off, value);
        guestError(b);
        return;
    }
    if (off < CP_FIR_SEL) value &= 0x7F;
    else if (off == CP_GBL_MSK || off == AP_GBL_MSK) value &= 0x3;
    regs_[off / 4] = value;
}

}  // namespace sim
