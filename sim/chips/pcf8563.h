// PCF8563 real-time clock/calendar on the board's general I2C bus, address byte 0xA2
// (7-bit 0x51). One of the machine's lasting parts: it keeps its registers and its time
// across boots and while the board is off.
//
// Registers (16, BCD where they hold time):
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
// Transactions: the first byte after a START with write sets the register pointer (its low
// four bits); every further byte written or read uses the pointer and moves it on, from
// 0x0F to 0x00. The pointer is kept across STOP and repeated START, so a read that follows
// a pointer write in a new transaction starts there.
// Time: the calendar counts seconds from the machine's virtual clock, which runs on while
// the board is off (Machine::stayOff), so the chip moves on by that time. Minutes, hours,
// days, weekdays, months and years carry as the chip's calendar does: a year whose two
// digits divide by 4 is a leap year, the weekday counts 0-6 on its own, and the century bit
// toggles when the years go from 99 to 00. The STOP bit freezes the calendar and holds the
// second's prescaler at zero; clearing it starts a full second. Writing any time register
// also restarts the second (settled so: a time set begins with a whole second). From a START
// addressed to the chip to the STOP, counting is frozen so that a read sees one consistent
// time; at the STOP at most one second that passed meanwhile is carried into the calendar,
// the rest of a longer access is lost, as on the chip. A time register holding a value its
// counter cannot reach (seconds 0x7A, month 0) is taken modulo its range when the calendar
// next moves on.
// Knobs (I2cTarget::faults, handled by the bus): absent, nakData, unstableReads.
// Left out: the alarm and timer functions (no AF/TF flags are raised; the interrupt output
// is not connected on this board), CLKOUT, the test modes.
// Power-on (a new battery): control 1 0x08, control 2 0, 2000-01-01 00:00:00 Saturday with
// VL set, alarms 0x80 (disabled), CLKOUT 0x80, timer control 0x03, timer 0. The chip runs
// from its battery: a loss of the board's supply changes nothing.
// Between runs of the runner the chip keeps its registers, pointer and prescaler in the
// board folder (pcf8563.txt); no time passes while no run is going.
#pragma once
#include <cstdint>

#include <string>

#include "sim/clock.h"
#include "sim/i2c.h"
#include "sim/machine.h"

namespace sim {

class Pcf8563 : public I2cTarget, public LastingPart {
public:
    static constexpr uint8_t kAddress = 0x51;
    static constexpr uint8_t VL = 0x80, STOP = 0x20, CENTURY = 0x80;

    Pcf8563();
    void powerOnReset();
    void attachClock(const Clock* c);  // the clock time is counted from

    const char* partName() const override { return "pcf8563"; }
    void save(const std::string& dir) const override;
    void load(const std::string& dir) override;

    // Test side.
    struct Calendar {
        unsigned year, month, day, weekday, hour, minute, second;
    };
    // A real date and time the chip can hold: 1900-01-01 00:00:00 to 2099-12-31 23:59:59
    // (the weekday is not looked at).
    static bool holds(const Calendar& t);
    // Sets the calendar (the weekday is the real one) with VL clear and the second restarted;
    // throws std::invalid_argument for a time the chip cannot hold.
    void setTime(const Calendar& t);
    void setTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second);
    Calendar time();  // the calendar now (year from the century bit: 19xx when set)
    uint8_t reg(unsigned r);
    void setReg(unsigned r, uint8_t v);  // raw, as a test fixture
    void setVoltageLow(bool low);
    bool voltageLow() { return (reg(2) & VL) != 0; }
    uint8_t pointer() const { return ptr_; }
    uint64_t registerWrites = 0, registerReads = 0;

    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool masterAck) override;
    void stop() override;

private:
    void sync() const;
    void apply(uint64_t ns) const;
    void advance(uint64_t seconds) const;
    void writeReg(unsigned r, uint8_t v);

    // Time is brought up to the clock lazily, from const accessors too (save()).
    const Clock* clock_ = nullptr;
    mutable uint64_t lastNs_ = 0;  // virtual time counted so far
    mutable uint64_t fracNs_ = 0;  // the prescaler: time into the current second
    mutable uint64_t heldNs_ = 0;  // time that passed during an access
    bool locked_ = false;
    bool expectPointer_ = false;
    uint8_t ptr_ = 0;
    mutable uint8_t regs_[16] = {};
};

}  // namespace sim
