// Kernel stand-in: the NKGLOBAL services the image calls, the start-up library's
// KernelStart and the kernel's side of start-up, in the order the CE 6.00 kernel uses:
// OEMInitGlobals, the main-memory end, OEMInitDebugSerial, OEMInit, OEMGetExtensionDRAM.
// Every call into the image goes through its OEMGLOBAL slot.
// After start-up: IRQ delivery at the board's interrupt points while the I bit is clear,
// SYSINTR events (and their re-signal), the installable-ISR chain, the reschedule-time
// update with interrupts off and the idle loop.
#include "kernel.h"

#include <cstdio>
#include <cstring>

#include "nkservices.h"
#include "sim/board.h"

extern "C" OEMGLOBAL* OEMInitGlobals(NKGLOBAL* nk);

namespace kern {
namespace {

Config g_config;
State g_state;
std::string g_log;
// Offset in g_log just past the last echoed line. It has to return to 0 whenever the log is
// cleared, or the search would start beyond the new text.
size_t g_echoed = 0;
DWORD g_kdata[0x100 / 4];

// Prints complete lines only. Text without its newline waits in the log until a later print
// finishes the line.
void echo() {
    if (!g_config.echoLog) return;
    size_t nl;
    while ((nl = g_log.find('\n', g_echoed)) != std::string::npos) {
        std::string line = g_log.substr(g_echoed, nl - g_echoed);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("%s\n", line.c_str());
        g_echoed = nl + 1;
    }
    std::fflush(stdout);
}

void vprint(LPCWSTR fmt, va_list args) {
    // One print call adds at most 511 units to the log; the formatter cuts the rest. The log is
    // kept even when echo is off.
    WCHAR buf[512];
    int n = NKwvsprintfW(buf, fmt, args, 512);
    g_log += utf8(buf, static_cast<size_t>(n));
    echo();
}

void slot70() { ++g_state.slot70Calls; }

// The kernel runs from DRAM: a call into it while DRAM is in self-refresh would fetch
// from memory that cannot answer.
void platformCall(const char* what) {
    // The haveBoard test lets the services be called before a board exists.
    if (sim::haveBoard() && sim::board().dramSelfRefresh())
        sim::board().guestError(std::string("platform call ") + what + " while DRAM is in self-refresh");
}

constexpr DWORD kSysIntrNop = 0, kSysIntrResched = 1;
constexpr size_t kEventLogCap = 100000;

void irqEnter() { ++g_state.irqEnters; }
void irqLeave() { ++g_state.irqLeaves; }

// The event log stops growing at its cap, but the pending queue still takes the event, so delivery
// does not depend on the log.
void noteEvent(DWORD s) {
    if (g_state.eventLog.size() < kEventLogCap) g_state.eventLog.push_back(s);
    g_state.pending.push_back(s);
}

// Re-signals are counted apart from first signals, but both end in the same queue for the service
// threads.
void setInterruptEvent(DWORD s) {
    ++g_state.resignals[s];
    noteEvent(s);
}

// Sorts the interrupt handler's answer: 0 means nothing to do, 1 is a reschedule tick, and any
// other value is an event for a service thread.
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
    // The queue holds the times of the last stormLimit interrupts, so its ends give the time they
    // span. With a limit of 3, a window of 25 ns and times 10, 20 and 30, the span of 20 is under
    // the window and the run stops.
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
    // Interrupt points can come before the image has handed over its table; nothing is delivered
    // until then.
    if (!oem || !oem->pfnInterruptHandler) return;
    while (b.cpu.irqEnabled() && b.irqAsserted && b.irqAsserted()) {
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
        // The batch is moved out first because a service thread may signal new events, which would
        // disturb a loop over the live queue. The outer loop then picks those up. An event with no
        // registered thread is dropped.
        now.swap(g_state.pending);
        for (DWORD s : now) {
            auto it = g_state.ists.find(s);
            if (it != g_state.ists.end()) it->second(s);
        }
    }
}

NKGLOBAL makeNk() {
    NKGLOBAL nk{};
    nk.dwVersion = 0x00060000;
    nk.pfnNKvDbgPrintfW = vprint;
    nk.pfnNKwvsprintfW = NKwvsprintfW;
    nk.pfnSetLastError = SetLastError;
    nk.pfnInitializeCriticalSection = InitializeCriticalSection;
    nk.pfnEnterCriticalSection = EnterCriticalSection;
    nk.pfnLeaveCriticalSection = LeaveCriticalSection;
    nk.pfnINTERRUPTS_ENABLE = INTERRUPTS_ENABLE;
    nk.pfnKITLIoctl = KITLIoctl;
    nk.pfnNKCallIntChain = NKCallIntChain;
    nk.pfnIrqEnter = irqEnter;
    nk.pfnIrqLeave = irqLeave;
    nk.pfnProfilerHit = ProfilerHit;
    nk.pfnNKSetInterruptEvent = setInterruptEvent;
    nk.pfnSlot70 = slot70;
    return nk;
}
NKGLOBAL g_nk = makeNk();

}  // namespace

