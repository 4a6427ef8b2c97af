// The kernel's NKGLOBAL table as the image reaches it (handed to OEMInitGlobals).
// Offsets 0x28, 0x2C, 0x44, 0x70, 0xB8 and the word at 0xE0 are the ones the image uses
// by position; the other services sit where this kernel build puts them.
#pragma once
#include <cstdarg>
#include "oal_types.h"

struct CRITICAL_SECTION {
    DWORD owner;
    DWORD count;
    DWORD reserved[3];
};

struct NKGLOBAL {
    DWORD dwVersion;                                                        // 0x00
    void (*pfnNKvDbgPrintfW)(LPCWSTR fmt, va_list args);                    // 0x04
    int (*pfnNKwvsprintfW)(LPWSTR buf, LPCWSTR fmt, va_list args, int max); // 0x08
    void (*pfnSetLastError)(DWORD code);                                    // 0x0C
    void (*pfnInitializeCriticalSection)(CRITICAL_SECTION*);                // 0x10
    void (*pfnEnterCriticalSection)(CRITICAL_SECTION*);                     // 0x14
    void (*pfnLeaveCriticalSection)(CRITICAL_SECTION*);                     // 0x18
    BOOL (*pfnINTERRUPTS_ENABLE)(BOOL enable);                              // 0x1C
    DWORD (*pfnNKCallIntChain)(BYTE irq);                                   // 0x20
    BOOL (*pfnKITLIoctl)(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD);     // 0x24
    void (*pfnIrqEnter)();                                                  // 0x28 start of the IRQ entry
    void (*pfnIrqLeave)();                                                  // 0x2C end of the IRQ entry
    void (*pfnProfilerHit)(DWORD ra);                                       // 0x30
    LONG (*pfnRegCreateKeyExW)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, DWORD, LPVOID, HKEY*, LPDWORD); // 0x34
    LONG (*pfnRegSetValueExW)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);  // 0x38
    LONG (*pfnRegQueryValueExW)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD); // 0x3C
    LONG (*pfnRegCloseKey)(HKEY);                                           // 0x40
    void (*pfnNKSetInterruptEvent)(DWORD sysintr);                          // 0x44 re-signal a SYSINTR
    LPVOID (*pfnExchangeDataAbort)(LPVOID handler);                         // 0x48
    // Kernel time variables; the tick advances the millisecond counter, the idle entry adds
    // to the idle time (in timer counts).
    DWORD dwCurMSec;                                                        // 0x4C current millisecond count
    DWORD dwReschedTime;                                                    // 0x50 next reschedule time (ms)
    DWORD dwIdleTimeLow;                                                    // 0x54 idle time in counts, low half
    DWORD dwIdleTimeHigh;                                                   // 0x58 high half
    DWORD dwCountsPerMs;                                                    // 0x5C idle-count conversion
    DWORD reserved60[4];                                                    // 0x60..0x6C
    void (*pfnSlot70)();                                                    // 0x70
    DWORD reserved74[17];                                                   // 0x74..0xB4
    DWORD (*pfnSlotB8)();                                                   // 0xB8
    DWORD reservedBC[9];                                                    // 0xBC..0xDC
    DWORD dwE0;                                                             // 0xE0
    DWORD reservedE4[7];                                                    // 0xE4..0xFC
};
static_assert(sizeof(void*) == 4, "the image and the host build are 32-bit");
static_assert(offsetof(NKGLOBAL, pfnIrqEnter) == 0x28);
static_assert(offsetof(NKGLOBAL, pfnIrqLeave) == 0x2C);
static_assert(offsetof(NKGLOBAL, pfnNKSetInterruptEvent) == 0x44);
static_assert(offsetof(NKGLOBAL, dwCurMSec) == 0x4C);
static_assert(offsetof(NKGLOBAL, dwReschedTime) == 0x50);
static_assert(offsetof(NKGLOBAL, dwIdleTimeLow) == 0x54);
static_assert(offsetof(NKGLOBAL, dwCountsPerMs) == 0x5C);
static_assert(offsetof(NKGLOBAL, pfnSlot70) == 0x70);
static_assert(offsetof(NKGLOBAL, pfnSlotB8) == 0xB8);
static_assert(offsetof(NKGLOBAL, dwE0) == 0xE0);
static_assert(sizeof(NKGLOBAL) == 0x100);
