#include "sim/models/ost.h"

#include <algorithm>
#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {
enum : uint32_t {
    CCR = 0x00, MATCH0 = 0x04, CR0 = 0x28, SR0 = 0x34, IER0 = 0x40, PLVR0 = 0x4C, PLCR0 = 0x58,
    WMER = 0x64, WMR = 0x68, WVR = 0x6C, WSR = 0x70, ICR0 = 0x74, WICR = 0x80, CER = 0x84,
    CMR = 0x88, ILR0 = 0x8C, WCR = 0x98, WFAR = 0x9C, WSAR = 0xA0, CVWR0 = 0xA4,
};
constexpr uint64_t kWrap = uint64_t(1) << 32;
constexpr uint32_t kKey1 = 0xBABA, kKey2 = 0xEB10;

// Index n of a register in a group of three words at `base`, or -1.
int in3(uint32_t off, uint32_t base) { return off >= base && off < base + 12 ? int((off - base) / 4) : -1; }
}  // namespace

Ost::Ost() : Device("ost", kBase, 0xB0) {}

Ost::~Ost() { cancelAll(); }

uint64_t Ost::now() const { return Device::now(); }

void Ost::settleLatch(unsigned n) {
    if (!latchPending_[n] || now() < latchNs_[n]) return;
    latchPending_[n] = false;
    latch_[n] = run_[n] ? origin_[n] + static_cast<uint32_t>(latchEdge_[n] - originEdge_[n]) : origin_[n];
}

void Ost::dropLatch(unsigned n) {
    settleLatch(n);
    latchPending_[n] = false;
}

void Ost::functionClockChanged(bool running) {
    for (unsigned n = 0; n < 3; ++n) settleLatch(n);
    if (!running) {
        for (unsigned n = 0; n < 3; ++n)
            if ((paused_[n] = run_[n])) freeze(n);
        cancelTimers();
        return;
    }
    for (unsigned n = 0; n < 3; ++n) {
        if (paused_[n]) start(n, origin_[n]);
        paused_[n] = false;
        schedule(n);
    }
}

void Ost::WatchdogDomain::clocksChanged(bool b, bool f) {
    bus = b;
    if (f == function) return;
    function = f;
    ost.watchdogRun(f && (ost.regs_[WMER / 4] & 1));
    ost.scheduleWatchdog();
}

void Ost::watchdogRun(bool run) {
    if (run == wdRun_) return;
    if (run) {
        wdRun_ = true;
        wdOriginNs_ = now();
    } else {
        wdOrigin_ = watchdogCount();
        wdRun_ = false;
    }
}

bool Ost::watchdogRegister(uint32_t off) const {
    return (off >= WMER && off <= WSR) || off == WICR || (off >= WCR && off <= WSAR);
}

void Ost::cancelTimers() {
    if (!board()) return;
    for (auto& e : event_)
        if (e) board()->clock.cancel(e), e = 0;
    for (unsigned n = 0; n < 3; ++n) dropLatch(n);
}

void Ost::cancelAll() {
    cancelTimers();
    if (wdEvent_ && board()) board()->clock.cancel(wdEvent_), wdEvent_ = 0;
}

void Ost::reset() {
    Device::reset();
    resetTimers();
    resetWatchdog();
}

void Ost::domainReset() { resetTimers(); }

void Ost::resetTimers() {
    cancelTimers();
    for (uint32_t off = 0; off < size(); off += 4)
        if (!watchdogRegister(off)) regs_[off / 4] = 0;
    for (unsigned n = 0; n < 3; ++n) {
        run_[n] = paused_[n] = false;
        origin_[n] = latch_[n] = sr_[n] = 0;
        originNs_[n] = 0;
        originEdge_[n] = 0;
    }
    updateIrq();
}

void Ost::resetWatchdog() {
    if (wdEvent_ && board()) board()->clock.cancel(wdEvent_), wdEvent_ = 0;
    for (uint32_t off = 0; off < size(); off += 4)
        if (watchdogRegister(off)) regs_[off / 4] = 0;
    wdRun_ = false;
    wdOrigin_ = 0;
    wdOriginNs_ = 0;
    unlock_ = 0;
    updateIrq();
}

// The counters step on the edges of the one 3.25 MHz timer clock (edge k at ceil(k / 3.25 MHz)),
// the same edges the latch captures on: a counter started between two edges steps at the next.
// Steps below this many ns keep ns * 13 + the remainder in 32 bits.
constexpr uint64_t kCacheStepNs = (0xFFFFFFFFu - 4000u) / 13u;

