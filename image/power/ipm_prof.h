// The idle profiler (IPMIProf), which measures CPU utilisation over fixed windows of OS-timer
// match 7 and proposes a faster or slower operating point, and power profiling (OALProf),
// which accumulates per operating point the time spent running and in each idle level.
#pragma once
#include <cstddef>

#include "oal_types.h"
#include "power/ipm.h"

struct IPROF_WINDOW_INFO {
    DWORD iprofSysintr;
    DWORD windowSizeMs;
};
struct IPROF_DATA {
    DWORD startTickCount;
    DWORD startIdleCount;
    DWORD stopTickCount;
    DWORD stopIdleCount;
};
struct IPROF_INFO {
    DWORD lowProfEvents;
    DWORD highProfEvents;
    DWORD curUtilization;
    DWORD idleProfWindowResult;
    DWORD idleProfWindowExtResult;
    DWORD idleProfStatus;
    IPROF_WINDOW_INFO idleProfWindow;
    IPROF_DATA idleProfData;
};
static_assert(sizeof(IPROF_INFO) == 48);

// idleProfStatus bits.
inline constexpr DWORD IPROF_STATUS_INIT = 0x1;
inline constexpr DWORD IPROF_STATUS_RUNNING = 0x2;

// Window results and their detail.
inline constexpr DWORD IPROF_WINDOW_NO_CHANGE = 0;
inline constexpr DWORD IPROF_WINDOW_RAISE = 1;
inline constexpr DWORD IPROF_WINDOW_LOWER = 2;
inline constexpr DWORD IPROF_RESULT_OK = 0;
inline constexpr DWORD IPROF_RESULT_CPU_OUT_OF_BOUND = 1;
inline constexpr DWORD IPROF_RESULT_LOWER_BLOCKED = 2;
inline constexpr DWORD IPROF_RESULT_HIGHER_BLOCKED = 3;
inline constexpr DWORD IPROF_RESULT_IN_THRESHOLD = 4;

inline constexpr DWORD IPROF_WINDOW_MATCH = 7;  // OS-timer match index of the window
inline constexpr DWORD IPROF_SOURCE = 15;       // its interrupt-controller source

// Power-profiling stages: 0 running, 1..4 idle levels 0..3.
inline constexpr DWORD OAL_PROF_STAGES = 5;
inline constexpr DWORD OAL_PROF_IRQS = 70;
inline constexpr DWORD OAL_PROF_WAKE_BITS = 32;

struct OAL_PROF_DATA {
    UINT64 opStageTime[IPM_OP_COUNT][OAL_PROF_STAGES];  // OS-timer counter-0 counts
    DWORD irqCount[OAL_PROF_IRQS];
    DWORD wakeCount[OAL_PROF_WAKE_BITS];
    DWORD idleCount;
    DWORD idleMax;
};
static_assert(sizeof(OAL_PROF_DATA) == 656);
static_assert(offsetof(OAL_PROF_DATA, irqCount) == 0x0F0);
static_assert(offsetof(OAL_PROF_DATA, wakeCount) == 0x208);
static_assert(offsetof(OAL_PROF_DATA, idleCount) == 0x288);
static_assert(offsetof(OAL_PROF_DATA, idleMax) == 0x28C);

inline constexpr DWORD OAL_PROF_FLAG_ACCOUNT = 0x1;

extern "C" {
extern IPROF_INFO idleProfInfo;
extern OAL_PROF_DATA g_oalProfData;
extern DWORD g_oalProfFlags;
extern DWORD g_oalProfLastStamp;

DWORD IPM_InitIdleProfiler(DWORD windowMs, DWORD sysIntr);
DWORD IPM_StartIdleProfiler();
DWORD IPM_StopIdleProfiler();
DWORD IPM_ResetIdleProfiler();
DWORD IPM_SuspendIdleProfiler();
DWORD IPM_GetIdleTime();
DWORD IPM_GetProfilerData(DWORD* out);
DWORD IPM_WindowDone();
// OS-timer counts of a window of windowMs milliseconds.
DWORD IPM_WindowCounts(DWORD windowMs);

void OALProfInit(DWORD op, DWORD flags);
void OALProfClear();
DWORD OALProfStamp();
void OALProfAccount(DWORD op, DWORD stage);
void OALProfCountIrq(DWORD source);
void OALProfCountWake(DWORD mask);
void OALProfIdleDone(DWORD counts);
void OALProfSnapshot(void* out);
void OALProfReset();
}

inline constexpr const WCHAR* IPM_PROF_SRC = u"IPMIProf";
