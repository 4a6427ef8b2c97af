// PCF8563 driver. Reads repeat until two successive 16-register images agree on the time
// registers; writes are verified by reading back. Every line it prints is unconditional.
#include "time/pcf8563/pcf8563.h"

#include "drivers/i2c_master.h"
#include "nkservices.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"
#include "time/rtc_fields.h"

namespace {

constexpr DWORD kTimeFirst = 0x02, kTimeCount = 7;  // seconds .. years
constexpr WORD kFirstYear = 1900, kLastYear = 2099;

void readImage(BYTE* image) { i2c_BurstRead(PCF8563_ADDR, image, 0, PCF8563_REGS); }

bool timeDiffers(const BYTE* a, const BYTE* b) {
    return OALRtcCountDiffBytes(a + kTimeFirst, b + kTimeFirst, kTimeCount) != 0;
}

// The time registers under their masks, as the chip's counters hold them: BCD digits 0-9
// and a real date and time (1900-2099 by the century bit). False for an image that is not
// one, and then `out` is untouched.
bool decode(const BYTE* a, SYSTEMTIME* out) {
    const BYTE fields[6] = {
        static_cast<BYTE>(a[2] & 0x7F), static_cast<BYTE>(a[3] & 0x7F), static_cast<BYTE>(a[4] & 0x3F),
        static_cast<BYTE>(a[5] & 0x3F), static_cast<BYTE>(a[7] & 0x1F), a[8],
    };
    SYSTEMTIME t = {};  // day of week 0
    if (!RtcTimeFromFields(fields, (a[7] & PCF8563_CENTURY) ? 1900 : 2000, &t)) return false;
    if (t.wDay > OALRtcDaysInMonth(t.wYear, t.wMonth)) return false;
    *out = t;
    return true;
}

}  // namespace

