// provisional: the trace extension's capture is not in this image yet. No thread is
// watched until its IOCTLs exist, and starting or stopping the capture only counts the
// requests; the watched-thread word and both entry points keep their final form.
#include "oal/xscdbg.h"

extern "C" {
DWORD g_TraceWatchedThread = 0xFFFFFFFF;
DWORD g_TraceStartCount = 0;
DWORD g_TraceStopCount = 0;
void XSCDBG_StartTrace(DWORD) { ++g_TraceStartCount; }
void XSCDBG_StopTrace(DWORD) { ++g_TraceStopCount; }
}
