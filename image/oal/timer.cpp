// System tick, idle entry and performance counter.
//
// Accounting: every programmed period is described by periodMs (whole milliseconds) and
// periodFracCounts (the counts below a millisecond), so that periodMs x countsPerMs +
// periodFracCounts = periodCounts, the distance from the last tick to the match. The tick
// adds periodMs to the kernel's counter and carries the remainder, so at every tick
//     elapsed counts = countsPerMs x millisecond counter + carried counts (0..countsPerMs)
// and the counter never runs ahead of the timer.
//
// OALTimerSetNextMatch must not be interrupted by the tick: it runs in the tick itself,
// at start-up before interrupts are on, and from OEMUpdateRescheduleTime, which the kernel
// calls with interrupts off. A tick counted meanwhile is a broken rule: "time-err" and a
// halt. The readers take no lock; they re-read until the tick did not change what they read.
#include "oal/timer.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "oal/globals.h"
#include "oal/intr.h"
#include "power/ipm_dfm.h"
#include "power/ipm_prof.h"
#include "soc/intc.h"
#include "soc/ost.h"

namespace {

volatile NKGLOBAL* nk() { return g_pNKGlobal; }

DWORD counter() { return PXA_OST_ReadCounter(0); }

}  // namespace

extern "C" {

constinit volatile OAL_TIMER_STATE g_oalTimer = {};
constinit volatile DWORD g_oalLastTickCount = 0;
constinit volatile DWORD g_oalFracCounts = 0;
constinit volatile DWORD g_oalPeriodFracCounts = 0;
constinit volatile DWORD g_oalProfileInterval = 0;
constinit volatile DWORD g_oalNextProfileCount = 0;

BOOL OALTimerInit(DWORD msPerTick, DWORD countsPerMs, DWORD margin) {
    volatile OAL_TIMER_STATE& t = g_oalTimer;
    t.countsPerMs = countsPerMs;
    t.margin = margin;
    t.maxPeriodMs = OAL_TIMER_MAX_PERIOD_MS;
    t.msPerTick = msPerTick;
    t.countsPerTick = msPerTick * countsPerMs;
    t.periodCounts = msPerTick * countsPerMs;
    t.periodMs = msPerTick;
    t.curCountsLow = 0;
    t.curCountsHigh = 0;

    nk()->dwCountsPerMs = countsPerMs;
    nk()->dwIdleTimeLow = 0;
    nk()->dwIdleTimeHigh = 0;

    g_OEMGlobal.pfnUpdateReschedTime = OEMUpdateRescheduleTime;
    g_OEMGlobal.pfnQueryPerfFreq = OEMQueryPerformanceFrequency;
    g_OEMGlobal.pfnQueryPerfCounter = OEMQueryPerformanceCounter;

    PXA_OST_Init();
    PXA_OST_Start();
    const DWORD start = counter();
    OALTimerSetNextMatch(t.maxPeriodMs);  // the last tick is still 0 here
    PXA_OST_EnableMatchIntr(OAL_TIMER_CHANNEL);
    OALIntrStaticTranslate(SYSINTR_RESCHED, PXA_IRQ_INTC_AP_TMR1);
    PXA_INTCEnableSource(PXA_IRQ_INTC_AP_TMR1, TRUE);
    g_oalLastTickCount = start;
    return TRUE;
}

void OALTimerSetNextMatch(DWORD reschedTime) {
    volatile OAL_TIMER_STATE& t = g_oalTimer;
    const DWORD cur = nk()->dwCurMSec;
    const DWORD cpm = t.countsPerMs;
    INT32 d = static_cast<INT32>(reschedTime - cur);
    if (d < 0) d = 0;
    else if (static_cast<DWORD>(d) > t.maxPeriodMs) d = static_cast<INT32>(t.maxPeriodMs);
    const DWORD last = g_oalLastTickCount;
    DWORD counts = static_cast<DWORD>(d) * cpm;
    DWORD match = last + counts;
    DWORD frac = 0;
    const DWORD now = counter();

    // A match moved away from the whole-millisecond point (an earlier profiler sample, or
    // a reschedule time too close to now) describes its own period: whole milliseconds and
    // the remainder are taken from the distance to the match.
    bool moved = false;
    if (g_oalProfileInterval != 0 && static_cast<INT32>(g_oalNextProfileCount - match) < 0) {
        match = g_oalNextProfileCount;
        moved = true;
    }
    if (static_cast<INT32>((now + t.margin) - match) > 0) {
        match = now + t.margin;
        moved = true;
    }
    if (moved) {
        counts = match - last;
        if (counts < cpm) {
            d = 0;
            frac = counts;
        } else if (counts < 2 * cpm) {
            d = 1;
            frac = counts - cpm;
        } else {
            d = static_cast<INT32>(counts / cpm);
            frac = counts - static_cast<DWORD>(d) * cpm;
        }
    }

    PXA_OST_SetTimer(OAL_TIMER_CHANNEL, match);
    t.periodMs = static_cast<DWORD>(d);
    t.periodCounts = counts;
    g_oalPeriodFracCounts = frac;  // 0 unless the match was moved

    if (nk()->dwCurMSec != cur) {
        NKDbgPrintfW(u"time-err\r\n");
        hal::halt("time-err: a tick was counted while the next match was programmed");
    }
}

DWORD OALTimerIntrHandler(DWORD pc) {
    volatile OAL_TIMER_STATE& t = g_oalTimer;
    const DWORD last = PXA_OST_ReadMatch(OAL_TIMER_CHANNEL);
    g_oalLastTickCount = last;
    if (g_oalProfileInterval != 0 && static_cast<INT32>(g_oalNextProfileCount - last) <= 0) {
        ProfilerHit(pc);
        g_oalNextProfileCount = last + g_oalProfileInterval;
    }
    DWORD frac = g_oalFracCounts + g_oalPeriodFracCounts;
    g_oalPeriodFracCounts = 0;
    DWORD ms = nk()->dwCurMSec;
    if (frac > t.countsPerMs) {
        ms += 1;
        frac -= t.countsPerMs;
    }
    g_oalFracCounts = frac;
    ms += t.periodMs;
    nk()->dwCurMSec = ms;
    const DWORD low = t.curCountsLow;
    const DWORD newLow = low + t.periodCounts;
    if (newLow < low) t.curCountsHigh = t.curCountsHigh + 1;
    t.curCountsLow = newLow;

    const DWORD resched = nk()->dwReschedTime;
    if (static_cast<INT32>(ms - resched) < 0) OALTimerSetNextMatch(resched);
    else OALTimerSetNextMatch(ms + t.maxPeriodMs);
    return SYSINTR_RESCHED;
}

DWORD OALTimerCountsSinceTick() {
    DWORD last, now;
    do {
        last = g_oalLastTickCount;
        now = counter();
    } while (last != g_oalLastTickCount);
    return now - last;
}

void OEMUpdateRescheduleTime(DWORD reschedTime) {
    volatile OAL_TIMER_STATE& t = g_oalTimer;
    const DWORD cur = nk()->dwCurMSec;
    if (reschedTime == cur + t.periodMs) return;  // the programmed match already ends there
    const INT32 left = static_cast<INT32>(t.periodCounts - OALTimerCountsSinceTick());
    // With less than a millisecond left the coming tick reschedules anyway.
    if ((nk()->dwCurMSec == cur && left >= static_cast<INT32>(t.countsPerMs)) || left < 0)
        OALTimerSetNextMatch(reschedTime);
}

DWORD OEMGetTickCount() {
    // The remainder the ticks carried belongs to the time since the start too: without it a
    // read with interrupts off, past a match not yet taken, would count a millisecond that
    // the tick then carries, and the count would step back. The tick writes the last tick
    // first, then the remainder and the counter, so a read is consistent when neither the
    // last tick nor the counter changed around it.
    DWORD last, ms, frac, now;
    do {
        last = g_oalLastTickCount;
        ms = nk()->dwCurMSec;
        frac = g_oalFracCounts;
        now = counter();
    } while (last != g_oalLastTickCount || ms != nk()->dwCurMSec);
    return ms + (frac + (now - last)) / g_oalTimer.countsPerMs;
}

BOOL OEMQueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    volatile OAL_TIMER_STATE& t = g_oalTimer;
    DWORD high, low, since;
    do {
        high = t.curCountsHigh;
        low = t.curCountsLow;
        since = OALTimerCountsSinceTick();
    } while (high != t.curCountsHigh || low != t.curCountsLow);
    const UINT64 v = ((static_cast<UINT64>(high) << 32) | low) + since;
    count->u.LowPart = static_cast<DWORD>(v);
    count->u.HighPart = static_cast<LONG>(v >> 32);
    return TRUE;
}

