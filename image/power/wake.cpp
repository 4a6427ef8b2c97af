// The board's wake sources. Three inputs can wake the board
// from suspend, watched by the board logic while the SoC is off: GPIO 116, GPIO 50 and a
// third line. Drivers choose them per SYSINTR; the suspend sequence hands the mask to the
// board logic.
#include "lib/caller_copy.h"
#include "nkservices.h"
#include "oal/intr.h"
#include "oal_ioctl.h"
#include "oal/ioctl.h"
#include "power/suspend.h"
#include "time/rtc.h"

namespace {
constexpr DWORD kGpio50 = 50, kGpio116 = 116;
}  // namespace

extern "C" {

constinit DWORD g_BoardWakeMask = OAL_WAKE_GPIO116;

BOOL OEMSetWakeupInterrupt(BOOL enable, DWORD sysIntr) {
    const DWORD irq = OEMTranslateSysIntr(sysIntr);
    if ((irq >> 24) != IRQ_TYPE_GPIO) return TRUE;
    const DWORD gpio = irq & 0x7F;
    NKDbgPrintfW(u"OEMSetWakeupInterrupt SYSINTR_CUSTOM[%d] %d\r\n", gpio, enable);
    DWORD bit;
    if (gpio == kGpio50) bit = OAL_WAKE_GPIO50;
    else if (gpio == kGpio116) bit = OAL_WAKE_GPIO116;
    else {
        NKDbgPrintfW(u"GPIO_CUSTOM %d not in range\r\n", gpio);
        return FALSE;
    }
    g_BoardWakeMask = enable ? (g_BoardWakeMask | bit) : (g_BoardWakeMask & ~bit);
    return TRUE;
}

BOOL OALIoCtlHalBoardEnableWake(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD pOutSize) {
    DWORD sysIntr = 0;
    if (!in || inSize < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The u32 SYSINTR that starts the request, from caller memory.
    if (!CallerLoadWord(sysIntr, in)) return OALIoCtlBadUserBuffer();
    // The alarm's wake carries the alarm time behind the SYSINTR.
    if (sysIntr == OAL_SYSINTR_RTC_ALARM && inSize < 4 + sizeof(SYSTEMTIME)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NKDbgPrintfW(u"Kernel: IOCTL_HAL_ENABLE_WAKE %lx\r\n", sysIntr);
    if (sysIntr == OAL_SYSINTR_RTC_ALARM) {
        SYSTEMTIME at;
        if (!CallerCopyIn(&at, static_cast<const BYTE*>(in) + 4, sizeof at)) return OALIoCtlBadUserBuffer();
        OEMSetAlarmTime(&at);
    }
    if (!OALIoCtlReturnSize(pOutSize, 0)) return OALIoCtlBadUserBuffer();
    return OEMSetWakeupInterrupt(TRUE, sysIntr);
}

BOOL OALIoCtlHalBoardDisableWake(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD pOutSize) {
    DWORD sysIntr = 0;
    if (!in || inSize < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!CallerLoadWord(sysIntr, in)) return OALIoCtlBadUserBuffer();
    NKDbgPrintfW(u"Kernel: IOCTL_HAL_DISABLE_WAKE %lx\r\n", sysIntr);
    if (!OALIoCtlReturnSize(pOutSize, 0)) return OALIoCtlBadUserBuffer();
    return OEMSetWakeupInterrupt(FALSE, sysIntr);
}

}  // extern "C"
