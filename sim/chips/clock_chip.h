// What the board's battery-backed clock chips on the general I2C bus share (the PCF8563, the
// M41T81, the DS1629, the PCF8593 and the DS1340): time counted from
// the machine's virtual clock, the calendar's carries, the freeze during an access, the
// register image kept in the board folder. Each chip's header says its registers, what its
// bits do and how its protocol runs; this one says what they have in common.
//
// Time: the chip counts seconds of the machine's clock, which runs on while the board is off
// (Machine::stayOff), so the chip moves on by that time. A prescaler holds the time into the
// current second. The calendar carries seconds, minutes, hours, days, months and years as the
// chip's own calendar does (each chip says its leap rule and its year counter), and the
// weekday counts on its own over its seven values. A register holding a value its counter
// cannot reach (seconds 0x7A, month 0) is taken modulo its range when the calendar next moves
// on. A chip whose oscillator is stopped (each chip says by which bit) does not count and
// holds its prescaler at zero; started again, it begins a whole second.
// Writes: writing a time register sets the calendar and keeps the prescaler's phase: the
// chips do not restart their divider on a write (settled so), so a second can end between a
// write and the read that verifies it. A chip with a sub-second register says how a write
// of it sets the phase; the PCF8563 restarts the second on a write of a time register.
// Access: from a START addressed to the chip to the STOP, counting is frozen so that a read
// sees one consistent time; at the STOP at most one second that passed meanwhile is carried
// into the calendar, the rest of a longer access is lost.
// Knobs (I2cTarget::faults, handled by the bus): absent, nakData, unstableReads.
// Between runs of the runner each chip keeps its registers, its latched pointer and its
// prescaler in the board folder (<chip>.txt); no time passes while no run is going. The chips
// run from their battery: a loss of the board's supply changes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/i2c.h"
#include "sim/machine.h"

namespace sim {

class ClockChip : public I2cTarget, public LastingPart {
public:
    // A date and time as a test sets or reads it (weekday 0 = Sunday where the chip counts
    // 0-6, as the chip holds it otherwise).
    struct Calendar {
        unsigned year, month, day, weekday, hour, minute, second;
    };
    static constexpr uint64_t kSecondNs = 1000000000ull;

    void attachClock(const Clock* c);  // the clock time is counted from
    const char* partName() const override { return name_; }
    void save(const std::string& dir) const override;
    void load(const std::string& dir) override;

    // Test side.
    virtual void powerOnReset() = 0;  // a new battery
    // Sets the calendar to a real date and time (the weekday is the real one) with the
    // prescaler at the start of the second; throws std::invalid_argument for a time the
    // driver cannot hand on (see holds() of each chip).
    virtual void setTime(const Calendar& t) = 0;
    void setTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
        setTime(Calendar{year, month, day, 0, hour, minute, second});
    }
    virtual Calendar time() = 0;  // the calendar now
    uint8_t reg(unsigned r);          // the register as a read sees it now
    void setReg(unsigned r, uint8_t v);  // raw, as a test fixture
    uint64_t phaseNs();               // the prescaler: time into the current second
    unsigned registers() const { return static_cast<unsigned>(regs_.size()); }
    uint64_t registerWrites = 0, registerReads = 0;
    uint64_t writeTransactions = 0;  // accesses (START to STOP) that wrote a register

protected:
    // `model` names the chip in the message about a board folder file it cannot take (its
    // part name when none).
    ClockChip(uint8_t address7, const char* name, unsigned registers, unsigned pointerRange,
              const char* model = nullptr);

    // The calendar as the counter takes it from the registers.
    struct Count {
        unsigned second, minute, hour, day, month, year, weekday;
        bool centuryEnabled = false, century = false;
    };
    virtual bool counting() const = 0;                  // the oscillator runs
    virtual Count count() const = 0;                    // raw register values, not yet normalised
    virtual void store(const Count& c) const = 0;       // back into the registers, other bits kept
    virtual bool leapYear(unsigned year) const = 0;     // of the chip's year counter
    unsigned yearCycle_ = 100;                          // the year counter's range
    unsigned firstWeekday_ = 0;                         // weekdays first..first+6

    void sync() const;
    void advance(uint64_t seconds) const;
    void setPhase(uint64_t ns) const { fracNs_ = ns % kSecondNs; }
    // A whole second from now on: the prescaler at zero and the time held in the current
    // access so far dropped.
    void restartSecond() const { fracNs_ = heldNs_ = 0; }
    uint64_t phase() const { return fracNs_; }
    // The access bracket: a START addressed to the chip, its STOP.
    void beginAccess();
    void endAccess();
    void wrote() { wroteInAccess_ = true; }
    virtual uint8_t readRegister(unsigned r) const { return regs_[r]; }
    // The pointer the board folder keeps (a register pointer, a latched clock address).
    uint8_t pointer_ = 0;
    unsigned pointerRange_;
    static uint8_t toBcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
    static unsigned fromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0xF); }
    static unsigned weekdayOf(unsigned y, unsigned m, unsigned d);  // 0 = Sunday
    static bool gregorianLeap(unsigned y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
    static bool realDate(const Calendar& c, unsigned firstYear, unsigned lastYear);

    // The chips that keep their time as seconds, minutes, hours, weekday (1-7), date, month
    // and years 00-99 in seven BCD registers from `first` on (the M41T81, the DS1629, the
    // DS1340): the count as those registers hold it (bits a register does not have left
    // out), a real time written into them (the other bits of the registers cleared), the
    // calendar of a count in the years 2000-2099.
    Count sevenRegisterCount(unsigned first) const;
    void setSevenRegisters(unsigned first, const Calendar& t);
    static Calendar calendar2000(const Count& c) {
        return Calendar{2000 + c.year, c.month, c.day, c.weekday, c.hour, c.minute, c.second};
    }

    mutable std::vector<uint8_t> regs_;

private:
    unsigned monthDays(unsigned month, unsigned year) const;
    void apply(uint64_t ns) const;

    const char* name_;
    const char* model_;
    const Clock* clock_ = nullptr;
    mutable uint64_t lastNs_ = 0;
    mutable uint64_t fracNs_ = 0;
    mutable uint64_t heldNs_ = 0;
    bool locked_ = false;
    bool wroteInAccess_ = false;
};

// A chip addressed through a register pointer: the first byte after a START with write sets
// the pointer; every further byte written or read uses the pointer and moves it on, wrapping
// from the last register to 0x00. The pointer is kept across STOP and repeated START, so a
// read that follows a pointer write in a new transaction starts there. A pointer value beyond
// the registers is taken modulo their number.
class PointerClockChip : public ClockChip {
public:
    uint8_t pointer() const { return pointer_; }
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool masterAck) override;
    void stop() override;

protected:
    using ClockChip::ClockChip;
    virtual void writeRegister(unsigned r, uint8_t v) = 0;

private:
    bool expectPointer_ = false;
};

}  // namespace sim
