// M41T81 serial real-time clock on the board's general I2C bus, address byte 0xD0 (7-bit
// 0x68), the clock chip of kimage-m41t81. A lasting part of the machine (sim/chips/clock_chip.h
// for what the clock chips share: time from the machine's clock, the freeze during an access,
// the board folder file m41t81.txt).
//
// Registers (20, register pointer as PointerClockChip, wrapping from 0x13 to 0x00):
//   0x00 hundredths of a second, BCD: the prescaler's phase, read-only (a write is taken and
//        changes nothing, settled so).
//   0x01 seconds (6-0), bit 7 ST: the oscillator stops while it is set.
//   0x02 minutes (6-0), bit 7 stored.
//   0x03 hours (5-0), bit 7 CEB (century enable), bit 6 CB (century bit, toggles when the
//        years go from 99 to 00 while CEB is set).
//   0x04 weekday (2-0), counting 1-7.
//   0x05 date (5-0), 0x06 month (4-0), 0x07 years 00-99 (a year whose two digits divide by 4
//        is a leap year).
//   0x08-0x13 calibration, watchdog, alarms, flags: stored as written. Bit 6 of 0x0C is HT
//        (halt update): stored; the halt of the user registers is left out (they always show
//        the counting time).
//   Bits a time register does not have are dropped on write and read 0.
// Power-on (a new battery): 2000-01-01 00:00:00, weekday 1, ST clear (the clock counts),
// HT set, every other register 0.
#pragma once
#include "sim/chips/clock_chip.h"

namespace sim {

class M41t81 : public PointerClockChip {
public:
    static constexpr uint8_t kAddress = 0x68;
    static constexpr uint8_t ST = 0x80, CEB = 0x80, CB = 0x40, HT = 0x40;
    static constexpr unsigned kRegisters = 0x14;

    M41t81();
    void powerOnReset() override;
    // 2000-01-01 00:00:00 to 2099-12-31 23:59:59: what the driver hands on.
    static bool holds(const Calendar& t) { return realDate(t, 2000, 2099); }
    void setTime(const Calendar& t) override;
    using ClockChip::setTime;
    Calendar time() override;

protected:
    bool counting() const override { return !(regs_[1] & ST); }
    Count count() const override;
    void store(const Count& c) const override;
    bool leapYear(unsigned year) const override { return year % 4 == 0; }
    uint8_t readRegister(unsigned r) const override;
    void writeRegister(unsigned r, uint8_t v) override;
};

}  // namespace sim
