// APB clock unit (physical 0xD4015000): one clock/reset register per peripheral unit on the
// APB bus, at 4 x unit number (34 units, 0x00-0x84).
//
// Register layout (from the SoC's clock description): bit 0 bus clock enable, bit 1
// functional clock enable, bit 2 function domain held in reset, bits 4-6 functional clock
// select, bit 7 a unit-specific extra bit. The registers are plain storage with reset
// values and a write log.
// Gating: a unit model behind register n is one clock domain of this unit (gate(),
// sim/device.h): its registers answer while bit 0 is set and bit 2 clear (the bus clock
// alone reaches them, model decision after the SoC's APB units), its function runs while
// bit 1 is set and bit 2 clear, and setting bit 2 resets it. So an initialisation order
// that touches a unit before its clock runs shows up as a guest error of that unit.
// Reset: every unit register 0x4 (clocks off, domain in reset), except units 20 and 21
// (0x50, 0x54: access-sequence registers, not clock registers) and everything above 0x84,
// which reset to 0.
// Interface: one register window of 4 KB, no interrupt lines.
#pragma once
#include "sim/device.h"

namespace sim {

class Apbc : public Device, public ClockController {
public:
    static constexpr uint32_t kBase = 0xD4015000;
    static constexpr unsigned kUnits = 34;
    static constexpr uint32_t BUS = 0x1, FUN = 0x2, RST = 0x4;
    Apbc();
    void reset() override;
    uint32_t unitReg(unsigned unit) const { return peek(4 * unit); }
    // Bus and functional clock on and the domain out of reset.
    bool unitClocked(unsigned unit) const { return unit < kUnits && (unitReg(unit) & (BUS | FUN | RST)) == (BUS | FUN); }
    // The line of unit register `unit`.
    static constexpr ClockLine line(unsigned unit) { return {4 * unit, BUS | RST, FUN | RST, RST, RST}; }
    // The unit model behind register `unit` follows its clocks and reset from now on.
    void gate(unsigned unit, ClockDomain& d) { ClockController::gate(line(unit), d); }
    using ClockController::gate;

protected:
    void onWrite(const Access& a) override;
    void poked(uint32_t off, uint32_t old, uint32_t now) override;
    uint32_t clockRegister(uint32_t off) const override { return peek(off); }
};

}  // namespace sim
