/*
 * Counts time on demand: bus and register accesses first call sync(), which takes the clock's
 * progress since lastNs_ and adds it to the prescaler or, between beginAccess() and endAccess(),
 * sets it aside in heldNs_. Whole seconds go to advance(), which reads the calendar through the
 * chip's count(), carries it and writes it back through store(), so the registers hold the only
 * copy of the calendar. PointerClockChip adds the register pointer protocol, its start() opening
 * the access and its stop() closing it.
 */
#include "sim/chips/clock_chip.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {
constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

ClockChip::ClockChip(uint8_t address7, const char* name, unsigned registers, unsigned pointerRange,
                     const char* model)
    : I2cTarget(address7), pointerRange_(pointerRange), regs_(registers), name_(name), model_(model ? model : name) {}

unsigned ClockChip::weekdayOf(unsigned y, unsigned m, unsigned d) {
    static constexpr unsigned t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so a leap day falls at the end of the
    // counted year. 29 February 2024: 2023 + 505 - 20 + 5 + 3 + 29 = 2545, and 2545 % 7 = 4, a
    // Thursday.
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

bool ClockChip::realDate(const Calendar& c, unsigned firstYear, unsigned lastYear) {
    if (c.year < firstYear || c.year > lastYear || c.month < 1 || c.month > 12 || c.hour > 23 || c.minute > 59 ||
        c.second > 59)
        return false;
    return c.day >= 1 && c.day <= kMonthDays[c.month - 1] + unsigned(c.month == 2 && gregorianLeap(c.year));
}

ClockChip::Count ClockChip::sevenRegisterCount(unsigned first) const {
    const uint8_t* r = &regs_[first];
    Count c;
    c.second = fromBcd(r[0] & 0x7F);
    c.minute = fromBcd(r[1] & 0x7F);
    c.hour = fromBcd(r[2] & 0x3F);
    c.weekday = r[3] & 7;
    c.day = fromBcd(r[4] & 0x3F);
    c.month = fromBcd(r[5] & 0x1F);
    c.year = fromBcd(r[6]);
    return c;
}

void ClockChip::setSevenRegisters(unsigned first, const Calendar& t) {
    uint8_t* r = &regs_[first];
    r[0] = toBcd(t.second);
    r[1] = toBcd(t.minute);
    r[2] = toBcd(t.hour);
    // The weekday is worked out from the date and t.weekday is ignored; the + 1 makes Sunday 1.
    r[3] = static_cast<uint8_t>(weekdayOf(t.year, t.month, t.day) + 1);
    r[4] = toBcd(t.day);
    r[5] = toBcd(t.month);
    r[6] = toBcd(t.year % 100);
}

void ClockChip::attachClock(const Clock* c) {
    // Time run on the old clock is credited before the switch; lastNs_ then starts at the new
    // clock's present, so its earlier time is not counted.
    sync();
    clock_ = c;
    lastNs_ = c ? c->now() : 0;
}

void ClockChip::sync() const {
    if (!clock_) return;
    const uint64_t now = clock_->now();
    // A clock that went backwards gives zero here, where the unsigned difference would wrap to a
    // huge time.
    const uint64_t delta = now > lastNs_ ? now - lastNs_ : 0;
    lastNs_ = now;
    if (locked_) heldNs_ += delta;
    else apply(delta);
}

void ClockChip::apply(uint64_t ns) const {
    if (!counting()) {
        fracNs_ = 0;
        return;
    }
    // With 0.7 s in the prescaler and 1.5 s new, two seconds go to the calendar and 0.2 s stays.
    fracNs_ += ns;
    const uint64_t seconds = fracNs_ / kSecondNs;
    fracNs_ %= kSecondNs;
    if (seconds) advance(seconds);
}

unsigned ClockChip::monthDays(unsigned month, unsigned year) const {
    return kMonthDays[month - 1] + unsigned(month == 2 && leapYear(year));
}

void ClockChip::advance(uint64_t seconds) const {
    Count c = count();
    // Raw registers can hold impossible values, so all fields are brought into range first. Month
    // and year come before the day, because monthDays() indexes its table by month and needs the
    // year for February.
    c.second %= 60;
    c.minute %= 60;
    c.hour %= 24;
    if (c.month < 1 || c.month > 12) c.month = 1;
    c.year %= yearCycle_;
    if (c.day < 1) c.day = 1;
    if (c.day > monthDays(c.month, c.year)) c.day = monthDays(c.month, c.year);
    if (c.weekday < firstWeekday_ || c.weekday > firstWeekday_ + 6) c.weekday = firstWeekday_;

    // 23:59:58 plus 3 s gives 86401: one day to carry and 00:00:01.
    const uint64_t t = uint64_t(c.hour) * 3600 + c.minute * 60 + c.second + seconds;
    c.second = static_cast<unsigned>(t % 60);
    c.minute = static_cast<unsigned>(t / 60 % 60);
    c.hour = static_cast<unsigned>(t / 3600 % 24);
    uint64_t days = t / 86400;
    c.weekday = firstWeekday_ + static_cast<unsigned>((c.weekday - firstWeekday_ + days) % 7);
    while (days) {
        const uint64_t left = monthDays(c.month, c.year) - c.day;  // days after this one in the month
        if (days <= left) {
            c.day += static_cast<unsigned>(days);
            break;
        }
        // Uses up the rest of this month and the step to the next 1st. From 30 January with 3
        // days, left is 1, so 1 day remains at 1 February and the next pass ends on the 2nd.
        days -= left + 1;
        c.day = 1;
        if (++c.month > 12) {
            c.month = 1;
            if (++c.year == yearCycle_) {
                c.year = 0;
                if (c.centuryEnabled) c.century = !c.century;
            }
        }
    }
    store(c);
}

void ClockChip::beginAccess() {
    sync();
    if (!locked_) wroteInAccess_ = false;  // a repeated START stays in the same access
    locked_ = true;
}

void ClockChip::endAccess() {
    // Must run while locked_ is still set, so that time up to the STOP goes into heldNs_ and not
    // straight into the calendar.
    sync();
    if (wroteInAccess_) ++writeTransactions;
    wroteInAccess_ = false;
    if (!locked_) return;
    locked_ = false;
    const uint64_t held = heldNs_;
    heldNs_ = 0;
    if (!counting()) return;
    // At most one second that passed during the access is carried.
    const uint64_t total = fracNs_ + held;
    // With 0.4 s in the prescaler and 2.7 s held, the calendar moves one second, 0.1 s stays and
    // two seconds are dropped.
    fracNs_ = total % kSecondNs;
    if (total >= kSecondNs) advance(1);
}

uint8_t ClockChip::reg(unsigned r) {
    sync();
    return readRegister(r % registers());
}

void ClockChip::setReg(unsigned r, uint8_t v) {
    // Time already passed is counted with the old contents first. The store bypasses
    // writeRegister(), so a chip's side effects of a bus write do not happen.
    sync();
    regs_[r % registers()] = v;
}

uint64_t ClockChip::phaseNs() {
    sync();
    return fracNs_;
}

// The board folder keeps the chip as one text file: its registers, pointer and prescaler.
void ClockChip::save(const std::string& dir) const {
    sync();
    const std::string path = dir + "/" + name_ + ".txt";
    std::ofstream f(path, std::ios::trunc);
    f << name_ << " 1\nregisters";
    char b[4];
    for (uint8_t r : regs_) {
        std::snprintf(b, sizeof b, " %02x", r);
        f << b;
    }
    f << "\npointer " << unsigned(pointer_) << "\nprescaler_ns " << fracNs_ << "\n";
    if (!f) throw std::runtime_error("cannot write " + path);
}

void ClockChip::load(const std::string& dir) {
    const std::string path = dir + "/" + name_ + ".txt";
    std::ifstream f(path);
    if (!f) return;  // a new board: the chip as its battery left it
    std::string tag, word;
    unsigned version = 0, pointer = 0;
    uint64_t prescaler = 0;
    // Values are parsed into locals and assigned only after every check, so a rejected file leaves
    // the chip unchanged.
    std::vector<uint8_t> regs(regs_.size());
    bool ok = static_cast<bool>(f >> tag >> version) && tag == name_ && version == 1 && (f >> word) &&
              word == "registers";
    for (size_t r = 0; ok && r < regs.size(); ++r) {
        unsigned v = 0;
        ok = static_cast<bool>(f >> std::hex >> v) && v <= 0xFF;
        regs[r] = static_cast<uint8_t>(v);
    }
    // The hex setting sticks to the stream; without this the pointer and prescaler would be read
    // as hex.
    f >> std::dec;
    ok = ok && (f >> word >> pointer) && word == "pointer" && pointer < pointerRange_ && (f >> word >> prescaler) &&
         word == "prescaler_ns" && prescaler < kSecondNs;
    if (!ok) throw std::runtime_error(path + ": not a " + model_ + " state this simulator wrote");
    regs_ = regs;
    pointer_ = static_cast<uint8_t>(pointer);
    fracNs_ = prescaler;
    heldNs_ = 0;
    locked_ = false;
    lastNs_ = clock_ ? clock_->now() : 0;
}

bool PointerClockChip::start(bool read) {
    beginAccess();
    // A START with read leaves pointer_ alone, so reading goes on from where the last access left
    // it.
    expectPointer_ = !read;
    return true;
}

bool PointerClockChip::write(uint8_t byte) {
    sync();
    if (expectPointer_) {
        pointer_ = static_cast<uint8_t>(byte % registers());
        expectPointer_ = false;
        return true;
    }
    ++registerWrites;
    wrote();
    writeRegister(pointer_, byte);
    pointer_ = static_cast<uint8_t>((pointer_ + 1) % registers());
    return true;
}

// The master's acknowledge is ignored: the pointer moves on even after the last byte of a read.
uint8_t PointerClockChip::read(bool) {
    sync();
    ++registerReads;
    const uint8_t v = readRegister(pointer_);
    pointer_ = static_cast<uint8_t>((pointer_ + 1) % registers());
    return v;
}

void PointerClockChip::stop() {
    expectPointer_ = false;
    endAccess();
}

}  // namespace sim
