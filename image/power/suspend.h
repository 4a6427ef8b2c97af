// Suspend to RAM and resume, the SoC state save and restore, the board's wake sources and
// the kernel's power-off entry.
//
// DRAM keeps its content in self-refresh while the board logic switches the rest of the
// board off. Before that the image saves the SoC's registers and the CPU's state into one
// checksummed static save area, leaves a resume record for the boot loader at the start of
// DRAM and runs its last routine from on-chip SRAM. At the next power-up the loader finds
// the record and calls the resume entry with the MMU off; the entry checks the area,
// restores the CPU and comes back out of the sleep call as if it had returned.
#pragma once
#include <cstddef>

#include "oal_types.h"

// The resume record at physical 0, ahead of the boot-arguments header.
struct OAL_RESUME_RECORD {
    DWORD resumePa;   // physical address of OALCpuResume
    DWORD areaPa;     // physical address of the save area
    DWORD signature;  // OAL_RESUME_SIGNATURE
};
static_assert(sizeof(OAL_RESUME_RECORD) == 12);
inline constexpr DWORD OAL_RESUME_RECORD_VA = 0x80000000;  // cached view of physical 0
inline constexpr DWORD OAL_RESUME_SIGNATURE = 0x55AA55AA;
inline constexpr DWORD OAL_SAVE_CHECKSUM_SEED = 0x5A72;

// On-chip SRAM page of the power-off routine: the marker, the routine behind it, its stack
// growing down from the page's end.
inline constexpr DWORD OAL_SRAM_POWEROFF_PA = 0xD102B000;
inline constexpr DWORD OAL_SRAM_CODE_MARKER = 0xABCD2007;
inline constexpr DWORD OAL_SRAM_POWEROFF_BYTES = 112;
inline constexpr DWORD OAL_SRAM_PAGE_BYTES = 0x2000;
inline constexpr DWORD OAL_DMCU_PA = 0xB0000000;

// Board logic (16-bit registers): wake-enable set and clear, power-off request.
inline constexpr DWORD OAL_CPLD_WAKE_MASK_PA = 0x8FFE0008;
inline constexpr DWORD OAL_CPLD_WAKE_CLEAR_PA = 0x8FFE000A;
inline constexpr DWORD OAL_CPLD_POWER_OFF_VA = 0xBF7F0008;  // uncached view of 0x8FFF0008
inline constexpr DWORD OAL_WAKE_GPIO116 = 0x2, OAL_WAKE_LINE3 = 0x4, OAL_WAKE_GPIO50 = 0x8;
inline constexpr DWORD OAL_WAKE_INPUTS = 0xE;
inline constexpr DWORD OAL_WAKE_SOURCE_RESUME = 0x403;
inline constexpr DWORD OAL_SYSINTR_RTC_ALARM = 13;
inline constexpr DWORD OAL_SYSINTR_GPIO116 = 18;

// The SoC part of the save area: one slot per unit, in restore order of the units.
struct OAL_SOC_SAVE {
    DWORD mfp[512];
    DWORD ciu[33];
    DWORD squ[554];
    DWORD icu[78];
    DWORD ost[44];
    DWORD pmum[1046];  // word k: the PMUM register at 4k
    DWORD pmua[66];    // word k: the PMUA register at 4k
    DWORD apbc[144];   // the first 29 filled
    DWORD smc[68];
    DWORD i2c[11];     // word k: the register at 4k
    DWORD pwrI2c[11];
    DWORD onewire[24];  // the first 5 filled
    DWORD gpio[518];
    DWORD gpioEdge[4];
    DWORD jtag[3];
};
inline constexpr DWORD OAL_SOC_SAVE_BYTES = 0x30B0;
static_assert(sizeof(OAL_SOC_SAVE) == OAL_SOC_SAVE_BYTES);

struct OAL_MODE_SAVE {
    DWORD spsr, sp, lr;
};

