// Idle profiler and power profiling. Both take no lock: the window end runs in interrupt
// context, the rest in the idle path (interrupts off) or under the IPM operations that call
// them with interrupts off.
#include "power/ipm_prof.h"

#include "hal/hal.h"
#include "lib/bytes.h"
#include "nkservices.h"
#include "oal/globals.h"
#include "oal/timer.h"
#include "power/ipm.h"
#include "soc/intc.h"
#include "soc/ost.h"
#include "soc/soc_log.h"

namespace {

enum : int { kLineOutOfBound = 231 };

// Indexed by the IPROF_WINDOW_* values, so the order must stay no change (0), raise (1), lower
// (2).
constexpr const WCHAR* kWindowNames[3] = {u"No PP Change", u"Raise PP", u"Lower PP"};
// Indexed by the IPROF_RESULT_* values 0 to 4; a new result code needs its text here and a larger
// count in the nameOf call.
constexpr const WCHAR* kResultNames[5] = {u"OK", u"CPU Util out of bound", u"lower PP blocked",
                                          u"higer PP blocked", u"CPU Util. in current PP threshold"};

IPROF_INFO& prof() { return idleProfInfo; }

// The caller passes the table's length as count; a value at or past it prints "?" instead of
// reading beyond the table.
const WCHAR* nameOf(const WCHAR* const* table, DWORD count, DWORD v) { return v < count ? table[v] : u"?"; }

// Takes both baselines in milliseconds, so IPM_WindowDone can divide the idle difference by the
// tick difference without converting units.
void windowStartCounts() {
    prof().idleProfData.startTickCount = OEMGetTickCount();
    prof().idleProfData.startIdleCount = IPM_GetIdleTime();
}

void armWindow() { PXA_OST_SetTimerRelative(IPROF_WINDOW_MATCH, IPM_WindowCounts(prof().idleProfWindow.windowSizeMs)); }

}  // namespace

