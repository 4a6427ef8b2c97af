#include "sim/chips/pcf8563.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {
constexpr uint64_t kSecondNs = 1000000000ull;
constexpr uint64_t kDaySeconds = 86400;
constexpr unsigned kEras = 200;  // two centuries: the years register and the century bit
constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

uint8_t toBcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
unsigned fromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0xF); }

// The chip's calendar: every year whose two digits divide by 4 is a leap year.
bool leap(unsigned era) { return era % 100 % 4 == 0; }
unsigned monthDays(unsigned month, unsigned era) { return kMonthDays[month - 1] + (month == 2 && leap(era)); }
uint64_t daysBefore(unsigned era) { return uint64_t(era) * 365 + (era / 100) * 25 + (era % 100 + 3) / 4; }

// Real weekday (0 = Sunday) of a Gregorian date, for setting the chip from a test.
unsigned weekdayOf(unsigned y, unsigned m, unsigned d) {
    static constexpr unsigned t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}
}  // namespace

Pcf8563::Pcf8563() : I2cTarget(kAddress) { powerOnReset(); }

void Pcf8563::powerOnReset() {
    static constexpr uint8_t kReset[16] = {0x08, 0x00, 0x80, 0x00, 0x00, 0x01, 0x06, 0x01,
                                           0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x03, 0x00};
    for (unsigned r = 0; r < 16; ++r) regs_[r] = kReset[r];
    fracNs_ = heldNs_ = 0;
    locked_ = expectPointer_ = false;
    ptr_ = 0;
}

void Pcf8563::attachClock(const Clock* c) {
    sync();
    clock_ = c;
    lastNs_ = c ? c->now() : 0;
}

void Pcf8563::sync() const {
    if (!clock_) return;
    const uint64_t now = clock_->now();
    const uint64_t delta = now > lastNs_ ? now - lastNs_ : 0;
    lastNs_ = now;
    if (locked_) heldNs_ += delta;
    else apply(delta);
}

void Pcf8563::apply(uint64_t ns) const {
    if (regs_[0] & STOP) return;
    fracNs_ += ns;
    const uint64_t seconds = fracNs_ / kSecondNs;
    fracNs_ %= kSecondNs;
    if (seconds) advance(seconds);
}

// Moves the calendar on by `seconds`, through the count of seconds in the chip's
// two-century cycle.
void Pcf8563::advance(uint64_t seconds) const {
    const unsigned sec = fromBcd(regs_[2] & 0x7F) % 60;
    const unsigned min = fromBcd(regs_[3] & 0x7F) % 60;
    const unsigned hour = fromBcd(regs_[4] & 0x3F) % 24;
    unsigned month = fromBcd(regs_[7] & 0x1F);
    if (month < 1 || month > 12) month = 1;
    const unsigned era = (regs_[7] & CENTURY ? 100 : 0) + fromBcd(regs_[8]) % 100;
    unsigned day = fromBcd(regs_[5] & 0x3F);
    if (day < 1) day = 1;
    if (day > monthDays(month, era)) day = monthDays(month, era);

    uint64_t days = daysBefore(era) + day - 1;
    for (unsigned m = 1; m < month; ++m) days += monthDays(m, era);
    const uint64_t count = days * kDaySeconds + (hour * 60 + min) * 60 + sec;
    const uint64_t cycle = daysBefore(kEras) * kDaySeconds;
    const uint64_t total = count + seconds;
    const unsigned weekday = static_cast<unsigned>(((regs_[6] & 7) % 7 + total / kDaySeconds - count / kDaySeconds) % 7);

    const uint64_t t = total % cycle;
    uint64_t d = t / kDaySeconds;
    const unsigned s = static_cast<unsigned>(t % kDaySeconds);
    unsigned e = 0;
    while (daysBefore(e + 1) <= d) ++e;
    d -= daysBefore(e);
    unsigned m = 1;
    while (d >= monthDays(m, e)) d -= monthDays(m++, e);

    regs_[2] = static_cast<uint8_t>((regs_[2] & VL) | toBcd(s % 60));
    regs_[3] = toBcd(s / 60 % 60);
    regs_[4] = toBcd(s / 3600);
    regs_[5] = toBcd(static_cast<unsigned>(d) + 1);
    regs_[6] = static_cast<uint8_t>(weekday);
    regs_[7] = static_cast<uint8_t>((e >= 100 ? CENTURY : 0) | toBcd(m));
    regs_[8] = toBcd(e % 100);
}

