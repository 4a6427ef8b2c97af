// The flash media driver's interface: the sector-and-block entry points through which the
// rest of the system reaches the NAND chip, the geometry record, the 8-byte record kept in
// each page's spare bytes, and the block states.
//
// A sector is one NAND page. Sector and block numbers are the caller's: every read, write and
// erase goes through the bad-block relocation table first, and the top blocks of the chip (the
// replacement pool) are never reported in FlashInfo. There is one driver context; the driver
// takes no lock of its own, so callers must not overlap.
#pragma once
#include <cstddef>

#include "oal_types.h"

using SECTOR_ADDR = DWORD;
using BLOCK_ID = DWORD;

// Geometry, as FMD_GetInfo reports it.
struct FlashInfo {
    DWORD flashType;           // FLASH_TYPE_NAND
    DWORD dwNumBlocks;         // usable blocks (the replacement pool is not counted)
    DWORD dwBytesPerBlock;     // page size x pages per block
    WORD wSectorsPerBlock;     // pages per block
    WORD wDataBytesPerSector;  // page size
};
static_assert(sizeof(FlashInfo) == 16);
static_assert(offsetof(FlashInfo, dwBytesPerBlock) == 8);
static_assert(offsetof(FlashInfo, wSectorsPerBlock) == 12);
static_assert(offsetof(FlashInfo, wDataBytesPerSector) == 14);

inline constexpr DWORD FLASH_TYPE_NAND = 0;

// The record stored in each page's spare bytes. The flags of a block are those of its first
// page's record.
struct SectorInfo {
    DWORD dwReserved1;   // free for the caller (the partition library keeps the logical sector)
    BYTE bOEMReserved;   // block flags, active low: OEM_BLOCK_RESERVED, OEM_BLOCK_READONLY
    BYTE bBadBlock;      // 0xFF = good, anything else = bad
    WORD wReserved2;     // free for the caller; bit 0 is also kept per page on 2 KB pages
};
static_assert(sizeof(SectorInfo) == 8);
static_assert(offsetof(SectorInfo, bOEMReserved) == 4);
static_assert(offsetof(SectorInfo, bBadBlock) == 5);
static_assert(offsetof(SectorInfo, wReserved2) == 6);

// bOEMReserved bits (a clear bit means the flag is set).
inline constexpr BYTE OEM_BLOCK_RESERVED = 0x01;
inline constexpr BYTE OEM_BLOCK_READONLY = 0x02;

// Block states of FMD_GetBlockStatus / FMD_SetBlockStatus.
inline constexpr DWORD BLOCK_STATUS_UNKNOWN = 0x01;   // the first page's record could not be read
inline constexpr DWORD BLOCK_STATUS_BAD = 0x02;
inline constexpr DWORD BLOCK_STATUS_READONLY = 0x04;
inline constexpr DWORD BLOCK_STATUS_RESERVED = 0x08;

extern "C" {
// Sets up the controller, identifies the chip and loads the relocation table. Returns the
// driver context, or NULL. A flash without a relocation table stops the system inside the call.
// activeKey (UTF-16 or NULL) is only printed; regIn and regOut are not used.
PVOID FMD_Init(LPCWSTR activeKey, PVOID regIn, PVOID regOut);
BOOL FMD_DeInit(PVOID context);
BOOL FMD_GetInfo(FlashInfo* info);

// One sector (dwNumSectors 0 or 1). Either buffer may be NULL; pSectorBuff holds one page and
// must be 4-byte aligned for reads into it to go straight from the controller (any alignment
// works). A read or write without pSectorBuff moves only the record, with ECC off.
BOOL FMD_ReadSector(SECTOR_ADDR startSector, LPBYTE pSectorBuff, SectorInfo* pSectorInfoBuff, DWORD dwNumSectors);
BOOL FMD_WriteSector(SECTOR_ADDR startSector, LPBYTE pSectorBuff, SectorInfo* pSectorInfoBuff, DWORD dwNumSectors);
BOOL FMD_EraseBlock(BLOCK_ID block);
DWORD FMD_GetBlockStatus(BLOCK_ID block);
BOOL FMD_SetBlockStatus(BLOCK_ID block, DWORD status);
void FMD_GetPhysSectorAddr(DWORD sector, DWORD* address);

// Relocation-table maintenance (nothing in this image calls them).
BOOL FMD_ResetRelocTable(BOOL rescan);
BOOL FMD_LoadRelocTable();
BOOL FMD_CreateRelocTable(DWORD startBlock, DWORD count);

// Power and control hooks of the driver interface (nothing in this image calls them).
void FMD_PowerUp();
void FMD_PowerDown();
BOOL FMD_OEMIoControl(DWORD code, PVOID in, DWORD inSize, PVOID out);
DWORD FMD_PassThrough(DWORD value);

// Range erase for the monitor: erases nothing in this image and returns 0.
DWORD FMDOAL_EraseBlocks(DWORD firstBlock, DWORD lastBlock);
}
