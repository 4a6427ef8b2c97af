// The kernel's interrupt and idle side: IRQ delivery at the board's interrupt points while
// the I bit is clear (the image's IRQ entry through its OEMGLOBAL slot), SYSINTR events and
// their re-signal, the installable-ISR chain, interrupt service threads, the storm limit, the
// reschedule-time update with interrupts off, and the idle thread calling OEMIdle.
#include <cstdio>

#include "kernel_internal.h"
#include "nkservices.h"
#include "sim/board.h"
#include "sim/models/trace_unit.h"

namespace kern {
namespace detail {

namespace {
constexpr size_t kEventLogCap = 100000;
constexpr size_t kProfilerHitCap = 100000;

void noteEvent(DWORD s) {
    if (g_state.eventLog.size() < kEventLogCap) g_state.eventLog.push_back(s);
    g_state.pending.push_back(s);
}

void signal(DWORD s) {
    if (s == kSysIntrNop) ++g_state.nops;
    else if (s == kSysIntrResched) ++g_state.ticks;
    else {
        ++g_state.events[s];
        noteEvent(s);
    }
}

// The storm limit: too many interrupts in too little virtual time.
void noteIrq(DWORD lastSysIntr) {
    auto& b = sim::board();
    auto& q = g_state.recentIrqs;
    q.push_back(b.clock.now());
    if (q.size() > g_config.stormLimit) q.pop_front();
    if (q.size() == g_config.stormLimit && q.back() - q.front() < g_config.stormWindowNs) {
        char m[160];
        std::snprintf(m, sizeof m, "interrupt storm: %u interrupts in %llu ns (last SYSINTR %u, lines 0x%016llx)",
                      g_config.stormLimit, static_cast<unsigned long long>(q.back() - q.front()), lastSysIntr,
                      static_cast<unsigned long long>(b.irqLines()));
        throw sim::Stop(sim::Stop::Kind::Fault, m);
    }
}

// The CPU takes the IRQ exception while the controller asserts it and the I bit is clear:
// the image's IRQ entry runs with interrupts off, then the kernel signals its answer.
void takeInterrupts() {
    auto& b = sim::board();
    OEMGLOBAL* oem = g_state.oem;
    if (!oem || !oem->pfnInterruptHandler) return;
    while (b.cpu.irqEnabled() && b.irqOutput()) {
        platformCall("IRQ vector");
        b.cpu.cpsr |= 0x80u;
        ++g_state.irqs;
        const DWORD s = oem->pfnInterruptHandler(g_config.interruptedPc);
        b.cpu.cpsr &= ~0x80u;
        signal(s);
        noteIrq(s);
    }
}

// Drains the signalled events through the registered interrupt service threads.
void serviceEvents() {
    while (!g_state.pending.empty()) {
        std::vector<DWORD> now;
        now.swap(g_state.pending);
        for (DWORD s : now) {
            auto it = g_state.ists.find(s);
            if (it != g_state.ists.end()) it->second(s);
        }
    }
}

void callIdle() {
    checkNoLockHeld("OEMIdle called");
    ++g_state.idles;
    g_state.oem->pfnIdle(0);
}
}  // namespace

void irqEnter() { ++g_state.irqEnters; }
void irqLeave() { ++g_state.irqLeaves; }

void setInterruptEvent(DWORD s) {
    ++g_state.resignals[s];
    noteEvent(s);
}

}  // namespace detail

using namespace detail;

void attachBoard() {
    sim::board().onIrq = takeInterrupts;
    if (auto* trace = sim::board().find<sim::TraceUnit>()) trace->onDebugException = takeDataAbort;
}

void takeDataAbort() {
    platformCall("data-abort vector");
    auto& b = sim::board();
    ++g_state.dataAborts;
    const uint32_t was = b.cpu.cpsr;
    b.cpu.cpsr |= 0x80u;  // the exception enters abort mode with IRQs masked
    reinterpret_cast<void (*)()>(g_state.dataAbortVector)();
    b.cpu.cpsr = was;
}

void dataAbort(DWORD fsr) {
    sim::board().cpu.cpRegs[sim::Cpu::key(15, 0, 5, 0, 0)] = fsr;
    takeDataAbort();
}

void installIsr(unsigned key, Isr isr) { g_state.isrChain[key].push_back(std::move(isr)); }

void setIst(DWORD sysintr, std::function<void(DWORD)> ist) { g_state.ists[sysintr] = std::move(ist); }

BOOL interruptEnable(DWORD s) { return g_state.oem->pfnInterruptEnable(s, nullptr, 0); }
void interruptDone(DWORD s) { g_state.oem->pfnInterruptDone(s); }

void setRescheduleTime(DWORD ms) {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    g_nk.dwReschedTime = ms;
    if (g_state.oem->pfnUpdateReschedTime) g_state.oem->pfnUpdateReschedTime(ms);
    INTERRUPTS_ENABLE(was);
}

void idleOnce() {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    callIdle();
    INTERRUPTS_ENABLE(was);
}

uint64_t idleCounts() { return (static_cast<uint64_t>(g_nk.dwIdleTimeHigh) << 32) | g_nk.dwIdleTimeLow; }

RunSummary runIdle(uint32_t ms, uint32_t wakeEveryMs) {
    auto& b = sim::board();
    const uint64_t start = b.clock.now();
    const uint64_t end = start + uint64_t(ms) * 1000000u;
    // The run asks for its length: the board's budget applies beyond it.
    b.clock.allowFromNow(uint64_t(ms) * 1000000u + b.config().budgetNs);
    bool ended = false;
    // A wait for interrupt wakes at the end of the run at the latest.
    const uint64_t endEvent = b.clock.schedule(end, [&ended] { ended = true; });
    const uint64_t ticks0 = g_state.ticks, irqs0 = g_state.irqs, wakes0 = g_state.wakes;
    const uint64_t idle0 = idleCounts();
    const DWORD far = g_nk.dwCurMSec + 0x7FFFFFFF;  // nothing to wake for
    DWORD wakeAt = g_nk.dwCurMSec + wakeEveryMs;
    INTERRUPTS_ENABLE(TRUE);
    while (b.clock.now() < end) {
        serviceEvents();
        const DWORD cur = g_nk.dwCurMSec;
        if (wakeEveryMs)
            while (static_cast<int32_t>(cur - wakeAt) >= 0) {
                ++g_state.wakes;
                wakeAt += wakeEveryMs;
            }
        const DWORD next = wakeEveryMs ? wakeAt : far;
        if (next != g_nk.dwReschedTime) setRescheduleTime(next);
        INTERRUPTS_ENABLE(FALSE);
        if (g_state.pending.empty() && b.clock.now() < end) callIdle();
        INTERRUPTS_ENABLE(TRUE);
    }
    if (!ended) b.clock.cancel(endEvent);
    RunSummary r;
    r.virtualMs = (b.clock.now() - start) / 1000000u;
    r.ticks = g_state.ticks - ticks0;
    r.irqs = g_state.irqs - irqs0;
    r.wakes = g_state.wakes - wakes0;
    r.idleMs = g_nk.dwCountsPerMs ? (idleCounts() - idle0) / g_nk.dwCountsPerMs : 0;
    return r;
}

DWORD powerOff() {
    OEMGLOBAL* oem = g_state.oem;
    if (!oem || !oem->pfnPowerOff) misuse("power off: the board's OEMGLOBAL has no power-off entry");
    checkNoLockHeld("OEMPowerOff called");
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    oem->pfnPowerOff();
    ++g_state.powerOffs;
    DWORD source = 0xFFFFFFFF, returned = 0;
    if (!kernelIoControl(0x010100A8, nullptr, 0, &source, sizeof source, &returned)) source = 0xFFFFFFFF;
    g_state.wakeSource = source;
    INTERRUPTS_ENABLE(was);
    return source;
}

void profilerStart(DWORD intervalUs) {
    OEMGLOBAL* oem = g_state.oem;
    if (!oem || !oem->pfnProfileTimerEnable) misuse("profiler start: no OEMGLOBAL +0x0A0 entry");
    ++g_state.profilerStarts;
    oem->pfnProfileTimerEnable(intervalUs);
}

void profilerStop() {
    OEMGLOBAL* oem = g_state.oem;
    if (!oem || !oem->pfnProfileTimerDisable) misuse("profiler stop: no OEMGLOBAL +0x0A4 entry");
    ++g_state.profilerStops;
    oem->pfnProfileTimerDisable();
}

}  // namespace kern

using namespace kern;
using namespace kern::detail;

extern "C" {

BOOL INTERRUPTS_ENABLE(BOOL enable) {
    platformCall("INTERRUPTS_ENABLE");
    auto& cpu = sim::board().cpu;
    BOOL was = cpu.irqEnabled();
    cpu.cpsr = enable ? (cpu.cpsr & ~0x80u) : (cpu.cpsr | 0x80u);
    if (enable) sim::board().interruptPoint();
    return was;
}

DWORD NKCallIntChain(BYTE irq) {
    platformCall("NKCallIntChain");
    auto it = g_state.isrChain.find(irq);
    if (it == g_state.isrChain.end()) return kSysIntrChain;  // nobody claims it
    for (Isr& isr : it->second) {
        ++isr.calls;
        if (isr.action) isr.action();
        if (isr.kind == Isr::Kind::Claim) return isr.sysintr;
        if (isr.kind == Isr::Kind::Nop) return kSysIntrNop;
    }
    return kSysIntrChain;
}

void ProfilerHit(DWORD ra) {
    platformCall("ProfilerHit");
    ++g_state.profilerHitCount;
    if (g_state.profilerHits.size() < kProfilerHitCap) g_state.profilerHits.push_back(ra);
}

}  // extern "C"