BOOL OEMQueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->u.HighPart = 0;
    frequency->u.LowPart = g_oalTimer.countsPerMs * 1000;
    return TRUE;
}

void OEMIdle(DWORD) {
    volatile OAL_TIMER_STATE& t = g_oalTimer;
    const bool longIdle = static_cast<INT32>(nk()->dwReschedTime - nk()->dwCurMSec) > 1000;
    if (longIdle) IPM_SuspendIdleProfiler();
    const DWORD ms0 = nk()->dwCurMSec;
    const DWORD c0 = OALTimerCountsSinceTick();
    DWORD c1 = t.periodCounts;
    OALCpuIdle();
    // When the tick itself ended the idle, the idle ran to that tick: the old period's end.
    if (nk()->dwCurMSec == ms0) c1 = OALTimerCountsSinceTick();
    DWORD idle = c1 - c0;
    if (static_cast<INT32>(idle) < 0) idle = 0;
    const DWORD low = nk()->dwIdleTimeLow;
    const DWORD newLow = low + idle;
    if (newLow < low) nk()->dwIdleTimeHigh = nk()->dwIdleTimeHigh + 1;
    nk()->dwIdleTimeLow = newLow;
    OALProfIdleDone(idle);
    if (longIdle) IPM_ResetIdleProfiler();
}

void OEMProfileTimerEnable(DWORD intervalUs) {
    g_oalProfileInterval = (intervalUs * 325) / 100;
    g_oalNextProfileCount = counter() + g_oalProfileInterval;
}

void OEMProfileTimerDisable() { g_oalProfileInterval = 0; }

}  // extern "C"
