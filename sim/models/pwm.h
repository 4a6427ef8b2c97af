// SoC PWM units (four, physical 0xD401A000, 0xD401A400, 0xD401A800, 0xD401AC00; a 1 KB
// window each): one pulse-width-modulated output per unit, counted from the unit's
// functional clock.
//
// Registers (a register table: 32-bit accesses only; other sizes and offsets, and ones
// written to reserved bits, are guest errors; every write is logged):
//   0x00 control: bits 0-5 prescale (the counter's clock is the functional clock divided by
//        prescale + 1), bit 6 abrupt shutdown when the clock stops; bits 7-31 reserved.
//   0x04 duty: bits 0-9 the counts of a period the output is high, bit 10 full duty (always
//        high); bits 11-31 reserved.
//   0x08 period: bits 0-9 the period in counts; bits 10-31 reserved.
// All three are stored as written and read back. What the output does is derived from them
// (dutyPercent()): high for duty of every period counts, always high with the full-duty bit
// or a duty at or above the period, always low with a duty of 0. Settled so: a duty equal to
// the period counts as always on, as the board's backlight settings take it (318 of 318).
// Clock and reset: each unit sits behind the APB clock unit (units 3-6, registers
// 0x0C-0x18); its registers answer with the bus clock and the unit out of reset (otherwise an
// access is a guest error), the output runs with the functional clock (running()); the
// unit's reset returns its registers to 0.
// Left out: the waveform's phase and the output pin itself (the pad's function select is
// not looked at); no interrupt lines.
// Reset: every register 0, the write log empty.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Pwm : public Device {
public:
    static constexpr uint32_t kBase = 0xD401A000, kStride = 0x400;
    static constexpr unsigned kUnits = 4;
    enum : uint32_t { CTRL = 0x00, DUTY = 0x04, PERIOD = 0x08 };
    enum : uint32_t { PRESCALE = 0x3F, SHUTDOWN = 0x40, DCYCLE = 0x3FF, FULL_DUTY = 0x400, PV = 0x3FF };

    // Unit n (1-4).
    explicit Pwm(unsigned unit);
    static constexpr uint32_t base(unsigned unit) { return kBase + kStride * (unit - 1); }
    static constexpr unsigned apbcUnit(unsigned unit) { return 2 + unit; }
    unsigned unit() const { return unit_; }

    // Test side.
    uint32_t prescale() const { return peek(CTRL) & PRESCALE; }
    uint32_t duty() const { return peek(DUTY) & DCYCLE; }
    uint32_t period() const { return peek(PERIOD) & PV; }
    double dutyPercent() const;
    bool running() const { return clocked(); }

private:
    unsigned unit_;
};

}  // namespace sim
