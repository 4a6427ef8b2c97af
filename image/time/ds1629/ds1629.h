// DS1629 thermometer and real-time clock on the general I2C bus (address byte 0x9E): the
// chip driver of kimage-ds1629. OEMGetRTCTime is Get_DS1629, OEMSetRTCTime is Set_DS1629.
//
// The chip takes command bytes in the place of a register number: 0xAC the configuration
// byte, 0xC0 the clock (the byte after it is the clock register address), 0x17. Clock bytes
// (BCD, years 2000-2099) in buffers indexed as the board master fills them after 0xC0:
// 0xC0 seconds, 0xC1 minutes, 0xC2 hours, 0xC3 weekday, 0xC4 date, 0xC5 month, 0xC6 year.
#pragma once
#include "oal_types.h"

inline constexpr BYTE DS1629_ADDR = 0x9E;
inline constexpr BYTE DS1629_CMD_CONFIG = 0xAC;
inline constexpr BYTE DS1629_CMD_CLOCK = 0xC0;
inline constexpr BYTE DS1629_CMD_17 = 0x17;
inline constexpr DWORD DS1629_GET_ATTEMPTS = 15;
inline constexpr DWORD DS1629_SET_ATTEMPTS = 4;

extern "C" {
BOOL Get_DS1629(SYSTEMTIME* st);
BOOL Set_DS1629(const SYSTEMTIME* st);
}
