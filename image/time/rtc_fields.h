// What the RTC chip drivers share when they turn a chip's register image into a time: BCD
// coding, and the rule that a reading whose digits pass 9 or whose fields leave their range
// is no time (a chip that does not answer reads 0xFF everywhere; a chip that lost its time
// holds anything), so the caller's record keeps its own time and the read fails.
#pragma once
#include "oal_types.h"

constexpr BYTE RtcToBcd(DWORD v) { return static_cast<BYTE>(((v / 10) % 10) << 4 | (v % 10)); }
constexpr WORD RtcFromBcd(BYTE b) { return static_cast<WORD>((b >> 4) * 10 + (b & 0xF)); }
constexpr bool RtcBcdDigits(BYTE b) { return (b >> 4) <= 9 && (b & 0xF) <= 9; }

// Every byte (taken with its field mask) holds two decimal digits.
inline bool RtcAllBcd(const BYTE* bytes, DWORD n) {
    for (DWORD i = 0; i < n; ++i)
        if (!RtcBcdDigits(bytes[i])) return false;
    return true;
}

// A time of day and a calendar date a chip can count: second and minute below 60, hour
// below 24, day 1-31, month 1-12 (the month's own length is the time layer's check).
inline bool RtcFieldsInRange(const SYSTEMTIME& t) {
    return t.wSecond < 60 && t.wMinute < 60 && t.wHour < 24 && t.wDay >= 1 && t.wDay <= 31 && t.wMonth >= 1 &&
           t.wMonth <= 12;
}

// A chip's six time fields, each taken with its mask: second, minute, hour, day, month and the
// year's two digits, counted from `firstYear`. When they are a time, the record takes it
// (milliseconds 0, the weekday left as it was) and the answer is true; otherwise the record
// is left untouched.
inline bool RtcTimeFromFields(const BYTE (&f)[6], WORD firstYear, SYSTEMTIME* st) {
    SYSTEMTIME t = *st;
    t.wMilliseconds = 0;
    t.wSecond = RtcFromBcd(f[0]);
    t.wMinute = RtcFromBcd(f[1]);
    t.wHour = RtcFromBcd(f[2]);
    t.wDay = RtcFromBcd(f[3]);
    t.wMonth = RtcFromBcd(f[4]);
    t.wYear = static_cast<WORD>(RtcFromBcd(f[5]) + firstYear);
    if (!RtcAllBcd(f, 6) || !RtcFieldsInRange(t)) return false;
    *st = t;
    return true;
}
