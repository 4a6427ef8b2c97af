// The kernel's OEMGLOBAL table: 75 slots of 32 bits that the kernel calls the board through.
// The board supplies the instance (image/oal/oemglobal.cpp); the kernel reads the slots by
// offset, so the layout is fixed by the static_asserts below.
#pragma once
#include "nkglobal.h"
#include "oal_types.h"

// The platform's three default entries for hooks the board leaves alone.
extern "C" DWORD OEMDefaultReturn0(DWORD a, DWORD b);
extern "C" DWORD OEMDefaultReturnArg1(DWORD a, DWORD b);
extern "C" DWORD OEMDefaultReturnArg2(DWORD a, DWORD b);
using PFN_DEFAULT = DWORD (*)(DWORD, DWORD);

// Storing a typed entry in a generic slot and calling it back with its own type.
template <class F>
inline PFN_DEFAULT asSlot(F f) {
    return reinterpret_cast<PFN_DEFAULT>(reinterpret_cast<void (*)()>(f));
}
template <class F>
inline F slotAs(PFN_DEFAULT p) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

struct OEMGLOBAL {
    DWORD dwVersion;                                          // 0x000
    void (*pfnInitDebugSerial)();                             // 0x004
    void (*pfnInitPlatform)();                                // 0x008
    void (*pfnWriteDebugByte)(BYTE b);                        // 0x00C
    void (*pfnWriteDebugString)(LPCWSTR s);                   // 0x010
    int (*pfnReadDebugByte)();                                // 0x014
    PFN_DEFAULT pfn018;                                       // 0x018
    void (*pfnCacheRangeFlush)(LPVOID a, DWORD n, DWORD f);   // 0x01C
    PFN_DEFAULT pfn020;                                       // 0x020
    BOOL (*pfnGetRealTime)(SYSTEMTIME*);                      // 0x024
    BOOL (*pfnSetRealTime)(const SYSTEMTIME*);                // 0x028
    BOOL (*pfnSetAlarmTime)(const SYSTEMTIME*);               // 0x02C
    BOOL (*pfnQueryPerfCounter)(LARGE_INTEGER*);              // 0x030
    BOOL (*pfnQueryPerfFreq)(LARGE_INTEGER*);                 // 0x034
    DWORD (*pfnGetTickCount)();                               // 0x038
    void (*pfnIdle)(DWORD idleParam);                         // 0x03C
    PFN_DEFAULT pfn040;                                       // 0x040
    PFN_DEFAULT pfn044;                                       // 0x044
    PFN_DEFAULT pfn048;                                       // 0x048
    void (*pfnUpdateReschedTime)(DWORD time);                 // 0x04C
    DWORD dw050;                                              // 0x050
    void (*pfnPowerOff)();                                    // 0x054
    BOOL (*pfnGetExtensionDRAM)(LPDWORD start, LPDWORD len);  // 0x058
    DWORD dw05C;                                              // 0x05C
    PFN_DEFAULT pfn060;                                       // 0x060
    DWORD dwMainMemoryEndAddress;                             // 0x064
    BOOL (*pfnInterruptEnable)(DWORD sysintr, LPVOID data, DWORD size); // 0x068
    void (*pfnInterruptDisable)(DWORD sysintr);               // 0x06C
    void (*pfnInterruptDone)(DWORD sysintr);                  // 0x070
    void (*pfnInterruptMask)(DWORD sysintr, BOOL mask);       // 0x074
    // 0x078-0x080 and 0x0C0 start as platform defaults and are replaced by OEMInit; the
    // kernel calls them as void (*)(LPBYTE area) and BOOL (*)(DWORD feature).
    PFN_DEFAULT pfnInitCoProcRegs;                            // 0x078
    PFN_DEFAULT pfnSaveCoProcRegs;                            // 0x07C
    PFN_DEFAULT pfnRestoreCoProcRegs;                         // 0x080
    DWORD cbCoProcRegSize;                                    // 0x084
    DWORD fSaveCoProcReg;                                     // 0x088
    DWORD (*pfnReadRegistry)(DWORD flags, LPBYTE buf, DWORD len);  // 0x08C bit 0 of flags: first call
    BOOL (*pfnWriteRegistry)(DWORD flags, LPBYTE buf, DWORD len);  // 0x090 of a pass; len 0 ends it
    PFN_DEFAULT pfn094;                                       // 0x094
    DWORD dw098;                                              // 0x098
    DWORD dw09C;                                              // 0x09C
    void (*pfnProfileTimerEnable)(DWORD intervalUs);          // 0x0A0
    void (*pfnProfileTimerDisable)();                         // 0x0A4
    DWORD dw0A8;                                              // 0x0A8
    BOOL (*pfnIoctl)(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD ret); // 0x0AC
    PFN_DEFAULT pfn0B0;                                       // 0x0B0
    PFN_DEFAULT pfn0B4;                                       // 0x0B4
    DWORD dw0B8;                                              // 0x0B8
    PFN_DEFAULT pfn0BC;                                       // 0x0BC
    PFN_DEFAULT pfnIsProcessorFeaturePresent;                 // 0x0C0
    PFN_DEFAULT pfn0C4;                                       // 0x0C4
    PFN_DEFAULT pfn0C8;                                       // 0x0C8
    DWORD dw0CC[3];                                           // 0x0CC..0x0D4
    LPVOID pdpCurSettings;                                    // 0x0D8
    LPVOID pdwStackGuard;                                     // 0x0DC
    LPVOID pdwStackGuardComplement;                           // 0x0E0
    DWORD dw0E4;                                              // 0x0E4
    DWORD dw0E8[9];                                           // 0x0E8..0x108
    DWORD (*pfnInterruptHandler)(DWORD ra);                   // 0x10C
    void (*pfnFIQHandler)();                                  // 0x110
    DWORD dw114;                                              // 0x114
    DWORD dwPageCacheBits;                                    // 0x118
    DWORD dw11C;                                              // 0x11C
    PFN_DEFAULT pfn120;                                       // 0x120
    PFN_DEFAULT pfn124;                                       // 0x124
    PFN_DEFAULT pfn128;                                       // 0x128
};
static_assert(sizeof(OEMGLOBAL) == 300, "75 slots of 32 bits");
static_assert(offsetof(OEMGLOBAL, pfnCacheRangeFlush) == 0x01C);
static_assert(offsetof(OEMGLOBAL, pfnGetTickCount) == 0x038);
static_assert(offsetof(OEMGLOBAL, pfnUpdateReschedTime) == 0x04C);
static_assert(offsetof(OEMGLOBAL, pfnGetExtensionDRAM) == 0x058);
static_assert(offsetof(OEMGLOBAL, dwMainMemoryEndAddress) == 0x064);
static_assert(offsetof(OEMGLOBAL, pfnInterruptMask) == 0x074);
static_assert(offsetof(OEMGLOBAL, cbCoProcRegSize) == 0x084);
static_assert(offsetof(OEMGLOBAL, pfnWriteRegistry) == 0x090);
static_assert(offsetof(OEMGLOBAL, pfnProfileTimerEnable) == 0x0A0);
static_assert(offsetof(OEMGLOBAL, pfnIoctl) == 0x0AC);
static_assert(offsetof(OEMGLOBAL, pfnIsProcessorFeaturePresent) == 0x0C0);
static_assert(offsetof(OEMGLOBAL, pdpCurSettings) == 0x0D8);
static_assert(offsetof(OEMGLOBAL, dw0E4) == 0x0E4);
static_assert(offsetof(OEMGLOBAL, pfnInterruptHandler) == 0x10C);
static_assert(offsetof(OEMGLOBAL, dwPageCacheBits) == 0x118);
static_assert(offsetof(OEMGLOBAL, pfn128) == 0x128);
