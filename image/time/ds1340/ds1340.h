// DS1340 real-time clock on the general I2C bus (address byte 0xD0): the chip driver of
// kimage-ds1340. OEMGetRTCTime is Get_DS1340, OEMSetRTCTime is Set_DS1340.
//
// Registers by number: 0x00-0x06 seconds, minutes, hours, weekday, date, month, year (BCD,
// years 2000-2099), 0x09 the flag register, cleared by every Get.
#pragma once
#include "oal_types.h"

inline constexpr BYTE DS1340_ADDR = 0xD0;
inline constexpr BYTE DS1340_FLAGS = 0x09;
inline constexpr DWORD DS1340_GET_ATTEMPTS = 15;
inline constexpr DWORD DS1340_SET_ATTEMPTS = 4;

extern "C" {
BOOL Get_DS1340(SYSTEMTIME* st);
BOOL Set_DS1340(const SYSTEMTIME* st);
}
