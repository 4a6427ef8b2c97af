// Application power unit (PMUA, physical 0xD4282800, 1 KB): the application processor's
// clock configuration and the clock/reset control registers of the AXI units (display, SD
// hosts, USB, NAND, DMA, MFU Ethernet ...).
//
// Plain storage with reset values and a write log (Device::writeLog). A unit's control register holds its
// reset-release bits and clock enables at unit-specific masks; unitClocked() answers for
// the masks a unit model passes, so a unit model may ignore accesses while its clock is off.
// Reset: every register 0, which means every AXI unit held in reset with its clocks off,
// and the core clock at 312 MHz (+0xC4 source select 0, +0x0C divider field 0).
// Interface: one register window of 1 KB, no interrupt lines.
#pragma once
#include "sim/device.h"

namespace sim {

class Pmua : public Device {
public:
    static constexpr uint32_t kBase = 0xD4282800;
    Pmua();
    void reset() override;
    // The unit at `off` has all of `resetBits` (out of reset) and `enableBits` set.
    bool unitClocked(uint32_t off, uint32_t resetBits, uint32_t enableBits) const {
        const uint32_t need = resetBits | enableBits;
        return (peek(off) & need) == need;
    }
};

}  // namespace sim
