// OEMFS: a one-file-at-a-time API on the NandDisk, the FAT16 volume in the boot-section
// partition. Reading goes through the FAT reader core; writing allocates clusters in a RAM
// copy of the FAT, writes the data straight into the partition and, at close, rewrites the
// partition's first flash block (boot sector, FAT, root directory) in one piece.
//
// The layout it relies on (and checks at every open): 512-byte FAT sectors, 4 per cluster
// (2048-byte clusters), one FAT of at most 248 sectors at sector 4, 64 root entries at byte
// 0x1F800, the data area from the second flash block (128 KB blocks).
#pragma once
#include "oal_types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD CREATE_ALWAYS = 4;
inline constexpr DWORD OEMFS_CHUNK_BYTES = 0x20000;
inline constexpr DWORD OEMFS_WORK_BYTES = 0x21228;   // what BP_Init is given
inline constexpr DWORD OEMFS_FAT_COPY_BYTES = 0x1FFF0;

extern "C" {
HANDLE MyCreateFile(const char* name, DWORD access, DWORD disposition);
BOOL MyReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD pRead);
BOOL MyWriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD pWritten);
// Commits a file opened for writing; FALSE when its data or the commit could not be written
// (nothing of the volume's FAT and directory changed then).
BOOL MyCloseFile(HANDLE h);
}
