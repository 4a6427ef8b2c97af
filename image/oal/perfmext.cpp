// The performance-monitor session IOCTLs and the callbacks the monitor extension is handed.
// The caller's records are reached only through the kernel's guarded copy; the session is
// taken by an atomic exchange and given back when the descriptor cannot reach the caller.
#include "oal/perfmext.h"

#include "hal/hal.h"
#include "lib/address.h"
#include "lib/caller_copy.h"
#include "nkservices.h"
#include "oal/globals.h"
#include "oal/ioctl.h"
#include "oal/startup.h"
#include "oal_ioctl.h"
#include "soc/intc.h"
#include "soc/ost.h"
#include "soc/regctx.h"
#include "soc/rtctx.h"
#include "soc/soc_log.h"

namespace {

constexpr int kLineInvalid = 1830, kLineInUse = 1836;
constexpr DWORD kOstPa = 0xD4014000;
constexpr DWORD kKDataBytes = 0x100;  // the part of the kernel data page this kernel defines

}  // namespace

extern "C" {

constinit DWORD g_PerfSessionFlag = 0;
constinit DWORD g_PerfSlots[OAL_PERF_SLOTS] = {};

DWORD OALPerfReadCounter() { return PXA_OST_ReadCounter(1); }

void OALPerfSetTimer(DWORD matchIndex, DWORD counts) {
    if (counts > 0) PXA_OST_SetTimerRelative(matchIndex, counts);
    else PXA_OST_DisableTimer(matchIndex);
}

DWORD OALPerfSlot(DWORD index, DWORD clear) {
    if (index >= OAL_PERF_SLOTS) return 0;
    if (clear && index < OAL_PERF_CLEARABLE_SLOTS)
        return static_cast<DWORD>(InterlockedExchange(reinterpret_cast<volatile LONG*>(&g_PerfSlots[index]), 0));
    return g_PerfSlots[index];
}

DWORD OALPerfReadKData(DWORD offset) { return offset < kKDataBytes ? OALKDataPage()[offset / 4] : 0; }
DWORD OALPerfCurrentProcess() { return OALKDataPage()[KDATA_CURPROCESS]; }
DWORD OALGetCurrentThreadId() { return OALKDataPage()[KDATA_CURTHREAD]; }

BOOL OALIOCtl_PERFMEXT(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD) {
    if (code == IOCTL_PERFMEXT_ENDSESSION) {
        g_PerfSessionFlag = 0;
        NKDbgPrintfW(u"IOCTL_PERFMEXT_ENDSESSION: end session\r\n");
        return TRUE;
    }
    if (code != IOCTL_PERFMEXT_BEGINSESSION) return FALSE;
    if (!in || !out || inSize < OAL_PERF_RECORD_BYTES || outSize < OAL_PERF_RECORD_BYTES) {
        PXA_LogErrorAt(OAL_IOCTL_SOURCE, kLineInvalid);
        NKDbgPrintfW(u"OALIOCtl_PERFMEXT: invalid param\r\n");
        return FALSE;
    }
    DWORD mode;
    if (!CallerLoadWord(mode, static_cast<const BYTE*>(in) + 4)) return OALIoCtlBadUserBuffer();
    if (RTCTX_InterlockedExchange(reinterpret_cast<volatile LONG*>(&g_PerfSessionFlag), 1) != 0) {
        PXA_LogErrorAt(OAL_IOCTL_SOURCE, kLineInUse);
        NKDbgPrintfW(u"OALIOCtl_PERFMEXT: session in use\r\n");
        return FALSE;
    }
    const bool split = (mode & 3) != 0;
    const OAL_PERF_DESCRIPTOR d{
        OALReadMainId(), hal::read32(g_OALRegCtx.PXA_CPU_REGISTER_MAP), 0, 26000000, 1200000000, PXA_GetAPClock(),
        156000000, 312000000, 156000000, 156000000, 533000000, 156000000, 60, 32768, 2, 32768, 3, 6,
        split ? OAL_PERF_TIMER_SUBSOURCE : OAL_PERF_TIMER_SOURCE, kOstPa, RTCTX_GetUserRegister(RTCTX_OST, 0),
        AddressOf(&OALPerfReadCounter), AddressOf(&OALPerfSetTimer), AddressOf(&OALPerfSlot),
        AddressOf(&NKDbgPrintfW), AddressOf(&OALPerfReadKData), AddressOf(&OALPerfCurrentProcess),
        AddressOf(&OALGetCurrentThreadId), AddressOf(g_pNKGlobal->pfnSlotB8), AddressOf(&PXA_GetAPClock), 0, 0};
    // The session is given back when the caller's record faults: a begin that answers FALSE
    // leaves no session open that nobody can end.  departure: the flag is released on a fault
    if (!CallerCopyOut(static_cast<BYTE*>(out) + 8, &d, sizeof d)) {
        g_PerfSessionFlag = 0;
        return OALIoCtlBadUserBuffer();
    }
    if (split) PXA_INTCUpdateSourceFlags(OAL_PERF_TIMER_SOURCE, OAL_PERF_SPLIT_FLAG, 0);
    else PXA_INTCUpdateSourceFlags(OAL_PERF_TIMER_SOURCE, 0, OAL_PERF_SPLIT_FLAG);
    NKDbgPrintfW(u"IOCTL_PERFMEXT_BEGINSESSION: begin session\r\n");
    return TRUE;
}

}  // extern "C"
