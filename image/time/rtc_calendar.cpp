// Calendar of the time layer: SYSTEMTIME <-> seconds since 2000-01-01 00:00:00, and the
// validation of a record against the range the counter can hold.
#include "nkservices.h"
#include "time/rtc.h"

namespace {

// The row is 1 for a leap year and the column is month - 1, so an index from an unchecked month 0
// or 13 would leave the table.
constinit const BYTE kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr DWORD kDaySeconds = 86400;
// Weekdays count from Sunday = 0, as in SYSTEMTIME. Day 0 gives 6, and day 1, a Sunday, gives (6 +
// 1) % 7 = 0.
constexpr DWORD kFirstWeekday = 6;  // 2000-01-01 was a Saturday

DWORD yearDays(DWORD year) { return OALRtcIsLeapYear(year) ? 366 : 365; }
const BYTE* monthTable(DWORD year) { return kMonthDays[OALRtcIsLeapYear(year) ? 1 : 0]; }

}  // namespace

extern "C" {

BOOL OALRtcIsLeapYear(DWORD year) {
    return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? TRUE : FALSE;
}

DWORD OALRtcDaysInMonth(DWORD year, DWORD month) {
    return month >= 1 && month <= 12 ? monthTable(year)[month - 1] : 0;
}

// The weekday is checked for its range but not against the date, and milliseconds are not looked
// at.
BOOL OALRtcCheckSystemTime(const SYSTEMTIME* st) {
    if (!st) {
        NKDbgPrintfW(u"Invalid Argument\r\n");
        return FALSE;
    }
    if (st->wYear < OAL_RTC_FIRST_YEAR || st->wYear > OAL_RTC_LAST_YEAR) {
        NKDbgPrintfW(u"Invalid Year\r\n");
        return FALSE;
    }
    if (st->wMonth == 0 || st->wMonth > 12) {
        NKDbgPrintfW(u"Invalid Month\r\n");
        return FALSE;
    }
    if (st->wHour >= 24) {
        NKDbgPrintfW(u"Invalid Hour\r\n");
        return FALSE;
    }
    if (st->wMinute >= 60) {
        NKDbgPrintfW(u"Invalid Minutes\r\n");
        return FALSE;
    }
    if (st->wSecond >= 60) return FALSE;
    if (st->wDayOfWeek >= 7) {
        NKDbgPrintfW(u"Invalid Day of Week\r\n");
        return FALSE;
    }
    // This test comes after the month test because the month indexes the table. 29 February passes
    // in 2000 and fails in 2100, which is not a leap year.
    if (st->wDay == 0 || st->wDay > monthTable(st->wYear)[st->wMonth - 1]) {
        NKDbgPrintfW(u"Invalid Day of Month\r\n");
        return FALSE;
    }
    return TRUE;
}

// Takes a non-null record that has passed OALRtcCheckSystemTime; a day of 0 would wrap the
// unsigned sum. The last second of 2135 gives 49673 * 86400 - 1 = 4291747199, which still fits 32
// bits.
DWORD OALRtcSystemTimeToSeconds(const SYSTEMTIME* st) {
    DWORD days = 0;
    for (DWORD y = OAL_RTC_FIRST_YEAR; y < st->wYear; ++y) days += yearDays(y);
    const BYTE* months = monthTable(st->wYear);
    for (DWORD m = 1; m < st->wMonth && m <= 12; ++m) days += months[m - 1];
    days += st->wDay - 1u;
    return ((days * 24 + st->wHour) * 60 + st->wMinute) * 60 + st->wSecond;
}

BOOL OALRtcSecondsToSystemTime(SYSTEMTIME* out, DWORD seconds) {
    out->wMilliseconds = 0;
    out->wSecond = static_cast<WORD>(seconds % 60);
    out->wMinute = static_cast<WORD>(seconds / 60 % 60);
    out->wHour = static_cast<WORD>(seconds / 3600 % 24);
    DWORD days = seconds / kDaySeconds;
    out->wDayOfWeek = static_cast<WORD>((kFirstWeekday + days) % 7);
    // Whole years come off first, then whole months. Day 60 stays in 2000, loses 31 and 29, and
    // leaves 0 in month 3: 1 March. The largest 32-bit count ends in February 2136, so both loops
    // finish.
    DWORD year = OAL_RTC_FIRST_YEAR;
    while (days >= yearDays(year)) days -= yearDays(year++);
    const BYTE* months = monthTable(year);
    DWORD month = 1;
    while (days >= months[month - 1]) days -= months[month++ - 1];
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    out->wDay = static_cast<WORD>(days + 1);
    return TRUE;
}

}  // extern "C"
