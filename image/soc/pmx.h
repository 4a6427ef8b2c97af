// SoC pin multiplexer: the multi-function pad (MFP) registers, the SoC GPIO block's level,
// direction and edge registers, and the pin library that applies the board's pin tables.
//
// A pad register (MFP block, 512 words) holds:
//   bits 0-2 AF (alternate function), 4 rising-edge detect, 5 falling-edge detect,
//   6 LPMED (1 = edge detection off), 7 always written 1, 10-11 drive strength,
//   13 pull-down, 14 pull-up, 15 PULLSEL (1 = pull from this register, 0 = from the function).
// Only bits 0xEC77 are ever written from a caller's value; bit 7 is written 1, the rest 0.
// Pads 0xE0-0xF8 carry no drive strength: there bits 10-11 hold the board's LCD drive-type
// and I/O-voltage settings.
//
// The GPIO block has 128 GPIOs in four banks of 32. A bank register lies at its base offset
// + 4 x bank for banks 0-2 and at base offset + 0x100 for bank 3.
//
// The board part (tables and board settings) lives in drivers/plat_pmx.cpp; this library
// reads the tables only through the six PMX_Get* accessors.
#pragma once
#include "oal_types.h"

// An edge or pull field that is "none", or a pad without a GPIO function. Any negative edge
// or pull value means the same.
inline constexpr INT32 PMX_FIELD_UNUSED = static_cast<INT32>(0x80000000u);
// savedMfpConfig of a logical GPIO that is not switched to its GPIO function.
inline constexpr DWORD PMX_GPIO_NOT_SWITCHED = 0xFEFE0000u;

inline constexpr DWORD PXA_MFP_PAD_COUNT = 512;
inline constexpr DWORD PXA_GPIO_COUNT = 128;

// Pad register fields.
inline constexpr DWORD PXA_MFP_AF_MASK = 0x7;
inline constexpr DWORD PXA_MFP_EDGE_RISE = 0x10;
inline constexpr DWORD PXA_MFP_EDGE_FALL = 0x20;
inline constexpr DWORD PXA_MFP_LPM_EDGE_OFF = 0x40;
inline constexpr DWORD PXA_MFP_BIT7 = 0x80;
inline constexpr DWORD PXA_MFP_DS_MASK = 0xC00;
inline constexpr DWORD PXA_MFP_PULL_DOWN = 0x2000;
inline constexpr DWORD PXA_MFP_PULL_UP = 0x4000;
inline constexpr DWORD PXA_MFP_PULL_SEL = 0x8000;
inline constexpr DWORD PXA_MFP_PULL_MASK = 0xE000;
inline constexpr DWORD PXA_MFP_WRITABLE = 0xEC77;

// GPIO block register base offsets (bank 0; see PXA_GpioBankReg).
inline constexpr DWORD PXA_GPIO_PLR = 0x00;   // pin level
inline constexpr DWORD PXA_GPIO_PDR = 0x0C;   // direction read-back
inline constexpr DWORD PXA_GPIO_PSR = 0x18;   // output set
inline constexpr DWORD PXA_GPIO_PCR = 0x24;   // output clear
inline constexpr DWORD PXA_GPIO_RER = 0x30;   // rising-edge detect enable
inline constexpr DWORD PXA_GPIO_FER = 0x3C;   // falling-edge detect enable
inline constexpr DWORD PXA_GPIO_EDR = 0x48;   // edge-detect status (write one to clear)
inline constexpr DWORD PXA_GPIO_SDR = 0x54;   // direction set (output)
inline constexpr DWORD PXA_GPIO_CDR = 0x60;   // direction clear (input)
inline constexpr DWORD PXA_GPIO_SRER = 0x6C;  // set rising enable
inline constexpr DWORD PXA_GPIO_CRER = 0x78;  // clear rising enable
inline constexpr DWORD PXA_GPIO_SFER = 0x84;  // set falling enable
inline constexpr DWORD PXA_GPIO_CFER = 0x90;  // clear falling enable
inline constexpr DWORD PXA_GPIO_APMASK = 0x9C; // application-processor edge mask

// Offset of a per-bank register for the bank that holds `gpio`.
constexpr DWORD PXA_GpioBankReg(DWORD baseOffset, DWORD gpio) {
    const DWORD bank = gpio >> 5;
    return bank < 3 ? baseOffset + 4 * bank : baseOffset + 0x100;
}
constexpr DWORD PXA_GpioBit(DWORD gpio) { return 1u << (gpio & 31); }

