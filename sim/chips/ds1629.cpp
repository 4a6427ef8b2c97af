/*
 * Plays the bus protocol of the clock as a small state machine over the sixteen clock registers
 * and one configuration byte. start() picks the step, write() goes from command through address to
 * data, read() answers for the command still remembered, and stop() forgets it. pointer_ is the
 * latch that outlives an access, while position_ moves with each clock byte. count() and store()
 * convert between the registers and the Count of the base class.
 */
#include "sim/chips/ds1629.h"

#include <stdexcept>

namespace sim {

namespace {
// Indexed by clock registers 0x00-0x06. Hours keep bit 6, so 0xFF written to 0x02 is stored as
// 0x7F.
constexpr uint8_t kKept[7] = {0x7F, 0x7F, 0x7F, 0x07, 0x3F, 0x1F, 0xFF};
}  // namespace

Ds1629::Ds1629() : ClockChip(kAddress, "ds1629", kClockRegisters + 1, kClockRegisters) {
    firstWeekday_ = 1;
    powerOnReset();
}

void Ds1629::powerOnReset() {
    for (auto& r : regs_) r = 0;
    regs_[3] = 1;
    regs_[4] = 1;
    regs_[5] = 1;
    setPhase(0);
    pointer_ = 0;
    step_ = Step::Command;
    haveCommand_ = false;
}

ClockChip::Count Ds1629::count() const {
    return sevenRegisterCount(0);
}

void Ds1629::store(const Count& c) const {
    regs_[0] = toBcd(c.second);
    regs_[1] = toBcd(c.minute);
    // Count has no place for bit 6, so it is carried over here; otherwise the next store would
    // lose it.
    regs_[2] = static_cast<uint8_t>((regs_[2] & 0x40) | toBcd(c.hour));
    regs_[3] = static_cast<uint8_t>(c.weekday);
    regs_[4] = toBcd(c.day);
    regs_[5] = toBcd(c.month);
    regs_[6] = toBcd(c.year);
}

void Ds1629::writeClock(unsigned r, uint8_t v) {
    ++registerWrites;
    wrote();
    // The XOR shows only a change of /EOSC, so rewriting control with the same bit leaves the
    // running fraction of a second alone.
    if (r == 7 && ((regs_[7] ^ v) & EOSC)) setPhase(0);  // stopped or started: a whole second
    regs_[r] = r < 7 ? static_cast<uint8_t>(v & kKept[r]) : v;
}

bool Ds1629::start(bool read) {
    beginAccess();
    // A read leaves haveCommand_ as it is, so the command sent before a repeated START still
    // decides what is returned.
    if (read) {
        // A read segment after the clock command starts at the latched address.
        if (haveCommand_ && command_ == CMD_CLOCK) position_ = pointer_;
        step_ = Step::Data;
    } else {
        step_ = Step::Command;
        haveCommand_ = false;
    }
    return true;
}

bool Ds1629::write(uint8_t byte) {
    sync();
    switch (step_) {
        case Step::Command:
            if (byte != CMD_CONFIG && byte != CMD_CLOCK && byte != CMD_17) {
                step_ = Step::Refused;
                return false;
            }
            command_ = byte;
            haveCommand_ = true;
            if (byte == CMD_17) ++commands17;
            step_ = byte == CMD_CLOCK ? Step::Address : Step::Data;
            return true;
        case Step::Address:
            // Address bytes past the last register fold back: 0x12 latches 0x02.
            pointer_ = byte % kClockRegisters;
            position_ = pointer_;
            step_ = Step::Data;
            return true;
        case Step::Data:
            if (command_ == CMD_CONFIG) {
                ++registerWrites;
                wrote();
                regs_[kConfig] = byte;
            } else if (command_ == CMD_CLOCK) {
                writeClock(position_, byte);
                position_ = static_cast<uint8_t>((position_ + 1) % kClockRegisters);
            }
            return true;
        case Step::Refused: return false;
    }
    return false;
}

uint8_t Ds1629::read(bool) {
    sync();
    if (!haveCommand_) return 0xFF;
    ++registerReads;
    if (command_ == CMD_CONFIG) return regs_[kConfig];
    if (command_ != CMD_CLOCK) return 0xFF;
    const uint8_t v = regs_[position_];
    position_ = static_cast<uint8_t>((position_ + 1) % kClockRegisters);
    return v;
}

void Ds1629::stop() {
    step_ = Step::Command;
    haveCommand_ = false;
    endAccess();
}

void Ds1629::setTime(const Calendar& t) {
    if (!holds(t)) throw std::invalid_argument("not a time the DS1629 driver hands on");
    sync();
    setSevenRegisters(0, t);
    // Clearing /EOSC makes the clock count from the new time even if it was stopped before.
    regs_[7] &= static_cast<uint8_t>(~EOSC);
    setPhase(0);
}

ClockChip::Calendar Ds1629::time() {
    sync();
    return calendar2000(count());
}

}  // namespace sim