extern "C" {

constinit DWORD g_bNoRTC = 0;

BOOL OEMGetRTCTime(SYSTEMTIME* st) { return Get_PCF8563(st); }
BOOL OEMSetRTCTime(const SYSTEMTIME* st) { return Set_PCF8563(st); }

// The chip keeps two year digits and a century bit: 1900-2099 and nothing else.
BOOL OEMRTCHoldsTime(const SYSTEMTIME* st) {
    return st && st->wYear >= kFirstYear && st->wYear <= kLastYear ? TRUE : FALSE;
}

DWORD OEMInitRTC() {
    NKDbgPrintfW(u"REALTIMECLOCK: PCF8563\r\n");
    return 0;
}

BOOL Get_PCF8563(SYSTEMTIME* st) {
    NKDbgPrintfW(u"Get_PCF8563: ");
    RtcBusRestart();
    OALRtcDelayUs(1000);

    i2c_WriteReg(PCF8563_ADDR, 0x0F, 0);  // timer 0
    i2c_WriteReg(PCF8563_ADDR, 0x00, 0);  // control 1: the clock runs
    const BYTE ctl2 = i2c_ReadReg(PCF8563_ADDR, 0x01);
    i2c_WriteReg(PCF8563_ADDR, 0x01, ctl2 & 0x0A);  // keeps alarm enable and flag, clears the timer's

    BYTE a[PCF8563_REGS], b[PCF8563_REGS];
    readImage(a);
    if (a[2] & PCF8563_VL) NKDbgPrintfW(u" BATTERY LOW ");

    g_bNoRTC = 0;
    const bool stable = RtcReadSettled(
        PCF8563_GET_ATTEMPTS,
        [&] {
            OALRtcDelayUs(500);
            NKDbgPrintfW(u".");
            readImage(a);
            i2c_Stop();
            readImage(b);
        },
        [&] { readImage(a); }, [&] { return timeDiffers(a, b); }, u"Get_PCF8563:>>Try again\r\n",
        u"Get_PCF8563:> Try again\r\n");
    if (!stable) {
        // The last image read is a disturbed one: nothing of it is handed on.
        NKDbgPrintfW(u"Get_PCF8563: Clock delivers bad data\r\n");
        g_bNoRTC = 1;
        return FALSE;
    }

    // A stopped chip, or one whose VL flag says its time cannot be trusted, gives no time;
    // nor does an image its counters could not hold. The record is left as it was.
    SYSTEMTIME t;
    const bool stopped = (a[0] & PCF8563_STOP) != 0;
    const bool voltageLow = (a[2] & PCF8563_VL) != 0;
    if (stopped || voltageLow || !decode(a, &t)) {
        NKDbgPrintfW(u"\r\n");  // ends the line the dots are on
        return FALSE;
    }
    *st = t;
    NKDbgPrintfW(u"Get_PCF8563: Year: %u, Month: %u, Day: %u, Hour: %u, Minute: %u, second: %u \n\r", st->wYear,
                 st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
    return TRUE;
}

BOOL Set_PCF8563(const SYSTEMTIME* st) {
    if (g_bNoRTC) return FALSE;
    if (!OEMRTCHoldsTime(st)) return FALSE;

    const bool c19 = st->wYear < 2000;
    const BYTE image[PCF8563_REGS] = {
        0,
        0,
        RtcToBcd(st->wSecond),
        RtcToBcd(st->wMinute),
        RtcToBcd(st->wHour),
        RtcToBcd(st->wDay),
        static_cast<BYTE>(st->wDayOfWeek & 7),
        static_cast<BYTE>((RtcToBcd(st->wMonth) & 0x7F) | (c19 ? PCF8563_CENTURY : 0)),
        RtcToBcd(st->wYear - (c19 ? 1900u : 2000u)),
        static_cast<BYTE>(RtcToBcd(st->wMinute) | PCF8563_ALARM_OFF),
        static_cast<BYTE>(RtcToBcd(st->wHour) | PCF8563_ALARM_OFF),
        static_cast<BYTE>(RtcToBcd(st->wDay) | PCF8563_ALARM_OFF),
        static_cast<BYTE>(st->wDayOfWeek | PCF8563_ALARM_OFF),
        0,
        0,
        0,
    };
    NKDbgPrintfW(u"Set_PCF8563: Y:%u,M:%u,D:%u H:%u,M:%u,S:%u -> ", st->wYear, st->wMonth, st->wDay, st->wHour,
                 st->wMinute, st->wSecond);

    BOOL was = INTERRUPTS_ENABLE(FALSE);
    i2c_Init();
    INTERRUPTS_ENABLE(was);

    for (DWORD attempt = 0; attempt < PCF8563_SET_ATTEMPTS; ++attempt) {
        was = INTERRUPTS_ENABLE(FALSE);
        i2c_BurstWrite(PCF8563_ADDR, image, 0, PCF8563_REGS);
        INTERRUPTS_ENABLE(was);
        BYTE r[PCF8563_REGS];
        was = INTERRUPTS_ENABLE(FALSE);
        i2c_BurstRead(PCF8563_ADDR, r, 0, PCF8563_REGS);
        INTERRUPTS_ENABLE(was);
        r[2] &= 0x7F;
        r[3] &= 0x7F;
        r[4] &= 0x3F;
        r[5] &= 0x3F;
        r[6] &= 0x07;
        r[7] &= 0x1F;
        // Minutes to the minute alarm; seconds count on, the month without its century bit.
        bool same = true;
        for (DWORD i = 3; i <= 9; ++i) same &= (i == 7 ? (image[i] & 0x1F) : image[i]) == r[i];
        if (same) {
            NKDbgPrintfW(u"Success\n\r");
            return TRUE;
        }
    }
    NKDbgPrintfW(u"Error\n\r");
    // The caller's record receives the chip's time, as the kernel passes its own record.
    Get_PCF8563(const_cast<SYSTEMTIME*>(st));
    return FALSE;
}

}  // extern "C"
