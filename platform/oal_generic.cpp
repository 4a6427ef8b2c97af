// Common OAL library stand-in: the generic IOCTL handlers that rows of the board's table
// name. Like the real library they know the board only through what it links against: the
// board data declared in oal_ioctl.h (platform and processor texts, platform version, wake
// source), the boot-arguments query OALArgsQuery, and the performance-counter and
// real-time-clock entries of the board's OEMGLOBAL as the kernel holds it.
//
// Every answer follows one rule: *pOutSize (when given) receives the size of the answer; an
// absent or too small output buffer gives ERROR_INSUFFICIENT_BUFFER; a caller buffer (the
// returned-size word included) that faults gives ERROR_INVALID_USER_BUFFER. Caller memory
// is only touched through the kernel's guarded copy.
#include <cstring>

#include "kernel.h"
#include "nkservices.h"
#include "oal_ioctl.h"
#include "sim/board.h"

extern "C" LPVOID OALArgsQuery(DWORD code);  // the board's boot-arguments query

namespace {

constexpr DWORD kArgsQueryDevId = 1;  // 16-byte device-id text
constexpr DWORD kArgsQueryUuid = 3;   // 16-byte UUID, built on first use
constexpr DWORD kUuidBytes = 16;
constexpr DWORD kDevIdBytes = 16;
constexpr DWORD kRandomSeedBytes = 16;

// The registry keys this library reports as secure, as one multi-string (each name
// zero-terminated, an empty name ends the list). This board declares none.
constexpr WCHAR kSecureKeys[] = {0};

// The kernel's guarded copy (CeSafeCopyMemory on the board).
bool guardedCopy(void* dst, const void* src, DWORD n) { return sim::guardedCopy(dst, src, n); }

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The returned-size word is caller memory like the buffers, at any alignment: written
// through the guarded copy. No word given: nothing to write.
bool returnSize(LPDWORD pOutSize, DWORD n) { return !pOutSize || guardedCopy(pOutSize, &n, sizeof n); }

// Hands `n` bytes to the caller under the rule above.
BOOL answer(LPVOID out, DWORD outSize, LPDWORD pOutSize, const void* data, DWORD n) {
    if (!returnSize(pOutSize, n)) return fail(ERROR_INVALID_USER_BUFFER);
    if (!out || outSize < n) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (!guardedCopy(out, data, n)) return fail(ERROR_INVALID_USER_BUFFER);
    return TRUE;
}

DWORD textBytes(const WCHAR* s) {
    DWORD n = 0;
    while (s[n]) ++n;
    return (n + 1) * sizeof(WCHAR);
}

DWORD multiTextBytes(const WCHAR* s) {
    DWORD n = 0;
    while (s[n]) n += textBytes(s + n) / sizeof(WCHAR);
    return (n + 1) * sizeof(WCHAR);
}

void copyText(WCHAR* dst, DWORD room, const WCHAR* src) {
    DWORD i = 0;
    for (; i + 1 < room && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
}

OEMGLOBAL* board() { return kern::state().oem; }

}  // namespace

extern "C" {

BOOL OALIoCtlHalGetDeviceInfo(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    DWORD spi = 0;
    if (!in || inSize < sizeof spi) return fail(ERROR_INVALID_PARAMETER);
    if (!guardedCopy(&spi, in, sizeof spi)) return fail(ERROR_INVALID_USER_BUFFER);
    switch (spi) {
        case SPI_GETPLATFORMNAME:
            return answer(out, outSize, pOutSize, g_oalIoCtlPlatformName, textBytes(g_oalIoCtlPlatformName));
        case SPI_GETOEMINFO:
            return answer(out, outSize, pOutSize, g_oalIoCtlPlatformOEM, textBytes(g_oalIoCtlPlatformOEM));
        case SPI_GETPROJECTNAME:
            return answer(out, outSize, pOutSize, g_oalIoCtlProjectName, textBytes(g_oalIoCtlProjectName));
        case SPI_GETPLATFORMVERSION:
            return answer(out, outSize, pOutSize, &g_oalIoCtlPlatformVersion, sizeof g_oalIoCtlPlatformVersion);
        case SPI_GETUUID: {
            const void* uuid = OALArgsQuery(kArgsQueryUuid);
            if (!uuid) return fail(ERROR_NOT_SUPPORTED);
            return answer(out, outSize, pOutSize, uuid, kUuidBytes);
        }
        default:
            return fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL OALIoCtlHalGetUUID(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    const void* uuid = OALArgsQuery(kArgsQueryUuid);
    if (!uuid) return fail(ERROR_NOT_SUPPORTED);
    return answer(out, outSize, pOutSize, uuid, kUuidBytes);
}

BOOL OALIoCtlProcessorInfo(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    PROCESSOR_INFO info{};
    info.wVersion = 1;
    copyText(info.szProcessCore, 40, g_oalIoCtlProcessorCore);
    copyText(info.szProcessorName, 40, g_oalIoCtlProcessorName);
    copyText(info.szVendor, 100, g_oalIoCtlProcessorVendor);
    // The board gives no revisions, catalogue number, instruction-set code or clock speed.
    return answer(out, outSize, pOutSize, &info, sizeof info);
}

// A seed that differs from boot to boot and from board to board: the performance counter,
// the wall-clock time and the device-id text, folded into 16 bytes.
BOOL OALIoCtlHalGetRandomSeed(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    BYTE seed[kRandomSeedBytes] = {};
    LARGE_INTEGER count{};
    SYSTEMTIME now{};
    OEMGLOBAL* oem = board();
    if (oem && oem->pfnQueryPerfCounter) oem->pfnQueryPerfCounter(&count);
    if (oem && oem->pfnGetRealTime) oem->pfnGetRealTime(&now);  // a board without a clock adds nothing
    BYTE devId[kDevIdBytes] = {};
    if (const void* id = OALArgsQuery(kArgsQueryDevId)) std::memcpy(devId, id, sizeof devId);
    BYTE time[sizeof now];
    std::memcpy(time, &now, sizeof time);
    for (DWORD i = 0; i < 8; ++i) seed[i] = static_cast<BYTE>(static_cast<uint64_t>(count.QuadPart) >> (8 * i));
    for (DWORD i = 0; i < sizeof time; ++i) seed[8 + (i & 7)] ^= static_cast<BYTE>(time[i] ^ devId[i]);
    return answer(out, outSize, pOutSize, seed, sizeof seed);
}

BOOL OALIoCtlHalGetRegSecureKeys(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    return answer(out, outSize, pOutSize, kSecureKeys, multiTextBytes(kSecureKeys));
}

// Bus requests of drivers. The board has no configurable bus (no PCI, no PCMCIA): bus data
// cannot be read or written, and an address on the SoC's internal bus is already the CPU's
// physical address.
BOOL OALIoCtlHalDdkCall(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    OAL_DDK_PARAMS p{};
    if (!in || inSize < sizeof p) return fail(ERROR_INVALID_PARAMETER);
    if (!guardedCopy(&p, in, sizeof p)) return fail(ERROR_INVALID_USER_BUFFER);
    if (p.function == OAL_DDK_TRANSLATE_BUS_ADDRESS && p.interfaceType == OAL_DDK_INTERFACE_INTERNAL &&
        p.busNumber == 0)
        return answer(out, outSize, pOutSize, &p.address, sizeof p.address);
    return fail(ERROR_NOT_SUPPORTED);
}

BOOL OALIoCtlHalGetWakeSource(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    const DWORD source = g_dwWakeSource;
    return answer(out, outSize, pOutSize, &source, sizeof source);
}

// KITL requests belong to the kernel's KITL: all six arguments go through unchanged and
// the kernel's answer comes back.
BOOL OALIoCtlKitlForward(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    return KITLIoctl(code, in, inSize, out, outSize, pOutSize);
}

}  // extern "C"
