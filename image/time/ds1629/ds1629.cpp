// DS1629 driver. Before each pair of clock reads the clock address is set to 0; a reading is
// taken when the two agree and a third read (from the same latched address) agrees with
// them; a write is verified by reading the clock back. Every Get and Set ends with the
// command 0x17. Every line it prints through the kernel is unconditional.
#include "time/ds1629/ds1629.h"

#include "drivers/i2c_master.h"
#include "nkservices.h"
#include "oal/debug_serial.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"
#include "time/rtc_fields.h"

namespace {

constexpr BYTE kClock = DS1629_CMD_CLOCK;  // the clock bytes' first index
constexpr DWORD kTimeCount = 7;
constexpr WORD kFirstYear = 2000, kLastYear = 2099;

// Clock address 0, then the seven clock bytes.
void readClockFromZero(BYTE* image) {
    i2c_WriteReg(DS1629_ADDR, DS1629_CMD_CLOCK, 0);
    i2c_BurstRead(DS1629_ADDR, image, DS1629_CMD_CLOCK, kTimeCount);
}

bool clockDiffers(const BYTE* a, const BYTE* b) { return OALRtcCountDiffBytes(a + kClock, b + kClock, kTimeCount) != 0; }

}  // namespace

extern "C" {

constinit DWORD g_bNoRTC = 0;

BOOL OEMGetRTCTime(SYSTEMTIME* st) { return Get_DS1629(st); }
BOOL OEMSetRTCTime(const SYSTEMTIME* st) { return Set_DS1629(st); }

// The chip keeps two year digits: 2000-2099 and nothing else.
BOOL OEMRTCHoldsTime(const SYSTEMTIME* st) {
    return st && st->wYear >= kFirstYear && st->wYear <= kLastYear ? TRUE : FALSE;
}

DWORD OEMInitRTC() {
    NKDbgPrintfW(u"REALTIMECLOCK: DS1629\r\n");
    return 0;
}

BOOL Get_DS1629(SYSTEMTIME* st) {
    NKDbgPrintfW(u"Get_DS1629:  \r\n");
    RtcBusRestart();
    NKDbgPrintfW(u"Write DS1629(9E) [0xAC]=%x\r\n", 1);
    i2c_WriteReg(DS1629_ADDR, DS1629_CMD_CONFIG, 1);

    BYTE a[256] = {}, b[256] = {};
    g_bNoRTC = 0;
    const bool stable = RtcReadSettled(
        DS1629_GET_ATTEMPTS,
        [&] {
            readClockFromZero(a);
            readClockFromZero(b);
        },
        // The third read leaves the clock address as the pair latched it.
        [&] { i2c_BurstRead(DS1629_ADDR, a, DS1629_CMD_CLOCK, kTimeCount); }, [&] { return clockDiffers(a, b); },
        u"OEMGetRTCTime>>Try again\r\n", u"OEMGetRTCTime> Try again\r\n");
    i2c_WriteReg(DS1629_ADDR, DS1629_CMD_17, 0);
    if (!stable) {
        NKDbgPrintfW(u"Get_DS1629: Clock delivers bad data\r\n");
        g_bNoRTC = 1;
        // A reading that never settled is no time: the caller keeps its own record.
        return FALSE;
    }

    const BYTE f[6] = {a[0xC0], a[0xC1], static_cast<BYTE>(a[0xC2] & 0x3F), static_cast<BYTE>(a[0xC4] & 0x3F),
                       static_cast<BYTE>(a[0xC5] & 0x1F), a[0xC6]};
    // A chip that does not answer (0xFF everywhere) or that lost its time is no time either.
    if (!RtcTimeFromFields(f, kFirstYear, st)) return FALSE;
    NKDbgPrintfW(u"Get_DS1629: Year: %u, Month: %u, Day: %u, Hour: %u, Minute: %u, second: %u \n\r", st->wYear,
                 st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
    return TRUE;
}

BOOL Set_DS1629(const SYSTEMTIME* st) {
    OEMWriteDebugString(u"Set_DS1629()\n\r");
    if (g_bNoRTC) {
        OEMWriteDebugString(u" Set_DS1629() No RTC was found during Init. RTC not set !\n\r");
        return FALSE;
    }
    // Two year digits from 2000: a later year would be stored as another one.
    if (!OEMRTCHoldsTime(st)) return FALSE;

    BYTE w[256] = {}, r[256] = {};
    w[0xC0] = 0;  // clock register address
    w[0xC1] = RtcToBcd(st->wSecond);
    w[0xC2] = RtcToBcd(st->wMinute);
    w[0xC3] = RtcToBcd(st->wHour);
    w[0xC4] = static_cast<BYTE>(st->wDayOfWeek);
    w[0xC5] = RtcToBcd(st->wDay);
    w[0xC6] = RtcToBcd(st->wMonth);
    w[0xC7] = RtcToBcd(st->wYear - kFirstYear);
    NKDbgPrintfW(u"Set_DS1629: Y:%u,M:%u,D:%u H:%u,M:%u,S:%u\n\r", st->wYear, st->wMonth, st->wDay, st->wHour,
                 st->wMinute, st->wSecond);

    i2c_Init();
    int matched = -1;
    for (DWORD attempt = 1; attempt <= DS1629_SET_ATTEMPTS; ++attempt) {
        i2c_BurstWrite(DS1629_ADDR, w + kClock, DS1629_CMD_CLOCK, 8);
        readClockFromZero(r);
        if (OALRtcCountDiffBytes(w + kClock + 1, r + kClock, kTimeCount) == 0) {
            matched = static_cast<int>(attempt);
            break;
        }
    }
    NKDbgPrintfW(u"ReadDS1629: Y:%u,M:%u,D:%u H:%u,M:%u,S:%u tries %d\n\r", RtcFromBcd(r[0xC6]) + kFirstYear,
                 RtcFromBcd(r[0xC5]), RtcFromBcd(r[0xC4]), RtcFromBcd(r[0xC2]), RtcFromBcd(r[0xC1]),
                 RtcFromBcd(r[0xC0]), matched);
    i2c_WriteReg(DS1629_ADDR, DS1629_CMD_17, 0);
    // A write no read-back confirmed did not set the chip.
    return matched > 0 ? TRUE : FALSE;
}

}  // extern "C"
