/*
 * Keeps the board logic's latches and runs the SoC's suspend power cycle. The window checks the
 * access width and hands reads and writes to the logic, which updates a latch or, for a 1 written
 * to the power-off register, powers the machine off and steps through the scheduled edges until an
 * enabled one comes. That path is not left by a return, so the write that started it does not
 * complete.
 */
#include "sim/models/cpld.h"

#include <algorithm>
#include <cstdio>

#include "sim/stop.h"

namespace sim {

namespace {
// Zeros in the mask leave their latch bits alone: with latch 0x0A, clearing 0x02 gives 0x08 and
// setting 0x04 gives 0x0E.
uint16_t setClear(uint16_t latch, bool set, uint16_t mask) {
    return static_cast<uint16_t>(set ? latch | mask : latch & ~mask);
}
}  // namespace

const char* BoardLogic::inputName(Input in) {
    switch (in) {
        case Input::Gpio116: return "gpio116";
        case Input::Gpio50: return "gpio50";
        case Input::Line3: return "line3";
    }
    return "?";
}

void BoardLogic::powerLost(uint64_t) {
    wake_ = 0;
    out_ = out2_ = pwmLevel_ = gpioDir_ = gpioLevel_ = gpioInputs_ = 0;
    // Edges still to come go with the latches, while the counters and the write log stay.
    edges_.clear();
    off_ = false;
}

uint16_t BoardLogic::read(uint32_t off, bool& known) const {
    known = true;
    if (off == kWakeSet || off == kWakeClear) return wake_;
    switch (off) {
        case kPowerOff: return 0;
        case kOutSet:
        case kOutClear: return out_;
        case kOut2Set:
        case kOut2Clear: return out2_;
        case kPwmLevel: return pwmLevel_;
        case kGpioDirSet: return gpioStates();
        case kGpioDirClear: return gpioDir_;
        case kGpioLevelSet:
        case kGpioLevelClear: return gpioLevel_;
    }
    known = false;
    return 0;
}

uint16_t BoardLogic::gpioStates() const {
    // With direction 0x03, level 0x01 and outside inputs 0x06, pin 0 reads its latch bit, pin 1
    // reads low although driven from outside, and pin 2 reads its input: 0x05.
    return static_cast<uint16_t>(((gpioDir_ & gpioLevel_) | (~gpioDir_ & gpioInputs_)) & kGpioPins);
}

void BoardLogic::driveGpio(uint16_t mask, bool high) { gpioInputs_ = setClear(gpioInputs_, high, mask & kGpioPins); }

bool BoardLogic::output(unsigned n) const {
    if (n < 16) return (out_ >> n) & 1;
    if (n >= 32 && n < 48) return (out2_ >> (n - 32)) & 1;
    return false;
}

double BoardLogic::pwmPercent(unsigned n) const {
    if (n < kPwmOutputFirst || n > kPwmOutputLast || !output(n)) return 0;
    // Level 63 gives 100 and level 21 about 33.3.
    return pwmLevel_ * 100.0 / kPwmLevelBits;
}

uint16_t BoardLogic::latch(uint32_t off) const {
    bool known;
    return read(off, known);
}

std::vector<uint16_t> BoardLogic::writesTo(uint32_t off) const {
    std::vector<uint16_t> v;
    for (const Write& w : log_)
        if (w.off == off) v.push_back(w.value);
    return v;
}

bool BoardLogic::write(uint32_t off, uint16_t value) {
    bool known;
    (void)read(off, known);
    // read() changes nothing, so it serves as the list of known offsets; an unknown one is turned
    // away before it reaches the log.
    if (!known) return false;
    // A full log drops its oldest 512 entries in one go, so writes() may hold fewer than kLogCap
    // of the latest.
    if (log_.size() >= kLogCap) log_.erase(log_.begin(), log_.begin() + kLogCap / 2);
    // Logged before the switch, because a power-off write does not come back from it.
    log_.push_back({off, value, machine_.clock.now()});
    switch (off) {
        case kWakeSet:
        case kWakeClear: wake_ = setClear(wake_, off == kWakeSet, value); break;
        case kPowerOff:
            if (value == 1) powerOff();
            break;
        case kOutSet:
        case kOutClear: out_ = setClear(out_, off == kOutSet, value); break;
        case kOut2Set:
        case kOut2Clear: out2_ = setClear(out2_, off == kOut2Set, value); break;
        case kPwmLevel:
            if ((value & ~kPwmLevelBits) && machine_.hasBoard()) {
                char what[64];
                std::snprintf(what, sizeof what, "board logic: PWM level 0x%x beyond 0-63", value);
                machine_.board().guestError(what);
            }
            pwmLevel_ = value & kPwmLevelBits;
            break;
        case kGpioDirSet:
        case kGpioDirClear: gpioDir_ = setClear(gpioDir_, off == kGpioDirSet, value); break;
        case kGpioLevelSet:
        case kGpioLevelClear: gpioLevel_ = setClear(gpioLevel_, off == kGpioLevelSet, value); break;
    }
    return true;
}

void BoardLogic::scheduleEdge(Input in, uint64_t atNs) {
    edges_.push_back({in, atNs});
    // waitForWake() takes edges from the front, so they must stand in time order; edges with the
    // same time keep the order they were scheduled in.
    std::stable_sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.ns < b.ns; });
}

