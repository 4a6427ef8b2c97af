// PCF8593 driver. A reading is taken when two 16-register images agree from register 2 on
// and a third agrees with them; the full year lives in the chip's RAM, and the year counter
// tells the Get that a new year began since the last Set. A write is verified by reading the
// image back. Every line it prints is unconditional.
#include "time/pcf8593/pcf8593.h"

#include "drivers/i2c_master.h"
#include "nkservices.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"
#include "time/rtc_fields.h"

namespace {

constexpr DWORD kCompareFirst = 2;

void readImage(BYTE* image) { i2c_BurstRead(PCF8593_ADDR, image, 0, PCF8593_REGS); }

bool differs(const BYTE* a, const BYTE* b, DWORD first) {
    return OALRtcCountDiffBytes(a + first, b + first, PCF8593_REGS - first) != 0;
}

}  // namespace

extern "C" {

constinit DWORD g_bNoRTC = 0;

BOOL OEMGetRTCTime(SYSTEMTIME* st) { return Get_PCF8593(st); }
BOOL OEMSetRTCTime(const SYSTEMTIME* st) { return Set_PCF8593(st); }

// The year lives in two BCD bytes of the chip's RAM (century and year): any four-digit year.
BOOL OEMRTCHoldsTime(const SYSTEMTIME* st) { return st && st->wYear <= 9999 ? TRUE : FALSE; }

DWORD OEMInitRTC() {
    NKDbgPrintfW(u"REALTIMECLOCK: PCF8593\r\n");
    return 0;
}

BOOL PCF8593_IsLeapYear(DWORD year) { return OALRtcIsLeapYear(year); }

BOOL Get_PCF8593(SYSTEMTIME* st) {
    NKDbgPrintfW(u"OEMGetRTCTime:  \r\n");
    RtcBusRestart();
    i2c_WriteReg(PCF8593_ADDR, 0x00, 0);  // clock mode, counting, alarm flags cleared

    BYTE a[PCF8593_REGS], b[PCF8593_REGS];
    g_bNoRTC = 0;
    const bool stable = RtcReadSettled(
        PCF8593_GET_ATTEMPTS,
        [&] {
            readImage(a);
            i2c_Stop();
            readImage(b);
        },
        [&] { readImage(a); }, [&] { return differs(a, b, kCompareFirst); }, u"OEMGetRTCTime>>Try again\r\n",
        u"OEMGetRTCTime> Try again\r\n");
    if (!stable) {
        NKDbgPrintfW(u"OEMGetRTCTime: Clock delivers bad data\r\n");
        g_bNoRTC = 1;
        // A reading that never settled is no time: the caller keeps its own record, and no
        // year wrap seen in it is written back.
        return FALSE;
    }

    // Not counting as a clock (a chip that does not answer reads 0xFF, mode bits set): no time.
    if (a[0] & PCF8593_MODE) return FALSE;
    // The year within the century counts from the century held in RAM; the hundredths come
    // on top of the six fields every chip has.
    const BYTE f[6] = {a[2], a[3], a[4], static_cast<BYTE>(a[5] & 0x3F), static_cast<BYTE>(a[6] & 0x1F), a[9]};
    const BYTE hundredths = a[1], century = a[10];
    // A chip that lost its time (digits above 9, fields out of range) is no time either.
    if (!RtcBcdDigits(hundredths) || !RtcBcdDigits(century)) return FALSE;
    if (!RtcTimeFromFields(f, static_cast<WORD>(RtcFromBcd(century) * 100), st)) return FALSE;
    st->wMilliseconds = static_cast<WORD>(RtcFromBcd(hundredths) * 10);
    if (a[5] & PCF8593_NEW_YEAR) {
        // The year counter moved on since the last Set: a new year began.
        st->wYear = static_cast<WORD>(st->wYear + 1);
        NKDbgPrintfW(u"OEMGetRTCTime year wrapped ? Call  OEMSetRTCTime...\n\r");
        Set_PCF8593(st);
    }
    NKDbgPrintfW(u"OEMGetI2CTime: Year: %u, Month: %u, Day: %u, Hour: %u, Minute: %u, second: %u \n\r", st->wYear,
                 st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
    return TRUE;
}

BOOL Set_PCF8593(const SYSTEMTIME* st) {
    if (g_bNoRTC) return FALSE;
    if (!st) return FALSE;

    BYTE w[PCF8593_REGS] = {};
    w[1] = RtcToBcd(st->wMilliseconds / 10);
    w[2] = RtcToBcd(st->wSecond);
    w[3] = RtcToBcd(st->wMinute);
    w[4] = RtcToBcd(st->wHour);
    w[5] = static_cast<BYTE>(RtcToBcd(st->wDay) | (PCF8593_IsLeapYear(st->wYear) ? 0 : PCF8593_COUNTER_2));
    w[6] = RtcToBcd(st->wMonth);
    w[9] = RtcToBcd(st->wYear % 100);
    w[10] = RtcToBcd(st->wYear / 100);
    NKDbgPrintfW(u"SetI2cRTC: Y:%u,M:%u,D:%u H:%u,M:%u,S:%u\n\r", st->wYear, st->wMonth, st->wDay, st->wHour,
                 st->wMinute, st->wSecond);

    bool matched = false;
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    i2c_Init();
    for (DWORD attempt = 0; attempt < PCF8593_SET_ATTEMPTS && !matched; ++attempt) {
        BYTE r[PCF8593_REGS];
        i2c_BurstWrite(PCF8593_ADDR, w, 0, PCF8593_REGS);
        readImage(r);
        matched = OALRtcCountDiffBytes(w + 3, r + 3, PCF8593_REGS - 3) == 0;
    }
    INTERRUPTS_ENABLE(was);
    // A write no read-back confirmed did not set the chip.
    return matched ? TRUE : FALSE;
}

}  // extern "C"
