// PCF8563 real-time clock/calendar on the board's general I2C bus, address byte 0xA2
// (7-bit 0x51). A lasting part of the machine (sim/chips/clock_chip.h for what the clock
// chips share: time from the machine's clock, the freeze during an access, the board folder
// file pcf8563.txt).
//
// Registers (16, BCD where they hold time; register pointer as PointerClockChip, its low
// four bits, wrapping from 0x0F to 0x00):
//   0x00 control/status 1: bit 7 TEST1, bit 5 STOP, bit 3 TESTC (other bits read 0).
//   0x01 control/status 2: bit 4 TI_TP, bit 3 AF, bit 2 TF, bit 1 AIE, bit 0 TIE; writing 0
//        to AF or TF clears it, writing 1 leaves it.
//   0x02 seconds (bits 6-0), bit 7 VL: clock integrity not guaranteed. VL is set by the
//        test knob (battery low, power lost) and cleared only by writing the seconds
//        register with bit 7 clear; writing it with bit 7 set leaves VL as it is.
//   0x03 minutes (6-0), 0x04 hours (5-0), 0x05 days (5-0), 0x06 weekdays (2-0),
//   0x07 months (4-0) with bit 7 the century bit, 0x08 years (00-99).
//   0x09-0x0C minute, hour, day and weekday alarms: every bit kept as written.
//   0x0D CLKOUT control (bits 7, 1-0), 0x0E timer control (bits 7, 1-0), 0x0F timer: stored.
//   Bits a register does not have are dropped on write and read 0.
// Time: a year whose two digits divide by 4 is a leap year, the weekday counts 0-6 on its
// own, and the century bit toggles when the years go from 99 to 00 (the year counter runs
// over two centuries: the years register and the century bit). The STOP bit freezes the
// calendar and holds the second's prescaler at zero; clearing it starts a full second.
// Writing any time register (0x02-0x08) also restarts the second, and drops the time that
// passed in the access so far (settled so: a time set begins with a whole second).
// Left out: the alarm and timer functions (no AF/TF flags are raised; the interrupt output
// is not connected on this board), CLKOUT, the test modes.
// Power-on (a new battery): control 1 0x08, control 2 0, 2000-01-01 00:00:00 Saturday with
// VL set, alarms 0x80 (disabled), CLKOUT 0x80, timer control 0x03, timer 0.
#pragma once
#include "sim/chips/clock_chip.h"

namespace sim {

class Pcf8563 : public PointerClockChip {
public:
    static constexpr uint8_t kAddress = 0x51;
    static constexpr uint8_t VL = 0x80, STOP = 0x20, CENTURY = 0x80;
    static constexpr unsigned kRegisters = 16;

    Pcf8563();
    void powerOnReset() override;
    // A real date and time the chip can hold: 1900-01-01 00:00:00 to 2099-12-31 23:59:59
    // (the weekday is not looked at).
    static bool holds(const Calendar& t) { return realDate(t, 1900, 2099); }
    // Sets the calendar (the weekday is the real one) with VL clear and the second restarted;
    // throws std::invalid_argument for a time the chip cannot hold.
    void setTime(const Calendar& t) override;
    using ClockChip::setTime;
    Calendar time() override;  // the calendar now (year from the century bit: 19xx when set)
    void setVoltageLow(bool low);
    bool voltageLow() { return (reg(2) & VL) != 0; }

protected:
    bool counting() const override { return !(regs_[0] & STOP); }
    Count count() const override;
    void store(const Count& c) const override;
    bool leapYear(unsigned era) const override { return era % 100 % 4 == 0; }
    void writeRegister(unsigned r, uint8_t v) override;
};

}  // namespace sim
