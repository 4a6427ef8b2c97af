/*
 * Puts the DS1340's registers on the pointer-addressed clock: seven BCD time registers whose spare
 * bits hold EOSC, CEB and CB, and an OSF flag in register 9. count() and store() translate between
 * them and the base's calendar, while writeRegister() applies the effects of bus writes.
 */
#include "sim/chips/ds1340.h"

#include <stdexcept>

namespace sim {

namespace {
// Bits each time register keeps (0x00 keeps /EOSC, 0x02 keeps CEB and CB).
constexpr uint8_t kKept[7] = {0xFF, 0x7F, 0xFF, 0x07, 0x3F, 0x1F, 0xFF};
}  // namespace

Ds1340::Ds1340() : PointerClockChip(kAddress, "ds1340", kRegisters, kRegisters) {
    firstWeekday_ = 1;
    powerOnReset();
}

void Ds1340::powerOnReset() {
    for (auto& r : regs_) r = 0;
    // Weekday, day and month have no zero value, so they start at 1.
    regs_[3] = 1;
    regs_[4] = 1;
    regs_[5] = 1;
    regs_[7] = 0x80;
    regs_[9] = OSF;
    setPhase(0);
    pointer_ = 0;
}

ClockChip::Count Ds1340::count() const {
    Count c = sevenRegisterCount(0);
    c.centuryEnabled = regs_[2] & CEB;
    c.century = regs_[2] & CB;
    return c;
}

void Ds1340::store(const Count& c) const {
    regs_[0] = static_cast<uint8_t>((regs_[0] & EOSC) | toBcd(c.second));
    regs_[1] = toBcd(c.minute);
    // CB comes from the count, since advance() may have toggled it; CEB is kept from the register.
    regs_[2] = static_cast<uint8_t>((regs_[2] & CEB) | (c.century ? CB : 0) | toBcd(c.hour));
    regs_[3] = static_cast<uint8_t>(c.weekday);
    regs_[4] = toBcd(c.day);
    regs_[5] = toBcd(c.month);
    regs_[6] = toBcd(c.year);
}

void Ds1340::writeRegister(unsigned r, uint8_t v) {
    if (r == 9) {
        // The AND lets a write clear OSF but not set it.
        regs_[9] &= v & OSF;
        return;
    }
    // Only a change of EOSC restarts the second; writing seconds with the same EOSC keeps the
    // phase.
    if (r == 0 && ((regs_[0] ^ v) & EOSC)) {
        setPhase(0);  // stopped or started: a whole second
        if (v & EOSC) regs_[9] |= OSF;
    }
    regs_[r] = r < 7 ? static_cast<uint8_t>(v & kKept[r]) : v;
}

void Ds1340::setTime(const Calendar& t) {
    if (!holds(t)) throw std::invalid_argument("not a time the DS1340 driver hands on");
    sync();
    setSevenRegisters(0, t);
    regs_[9] = 0;
    setPhase(0);
}

ClockChip::Calendar Ds1340::time() {
    sync();
    return calendar2000(count());
}

}  // namespace sim
