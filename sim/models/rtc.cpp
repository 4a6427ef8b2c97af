#include "sim/models/rtc.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint64_t kSecondNs = 1000000000ull;
constexpr uint64_t kWrap = uint64_t(1) << 32;
}  // namespace

Rtc::Rtc(std::function<bool()> clocked) : Device("rtc", kBase, 0x28), clocked_(std::move(clocked)) {}

Rtc::~Rtc() {
    if (event_ && board()) board()->clock.cancel(event_);
}

uint64_t Rtc::now() const { return board() ? board()->clock.now() : 0; }

uint64_t Rtc::steps() const { return (now() - originNs_) / kSecondNs; }

void Rtc::reset() {
    if (event_ && board()) board()->clock.cancel(event_);
    event_ = 0;
    Device::reset();
    origin_ = alarm_ = control_ = 0;
    originNs_ = now();
    al_ = hzPending_ = false;
    hzClearedAt_ = 0;
    updateIrq();
}

uint32_t Rtc::counter() const { return origin_ + static_cast<uint32_t>(steps()); }

uint32_t Rtc::status() const {
    uint32_t v = control_;
    if (al_) v |= AL;
    if (hzPending_ || steps() > hzClearedAt_) v |= HZ;
    return v;
}

uint32_t Rtc::read(uint32_t off, unsigned size) {
    char b[80];
    if (size != 4) {
        std::snprintf(b, sizeof b, "read%u at 0x%x (32-bit registers)", size * 8, off);
        guestError(b);
        return 0;
    }
    if (clocked_ && !clocked_()) {
        std::snprintf(b, sizeof b, "read at 0x%x while the unit's clock is off or in reset", off);
        guestError(b);
        return 0;
    }
    switch (off) {
        case COUNTER: return counter();
        case ALARM: return alarm_;
        case STATUS: return status();
        default: return regs_[off / 4];
    }
}

void Rtc::write(uint32_t off, uint32_t value, unsigned size) {
    char b[96];
    if (size != 4) {
        std::snprintf(b, sizeof b, "write%u at 0x%x value 0x%x (32-bit registers)", size * 8, off, value);
        guestError(b);
        return;
    }
    if (clocked_ && !clocked_()) {
        std::snprintf(b, sizeof b, "write at 0x%x value 0x%x while the unit's clock is off or in reset", off, value);
        guestError(b);
        return;
    }
    switch (off) {
        case COUNTER:
            hzPending_ = (status() & HZ) != 0;
            origin_ = value;
            originNs_ = now();
            hzClearedAt_ = 0;
            break;
        case ALARM: alarm_ = value; break;
        case STATUS:
            if (value & AL) al_ = false;
            if (value & HZ) {
                hzPending_ = false;
                hzClearedAt_ = steps();
            }
            control_ = value & (ALE | HZE);
            break;
        default: regs_[off / 4] = value; return;
    }
    schedule();
    updateIrq();
}

// The next step of the counter onto the alarm value, while the alarm is enabled.
void Rtc::schedule() {
    if (!board()) return;
    if (event_) board()->clock.cancel(event_);
    event_ = 0;
    if (!(control_ & ALE)) return;
    const uint64_t k = steps();
    const uint32_t d = alarm_ - (origin_ + static_cast<uint32_t>(k));
    const uint64_t at = originNs_ + (k + (d ? d : kWrap)) * kSecondNs;
    event_ = board()->clock.schedule(at, [this] { match(); });
}

void Rtc::match() {
    event_ = 0;
    al_ = true;
    ++alarmsDetected;
    updateIrq();  // the next match would be a wrap away; a write arms it again
}

void Rtc::updateIrq() {
    if (board()) board()->setIrqLine(kIrqAlarm, al_ && (control_ & ALE));
}

}  // namespace sim