void Pcf8563::writeReg(unsigned r, uint8_t v) {
    ++registerWrites;
    switch (r) {
        case 0:
            if ((regs_[0] ^ v) & STOP) fracNs_ = 0;
            regs_[0] = v & 0xA8;
            return;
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
    fracNs_ = heldNs_ = 0;  // a time register written: the second starts again
}

bool Pcf8563::holds(const Calendar& c) {
    if (c.year < 1900 || c.year > 2099 || c.month < 1 || c.month > 12 || c.hour > 23 || c.minute > 59 ||
        c.second > 59)
        return false;
    const bool leapYear = c.year % 4 == 0 && (c.year % 100 != 0 || c.year % 400 == 0);
    return c.day >= 1 && c.day <= kMonthDays[c.month - 1] + unsigned(c.month == 2 && leapYear);
}

void Pcf8563::setTime(const Calendar& c) {
    if (!holds(c)) throw std::invalid_argument("not a time the PCF8563 can hold");
    sync();
    regs_[2] = toBcd(c.second);
    regs_[3] = toBcd(c.minute);
    regs_[4] = toBcd(c.hour);
    regs_[5] = toBcd(c.day);
    regs_[6] = static_cast<uint8_t>(weekdayOf(c.year, c.month, c.day));
    regs_[7] = static_cast<uint8_t>((c.year < 2000 ? CENTURY : 0) | toBcd(c.month));
    regs_[8] = toBcd(c.year % 100);
    fracNs_ = heldNs_ = 0;
}

void Pcf8563::setTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    setTime(Calendar{year, month, day, 0, hour, minute, second});
}

Pcf8563::Calendar Pcf8563::time() {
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

uint8_t Pcf8563::reg(unsigned r) {
    sync();
    return regs_[r & 0x0F];
}

void Pcf8563::setReg(unsigned r, uint8_t v) {
    sync();
    regs_[r & 0x0F] = v;
}

void Pcf8563::setVoltageLow(bool low) {
    sync();
    regs_[2] = static_cast<uint8_t>(low ? regs_[2] | VL : regs_[2] & ~VL);
}

bool Pcf8563::start(bool read) {
    sync();
    locked_ = true;
    expectPointer_ = !read;
    return true;
}

bool Pcf8563::write(uint8_t byte) {
    sync();
    if (expectPointer_) {
        ptr_ = byte & 0x0F;
        expectPointer_ = false;
        return true;
    }
    writeReg(ptr_, byte);
    ptr_ = (ptr_ + 1) & 0x0F;
    return true;
}

uint8_t Pcf8563::read(bool) {
    sync();
    ++registerReads;
    const uint8_t v = regs_[ptr_];
    ptr_ = (ptr_ + 1) & 0x0F;
    return v;
}

void Pcf8563::stop() {
    sync();
    expectPointer_ = false;
    if (!locked_) return;
    locked_ = false;
    const uint64_t held = heldNs_;
    heldNs_ = 0;
    if (regs_[0] & STOP) return;
    // At most one second that passed during the access is carried.
    const uint64_t total = fracNs_ + held;
    const uint64_t seconds = total / kSecondNs;
    fracNs_ = total % kSecondNs;
    if (seconds) advance(1);
}

// The board folder keeps the chip as one text file: its registers, pointer and prescaler.
void Pcf8563::save(const std::string& dir) const {
    sync();
    const std::string path = dir + "/pcf8563.txt";
    std::ofstream f(path, std::ios::trunc);
    f << "pcf8563 1\nregisters";
    char b[4];
    for (uint8_t r : regs_) {
        std::snprintf(b, sizeof b, " %02x", r);
        f << b;
    }
    f << "\npointer " << unsigned(ptr_) << "\nprescaler_ns " << fracNs_ << "\n";
    if (!f) throw std::runtime_error("cannot write " + path);
}

void Pcf8563::load(const std::string& dir) {
    const std::string path = dir + "/pcf8563.txt";
    std::ifstream f(path);
    if (!f) return;  // a new board: the chip as its battery left it
    std::string tag, word;
    unsigned version = 0, pointer = 0;
    uint64_t prescaler = 0;
    uint8_t regs[16];
    bool ok = static_cast<bool>(f >> tag >> version) && tag == "pcf8563" && version == 1 && (f >> word) &&
              word == "registers";
    for (unsigned r = 0; ok && r < 16; ++r) {
        unsigned v = 0;
        ok = static_cast<bool>(f >> std::hex >> v) && v <= 0xFF;
        regs[r] = static_cast<uint8_t>(v);
    }
    f >> std::dec;
    ok = ok && (f >> word >> pointer) && word == "pointer" && pointer < 16 && (f >> word >> prescaler) &&
         word == "prescaler_ns" && prescaler < kSecondNs;
    if (!ok) throw std::runtime_error(path + ": not a PCF8563 state this simulator wrote");
    for (unsigned r = 0; r < 16; ++r) regs_[r] = regs[r];
    ptr_ = static_cast<uint8_t>(pointer);
    fracNs_ = prescaler;
    heldNs_ = 0;
    locked_ = expectPointer_ = false;
    lastNs_ = clock_ ? clock_->now() : 0;
}

}  // namespace sim
