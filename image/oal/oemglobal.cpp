// The board's entry table for the kernel. Slots the board leaves alone point at the
// platform's default entries; slots marked "run time" are written by OEMInitGlobals,
// OEMInit and the timer start.
#include "oal/globals.h"

#include "nkservices.h"
#include "oal/cache.h"
#include "oal/dbgzones.h"
#include "oal/debug_serial.h"
#include "oal/intr.h"
#include "oal/irq.h"
#include "oal/oeminit.h"
#include "oal/timer.h"
#include "power/suspend.h"
#include "time/rtc.h"

extern "C" {

NKGLOBAL* g_pNKGlobal = nullptr;

// Stack-protection guard chosen by this build, and its complement.
DWORD g_StackGuard = 0x2B992DDF;
DWORD g_StackGuardComplement = ~0x2B992DDFu;

constinit DBGPARAM dpCurSettings = {
    u"OAL",
    {u"Error", u"Warning", u"Function", u"Info", u"Stub/Keyv/Args", u"Cache", u"RTC", u"Power",
     u"PCI", u"Memory", u"IO", u"Timer", u"IoCtl", u"Flash", u"Interrupts", u"Verbose"},
    0xB,
};

constinit BOARD_OEMGLOBAL g_OEMGlobal = {{
    .dwVersion = 0x00060000,
    .pfnInitDebugSerial = OEMInitDebugSerial,
    .pfnInitPlatform = OEMInit,
    .pfnWriteDebugByte = OEMWriteDebugByte,
    .pfnWriteDebugString = OEMWriteDebugString,
    .pfnReadDebugByte = OEMReadDebugByte,
    .pfn018 = OEMDefaultReturn0,
    .pfnCacheRangeFlush = OEMCacheRangeFlush,
    .pfn020 = OEMDefaultReturn0,
    .pfnGetRealTime = OEMGetRealTime,
    .pfnSetRealTime = OEMSetRealTime,
    .pfnSetAlarmTime = OEMSetAlarmTime,
    .pfnQueryPerfCounter = nullptr,   // run time: timer start
    .pfnQueryPerfFreq = nullptr,      // run time: timer start
    .pfnGetTickCount = OEMGetTickCount,
    .pfnIdle = OEMIdle,
    .pfn040 = OEMDefaultReturn0,
    .pfn044 = OEMDefaultReturn0,
    .pfn048 = OEMDefaultReturnArg1,
    .pfnUpdateReschedTime = nullptr,  // run time: timer start
    .dw050 = 100,
    .pfnPowerOff = OEMPowerOff,
    .pfnGetExtensionDRAM = OEMGetExtensionDRAM,
    .dw05C = 0,
    .pfn060 = OEMDefaultReturnArg2,
    .dwMainMemoryEndAddress = 0,  // the kernel, then OEMInit (lowered)
    .pfnInterruptEnable = OEMInterruptEnable,
    .pfnInterruptDisable = OEMInterruptDisable,
    .pfnInterruptDone = OEMInterruptDone,
    .pfnInterruptMask = OEMInterruptMask,
    .pfnInitCoProcRegs = OEMDefaultReturn0,
    .pfnSaveCoProcRegs = OEMDefaultReturn0,
    .pfnRestoreCoProcRegs = OEMDefaultReturn0,
    .cbCoProcRegSize = 0,
    .fSaveCoProcReg = 0,
    .pfnReadRegistry = nullptr,   // run time: OEMInit
    .pfnWriteRegistry = nullptr,  // run time: OEMInit
    .pfn094 = OEMDefaultReturn0,
    .dw098 = 0,
    .dw09C = 100,
    .pfnProfileTimerEnable = nullptr,   // run time: OEMInit
    .pfnProfileTimerDisable = nullptr,  // run time: OEMInit
    .dw0A8 = 0,
    .pfnIoctl = OEMIoControl,
    .pfn0B0 = OEMDefaultReturn0,
    .pfn0B4 = OEMDefaultReturn0,
    .dw0B8 = 0,
    .pfn0BC = OEMDefaultReturn0,
    .pfnIsProcessorFeaturePresent = OEMDefaultReturn0,
    .pfn0C4 = OEMDefaultReturn0,
    .pfn0C8 = OEMDefaultReturn0,
    .dw0CC = {0, 0, 0},
    .pdpCurSettings = &dpCurSettings,
    .pdwStackGuard = &g_StackGuard,
    .pdwStackGuardComplement = &g_StackGuardComplement,
    .dw0E4 = 10000,
    .dw0E8 = {},
    .pfnInterruptHandler = OEMInterruptHandler,
    .pfnFIQHandler = OEMInterruptHandlerFIQ,
    .dw114 = 0,
    .dwPageCacheBits = 0,  // run time: OEMInitGlobals
    .dw11C = 0,
    .pfn120 = OEMDefaultReturn0,
    .pfn124 = OEMDefaultReturn0,
    .pfn128 = OEMDefaultReturn0,
}, &g_OEMGlobal};  // the word after the table: its address

OEMGLOBAL* OEMInitGlobals(NKGLOBAL* nk) {
    g_pNKGlobal = nk;
    g_OEMGlobal.dwPageCacheBits = OALGetPageCacheBits();
    return &g_OEMGlobal;
}

}  // extern "C"
