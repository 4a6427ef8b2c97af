/*
 * Keeps a BCD calendar in regs_, the state that bus writes, counting and the test side all work
 * on. count() unpacks the registers into plain numbers and store() packs such numbers back.
 * setTime(), time() and setVoltageLow() call sync() before they touch the registers, so that they
 * work on a calendar brought up to date.
 */
#include "sim/chips/pcf8563.h"

#include <stdexcept>

namespace sim {

Pcf8563::Pcf8563() : PointerClockChip(kAddress, "pcf8563", kRegisters, kRegisters, "PCF8563") {
    yearCycle_ = 200;  // the years register and the century bit
    powerOnReset();
}

void Pcf8563::powerOnReset() {
    static constexpr uint8_t kReset[kRegisters] = {0x08, 0x00, 0x80, 0x00, 0x00, 0x01, 0x06, 0x01,
                                                   0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x03, 0x00};
    for (unsigned r = 0; r < kRegisters; ++r) regs_[r] = kReset[r];
    restartSecond();
    pointer_ = 0;
}

// The year counter runs 0-199: the century bit set counts as the second century.
ClockChip::Count Pcf8563::count() const {
    Count c;
    c.second = fromBcd(regs_[2] & 0x7F);
    c.minute = fromBcd(regs_[3] & 0x7F);
    c.hour = fromBcd(regs_[4] & 0x3F);
    c.day = fromBcd(regs_[5] & 0x3F);
    c.weekday = regs_[6] & 7;
    c.month = fromBcd(regs_[7] & 0x1F);
    // The years register accepts any byte, so % 100 keeps a non-BCD value from reaching into the
    // other century. Century bit set and 0x05 give 105.
    c.year = (regs_[7] & CENTURY ? 100 : 0) + fromBcd(regs_[8]) % 100;
    return c;
}

void Pcf8563::store(const Count& c) const {
    // VL shares the seconds byte and must survive counting.
    regs_[2] = static_cast<uint8_t>((regs_[2] & VL) | toBcd(c.second));
    regs_[3] = toBcd(c.minute);
    regs_[4] = toBcd(c.hour);
    regs_[5] = toBcd(c.day);
    regs_[6] = static_cast<uint8_t>(c.weekday);
    regs_[7] = static_cast<uint8_t>((c.year >= 100 ? CENTURY : 0) | toBcd(c.month));
    regs_[8] = toBcd(c.year % 100);
}

void Pcf8563::writeRegister(unsigned r, uint8_t v) {
    switch (r) {
        case 0:
            // The XOR catches STOP changing in either direction; rewriting it unchanged leaves the
            // running second alone.
            if ((regs_[0] ^ v) & STOP) setPhase(0);
            regs_[0] = v & 0xA8;
            return;
        // AF and TF can only be cleared here: with both set, writing 0x04 leaves 0x04; with both
        // clear, writing 0x0C leaves 0.
        case 1: regs_[1] = static_cast<uint8_t>((v & 0x13) | (regs_[1] & v & 0x0C)); return;
        case 2: regs_[2] = static_cast<uint8_t>((v & 0x7F) | (regs_[2] & v & VL)); break;
        case 3: regs_[3] = v & 0x7F; break;
        case 4: regs_[4] = v & 0x3F; break;
        case 5: regs_[5] = v & 0x3F; break;
        case 6: regs_[6] = v & 0x07; break;
        case 7: regs_[7] = v & 0x9F; break;
        case 8: regs_[8] = v; break;
        case 0x0D:
        case 0x0E: regs_[r] = v & 0x83; return;
        default: regs_[r] = v; return;
    }
    restartSecond();  // a time register written: the second starts again
}

void Pcf8563::setTime(const Calendar& c) {
    // Checked before sync(), so a refused time leaves the registers untouched.
    if (!holds(c)) throw std::invalid_argument("not a time the PCF8563 can hold");
    sync();
    regs_[2] = toBcd(c.second);
    regs_[3] = toBcd(c.minute);
    regs_[4] = toBcd(c.hour);
    regs_[5] = toBcd(c.day);
    regs_[6] = static_cast<uint8_t>(weekdayOf(c.year, c.month, c.day));
    // December 1999 gives 0x92 here and 0x99 below. count() sees that as year 199, the last before
    // 0, which time() reads as 2000.
    regs_[7] = static_cast<uint8_t>((c.year < 2000 ? CENTURY : 0) | toBcd(c.month));
    regs_[8] = toBcd(c.year % 100);
    restartSecond();
}

ClockChip::Calendar Pcf8563::time() {
    sync();
    Calendar c;
    c.second = fromBcd(regs_[2] & 0x7F);
    c.minute = fromBcd(regs_[3] & 0x7F);
    c.hour = fromBcd(regs_[4] & 0x3F);
    c.day = fromBcd(regs_[5] & 0x3F);
    c.weekday = regs_[6] & 7;
    c.month = fromBcd(regs_[7] & 0x1F);
    c.year = fromBcd(regs_[8]) + (regs_[7] & CENTURY ? 1900 : 2000);
    return c;
}

void Pcf8563::setVoltageLow(bool low) {
    sync();
    regs_[2] = static_cast<uint8_t>(low ? regs_[2] | VL : regs_[2] & ~VL);
}

}  // namespace sim
