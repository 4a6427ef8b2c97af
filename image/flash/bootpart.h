// The boot-partition library: finds the MBR on the first usable block of the NAND flash and
// opens or creates up to four partitions from its table, maps a partition's logical sectors
// onto the usable blocks (neither bad nor reserved) from the MBR's block on, and reads and
// writes a partition from a per-partition data pointer, rewriting whole flash blocks on
// every write. One instance, all state static, no lock: its callers must not overlap.
#pragma once
#include <cstddef>

#include "flash/fmd.h"
#include "lib/le.h"
#include "oal_types.h"

// One partition-table entry (16 bytes, little-endian, unaligned inside the MBR sector).
struct PartEntry {
    BYTE bootInd;
    BYTE firstHead;
    BYTE firstSector;  // bits 0-5 sector (1-based), bits 6-7 cylinder bits 8-9
    BYTE firstTrack;
    BYTE partType;     // 0x00 and 0xFF: unused
    BYTE lastHead;
    BYTE lastSector;
    BYTE lastTrack;
    BYTE startSector[4];
    BYTE totalSectors[4];
};
static_assert(sizeof(PartEntry) == 16);
static_assert(offsetof(PartEntry, startSector) == 8);

struct PartState {
    PartEntry* pPartEntry;  // inside the MBR image; NULL: the slot is closed
    DWORD dwDataPointer;    // byte offset of the next read or write inside the partition
};

inline constexpr BYTE PART_IND_ACTIVE = 0x01;
inline constexpr BYTE PART_IND_READ_ONLY = 0x02;
inline constexpr BYTE PART_BOOTSECTION = 0x20;
inline constexpr BYTE PART_BINFS = 0x21;
inline constexpr BYTE PART_USER = 0x04;
inline constexpr DWORD PART_CREATE_NEW = 0;
inline constexpr DWORD PART_OPEN_EXISTING = 1;
inline constexpr DWORD PART_OPEN_ALWAYS = 2;
inline constexpr DWORD NEXT_FREE_LOC = 0xFFFFFFFF;
inline constexpr DWORD USE_REMAINING_SPACE = 0xFFFFFFFF;
inline constexpr DWORD BP_MBR_TABLE_OFFSET = 446;

inline DWORD PartStart(const PartEntry* e) { return LeRead32(e->startSector); }
inline DWORD PartCount(const PartEntry* e) { return LeRead32(e->totalSectors); }

extern "C" {
BOOL BP_Init(LPBYTE pMemory, DWORD dwSize, LPCWSTR activeKey, PVOID regIn, PVOID regOut);
BOOL BP_LowLevelFormat(DWORD dwStartBlock, DWORD dwNumBlocks, DWORD dwFlags);
HANDLE OpenPartition(DWORD dwStartSector, DWORD dwNumSectors, DWORD dwPartType, BOOL fActive, DWORD dwCreationFlags);
BOOL BP_SetDataPointer(HANDLE hPartition, DWORD dwAddress);
BOOL BP_SetPhysDataPointer(HANDLE hPartition, DWORD dwPhysAddress);
BOOL ReadData(HANDLE hPartition, LPBYTE pbBuffer, DWORD dwLength);
BOOL BP_WriteData(HANDLE hPartition, LPBYTE pbBuffer, DWORD dwLength);
PartEntry* BP_GetPartInfo(HANDLE hPartition);
// Whether a BP_Init has succeeded (OpenPartition needs one before it; users that do not
// initialise the library themselves ask first).
BOOL BP_IsInitialised();
}
