// IPM_DFM, the hardware side of power management: the PMU set-up, the frequency-change
// sequence (FCS) between operating points, the core supply through the PMIC, the idle
// step with its low-power levels, and the application processor's wake sources.
#pragma once
#include <cstddef>

#include "oal_types.h"
#include "power/ipm.h"

// PMUM registers (register block 5, physical 0xD4050000).
enum : DWORD {
    PMUM_FCCR = 0x08,
    PMUM_POCR = 0x0C,
    PMUM_POSR = 0x10,
    PMUM_SUCCR = 0x14,
    PMUM_OHCR = 0x1C,
    PMUM_GPCR = 0x30,
    PMUM_PLL2CR = 0x34,
    PMUM_SCCR = 0x38,
    PMUM_PLL1_REG1 = 0x50,
    PMUM_PLL1_REG2 = 0x54,
    PMUM_PLL1_SSC = 0x58,
    PMUM_PLL2_REG1 = 0x60,
    PMUM_PLL2_REG2 = 0x64,
    PMUM_PLL2_SSC = 0x68,
    PMUM_TS = 0x80,
    PMUM_WDTPCR = 0x200,
    PMUM_APCR = 0x1000,
    PMUM_APSR = 0x1004,
    PMUM_APRR = 0x1020,
    PMUM_ACGR = 0x1024,
    PMUM_ARSR = 0x1028,
    PMUM_AWUCRS = 0x1048,
    PMUM_AWUCRM = 0x104C,
    PMUM_ASYSDR = 0x1050,
    PMUM_SSPDR = 0x1054,
};

// PMUA registers (register block 6, physical 0xD4282800).
enum : DWORD {
    PMUA_CC_AP = 0x00,
    PMUA_CCR = 0x04,
    PMUA_CCSR = 0x0C,
    PMUA_FC_TIMER = 0x10,
    PMUA_IDLE_CFG = 0x18,
    PMUA_LCD_CRC = 0x4C,
    PMUA_CCIC_CRC = 0x50,
    PMUA_SDH0_CRC = 0x54,
    PMUA_SDH1_CRC = 0x58,
    PMUA_USB_CRC = 0x5C,
    PMUA_NAND_CRC = 0x60,
    PMUA_DMA_CRC = 0x64,
    PMUA_BUS_CRC = 0x6C,
    PMUA_WAKE_CLR = 0x7C,
    PMUA_CORE_STATUS = 0x90,
    PMUA_RES_FRM_SLP_CLR = 0x94,
    PMUA_IMR = 0x98,
    PMUA_IRWC = 0x9C,
    PMUA_ISR = 0xA0,
    PMUA_DTC_CRC = 0xAC,
    PMUA_MC_HW_SLP_TYPE = 0xB0,
    PMUA_MC_SLP_REQ_AP = 0xB4,
    PMUA_MC_SW_SLP_TYPE = 0xC0,
    PMUA_PLL_SEL_STATUS = 0xC4,
    PMUA_GC_CRC = 0xCC,
    PMUA_SMC_CRC = 0xD4,
    PMUA_XD_XD = 0xDC,
    PMUA_SDH2_CRC = 0xE0,
    PMUA_SDH3_CRC = 0xE4,
    PMUA_CF_CRC = 0xF0,
    PMUA_MSP_CRC = 0xF4,
    PMUA_ICR_CRC = 0xF8,
    PMUA_MFU_CRC = 0xFC,
    PMUA_104 = 0x104,
};

// pmua_ccr: bits 24-27 request the change of the dividers written with them.
inline constexpr DWORD PMUA_CCR_REQUESTS = 0x0F000000;
inline constexpr DWORD PMUA_ISR_FC_DONE = 0x2;
inline constexpr DWORD PMUA_SLP_REQ = 0x1;
inline constexpr DWORD PMUA_SLP_ACK = 0x2;

// Registers of other blocks the power code touches.
inline constexpr DWORD ICU_AP_GBL_MSK_OFF = 0x114;
inline constexpr DWORD ICU_AP_IRQ_SEL_OFF = 0x10C;
inline constexpr DWORD DISPLAY_DMA_CTRL = 0x1B8;    // bit 0: the display is fetching frames
inline constexpr DWORD DISPLAY_IRQ_STATUS = 0x1C4;  // bit 22: a frame is done
inline constexpr DWORD DISPLAY_FRAME_DONE = 1u << 22;
inline constexpr DWORD DFC_NDCR = 0x00;              // bit 28: a flash command runs
inline constexpr DWORD DFC_NDCR_RUNNING = 1u << 28;

