// SoC clock and reset control: the functional and bus clocks of the peripheral units, their
// clock source and their function-domain reset. Ids 0-33 are units behind the APB clock
// unit (one register per unit at 4 x id), ids 34-50 units whose clock/reset control
// register lies in the application power unit (PMUA).
//
// APB clock register: bit 0 bus clock, bit 1 functional clock, bit 2 function domain held
// in reset, bits 4-6 clock select, bit 7 a unit-specific extra bit (only where hasEX).
#pragma once
#include "oal_types.h"

enum : INT32 {
    PXA_APBC_UART1_CLK_RST = 0,
    PXA_APBC_UART2_CLK_RST = 1,
    PXA_APBC_GPIO_CLK_RST = 2,
    PXA_APBC_PWM0_CLK_RST = 3,
    PXA_APBC_PWM1_CLK_RST = 4,
    PXA_APBC_PWM2_CLK_RST = 5,
    PXA_APBC_PWM3_CLK_RST = 6,
    PXA_APBC_SSP1_CLK_RST = 7,
    PXA_APBC_SSP2_CLK_RST = 8,
    PXA_APBC_IPC_CLK_RST = 9,
    PXA_APBC_RTC_CLK_RST = 10,
    PXA_APBC_TWSI_CLK_RST = 11,
    PXA_APBC_KPC_CLK_RST = 12,
    PXA_APBC_TIMER_U1_CLK_RST = 13,
    PXA_APBC_TB_ROTARY_CLK_RST = 14,
    PXA_APBC_AIB_CLK_RST = 15,
    PXA_APBC_SWJTAG_CLK_RST = 16,
    PXA_APBC_TIMER_U2_CLK_RST = 17,
    PXA_APBC_ONEWARE_CLK_RST = 18,
    PXA_APBC_SSP3_CLK_RST = 19,
    PXA_APBC_ASFAR = 20,
    PXA_APBC_ASSAR = 21,
    PXA_APBC_SSP4_CLK_RST = 22,
    PXA_APBC_SSP5_CLK_RST = 23,
    PXA_APBC_TWSI2_CLK_RST = 24,
    PXA_APBC_TWSI3_CLK_RST = 25,
    PXA_APBC_TWSI4_CLK_RST = 26,
    PXA_APBC_TWSI5_CLK_RST = 27,
    PXA_APBC_UART3_CLK_RST = 28,
    PXA_APBC_UART4_CLK_RST = 29,
    PXA_APBC_CIR_CLK_RST = 30,
    PXA_APBC_TIMER2_CLK_RST = 31,
    PXA_APBC_USIM1_CLK_RST = 32,
    PXA_APBC_AC97_CLK_RST = 33,
    PXA_PMUA_CMU_CRC = 34,
    PXA_PMUA_MFU_CRC = 35,
    PXA_PMUA_LCD_CRC = 36,
    PXA_PMUA_EPD_CRC = 37,
    PXA_PMUA_CCIC_CRC = 38,
    PXA_PMUA_SDH0_CRC = 39,
    PXA_PMUA_SDH1_CRC = 40,
    PXA_PMUA_SDH2_CRC = 41,
    PXA_PMUA_SDH3_CRC = 42,
    PXA_PMUA_USB_CRC = 43,
    PXA_PMUA_NAND_CRC = 44,
    PXA_PMUA_DMA_CRC = 45,
    PXA_PMUA_GEU_CRC = 46,
    PXA_PMUA_BUS_CRC = 47,
    PXA_PMUA_DTC_CRC = 48,
    PXA_PMUA_GC_CRC = 49,
    PXA_PMUA_SMC_CRC = 50,
};

inline constexpr DWORD PXA_APBC_CLK_COUNT = 34;
inline constexpr DWORD PXA_PMUA_CLK_COUNT = 17;
inline constexpr INT32 PXA_CLK_UNCHANGED = static_cast<INT32>(0x80000000u);  // "leave this field"

struct PXA_APBC_CLK_DESC {
    DWORD id;
    DWORD offset;  // 4 x id
    LPCWSTR name;
    DWORD hasEX;   // 1: bit 7 exists
    DWORD settleDelayUs[8];  // by clock select
};
static_assert(sizeof(PXA_APBC_CLK_DESC) == 48);
static_assert(offsetof(PXA_APBC_CLK_DESC, settleDelayUs) == 16);

struct PXA_PMUA_CLK_DESC {
    DWORD id;
    DWORD offset;  // inside the PMUA block
    LPCWSTR name;
    DWORD resetMask;   // bits that are 1 when the domain is out of reset
    DWORD enableMask;
    DWORD selectMask;
    DWORD extraMask;
    DWORD extraValue;
};
static_assert(sizeof(PXA_PMUA_CLK_DESC) == 32);
static_assert(offsetof(PXA_PMUA_CLK_DESC, extraValue) == 28);

extern "C" {
extern const PXA_APBC_CLK_DESC g_PxaApbcClkDesc[PXA_APBC_CLK_COUNT];
extern const PXA_PMUA_CLK_DESC g_PxaPmuaClkDesc[PXA_PMUA_CLK_COUNT];

// Puts the unit's function domain into reset.
void PXA_FunctionDomainReset(INT32 clockId);
// Programs the unit's clock and takes its domain out of reset; a negative select, enable or
// extra leaves that field as it is.
void PXA_ClockChange(INT32 clockId, INT32 clockSelect, INT32 clockEnable, INT32 extra);

void PXA_FunctionDomainReset_APBC(INT32 clockId);
void PXA_FunctionDomainReset_AXI(INT32 clockId);
void PXA_ClockChange_APBC(INT32 clockId, INT32 clockSelect, INT32 clockEnable, INT32 extra);
void PXA_ClockChange_AXI(INT32 clockId, INT32 clockSelect, INT32 clockEnable, INT32 extra);

void PXA_ClockDump();
}

inline constexpr const WCHAR* PXA_CLK_SRC = u"SOC\\pxa168_dvzr_v1\\CLK\\soc\\pxa_clk.c";
