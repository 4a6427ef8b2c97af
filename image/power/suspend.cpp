// Suspend to RAM: the sequence around the CPU's sleep, the save area's checksum, the steps
// of the CPU save that follow the checksum (the resume record, the cache clean, the copy of
// the power-off routine into SRAM), and the fixups around sleep and deep idle. The CPU save
// and resume themselves, and the SRAM routine, are assembly on the board (suspend_cpu.S)
// with a host twin (suspend_cpu_host.cpp).
#include "power/suspend.h"

#include "hal/hal.h"
#include "lib/address.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "oal/cache.h"
#include "oal/debug_serial.h"
#include "oal_ioctl.h"
#include "power/ipm_dfm.h"
#include "power/sram_code.h"
#include "soc/clk.h"

namespace {

constexpr DWORD kCiuCtl = 0xD4282C08;  // CIU +0x08: bit 4 gates the L2 around sleep
constexpr DWORD kSqu30 = 0xD42A0030;   // SQU +0x30: bit 0 set while the core sleeps
constexpr DWORD kAc97Clock = 0xD4015084;
constexpr DWORD kUart1 = 0xD4017000;
constexpr DWORD kL2Lines = 0x1000, kL2LineBytes = 0x20;
constexpr DWORD kControlL2 = 1u << 26;

DWORD uva(DWORD pa) { return AddressOf(OALPAtoVA(pa, FALSE)); }

}  // namespace

extern "C" {

constinit OAL_SUSPEND_SAVE_AREA g_oalSaveArea = {};

DWORD OALSaveAreaChecksum(const DWORD* words, DWORD n) {
    DWORD sum = OAL_SAVE_CHECKSUM_SEED;
    for (DWORD i = 0; i < n; ++i) {
        sum += words[i];
        sum = (sum << 1) | (sum >> 31);
    }
    return sum;
}

void OALSuspendCacheClean() { OEMCacheRangeFlush(nullptr, 0, CACHE_SYNC_WRITEBACK | CACHE_SYNC_L2_DISCARD); }

DWORD OALIsL2Enabled() { return g_oalL2Enabled; }

void OALPreSleepFixup() {
    const DWORD ciu = uva(kCiuCtl);
    if (OALIsL2Enabled()) {
        hal::cp15Write<0, 1, 0, 0>(hal::cp15Read<0, 1, 0, 0>() & ~kControlL2);
        OALL2CleanAll(kL2Lines, kL2LineBytes);
        hal::modify32(ciu, 0x10, 0);
        OALL2InvalidateAll(kL2Lines, kL2LineBytes);
    }
    hal::modify32(ciu, 0, 0x10);
    hal::modify32(uva(kSqu30), 0, 1);
}

void OALPostWakeFixup() {
    hal::modify32(uva(kSqu30), 1, 0);
    hal::modify32(uva(kCiuCtl), 0x10, 0);
    if (OALIsL2Enabled()) {
        hal::cp15Write<0, 1, 0, 0>(hal::cp15Read<0, 1, 0, 0>() | kControlL2);
        OALL2InvalidateAll(kL2Lines, kL2LineBytes);
    }
}

void OALCpuSleepFinish(OAL_SUSPEND_SAVE_AREA* area) {
    // The record the loader looks for at the next power-up.
    hal::write32(OAL_RESUME_RECORD_VA + 0, OALVAtoPA(reinterpret_cast<LPCVOID>(AddressOf(&OALCpuResume))));
    hal::write32(OAL_RESUME_RECORD_VA + 4, OALVAtoPA(area));
    hal::write32(OAL_RESUME_RECORD_VA + 8, OAL_RESUME_SIGNATURE);
    // DRAM must hold the record and the area before it goes into self-refresh.
    if (area->cacheCleanCallback) reinterpret_cast<void (*)()>(static_cast<uintptr_t>(area->cacheCleanCallback))();
    hal::cp15Write<0, 7, 10, 4>(0);
    OALPreSleepFixup();
    const DWORD sram = uva(OAL_SRAM_POWEROFF_PA);
    if (hal::read32(sram) != OAL_SRAM_CODE_MARKER) {
        hal::write32(sram, OAL_SRAM_CODE_MARKER);
        CopyCodeToSram(sram + 4, CodeOf(&OALSramPowerOff), OAL_SRAM_POWEROFF_BYTES);
    }
    OALCallSramPowerOff(sram + 4, uva(OAL_DMCU_PA), sram + OAL_SRAM_PAGE_BYTES);
}

void OALSuspend() {
    NKDbgPrintfW(u"Step 2\r\n");
    OALSaveSocState();
    NKDbgPrintfW(u"Step 2.1\r\n");
    MFU_PreSuspend();
    NKDbgPrintfW(u"Step 4\r\n");
    OAL_SUSPEND_SAVE_AREA& a = g_oalSaveArea;
    a.modeMask = OAL_SAVE_MODES;
    a.areaVA = AddressOf(&a);
    a.cacheCleanCallback = AddressOf(&OALSuspendCacheClean);
    a.extraSize = OAL_SOC_SAVE_BYTES;
    NKDbgPrintfW(u"Step 5\r\n");
    hal::write16(uva(OAL_CPLD_WAKE_CLEAR_PA), static_cast<WORD>(~g_BoardWakeMask & OAL_WAKE_INPUTS));
    hal::write16(uva(OAL_CPLD_WAKE_MASK_PA), static_cast<WORD>(g_BoardWakeMask));
    OALCpuSleep(&a, 0);

    // Resumed. The record's context is gone from here on: a reset that keeps DRAM (the
    // watchdog, the reset button) must not resume into it.
    hal::write32(OAL_RESUME_RECORD_VA + 8, 0);  // departure: the record is cleared once used
    OALPostWakeFixup();
    PXA_FunctionDomainReset(PXA_APBC_UART1_CLK_RST);
    PXA_ClockChange(PXA_APBC_UART1_CLK_RST, 1, 3, 0);
    OALDebugSerialInit(kUart1, 0);
    NKDbgPrintfW(u"Step 5.5\r\n");
    g_dwWakeSource = OAL_WAKE_SOURCE_RESUME;
    NKDbgPrintfW(u"Step 6\r\n");
    OALRestoreSocState();
    NKDbgPrintfW(u"Step 7\r\n");
    hal::write32(uva(kAc97Clock), 3);
    static constexpr INT32 kClocks[] = {PXA_PMUA_SDH0_CRC, PXA_PMUA_SDH0_CRC + 1, PXA_PMUA_SDH0_CRC + 2,
                                        PXA_PMUA_SDH0_CRC + 3, PXA_PMUA_DMA_CRC};
    for (INT32 id : kClocks) {
        PXA_FunctionDomainReset(id);
        PXA_ClockChange(id, 0, 7, 1);
    }
    MFU_PostResume();
}

}  // extern "C"
