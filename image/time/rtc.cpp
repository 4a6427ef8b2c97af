// The SoC real-time clock as the kernel's wall clock and alarm, the kernel's time entries,
// IOCTL_HAL_INIT_RTC and the hooks toward the external chip. The counter and the alarm are
// written with interrupts off; reads are not bracketed.
#include "time/rtc.h"

#include "hal/hal.h"
#include "lib/caller_copy.h"
#include "nkservices.h"
#include "oal/dbgzones.h"
#include "oal/intr.h"
#include "oal/ioctl.h"
#include "soc/intc.h"
#include "soc/ost.h"
#include "soc/rtctx.h"
#include "time/rtc_chip.h"

namespace {

DWORD reg(DWORD off) { return OALRtcGetRegs() + off; }

// The record checks shared by setting the time and the alarm.
bool acceptable(const SYSTEMTIME* st) {
    if (!st) {
        NKDbgPrintfW(u"pTime NULL!\r\n");
        return false;
    }
    if (!OALRtcCheckSystemTime(st)) {
        NKDbgPrintfW(u"Invalid SystemTime Structure.\r\n");
        return false;
    }
    return true;
}

// The counter takes a record its caller has checked, with interrupts off.
void writeCounter(const SYSTEMTIME* st) {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    hal::write32(reg(OAL_RTC_COUNTER), OALRtcSystemTimeToSeconds(st));
    OALRtcExtSetTime(st);
    INTERRUPTS_ENABLE(was);
}

}  // namespace

extern "C" {

DWORD OALRtcGetRegs() { return RTCTX_GetUserRegister(RTCTX_RTC, 0); }

BOOL OALRtcInit(const SYSTEMTIME* st) {
    OALRtcExtInit();
    hal::write32(reg(OAL_RTC_STATUS), OAL_RTC_STATUS_ALARM | OAL_RTC_STATUS_TICK);
    for (DWORD off = OAL_RTC_CLEARED_FIRST; off <= OAL_RTC_CLEARED_LAST; off += 4) hal::write32(reg(off), 0);
    if (!st) return TRUE;
    const BOOL result = OALRtcSetTime(st);
    hal::write32(reg(OAL_RTC_COUNTER_COPY), hal::read32(reg(OAL_RTC_COUNTER)));
    return result;
}

BOOL OALRtcSetTime(const SYSTEMTIME* st) {
    if (!acceptable(st)) return FALSE;
    writeCounter(st);
    return TRUE;
}

BOOL OALRtcGetTime(SYSTEMTIME* st) { return OALRtcSecondsToSystemTime(st, hal::read32(reg(OAL_RTC_COUNTER))); }

BOOL OALRtcSetAlarm(const SYSTEMTIME* st) {
    if (!acceptable(st)) return FALSE;
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    OALRtcWriteAlarm(OALRtcSystemTimeToSeconds(st));
    OALRtcExtSetAlarm();
    INTERRUPTS_ENABLE(was);
    return TRUE;
}

void OALRtcWriteAlarm(DWORD seconds) {
    const DWORD status = reg(OAL_RTC_STATUS);
    hal::modify32(status, OAL_RTC_STATUS_TICK | OAL_RTC_STATUS_ALARM_ENABLE, 0);
    hal::write32(reg(OAL_RTC_ALARM), seconds);
    hal::modify32(status, OAL_RTC_STATUS_TICK | OAL_RTC_STATUS_ALARM_ENABLE, OAL_RTC_STATUS_ALARM_ENABLE);
}

void OALRtcAlarmDone(DWORD irq) {
    // The alarm's status is a level at the interrupt controller: acknowledged here, before
    // the source is unmasked, one alarm signals its SYSINTR once instead of for ever.
    hal::modify32(reg(OAL_RTC_STATUS), OAL_RTC_STATUS_TICK, OAL_RTC_STATUS_ALARM);
    IntDone_GENERIC(irq);
}

BOOL OEMGetRealTime(SYSTEMTIME* st) { return OALRtcGetTime(st); }

BOOL OEMSetRealTime(const SYSTEMTIME* st) {
    // A record the SoC clock refuses is not written to the chip either, and a time the chip
    // cannot keep is refused before the SoC counter takes it: the two clocks never part.
    if (!acceptable(st) || !OEMRTCHoldsTime(st)) return FALSE;
    writeCounter(st);
    return OEMSetRTCTime(st);
}

BOOL OEMSetAlarmTime(const SYSTEMTIME* st) { return OALRtcSetAlarm(st); }

BOOL OALIoCtlHalInitRTC(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD) {
    NKDbgPrintfW(u"OALIoCtlHalInitRTC\r\n");
    const bool trace = zoneOn(ZONE_BIT_IOCTL | ZONE_BIT_FUNCTION);
    if (trace) NKDbgPrintfW(u"+OALIoCtlHalInitRTC(...)\r\n");
    BOOL rc = FALSE;
    if (!in || inSize < sizeof(SYSTEMTIME)) {
        if (zoneOn(ZONE_BIT_ERROR)) NKDbgPrintfW(u"ERROR: OALIoCtlHalInitRTC: INVALID PARAMETER\r\n");
    } else {
        // The caller's record may lie at any alignment: work on a copy, hand back the result.
        // Both copies are guarded: a record in memory that faults is refused, not followed.
        SYSTEMTIME st;
        if (!CallerCopyIn(&st, in, sizeof st)) {
            rc = OALIoCtlBadUserBuffer();
        } else {
            OEMGetRTCTime(&st);
            if (!CallerCopyOut(in, &st, sizeof st)) {
                rc = OALIoCtlBadUserBuffer();
            } else {
                rc = OALRtcInit(&st);
                PXA_INTCEnableSource(PXA_IRQ_INTC_RTC_ALM, TRUE);
            }
        }
    }
    if (trace) NKDbgPrintfW(u"-OALIoCtlHalInitRTC(rc = %d)\r\n", rc);
    return rc;
}

BOOL OALRtcExtInit() { return TRUE; }
BOOL OALRtcExtSetTime(const SYSTEMTIME*) { return TRUE; }
BOOL OALRtcExtSetAlarm() { return TRUE; }
BOOL OALRtcExtGetAlarm(SYSTEMTIME*) { return FALSE; }
BOOL OALRtcExtSuspend() { return TRUE; }
BOOL OALRtcExtAlarmFired() { return FALSE; }
DWORD OALRtcExtGetTime(SYSTEMTIME* st) { return OEMGetRTCTime(st) ? 0 : 1; }

DWORD OALRtcCountDiffBytes(const BYTE* a, const BYTE* b, DWORD n) {
    DWORD differ = 0;
    for (DWORD i = 0; i < n; ++i) differ += a[i] != b[i];
    return differ;
}

void OALRtcDelayUs(DWORD us) { PXA_OST_DelayUs(us); }

}  // extern "C"
