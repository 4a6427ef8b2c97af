// Board initialisation. The order matters: the monitor needs the register map and
// g_pBSPArgs, the command line may change fields later steps read, interrupts must exist
// before the tick, and the I2C and RTC unit clocks must run before the real-time clock.
#include "oal/oeminit.h"

#include "hal/hal.h"
#include "flash/regpersist.h"
#include "lib/address.h"
#include "monitor/forth.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "oal/cache.h"
#include "oal/cmdline.h"
#include "oal/coproc.h"
#include "oal/dbgzones.h"
#include "oal/globals.h"
#include "oal/intr.h"
#include "soc/regctx.h"
#include "oal/startup.h"
#include "oal/timer.h"
#include "oal/xscdbg.h"
#include "power/ipm.h"
#include "power/ipm_prof.h"
#include "power/suspend.h"
#include "drivers/pmic_lp3972.h"
#include "soc/clk.h"
#include "soc/pmx.h"
#include "time/rtc.h"

namespace {
constexpr DWORD IOCTL_KITL_STARTUP = 0x01010138;
}

extern "C" {

// Cached virtual base of the reserved high-memory region; 0 means 0x85F00000.
constinit const DWORD gpdwHPM_BASE = 0;

void OEMInit() {
    NKDbgPrintfW(u"+OEMInit\r\n");

    // A start of the image is never a resume: a reset that kept DRAM (the watchdog, the reset
    // button) leaves the last suspend's resume record, whose context is gone now.
    // departure: the record's signature is cleared at every start
    bspArgs()->resumeRecord[8] = bspArgs()->resumeRecord[9] = bspArgs()->resumeRecord[10] =
        bspArgs()->resumeRecord[11] = 0;

    // Main memory ends below the reserved high region.
    DWORD hpm = gpdwHPM_BASE;
    NKDbgPrintfW(u"0gpdwHPM_BASE=0x%x\r\n", hpm);
    if (hpm == 0) hpm = 0x85F00000;
    NKDbgPrintfW(u"1gpdwHPM_BASE=0x%x\r\n", hpm);
    if (g_OEMGlobal.dwMainMemoryEndAddress > hpm) g_OEMGlobal.dwMainMemoryEndAddress = hpm;

    g_OEMGlobal.pfnProfileTimerEnable = OEMProfileTimerEnable;
    g_OEMGlobal.pfnProfileTimerDisable = OEMProfileTimerDisable;

    OALRegCtxInit();
    OALRegCtxDump();

    g_pNKGlobal->dwE0 = 0xA11;
    OALCacheCtrlInit();
    g_pNKGlobal->pfnSlot70();

    g_pBSPArgs = bspArgs();

    // The boot monitor's engine, with the settings the loader left as a script: replaying
    // it gives the monitor's variables the loader's values.
    NKDbgPrintfW(u"InitKernelForth\r\n");
    auto* forth = reinterpret_cast<ForthContext*>(&g_pBSPArgs->forthContext);
    forth->sp = ForthToCell(g_ForthAreas.stack);
    InitKernelForth(forth, g_ForthAreas.heap, FORTH_HEAP_BYTES);

    const DWORD savedStdin = *ForthStdinCell();
    ForthPush(forth, ForthToCell(g_pBSPArgs->settingsScript));
    ForthPush(forth, FORTH_OP_INIT);
    ForthStringStream(forth, nullptr);
    ForthStringStreamLimit(sizeof g_pBSPArgs->settingsScript);  // even when no NUL ends it
    *ForthStdinCell() = ForthToCell(&ForthStringStream);
    ForthInterpret(forth);
    *ForthStdinCell() = savedStdin;

    const DWORD epsmName = ForthCell("EPSM");
    if (const ForthEntry* epsm = ForthFindWord(g_ForthRootTable, &epsmName, 1))
        g_pBSPArgs->formatPartition = epsm->value.u;

    // Boot command line: only an address inside the first 128 MB of DRAM (past the first
    // 0x100 bytes) is taken, and only when the kernel maps it.
    const DWORD pa = g_CmdLinePA;
    char* line = nullptr;
    if (pa > 0x100 && pa <= 0x08000000) line = static_cast<char*>(OALPAtoVA(pa, TRUE));
    if (line) {
        NKDbgPrintfW(u"\r\nCmdLine = 0x%x, CmdLineArguments %x\r\n", line, pa);
        OALProcessCmdLine(line);
    } else {
        NKDbgPrintfW(u"\r\nNo valid CmdLine at 0x%x\r\n", pa);
    }

    if (OALArgsQuery(BSP_ARGS_QUERY_L2CACHE) != nullptr)
        g_oalL2Enabled = *static_cast<DWORD*>(OALArgsQuery(BSP_ARGS_QUERY_L2CACHE));

    // Is the display controller already running (the loader's splash screen)? Its register
    // is read only while the PMUA clocks the controller: an unclocked unit does not answer.
    const DWORD lcd = AddressOf(OALPAtoVA(0xD420B1B8, FALSE));
    const DWORD lcdClock = AddressOf(OALPAtoVA(0xD428284C, FALSE));
    if (lcd && lcdClock && (hal::read32(lcdClock) & 0x3B) == 0x3B && (hal::read32(lcd) & 1))
        g_pBSPArgs->displayFlags |= 0x10;

    g_OEMGlobal.dw0A8 = 0x20000;
    g_OEMGlobal.pfnIsProcessorFeaturePresent = asSlot(OEMIsProcessorFeaturePresent);
    g_OEMGlobal.cbCoProcRegSize = WMMX_CONTEXT_SIZE;
    g_OEMGlobal.fSaveCoProcReg = 1;
    g_OEMGlobal.pfnInitCoProcRegs = asSlot(OEMCoProcInit);
    g_OEMGlobal.pfnRestoreCoProcRegs = asSlot(OEMCoProcRestore);
    g_OEMGlobal.pfnSaveCoProcRegs = asSlot(OEMCoProcSave);
    g_OEMGlobal.pfnReadRegistry = ReadRegistryFromOEM;
    g_OEMGlobal.pfnWriteRegistry = WriteRegistryToOEM;

    PMICLIB_InitIFFT();
    XSCDBG_Init(g_OALTraceBuffer, sizeof g_OALTraceBuffer);

    // Interrupts before the tick: the tick's source and SYSINTR live in the interrupt tables.
    if (!OALInterruptInit() && zoneOn(ZONE_BIT_ERROR))
        NKDbgPrintfW(u"ERROR: OEMInit: failed to initialize interrupts.\r\n");
    OALTimerInit(1, 3250, 400);  // 1 ms per tick, 3250 counts per ms, 400 counts of margin

    // Start KITL through the kernel; without a transport it simply reports FALSE.
    KITLIoctl(IOCTL_KITL_STARTUP, nullptr, 0, nullptr, 0, nullptr);

    // Power profiling, then power management with the operating points of the boot
    // arguments. Points outside 0 <= min <= current <= max <= 5 would index past the
    // operating-point table: power management then stays off at one valid point.
    IPM_K_INIT_ARGS ipm{g_pBSPArgs->ipmMode, g_pBSPArgs->ipmCurrentOP, g_pBSPArgs->ipmMaxOP, g_pBSPArgs->ipmMinOP,
                        (g_pBSPArgs->kitlFlags & 1) ? 1u : 0u};
    if (!IPM_K_ArgsValid(ipm.minOP, ipm.currentOP, ipm.maxOP)) {
        NKDbgPrintfW(u"[IPM]: invalid operating points in EBOOT (min %u, current %u, max %u), IPM stays off!\r\n",
                     ipm.minOP, ipm.currentOP, ipm.maxOP);
        const DWORD op = ipm.currentOP < IPM_OP_COUNT ? ipm.currentOP : 0;
        ipm = IPM_K_INIT_ARGS{ipm.mode & ~IPM_MODE_ENABLED, op, op, op, ipm.noLPM};
    }
    OALProfInit(ipm.currentOP, g_pBSPArgs->profFlags);
    IPM_K_Initialize(&ipm);

    // Pins and unit clocks of the peripherals the image itself uses.
    // The I2C pins (the external RTC chip's bus).
    PMX_ActivateGroup(PMX_GROUP_I2C, TRUE);
    // The I2C and RTC units: function domain reset, then bus and functional clocks on.
    PXA_FunctionDomainReset(PXA_APBC_TWSI_CLK_RST);
    PXA_ClockChange(PXA_APBC_TWSI_CLK_RST, 0, 3, 1);
    PXA_FunctionDomainReset(PXA_APBC_RTC_CLK_RST);
    PXA_ClockChange(PXA_APBC_RTC_CLK_RST, 0, 3, 1);
    // The SoC real-time clock, now that its unit runs: control registers cleared, the
    // counter left as it is.
    OALRtcInit(nullptr);
    // The four SD host units.
    static constexpr const WCHAR* kSdLog[4] = {u"Enable SD1 Clocks\r\n", u"Enable SD2 Clocks\r\n",
                                               u"Enable SD3 Clocks\r\n", u"Enable SD4 Clocks\r\n"};
    for (INT32 i = 0; i < 4; ++i) {
        NKDbgPrintfW(kSdLog[i]);
        PXA_FunctionDomainReset(PXA_PMUA_SDH0_CRC + i);
        PXA_ClockChange(PXA_PMUA_SDH0_CRC + i, 0, 7, 1);
    }
    // The DMA controller.
    NKDbgPrintfW(u"Enable DMA Clocks\r\n");
    PXA_FunctionDomainReset(PXA_PMUA_DMA_CRC);
    PXA_ClockChange(PXA_PMUA_DMA_CRC, 0, 7, 1);
    // The USB controller: clock select and extra field stay as they are.
    NKDbgPrintfW(u"Enable USB Clocks\r\n");
    PXA_FunctionDomainReset(PXA_PMUA_USB_CRC);
    PXA_ClockChange(PXA_PMUA_USB_CRC, PXA_CLK_UNCHANGED, 7, PXA_CLK_UNCHANGED);

    // The GPIO-116 SYSINTR wakes the board from suspend.
    OEMSetWakeupInterrupt(TRUE, OAL_SYSINTR_GPIO116);

    NKDbgPrintfW(u"-OEMInit\r\n");
}

BOOL OEMGetExtensionDRAM(LPDWORD start, LPDWORD length) {
    if (zoneOn(ZONE_BIT_FUNCTION)) NKDbgPrintfW(u"+OEMGetExtensionDRAM\r\n");
    // A second 128 MB at physical 0x08000000 that does not alias the first.
    volatile DWORD* low = reinterpret_cast<volatile DWORD*>(0xA0000000);
    volatile DWORD* high = reinterpret_cast<volatile DWORD*>(0xA8000000);
    const DWORD savedLow = *low;
    const DWORD savedHigh = *high;
    *high = 0x10000000;
    *low = 0x08000000;
    BOOL found = FALSE;
    if (*high == 0x10000000) {
        *start = 0x88000000;
        *length = 0x08000000;
        NKDbgPrintfW(u"OEMGetExtensionDRAM: extending 0x%08x bytes of ram at 0x%08x\r\n", *length, *start);
        found = TRUE;
    }
    *low = savedLow;  // the first word of the resume record
    *high = savedHigh;
    if (zoneOn(ZONE_BIT_FUNCTION)) NKDbgPrintfW(u"-OEMGetExtensionDRAM\r\n");
    return found;
}

}  // extern "C"