// The save area: 3167 words, zero at load. The checksum covers the wordCount words after it.
struct OAL_SUSPEND_SAVE_AREA {
    DWORD checksum;
    DWORD wordCount;
    DWORD areaVA;
    DWORD modeMask;  // bit 0 SYS, 1 IRQ, 2 FIQ, 3 ABT, 4 UND, 5 SVC
    DWORD cpsr;
    DWORD spsr;
    DWORD r[15];     // r0 (the area's address), r1-r12, sp, lr at the sleep call
    DWORD sys[2];    // sp, lr
    DWORD fiq[8];    // SPSR, r8-r12, sp, lr
    OAL_MODE_SAVE irq, abt, und, svc;
    DWORD cp15Control, cp15Aux, ttb, domain, pid, cpAccess;
    DWORD extraSize;
    DWORD cacheCleanCallback;
    OAL_SOC_SAVE soc;
};
inline constexpr DWORD OAL_SAVE_HEADER_BYTES = 0xC8;  // wordCount to cacheCleanCallback
inline constexpr DWORD OAL_SAVE_WORDS = (OAL_SAVE_HEADER_BYTES + OAL_SOC_SAVE_BYTES) / 4;
inline constexpr DWORD OAL_SAVE_MODES = 0x3F;
static_assert(OAL_SAVE_WORDS == 3166);
static_assert(sizeof(OAL_SUSPEND_SAVE_AREA) == 3167 * 4);
// The assembly's offsets (suspend_cpu.S).
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, wordCount) == 0x04);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, areaVA) == 0x08);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, modeMask) == 0x0C);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, cpsr) == 0x10);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, spsr) == 0x14);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, r) == 0x18);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, sys) == 0x54);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, fiq) == 0x5C);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, irq) == 0x7C);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, abt) == 0x88);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, und) == 0x94);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, svc) == 0xA0);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, cp15Control) == 0xAC);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, cpAccess) == 0xC0);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, extraSize) == 0xC4);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, cacheCleanCallback) == OAL_SAVE_HEADER_BYTES);
static_assert(offsetof(OAL_SUSPEND_SAVE_AREA, soc) == 0xCC);

// What a resumed OS-timer match is moved to when its time passed while the board was off:
// this many counts past the count the timers restart from.
inline constexpr DWORD OAL_OST_RESUME_MARGIN = 400;

extern "C" {
extern OAL_SUSPEND_SAVE_AREA g_oalSaveArea;
extern DWORD g_BoardWakeMask;

// Suspend and resume.
void OALSuspend();
void OALCpuSleep(OAL_SUSPEND_SAVE_AREA* area, DWORD reserved);
// Steps of the CPU save after the checksum: the resume record, the cache clean, the
// pre-sleep fixup, the SRAM copy and the jump there. Does not return.
[[noreturn]] void OALCpuSleepFinish(OAL_SUSPEND_SAVE_AREA* area);
DWORD OALCpuResume();
void OALSramPowerOff(DWORD dmcuVa);
// Runs the SRAM copy at entryVa with the DRAM controller's address and the SRAM stack.
[[noreturn]] void OALCallSramPowerOff(DWORD entryVa, DWORD dmcuVa, DWORD stackTop);
DWORD OALSaveAreaChecksum(const DWORD* words, DWORD n);
void OALSuspendCacheClean();
DWORD OALIsL2Enabled();

// SoC state.
void OALSaveSocState();
void OALRestoreSocState();
void OALSavePmuRegs(DWORD* pmumImage, DWORD* pmuaImage);
void OALRestorePmuRegs(const DWORD* pmumImage, const DWORD* pmuaImage);
// The SoC clock's count when the state was saved (the SoC clock loses it with the power).
extern DWORD g_oalRtcAtSuspend;

// Wake sources and power-off.
BOOL OEMSetWakeupInterrupt(BOOL enable, DWORD sysIntr);
void OEMPowerOff();
BOOL OALIoCtlHalBoardEnableWake(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalBoardDisableWake(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

// The Ethernet controller's suspend and resume hooks.
void MFU_PreSuspend();
void MFU_PostResume();
}
