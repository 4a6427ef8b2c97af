// OS timer library. Register updates that other contexts also make (tmr_ier, tmr_cer) run
// with interrupts off; counter reads and the busy waits take no lock and work in any
// context, interrupt handlers included.
#include "soc/ost.h"

#include "hal/hal.h"
#include "lib/caller_copy.h"
#include "nkservices.h"
#include "soc/rtctx.h"
#include "soc/soc_log.h"

namespace {

enum : int {
    kLineSaveFault = 34,
    kLineApClock = 73,
    kLineSetTimerRange = 95,
    kLineSetTimerIndex = 110,
    kLineTimeoutRecord = 186,
    kLineGetRegValue = 238,
    kLineMatchValueRange = 241,
    kLineMatchValueIndex = 254,
    kLineIsReady = 262,
};

constexpr DWORD kTimerOf[PXA_OST_MATCH_COUNT] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
constexpr DWORD kMatchOf[PXA_OST_MATCH_COUNT] = {0, 1, 2, 0, 1, 2, 0, 1, 2};

constexpr const WCHAR* kRegNames[PXA_OST_REG_COUNT] = {
    u"tmr_ccr",   u"tmr_t0_m0", u"tmr_t0_m1", u"tmr_t0_m2", u"tmr_t1_m0", u"tmr_t1_m1", u"tmr_t1_m2",
    u"tmr_t2_m0", u"tmr_t2_m1", u"tmr_t2_m2", u"tmr_cr0",   u"tmr_cr1",   u"tmr_cr2",   u"tmr_sr0",
    u"tmr_sr1",   u"tmr_sr2",   u"tmr_ier0",  u"tmr_ier1",  u"tmr_ier2",  u"tmr_plvr0", u"tmr_plvr1",
    u"tmr_plvr2", u"tmr_plcr0", u"tmr_plcr1", u"tmr_plcr2", u"tmr_wmer",  u"tmr_wmr",   u"tmr_wvr",
    u"tmr_wsr",   u"tmr_icr0",  u"tmr_icr1",  u"tmr_icr2",  u"tmr_wicr",  u"tmr_cer",   u"tmr_cmr",
    u"tmr_ilr0",  u"tmr_ilr1",  u"tmr_ilr2",  u"tmr_wcr",   u"tmr_wfar",  u"tmr_wsar",  u"tmr_cvwr0",
    u"tmr_cvwr1", u"tmr_cvwr2",
};

constexpr DWORD kTimerHz = 3250000;
constexpr DWORD kChunkUs = 256;
constexpr DWORD kChunkCounts = 828;  // 3.25 x 256 - 4
// One pass of the HAL's countdown loop is a decrement and a taken branch, about four core
// cycles, so (cycles - 40) / 4 passes approximate a wait of that many cycles.
// The settle loop after latching counter 0 runs 101 passes (its nominal length is taken at
// 312 MHz; it is longer than the latch needs at every operating point).
constexpr DWORD kLatchSettlePasses = 101;
constexpr DWORD kNominalCoreHz = 312000000;

constinit DWORD s_regs = 0;

void error(const WCHAR* source, int line) { PXA_LogErrorAt(source, line); }

DWORD reg(DWORD offset) { return PXA_OST_GetRegs(0) + offset; }
DWORD ierOf(DWORD timer) { return reg(PXA_OST_IER0 + 4 * timer); }
DWORD srOf(DWORD timer) { return reg(PXA_OST_SR0 + 4 * timer); }
DWORD icrOf(DWORD timer) { return reg(PXA_OST_ICR0 + 4 * timer); }

// An empty countdown loop of `passes` passes on a core running cyclesPerCount cycles per
// timer count.
void busyLoop(DWORD passes, DWORD cyclesPerCount) { hal::spinLoop(passes, (cyclesPerCount ? cyclesPerCount : 1) * kTimerHz); }

// Match index checks of the two entry points that take an index from callers.
bool indexValid(DWORD index, int lineRange, int lineIndex, const WCHAR* message) {
    if (index > 17 || index >= PXA_OST_MATCH_COUNT) {
        error(PXA_OST_SRC_K, index > 17 ? lineRange : lineIndex);
        NKDbgPrintfW(message);
        return false;
    }
    return true;
}

bool readRecord(PXA_OST_TIMEOUT* timeout, PXA_OST_TIMEOUT& out) {
    if (CallerCopyIn(&out, timeout, sizeof out)) return true;
    error(PXA_OST_SRC, kLineTimeoutRecord);
    NKDbgPrintfW(u"[OSTLIB] ptimer pointer access violation\r\n");
    return false;
}

}  // namespace

