// The NandDisk: the FAT16 volume in the BootSection partition (type 0x20) of the NAND flash,
// and the monitor's words on it (bfmt creates it, store copies a file into it, del removes
// one), the NAND vocabulary's block devices (nand: raw flash by blocks; nanddisk: the
// BootSection by 512-byte sectors) and the monitor's flash geometry record.
//
// Layout (byte offsets in the partition; 512-byte FAT sectors whatever the page size), for
// flash of 2048-byte pages and 64 pages per block (128 KB blocks), the only geometry the
// volume is laid out for:
//   0 boot sector; 512-2047 reserved; 0x800-0x1F7FF the one FAT (248 sectors, 63,488 16-bit
//   entries); 0x1F800-0x1FFFF the root directory (64 entries); from 0x20000 the data area,
//   cluster 2 first, 2048-byte clusters. The boot sector, FAT and root directory are the
//   partition's first flash block and are rewritten as one.
#pragma once
#include "flash/fmd.h"
#include "monitor/forth.h"

inline constexpr DWORD NANDDISK_BLOCK_BYTES = 0x20000;
inline constexpr DWORD NANDDISK_FAT_OFFSET = 0x800;
inline constexpr DWORD NANDDISK_ROOT_OFFSET = 0x1F800;
inline constexpr DWORD NANDDISK_ROOT_ENTRIES = 64;
inline constexpr DWORD NANDDISK_CLUSTER_BYTES = 2048;
inline constexpr DWORD NANDDISK_FAT_ENTRIES = 63488;
inline constexpr DWORD NANDDISK_MAX_BYTES = 0x7BFF000;  // beyond the first block: 63,486 clusters

// Positions in the NAND table.
enum MonitorNandIndex : DWORD {
    MONITOR_NAND_NAND = 0,
    MONITOR_NAND_NANDDISK = 1,
    MONITOR_NAND_OFFSET = 2,
    MONITOR_NAND_ENTRIES = 3,
};
inline ForthEntry* MonitorNandDiskEntry() { return &g_ForthNandTable[MONITOR_NAND_NANDDISK]; }

extern "C" {
// The monitor's flash geometry, filled by FMD_GetInfo in these words and by the nand device,
// and read as they last left it (eflashb0, the banner).
extern FlashInfo g_MonitorFlashInfo;
// Reads the flash geometry into g_MonitorFlashInfo: FALSE, with "Error: Could not get
// FlashInfo" printed, when the flash driver gives none.
BOOL MonitorReadFlashInfo(ForthContext* ctx);
// The first block behind the boot loader's own area in that geometry: 7 on flash of
// 2048-byte pages, else 29.
DWORD MonitorFirstBlockPastLoader();
// The BootSection's partition handle as nanddisk 'INIT' opened it (0xFFFFFFFF,
// INVALID_HANDLE_VALUE, until then and after a failed open).
extern DWORD g_NandDiskHandle;

// Removes the file of that 8.3 name: TRUE when it was there and is gone.
BOOL NandDiskDelete(ForthContext* ctx, const BYTE* name11);
// Writes size bytes from data as a file of that name, replacing one of the same name. The
// data is written in whole clusters, the first ones a whole flash block at a time: the bytes
// up to the next whole block behind the data must be readable (they go to flash as filler).
BOOL NandDiskWrite(ForthContext* ctx, const BYTE* name11, const BYTE* data, DWORD size);

// FILE words.
void ForthBfmtWord(ForthContext* ctx, ForthEntry* entry);
void ForthDelWord(ForthContext* ctx, ForthEntry* entry);
void ForthStoreWord(ForthContext* ctx, ForthEntry* entry);
// NAND words.
void ForthNandWord(ForthContext* ctx, ForthEntry* entry);
void ForthNandDiskWord(ForthContext* ctx, ForthEntry* entry);
}
