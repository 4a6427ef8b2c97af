// The monitor's volumes: block devices scanned for partitions, FAT volumes mounted through the
// FAT reader core with the monitor's own sector reader, the current volume, and the FILE
// words mount, cd, dir, dumpfile and jump.
//
// A block device is a code word that answers the stream protocol: 'INIT' prepares it, 'INB '
// (buffer, first sector, count) reads count sectors of 512 bytes into the buffer. A device
// whose read failed says so with MonitorBlockReadFailed() while it runs; the sector reader
// hands that on to the FAT core as FALSE.
//
// Each device has a volume record of its own here: the scan probes and the mount fill a
// scratch record, and a successful mount copies it into the device's mounted record, which
// stays as it is until the next successful mount of that device (MonitorMountedVolume).
#pragma once
#include "flash/fat.h"
#include "monitor/forth.h"

inline constexpr DWORD MONITOR_MAX_VOLUMES = 10;     // starts the volume table holds
inline constexpr DWORD MONITOR_MAX_TABLE_DEPTH = 8;  // extended tables nested below the MBR
inline constexpr DWORD MONITOR_MAX_DEVICES = 8;      // devices with a volume record
inline constexpr DWORD MONITOR_LOAD_ADDRESS = 0x80001000;

extern "C" {
// Start sector of entry `index` (1-4) of the partition table in `sector`, and its type; 0
// when the table or the entry is not valid (the type is then left as it was).
DWORD MbrGetPartition(DWORD index, const BYTE* sector, DWORD* type);
// Reads the table at `base` and records the volumes it names, extended tables included:
// 0 no valid entry, 2 stopped early (the limit reached, or an extended table held volumes),
// 1 otherwise.
DWORD ScanVolumes(ForthContext* ctx, ForthEntry* device, BYTE* buffer, DWORD base, DWORD limit);
// Scans the device and mounts volume `volume` (0-9): 1 mounted, 0 not.
DWORD MountVolume(ForthContext* ctx, ForthEntry* device, DWORD volume);
// The FAT core's sector reader for the monitor's devices (hSource is the device word).
BOOL MonitorReadSectors(HANDLE device, DWORD sector, BYTE* buffer, DWORD count);
// A device's read failed (called by the device while it serves 'INB ').
void MonitorBlockReadFailed();
// The device's mounted volume (its last successful mount), or NULL.
FatVolume* MonitorMountedVolume(ForthEntry* device);
// A code word of the dictionary: what the words accept as a device.
BOOL MonitorIsDevice(ForthEntry* entry);
// A word's device argument: TRUE for a device; anything else (a number, or the text of a name
// that is no word) would be run as if it were one, and is refused with "Not a device!".
BOOL MonitorDeviceArgument(ForthContext* ctx, ForthEntry* device);
// The volume a word works on: the device's mounted volume, the device's volume 0 mounted
// first when it has none. NULL, with the word's `notMounted` line printed, when that mount
// fails too.
FatVolume* MonitorVolumeOrMount(ForthContext* ctx, ForthEntry* device, const char* notMounted);
// Runs a device word's handler with the context.
void MonitorRunDevice(ForthContext* ctx, ForthEntry* device);
// Copies the text argument `arg` up to its first blank, line feed or NUL into `out` (`room`
// bytes with the NUL): a text argument runs on to the end of the line.
void MonitorTokenText(const char* arg, char* out, DWORD room);
// The 8.3 name (11 characters and a NUL) of a word's file argument, its text taken as
// MonitorTokenText takes it.
void MonitorFileName(const char* arg, BYTE (&name)[12]);

// The volume table of the last scan.
extern DWORD g_MonitorVolumeStart[MONITOR_MAX_VOLUMES];
extern DWORD g_MonitorVolumeCount;
// The volume `mount` made current (NULL until a mount succeeds), used by cd and dir.
extern FatVolume* g_MonitorCurrentVolume;
// RAM where store stages the file it copies: 0x80001000, free memory in the boot loader
// (in the kernel image the image itself lies there; its store never gets that far).
extern DWORD g_MonitorLoadAddress;

// The FILE words of this file.
void ForthMountWord(ForthContext* ctx, ForthEntry* entry);
void ForthCdWord(ForthContext* ctx, ForthEntry* entry);
void ForthDirWord(ForthContext* ctx, ForthEntry* entry);
void ForthDumpFileWord(ForthContext* ctx, ForthEntry* entry);
void ForthJumpWord(ForthContext* ctx, ForthEntry* entry);
}
