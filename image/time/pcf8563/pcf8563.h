// PCF8563 real-time clock on the general I2C bus (address byte 0xA2): the chip driver of
// kimage-pcf8563. OEMGetRTCTime is Get_PCF8563, OEMSetRTCTime is Set_PCF8563.
//
// Registers read and written as one 16-byte image indexed by register number: 0x00 control
// 1 (bit 5 STOP), 0x01 control 2, 0x02-0x08 seconds (bit 7 VL: integrity lost), minutes,
// hours, days, weekday, months (bit 7 century: 1900-1999), years, 0x09-0x0C the alarms
// (bit 7 set: disabled), 0x0D CLKOUT, 0x0E timer control, 0x0F timer. Time fields are BCD.
#pragma once
#include "oal_types.h"

inline constexpr BYTE PCF8563_ADDR = 0xA2;
inline constexpr DWORD PCF8563_REGS = 16;
inline constexpr BYTE PCF8563_STOP = 0x20;
inline constexpr BYTE PCF8563_VL = 0x80;
inline constexpr BYTE PCF8563_CENTURY = 0x80;
inline constexpr BYTE PCF8563_ALARM_OFF = 0x80;
inline constexpr DWORD PCF8563_GET_ATTEMPTS = 15;
inline constexpr DWORD PCF8563_SET_ATTEMPTS = 3;

extern "C" {
BOOL Get_PCF8563(SYSTEMTIME* st);
BOOL Set_PCF8563(const SYSTEMTIME* st);
}
