// PCF8593 clock/calendar on the general I2C bus (address byte 0xA2): the chip driver of
// kimage-pcf8593. OEMGetRTCTime is Get_PCF8593, OEMSetRTCTime is Set_PCF8593.
//
// Registers read and written as one 16-byte image: 0x00 control (bits 5-4 the function
// mode, 00 = clock), 0x01 hundredths, 0x02-0x04 seconds, minutes, hours, 0x05 date with the
// two-bit year counter in bits 7-6, 0x06 month with the weekday in bits 7-5, 0x07 timer,
// 0x08 alarm control (0: alarms and timer off, so 0x09-0x0F are free RAM), 0x09 the year
// within the century and 0x0A the century (BCD, kept by this driver in the chip's RAM).
//
// The chip counts only the year counter, and February has 29 days while it is 0. The driver
// sets it to 0 in a leap year and to 2 otherwise, so that bit 6 shows the next new year; a Get
// that sees it adds the year and writes the chip again. The loader reads the chip the same way.
#pragma once
#include "oal_types.h"

inline constexpr BYTE PCF8593_ADDR = 0xA2;
inline constexpr DWORD PCF8593_REGS = 16;
inline constexpr BYTE PCF8593_MODE = 0x30;
inline constexpr BYTE PCF8593_NEW_YEAR = 0x40;   // register 0x05 bit 6: the counter moved on
inline constexpr BYTE PCF8593_COUNTER_2 = 0x80;  // register 0x05: year counter 2
inline constexpr DWORD PCF8593_GET_ATTEMPTS = 15;
inline constexpr DWORD PCF8593_SET_ATTEMPTS = 4;

extern "C" {
BOOL Get_PCF8593(SYSTEMTIME* st);
BOOL Set_PCF8593(const SYSTEMTIME* st);
BOOL PCF8593_IsLeapYear(DWORD year);
}
