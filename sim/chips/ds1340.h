// DS1340 real-time clock on the board's general I2C bus, address byte 0xD0 (7-bit 0x68), the
// clock chip of kimage-ds1340. A lasting part of the machine (sim/chips/clock_chip.h for what
// the clock chips share: time from the machine's clock, the freeze during an access, the
// board folder file ds1340.txt).
//
// Registers (10, register pointer as PointerClockChip, wrapping from 0x09 to 0x00):
//   0x00 seconds (6-0), bit 7 /EOSC: the oscillator stops while it is set.
//   0x01 minutes (6-0).
//   0x02 hours (5-0), bit 7 CEB (century enable), bit 6 CB (century bit, toggles when the
//        years go from 99 to 00 while CEB is set).
//   0x03 day (2-0), counting 1-7.
//   0x04 date (5-0), 0x05 month (4-0), 0x06 years 00-99 (a year whose two digits divide by 4
//        is a leap year).
//   0x07 control, 0x08 trickle charger: stored as written.
//   0x09 flags: bit 7 OSF, set when the oscillator has stopped (a new battery, /EOSC set);
//        writing 0 clears it, writing 1 leaves it; the other bits read 0.
//   Bits a time register does not have are dropped on write and read 0.
// Power-on (a new battery): 2000-01-01 00:00:00, day 1, /EOSC clear (the clock counts), OSF
// set, control 0x80, trickle charger 0.
#pragma once
#include "sim/chips/clock_chip.h"

namespace sim {

class Ds1340 : public PointerClockChip {
public:
    static constexpr uint8_t kAddress = 0x68;
    static constexpr uint8_t EOSC = 0x80, CEB = 0x80, CB = 0x40, OSF = 0x80;
    static constexpr unsigned kRegisters = 10;

    Ds1340();
    void powerOnReset() override;
    // 2000-01-01 00:00:00 to 2099-12-31 23:59:59: what the driver hands on.
    static bool holds(const Calendar& t) { return realDate(t, 2000, 2099); }
    void setTime(const Calendar& t) override;
    using ClockChip::setTime;
    Calendar time() override;

protected:
    bool counting() const override { return !(regs_[0] & EOSC); }
    Count count() const override;
    void store(const Count& c) const override;
    bool leapYear(unsigned year) const override { return year % 4 == 0; }
    void writeRegister(unsigned r, uint8_t v) override;
};

}  // namespace sim
