// Time keeping on the SoC real-time clock: a free-running seconds counter (register block
// 8) counting seconds since 2000-01-01 00:00:00, which holds the kernel's wall-clock time
// and its wake alarm. The external battery-backed chip on the I2C bus keeps time while the
// board is off (the chip-driver role, time/rtc_chip.h): it is read into the SoC clock at
// IOCTL_HAL_INIT_RTC and on resume, and every time the kernel sets is written to both.
//
// Time layer range: 2000-01-01 00:00:00 to 2135-12-31 23:59:59 (the count fits 32 bits).
#pragma once
#include "oal_ioctl.h"
#include "oal_types.h"

// SoC RTC registers.
enum : DWORD {
    OAL_RTC_COUNTER = 0x00,
    OAL_RTC_ALARM = 0x04,
    OAL_RTC_STATUS = 0x08,  // bits 0 and 1 events (write one to clear), bit 2 alarm enable
    OAL_RTC_CLEARED_FIRST = 0x10,  // 0x10-0x24 cleared at initialisation
    OAL_RTC_COUNTER_COPY = 0x14,
    OAL_RTC_CLEARED_LAST = 0x24,
};
inline constexpr DWORD OAL_RTC_STATUS_ALARM = 0x1;
inline constexpr DWORD OAL_RTC_STATUS_TICK = 0x2;
inline constexpr DWORD OAL_RTC_STATUS_ALARM_ENABLE = 0x4;

inline constexpr WORD OAL_RTC_FIRST_YEAR = 2000;
inline constexpr WORD OAL_RTC_LAST_YEAR = 2135;

extern "C" {
// Calendar.
BOOL OALRtcIsLeapYear(DWORD year);
// Days of that month (February by the leap rule); 0 for a month outside 1-12.
DWORD OALRtcDaysInMonth(DWORD year, DWORD month);
BOOL OALRtcCheckSystemTime(const SYSTEMTIME* st);
BOOL OALRtcSecondsToSystemTime(SYSTEMTIME* out, DWORD seconds);
DWORD OALRtcSystemTimeToSeconds(const SYSTEMTIME* st);

// The SoC clock.
DWORD OALRtcGetRegs();
BOOL OALRtcInit(const SYSTEMTIME* st);
BOOL OALRtcGetTime(SYSTEMTIME* st);
BOOL OALRtcSetTime(const SYSTEMTIME* st);
BOOL OALRtcSetAlarm(const SYSTEMTIME* st);
void OALRtcWriteAlarm(DWORD seconds);
// Done entry of the alarm's SYSINTR: acknowledges the alarm, then unmasks its source.
void OALRtcAlarmDone(DWORD irq);

// Kernel entries (OEMGLOBAL +0x24, +0x28, +0x2C).
BOOL OEMGetRealTime(SYSTEMTIME* st);
BOOL OEMSetRealTime(const SYSTEMTIME* st);
BOOL OEMSetAlarmTime(const SYSTEMTIME* st);

BOOL OALIoCtlHalInitRTC(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

// Hooks toward the external clock; this board's chip needs none but the time read.
BOOL OALRtcExtInit();
BOOL OALRtcExtSetTime(const SYSTEMTIME* st);
BOOL OALRtcExtSetAlarm();
BOOL OALRtcExtGetAlarm(SYSTEMTIME* st);
BOOL OALRtcExtSuspend();
BOOL OALRtcExtAlarmFired();
DWORD OALRtcExtGetTime(SYSTEMTIME* st);  // 0 when the chip was read, 1 when not

// Services for the chip drivers.
DWORD OALRtcCountDiffBytes(const BYTE* a, const BYTE* b, DWORD n);
void OALRtcDelayUs(DWORD us);
}