uint64_t Ost::edgeAt(uint64_t ns) const {
    if (ns >= cacheNs_ && ns - cacheNs_ <= kCacheStepNs) {
        const uint32_t x = static_cast<uint32_t>(ns - cacheNs_) * 13u + cacheRem_;
        cacheEdge_ += x / 4000u;
        cacheRem_ = x % 4000u;
    } else {
        cacheEdge_ = edgeIndex(ns);
        cacheRem_ = static_cast<uint32_t>(ns * 13 - cacheEdge_ * 4000);
    }
    cacheNs_ = ns;
    return cacheEdge_;
}

// Edge k after the reference: ns * 13 = E * 4000 + R, so k * 4000 / 13 = ns + ((k - E) *
// 4000 - R) / 13, and the ceiling of that is ns plus the ceiling of the fraction.
uint64_t Ost::edgeTime(uint64_t k) const {
    if (k > cacheEdge_ && k - cacheEdge_ <= (0xFFFFFFFFu - 12u) / 4000u) {
        const uint32_t x = static_cast<uint32_t>(k - cacheEdge_) * 4000u - cacheRem_;
        return cacheNs_ + (x + 12u) / 13u;
    }
    return edgeNs(k);
}

uint64_t Ost::elapsed(unsigned n) const { return edgeAt(now()) - originEdge_[n]; }

uint32_t Ost::counter(unsigned n) const {
    return run_[n] ? origin_[n] + static_cast<uint32_t>(elapsed(n)) : origin_[n];
}

uint32_t Ost::watchdogCount() const {
    if (!wdRun_) return wdOrigin_;
    return (wdOrigin_ + static_cast<uint32_t>((now() - wdOriginNs_) * 256 / 1000000000ull)) & 0xFFFF;
}

void Ost::start(unsigned n, uint32_t from) {
    run_[n] = true;
    origin_[n] = from;
    originNs_[n] = now();
    originEdge_[n] = edgeAt(originNs_[n]);
}

void Ost::freeze(unsigned n) {
    origin_[n] = counter(n);
    run_[n] = false;
}

// One event per timer, at the nearest of its three matches: the counter steps onto match
// m at count index k_m (counted from the origin), at the k_m-th timer clock edge after the
// origin; a match equal to the count comes round again only after a wrap.
void Ost::schedule(unsigned t) {
    uint64_t& e = event_[t];
    if (e) board()->clock.cancel(e), e = 0;
    if (!run_[t]) return;
    const uint64_t k0 = elapsed(t);
    const uint32_t count = origin_[t] + static_cast<uint32_t>(k0);
    uint64_t k = UINT64_MAX;
    for (unsigned m = 0; m < 3; ++m) {
        const uint32_t d = regs_[(MATCH0 + 4 * (3 * t + m)) / 4] - count;
        k = std::min(k, k0 + (d ? d : kWrap));
    }
    e = board()->clock.schedule(edgeTime(originEdge_[t] + k), [this, t] { fire(t); });
    eventOrder_[t] = ++order_;
}

// The counter reached one or more of its matches: their status bits set, in match order; a
// match the timer preloads at restarts the count from the preload value, and the matches
// after it count from there.
void Ost::fire(unsigned t) {
    event_[t] = 0;
    // A capture due now that was asked for before this match event sees the count before it.
    if (latchPending_[t] && (latchNs_[t] < now() || latchOrder_[t] < eventOrder_[t])) settleLatch(t);
    const uint32_t count = counter(t);
    for (unsigned m = 0; m < 3; ++m) {
        if (regs_[(MATCH0 + 4 * (3 * t + m)) / 4] != count) continue;
        sr_[t] |= 1u << m;
        ++matchesFired;
        if (regs_[(PLCR0 + 4 * t) / 4] == m + 1) {
            start(t, regs_[(PLVR0 + 4 * t) / 4]);  // preload at this match
            break;
        }
    }
    schedule(t);
    updateIrq();
}

void Ost::scheduleWatchdog() {
    if (wdEvent_) board()->clock.cancel(wdEvent_), wdEvent_ = 0;
    if (!wdRun_) return;
    const uint64_t k0 = (now() - wdOriginNs_) * 256 / 1000000000ull;
    const uint32_t d = (regs_[WMR / 4] - (wdOrigin_ + static_cast<uint32_t>(k0))) & 0xFFFF;
    const uint64_t k = k0 + (d ? d : 0x10000);
    wdEvent_ = board()->clock.schedule(wdOriginNs_ + (k * 1000000000ull + 255) / 256, [this] { watchdogMatch(); });
}

void Ost::watchdogMatch() {
    wdEvent_ = 0;
    regs_[WSR / 4] |= 1;
    scheduleWatchdog();
    if (regs_[WMER / 4] & 2) {
        ++boardResets;
        if (onBoardReset)
            onBoardReset();
        else
            throw Stop(Stop::Kind::Halt, "board reset by the watchdog");
        return;
    }
    updateIrq();
}