extern "C" {

// Zero status means neither INIT nor RUNNING is set: start, stop, reset, suspend and
// IPM_GetProfilerData return 0 until IPM_InitIdleProfiler has run.
constinit IPROF_INFO idleProfInfo = {};
constinit OAL_PROF_DATA g_oalProfData = {};
constinit DWORD g_oalProfFlags = 0;
constinit DWORD g_oalProfLastStamp = 0;

// The window's name and its log line give milliseconds, and every OS-timer counter counts
// at 3.25 MHz: the window is programmed in counts of milliseconds, at most a full turn.
DWORD IPM_WindowCounts(DWORD windowMs) {
    // Longest window whose count fits in 32 bits. At 3250 counts per millisecond that is 1321528
    // ms, about 22 minutes; 1000 ms gives 3250000 counts, and a longer window is clamped instead
    // of wrapping to a short one.
    constexpr DWORD kMaxMs = 0xFFFFFFFFu / PXA_OST_COUNTS_PER_MS;
    return windowMs > kMaxMs ? 0xFFFFFFFFu : windowMs * PXA_OST_COUNTS_PER_MS;
}

DWORD IPM_InitIdleProfiler(DWORD windowMs, DWORD sysIntr) {
    IPROF_INFO& p = prof();
    NKDbgPrintfW(u"[IPM_PROF]: Init Idle Profiler\r\n");
    p.idleProfWindow.iprofSysintr = sysIntr;
    p.idleProfWindow.windowSizeMs = windowMs;
    // Pushes the match as far ahead as it goes, so that enabling the source below does not meet a
    // window end before the status is set. IPM_StartIdleProfiler then programs the real window.
    PXA_OST_SetTimerRelative(IPROF_WINDOW_MATCH, 0xFFFFFFFF);
    PXA_INTCEnableSource(IPROF_SOURCE, TRUE);
    PXA_INTCUpdateSourceFlags(IPROF_SOURCE, PXA_INTC_FLAG_DEMUX, 0);
    // Must come before IPM_StartIdleProfiler, which refuses to run without INIT. The plain
    // assignment also drops a RUNNING bit left from an earlier init.
    p.idleProfStatus = IPROF_STATUS_INIT;
    NKDbgPrintfW(u"[IPM_PROF]: windowsize:%dms, 0x%x\r\n", windowMs, sysIntr);
    IPM_StartIdleProfiler();
    return 1;
}

// Calling this while a window is running abandons that window and begins a new one with fresh
// baselines.
DWORD IPM_StartIdleProfiler() {
    IPROF_INFO& p = prof();
    if (!(p.idleProfStatus & IPROF_STATUS_INIT)) return 0;
    windowStartCounts();
    armWindow();
    p.idleProfStatus |= IPROF_STATUS_RUNNING;
    NKDbgPrintfW(u"[IPM_PROF]: Idle Profiler is Started\r\n");
    return 1;
}

// INIT stays set, so IPM_StartIdleProfiler can start again without a new init.
DWORD IPM_StopIdleProfiler() {
    IPROF_INFO& p = prof();
    if (!(p.idleProfStatus & IPROF_STATUS_INIT)) return 0;
    PXA_OST_DisableTimer(IPROF_WINDOW_MATCH);
    p.idleProfStatus &= ~IPROF_STATUS_RUNNING;
    NKDbgPrintfW(u"[IPM_PROF]: Idle Profiler is Stopped\r\n");
    return 1;
}

// Begins the next window, but only while RUNNING is set, so it cannot revive a stopped profiler.
// The stop values it logs belong to the last window that was measured.
DWORD IPM_ResetIdleProfiler() {
    IPROF_INFO& p = prof();
    if (!(p.idleProfStatus & IPROF_STATUS_RUNNING)) return 0;
    windowStartCounts();
    NKDbgPrintfW(u"[IPM_PROF]: Reset Idle Profiler, windowSizeMS = %d, startTickCount = %d, stopTickCount = %d, "
                 u"startIdleCount = %d, stopIdleCount = %d\r\n",
                 p.idleProfWindow.windowSizeMs, p.idleProfData.startTickCount, p.idleProfData.stopTickCount,
                 p.idleProfData.startIdleCount, p.idleProfData.stopIdleCount);
    armWindow();
    return 1;
}

// Unlike stop, this leaves RUNNING set, so IPM_ResetIdleProfiler is enough to resume. The reset
// takes new baselines, which keeps the suspended time out of the next window.
DWORD IPM_SuspendIdleProfiler() {
    IPROF_INFO& p = prof();
    if (!(p.idleProfStatus & IPROF_STATUS_RUNNING)) return 0;
    PXA_OST_DisableTimer(IPROF_WINDOW_MATCH);
    NKDbgPrintfW(u"[IPM_PROF]: Idle Profiler Window is Suspended!\r\n");
    return 1;
}

DWORD IPM_GetIdleTime() {
    const NKGLOBAL* nk = g_pNKGlobal;
    if (!nk || nk->dwCountsPerMs == 0) return 0;  // before the tick starts
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // The result in milliseconds is cut to 32 bits, which suits callers that only take
    // differences.
    const UINT64 idle = (static_cast<UINT64>(nk->dwIdleTimeHigh) << 32) | nk->dwIdleTimeLow;
    return static_cast<DWORD>(idle / nk->dwCountsPerMs);
}

// out must have room for three DWORDs; they are left untouched when the function returns 0.
DWORD IPM_GetProfilerData(DWORD* out) {
    const IPROF_INFO& p = prof();
    // Before command 8 there is no window result to hand out.
    if (!(p.idleProfStatus & IPROF_STATUS_INIT)) return 0;
    out[0] = p.curUtilization;
    out[1] = p.idleProfWindowResult;
    out[2] = p.idleProfWindowExtResult;
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.lowProfEvents           %d\r\n", p.lowProfEvents);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.highProfEvents          %d\r\n", p.highProfEvents);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.curUtilization          %d\r\n", p.curUtilization);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfWindowResult    %d\r\n", p.idleProfWindowResult);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfWindowExtResult %d\r\n", p.idleProfWindowExtResult);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfStatus          %d\r\n", p.idleProfStatus);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfWindow.iprofSysintr %d\r\n", p.idleProfWindow.iprofSysintr);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfWindow.windowSizeMs %d\r\n", p.idleProfWindow.windowSizeMs);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfData.startTickCount %d\r\n", p.idleProfData.startTickCount);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfData.startIdleCount %d\r\n", p.idleProfData.startIdleCount);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfData.stopTickCount  %d\r\n", p.idleProfData.stopTickCount);
    NKDbgPrintfW(u"[IPM_PROF]: idleProfInfo.idleProfData.stopIdleCount  %d\r\n\r\n", p.idleProfData.stopIdleCount);
    return 1;
}

