// The RTC chip-driver role: each image links exactly one chip driver that provides these
// (no function table; bound at link time).
#pragma once
#include "drivers/i2c_master.h"
#include "oal_types.h"

// What each chip driver does before its first transfer and after a reading that did not
// settle: the general I2C unit set up again, then the bus's empty call.
inline void RtcBusRestart() {
    i2c_Init();
    i2c_Nop(0);
}

extern "C" {
// Set when the chip delivered no stable reading; every OEMGetRTCTime clears it before its
// attempts, and OEMSetRTCTime refuses to write while it is set.
extern DWORD g_bNoRTC;
// Reads the chip; on TRUE the record holds the chip's time.
BOOL OEMGetRTCTime(SYSTEMTIME* st);
// Writes the chip; FALSE at once while g_bNoRTC is set.
BOOL OEMSetRTCTime(const SYSTEMTIME* st);
// TRUE when the chip can keep this time (its registers hold only some years): the kernel's
// time set asks before it writes either clock. Touches no hardware.
BOOL OEMRTCHoldsTime(const SYSTEMTIME* st);
// Initialisation or banner; nothing calls it.
DWORD OEMInitRTC();
}
