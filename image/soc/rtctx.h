// Register-block mapping: SoC register blocks are named by a small id; the first lookup
// maps the block uncached through OALPAtoVA and every later lookup returns that address.
#pragma once
#include "oal_types.h"

struct RTCTX_REG_ENTRY {
    DWORD physBase;
    DWORD reserved;
    DWORD size;    // documentation only
    DWORD virtAddr;  // 0 until the first successful lookup
};
static_assert(sizeof(RTCTX_REG_ENTRY) == 16);

inline constexpr INT32 RTCTX_REG_COUNT = 55;

// Ids the SoC libraries and board code pass directly.
enum : INT32 {
    RTCTX_INTC = 0,
    RTCTX_CIU = 1,
    RTCTX_DMCU = 2,
    RTCTX_MFP = 3,
    RTCTX_PMUM = 5,
    RTCTX_PMUA = 6,
    RTCTX_RTC = 8,
    RTCTX_OST = 13,
    RTCTX_APBC = 14,
    RTCTX_UART1 = 16,
    RTCTX_UART2 = 17,
    RTCTX_UART3 = 18,
    RTCTX_GPIO = 19,
    RTCTX_I2C = 30,
    RTCTX_PWR_I2C = 31,
    RTCTX_DMAC = 33,
    RTCTX_USBOTG = 38,
    RTCTX_DISPLAY = 40,
    RTCTX_MFU = 43,
    RTCTX_SD1 = 44,
    RTCTX_DFC = 48,
};

extern "C" {
extern RTCTX_REG_ENTRY g_RTCTXRegTable[RTCTX_REG_COUNT];
DWORD RTCTX_GetUserRegister(INT32 id, DWORD reserved);
LONG RTCTX_InterlockedExchange(volatile LONG* target, LONG value);
}
