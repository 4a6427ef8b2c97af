#include "sim/models/pmum.h"

#include <cstdio>

#include "sim/board.h"
#include "sim/models/pmua.h"

namespace sim {

namespace {
constexpr uint32_t kRegs[] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x1C, 0x30, 0x34, 0x38, 0x50, 0x54, 0x58, 0x60, 0x64,
                              0x68, 0x80, 0x200, 0x1000, 0x1004, 0x1020, 0x1024, 0x1028, 0x1048, 0x104C,
                              0x1050, 0x1054};
bool named(uint32_t off) {
    for (uint32_t r : kRegs)
        if (r == off) return true;
    return false;
}
bool pll2Reg(uint32_t off) {
    return off == Pmum::PLL2CR || off == Pmum::PLL2_REG1 || off == Pmum::PLL2_REG2 || off == Pmum::PLL2_SSC;
}
}  // namespace

Pmum::Pmum() : Device("pmum", kBase, 0x2000) {}

void Pmum::reset() {
    Device::reset();
    clearWriteLog();
    hasOverride_ = false;
    if (Board* b = board()) b->onWakeCause = [this](uint64_t lines) { onWakeLines(lines); };
}

void Pmum::onWakeLines(uint64_t lines) {
    uint32_t causes = 0;
    if (lines & (uint64_t(7) << 13)) causes |= 1u << 4;
    if (lines & (uint64_t(1) << 49)) causes |= 1u << 3;
    if (lines & (uint64_t(3) << 5)) causes |= 1u << 21;
    regs_[AWUCRS / 4] = causes;
    ++wakesLatched;
}

uint64_t Pmum::pll2Hz() const {
    const uint64_t fb = (regs_[PLL2CR / 4] >> 10) & 0x1FF;
    uint64_t hz = fb * 26000000ull / 3;
    if (regs_[PLL2_REG1 / 4] & (1u << 20)) hz /= 2;
    return hz;
}

uint32_t Pmum::read(uint32_t off, unsigned size) {
    char b[64];
    if (size != 4 || (off & 3) || !named(off)) {
        std::snprintf(b, sizeof b, "read%u at unimplemented offset 0x%x", size * 8, off);
        guestError(b);
        return 0;
    }
    if (off == POSR) {
        if (hasOverride_) return posrOverride_;
        const uint32_t fb = (regs_[PLL2CR / 4] >> 10) & 0x1FF;
        const uint32_t n = (regs_[PLL2_REG1 / 4] & (1u << 20)) ? 4 : 1;
        return (n << 23) | (fb << 14);
    }
    return regs_[off / 4];
}

void Pmum::write(uint32_t off, uint32_t value, unsigned size) {
    char b[96];
    if (size != 4 || (off & 3) || !named(off)) {
        std::snprintf(b, sizeof b, "write%u at unimplemented offset 0x%x value 0x%x", size * 8, off, value);
        guestError(b);
        return;
    }
    if (off == POSR || off == AWUCRS) {
        std::snprintf(b, sizeof b, "write to read-only register 0x%x value 0x%x", off, value);
        guestError(b);
        return;
    }
    if (pll2Reg(off)) {
        const Pmua* a = board() ? board()->find<Pmua>() : nullptr;
        if (a && a->corePll() == 2) {
            std::snprintf(b, sizeof b, "PLL2 rewritten (0x%x := 0x%x) while the core runs from it", off, value);
            guestError(b);
        }
    }
    regs_[off / 4] = value;
    record(off, value, board() ? board()->clock.now() : 0);
}

}  // namespace sim