// SoC GPIO n is reached through pad g_GpioPadTable[n].padOffset with alternate function
// g_GpioPadTable[n].gpioAF (GPIOs 0-122; the board table lives in drivers/plat_pmx.cpp).
struct GPIO_PAD_ENTRY {
    DWORD padOffset;
    DWORD gpioAF;
};
static_assert(sizeof(GPIO_PAD_ENTRY) == 8);
inline constexpr DWORD PMX_GPIO_PAD_COUNT = 123;

using PXA_PMX_MFP_PIN_IDX = DWORD;        // row of the board's pin table
using PXA_PMX_GPIO_PIN_LOGIC_ID = DWORD;  // row of the board's logical-GPIO table

// One board pin: how its pad is set when its group is activated or deactivated.
struct PXA_PMX_MFP_PIN_CFG {
    INT32 activeAF;
    INT32 activeDS;
    INT32 activeEdge;  // 0-3: bit 0 rising, bit 1 falling; PMX_FIELD_UNUSED = detection off
    INT32 activePull;  // 0-3: bit 0 down, bit 1 up; PMX_FIELD_UNUSED = no pull from the pad
    INT32 inactiveAF;
    INT32 inactiveDS;
    INT32 inactiveEdge;
    INT32 inactivePull;
    DWORD mfpOffset;   // byte offset of the pad register
    INT32 gpioAF;      // function that makes the pad a GPIO, or PMX_FIELD_UNUSED
    DWORD pinIndex;    // the row's own index
    LPCWSTR name;
};
static_assert(sizeof(PXA_PMX_MFP_PIN_CFG) == 48);
static_assert(offsetof(PXA_PMX_MFP_PIN_CFG, mfpOffset) == 32);
static_assert(offsetof(PXA_PMX_MFP_PIN_CFG, name) == 44);

// One logical GPIO of the board.
struct PXA_PMX_GPIO_PIN_CFG {
    DWORD logicalId;
    DWORD gpioNumber;       // SoC GPIO 0-127
    LPCWSTR name;
    DWORD savedMfpConfig;   // pad register saved at the switch to GPIO
    DWORD direction;        // 1 output, 0 input
    DWORD initialLevel;
    DWORD activeLevel;      // 1: high is active, 0: low is active
    DWORD gpioEdgeConfig;   // interrupt edges: bit 0 rising, bit 1 falling
    DWORD mfpPinIndex;      // row of the pin table
    INT32 mfpEdge;
    INT32 mfpPull;
};
static_assert(sizeof(PXA_PMX_GPIO_PIN_CFG) == 44);
static_assert(offsetof(PXA_PMX_GPIO_PIN_CFG, savedMfpConfig) == 12);
static_assert(offsetof(PXA_PMX_GPIO_PIN_CFG, mfpPull) == 40);

// One pin of a group; a group is the run of consecutive entries with one id, applied in order.
struct PXA_PMX_GROUP_ENTRY {
    DWORD groupId;
    DWORD pinIndex;
};
static_assert(sizeof(PXA_PMX_GROUP_ENTRY) == 8);

// Group ids below 1000 follow the register-block ids of the unit they serve.
enum : DWORD {
    PMX_GROUP_NAND = 7,
    PMX_GROUP_UART1 = 16,
    PMX_GROUP_UART2 = 17,
    PMX_GROUP_UART3 = 18,
    PMX_GROUP_I2C = 30,
    PMX_GROUP_PWR_I2C = 31,
    PMX_GROUP_AC97 = 32,
    PMX_GROUP_CAMERA = 39,
    PMX_GROUP_ETHERNET = 43,
    PMX_GROUP_MMC1 = 44,
    PMX_GROUP_MMC2 = 45,
    PMX_GROUP_MMC3 = 46,
    PMX_GROUP_MMC4 = 47,
    PMX_GROUP_SMC = 49,
    PMX_GROUP_USBHPEN = 53,
    PMX_GROUP_LCD_12BIT = 1000,
    PMX_GROUP_LCD_16BIT = 1001,
    PMX_GROUP_LCD_18BIT = 1002,
    PMX_GROUP_LCD_24BIT = 1003,
    PMX_GROUP_DFIO_HIGH = 1004,
    PMX_GROUP_UART1_RTS = 1005,
    PMX_GROUP_UART1_CTS = 1006,
    PMX_GROUP_UART1_RI = 1007,
    PMX_GROUP_UART1_DTR = 1008,
    PMX_GROUP_UART1_DSR = 1009,
    PMX_GROUP_UART1_DCD = 1010,
    PMX_GROUP_UART2_CTS = 1011,
    PMX_GROUP_UART2_RTS = 1012,
    PMX_GROUP_UART3_CTS = 1013,
    PMX_GROUP_UART3_RTS = 1014,
};