// Ends a window: works out utilisation from the idle and tick differences, compares it with the
// thresholds of the current operating point, and starts the next window. The return value is the
// SYSINTR given at init when a change is proposed, otherwise 0.
DWORD IPM_WindowDone() {
    IPROF_INFO& p = prof();
    const IPM_KERNEL_STATE& s = g_IPMKernelState;
    if (!(p.idleProfStatus & IPROF_STATUS_RUNNING)) {
        NKDbgPrintfW(u"[IPM_PROF]: Profiler event happen when idle profiler is disabled\r\n");
    } else {
        NKDbgPrintfW(u"[IPM_PROF]: ************IPM_WindowDone+\r\n\r\n");
        const DWORD stopIdle = IPM_GetIdleTime();
        const DWORD stopTick = OEMGetTickCount();
        // Unsigned differences stay right when a counter wraps: start 0xFFFFFFF0 and stop 0x10
        // give 0x20, or 32 ms.
        const DWORD idle = stopIdle - p.idleProfData.startIdleCount;
        const DWORD ticks = stopTick - p.idleProfData.startTickCount;
        if (ticks == 0) {
            // No millisecond passed: nothing to measure; the last result stands and the
            // window starts again.
            IPM_ResetIdleProfiler();
            NKDbgPrintfW(u"[IPM_PROF]: IPM_WindowDone, SYSINTR value: %d\r\n\r\n", 0);
            NKDbgPrintfW(u"[IPM_PROF]: ************IPM_WindowDone-\r\n\r\n");
            return 0;
        }
        p.idleProfData.stopIdleCount = stopIdle;
        p.idleProfData.stopTickCount = stopTick;
        // Both results are preset for this window. IPROF_RESULT_OK survives only when a raise or
        // lower is proposed; every other outcome overwrites it.
        p.idleProfWindowResult = IPROF_WINDOW_NO_CHANGE;
        p.idleProfWindowExtResult = IPROF_RESULT_OK;
        // Integer division rounds the idle share down, so utilisation leans high: 335 idle of 1000
        // ticks gives 100 - 33 = 67.
        p.curUtilization = 100 - (idle * 100) / ticks;
        NKDbgPrintfW(u"[IPM_PROF]: idleStop %u, idleStart %u, tickStop %u, tickStart %u, utilization %d\r\n", stopIdle,
                     p.idleProfData.startIdleCount, stopTick, p.idleProfData.startTickCount, p.curUtilization);
        bool evaluate = true;
        if (p.curUtilization > 100) {
            // The subtraction above is unsigned: 110 idle of 100 ticks gives 100 - 110, which
            // wraps to a huge value. Such a window counts as fully idle.
            if (idle > ticks) {
                p.curUtilization = 0;
                NKDbgPrintfW(u"[IPM_PROF]: idle time exceeds tick count!!!\r\n");
            } else {
                p.idleProfWindowExtResult = IPROF_RESULT_CPU_OUT_OF_BOUND;
                PXA_LogErrorAt(IPM_PROF_SRC, kLineOutOfBound);
                NKDbgPrintfW(u"[IPM_PROF]: IPROF_RESULT_CPU_OUT_OF_BOUND!!!\r\n");
                evaluate = false;  // no new window until a restart
            }
        }
        if (evaluate) {
            const DWORD cur = s.dwCurrentOP;
            // An operating point outside the table borrows the thresholds of entry 0, so the table
            // is not read past its end.
            const IPM_OP_INFO& op = g_IPMOPTable[cur < IPM_OP_COUNT ? cur : 0];
            // Both comparisons are strict, so a value equal to a threshold is within range. With
            // thresholds 30 and 80, 29 asks for lower, 81 for raise, and 30 to 80 for nothing.
            if (p.curUtilization < op.lowThreshold) {
                if (cur > s.totalMinOP_NoProfilerMinOp) p.idleProfWindowResult = IPROF_WINDOW_LOWER;
                else p.idleProfWindowExtResult = IPROF_RESULT_LOWER_BLOCKED;
            } else if (p.curUtilization > op.highThreshold) {
                if (cur < s.initMaxOP) p.idleProfWindowResult = IPROF_WINDOW_RAISE;
                else p.idleProfWindowExtResult = IPROF_RESULT_HIGHER_BLOCKED;
            } else {
                p.idleProfWindowExtResult = IPROF_RESULT_IN_THRESHOLD;
            }
            NKDbgPrintfW(u"[IPM_PROF]: Current PP   : %d,  CPU Util     : %d\r\n", cur, p.curUtilization);
            NKDbgPrintfW(u"[IPM_PROF]: Low threshold: %d, High threshold: %d\r\n", op.lowThreshold, op.highThreshold);
            NKDbgPrintfW(u"[IPM_PROF]: Idle event result    : %s\r\n", nameOf(kWindowNames, 3, p.idleProfWindowResult));
            NKDbgPrintfW(u"[IPM_PROF]: Idle event ext result: %s\r\n", nameOf(kResultNames, 5, p.idleProfWindowExtResult));
            // Restarted after the logging, so the time spent printing is not measured as part of
            // the next window.
            IPM_ResetIdleProfiler();
        }
    }
    const DWORD sysintr = p.idleProfWindowResult != IPROF_WINDOW_NO_CHANGE ? p.idleProfWindow.iprofSysintr : 0;
    NKDbgPrintfW(u"[IPM_PROF]: IPM_WindowDone, SYSINTR value: %d\r\n\r\n", sysintr);
    NKDbgPrintfW(u"[IPM_PROF]: ************IPM_WindowDone-\r\n\r\n");
    return sysintr;
}

