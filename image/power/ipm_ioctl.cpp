// The IPM and power-profiling IOCTLs. Caller buffers are reached only through guarded
// copies with interrupts on; the IPM operations then work on kernel copies, so an access
// fault can never leave interrupts disabled. Both handlers run inside the IOCTL
// dispatcher's critical section once POSTINIT has created it.
#include "power/ipm_ioctl.h"

#include "lib/caller_copy.h"
#include "nkservices.h"
#include "oal/dbgzones.h"
#include "oal/intr.h"
#include "oal/ioctl.h"
#include "power/ipm.h"
#include "power/ipm_prof.h"
#include "soc/soc_log.h"

namespace {

constexpr int kLineInitProfiler = 1583;
constexpr DWORD kCommandCount = 13;
// SYSINTRs below this are the kernel's own answers (none, the tick, break, chain ...), not
// events it can signal.
constexpr DWORD kFirstDeviceSysIntr = 8;

// Bytes of input each command reads (the command word, word 1, word 2).
constexpr BYTE kInBytes[kCommandCount] = {4, 4, 8, 4, 12, 8, 12, 12, 12, 4, 8, 4, 4};
// Bytes of output each command writes.
constexpr WORD kOutBytes[kCommandCount] = {4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, sizeof(IPM_KERNEL_STATE), 4};

alignas(4) constinit BYTE s_stateCopy[sizeof(IPM_KERNEL_STATE)] = {};
alignas(8) constinit BYTE s_profCopy[sizeof(OAL_PROF_DATA)] = {};

// The caller's output word can be written: it is written back with what it holds.
bool outWritable(void* out) {
    DWORD v;
    return CallerLoadWord(v, out) && CallerStoreWord(out, v);
}

// Copies a caller's UTF-16 name: at most one character more than the library keeps, so that
// a longer name still tells itself apart from its shortened stored copy.
bool copyName(WCHAR (&name)[IPM_NAME_MAX + 2], const WCHAR* from) {
    DWORD i = 0;
    for (; i <= IPM_NAME_MAX; ++i) {
        WCHAR c;
        if (!CallerCopyIn(&c, from + i, sizeof c)) return false;
        name[i] = c;
        if (c == 0) return true;
    }
    name[i] = 0;
    return true;
}

BOOL faultResult() {
    SetLastError(ERROR_INVALID_PARAMETER);
    NKDbgPrintfW(u"[IPM]: OALIOCtlIPM: exception, invalid parameter!!!\r\n");
    return FALSE;
}

BOOL profInvalid() {
    SetLastError(ERROR_INVALID_PARAMETER);
    if (zoneOn(ZONE_BIT_WARNING)) NKDbgPrintfW(u"[Profiling] WARN: PROFILING_SNAPSHOT: Invalid parameter\r\n");
    return FALSE;
}

}  // namespace