Config& config() { return g_config; }
State& state() { return g_state; }
NKGLOBAL& nkglobal() { return g_nk; }

// Clears the run's state, with installed ISRs and service threads, but keeps the configuration.
// Objects are assigned in place, so references from state() and nkglobal() stay valid.
void reset() {
    g_state = State{};
    g_log.clear();
    g_echoed = 0;
    g_nk = makeNk();
    std::memset(g_kdata, 0, sizeof g_kdata);
}

const std::string& logText() { return g_log; }

std::vector<std::string> logLines() {
    std::vector<std::string> out;
    size_t start = 0, nl;
    while ((nl = g_log.find('\n', start)) != std::string::npos) {
        std::string line = g_log.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = nl + 1;
    }
    // A last line still without its newline is returned too, with any carriage return left on it.
    if (start < g_log.size()) out.push_back(g_log.substr(start));
    return out;
}

// Matches a whole line without its line ending; part of a line does not count.
bool logHas(const std::string& line) {
    for (auto& l : logLines())
        if (l == line) return true;
    return false;
}

void clearLog() {
    g_log.clear();
    g_echoed = 0;
}

// Stops at n units or at the first zero unit, whichever comes first.
std::string utf8(const char16_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && s[i]; ++i) {
        uint32_t c = s[i];
        // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. A surrogate without its partner is encoded alone as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void setCurrentThread(uint32_t id) { g_kdata[KDATA_CURTHREAD] = id; }

void attachBoard() { sim::board().onInterruptPoint = takeInterrupts; }

// ISRs under one key are asked in the order they were installed, so an earlier one that claims the
// interrupt hides the later ones.
void installIsr(unsigned key, Isr isr) { g_state.isrChain[key].push_back(std::move(isr)); }

// One thread per SYSINTR: a second registration replaces the first.
void setIst(DWORD sysintr, std::function<void(DWORD)> ist) { g_state.ists[sysintr] = std::move(ist); }

// This and the three calls below go through the image's table, so KernelStart must have stored it
// first.
BOOL interruptEnable(DWORD s) { return g_state.oem->pfnInterruptEnable(s, nullptr, 0); }
void interruptDisable(DWORD s) { g_state.oem->pfnInterruptDisable(s); }
void interruptDone(DWORD s) { g_state.oem->pfnInterruptDone(s); }
void interruptMask(DWORD s, bool mask) { g_state.oem->pfnInterruptMask(s, mask ? TRUE : FALSE); }

void setRescheduleTime(DWORD ms) {
    // Interrupts stay off across both steps, so no interrupt is delivered between the new time in
    // NKGLOBAL and the image's update for it.
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    g_nk.dwReschedTime = ms;
    if (g_state.oem->pfnUpdateReschedTime) g_state.oem->pfnUpdateReschedTime(ms);
    INTERRUPTS_ENABLE(was);
}

void idleOnce() {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    ++g_state.idles;
    g_state.oem->pfnIdle(0);
    INTERRUPTS_ENABLE(was);
}

uint64_t idleCounts() { return (static_cast<uint64_t>(g_nk.dwIdleTimeHigh) << 32) | g_nk.dwIdleTimeLow; }

// Runs the idle loop for ms of virtual time, counting a wake every wakeEveryMs, or none when that
// is 0. The result holds differences from the totals at entry, so earlier runs do not show in it.
RunSummary runIdle(uint32_t ms, uint32_t wakeEveryMs) {
    auto& b = sim::board();
    const uint64_t start = b.clock.now();
    const uint64_t end = start + uint64_t(ms) * 1000000u;
    bool ended = false;
    // A wait for interrupt wakes at the end of the run at the latest.
    const uint64_t endEvent = b.clock.schedule(end, [&ended] { ended = true; });
    const uint64_t ticks0 = g_state.ticks, irqs0 = g_state.irqs, wakes0 = g_state.wakes;
    const uint64_t idle0 = idleCounts();
    // 0x7FFFFFFF is the farthest distance that a signed 32-bit difference still reads as the
    // future.
    const DWORD far = g_nk.dwCurMSec + 0x7FFFFFFF;  // nothing to wake for
    DWORD wakeAt = g_nk.dwCurMSec + wakeEveryMs;
    INTERRUPTS_ENABLE(TRUE);
    while (b.clock.now() < end) {
        serviceEvents();
        // The signed difference below works across the wrap of the millisecond count: cur 5
        // against wakeAt 0xFFFFFFFB gives 10, so it is due. After a long sleep each missed wake is
        // counted: with a period of 10, wakeAt 100 and cur 125 give three wakes and a next one at
        // 130.
        const DWORD cur = g_nk.dwCurMSec;
        if (wakeEveryMs)
            while (static_cast<int32_t>(cur - wakeAt) >= 0) {
                ++g_state.wakes;
                wakeAt += wakeEveryMs;
            }
        const DWORD next = wakeEveryMs ? wakeAt : far;
        if (next != g_nk.dwReschedTime) setRescheduleTime(next);
        // Interrupts go off before the queue is tested. Otherwise an event could arrive between
        // the test and the idle call, and the processor would sleep with work waiting.
        INTERRUPTS_ENABLE(FALSE);
        // Tested again because enabling interrupts inside setRescheduleTime may have delivered an
        // event or moved the clock since the top of the loop.
        if (g_state.pending.empty() && b.clock.now() < end) {
            ++g_state.idles;
            g_state.oem->pfnIdle(0);
        }
        // Enabling again is an interrupt point, where the interrupt that ended the idle is taken;
        // the next pass serves its events.
        INTERRUPTS_ENABLE(TRUE);
    }
    // The scheduled callback refers to the local flag, so it must not outlive this function.
    if (!ended) b.clock.cancel(endEvent);
    RunSummary r;
    r.virtualMs = (b.clock.now() - start) / 1000000u;
    r.ticks = g_state.ticks - ticks0;
    r.irqs = g_state.irqs - irqs0;
    r.wakes = g_state.wakes - wakes0;
    // The image sets the counts per millisecond; while that is still 0, idle time is reported as 0
    // instead of dividing by it.
    r.idleMs = g_nk.dwCountsPerMs ? (idleCounts() - idle0) / g_nk.dwCountsPerMs : 0;
    return r;
}

}  // namespace kern

