// Trace extension: a debugger on the device follows one thread with the core's trace buffer
// (coprocessor 14). While the watched thread runs the buffer records its branches; each time
// the 256-byte buffer fills, the debug exception (through the kernel's data-abort vector)
// copies it with the two checkpoint registers into a ring of records in kernel memory. The
// IOCTLs start and stop the capture, choose the watched thread, read and write its saved
// iWMMXt registers, run coprocessor register transfers, read the live trace buffer and the
// ring. The coprocessor hooks of the thread switch stop the trace when the watched thread is
// switched out and restart it when it comes back.
#pragma once
#include <cstddef>

#include "oal_types.h"

// The capture's descriptor; its kernel address is what the debugger reads the ring through.
struct XSCDBG_DESC {
    DWORD base;     // start of the record buffer
    DWORD oldest;   // the oldest record
    DWORD next;     // where the next record goes
    DWORD size;     // bytes in the buffer
    DWORD state;    // XSCDBG_STATE_*
    DWORD reserved[3];
    DWORD prevDataAbort;  // the kernel's data-abort handler the hook passes other aborts to
    DWORD restartArg;     // the argument of the last trace restart
};
static_assert(sizeof(XSCDBG_DESC) == 40);
static_assert(offsetof(XSCDBG_DESC, state) == 0x10);
static_assert(offsetof(XSCDBG_DESC, prevDataAbort) == 0x20);
static_assert(offsetof(XSCDBG_DESC, restartArg) == 0x24);

// One full trace buffer: the checkpoint registers and the 256 bytes, oldest first.
struct XSCDBG_RECORD {
    DWORD reserved;
    DWORD checkpoint0;
    DWORD checkpoint1;
    BYTE trace[256];
};
static_assert(sizeof(XSCDBG_RECORD) == 268);
static_assert(offsetof(XSCDBG_RECORD, trace) == 12);

inline constexpr DWORD XSCDBG_STATE_CAPTURING = 1;  // the data-abort hook is installed
inline constexpr DWORD XSCDBG_STATE_STOPPED = 2;
inline constexpr DWORD XSCDBG_RING_BYTES = 0x14F0;  // 20 records
inline constexpr DWORD XSCDBG_READ_TRACE_BYTES = 0x108;  // checkpoints and the 256 bytes
inline constexpr DWORD XSCDBG_REGISTER_COUNT = 22;
inline constexpr DWORD XSCDBG_NO_THREAD = 0xFFFFFFFF;

// The debug unit (CP14 op1 0, CRm 0, op2 0): c10 debug control, c11 trace buffer, c12 and
// c13 checkpoints. Debug control: bit 31 global enable, bit 1 fill-once, bit 0 trace enable,
// bits 4..2 the method of entry (0x18: trace buffer full).
inline constexpr DWORD XSCDBG_DCSR_GE = 0x80000000u;
inline constexpr DWORD XSCDBG_DCSR_FILL_ONCE = 0x2;
inline constexpr DWORD XSCDBG_DCSR_TRACE = 0x1;
inline constexpr DWORD XSCDBG_DCSR_MOE = 0x1C;
inline constexpr DWORD XSCDBG_MOE_BUFFER_FULL = 0x18;
inline constexpr DWORD XSCDBG_FSR_DEBUG_EVENT = 0x200;  // CP15 c5: the abort is a debug event

extern "C" {
extern XSCDBG_DESC g_XscDbgDesc;
extern BYTE g_OALTraceBuffer[XSCDBG_RING_BYTES];  // the record ring OEMInit hands over
extern DWORD g_TraceWatchedThread;                // XSCDBG_NO_THREAD: none
extern DWORD g_TraceWatchedThreadTag;             // stored with it by the same request

void XSCDBG_Init(LPBYTE buffer, DWORD size);
void XSCDBG_StartTrace(DWORD arg);
void XSCDBG_StopTrace(DWORD arg);
BOOL OALIoCtlXscDbg(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

// One-instruction routines around the debug unit.
void XSCDBG_TraceEnable();
void XSCDBG_TraceDisable();
void XSCDBG_TraceFillOnce();
DWORD XSCDBG_ReadTraceByte();
// The checkpoints into d[0], d[1] and the 256 trace bytes from d + 8 (264 bytes), with the
// trace held off meanwhile.
void XSCDBG_ReadTrace(DWORD* d);
// Runs the coprocessor register transfer `insn` with r0 = *r0, r1 = *r1 and stores the two
// registers back. FALSE, nothing run, for a word that is not one of the transfers the
// trace IOCTLs allow (XSCDBG_CoprocInsnAllowed).
BOOL XSCDBG_ExecCoprocInsn(DWORD insn, DWORD* r0, DWORD* r1);
BOOL XSCDBG_CoprocInsnAllowed(DWORD insn);

// The data-abort vector while capturing (an exception entry on the board, xscdbg_abort.S):
// a trace-buffer-full debug event becomes a record, every other abort goes on to the
// kernel's handler.
void XSCDBG_DataAbortHook();
// The hook's work for a full trace buffer: a record into the ring when it holds a
// user-mode branch target, then the trace enabled again.
void XSCDBG_CaptureRecord();
}
