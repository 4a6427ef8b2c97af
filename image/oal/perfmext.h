// The performance-monitor IOCTLs: a kernel-mode monitor extension opens a session and gets a
// descriptor with the board's clock figures, the OS-timer block and the callbacks it counts
// and samples with (OS timer 1 and its matches), then closes it again.
#pragma once
#include <cstddef>

#include "oal_types.h"

inline constexpr DWORD OAL_PERF_RECORD_BYTES = 0x88;
inline constexpr DWORD OAL_PERF_SLOTS = 256;
inline constexpr DWORD OAL_PERF_CLEARABLE_SLOTS = 200;
inline constexpr DWORD OAL_PERF_TIMER_SOURCE = 15;     // reported in mode 0
inline constexpr DWORD OAL_PERF_TIMER_SUBSOURCE = 0x43;  // any other mode
inline constexpr DWORD OAL_PERF_SPLIT_FLAG = 0x10000;    // source flag: the timer split in sub-sources

// The descriptor's words 2-33 (offsets 0x08-0x87 of the output record).
struct OAL_PERF_DESCRIPTOR {
    DWORD mainId, chipId, zero10, osc, maxCore, coreHz;
    DWORD clk20, clk24, clk28, clk2C, clk30, clk34, val38, val3C, val40, val44, val48, val4C;
    DWORD timerIrq, ostPa, ostVa;
    DWORD readCounter, setTimer, slot, print, readKData, currentProcess, currentThread, slotB8, apClock;
    DWORD zero80, zero84;
};
static_assert(sizeof(OAL_PERF_DESCRIPTOR) == OAL_PERF_RECORD_BYTES - 8);
static_assert(offsetof(OAL_PERF_DESCRIPTOR, timerIrq) == 0x50 - 8);
static_assert(offsetof(OAL_PERF_DESCRIPTOR, readCounter) == 0x5C - 8);
static_assert(offsetof(OAL_PERF_DESCRIPTOR, apClock) == 0x7C - 8);

extern "C" {
extern DWORD g_PerfSessionFlag;
extern DWORD g_PerfSlots[OAL_PERF_SLOTS];

BOOL OALIOCtl_PERFMEXT(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

DWORD OALPerfReadCounter();
void OALPerfSetTimer(DWORD matchIndex, DWORD counts);
DWORD OALPerfSlot(DWORD index, DWORD clear);
DWORD OALPerfReadKData(DWORD offset);
DWORD OALPerfCurrentProcess();
DWORD OALGetCurrentThreadId();
}
