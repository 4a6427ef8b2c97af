/*
 * Computes the seconds counter from elapsed time instead of ticking it: the value last written
 * plus the whole seconds since then. Only the alarm needs a clock event, which schedule() replaces
 * after each write to the counter, alarm or status register and match() consumes.
 */
#include "sim/models/rtc.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint64_t kSecondNs = 1000000000ull;
constexpr uint64_t kWrap = uint64_t(1) << 32;
constexpr RegSpec kRegs[] = {
    {Rtc::COUNTER, "rcnr"},
    {Rtc::ALARM, "rtar"},
    {Rtc::STATUS, "rtsr", 0, 0, Rtc::AL | Rtc::HZ, 0, 0, ~0xFu},
    {0x0C, "rttr"},
    {0x10, "rtc_0x10"},
    {0x14, "rtc_0x14"},
    {0x18, "rtc_0x18"},
    {0x1C, "rtc_0x1c"},
    {0x20, "rtc_0x20"},
    {0x24, "rtc_0x24"},
};
}  // namespace

Rtc::Rtc() : Device("rtc", kBase, 0x28) { setRegisterTable(kRegs); }

Rtc::~Rtc() {
    // The scheduled callback holds this object's pointer, so it must not outlive the object.
    if (event_ && board()) board()->clock.cancel(event_);
}

uint64_t Rtc::steps() const { return (now() - originNs_) / kSecondNs; }

void Rtc::reset() {
    if (event_ && board()) board()->clock.cancel(event_);
    event_ = 0;
    Device::reset();
    origin_ = 0;
    originNs_ = now();
    hzPending_ = false;
    hzClearedAt_ = 0;
    updateIrq();
}

uint32_t Rtc::counter() const { return origin_ + static_cast<uint32_t>(steps()); }

uint32_t Rtc::status() const {
    uint32_t v = regs_[STATUS / 4];
    // A step after the last clear sets the bit: cleared at step 5, it reads as set from step 6.
    if (hzPending_ || steps() > hzClearedAt_) v |= HZ;
    return v;
}

uint32_t Rtc::onRead(const Access& a) {
    if (a.off == COUNTER) return counter();
    if (a.off == STATUS) return status();
    return a.now;
}

void Rtc::onWrite(const Access& a) {
    switch (a.off) {
        case COUNTER:
            // Must come before originNs_ moves: steps() then restarts at 0, and a tick not yet
            // cleared would be lost.
            hzPending_ = (status() & HZ) != 0;
            origin_ = a.now;
            originNs_ = now();
            hzClearedAt_ = 0;
            break;
        case ALARM: break;
        case STATUS:
            regs_[STATUS / 4] &= ~HZ;
            if (a.value & HZ) {
                hzPending_ = false;
                hzClearedAt_ = steps();
            }
            break;
        default: return;
    }
    schedule();
    updateIrq();
}

// The next step of the counter onto the alarm value, while the alarm is enabled.
void Rtc::schedule() {
    if (!board()) return;
    if (event_) board()->clock.cancel(event_);
    event_ = 0;
    if (!(regs_[STATUS / 4] & ALE)) return;
    const uint64_t k = steps();
    // Unsigned subtraction carries across the wrap: alarm 2 with the counter at 0xFFFFFFFE gives d
    // = 4. A d of 0 is taken as a full wrap.
    const uint32_t d = alarm() - (origin_ + static_cast<uint32_t>(k));
    // Counted from originNs_, not from now, so the event falls exactly on a counter step.
    const uint64_t at = originNs_ + (k + (d ? d : kWrap)) * kSecondNs;
    event_ = board()->clock.schedule(at, [this] { match(); });
}

void Rtc::match() {
    event_ = 0;
    regs_[STATUS / 4] |= AL;
    ++alarmsDetected;
    updateIrq();  // the next match would be a wrap away; a write arms it again
}

void Rtc::updateIrq() {
    const uint32_t s = regs_[STATUS / 4];
    if (board()) board()->setIrqLine(kIrqAlarm, (s & AL) && (s & ALE));
}

}  // namespace sim
