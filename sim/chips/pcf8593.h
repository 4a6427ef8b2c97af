// PCF8593 clock/calendar on the board's general I2C bus, address byte 0xA2 (7-bit 0x51), the
// clock chip of kimage-pcf8593. A lasting part of the machine (sim/chips/clock_chip.h for what
// the clock chips share: time from the machine's clock, the freeze during an access, the
// board folder file pcf8593.txt).
//
// Registers (16, register pointer as PointerClockChip, wrapping from 0x0F to 0x00):
//   0x00 control/status: bit 7 stop counting, bit 6 hold last count, bits 5-4 function mode
//        (00 clock from the 32.768 kHz crystal), bit 3 mask, bit 2 alarm enable, bits 1-0 the
//        alarm and timer flags: stored as written. The chip counts only in mode 00 with bit 7
//        clear (the 50 Hz, event-counter and test modes have no input on this board).
//   0x01 hundredths of a second, BCD: the prescaler's phase; writing it sets the phase to
//        that many hundredths (a value above 0x99 is taken modulo 100 hundredths).
//   0x02 seconds (6-0), 0x03 minutes (6-0).
//   0x04 hours (5-0); bits 7-6 (12-hour format, PM) stored, the 12-hour format is left out.
//   0x05 bits 5-0 date, bits 7-6 the year counter 0-3: February has 29 days while it is 0,
//        and it moves on by one at each new year.
//   0x06 bits 4-0 month, bits 7-5 weekday 0-6.
//   0x07 timer, 0x08 alarm control, 0x09-0x0F alarm registers, which serve as free RAM while
//        the alarm control is 0: stored as written (no alarm or timer function is modelled;
//        the interrupt output is not connected on this board).
//   Bits a time register does not have are dropped on write and read 0.
// Power-on (a new battery): control 0, 00:00:00.00 on date 1 of month 1, year counter 0,
// weekday 0, every other register 0.
// Test side: the chip holds only a two-bit year; setTime() and time() use the full year the
// way the drivers keep it (BCD year within the century in 0x09, century in 0x0A, counter 0 in
// a leap year and 2 otherwise, as the chip was last set): time() is the RAM year plus the
// year counter's steps since then.
#pragma once
#include "sim/chips/clock_chip.h"

namespace sim {

class Pcf8593 : public PointerClockChip {
public:
    static constexpr uint8_t kAddress = 0x51;
    static constexpr uint8_t STOP = 0x80, MODE = 0x30;
    static constexpr unsigned kRegisters = 16;

    Pcf8593();
    void powerOnReset() override;
    // 2000-01-01 00:00:00 to 2099-12-31 23:59:59.
    static bool holds(const Calendar& t) { return realDate(t, 2000, 2099); }
    void setTime(const Calendar& t) override;
    using ClockChip::setTime;
    Calendar time() override;
    unsigned yearCounter() { return reg(5) >> 6; }

protected:
    bool counting() const override { return (regs_[0] & (STOP | MODE)) == 0; }
    Count count() const override;
    void store(const Count& c) const override;
    bool leapYear(unsigned counter) const override { return counter == 0; }
    uint8_t readRegister(unsigned r) const override;
    void writeRegister(unsigned r, uint8_t v) override;
};

}  // namespace sim
