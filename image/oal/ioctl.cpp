// The board's own IOCTL handlers: the hive-clean query, reboot and watchdog, the kernel's
// post-init, pre-suspend and profile notices, the boot-arguments copy, physical word access,
// the two fixed answers and the GPIO interrupt configuration.
//
// Caller buffers may be user memory that faults: every read of an input and every write of
// an output goes through the kernel's guarded copy, and a faulting buffer answers
// ERROR_INVALID_USER_BUFFER instead of taking the kernel down.
#include "oal/ioctl.h"

#include "hal/hal.h"
#include "lib/address.h"
#include "lib/caller_copy.h"
#include "monitor/forth.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "oal/cache.h"
#include "oal/dbgzones.h"
#include "soc/regctx.h"
#include "soc/intc.h"
#include "soc/soc_log.h"
#include "time/rtc.h"

namespace {

constexpr int kLineGpioParam = 1759;
constexpr int kLineGpioFault = 1771;

// One write of a watchdog register: each needs the SoC's unlock pair right before it.
void watchdogWrite(DWORD ost, DWORD reg, DWORD value) {
    hal::write32(ost + TMR_WFAR, TMR_WFAR_KEY);
    hal::write32(ost + TMR_WSAR, TMR_WSAR_KEY);
    hal::write32(ost + reg, value);
}

// Routes the watchdog's clock and reset in the PMUM, restarts its count from 0 and arms it
// to reset the board when the count reaches `match`.
void watchdogArm(DWORD match) {
    const DWORD pmum = g_OALRegCtx.PXA_PMUM;
    hal::modify32(pmum + PMUM_APRR, 0, PMUM_APRR_WDTR);
    hal::write32(pmum + PMUM_WDTPCR, 7);
    (void)hal::read32(pmum + PMUM_WDTPCR);
    hal::write32(pmum + PMUM_WDTPCR, 3);
    (void)hal::read32(pmum + PMUM_WDTPCR);

    const DWORD ost = g_OALRegCtx.PXA_APB_AST_1;
    watchdogWrite(ost, TMR_WSR, 0);
    watchdogWrite(ost, TMR_WCR, 1);
    watchdogWrite(ost, TMR_WMR, match);
    watchdogWrite(ost, TMR_WMER, 3);  // count, and reset the board at the match
}

void gpioCfgError(int line) {
    PXA_LogErrorAt(OAL_IOCTL_SOURCE, line);
    NKDbgPrintfW(u"OALIOCtlUpdateGpioIntrCfg: invalid param\r\n");
}

}  // namespace

bool OALIoCtlReturnSize(LPDWORD pOutSize, DWORD bytes) { return !pOutSize || CallerStoreWord(pOutSize, bytes); }

BOOL OALIoCtlBadUserBuffer() {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
}

