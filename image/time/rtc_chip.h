// The RTC chip-driver role: each image links exactly one chip driver that provides these
// (no function table; bound at link time).
#pragma once
#include "drivers/i2c_master.h"
#include "nkservices.h"
#include "oal_types.h"

// What each chip driver does before its first transfer and after a reading that did not
// settle: the general I2C unit set up again, then the bus's empty call.
inline void RtcBusRestart() {
    i2c_Init();
    i2c_Nop(0);
}

// The settled read the chip drivers share: `readPair` takes two readings one after the other
// and `differs` compares them; when they agree, `readThird` reads once more and must agree as
// well. A disagreement sets the bus up again and prints the chip's text for that step
// (`pairRetry`, `thirdRetry`), and the next attempt starts over. True on the first attempt that
// settled, false when none of `attempts` did.
template <class ReadPair, class ReadThird, class Differs>
bool RtcReadSettled(DWORD attempts, ReadPair readPair, ReadThird readThird, Differs differs, LPCWSTR pairRetry,
                    LPCWSTR thirdRetry) {
    for (DWORD attempt = 0; attempt < attempts; ++attempt) {
        readPair();
        if (differs()) {
            RtcBusRestart();
            NKDbgPrintfW(pairRetry);
            continue;
        }
        readThird();
        if (differs()) {
            RtcBusRestart();
            NKDbgPrintfW(thirdRetry);
            continue;
        }
        return true;
    }
    return false;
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
