// The FAT reader core: mounts a FAT12, FAT16 or FAT32 volume from its boot sector and reads
// it (8.3 lookups in the current directory, cluster chains, byte ranges, single sectors,
// whole files, path text to 8.3 names, directory changes). It never writes a volume.
//
// Sectors are 512 bytes and are read through the sector reader chosen per volume at mount:
// FAT_ReadPartitionSectors for a volume inside a boot partition (the handle is the
// partition's), or a block-device reader of the mounting user. Sector numbers are absolute
// on the reader's medium. One sector buffer and one "last found" record (size, attribute)
// serve every volume: callers must not overlap, and a lookup must directly precede the
// reads that use its size.
#pragma once
#include <cstddef>

#include "oal_types.h"

struct FatVolume;
using PFN_FAT_READ_SECTORS = BOOL (*)(HANDLE hSource, DWORD sector, BYTE* buffer, DWORD count);
using PFN_FAT_NEXT_CLUSTER = DWORD (*)(FatVolume* v, DWORD cluster, DWORD* pRun);

struct FatVolume {
    HANDLE hSource;            // handed to the sector reader
    DWORD fatStartSector;      // first sector of FAT #1 (volume start + reserved sectors)
    DWORD dirSector;           // first sector of the current directory
    DWORD rootDirSector;
    DWORD dataStartSector;     // first sector of cluster 2
    DWORD bytesPerSector;      // always 512
    BYTE sectorsPerCluster;
    DWORD rootEntries;         // FAT12/16
    DWORD sectorsPerFat;
    DWORD rootDirSectors;      // FAT12/16
    DWORD dirCluster;          // current directory as a cluster chain
    DWORD dirDepth;            // 0: the fixed root of FAT12/16, searched as a sector range
    DWORD totalSectors;        // FAT12/16
    DWORD fatType;             // 12, 16 or 32
    PFN_FAT_NEXT_CLUSTER pfnNextCluster;
    PFN_FAT_READ_SECTORS pfnReadSectors;
    // Beyond the mounted record's fields: the volume's data clusters (numbers 2 .. clusterCount
    // + 1), which no chain can outnumber without looping; every chain walk is bounded by it.
    DWORD clusterCount;
};
static_assert(offsetof(FatVolume, sectorsPerCluster) == 24);
static_assert(offsetof(FatVolume, rootEntries) == 28);
static_assert(offsetof(FatVolume, pfnReadSectors) == 60);

inline constexpr DWORD FAT_NOT_FOUND = 0xFFFFFFFF;
inline constexpr DWORD FAT_SECTOR_BYTES = 512;
inline constexpr BYTE FAT_ATTR_DIRECTORY = 0x10;

extern "C" {
BOOL Init_FAT(PFN_FAT_READ_SECTORS pfnReadSectors, HANDLE hSource, FatVolume* pVolume, DWORD firstSector);
BOOL FAT_ReadPartitionSectors(HANDLE hPartition, DWORD sector, BYTE* buffer, DWORD count);
BOOL FAT_ReadSectors(FatVolume* pVolume, DWORD sector, BYTE* buffer, DWORD count);
BOOL FAT_IsBootSector(const BYTE* sector);
DWORD FAT_FindFile(FatVolume* pVolume, const BYTE* name11);
DWORD FAT_FindInSectors(FatVolume* pVolume, const BYTE* name11, DWORD firstSector, DWORD count);
DWORD FAT_NextCluster12(FatVolume* pVolume, DWORD cluster, DWORD* pRun);
DWORD FAT_NextCluster16(FatVolume* pVolume, DWORD cluster, DWORD* pRun);
DWORD FAT_NextCluster32(FatVolume* pVolume, DWORD cluster, DWORD* pRun);
BOOL FAT_ReadFileRange(FatVolume* pVolume, DWORD firstCluster, BYTE* pDest, DWORD offset, DWORD length);
DWORD FAT_ReadFileSector(FatVolume* pVolume, const BYTE* name11, BYTE* pBuffer, DWORD sectorIndex);
BOOL FAT_LoadFile(FatVolume* pVolume, const BYTE* name11, BYTE* pDest, DWORD skipSectors, DWORD maxLength);
void FAT_PathToNames(const char* path, BYTE* pNames, DWORD maxNames);
void FAT_ChangeDir(FatVolume* pVolume, const char* path);
BOOL FAT_ChangeDirNames(FatVolume* pVolume, const BYTE* names);
void FAT_ListDir(FatVolume* pVolume);

// What the last successful directory match left, and whether the last directory scan was cut
// short by a failed read (a lookup that answered FAT_NOT_FOUND without seeing the whole
// directory).
DWORD FAT_LastFileSize();
BYTE FAT_LastAttribute();
BOOL FAT_LastScanFailed();
}
