// Boot images and batch files: the FILE word boot loads a file from a FAT volume and acts on
// what it is (a BMP picture is shown, a TIM image updates the boot loader, a Windows CE BIN
// image is unpacked into RAM and written into the PART_BINFS partition, an NB0 image is
// loaded and started, anything else runs as a batch file of monitor commands), and the batch
// stream that batch files are read through, five levels deep.
//
// Types, tested in this order on the file's first 512 bytes (bytes past a shorter file read
// as 0):
//   BMP    'BM' at 0 and compression 0 at 30 (IsBmpImage)
//   TIM    the word 0x54494D48 at 4
//   BIN    'B' '0' '0' '0' 'F' 'F' 0x0A and 0x00 at 0-7 (the signature and the low byte of the
//          image start, which must be 0)
//   NB0    0xEA0003FE at 0 and 'CECE' (0x43454345) at 0x40
//   batch  anything else
// Windows CE BIN: the 7-byte signature, image start at 7, image length at 11, then records
// from 15, each {address, length, checksum (the sum of its data bytes)} followed by its data;
// the record with address 0 ends the file and its length is the launch address. All words
// little-endian and unaligned.
//
// Loads go into RAM below the boot loader's own region: every byte a file or a record puts
// there lies in [MONITOR_RAM_WINDOW_START, MONITOR_RAM_WINDOW_END).
#pragma once
#include "monitor/forth.h"

inline constexpr DWORD MONITOR_RAM_WINDOW_START = 0x80001000;  // above the boot-arguments page
inline constexpr DWORD MONITOR_RAM_WINDOW_END = 0x86F00000;    // the boot loader's region begins
inline constexpr DWORD MONITOR_BATCH_LEVELS = 5;

inline constexpr DWORD TIM_MAGIC = 0x54494D48;
inline constexpr DWORD NB0_BRANCH = 0xEA0003FE;
inline constexpr DWORD CE_MAGIC = 0x43454345;  // 'CECE'

// Positions in the FILE table.
enum MonitorFileIndex : DWORD {
    MONITOR_FILE_MOUNT = 0,
    MONITOR_FILE_BOOT = 1,
    MONITOR_FILE_CD = 2,
    MONITOR_FILE_DIR = 3,
    MONITOR_FILE_SHOW = 4,
    MONITOR_FILE_STORE = 5,
    MONITOR_FILE_DEL = 6,
    MONITOR_FILE_BFMT = 7,
    MONITOR_FILE_DUMPFILE = 8,
    MONITOR_FILE_JUMP = 9,
    MONITOR_FILE_WINCEADR = 10,
    MONITOR_FILE_ENTRIES = 11,
};

// What LoadAndRun did.
inline constexpr DWORD LOAD_FAILED = 0;
inline constexpr DWORD LOAD_DONE = 1;
inline constexpr DWORD LOAD_STOPPED = 2;  // a batch file ended the interpretation (running 0)

// Whether [start, start + bytes) lies in the RAM loads may use.
constexpr bool MonitorInRamWindow(DWORD start, DWORD bytes) {
    return start >= MONITOR_RAM_WINDOW_START && start <= MONITOR_RAM_WINDOW_END &&
           bytes <= MONITOR_RAM_WINDOW_END - start;
}

extern "C" {
// boot (FILE word): device (mmc), file ("autoboot.bat").
void ForthBootWord(ForthContext* ctx, ForthEntry* entry);
DWORD LoadAndRun(ForthContext* ctx, ForthEntry* device, const char* file);
BOOL IsTimImage(ForthContext* ctx, const BYTE* header);
BOOL IsBinImage(ForthContext* ctx, const BYTE* header);
BOOL IsNb0Image(ForthContext* ctx, const BYTE* header);

// The batch stream: 'INIT' (device word, file name, size in bytes, nearest first) opens a
// level, 'IN  ' gives the file's next character (0 and `running` 4 at its end), 'PEEK' the
// bytes left, 'FREE' closes the innermost level. A sixth level is refused.
void ForthBatchStream(ForthContext* ctx, ForthEntry* entry);
// Open levels, 0-5.
DWORD ForthBatchLevels();
}
