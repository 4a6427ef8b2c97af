// M41T81 real-time clock on the general I2C bus (address byte 0xD0): the chip driver of
// kimage-m41t81. OEMGetRTCTime is Get_M41T81, OEMSetRTCTime is Set_M41T81.
//
// Registers by number: 0x00 hundredths of a second (bit 7 set by the Get), 0x01-0x07
// seconds, minutes, hours, weekday, date, month, year (BCD, years 2000-2099), 0x0C bit 6
// (halt update) cleared by the initialisation and after every Set.
#pragma once
#include "oal_types.h"

inline constexpr BYTE M41T81_ADDR = 0xD0;
inline constexpr BYTE M41T81_HT = 0x40;
inline constexpr DWORD M41T81_GET_ATTEMPTS = 15;
inline constexpr DWORD M41T81_SET_ATTEMPTS = 4;

extern "C" {
BOOL Get_M41T81(SYSTEMTIME* st);
BOOL Set_M41T81(const SYSTEMTIME* st);
}
