// M41T81 driver. A reading is taken when two burst reads of the seven time registers agree
// and a third agrees with them; a write is verified by reading registers 0-7 back. Every
// line it prints through the kernel is unconditional.
#include "time/m41t81/m41t81.h"

#include "drivers/i2c_master.h"
#include "nkservices.h"
#include "oal/debug_serial.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"
#include "time/rtc_fields.h"

namespace {

constexpr BYTE kTimeFirst = 0x01, kTimeCount = 7;  // seconds .. year
constexpr BYTE kControl = 0x0C;
constexpr WORD kFirstYear = 2000, kLastYear = 2099;

// Indexed by register number, as the board master's burst read fills them.
alignas(4) constinit BYTE g_A[256] = {};
alignas(4) constinit BYTE g_B[256] = {};

void readTime(BYTE* image) { i2c_BurstRead(M41T81_ADDR, image, kTimeFirst, kTimeCount); }

bool timeDiffers(const BYTE* a, const BYTE* b) {
    return OALRtcCountDiffBytes(a + kTimeFirst, b + kTimeFirst, kTimeCount) != 0;
}

// Clears the halt-update bit, keeping the rest of the register.
void clearHalt() {
    g_A[kControl] = static_cast<BYTE>(i2c_ReadReg(M41T81_ADDR, kControl) & ~M41T81_HT);
    i2c_WriteReg(M41T81_ADDR, kControl, g_A[kControl]);
}

}  // namespace

extern "C" {

constinit DWORD g_bNoRTC = 0;

BOOL OEMGetRTCTime(SYSTEMTIME* st) { return Get_M41T81(st); }
BOOL OEMSetRTCTime(const SYSTEMTIME* st) { return Set_M41T81(st); }

// The chip keeps two year digits: 2000-2099 and nothing else.
BOOL OEMRTCHoldsTime(const SYSTEMTIME* st) {
    return st && st->wYear >= kFirstYear && st->wYear <= kLastYear ? TRUE : FALSE;
}

DWORD OEMInitRTC() {
    NKDbgPrintfW(u"+OEMInitRTC:M41T81\r\n");
    RtcBusRestart();
    clearHalt();
    NKDbgPrintfW(u"-OEMInitRTC:M41T81\r\n");
    return 0;
}

BOOL Get_M41T81(SYSTEMTIME* st) {
    NKDbgPrintfW(u"Get_M41T81:  \r\n");
    NKDbgPrintfW(u"OEMGetRTCTime Write M41T81(D0) [0x09]=%x\r\n", 0);
    if (!i2c_GetBase()) i2c_Init();

    const BYTE r0 = i2c_ReadReg(M41T81_ADDR, 0x00);
    if (!(r0 & 0x80)) i2c_WriteReg(M41T81_ADDR, 0x00, static_cast<BYTE>(r0 | 0x80));

    g_bNoRTC = 0;
    const bool stable = RtcReadSettled(
        M41T81_GET_ATTEMPTS,
        [] {
            readTime(g_A);
            readTime(g_B);
        },
        [] { readTime(g_A); }, [] { return timeDiffers(g_A, g_B); }, u"OEMGetRTCTime>>Try again\r\n",
        u"OEMGetRTCTime> Try again\r\n");
    if (!stable) {
        NKDbgPrintfW(u"Get_M41T81: Clock delivers bad data\r\n");
        g_bNoRTC = 1;
        // A reading that never settled is no time: the caller keeps its own record.
        return FALSE;
    }

    const BYTE f[6] = {static_cast<BYTE>(g_A[1] & 0x7F), static_cast<BYTE>(g_A[2] & 0x7F),
                       static_cast<BYTE>(g_A[3] & 0x3F), static_cast<BYTE>(g_A[5] & 0x3F),
                       static_cast<BYTE>(g_A[6] & 0x1F), g_A[7]};
    // A chip that does not answer (0xFF everywhere) or that lost its time is no time either.
    if (!RtcTimeFromFields(f, kFirstYear, st)) return FALSE;
    NKDbgPrintfW(u"Get_M41T81: Year: %u, Month: %u, Day: %u, Hour: %u, Minute: %u, second: %u \n\r", st->wYear,
                 st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
    return TRUE;
}

BOOL Set_M41T81(const SYSTEMTIME* st) {
    OEMWriteDebugString(u"Set_M41T81()\n\r");
    if (g_bNoRTC) {
        OEMWriteDebugString(u" Set_M41T81() No RTC was found during Init. RTC not set !\n\r");
        return FALSE;
    }
    // Two year digits from 2000: a later year would be stored as another one.
    if (!OEMRTCHoldsTime(st)) return FALSE;

    g_A[0] = 0;
    g_A[1] = RtcToBcd(st->wSecond);
    g_A[2] = RtcToBcd(st->wMinute);
    g_A[3] = RtcToBcd(st->wHour);
    g_A[4] = static_cast<BYTE>(st->wDayOfWeek);
    g_A[5] = RtcToBcd(st->wDay);
    g_A[6] = RtcToBcd(st->wMonth);
    g_A[7] = RtcToBcd(st->wYear - kFirstYear);
    NKDbgPrintfW(u"Set_M41T81: Y:%u,M:%u,D:%u H:%u,M:%u,S:%u\n\r", st->wYear, st->wMonth, st->wDay, st->wHour,
                 st->wMinute, st->wSecond);

    i2c_Init();
    int matched = -1;
    for (DWORD attempt = 1; attempt <= M41T81_SET_ATTEMPTS; ++attempt) {
        i2c_BurstWrite(M41T81_ADDR, g_A, 0, 8);
        i2c_BurstRead(M41T81_ADDR, g_B, 0, 8);
        if (OALRtcCountDiffBytes(g_A + kTimeFirst, g_B + kTimeFirst, kTimeCount) == 0) {
            matched = static_cast<int>(attempt);
            break;
        }
    }
    clearHalt();
    NKDbgPrintfW(u"Set_M41T81: Y:%u,M:%u,D:%u H:%u,M:%u,S:%u tries %d\n\r", RtcFromBcd(g_B[7]) + kFirstYear,
                 RtcFromBcd(g_B[6]), RtcFromBcd(g_B[5]), RtcFromBcd(g_B[3]), RtcFromBcd(g_B[2]), RtcFromBcd(g_B[1]),
                 matched);
    // A write no read-back confirmed did not set the chip.
    return matched > 0 ? TRUE : FALSE;
}

}  // extern "C"