extern "C" {

// Board tables (drivers/plat_pmx.cpp).
extern const GPIO_PAD_ENTRY g_GpioPadTable[PMX_GPIO_PAD_COUNT];
PXA_PMX_GPIO_PIN_CFG* PMX_GetGpioTable();
DWORD PMX_GetGpioCount();
const PXA_PMX_MFP_PIN_CFG* PMX_GetPinTable();
DWORD PMX_GetPinCount();
PXA_PMX_GROUP_ENTRY* PMX_GetGroupTable();
DWORD PMX_GetGroupCount();

// Register access.
DWORD PXA_MfpGetBase();
DWORD PXA_GpioGetBase();
DWORD PXA_MfpReadConfig(DWORD offset);
void PXA_MfpModCfgB(DWORD offset, DWORD clear, DWORD set);
void PXA_MfpSetAF(DWORD offset, DWORD af);
void PXA_MfpSetDS(DWORD offset, DWORD ds);
void PXA_MfpSetBit7(DWORD offset);
void PXA_MfpSetPullOff(DWORD offset);
void PXA_MfpSetPull(DWORD offset, DWORD pull);
void PXA_MfpSetEdgeOff(DWORD offset);
void PXA_MfpSetEdge(DWORD offset, DWORD edge);
void PXA_MfpSetConfig(DWORD offset, DWORD config);

void PXA_GpioSetLevel(DWORD gpio, DWORD level);
void PXA_GpioSetDirection(DWORD gpio, DWORD dir);
DWORD PXA_GpioGetLevel(DWORD gpio);

// GPIO edge routines (the interrupt controller library's GPIO routines use them).
void PXA_GpioSetRisingEdge(DWORD gpio);
void PXA_GpioClearRisingEdge(DWORD gpio);
void PXA_GpioSetFallingEdge(DWORD gpio);
void PXA_GpioClearFallingEdge(DWORD gpio);
DWORD PXA_GpioIsRisingEdge(DWORD gpio);
DWORD PXA_GpioIsFallingEdge(DWORD gpio);
void PXA_GpioClearEdgeStatus(DWORD gpio);

// Pin library.
const PXA_PMX_GROUP_ENTRY* PMX_FindGroup(DWORD groupId);
BOOL PMX_ActivateGroup(DWORD groupId, BOOL activate);
BOOL PMX_ActivateAll(BOOL activate);
BOOL PMX_SwitchToGpio(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId, BOOL setEdge);
BOOL PMX_RestoreFromGpio(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId);
BOOL PMX_ActivateGpio(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId, BOOL active);
BOOL PMX_IsGpioActive(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId);
DWORD PMX_GetGpioNumber(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId);
DWORD PMX_GetGpioIrq(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId);
void PMX_SaveAll(DWORD* buffer);        // 512 words
void PMX_RestoreAll(const DWORD* buffer);
BOOL PXA_MfpDumpRange(DWORD startOffset, DWORD endOffset, LPCWSTR name);
void PMX_DumpAll();

// Board settings (drivers/plat_pmx.cpp).
void PMX_SetVddIo(DWORD id, BOOL on);
void PMX_SetDrvType(DWORD type);
void PMX_SetGpioApMaskAll();
DWORD PMX_InvalidatePinGroups(PXA_PMX_MFP_PIN_IDX pinIndex);

// Interrupt edge configuration of a GPIO, kept by the interrupt mapping.
void OALUpdateGpioIntrCfg(DWORD gpio, DWORD config);
}

// Source names in the libraries' error lines.
inline constexpr const WCHAR* PMX_SRC_MFP = u"SOC\\pxa168_dvzr_v1\\PMX\\pxa_pmx_mfp.c";
inline constexpr const WCHAR* PMX_SRC_HEADER = u"SOC\\pxa168_dvzr_v1\\inc\\pxa_pmx.h";
inline constexpr const WCHAR* PMX_SRC_PLAT = u"SRC\\DRIVERS\\PMX\\plat\\plat_pmx.c";