void BoardLogic::waitForWake() {
    const uint64_t from = machine_.clock.now();
    for (;;) {
        const uint64_t now = machine_.clock.now();
        // Edges that came while the SoC ran went by unwatched.
        while (!edges_.empty() && edges_.front().ns < from) edges_.erase(edges_.begin());
        // An edge exactly at offLimitNs still counts; a later one ends the wait.
        if (edges_.empty() || (offLimitNs && edges_.front().ns > offLimitNs)) {
            // The test keeps the unsigned difference from wrapping when the limit has already
            // passed.
            if (offLimitNs > now) machine_.stayOff(offLimitNs - now);
            offNs += machine_.clock.now() - from;
            throw Stop(Stop::Kind::PowerOff, offLimitNs ? "the board stayed off to the end of the run: no enabled wake input came"
                                                        : "the board is off and no wake input is due");
        }
        const Edge e = edges_.front();
        edges_.erase(edges_.begin());
        if (e.ns > now) machine_.stayOff(e.ns - now);
        // The enum value is the latch bit number: Gpio50 is 3, so latch bit 0x8 enables it.
        if (wake_ & (1u << static_cast<unsigned>(e.in))) {
            lastWake = e.in;
            ++wakes;
            offNs += machine_.clock.now() - from;
            return;
        }
        ++maskedEdges;
    }
}

void BoardLogic::powerOff() {
    ++powerOffs;
    // Only DRAM in self-refresh keeps its content while the rest of the board is off.
    if (machine_.hasBoard() && !machine_.board().dramSelfRefresh()) {
        ++offWithoutSelfRefresh;
        machine_.board().guestError("board logic: power off with DRAM not in self-refresh");
    }
    off_ = true;
    // The self-refresh check has to come before this call, which puts the SoC's models back to
    // their reset values.
    machine_.powerOff();
    waitForWake();
    off_ = false;
    // The SoC has its supply again: the boot loader runs. It resumes the image (which does
    // not come back here) or starts it cold.
    if (onPowerOn) onPowerOn();
    // Reached when no loader is set or when it returns.
    throw Stop(Stop::Kind::Fault, "the boot loader came back from the power-up after a suspend");
}

uint32_t CpldWindow::read(uint32_t off, unsigned size) {
    if (size != 2 || (off & 1)) {
        guestError("read%u at 0x%x (16-bit registers)", size * 8, off);
        return 0;
    }
    bool known;
    const uint16_t v = logic_.read(off, known);
    if (!known) guestError("read16 of unimplemented offset 0x%x", off);
    return v;
}

void CpldWindow::write(uint32_t off, uint32_t value, unsigned size) {
    if (size != 2 || (off & 1)) {
        guestError("write%u at 0x%x value 0x%x (16-bit registers)", size * 8, off, value);
        return;
    }
    if (!logic_.write(off, static_cast<uint16_t>(value))) guestError("write16 of unimplemented offset 0x%x value 0x%x", off, value);
}

}  // namespace sim