extern "C" {

BOOL OALIOCtlIPM(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    if (!pOutSize) return FALSE;
    if (!OALIoCtlReturnSize(pOutSize, 0)) return faultResult();
    if (!in || inSize < 4) return FALSE;
    DWORD rec[3] = {};
    if (!CallerCopyIn(rec, in, inSize < 12 ? inSize & ~3u : 12)) return faultResult();
    const DWORD cmd = rec[0];
    if (cmd >= kCommandCount) {
        NKDbgPrintfW(u"[IPM]: OALIOCtlIPM: Unsupported Kernel IOCTL!\r\n");
        SetLastError(ERROR_NOT_SUPPORTED);  // an unknown command is not done, so not success
        return FALSE;
    }
    if (inSize < kInBytes[cmd]) return FALSE;
    if (kOutBytes[cmd] && (!out || outSize < kOutBytes[cmd])) return faultResult();
    const DWORD w1 = rec[1], w2 = rec[2];
    DWORD status = IPM_STATUS_SUCCESS;
    DWORD v = 0;
    switch (cmd) {
        case 0:
            status = IPM_K_GetEBOOTCfg(&v);
            if (!CallerStoreWord(out, v)) return faultResult();
            break;
        case 1:
            status = IPM_K_GetMemPhyAddr(&v);
            if (!CallerStoreWord(out, v)) return faultResult();
            break;
        case 2: {
            // The name is copied here, with interrupts on: registration runs with them off.
            WCHAR name[IPM_NAME_MAX + 2];
            if (!copyName(name, reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(w1)))) return faultResult();
            // An empty name would take a slot that reads as free and that nothing frees again.
            if (name[0] == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // The identifier must reach the caller: a registration it never learns of keeps a slot.
            if (!outWritable(out)) return faultResult();
            status = IPM_K_Register(name, &v);
            if (!CallerStoreWord(out, v)) return faultResult();
            break;
        }
        case 3:
            if (!CallerLoadWord(v, out)) return faultResult();
            // The cleared identifier must reach the caller before the client goes.
            if (!CallerStoreWord(out, v)) return faultResult();
            status = IPM_K_DeRegister(&v);
            if (!CallerStoreWord(out, v)) return faultResult();
            break;
        case 4: status = IPM_K_SetMinOP(w2, w1); break;
        case 5: status = IPM_K_RelMinOP(w1); break;
        case 6: status = IPM_K_FCSBlock(w2, w1); break;
        case 7: status = IPM_K_FCSRelease(w2, w1); break;
        case 8:
            // A window of 0 ms would end before it starts and measure nothing; the window's
            // interrupt returns the SYSINTR to the kernel, so it must be one the kernel signals.
            if (w1 == 0 || w2 < kFirstDeviceSysIntr || w2 >= SYSINTR_COUNT) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            if (!IPM_InitIdleProfiler(w1, w2)) {
                PXA_LogErrorAt(OAL_IOCTL_SOURCE, kLineInitProfiler);
                NKDbgPrintfW(u"[IPM]: OALIOCtlIPM:  IPM_InitIdleProfiler() failed!\r\n");
                return FALSE;
            }
            return TRUE;
        case 9: status = IPM_K_IdleProfilerHandler(); break;
        case 10: status = IPM_K_ChangeOP(w1); break;
        case 11:
            status = IPM_K_DbgGetKernelState(s_stateCopy);
            if (status == IPM_STATUS_SUCCESS) {
                if (!CallerCopyOut(out, s_stateCopy, sizeof s_stateCopy)) return faultResult();
                if (!OALIoCtlReturnSize(pOutSize, sizeof s_stateCopy)) return faultResult();
            }
            break;
        case 12:
            status = IPM_K_DbgGetCPUUtilize(&v);
            if (status == IPM_STATUS_SUCCESS) {
                if (!CallerStoreWord(out, v)) return faultResult();
                if (!OALIoCtlReturnSize(pOutSize, 4)) return faultResult();
            }
            break;
        default: break;
    }
    return status == IPM_STATUS_SUCCESS ? TRUE : FALSE;
}

BOOL OALIoCtlSystemProf(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    NKDbgPrintfW(u"[Profiling] OALIoCtlProfCapture\r\n");
    if (!in || inSize < 4) return profInvalid();  // never read the 4-byte command past a shorter input
    DWORD cmd;
    if (!CallerLoadWord(cmd, in)) return profInvalid();
    if (cmd == 0) {
        if (!out || outSize != sizeof(OAL_PROF_DATA)) return profInvalid();
        // The buffer is tried first: a snapshot clears the idle counters it reports.
        if (!CallerCopyOut(out, &g_oalProfData, sizeof(OAL_PROF_DATA))) return profInvalid();
        OALProfSnapshot(s_profCopy);
        if (!CallerCopyOut(out, s_profCopy, sizeof s_profCopy)) return profInvalid();
        if (!OALIoCtlReturnSize(pOutSize, sizeof(OAL_PROF_DATA))) return profInvalid();
        return TRUE;
    }
    if (cmd == 1) {
        OALProfReset();
        return TRUE;
    }
    NKDbgPrintfW(u"[Profiling] OALIoCtlSystemProf:  Unsupported Kernel IOCTL\r\n");
    return FALSE;
}

}  // extern "C"
