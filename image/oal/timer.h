// The variable system tick on OS-timer counter 0 (match 0), the kernel's tick count,
// performance counter, reschedule-time update, profiler timer and idle entry.
//
// The tick does not interrupt every millisecond: match 0 is programmed for the kernel's
// next reschedule time (at most maxPeriodMs ahead), and each match advances the kernel's
// millisecond counter by the whole milliseconds that passed; the counts below a
// millisecond are carried until they make one.
#pragma once
#include <cstddef>

#include "oal_types.h"

struct OAL_TIMER_STATE {
    DWORD countsPerMs;    // timer counts per millisecond
    DWORD margin;         // least distance, in counts, between now and a programmed match
    DWORD maxPeriodMs;    // longest tick period
    DWORD msPerTick;      // nominal tick
    DWORD countsPerTick;  // msPerTick x countsPerMs
    DWORD periodMs;       // whole milliseconds the programmed period adds to the counter
    DWORD periodCounts;   // timer counts of the programmed period
    DWORD curCountsLow;   // timer counts from the start to the last tick (64 bits,
    DWORD curCountsHigh;  // in two halves read apart by the lock-free readers)
};
static_assert(sizeof(OAL_TIMER_STATE) == 36);
static_assert(offsetof(OAL_TIMER_STATE, periodCounts) == 24);
static_assert(offsetof(OAL_TIMER_STATE, curCountsLow) == 28);

inline constexpr DWORD OAL_TIMER_MAX_PERIOD_MS = 1000;
inline constexpr DWORD OAL_TIMER_CHANNEL = 0;  // OS-timer match index of the tick

extern "C" {
extern volatile OAL_TIMER_STATE g_oalTimer;
extern volatile DWORD g_oalLastTickCount;     // counter 0 at the last tick (the match that fired)
extern volatile DWORD g_oalFracCounts;        // counts accumulated below one millisecond
extern volatile DWORD g_oalPeriodFracCounts;  // counts below one millisecond in the programmed period
extern volatile DWORD g_oalProfileInterval;   // profiler interval in counts, 0 = off
extern volatile DWORD g_oalNextProfileCount;  // counter 0 when the next profiler sample is due

BOOL OALTimerInit(DWORD msPerTick, DWORD countsPerMs, DWORD margin);
DWORD OALTimerIntrHandler(DWORD pc);
void OALTimerSetNextMatch(DWORD reschedTime);
DWORD OALTimerCountsSinceTick();
void OEMUpdateRescheduleTime(DWORD reschedTime);
DWORD OEMGetTickCount();
BOOL OEMQueryPerformanceCounter(LARGE_INTEGER* count);
BOOL OEMQueryPerformanceFrequency(LARGE_INTEGER* frequency);
void OEMIdle(DWORD idleParam);
void OEMProfileTimerEnable(DWORD intervalUs);
void OEMProfileTimerDisable();
}