extern "C" {

BOOL OALIoCtlHalGetHiveCleanFlag(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD) {
    NKDbgPrintfW(u"OALIoCtlHalGetHiveCleanFlag\r\n");
    if (!in || !out || inSize != 4 || outSize != 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD kind;
    if (!CallerLoadWord(kind, in)) return OALIoCtlBadUserBuffer();

    // The loader's monitor variable EREG asks for a clean registry.
    DWORD flag = 0;
    const DWORD name = ForthCell("EREG");
    if (const ForthEntry* e = ForthFindWord(g_ForthRootTable, &name, 1)) flag = e->value.u;
    const WCHAR* what = flag ? u"do " : u"not ";
    if (kind == 1)
        NKDbgPrintfW(u"OEM: %s cleaning system hive\r\n", what);
    else if (kind == 2)
        NKDbgPrintfW(u"OEM: %s cleaning user profiles\r\n", what);
    else
        NKDbgPrintfW(u"OEM: %s cleaning [0x%x] hive\r\n", what, kind);

    if (!CallerStoreWord(out, flag)) return OALIoCtlBadUserBuffer();
    return TRUE;
}

BOOL OALIoCtlHalReboot(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    NKDbgPrintfW(u"+ALIoCtlHalReboot\r\n");
    // The SoC clock's time to the external clock before the reset (the hook has nothing to do
    // on this board; both results are ignored).
    SYSTEMTIME now;
    OALRtcGetTime(&now);
    OALRtcExtSetTime(&now);
    watchdogArm(0xF);  // 15 counts at 256 Hz: the board resets about 59 ms from now
    NKDbgPrintfW(u"-OALIoCtlHalReboot\r\n");
    return FALSE;
}

BOOL OEMIoCtlHalWatchdog(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD) {
    NKDbgPrintfW(u"+OEMIoCtlHalWatchdog\r\n");
    if (!in || inSize < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD timeoutUs;
    if (!CallerLoadWord(timeoutUs, in)) return OALIoCtlBadUserBuffer();
    watchdogArm(OALWatchdogMatch(timeoutUs));
    NKDbgPrintfW(u"-OEMIoCtlHalWatchdog\r\n");
    return TRUE;
}

BOOL OALIoCtlHalPostInit(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    NKDbgPrintfW(u"+OALIoCtlHalPostInit\r\n");
    OEMCacheRangeFlush(nullptr, 0, CACHE_SYNC_DISCARD | CACHE_SYNC_L2_DISCARD);
    NKDbgPrintfW(u"-OALIoCtlHalPostInit\r\n");
    return TRUE;
}

BOOL OALIoCtlHalPreSuspend(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    NKDbgPrintfW(u"OALIoCtlHalPreSuspend\r\n");
    return TRUE;
}

BOOL OALIoCtlHalProfile(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    NKDbgPrintfW(u"OALIoCtlHalProfile\r\n");
    return TRUE;
}

BOOL OALIoCtlHalGetBspArgs(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    if (!OALIoCtlReturnSize(pOutSize, sizeof(BSP_ARGS))) return OALIoCtlBadUserBuffer();
    if (!out || outSize < sizeof(BSP_ARGS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        if (zoneOn(ZONE_BIT_WARNING)) NKDbgPrintfW(u"WARN: OALIoCtlHalGetBspArgs: Buffer too small\r\n");
        return FALSE;
    }
    if (!CallerCopyOut(out, bspArgs(), sizeof(BSP_ARGS))) return OALIoCtlBadUserBuffer();
    return TRUE;
}

// Physical word access for drivers and tools. Only the kernel's static mapping is used: an
// address no row of the address table maps is refused, never dereferenced. A word lies on a
// 4-byte boundary: an unaligned address is refused too (the core's word access would rotate
// the word it loads and store to the aligned word below the address asked for).
BOOL OALIoCtlGetPhysicalAdress(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    if (zoneOn(ZONE_BIT_FUNCTION)) NKDbgPrintfW(u"OALIoCtlGetPhysicalAdress\r\n");
    if (!in || inSize != 4 || !out || outSize < 4) return FALSE;
    DWORD pa;
    if (!CallerLoadWord(pa, in)) return OALIoCtlBadUserBuffer();
    if (pa & 3) return FALSE;
    const LPVOID va = OALPAtoVA(pa, FALSE);
    if (!va) return FALSE;
    const DWORD value = hal::read32(AddressOf(va));
    if (!CallerStoreWord(out, value)) return OALIoCtlBadUserBuffer();
    if (!OALIoCtlReturnSize(pOutSize, 4)) return OALIoCtlBadUserBuffer();
    return TRUE;
}

BOOL OALIoCtlSetPhysicalAdress(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD pOutSize) {
    if (zoneOn(ZONE_BIT_FUNCTION)) NKDbgPrintfW(u"OALIoCtlSetPhysicalAdress\r\n");
    if (!in || inSize != 8) return FALSE;
    DWORD request[2];  // physical address, value
    if (!CallerCopyIn(request, in, 8)) return OALIoCtlBadUserBuffer();
    if (request[0] & 3) return FALSE;
    const LPVOID va = OALPAtoVA(request[0], FALSE);
    if (!va) return FALSE;
    // The returned size first: a request that answers FALSE has stored nothing.
    if (!OALIoCtlReturnSize(pOutSize, 0)) return OALIoCtlBadUserBuffer();
    hal::write32(AddressOf(va), request[1]);
    return TRUE;
}

BOOL OALIoCtlRefuse(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) { return FALSE; }

BOOL OALIoCtlAccept(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) { return TRUE; }

BOOL OALIOCtlUpdateGpioIntrCfg(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD) {
    if (zoneOn(ZONE_BIT_FUNCTION)) NKDbgPrintfW(u"OALIOCtlUpdateGpioIntrCfg\r\n");
    if (!in || inSize < 8) {
        gpioCfgError(kLineGpioParam);
        return FALSE;
    }
    DWORD request[2];  // GPIO number, configuration word
    if (!CallerCopyIn(request, in, 8)) {
        gpioCfgError(kLineGpioFault);
        return FALSE;
    }
    PXA_INTCGPIOUpdateConfig(request[0], request[1]);  // refuses a GPIO above 127 itself
    return TRUE;
}

}  // extern "C"
