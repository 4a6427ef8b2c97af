// SoC interrupt-controller library (ICU of the application processor).
//
// One number space for every interrupt the library knows:
//   0-63    controller sources, one icu_int_conf register each;
//   64-69   timer sub-sources: 64-66 are matches 0-2 of OS timer 0 (they arrive on source
//           13), 67-69 matches 0-2 of OS timer 2 (source 15);
//   70-197  GPIO pins 0-127 (interrupt number = GPIO + 70).
// The library owns the static source table (priority and routing of each source), turns
// sources on and off, splits the timer sources into their sub-sources, keeps a
// configuration word per GPIO interrupt and programs the GPIO edge-detect registers.
#pragma once
#include <cstddef>

#include "oal_types.h"

// Register block (register-block id 0, physical 0xD4282000).
inline constexpr DWORD ICU_INT_CONF = 0x000;  // + 4 x source
inline constexpr DWORD ICU_CP_FIR_SEL = 0x100;
inline constexpr DWORD ICU_CP_IRQ_SEL = 0x104;
inline constexpr DWORD ICU_AP_FIR_SEL = 0x108;
inline constexpr DWORD ICU_AP_IRQ_SEL = 0x10C;
inline constexpr DWORD ICU_CP_GBL_MSK = 0x110;
inline constexpr DWORD ICU_AP_GBL_MSK = 0x114;
inline constexpr DWORD ICU_DMA_CP_INT_MSK = 0x118;
inline constexpr DWORD ICU_DMA_AP_INT_MSK = 0x11C;
inline constexpr DWORD ICU_DMA_CP_INT_STATUS = 0x120;
inline constexpr DWORD ICU_DMA_AP_INT_STATUS = 0x124;
inline constexpr DWORD ICU_INT_STATUS_0 = 0x128;
inline constexpr DWORD ICU_INT_STATUS_1 = 0x12C;
inline constexpr DWORD ICU_DDR_ARM_L2_INT_MSK = 0x130;
inline constexpr DWORD ICU_DDR_ARM_L2_INT_STATUS = 0x134;

// icu_int_conf bits.
inline constexpr DWORD ICU_CONF_PRIORITY = 0x0F;  // 0 = source off
inline constexpr DWORD ICU_CONF_IRQ = 0x10;       // clear = FIQ
inline constexpr DWORD ICU_CONF_CP = 0x20;        // route to the communication processor
inline constexpr DWORD ICU_CONF_AP = 0x40;        // route to the application processor
// Selected-source registers.
inline constexpr DWORD ICU_SEL_SOURCE = 0x3F;
inline constexpr DWORD ICU_SEL_PENDING = 0x40;
// icu_ap_gbl_msk bits.
inline constexpr DWORD ICU_GBL_MASK_FIQ = 0x1;
inline constexpr DWORD ICU_GBL_MASK_IRQ = 0x2;

inline constexpr DWORD PXA_INTC_SOURCE_COUNT = 64;
inline constexpr DWORD PXA_INTC_IRQ_COUNT = 70;    // sources and timer sub-sources
inline constexpr DWORD PXA_INTC_GPIO_IRQ_BASE = 70;
inline constexpr DWORD PXA_INTC_GPIO_COUNT = 128;

// Interrupt numbers the image names.
enum : DWORD {
    PXA_IRQ_INTC_RTC_ALM = 6,
    PXA_IRQ_INTC_AP_TMR1 = 13,
    PXA_IRQ_INTC_AP_TMR2 = 14,
    PXA_IRQ_INTC_AP_TMR3 = 15,
    PXA_IRQ_INTC_MFU = 22,
    PXA_IRQ_INTC_MMC = 39,
    PXA_IRQ_INTC_MMC2 = 40,
    PXA_IRQ_INTC_USB = 44,
    PXA_IRQ_INTC_DMA0 = 47,
    PXA_IRQ_INTC_GPIO = 49,
    PXA_IRQ_INTC_EPDC = 55,
    PXA_IRQ_INTC_HRTIMER0 = 64,
    PXA_IRQ_INTC_UTMR0 = 67,
};