extern "C" {

DWORD PXA_OST_GetRegs(DWORD /*ignored*/) {
    if (s_regs == 0) s_regs = RTCTX_GetUserRegister(RTCTX_OST, 0);
    return s_regs;
}

void PXA_OST_Init() {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    hal::write32(reg(PXA_OST_CER), 0);
    hal::write32(reg(PXA_OST_CCR), 0x44);
    hal::write32(reg(PXA_OST_CMR), 7);
    for (DWORD n = 0; n < 3; ++n) hal::write32(reg(PXA_OST_PLVR0 + 4 * n), 0);
    for (DWORD n = 0; n < 3; ++n) hal::write32(reg(PXA_OST_PLCR0 + 4 * n), 0);
    for (DWORD t = 0; t < 3; ++t) hal::write32(icrOf(t), 7);
    INTERRUPTS_ENABLE(was);
}

void PXA_OST_Start() { hal::write32(reg(PXA_OST_CER), 7); }

DWORD PXA_OST_SetTimer(DWORD index, DWORD count) { return PXA_OST_SetTimerinternal(index, count, 0, 0); }
DWORD PXA_OST_SetTimerRelative(DWORD index, DWORD counts) { return PXA_OST_SetTimerinternal(index, counts, 1, 0); }
DWORD PXA_OST_DisableTimer(DWORD index) { return PXA_OST_SetTimerinternal(index, 1, 0, 1); }

DWORD PXA_OST_SetTimerinternal(DWORD index, DWORD value, DWORD relative, DWORD disable) {
    if (!indexValid(index, kLineSetTimerRange, kLineSetTimerIndex,
                    u"[OSTLIB] PXA_OST_SetTimerinternal: match register index invalid\r\n"))
        return 0;
    const DWORD timer = kTimerOf[index];
    const DWORD bit = 1u << kMatchOf[index];
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    hal::modify32(ierOf(timer), bit, 0);
    hal::write32(icrOf(timer), bit);  // drop a match that is already pending
    if (!disable) {
        const DWORD now = PXA_OST_ReadCounter(timer);
        hal::write32(reg(PXA_OST_T0_M0 + 4 * index), relative ? value + now : value);
        hal::modify32(ierOf(timer), 0, bit);
    }
    INTERRUPTS_ENABLE(was);
    return timer;
}

void PXA_OST_EnableMatchIntr(DWORD index) {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    if (index / 3 <= 2) hal::modify32(ierOf(index / 3), 0, 1u << (index % 3));
    INTERRUPTS_ENABLE(was);
}

void PXA_OST_DisableMatchIntr(DWORD index) {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    if (index / 3 <= 2) hal::modify32(ierOf(index / 3), 1u << (index % 3), 0);
    INTERRUPTS_ENABLE(was);
}

DWORD PXA_GetTimerMatchValue(DWORD index, DWORD clear) {
    if (!indexValid(index, kLineMatchValueRange, kLineMatchValueIndex,
                    u"[OSTLIB] PXA_GetTimerMatchValue: match register index invalid\r\n"))
        return 0;
    const DWORD timer = kTimerOf[index];
    const DWORD bit = 1u << kMatchOf[index];
    const DWORD pending = (hal::read32(srOf(timer)) & bit) != 0 ? 1 : 0;
    if (clear) hal::write32(icrOf(timer), bit);
    return pending;
}

DWORD PXA_OST_ReadMatch(DWORD index) {
    if (index >= PXA_OST_MATCH_COUNT) return 0;  // no register outside the nine matches
    return hal::read32(reg(PXA_OST_T0_M0 + 4 * index));
}

DWORD PXA_OST_ReadCounter(DWORD counter) {
    if (counter == 0) {
        // Counter 0 is read through its latch: request a snapshot, let it settle, read it.
        const DWORD latch = reg(PXA_OST_CVWR0);
        hal::write32(latch, 1);
        hal::spinLoop(kLatchSettlePasses, kNominalCoreHz);
        return hal::read32(latch);
    }
    if (counter > 2) return 0;
    // Counters 1 and 2 run asynchronously to the bus: take a value only when two reads agree.
    const DWORD a = reg(PXA_OST_CR0 + 4 * counter);
    DWORD v = hal::read32(a);
    for (;;) {
        const DWORD w = hal::read32(a);
        if (w == v) return v;
        v = w;
    }
}

DWORD PXA_OST_GetCounterAddr() { return reg(PXA_OST_CR0); }

void PXA_OST_WaitTicks(DWORD counterAddr, DWORD cyclesPerCount, DWORD counts) {
    const DWORD n = cyclesPerCount * counts;
    const DWORD passes = n > 40 ? (n - 40) >> 2 : 1;
    const DWORD start = hal::read32(counterAddr);
    busyLoop(passes, cyclesPerCount);
    if (counts < 3) return;
    while (hal::read32(counterAddr) - start < counts) {
    }
}

void PXA_OST_DelayUs(DWORD us) {
    if (us == 0) return;
    const DWORD counter = PXA_OST_GetCounterAddr();
    // Whole 256-microsecond chunks; the core clock is read again for each, so a frequency
    // change between chunks is followed.
    for (DWORD chunks = us / kChunkUs; chunks != 0; --chunks)
        PXA_OST_WaitTicks(counter, PXA_GetAPClock() / kTimerHz, kChunkCounts);
    const DWORD rest = us % kChunkUs;
    if (rest != 0) {
        const DWORD cycles = PXA_GetAPClock() / kTimerHz;
        PXA_OST_WaitTicks(counter, cycles, rest == 1 ? 2 : ((13 * rest) >> 2) - 3);
    }
}

void PXA_OST_DelayMs(DWORD ms) {
    for (; ms != 0; --ms) PXA_OST_DelayUs(1000);
}

DWORD PXA_GetAPClock() {
    const DWORD pmua = RTCTX_GetUserRegister(RTCTX_PMUA, 0);
    const DWORD fccr = hal::read32(pmua + 0xC4);
    const DWORD div = (hal::read32(pmua + 0x0C) & 7) + 1;
    DWORD hz = 312000000;
    switch ((fccr >> 2) & 3) {
        case 0: hz = 312000000 / div; break;
        case 1: hz = 624000000 / div; break;
        case 3: hz = 26000000 / div; break;
        case 2: {
            // PLL2: 26 MHz x FBDIV / REFDIV (the product is taken in 32 bits).
            const DWORD v = hal::read32(RTCTX_GetUserRegister(RTCTX_PMUM, 0) + 0x10);
            const DWORD f = (v >> 14) & 0x1FF;
            const DWORD n = (v >> 23) & 0x1F;
            const DWORD d = n == 0 ? 1 : n == 1 ? 3 : n == 2 ? 2 : n + 2;
            hz = (f * 26000000u) / d;
            break;
        }
        default:
            error(PXA_OST_SRC, kLineApClock);
            NKDbgPrintfW(u"AP clock source is unsupported! fccr: 0x%x\r\n", fccr);
            break;
    }
    return hz;
}

void PXA_OST_SetPreload(DWORD counter, DWORD value) {
    if (counter > 2) return;
    const DWORD bit = 1u << counter;
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    hal::modify32(reg(PXA_OST_CER), bit, 0);
    hal::write32(reg(PXA_OST_PLVR0 + 4 * counter), value);
    if (counter != 0)
        for (int i = 0; i < 100; ++i) PXA_OST_DelayUs(1);
    hal::modify32(reg(PXA_OST_CER), 0, bit);
    if (counter != 0)
        for (int i = 0; i < 100; ++i) PXA_OST_DelayUs(1);
    INTERRUPTS_ENABLE(was);
}

void PXA_OST_DumpRegs(DWORD unit) {
    NKDbgPrintfW(u" ***************   ostimer Unit %d ***************\r\n", unit);
    for (DWORD i = 0; i < PXA_OST_REG_COUNT; ++i)
        NKDbgPrintfW(u" * [0x%08x] => %s\r\n", hal::read32(reg(4 * i)), kRegNames[i]);
    NKDbgPrintfW(u" *************************************************\r\n");
}

BOOL PXA_OST_SaveRegs(DWORD /*unit*/, DWORD* buffer) {
    DWORD copy[PXA_OST_REG_COUNT];
    for (DWORD i = 0; i < PXA_OST_REG_COUNT; ++i) copy[i] = hal::read32(reg(4 * i));
    if (CallerCopyOut(buffer, copy, sizeof copy)) return TRUE;
    error(PXA_OST_SRC_K, kLineSaveFault);
    NKDbgPrintfW(u"[OSTLIB] Save buffer memory access violation\r\n");
    return FALSE;
}

// The block restores itself through the suspend path's own sequence; nothing to do here.
void PXA_OST_RestoreRegs(DWORD /*unit*/, const DWORD* /*buffer*/) {}

void PXA_OST_TimeoutStart(PXA_OST_TIMEOUT* timeout, DWORD us) {
    PXA_OST_TIMEOUT t;
    if (!readRecord(timeout, t)) return;
    t.start = PXA_OST_ReadCounter(0);
    t.flags = 0;
    if (us > PXA_OST_TIMEOUT_MAX_US)
        t.flags |= PXA_OST_TIMEOUT_NEVER;
    else
        t.length = static_cast<DWORD>((static_cast<UINT64>(us) * 13) >> 2);  // 3.25 counts per us
    if (!CallerCopyOut(timeout, &t, sizeof t)) {
        error(PXA_OST_SRC, kLineTimeoutRecord);
        NKDbgPrintfW(u"[OSTLIB] ptimer pointer access violation\r\n");
    }
}

DWORD PXA_OST_TimeoutExpired(PXA_OST_TIMEOUT* timeout, DWORD us) {
    if (us > 0 && us < 1000) PXA_OST_DelayUs(us);
    PXA_OST_TIMEOUT t;
    if (!readRecord(timeout, t)) return 1;  // an unreadable record ends the wait
    if (t.flags & PXA_OST_TIMEOUT_NEVER) return 0;
    // Each poll takes the counts since the last one off the length and moves the start up:
    // the counter's 32-bit distance never has to cover the whole length, so a length near
    // 2^32 expires too (polls need only come less than 2^32 counts apart).
    const DWORD now = PXA_OST_ReadCounter(0);
    const DWORD elapsed = now - t.start;
    const DWORD expired = elapsed >= t.length ? 1 : 0;
    t.length = expired ? 0 : t.length - elapsed;
    t.start = now;
    if (!CallerCopyOut(timeout, &t, sizeof t)) {
        error(PXA_OST_SRC, kLineTimeoutRecord);
        NKDbgPrintfW(u"[OSTLIB] ptimer pointer access violation\r\n");
        return 1;
    }
    return expired;
}

DWORD PXA_OST_WaitRegValue(PXA_OST_GET_REG_VALUE getRegValue, DWORD expected, DWORD mask, DWORD mode,
                           DWORD timeoutUs) {
    PXA_OST_TIMEOUT t{};
    PXA_OST_TimeoutStart(&t, timeoutUs);
    if (!getRegValue) {
        error(PXA_OST_SRC, kLineGetRegValue);
        NKDbgPrintfW(u"[OSTLIB] invocation pfnGetRegValue violation\r\n");
        return 0;
    }
    for (;;) {
        if (PXA_OST_TimeoutExpired(&t, 1)) return 0;
        const DWORD v = getRegValue();
        if (mode == 0) {
            if (v & expected & mask) return v & expected & mask;
        } else if ((v & mask) == (expected & mask)) {
            return mask;
        }
    }
}

DWORD PXA_OST_WaitReady(PXA_OST_IS_READY isReady, DWORD timeoutUs) {
    PXA_OST_TIMEOUT t{};
    PXA_OST_TimeoutStart(&t, timeoutUs);
    if (!isReady) {
        error(PXA_OST_SRC, kLineIsReady);
        NKDbgPrintfW(u"[OSTLIB] invocation pfnIsReady violation\r\n");
        return 0;
    }
    for (;;) {
        if (PXA_OST_TimeoutExpired(&t, 1)) return 0;
        if (isReady()) return 1;
    }
}

}  // extern "C"