using namespace kern;

extern "C" {

void NKDbgPrintfW(LPCWSTR fmt, ...) {
    platformCall("NKDbgPrintfW");
    va_list ap;
    va_start(ap, fmt);
    // Printing goes through the NKGLOBAL slot, so a replaced print function also receives these
    // calls.
    g_nk.pfnNKvDbgPrintfW(fmt, ap);
    va_end(ap);
}

void SetLastError(DWORD code) {
    platformCall("SetLastError");
    g_state.lastError = code;
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) { std::memset(cs, 0, sizeof *cs); }
// Nothing blocks here: the section's count and the overall depth record nesting, and a leave
// without its enter stops the run.
void EnterCriticalSection(CRITICAL_SECTION* cs) {
    ++cs->count;
    ++g_state.criticalDepth;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (cs->count == 0) throw sim::Stop(sim::Stop::Kind::Fault, "LeaveCriticalSection without Enter");
    --cs->count;
    --g_state.criticalDepth;
}

BOOL INTERRUPTS_ENABLE(BOOL enable) {
    platformCall("INTERRUPTS_ENABLE");
    auto& cpu = sim::board().cpu;
    // The old state is read before the change so that callers can put it back. With nested pairs
    // the inner one then leaves interrupts off until the outer one restores them.
    BOOL was = cpu.irqEnabled();
    cpu.cpsr = enable ? (cpu.cpsr & ~0x80u) : (cpu.cpsr | 0x80u);
    // Enabling is an interrupt point: a waiting interrupt is handled before this call returns.
    if (enable) sim::board().interruptPoint();
    return was;
}

DWORD NKCallIntChain(BYTE irq) {
    platformCall("NKCallIntChain");
    auto it = g_state.isrChain.find(irq);
    if (it == g_state.isrChain.end()) return 3;  // SYSINTR_CHAIN: nobody claims it
    // The walk ends at the first ISR that claims the interrupt or answers Nop. Any other kind
    // passes it on after its action has run; if all pass, the answer is 3.
    for (Isr& isr : it->second) {
        ++isr.calls;
        if (isr.action) isr.action();
        if (isr.kind == Isr::Kind::Claim) return isr.sysintr;
        if (isr.kind == Isr::Kind::Nop) return kSysIntrNop;
    }
    return 3;
}

void ProfilerHit(DWORD ra) {
    platformCall("ProfilerHit");
    g_state.profilerHits.push_back(ra);
}

BOOL KITLIoctl(DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    platformCall("KITLIoctl");
    g_state.calls.push_back("KITLIoctl " + std::to_string(code));
    return FALSE;  // no KITL transport on the simulated board
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
    platformCall("InterlockedExchange");
    LONG old = *target;
    *target = value;
    return old;
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG newValue, LONG expected) {
    platformCall("InterlockedCompareExchange");
    // The old value is returned either way, so the caller knows the store happened when it equals
    // expected.
    LONG old = *target;
    if (old == expected) *target = newValue;
    return old;
}

volatile DWORD* OALKDataPage() { return g_kdata; }

DWORD OEMDefaultReturn0(DWORD, DWORD) { return 0; }
DWORD OEMDefaultReturnArg1(DWORD a, DWORD) { return a; }
DWORD OEMDefaultReturnArg2(DWORD, DWORD b) { return b; }

// Does not return: the boot ends in a Stop exception, which the caller has to catch.
void KernelStart(DWORD addressTablePA) {
    auto& b = sim::board();
    g_state.calls.push_back("KernelStart");
    // The start-up library reads the table with the MMU off, then builds the page table.
    const DWORD* row = reinterpret_cast<const DWORD*>(addressTablePA);
    std::vector<sim::MapRow> rows;
    g_state.addressTable.clear();
    // Rows are three words each and a row of three zeros ends the table. The third word is a size
    // in megabytes, so 64 becomes 64 << 20 = 0x04000000 bytes.
    for (; row[0] || row[1] || row[2]; row += 3) {
        g_state.addressTable.push_back({row[0], row[1], row[2]});
        rows.push_back({row[0], row[1], row[2] << 20});
    }
    // The mapping has to be in place before the MMU bit is set, as later accesses are translated
    // through it.
    b.mapRows(rows);
    b.cpu.cpRegs[sim::Cpu::key(15, 0, 1, 0, 0)] |= 1;  // MMU on

    attachBoard();
    g_state.calls.push_back("OEMInitGlobals");
    OEMGLOBAL* oem = OEMInitGlobals(&g_nk);
    g_state.oem = oem;
    // The memory end can be set only once the image has returned its table, and goes in before
    // OEMInit runs so that the image finds it there.
    oem->dwMainMemoryEndAddress = g_config.mainMemoryEnd;
    g_state.calls.push_back("OEMInitDebugSerial");
    oem->pfnInitDebugSerial();
    g_state.calls.push_back("OEMInit");
    oem->pfnInitPlatform();
    g_state.calls.push_back("OEMGetExtensionDRAM");
    // Both start at 0, so an image that reports no extension memory and leaves them alone gives an
    // empty range.
    DWORD start = 0, length = 0;
    g_state.extensionDram = oem->pfnGetExtensionDRAM(&start, &length) != 0;
    g_state.extensionStart = start;
    g_state.extensionLength = length;
    // The configured run executes here, on the started system and before the Stop below ends it.
    if (g_config.run) g_config.run();
    throw sim::Stop(sim::Stop::Kind::EndOfRun, "boot complete");
}

}  // extern "C"