void OALProfInit(DWORD op, DWORD flags) {
    NKDbgPrintfW(u"[profiling] OALProfInit+\r\n");
    g_IPMKernelState.dwCurrentOP = op;
    g_oalProfFlags = flags;
    OALProfClear();
    NKDbgPrintfW(u"[profiling] OALProfInit-\r\n");
}

void OALProfClear() {
    // Totals and stamp are renewed together; with an old stamp, the first accounting would charge
    // time from before the clear.
    FillBytes(&g_oalProfData, 0, sizeof g_oalProfData);
    g_oalProfLastStamp = OALProfStamp();
}

DWORD OALProfStamp() { return PXA_OST_ReadCounter(0); }

// Charges the time since the last stamp to op and stage, so call it when a period ends, with the
// values that held during it. Stamp 1000 and counter 4250 add 3250 counts, 1 ms. A period longer
// than a full counter turn loses whole turns.
void OALProfAccount(DWORD op, DWORD stage) {
    if (!(g_oalProfFlags & OAL_PROF_FLAG_ACCOUNT)) return;
    const DWORD now = OALProfStamp();
    if (op < IPM_OP_COUNT && stage < OAL_PROF_STAGES) g_oalProfData.opStageTime[op][stage] += now - g_oalProfLastStamp;
    // Moves even when op or stage was out of range, so that time is dropped and not charged to the
    // next period.
    g_oalProfLastStamp = now;
}

void OALProfCountIrq(DWORD source) {
    if (!(g_oalProfFlags & OAL_PROF_FLAG_ACCOUNT) || source >= OAL_PROF_IRQS) return;
    g_oalProfData.irqCount[source] += 1;
}

// Each set bit counts on its own: mask 0x5 adds one to wakeCount[0] and one to wakeCount[2].
void OALProfCountWake(DWORD mask) {
    if (!(g_oalProfFlags & OAL_PROF_FLAG_ACCOUNT)) return;
    for (DWORD b = 0; b < OAL_PROF_WAKE_BITS; ++b)
        if (mask & (1u << b)) g_oalProfData.wakeCount[b] += 1;
}

// Not gated by OAL_PROF_FLAG_ACCOUNT, so the idle count and longest idle are kept even with
// accounting off.
void OALProfIdleDone(DWORD counts) {
    if (counts > g_oalProfData.idleMax) g_oalProfData.idleMax = counts;
    g_oalProfData.idleCount += 1;
}

// out must hold sizeof(OAL_PROF_DATA), 656 bytes. The copy is taken before the accounting below,
// so its stage times reach only to the last stamp.
void OALProfSnapshot(void* out) {
    CopyBytes(out, &g_oalProfData, sizeof g_oalProfData);
    // The running period so far goes to the next snapshot, through the same flag-gated
    // accounting as every other period: with accounting off the totals stay 0.
    OALProfAccount(g_IPMKernelState.dwCurrentOP, 0);
    // These two cover the interval between snapshots; stage times, interrupt counts and wake
    // counts keep growing until OALProfClear.
    g_oalProfData.idleMax = 0;
    g_oalProfData.idleCount = 0;
}

// Keeps the flags and the current operating point, which OALProfInit would replace.
void OALProfReset() { OALProfClear(); }

}  // extern "C"
