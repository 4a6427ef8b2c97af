// OS timer library of the application processor: three free-running 32-bit counters at
// 3.25 MHz, each with three match registers that can raise an interrupt, the busy waits
// every driver uses, the application-processor clock, and timeout helpers on counter 0.
//
// A match is named by an index 0-8: timer = index / 3, match = index % 3. Its register is
// the word at 4 + 4 x index; its enable, status and clear bit is bit (index % 3) of the
// timer's tmr_ier, tmr_sr and tmr_icr. Index 0 is the system tick, index 7 the idle
// profiler's window.
#pragma once
#include "oal_types.h"

// Register offsets of the OS-timer block.
enum : DWORD {
    PXA_OST_CCR = 0x00,
    PXA_OST_T0_M0 = 0x04,
    PXA_OST_CR0 = 0x28,
    PXA_OST_SR0 = 0x34,
    PXA_OST_IER0 = 0x40,
    PXA_OST_PLVR0 = 0x4C,
    PXA_OST_PLCR0 = 0x58,
    PXA_OST_WMER = 0x64,
    PXA_OST_WMR = 0x68,
    PXA_OST_WVR = 0x6C,
    PXA_OST_WSR = 0x70,
    PXA_OST_ICR0 = 0x74,
    PXA_OST_WICR = 0x80,
    PXA_OST_CER = 0x84,
    PXA_OST_CMR = 0x88,
    PXA_OST_ILR0 = 0x8C,
    PXA_OST_WCR = 0x98,
    PXA_OST_WFAR = 0x9C,
    PXA_OST_WSAR = 0xA0,
    PXA_OST_CVWR0 = 0xA4,
    PXA_OST_BLOCK_BYTES = 0xB0,
};
inline constexpr DWORD PXA_OST_REG_COUNT = PXA_OST_BLOCK_BYTES / 4;  // 44
inline constexpr DWORD PXA_OST_MATCH_COUNT = 9;
inline constexpr DWORD PXA_OST_COUNTS_PER_MS = 3250;

// A timeout on counter 0.
struct PXA_OST_TIMEOUT {
    DWORD start;   // counter 0 at set-up, then at the last poll
    DWORD length;  // in counts, then the counts still to go
    DWORD flags;   // PXA_OST_TIMEOUT_NEVER
};
static_assert(sizeof(PXA_OST_TIMEOUT) == 12);
inline constexpr DWORD PXA_OST_TIMEOUT_NEVER = 1;
// The largest count of microseconds whose 3.25-fold fits in 32 bits.
inline constexpr DWORD PXA_OST_TIMEOUT_MAX_US = 0x4EC4EC4E;

using PXA_OST_GET_REG_VALUE = DWORD (*)();
using PXA_OST_IS_READY = BOOL (*)();

extern "C" {
DWORD PXA_OST_GetRegs(DWORD ignored);
void PXA_OST_Init();
void PXA_OST_Start();

DWORD PXA_OST_SetTimer(DWORD index, DWORD count);
DWORD PXA_OST_SetTimerRelative(DWORD index, DWORD counts);
DWORD PXA_OST_DisableTimer(DWORD index);
DWORD PXA_OST_SetTimerinternal(DWORD index, DWORD value, DWORD relative, DWORD disable);
void PXA_OST_EnableMatchIntr(DWORD index);
void PXA_OST_DisableMatchIntr(DWORD index);
DWORD PXA_GetTimerMatchValue(DWORD index, DWORD clear);
DWORD PXA_OST_ReadMatch(DWORD index);

DWORD PXA_OST_ReadCounter(DWORD counter);
DWORD PXA_OST_GetCounterAddr();

void PXA_OST_WaitTicks(DWORD counterAddr, DWORD cyclesPerCount, DWORD counts);
void PXA_OST_DelayUs(DWORD us);
void PXA_OST_DelayMs(DWORD ms);
DWORD PXA_GetAPClock();

void PXA_OST_SetPreload(DWORD counter, DWORD value);
void PXA_OST_DumpRegs(DWORD unit);
BOOL PXA_OST_SaveRegs(DWORD unit, DWORD* buffer);  // PXA_OST_REG_COUNT words
void PXA_OST_RestoreRegs(DWORD unit, const DWORD* buffer);

void PXA_OST_TimeoutStart(PXA_OST_TIMEOUT* timeout, DWORD us);
DWORD PXA_OST_TimeoutExpired(PXA_OST_TIMEOUT* timeout, DWORD us);
DWORD PXA_OST_WaitRegValue(PXA_OST_GET_REG_VALUE getRegValue, DWORD expected, DWORD mask, DWORD mode,
                           DWORD timeoutUs);
DWORD PXA_OST_WaitReady(PXA_OST_IS_READY isReady, DWORD timeoutUs);
}

inline constexpr const WCHAR* PXA_OST_SRC_K = u"SOC\\pxa168_dvzr_v1\\OST\\ost_k.c";
inline constexpr const WCHAR* PXA_OST_SRC = u"SOC\\pxa168_dvzr_v1\\OST\\ost.c";
