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

// Why the last open failed.
enum : DWORD {
    OEMFS_OPENED = 0,      // it did not
    OEMFS_NO_VOLUME = 1,   // no boot section, no FAT volume on it, or a layout OEMFS does not write
    OEMFS_NO_FILE = 2,     // the file is not there (or its chain holds no file of its size)
    OEMFS_UNREADABLE = 3,  // the directory or the FAT could not be read, or a lost volume not rebuilt
    OEMFS_REFUSED = 4,     // both access bits
};

extern "C" {
HANDLE MyCreateFile(const char* name, DWORD access, DWORD disposition);
// MyCreateFile(name, GENERIC_WRITE, CREATE_ALWAYS) for a flush: a volume whose first flash
// block was lost (blank or unreadable, as a power cut in a commit leaves it) is formatted
// afresh first, with a log line, so that the flush can store its file again.
HANDLE OEMFS_CreateRebuilding(const char* name);
DWORD OEMFS_OpenFailure();
BOOL MyReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD pRead);
BOOL MyWriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD pWritten);
// Commits a file opened for writing; FALSE when its data or the commit could not be written
// (nothing of the volume's FAT and directory changed then).
BOOL MyCloseFile(HANDLE h);
}