// Source-table flags.
inline constexpr DWORD PXA_INTC_FLAG_SUB_ENABLED = 0x1;  // rows 64-69
inline constexpr DWORD PXA_INTC_FLAG_DEMUX = 0x10000;    // rows 13, 15: split into sub-sources
inline constexpr DWORD PXA_INTC_FLAGS_UPPER = 0xFFFF0000;

// GPIO interrupt configuration word.
inline constexpr DWORD PXA_INTC_GPIO_RISING = 0x1;
inline constexpr DWORD PXA_INTC_GPIO_FALLING = 0x2;
inline constexpr DWORD PXA_INTC_GPIO_FLAG = 0x80;

// Result flag of PXA_INTCGetPendingIrq / PXA_INTCGetPendingFiq.
inline constexpr DWORD PXA_INTC_PENDING = 0x80000000;

struct PXA_INTC_SOURCE {
    DWORD irq;       // the row's own number
    DWORD notForAP;  // nonzero: the application processor does not use the source
    DWORD fiq;       // nonzero: route as FIQ
    DWORD priority;  // bits 3..0; 0 means 15 when enabled
    DWORD flags;
    LPCWSTR name;
};
static_assert(sizeof(PXA_INTC_SOURCE) == 24);
static_assert(offsetof(PXA_INTC_SOURCE, flags) == 16);
static_assert(offsetof(PXA_INTC_SOURCE, name) == 20);

// Priority of every row (also the base of the SYSINTR layer's enable values).
inline constexpr BYTE kPxaIntcPriority[PXA_INTC_IRQ_COUNT] = {
    0, 5, 4, 10, 0, 15, 15, 9, 0, 7,      // 0-9
    0, 0, 10, 1, 1, 1, 9, 5, 0, 0,        // 10-19
    0, 0, 0, 0, 0, 0, 1, 10, 10, 9,       // 20-29
    0, 0, 0, 0, 0, 1, 1, 0, 1, 6,         // 30-39
    0, 6, 5, 0, 5, 5, 3, 3, 3, 10,        // 40-49
    0, 5, 0, 0, 0, 6, 0, 0, 0, 0,         // 50-59
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0,         // 60-69
};

extern "C" {
extern PXA_INTC_SOURCE g_PxaIntcSources[PXA_INTC_IRQ_COUNT];
extern DWORD g_PxaIntcGpioConfig[PXA_INTC_GPIO_COUNT];

DWORD PXA_INTCGetRegs();
BOOL PXA_INTCEnableSource(DWORD irq, BOOL enable);
void PXA_INTCUpdateSourceFlags(DWORD irq, DWORD set, DWORD clear);
void PXA_INTCGlobalMask(BOOL isFIQ);
void PXA_INTCGlobalUnmask(BOOL isFIQ);
void PXA_INTCResetAll();
DWORD PXA_INTCGetPendingIrq();
DWORD PXA_INTCGetPendingFiq();
void DumpICU();

void PXA_INTCGPIOInit();
BOOL PXA_INTCGPIOEnableSource(DWORD irq, BOOL enable);
void PXA_INTCGPIOClearAllConfig();
INT32 PXA_INTCGPIOGetPendingIrq();
DWORD PXA_INTCGPIOGetFlag(DWORD irq);
DWORD PXA_INTCGPIOGetConfig(DWORD gpio);
void PXA_INTCGPIOUpdateConfig(DWORD gpio, DWORD config);
DWORD PXA_INTCMmcWakeDemux(DWORD irq);
INT32 PXA_GPIOGetLowestPendingEdge();
}

inline constexpr const WCHAR* PXA_INTC_SRC = u"SOC\\pxa168_dvzr_v1\\INTC\\oal\\pxa_intc.c";
