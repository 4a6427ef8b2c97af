// APB clock unit (physical 0xD4015000): one clock/reset register per peripheral unit on the
// APB bus, at 4 x unit number (34 units, 0x00-0x84).
//
// Register layout (from the SoC's clock description): bit 0 bus clock enable, bit 1
// functional clock enable, bit 2 function domain held in reset, bits 4-6 functional clock
// select, bit 7 a unit-specific extra bit. The model is plain storage with reset values and
// a write log; it does not gate anything itself. Models of units behind it ask
// unitClocked() and may ignore register accesses while their unit is off, so that an
// initialisation order that touches a unit before its clock runs shows up.
// Reset: every unit register 0x4 (clocks off, domain in reset), except units 20 and 21
// (0x50, 0x54: access-sequence registers, not clock registers) and everything above 0x84,
// which reset to 0.
// Interface: one register window of 4 KB, no interrupt lines.
#pragma once
#include <map>

#include "sim/device.h"

namespace sim {

class Apbc : public Device {
public:
    static constexpr uint32_t kBase = 0xD4015000;
    static constexpr unsigned kUnits = 34;
    static constexpr uint32_t BUS = 0x1, FUN = 0x2, RST = 0x4;
    Apbc();
    void reset() override;
    uint32_t unitReg(unsigned unit) const { return peek(4 * unit); }
    // Bus and functional clock on and the domain out of reset.
    bool unitClocked(unsigned unit) const { return unit < kUnits && (unitReg(unit) & (BUS | FUN | RST)) == (BUS | FUN); }
    // The unit model behind register `unit` follows its clocks and reset from now on.
    void gate(unsigned unit, Device& d);

protected:
    void onWrite(const Access& a) override;

private:
    void apply(unsigned unit, uint32_t old, uint32_t now);
    std::map<unsigned, Device*> gated_;
};

}  // namespace sim