// The parameters of one frequency change, read by the sequence (assembly on the board).
struct IPM_FCS_PARAMS {
    DWORD fccr;
    DWORD ccr;
    DWORD pll2cr;
    DWORD pll2Reg1;
    DWORD pmuaVa;
    DWORD pmumVa;
    DWORD dmcuVa;
};
static_assert(sizeof(IPM_FCS_PARAMS) == 28);
static_assert(offsetof(IPM_FCS_PARAMS, pll2Reg1) == 12);
static_assert(offsetof(IPM_FCS_PARAMS, dmcuVa) == 24);

// One row of the FCS table: the register values of one core frequency.
struct IPM_FCS_ROW {
    DWORD coreMHz, fccr, ccr, pll2cr, pll2Reg1;
};

// One wake source of the application processor.
struct IPM_WAKE_SOURCE_DESC {
    DWORD awucrmBits;
    DWORD groupBit;
    DWORD apcrBits;
    DWORD groupMask;
};
static_assert(sizeof(IPM_WAKE_SOURCE_DESC) == 16);
inline constexpr DWORD IPM_WAKE_SOURCE_COUNT = 14;
// Rows 4-6 are the application processor's three OS timers (awucrm bits 8-10): the system
// tick, the performance counter's timer and the idle profiler's window.
inline constexpr DWORD IPM_WAKE_SOURCE_OST_FIRST = 4, IPM_WAKE_SOURCE_OST_LAST = 6;

// Low-power levels of the idle step.
inline constexpr DWORD IPM_LEVEL_WFI = 0;
inline constexpr DWORD IPM_LEVEL_DEBUG = 4;

// Deep idle from on-chip SRAM: the three routines copied there.
inline constexpr DWORD IPM_SRAM_IDLE_PA = 0xD1020000;
inline constexpr DWORD IPM_SRAM_IDLE_BYTES = 200;
inline constexpr DWORD IPM_SRAM_DRAIN_PA = 0xD10200C8;
inline constexpr DWORD IPM_SRAM_WAIT_PA = 0xD10200E8;
inline constexpr DWORD IPM_SRAM_SMALL_BYTES = 32;

// Arguments of the SRAM idle routine, in its argument order.
struct IPM_SRAM_IDLE_ARGS {
    DWORD dmcu1D0, dmcu1E0, dmcu7E0, drain, swSlpType, slpReqAp, wait, dmcu120;
};
static_assert(sizeof(IPM_SRAM_IDLE_ARGS) == 32);

extern "C" {
extern const IPM_FCS_ROW g_IPMFcsTable[IPM_OP_COUNT];
extern const IPM_WAKE_SOURCE_DESC g_IPMWakeSources[IPM_WAKE_SOURCE_COUNT];
extern const DWORD g_IPMLevelApcr[4];

void IPM_DFM_PmuInit();
void IPM_DFM_InitOPTable(IPM_OP_INFO* table);
void IPM_DFM_ChangeFreq(const IPM_OP_INFO* op);
BOOL IPM_DFM_FillFcsParams(DWORD coreMHz, IPM_FCS_PARAMS* p);
void IPM_SetVccMain(DWORD mv);
void OALCpuIdle();
DWORD IPM_DFM_GetIdleLPM();
DWORD IPM_DFM_EnterLPM(DWORD level);
DWORD IPM_DFM_Idle(DWORD deep);
DWORD IPM_DFM_DeepIdle();
DWORD IPM_DFM_DebugIdle();
void IPM_DFM_SetWakeSource(DWORD source, BOOL enable);
void IPM_DFM_RefreshClockRequest();
void IPM_DFM_DumpCcr(DWORD ccr);
void IPM_DFM_DumpPmu();
void IPM_DFM_SpinDelay(DWORD n);

// Run with caches locked and DRAM in self-refresh (assembly on the board).
void IPM_DFM_FcsSequence(const IPM_FCS_PARAMS* params);
// The routines copied into SRAM, and the call of the SRAM copy (assembly on the board).
void IPM_DFM_SramIdle(DWORD dmcu1D0, DWORD dmcu1E0, DWORD dmcu7E0, DWORD drain, DWORD swSlpType,
                      DWORD slpReqAp, DWORD wait, DWORD dmcu120);
void OALDrainWriteBuffer();
void IPM_DFM_WaitForInterrupt();
void IPM_DFM_CallSram(DWORD entryVa, const IPM_SRAM_IDLE_ARGS* args);

// The suspend path's fixups around sleep and deep idle.
void OALPreSleepFixup();
void OALPostWakeFixup();
}

inline constexpr const WCHAR* IPM_DFM_SRC = u"IPM_DFM";
