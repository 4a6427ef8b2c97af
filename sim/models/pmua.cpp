/*
 * Holds the application power unit's registers and runs two delayed sequences on the board clock:
 * the self-refresh handshake and the frequency change. A register write only starts a sequence; a
 * scheduled callback later publishes the acknowledge, or the new dividers and the done bit. Core
 * speed is computed from the published registers, so it stays at the old value until a change
 * completes. A core or DDR change expects the self-refresh acknowledge first, and the voltage rule
 * is checked both when a core change completes and when the supply moves.
 */
#include "sim/models/pmua.h"

#include "sim/board.h"
#include "sim/models/pmum.h"

namespace sim {

namespace {
constexpr uint32_t kRequests = 0x0F000000, kCoreRequest = 0x01000000, kDdrRequest = 0x02000000;
constexpr uint32_t kFcDone = 0x2;
}  // namespace

Pmua::Pmua() : Device("pmua", kBase, 0x400) { enableWriteLog(); }

// Both pending callbacks capture this, so they must not outlive the object.
Pmua::~Pmua() {
    if (ackEvent_ && board()) board()->clock.cancel(ackEvent_);
    if (fcEvent_ && board()) board()->clock.cancel(fcEvent_);
}

void Pmua::reset() {
    if (ackEvent_ && board()) board()->clock.cancel(ackEvent_);
    if (fcEvent_ && board()) board()->clock.cancel(fcEvent_);
    ackEvent_ = fcEvent_ = 0;
    fcMemory_ = false;
    Device::reset();
    req_ = ack_ = false;
    if (board()) board()->setDramSelfRefresh(Board::kSelfRefreshPmu, false);
    regate();
}

// Each limit is inclusive: exactly 1067 MHz needs 1350 mV, one hertz more needs 1450. Callers test
// for 0 separately, since no voltage compares below it.
uint32_t Pmua::requiredMv(uint64_t hz) {
    if (hz <= 400000000ull) return 1225;
    if (hz <= 800000000ull) return 1325;
    if (hz <= 1067000000ull) return 1350;
    if (hz <= 1200000000ull) return 1450;
    return 0;
}

uint64_t Pmua::coreHz() const {
    uint64_t pll = 0;
    switch (corePll()) {
        case 0: pll = 312000000ull; break;
        case 1: pll = 624000000ull; break;
        case 2: pll = pmum_ ? pmum_->pll2Hz() : 0; break;
        default: pll = 26000000ull; break;
    }
    // The divider field holds the ratio minus one: field 1 on the 624 MHz source gives 312 MHz.
    const uint32_t divider = (regs_[CCSR / 4] & 7) + 1;
    return pll <= UINT32_MAX ? uint32_t(pll) / divider : pll / divider;
}

void Pmua::setAck(bool on) {
    ackEvent_ = 0;
    ack_ = on;
    if (on) ++sleepHandshakes;
    board()->setDramSelfRefresh(Board::kSelfRefreshPmu, on);
}

void Pmua::supplyChanged(uint32_t mv) {
    const uint64_t hz = coreHz();
    const uint32_t need = requiredMv(hz);
    if (need == 0 || mv < need)
        guestError("core supply lowered to %u mV while the core runs at %llu MHz (needs %u mV)", mv,
                   static_cast<unsigned long long>(hz / 1000000), need);
}

// A request starts a change; it is done after the unit's sequence (see the header).
void Pmua::change(uint32_t ccr) {
    const bool memory = (ccr & (kCoreRequest | kDdrRequest)) != 0;
    if (memory && !ack_) {
        guestError("frequency change (ccr 0x%08x) without the self-refresh acknowledge", ccr);
    }
    if (fcEvent_) {
        guestError("frequency change (ccr 0x%08x) requested while the last one is still running", ccr);
        // Without the cancel, the earlier callback would also fire and publish its older dividers.
        board()->clock.cancel(fcEvent_);
    }
    // The core's PLL is the one fccr selects when the change is asked for.
    uint32_t sel = 0;
    if (ccr & kCoreRequest) {
        // An fccr of 0x40000000 gives 2, PLL2. The callback carries this value, so a later fccr
        // write cannot alter a running change.
        sel = pmum_ ? (pmum_->peek(Pmum::FCCR) >> 29) & 3 : 0;
    }
    fcMemory_ = memory;
    fcEvent_ = board()->clock.schedule(board()->clock.now() + (memory ? kFcSequenceNs : kFcBusNs),
                                       [this, ccr, sel] { changeDone(ccr, sel); });
}

void Pmua::changeDone(uint32_t ccr, uint32_t sel) {
    fcEvent_ = 0;
    fcMemory_ = false;
    // The dividers and the PLL selection are stored before the checks below, because coreHz()
    // reads both registers and must see the new clock.
    regs_[CCSR / 4] = ccr & 0x00FFFFFF;
    if (ccr & kCoreRequest) {
        regs_[PLL_SEL / 4] = sel << 2;
        if (corePll() == 2 && !(pmum_ && pmum_->pll2On())) guestError("core switched to PLL2 while PLL2 is off");
        ++frequencyChanges;
        lastChangeNs = board()->clock.now();
        if (appliedCoreMv) {
            const uint64_t hz = coreHz();
            const uint32_t need = requiredMv(hz), have = appliedCoreMv();
            if (need == 0 || have < need) {
                guestError("core at %llu MHz needs %u mV, %u mV applied", static_cast<unsigned long long>(hz / 1000000),
                           need, have);
            }
        }
    }
    regs_[ISR / 4] |= kFcDone;
}

uint32_t Pmua::read(uint32_t off, unsigned size) {
    const uint32_t cell = off & ~3u;
    if (cell == SLP_REQ) return ((req_ ? 1u : 0u) | (ack_ ? 2u : 0u)) >> ((off & 3) * 8);
    if (cell == CCR) return (regs_[CCR / 4] & ~kRequests) >> ((off & 3) * 8);
    return Device::read(off, size);
}

void Pmua::write(uint32_t off, uint32_t value, unsigned size) {
    const uint32_t cell = off & ~3u;
    if (cell == CCSR || cell == PLL_SEL) {
        guestError("write to read-only register 0x%x value 0x%x", cell, value);
        return;
    }
    if ((cell == CCR || cell == ISR || cell == SLP_REQ) && (size != 4 || (off & 3))) {
        guestError("write%u at 0x%x (32-bit register)", size * 8, off);
        return;
    }
    if (cell == ISR) {
        regs_[ISR / 4] &= value;
    } else if (cell == SLP_REQ) {
        regs_[SLP_REQ / 4] = value;
        const bool req = value & 1;
        if (!req && req_ && fcMemory_) guestError("DRAM taken out of self-refresh while a frequency change runs");
        if (req != req_) {
            req_ = req;
            // Only the latest request level is acknowledged: a request raised and withdrawn within
            // kSleepAckNs never sets the acknowledge. Rewriting the same level does not restart
            // the delay.
            if (ackEvent_) board()->clock.cancel(ackEvent_);
            ackEvent_ = board()->clock.schedule(board()->clock.now() + kSleepAckNs, [this, req] { setAck(req); });
        }
    } else if (cell == CCR) {
        regs_[CCR / 4] = value;  // the request bits stay for the write log; reads drop them
        if (value & kRequests) change(value);
    } else {
        // Taken before the store, and as a whole word even for a byte write, so clockWritten()
        // gets the register's value before and after.
        const uint32_t old = regs_[cell / 4];
        Device::write(off, value, size);
        clockWritten(cell, old, regs_[cell / 4]);
    }
}

}  // namespace sim
