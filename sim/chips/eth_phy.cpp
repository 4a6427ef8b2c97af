/*
 * Holds the 32 management registers and plays out a reset in steps: write() arms it, and reads of
 * register 0 count it down until powerOn() restores the defaults.
 */
#include "sim/chips/eth_phy.h"

namespace sim {

void EthPhy::powerOn() {
    for (auto& r : regs_) r = 0;
    regs_[0] = kBmcrPowerOn;
    regs_[1] = kBmsr;
    regs_[2] = kId1;
    regs_[3] = kId2;
    resetting_ = false;
    resetReadsLeft_ = 0;
}

std::optional<uint16_t> EthPhy::read(unsigned reg) {
    reg &= 31;
    ++reads;
    if (!answers) return std::nullopt;
    if (reg == 0 && resetting_) {
        // With resetReads at 3, three reads show bit 15 and the fourth restores and returns the
        // defaults.
        if (resetReadsLeft_ != 0) {
            if (resetReadsLeft_ != UINT32_MAX) --resetReadsLeft_;
            return static_cast<uint16_t>(regs_[0] | BMCR_RESET);
        }
        powerOn();
    }
    return regs_[reg];
}

void EthPhy::write(unsigned reg, uint16_t value) {
    reg &= 31;
    ++writes;
    if (reg == 1 || reg == 2 || reg == 3) return;
    if (reg == 0 && (value & BMCR_RESET)) {
        ++resets;
        regs_[0] = static_cast<uint16_t>(value & ~BMCR_RESET);
        resetting_ = true;
        resetReadsLeft_ = resetReads;
        return;
    }
    regs_[reg] = value;
}

}  // namespace sim
