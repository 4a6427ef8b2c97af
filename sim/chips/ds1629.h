// DS1629 digital thermometer with real-time clock on the board's general I2C bus, address
// byte 0x9E (7-bit 0x4F), the clock chip of kimage-ds1629. A lasting part of the machine
// (sim/chips/clock_chip.h for what the clock chips share: time from the machine's clock, the
// freeze during an access, the board folder file ds1629.txt).
//
// Protocol: the first byte after a START with write is a command.
//   0xAC access configuration: a byte written after it becomes the configuration byte; a
//        read (after a repeated START) returns it, every byte the same.
//   0xC0 access clock: the first byte written after it is the clock address, which the chip
//        latches and keeps (across STOP too); the bytes written after that go to the clock
//        registers from the latched address on. A read after the command (a repeated START,
//        with or without an address byte written first) starts at the latched address. The
//        position moves on with each byte, wrapping from 0x0F to 0x00; the latch itself does
//        not move, so every read after 0xC0 starts at the same register.
//   0x17: taken with the byte after it; it changes nothing of the clock (the chip's other
//        functions are left out).
//   Any other command byte is not acknowledged, nor is anything written after it. A read
//   with no command before it in the access returns 0xFF.
// Clock registers (16):
//   0x00 seconds (6-0), 0x01 minutes (6-0), 0x02 hours (5-0; bit 6, the 12-hour format, is
//   stored and left out), 0x03 day (2-0, counting 1-7), 0x04 date (5-0), 0x05 month (4-0),
//   0x06 years 00-99 (a year whose two digits divide by 4 is a leap year), 0x07 control:
//   bit 7 /EOSC stops the oscillator while it is set, the rest stored; 0x08-0x0F alarm
//   registers, stored as written. Bits a time register does not have are dropped and read 0.
// Thermometer: left out (no temperature conversion is modelled).
// Power-on (a new battery): 2000-01-01 00:00:00, day 1, control 0 (the clock counts),
// configuration 0, latched clock address 0.
#pragma once
#include "sim/chips/clock_chip.h"

namespace sim {

class Ds1629 : public ClockChip {
public:
    static constexpr uint8_t kAddress = 0x4F;
    static constexpr uint8_t CMD_CONFIG = 0xAC, CMD_CLOCK = 0xC0, CMD_17 = 0x17;
    static constexpr uint8_t EOSC = 0x80;
    static constexpr unsigned kClockRegisters = 16;
    static constexpr unsigned kConfig = 16;  // the configuration byte, after the clock registers

    Ds1629();
    void powerOnReset() override;
    // 2000-01-01 00:00:00 to 2099-12-31 23:59:59: what the driver hands on.
    static bool holds(const Calendar& t) { return realDate(t, 2000, 2099); }
    void setTime(const Calendar& t) override;
    using ClockChip::setTime;
    Calendar time() override;
    uint8_t configuration() const { return regs_[kConfig]; }
    uint8_t latchedAddress() const { return pointer_; }
    uint64_t commands17 = 0;

    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool masterAck) override;
    void stop() override;

protected:
    bool counting() const override { return !(regs_[7] & EOSC); }
    Count count() const override;
    void store(const Count& c) const override;
    bool leapYear(unsigned year) const override { return year % 4 == 0; }

private:
    void writeClock(unsigned r, uint8_t v);
    enum class Step { Command, Address, Data, Refused };
    Step step_ = Step::Command;
    uint8_t command_ = 0;
    bool haveCommand_ = false;
    uint8_t position_ = 0;
};

}  // namespace sim
