/*
 * Lays the Count of the base class over registers 1 to 7, beside the flag bits sharing those
 * bytes, and computes register 0 from the phase. count() and store() have to agree on this layout.
 */
#include "sim/chips/m41t81.h"

#include <stdexcept>

namespace sim {

namespace {
// Bits each time register keeps (0x01 keeps ST, 0x03 keeps CEB and CB).
constexpr uint8_t kKept[8] = {0x00, 0xFF, 0xFF, 0xFF, 0x07, 0x3F, 0x1F, 0xFF};
}  // namespace

M41t81::M41t81() : PointerClockChip(kAddress, "m41t81", kRegisters, kRegisters) {
    firstWeekday_ = 1;
    powerOnReset();
}

void M41t81::powerOnReset() {
    for (auto& r : regs_) r = 0;
    regs_[4] = 1;
    regs_[5] = 1;
    regs_[6] = 1;
    regs_[0x0C] = HT;
    setPhase(0);
    pointer_ = 0;
}

ClockChip::Count M41t81::count() const {
    Count c = sevenRegisterCount(1);
    c.centuryEnabled = regs_[3] & CEB;
    c.century = regs_[3] & CB;
    return c;
}

void M41t81::store(const Count& c) const {
    // ST is not part of Count; without carrying it over, a store would restart a stopped
    // oscillator.
    regs_[1] = static_cast<uint8_t>((regs_[1] & ST) | toBcd(c.second));
    regs_[2] = static_cast<uint8_t>((regs_[2] & 0x80) | toBcd(c.minute));
    // CEB is carried over from the old byte, but CB comes from the count, which may have toggled
    // it.
    regs_[3] = static_cast<uint8_t>((regs_[3] & CEB) | (c.century ? CB : 0) | toBcd(c.hour));
    regs_[4] = static_cast<uint8_t>(c.weekday);
    regs_[5] = toBcd(c.day);
    regs_[6] = toBcd(c.month);
    regs_[7] = toBcd(c.year);
}

uint8_t M41t81::readRegister(unsigned r) const {
    // A phase of 250000000 gives 25, so the register reads 0x25.
    if (r == 0) return toBcd(static_cast<unsigned>(phase() / 10000000));
    return regs_[r];
}

void M41t81::writeRegister(unsigned r, uint8_t v) {
    if (r == 0) return;
    if (r == 1 && ((regs_[1] ^ v) & ST)) setPhase(0);  // stopped or started: a whole second
    regs_[r] = r < 8 ? static_cast<uint8_t>(v & kKept[r]) : v;
}

void M41t81::setTime(const Calendar& t) {
    if (!holds(t)) throw std::invalid_argument("not a time the M41T81 driver hands on");
    sync();
    setSevenRegisters(1, t);
    setPhase(0);
}

ClockChip::Calendar M41t81::time() {
    sync();
    return calendar2000(count());
}

}  // namespace sim
