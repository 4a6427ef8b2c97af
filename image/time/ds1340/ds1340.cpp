// DS1340 driver: a reading is taken when two burst reads of the seven time registers agree;
// a write is verified by reading them back. It prints only its retries and its give-up line.
#include "time/ds1340/ds1340.h"

#include "drivers/i2c_master.h"
#include "nkservices.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"
#include "time/rtc_fields.h"

namespace {

constexpr DWORD kTimeCount = 7;  // registers 0-6
constexpr WORD kFirstYear = 2000, kLastYear = 2099;

void readTime(BYTE* image) { i2c_BurstRead(DS1340_ADDR, image, 0, kTimeCount); }

}  // namespace

extern "C" {

constinit DWORD g_bNoRTC = 0;

BOOL OEMGetRTCTime(SYSTEMTIME* st) { return Get_DS1340(st); }
BOOL OEMSetRTCTime(const SYSTEMTIME* st) { return Set_DS1340(st); }

// The chip keeps two year digits: 2000-2099 and nothing else.
BOOL OEMRTCHoldsTime(const SYSTEMTIME* st) {
    return st && st->wYear >= kFirstYear && st->wYear <= kLastYear ? TRUE : FALSE;
}

DWORD OEMInitRTC() {
    NKDbgPrintfW(u"REALTIMECLOCK: DS1340\r\n");
    return 0;
}

BOOL Get_DS1340(SYSTEMTIME* st) {
    RtcBusRestart();
    i2c_WriteReg(DS1340_ADDR, DS1340_FLAGS, 0);

    BYTE a[16] = {}, b[16] = {};
    g_bNoRTC = 0;
    bool stable = false;
    for (DWORD attempt = 0; attempt < DS1340_GET_ATTEMPTS && !stable; ++attempt) {
        readTime(a);
        readTime(b);
        if (OALRtcCountDiffBytes(a, b, kTimeCount) == 0) {
            stable = true;
            break;
        }
        RtcBusRestart();
        NKDbgPrintfW(u"OEMGetRTCTime>>Try again\r\n");
    }
    if (!stable) {
        NKDbgPrintfW(u"Get_DS1340: Clock delivers bad data\r\n");
        g_bNoRTC = 1;
        // A reading that never settled is no time: the caller keeps its own record.
        return FALSE;
    }

    const BYTE f[6] = {static_cast<BYTE>(a[0] & 0x7F), static_cast<BYTE>(a[1] & 0x7F), static_cast<BYTE>(a[2] & 0x3F),
                       static_cast<BYTE>(a[4] & 0x3F), static_cast<BYTE>(a[5] & 0x1F), a[6]};
    // A chip that does not answer (0xFF everywhere) or that lost its time is no time either.
    if (!RtcTimeFromFields(f, kFirstYear, st)) return FALSE;
    return TRUE;
}

BOOL Set_DS1340(const SYSTEMTIME* st) {
    if (g_bNoRTC) return FALSE;
    // Two year digits from 2000: a later year would be stored as another one.
    if (!OEMRTCHoldsTime(st)) return FALSE;

    const BYTE w[kTimeCount] = {RtcToBcd(st->wSecond), RtcToBcd(st->wMinute),       RtcToBcd(st->wHour),
                                static_cast<BYTE>(st->wDayOfWeek), RtcToBcd(st->wDay), RtcToBcd(st->wMonth),
                                RtcToBcd(st->wYear - kFirstYear)};
    i2c_Init();
    for (DWORD attempt = 0; attempt < DS1340_SET_ATTEMPTS; ++attempt) {
        BYTE r[16] = {};
        i2c_BurstWrite(DS1340_ADDR, w, 0, kTimeCount);
        readTime(r);
        if (OALRtcCountDiffBytes(w, r, kTimeCount) == 0) return TRUE;
    }
    // A write no read-back confirmed did not set the chip.
    return FALSE;
}

}  // extern "C"
