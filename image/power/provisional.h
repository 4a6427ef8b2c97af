// provisional: the power-management services the idle entry and the idle-profiler
// interrupt call. The idle step only waits for an interrupt and the profiler calls do
// nothing until the power-management library, the idle step and the idle profiler exist;
// their real forms replace provisional.cpp and this header.
#pragma once
#include "oal_types.h"

extern "C" {
void OALCpuIdle();               // the board's idle step
DWORD IPM_SuspendIdleProfiler(); // 1 when a window timer was stopped
DWORD IPM_ResetIdleProfiler();   // 1 when a new window was started
DWORD IPM_WindowDone();          // SYSINTR to signal at the end of a profiler window, or 0
void OALProfIdleDone(DWORD idleCounts);
}
