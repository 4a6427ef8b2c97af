// The SD/MMC host driver of the monitor: the four SD host controllers (SD Host Controller
// register layout), polled: controller set-up and clock, the command engine, identification
// of MMC and SD cards (standard and high capacity), selection, the 4-bit bus, and 512-byte
// block reads in which every block is read twice and the copies compared. MMC_SlotDevice is
// the block device of a slot in the stream form the volumes read (sdhc table: mmc, mmc2).
#pragma once
#include "monitor/forth.h"

// The controllers through the fixed uncached window of the address table.
inline constexpr DWORD SDH_SLOT1_VA = 0xBFF80000;  // physical 0xD4280000
inline constexpr DWORD SDH_SLOT2_VA = 0xBFF81000;  // 0xD4281000
inline constexpr DWORD SDH_SLOT3_VA = 0xBFF7E000;  // 0xD427E000
inline constexpr DWORD SDH_SLOT4_VA = 0xBFF7F000;  // 0xD427F000

// Positions in the SDHC table.
enum MonitorSdhcIndex : DWORD {
    MONITOR_SDHC_MMC = 0,
    MONITOR_SDHC_MMC2 = 1,
    MONITOR_SDHC_CLK = 2,
    MONITOR_SDHC_CLKRATE = 3,
    MONITOR_SDHC_4BIT = 4,
    MONITOR_SDHC_ENTRIES = 5,
};
inline ForthEntry* MonitorMmcEntry() { return &g_ForthSdhcTable[MONITOR_SDHC_MMC]; }

extern "C" {
// Driver state: the divider last programmed, and per slot (index slot - 1) whether the card
// is high-capacity (block addressed) and whether a card was found.
extern DWORD g_SdClockDivider;
extern DWORD g_SdHighCapacity[4];
extern DWORD g_SdSlotReady[4];
extern DWORD g_MmcNextRca;
extern DWORD g_MmcSelectedRca;

DWORD MonTickMs();
DWORD MMC_SetClock(DWORD controller, DWORD divider);
DWORD MMC_SendCommand(ForthContext* ctx, DWORD controller, DWORD index, DWORD argument, DWORD count, BYTE* buffer);
DWORD MMC_Identify(ForthContext* ctx, DWORD controller);
DWORD MMC_Select(ForthContext* ctx, DWORD controller, DWORD argument);
DWORD MMC_Init(ForthContext* ctx, DWORD controller);
DWORD SD_SetBusWidth4(ForthContext* ctx, DWORD controller, DWORD argument);
DWORD SD_Init(ForthContext* ctx, DWORD controller, DWORD slot);
DWORD MMC_Read(ForthContext* ctx, DWORD controller, DWORD slot, DWORD block, BYTE* buffer);
DWORD MMC_Read_Multiple(ForthContext* ctx, DWORD controller, DWORD slot, DWORD first, BYTE* buffer, DWORD count);
// Stream of a slot: op code below, slot number (1-4) on top.
void MMC_SlotDevice(ForthContext* ctx, ForthEntry* entry);
void MMC_Slot2Device(ForthContext* ctx, ForthEntry* entry);
void MMC_Slot4Device(ForthContext* ctx, ForthEntry* entry);
// The SDHC words mmc and mmc2: not bound to a slot in this image.
void ForthMmcWord(ForthContext* ctx, ForthEntry* entry);
}
