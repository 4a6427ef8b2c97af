// Who and what the board is: the device id built from the monitor's MAC text, the
// hardware-entropy seed, the cache geometry, the USB RNDIS function's MAC address, and the
// texts and values the common library's generic handlers return.
#include <cstddef>

#include "lib/bytes.h"
#include "lib/caller_copy.h"
#include "lib/le.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "oal/cache.h"
#include "oal/dbgzones.h"
#include "oal/ioctl.h"

static_assert(offsetof(OAL_CACHE_INFO, L2DCacheNumWays) + 4 == OAL_CACHE_INFO_IOCTL_BYTES,
              "the cache-information answer ends with the L2 data view");

extern "C" {

constinit BYTE g_oalMacBytes[6] = {};
constinit const BYTE g_oalRndisMac[6] = {0x80, 0x00, 0x60, 0x0F, 0xE8, 0x00};

constinit const WCHAR g_oalIoCtlPlatformName[] = u"Windows CE";
constinit const WCHAR g_oalIoCtlPlatformOEM[] = u"Divezor";
constinit const WCHAR g_oalIoCtlProjectName[] = u"Torvisk";
constinit const PLATFORMVERSION g_oalIoCtlPlatformVersion = {6, 0};
constinit const WCHAR g_oalIoCtlProcessorVendor[] = u"Divezor";
constinit const WCHAR g_oalIoCtlProcessorName[] = u"PXA168/Devur";
constinit const WCHAR g_oalIoCtlProcessorCore[] = u"ARM920T";

constinit DWORD g_dwWakeSource = 0xFFFFFFFF;

}  // extern "C"

namespace {

constexpr BYTE kEntropyPrefix[2] = {0x5A, 0x59};

}  // namespace

extern "C" {

BOOL OALBuildDeviceId(BYTE* id) {
    id[0] = 'M';
    id[1] = 'A';
    id[2] = 'C';
    id[3] = ' ';
    for (int i = 0; i < 6; ++i) {
        id[4 + i] = g_oalMacBytes[i];
        id[10 + i] = static_cast<BYTE>(~g_oalMacBytes[i]);
    }
    return TRUE;
}

BOOL OALIoCtlHalGetDeviceId(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    NKDbgPrintfW(u"OALIoCtlHalGetDeviceId\r\n");
    if (!OALIoCtlReturnSize(pOutSize, OAL_DEVICE_ID_FULL_BYTES)) return OALIoCtlBadUserBuffer();
    if (!out || outSize < OAL_DEVICE_ID_BYTES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        NKDbgPrintfW(u"WARN: OALIoCtlHalGetDeviceID: Invalid parameter 0x%x %d %d\r\n", out, outSize, 20);
        return FALSE;
    }
    BYTE id[OAL_DEVICE_ID_BYTES];
    OALBuildDeviceId(id);
    if (outSize == OAL_DEVICE_ID_BYTES) {
        // The bare id, for callers that know its size.
        NKDbgPrintfW(u"WARN: OALIoCtlHalGetDeviceID: 3\r\n");
        if (!OALIoCtlReturnSize(pOutSize, OAL_DEVICE_ID_BYTES)) return OALIoCtlBadUserBuffer();
        return CallerCopyOut(out, id, sizeof id) ? TRUE : OALIoCtlBadUserBuffer();
    }
    if (outSize < OAL_DEVICE_ID_FULL_BYTES) {
        // Too small for the header form: tell the caller the size it needs.
        if (!CallerStoreWord(out, OAL_DEVICE_ID_FULL_BYTES)) return OALIoCtlBadUserBuffer();
        if (!OALIoCtlReturnSize(pOutSize, OAL_DEVICE_ID_FULL_BYTES)) return OALIoCtlBadUserBuffer();
        NKDbgPrintfW(u"WARN: OALIoCtlHalGetDeviceID: 0\r\n");
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Header {total size, offset and length of each half}, then the id behind it.
    BYTE full[OAL_DEVICE_ID_FULL_BYTES];
    LeWrite32(full + 0, OAL_DEVICE_ID_FULL_BYTES);
    LeWrite32(full + 4, 0x14);
    LeWrite32(full + 8, 8);
    LeWrite32(full + 12, 0x1C);
    LeWrite32(full + 16, 8);
    CopyBytes(full + 0x14, id, sizeof id);
    if (!OALIoCtlReturnSize(pOutSize, OAL_DEVICE_ID_FULL_BYTES)) return OALIoCtlBadUserBuffer();
    NKDbgPrintfW(u"WARN: OALIoCtlHalGetDeviceID: 1\r\n");
    return CallerCopyOut(out, full, sizeof full) ? TRUE : OALIoCtlBadUserBuffer();
}

BOOL OALIoCtlHalGetHWEntropy(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    if (in || inSize != 0 || !out || outSize < 8) return FALSE;
    // The prefix, then the KITL MAC the loader keeps in the boot arguments.
    BYTE seed[8] = {kEntropyPrefix[0], kEntropyPrefix[1]};
    const BYTE* kitl = static_cast<const BYTE*>(OALArgsQuery(OAL_ARGS_QUERY_KITL));
    const BYTE* mac = kitl + (offsetof(BSP_ARGS, kitlMac) - offsetof(BSP_ARGS, kitlFlags));
    CopyBytes(seed + 2, mac, 6);
    if (!CallerCopyOut(out, seed, sizeof seed)) return OALIoCtlBadUserBuffer();
    if (!OALIoCtlReturnSize(pOutSize, sizeof seed)) return OALIoCtlBadUserBuffer();
    if (zoneOn(ZONE_BIT_FUNCTION))
        NKDbgPrintfW(u"OALIoCtlHalGetHWEntropy: %02x %02x %02x %02x %02x %02x %02x %02x\r\n", seed[0], seed[1],
                     seed[2], seed[3], seed[4], seed[5], seed[6], seed[7]);
    return TRUE;
}

BOOL OALIoCtlHalGetCacheInfo(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    if (!out || outSize < OAL_CACHE_INFO_IOCTL_BYTES) {
        // A caller with too small a buffer learns the size it needs.
        if (!OALIoCtlReturnSize(pOutSize, OAL_CACHE_INFO_IOCTL_BYTES)) return OALIoCtlBadUserBuffer();
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!CallerCopyOut(out, &g_oalCacheInfo, OAL_CACHE_INFO_IOCTL_BYTES)) {
        if (zoneOn(ZONE_BIT_WARNING)) NKDbgPrintfW(u"WARN: OALIoCtlHalGetCacheInfo: User buffer access violation!\r\n");
        return OALIoCtlBadUserBuffer();
    }
    if (!OALIoCtlReturnSize(pOutSize, OAL_CACHE_INFO_IOCTL_BYTES)) return OALIoCtlBadUserBuffer();
    return TRUE;
}

BOOL OALIoCtlHalGetRNdisMacAddr(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    if (!OALIoCtlReturnSize(pOutSize, sizeof g_oalRndisMac)) return OALIoCtlBadUserBuffer();
    if (!out || outSize < sizeof g_oalRndisMac) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        if (zoneOn(ZONE_BIT_WARNING)) NKDbgPrintfW(u"WARN: OALIoCtlHalGetRNdisMacAddr: Buffer too small\r\n");
        return FALSE;
    }
    if (!CallerCopyOut(out, g_oalRndisMac, sizeof g_oalRndisMac)) return OALIoCtlBadUserBuffer();
    return TRUE;
}

}  // extern "C"
