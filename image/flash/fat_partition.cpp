// The FAT core's sector reader for volumes inside a boot partition: 512-byte FAT sectors at
// byte offsets of the partition, whatever the flash page size.
#include "flash/bootpart.h"
#include "flash/fat.h"
#include "nkservices.h"

extern "C" BOOL FAT_ReadPartitionSectors(HANDLE hPartition, DWORD sector, BYTE* buffer, DWORD count) {
    if (count == 0) return TRUE;  // a request for nothing (FAT_LoadFile can make one) reads nothing
    // A sector past 4 GB of byte offsets would wrap to one near the partition's start.
    if (sector > 0xFFFFFFFFu / FAT_SECTOR_BYTES || count > 0xFFFFFFFFu / FAT_SECTOR_BYTES ||
        !BP_SetDataPointer(hPartition, sector * FAT_SECTOR_BYTES)) {
        NKDbgPrintfW(u"[oemfs] Could not set DataPointer\r\n");
        return FALSE;  // a failed move is a failed read, not stale bytes handed on as sectors
    }
    if (!ReadData(hPartition, buffer, count * FAT_SECTOR_BYTES)) {
        NKDbgPrintfW(u"[oemfs] Could not read data\r\n");
        return FALSE;
    }
    return TRUE;
}
