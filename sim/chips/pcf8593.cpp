/*
 * Runs a clock whose date registers hold only a two-bit year, and rebuilds the full year from two
 * RAM registers. setTime() stores the year there and picks a starting counter; time() adds the
 * steps counted since. The hundredths live in the phase, not in regs_, so register 1 is computed
 * when read and sets the phase when written.
 */
#include "sim/chips/pcf8593.h"

#include <stdexcept>

namespace sim {

namespace {
constexpr uint64_t kHundredthNs = 10000000;
}  // namespace

Pcf8593::Pcf8593() : PointerClockChip(kAddress, "pcf8593", kRegisters, kRegisters) {
    yearCycle_ = 4;
    powerOnReset();
}

void Pcf8593::powerOnReset() {
    for (auto& r : regs_) r = 0;
    regs_[5] = 0x01;
    regs_[6] = 0x01;
    setPhase(0);
    pointer_ = 0;
}

ClockChip::Count Pcf8593::count() const {
    Count c;
    c.second = fromBcd(regs_[2] & 0x7F);
    c.minute = fromBcd(regs_[3] & 0x7F);
    c.hour = fromBcd(regs_[4] & 0x3F);
    c.day = fromBcd(regs_[5] & 0x3F);
    c.year = regs_[5] >> 6;
    c.month = fromBcd(regs_[6] & 0x1F);
    c.weekday = regs_[6] >> 5;
    return c;
}

void Pcf8593::store(const Count& c) const {
    regs_[2] = toBcd(c.second);
    regs_[3] = toBcd(c.minute);
    regs_[4] = static_cast<uint8_t>((regs_[4] & 0xC0) | toBcd(c.hour));
    regs_[5] = static_cast<uint8_t>(c.year << 6 | toBcd(c.day));
    regs_[6] = static_cast<uint8_t>(c.weekday << 5 | toBcd(c.month));
}

uint8_t Pcf8593::readRegister(unsigned r) const {
    // A phase of 370,000,000 ns reads as 0x37.
    if (r == 1) return toBcd(static_cast<unsigned>(phase() / kHundredthNs));
    return regs_[r];
}

void Pcf8593::writeRegister(unsigned r, uint8_t v) {
    switch (r) {
        case 0:
            if ((regs_[0] ^ v) & (STOP | MODE)) setPhase(0);  // stopped or started: a whole second
            regs_[0] = v;
            return;
        case 1: setPhase((fromBcd(v) % 100) * kHundredthNs); return;
        case 2:
        // Writing a time register leaves the phase alone, so the fraction of the second runs on.
        case 3: regs_[r] = v & 0x7F; return;
        default: regs_[r] = v; return;
    }
}

void Pcf8593::setTime(const Calendar& t) {
    if (!holds(t)) throw std::invalid_argument("not a time the PCF8593 driver hands on");
    sync();
    // Clears STOP and MODE too, so a halted clock counts again once set.
    regs_[0] = 0;
    regs_[2] = toBcd(t.second);
    regs_[3] = toBcd(t.minute);
    regs_[4] = toBcd(t.hour);
    regs_[5] = static_cast<uint8_t>((gregorianLeap(t.year) ? 0 : 2) << 6 | toBcd(t.day));
    regs_[6] = static_cast<uint8_t>(weekdayOf(t.year, t.month, t.day) << 5 | toBcd(t.month));
    regs_[7] = regs_[8] = 0;
    regs_[9] = toBcd(t.year % 100);
    regs_[10] = toBcd(t.year / 100);
    setPhase(0);
}

ClockChip::Calendar Pcf8593::time() {
    sync();
    const Count c = count();
    const unsigned set = fromBcd(regs_[10]) * 100 + fromBcd(regs_[9]);
    // Must match the starting counter chosen in setTime(). Set in 2025, the counter starts at 2;
    // once it is 3, this gives one step, so 2026. Adding 4 keeps the unsigned difference from
    // going below zero.
    const unsigned base = gregorianLeap(set) ? 0 : 2;
    const unsigned steps = (c.year + 4 - base) % 4;
    return Calendar{set + steps, c.month, c.day, c.weekday, c.hour, c.minute, c.second};
}

}  // namespace sim
