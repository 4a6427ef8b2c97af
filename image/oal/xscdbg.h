// Trace extension: the thread it watches and the routines the coprocessor hooks call when
// that thread is switched out and back in.
#pragma once
#include "oal_types.h"

extern "C" {
extern DWORD g_TraceWatchedThread;  // 0xFFFFFFFF: no thread watched
extern DWORD g_TraceStartCount;     // provisional: requests seen until the capture exists
extern DWORD g_TraceStopCount;
void XSCDBG_StartTrace(DWORD arg);
void XSCDBG_StopTrace(DWORD arg);
}
