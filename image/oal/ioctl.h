// The board's IOCTL handlers: the kernel notices and queries, reboot and watchdog, the
// boot-arguments copy, physical word access, the GPIO interrupt configuration, and the
// board-information requests (device id, entropy, cache geometry, RNDIS MAC).
#pragma once
#include "oal_ioctl.h"
#include "oal_types.h"

// Watchdog registers of the OS-timer block and its clock and reset routing in the PMUM.
inline constexpr DWORD PMUM_WDTPCR = 0x0200;
inline constexpr DWORD PMUM_APRR = 0x1020;
inline constexpr DWORD PMUM_APRR_WDTR = 0x10;  // a watchdog match resets the board
inline constexpr DWORD TMR_WMER = 0x64;
inline constexpr DWORD TMR_WMR = 0x68;
inline constexpr DWORD TMR_WSR = 0x70;
inline constexpr DWORD TMR_WCR = 0x98;
inline constexpr DWORD TMR_WFAR = 0x9C;
inline constexpr DWORD TMR_WSAR = 0xA0;
inline constexpr DWORD TMR_WFAR_KEY = 0xBABA;
inline constexpr DWORD TMR_WSAR_KEY = 0xEB10;

// The watchdog counts 256 times a second; a time-out in microseconds gives this match.
constexpr DWORD OALWatchdogMatch(DWORD timeoutUs) {
    return timeoutUs >= 256000000u ? 0xFFFFu : timeoutUs * 4u / 15625u;
}
static_assert(OALWatchdogMatch(1000000) == 256);
static_assert(OALWatchdogMatch(255999999) == 65535);

// The cache-information answer: the first 14 words of the cache description.
inline constexpr DWORD OAL_CACHE_INFO_IOCTL_BYTES = 56;
inline constexpr DWORD OAL_DEVICE_ID_BYTES = 16;
inline constexpr DWORD OAL_DEVICE_ID_FULL_BYTES = 0x24;  // 20-byte header and the id

// The source path the board's IOCTL handlers name in their "ERROR: %s line %d: " lines.
inline constexpr const WCHAR* OAL_IOCTL_SOURCE = u"SRC/OAL/OALLIB/plat_ioctl";

// The returned-size word of a request is caller memory like its buffers, at any alignment:
// it is written through the guarded copy, never stored directly. No word given: nothing to
// write, true. False when the word faults; the handler then answers OALIoCtlBadUserBuffer.
bool OALIoCtlReturnSize(LPDWORD pOutSize, DWORD bytes);
// ERROR_INVALID_USER_BUFFER, FALSE: the answer to a caller buffer that faults.
BOOL OALIoCtlBadUserBuffer();

extern "C" {
extern BYTE g_oalMacBytes[6];  // parsed from the monitor text _MAC at registry initialisation
extern const BYTE g_oalRndisMac[6];

BOOL OALBuildDeviceId(BYTE* id);

BOOL OALIoCtlHalGetHiveCleanFlag(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalReboot(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OEMIoCtlHalWatchdog(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalPostInit(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalPreSuspend(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalProfile(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalGetBspArgs(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlGetPhysicalAdress(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlSetPhysicalAdress(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlRefuse(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlAccept(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIOCtlUpdateGpioIntrCfg(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

BOOL OALIoCtlHalGetDeviceId(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalGetHWEntropy(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalGetCacheInfo(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalGetRNdisMacAddr(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
}
