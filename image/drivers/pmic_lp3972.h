// The board's PMIC, an LP3972 on the SoC's power I2C unit at 7-bit address 0x34: its
// one-time start, the core and SRAM supplies, events, power domains, and the register
// access layer over the SoC I2C library. Statuses are PXA_STATUS values.
#pragma once
#include "oal_types.h"

inline constexpr DWORD PMIC_STATUS_SUCCESS = 0;
inline constexpr DWORD PMIC_STATUS_FAILURE = 1;
inline constexpr DWORD PMIC_STATUS_NOT_SUPPORTED = 2;
inline constexpr DWORD PMIC_STATUS_INVALID_PARAMETER = 3;
inline constexpr DWORD PMIC_STATUS_NO_REGISTERS = 14;

inline constexpr BYTE LP3972_I2C_ADDRESS = 0x34;
inline constexpr DWORD LP3972_MIN_MV = 725;
inline constexpr DWORD LP3972_MAX_MV = 1800;
inline constexpr DWORD LP3972_STEP_MV = 25;

// LP3972 registers.
inline constexpr BYTE LP3972_REG_V3V4_EN = 0x10;
inline constexpr BYTE LP3972_REG_V6V7_EN = 0x12;
inline constexpr BYTE LP3972_REG_VCC1 = 0x20;
inline constexpr BYTE LP3972_REG_ADTV1 = 0x23;
inline constexpr BYTE LP3972_REG_SRAM = 0x29;
inline constexpr BYTE LP3972_REG_V6V7 = 0x39;

inline constexpr DWORD PMIC_EVENT_COUNT = 13;
inline constexpr DWORD PMIC_DOMAIN_COUNT = 4;

using PFN_PMIC_DOMAIN_OP = BOOL (*)(DWORD domain, BOOL on);

struct PMIC_EVENT_MAP {
    DWORD eventId;
    DWORD chipEvent;
};
struct PMIC_CLIENT_DOMAIN {
    DWORD client;
    DWORD domain;
};
struct PMIC_DOMAIN_OP {
    DWORD domain;
    PFN_PMIC_DOMAIN_OP op;
};

extern "C" {
extern const PMIC_EVENT_MAP g_Lp3972EventMap[PMIC_EVENT_COUNT];
extern const PMIC_CLIENT_DOMAIN g_Lp3972ClientDomains[2];
extern const PMIC_DOMAIN_OP g_Lp3972Domains[PMIC_DOMAIN_COUNT];
extern const WCHAR* const g_Lp3972Names[34];

extern DWORD g_PmicStarted;
extern BYTE g_PmicAddress;
extern DWORD g_PmicI2CRegs;
extern BYTE g_VccCoreShadow;
extern BYTE g_VccSramShadow;
extern BYTE g_V6V7;
extern DWORD g_V3V4Enable;
extern DWORD g_V6V7Enable;

DWORD PMICLIB_InitIFFT();
DWORD PMICLIB_GetChipInfo(BYTE* address, DWORD* irq);
DWORD PMICLIB_Prepare(BYTE address);

DWORD lp3972_PMICLIB_SetVccCore(DWORD mv);
DWORD lp3972_PMICLIB_GetVccCore(DWORD* mv);
DWORD PMICLIB_SetVccSRAM(DWORD mv);
DWORD PMICLIB_GetVccSRAM(DWORD* mv);
DWORD lp3972_PMICLIB_EnableEvent(DWORD eventId);
DWORD lp3972_PMICLIB_DisableEvent(DWORD eventId);
DWORD lp3972_PMICLIB_OperatePowerDomain(DWORD domain, BOOL on);
DWORD lp3972_PMICLIB_GetPowerDomainNumber(DWORD* count);
DWORD lp3972_PMICLIB_GetClientDomains(DWORD client, DWORD* count, DWORD* domains);
BOOL Op_V3(DWORD domain, BOOL on);
BOOL Op_V4(DWORD domain, BOOL on);
BOOL Op_V6(DWORD domain, BOOL on);
BOOL Op_V7(DWORD domain, BOOL on);

// Placeholders of the chip interface (another PMIC would fill them).
DWORD lp3972_PMICLIB_ResetShadows();
DWORD lp3972_PMICLIB_GetBothTrue(DWORD* a, DWORD* b);
DWORD lp3972_PMICLIB_GetZero(DWORD* out);
DWORD lp3972_PMICLIB_Nop0();
DWORD lp3972_PMICLIB_Nop1();
DWORD lp3972_PMICLIB_Unsupported(DWORD which);
DWORD lp3972_PMICLIB_ChipIoStart();

// Chip I/O on the power I2C unit.
DWORD PMICGetI2CRegs();
DWORD PMICLIB_Write(BYTE reg, BYTE value);
DWORD PMICLIB_Read(BYTE reg, BYTE* value);
DWORD PMICLIB_BurstRead(BYTE reg, DWORD count, BYTE* buf);
DWORD PMICLIB_Modify(BYTE reg, BYTE set, BYTE clear);
void PMICLIB_ChipIoInit();
}

inline constexpr const WCHAR* PMIC_CHIPCMN_SRC = u"pmic_chipcmn";
inline constexpr const WCHAR* PMIC_CHIPIO_SRC = u"pmic_chipio4soc";