void Ost::updateIrq() {
    if (!board()) return;
    constexpr uint64_t kLines = uint64_t(7) << kIrqTimer0 | uint64_t(1) << kIrqWatchdog;
    uint64_t levels = 0;
    for (unsigned t = 0; t < 3; ++t)
        if (sr_[t] & regs_[(IER0 + 4 * t) / 4] & 7) levels |= uint64_t(1) << (kIrqTimer0 + t);
    const uint32_t wmer = regs_[WMER / 4];
    if ((wmer & 1) && !(wmer & 2) && (regs_[WSR / 4] & 1)) levels |= uint64_t(1) << kIrqWatchdog;
    board()->setIrqLines(kLines, levels);
}

uint32_t Ost::read(uint32_t off, unsigned size) {
    char b[112];
    if (size != 4 || (off & 3)) {
        std::snprintf(b, sizeof b, "read%u at 0x%x (32-bit registers only)", size * 8, off);
        guestError(b);
        return 0;
    }
    if (watchdogRegister(off) && !wd_.bus) {
        ++gatedAccesses;  // reads 0: the block is read whole (the suspend path saves it)
        return 0;
    }
    int n;
    if ((n = in3(off, CR0)) >= 0) return counter(n);
    if ((n = in3(off, CVWR0)) >= 0) {
        settleLatch(static_cast<unsigned>(n));
        return latch_[n];
    }
    if ((n = in3(off, SR0)) >= 0) return sr_[n];
    if (in3(off, ICR0) >= 0 || off == WICR || off == WCR || off == WFAR || off == WSAR) return 0;
    if (off == WVR) return watchdogCount();
    return regs_[off / 4];
}

void Ost::write(uint32_t off, uint32_t value, unsigned size) {
    char b[128];
    if (size != 4 || (off & 3)) {
        std::snprintf(b, sizeof b, "write%u at 0x%x value 0x%x (32-bit registers only)", size * 8, off, value);
        guestError(b);
        return;
    }
    if (watchdogRegister(off) && !wd_.bus) {
        ++gatedAccesses;
        std::snprintf(b, sizeof b,
                      "write of watchdog register 0x%x value 0x%x while the watchdog's bus clock is off or it is held in "
                      "reset",
                      off, value);
        guestError(b);
        return;
    }
    int n;
    if (in3(off, CR0) >= 0 || in3(off, SR0) >= 0 || off == WVR) {
        std::snprintf(b, sizeof b, "write to read-only register 0x%x value 0x%x", off, value);
        guestError(b);
        return;
    }
    if (off == WFAR) {
        unlock_ = value == kKey1 ? 1 : 0;
        return;
    }
    if (off == WSAR) {
        unlock_ = unlock_ == 1 && value == kKey2 ? 2 : 0;
        return;
    }
    if (off == WMER || off == WMR || off == WSR || off == WICR || off == WCR) {
        if (unlock_ != 2) {
            ++lockedWrites;
            std::snprintf(b, sizeof b, "watchdog register 0x%x written without the unlock pair, value 0x%x", off, value);
            guestError(b);
            return;
        }
        unlock_ = 0;
        if (off == WMER) {
            regs_[WMER / 4] = value;
            watchdogRun((value & 1) && wd_.function);
        } else if (off == WMR) {
            regs_[WMR / 4] = value & 0xFFFF;
        } else if (off == WSR) {
            regs_[WSR / 4] = value;
        } else if (off == WICR) {
            if (value & 1) regs_[WSR / 4] &= ~1u;
        } else if (value & 1) {  // WCR: count from 0 again
            wdOrigin_ = 0;
            wdOriginNs_ = now();
        }
        scheduleWatchdog();
        updateIrq();
        return;
    }
    if ((n = in3(off, CVWR0)) >= 0) {
        // A new request replaces one that has not been captured yet.
        settleLatch(static_cast<unsigned>(n));
        latchPending_[n] = true;
        latchEdge_[n] = edgeAt(now()) + kLatchEdges;
        latchNs_[n] = edgeTime(latchEdge_[n]);
        latchOrder_[n] = ++order_;
        return;
    }
    if ((n = in3(off, ICR0)) >= 0) {
        sr_[n] &= ~(value & 7);
        updateIrq();
        return;
    }
    regs_[off / 4] = value;
    if (off == CER) {
        for (unsigned c = 0; c < 3; ++c) {
            settleLatch(c);
            const bool on = (value >> c) & 1;
            if (on && !run_[c])
                start(c, regs_[(PLVR0 + 4 * c) / 4]);
            else if (!on && run_[c])
                freeze(c);
            schedule(c);
        }
    } else if (off >= MATCH0 && off < CR0) {
        schedule((off - MATCH0) / 12);
    } else if (in3(off, IER0) >= 0) {
        updateIrq();
    }
}

}  // namespace sim
