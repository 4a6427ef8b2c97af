// The NandDisk words: bfmt, del, store, and the two routines that edit the volume in place,
// NandDiskDelete and NandDiskWrite. They work on the partition's raw bytes through the
// boot-partition library and use the FAT core only to find and load files. Nothing is kept
// between calls: each re-reads the geometry, opens the partition again and reads the
// volume's first flash block (boot sector, FAT, root directory) into a heap buffer, which
// goes back to the heap on every way out.
#include "monitor/nanddisk.h"

#include "flash/bootpart.h"
#include "flash/fat.h"
#include "lib/bytes.h"
#include "lib/le.h"
#include "monitor/forth_internal.h"
#include "monitor/loader_services.h"
#include "monitor/sdmmc.h"
#include "monitor/volumes.h"

namespace {

constexpr DWORD kFree = 0;
constexpr DWORD kChainEnd = 0xFFFF;
constexpr DWORD kLastCluster = 0xFFF8;  // a walk ends at or above this
constexpr DWORD kEntryBytes = 32;

// The boot sector's first 62 bytes as bfmt writes them.
constexpr BYTE kBootTemplate[62] = {
    0xEB, 0x3C, 0x90, 'Q', 'R', 'B', ' ', 'B', 'O', 'O', 'T',  // jump, OEM label
    0x00, 0x02,                                                // 512 bytes per sector
    4,                                                         // sectors per cluster
    4, 0,                                                      // reserved sectors
    1,                                                         // FATs
    64, 0,                                                     // root entries
    0, 0,                                                      // 16-bit total: not used
    0xF8,                                                      // media
    248, 0,                                                    // sectors per FAT
    0, 0, 0, 0,                                                // sectors per track, heads
    0x00, 0x01, 0x00, 0x00,                                    // 256 hidden sectors
    0x00, 0x00, 0x04, 0x00,                                    // total sectors (262,144)
    0x80, 0, 0,                                                // drive, reserved, signature byte
    0xFF, 0xFF, 0xFF, 0xFF,                                    // volume id
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',     // label
    'F', 'A', 'T', '1', '6', ' ', ' ', ' ',
};
static_assert(sizeof(kBootTemplate) == 62);

DWORD fat(const BYTE* b, DWORD c) { return LeRead16(b + NANDDISK_FAT_OFFSET + 2 * c); }
void setFat(BYTE* b, DWORD c, DWORD v) { LeWrite16(b + NANDDISK_FAT_OFFSET + 2 * c, static_cast<WORD>(v)); }
BYTE* dirEntry(BYTE* b, DWORD i) { return b + NANDDISK_ROOT_OFFSET + kEntryBytes * i; }
bool slotFree(const BYTE* e) { return e[0] == 0x00 || e[0] == 0xE5 || e[0] == 0x20; }
bool sameName(const BYTE* e, const BYTE* name11) {
    for (DWORD k = 0; k < 11; ++k)
        if (e[k] != name11[k]) return false;
    return true;
}

// The volume's first flash block in a heap buffer, the partition it lives in and the
// mounted volume the lookups go through.
struct Disk {
    FatVolume* volume = nullptr;
    HANDLE part = INVALID_HANDLE_VALUE;
    BYTE* block = nullptr;
    DWORD bytes = 0;
};

void release(Disk& d) {
    if (d.block) ForthFree(d.block, d.bytes);
    d.block = nullptr;
}

bool partitionsReady(ForthContext* ctx) {
    // The library's open needs an earlier BP_Init (an OEMFS open), which these words do not
    // make themselves.
    if (BP_IsInitialised()) return true;
    ForthPrint(ctx, "Flash partitions not initialised!\r\n");
    return false;
}

bool geometryReady(ForthContext* ctx) {
    // The volume's layout puts the FAT and the root directory in the first flash block and
    // the data area behind it: it exists for 128 KB blocks only.
    if (g_MonitorFlashInfo.dwBytesPerBlock == NANDDISK_BLOCK_BYTES) return true;
    ForthPrint(ctx, "The NandDisk needs 128 KB flash blocks\r\n");
    return false;
}

bool takeBlock(ForthContext* ctx, Disk& d) {
    d.bytes = g_MonitorFlashInfo.dwBytesPerBlock;
    d.block = static_cast<BYTE*>(ForthMalloc(d.bytes));
    if (d.block) return true;
    ForthPrint(ctx, "No memory for a flash block!\r\n");
    return false;
}

bool readFirstBlock(ForthContext* ctx, Disk& d) {
    BP_SetDataPointer(d.part, 0);
    // What an unreadable block left in the buffer is no FAT to edit and write back.
    if (ReadData(d.part, d.block, d.bytes)) return true;
    ForthPrint(ctx, "Could not read the NandDisk!\r\n");
    return false;
}

bool writeAt(ForthContext* ctx, const Disk& d, DWORD offset, const BYTE* data, DWORD bytes) {
    // A write the flash refused leaves the volume as it was before this call, not a success.
    if (BP_SetDataPointer(d.part, offset) && BP_WriteData(d.part, const_cast<BYTE*>(data), bytes)) return true;
    ForthPrint(ctx, "Could not write the NandDisk!\r\n");
    return false;
}

// Steps every routine starts with: the mounted volume, the geometry, the BootSection, its
// first block read.
bool openDisk(ForthContext* ctx, Disk& d) {
    d.volume = MonitorVolumeOrMount(ctx, MonitorNandDiskEntry(), "NandDisk not mounted!\r\n");
    if (!d.volume) return false;
    FMD_GetInfo(&g_MonitorFlashInfo);
    if (!partitionsReady(ctx) || !geometryReady(ctx)) return false;
    d.part = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    if (d.part == INVALID_HANDLE_VALUE) {
        ForthPrint(ctx, "No BootSection found\r\n");
        return false;
    }
    if (!takeBlock(ctx, d)) return false;
    if (readFirstBlock(ctx, d)) return true;
    release(d);
    return false;
}

// Clears the directory entries of the file and frees its chain in the buffer. A file
// without data (first cluster 0) shares that cluster number with every other empty file:
// only its own name's entries go then.
constexpr BYTE kDeletedEntry = 0xE5;

void removeFile(ForthContext* ctx, BYTE* b, const BYTE* name11, DWORD first, bool report) {
    for (DWORD i = 0; i < NANDDISK_ROOT_ENTRIES; ++i) {
        BYTE* e = dirEntry(b, i);
        if (first == 0 ? sameName(e, name11) : LeRead16(e + 26) == first) {
            FillBytes(e, 0, kEntryBytes);
            // Marked deleted, not left zero: every other FAT reader ends the directory at a
            // zero entry, and the files behind it would be lost to them.
            e[0] = kDeletedEntry;
        }
    }
    // Clusters 0 and 1 are no data clusters, and the FAT holds 63,488 entries: a chain that
    // names anything else ends there.
    for (DWORD c = first; c >= 2 && c < kLastCluster && c < NANDDISK_FAT_ENTRIES;) {
        const DWORD next = fat(b, c);
        if (report) ForthPrint(ctx, "Rem cluster %d, next %d\r\n", c, next);
        setFat(b, c, kFree);
        c = next;
    }
}

// Clusters the writer may take: 2 <= c < the boot sector's total sectors / 4 - 64, and no
// further than the FAT's entries and the partition's sectors reach (the total is read from
// flash and may claim more than the partition has).
DWORD clusterBound(const Disk& d) {
    const DWORD quarter = LeRead32(d.block + 32) / 4;
    DWORD bound = quarter > 64 ? quarter - 64 : 0;
    const PartEntry* e = BP_GetPartInfo(d.part);
    const uint64_t partBytes = e ? uint64_t(PartCount(e)) * g_MonitorFlashInfo.wDataBytesPerSector : 0;
    const uint64_t inPart = partBytes > d.bytes ? (partBytes - d.bytes) / NANDDISK_CLUSTER_BYTES + 2 : 2;
    if (bound > inPart) bound = DWORD(inPart);
    if (bound > NANDDISK_FAT_ENTRIES) bound = NANDDISK_FAT_ENTRIES;
    return bound;
}

DWORD freeClusters(const BYTE* b, DWORD bound) {
    DWORD n = 0;
    for (DWORD c = 2; c < bound; ++c) n += fat(b, c) == kFree;
    return n;
}

DWORD freeSlot(BYTE* b) {
    for (DWORD i = 0; i < NANDDISK_ROOT_ENTRIES; ++i)
        if (slotFree(dirEntry(b, i))) return i;
    return NANDDISK_ROOT_ENTRIES;
}

bool allFree(const BYTE* b, DWORD c, DWORD n) {
    for (DWORD k = c; k < c + n; ++k)
        if (fat(b, k) != kFree) return false;
    return true;
}

}  // namespace

extern "C" {

constinit FlashInfo g_MonitorFlashInfo = {};

BOOL MonitorReadFlashInfo(ForthContext* ctx) {
    if (FMD_GetInfo(&g_MonitorFlashInfo)) return TRUE;
    ForthPrint(ctx, "Error: Could not get FlashInfo\r\n");
    return FALSE;
}

DWORD MonitorFirstBlockPastLoader() { return g_MonitorFlashInfo.wDataBytesPerSector == 2048 ? 7 : 29; }

BOOL NandDiskDelete(ForthContext* ctx, const BYTE* name11) {
    Disk d;
    if (!openDisk(ctx, d)) return FALSE;
    const DWORD first = FAT_FindFile(d.volume, name11);
    if (first == FAT_NOT_FOUND) {
        ForthPrint(ctx, "File does not exist!\r\n");
        release(d);
        return FALSE;
    }
    removeFile(ctx, d.block, name11, first, true);
    const bool ok = writeAt(ctx, d, 0, d.block, d.bytes);
    release(d);
    return ok ? TRUE : FALSE;
}

BOOL NandDiskWrite(ForthContext* ctx, const BYTE* name11, const BYTE* data, DWORD size) {
    Disk d;
    if (!openDisk(ctx, d)) return FALSE;
    const DWORD old = FAT_FindFile(d.volume, name11);
    const bool exists = old != FAT_NOT_FOUND;
    const DWORD bound = clusterBound(d);
    // Before anything is written: the data must fit (in the free clusters and those of the
    // file it replaces) and a new name needs a directory slot, so that a write that cannot
    // be made never costs the file it was to replace or leaves data without an entry.
    if (exists) removeFile(ctx, d.block, name11, old, false);
    const uint64_t need = (uint64_t(size) + NANDDISK_CLUSTER_BYTES - 1) / NANDDISK_CLUSTER_BYTES;
    if (freeClusters(d.block, bound) < need) {
        ForthPrint(ctx, "Out of storage!\r\n");
        release(d);
        return FALSE;
    }
    if (!exists && freeSlot(d.block) == NANDDISK_ROOT_ENTRIES) {
        ForthPrint(ctx, "No free directory entry!\r\n");
        release(d);
        return FALSE;
    }
    if (exists) {
        ForthPrint(ctx, "Overwriting file!\r\n");
        release(d);
        if (!NandDiskDelete(ctx, name11) || !takeBlock(ctx, d)) return FALSE;
        if (!readFirstBlock(ctx, d)) {
            release(d);
            return FALSE;
        }
    }
    BYTE* b = d.block;
    const BYTE* source = data;
    int64_t remaining = size;
    bool haveFirst = false;
    DWORD first = 0, tail = 0;
    auto link = [&](DWORD c, DWORD n) {
        for (DWORD k = c; k < c + n; ++k) {
            setFat(b, tail, k);
            tail = k;
            remaining -= NANDDISK_CLUSTER_BYTES;
            if (remaining <= 0) break;
        }
    };
    auto fail = [&] {
        release(d);
        return FALSE;
    };
    // Whole free flash blocks first: each is written in one piece.
    for (DWORD c = 2; c < bound && remaining > 0; c += 64) {
        if (c + 63 >= bound || !allFree(b, c, 64)) continue;
        if (!haveFirst) {
            first = tail = c;
            haveFirst = true;
        }
        const DWORD n = remaining < int64_t(d.bytes) ? DWORD((remaining + NANDDISK_CLUSTER_BYTES - 1) / NANDDISK_CLUSTER_BYTES) : 64;
        const DWORD offset = d.bytes + (c - 2) * NANDDISK_CLUSTER_BYTES;
        ForthPrint(ctx, "Copy 0x%x [%d]to offset 0x%x\r\n", ForthToCell(source), d.bytes, offset);
        if (!writeAt(ctx, d, offset, source, d.bytes)) return fail();
        source += d.bytes;
        link(c, n);
    }
    // Then any run of free clusters.
    for (DWORD c = 2; c < bound && remaining > 0; ++c) {
        if (fat(b, c) != kFree || (haveFirst && c == tail)) continue;
        DWORD run = 0;
        while (c + run < bound && fat(b, c + run) == kFree && !(haveFirst && c + run == tail)) ++run;
        if (!haveFirst) {
            first = tail = c;
            haveFirst = true;
        }
        const DWORD offset = d.bytes + (c - 2) * NANDDISK_CLUSTER_BYTES;
        ForthPrint(ctx, "Copy 0x%x [ %d] to offset 0x%x\r\n", ForthToCell(source), run * NANDDISK_CLUSTER_BYTES, offset);
        if (!writeAt(ctx, d, offset, source, run * NANDDISK_CLUSTER_BYTES)) return fail();
        source += run * NANDDISK_CLUSTER_BYTES;
        link(c, run);
    }
    if (haveFirst) setFat(b, tail, kChainEnd);
    if (remaining > 0) {
        ForthPrint(ctx, "Out of storage!\r\n");
        return fail();
    }
    const DWORD slot = freeSlot(b);
    if (slot == NANDDISK_ROOT_ENTRIES) {
        ForthPrint(ctx, "No free directory entry!\r\n");
        return fail();
    }
    // A file without data has no cluster: first cluster 0, as FAT keeps empty files.
    const DWORD firstCluster = haveFirst ? first : 0;
    ForthPrint(ctx, "First cluser=%d\r\n", firstCluster);
    BYTE* e = dirEntry(b, slot);
    CopyBytes(e, name11, 11);
    e[11] = 0;
    LeWrite16(e + 26, static_cast<WORD>(firstCluster));
    LeWrite32(e + 28, size);
    const bool ok = writeAt(ctx, d, 0, b, d.bytes);
    release(d);
    return ok ? TRUE : FALSE;
}

void ForthBfmtWord(ForthContext* ctx, ForthEntry*) {
    FMD_GetInfo(&g_MonitorFlashInfo);
    const FlashInfo& f = g_MonitorFlashInfo;
    ForthArgsOr(ctx, {128, 512});
    DWORD boot = ForthPop(ctx);
    DWORD xip = ForthPop(ctx);
    if (boot <= 5 || xip <= 5 || boot + xip + 10 > f.dwNumBlocks) {
        boot = 128;
        xip = 512;
    }
    ForthPrint(ctx, "Using Boot(%d),XIP(%d),User(%d)\r\n", boot, xip, f.dwNumBlocks - boot - xip - 6);
    if (!partitionsReady(ctx) || !geometryReady(ctx)) return;
    HANDLE h = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        ForthPrint(ctx, "No BootSection found. Create...\r\n");
        // The first 7 blocks are the boot loader's.
        if (!BP_LowLevelFormat(7, f.dwNumBlocks - 7, 3)) {
            ForthPrint(ctx, "Error: BP_LowLevelFormat failed!\r\n");
            return;
        }
        ForthPrint(ctx, "Creating new partition for PART_BOOTSECTION\r\n");
        h = OpenPartition(NEXT_FREE_LOC, boot * 64, PART_BOOTSECTION, TRUE, PART_CREATE_NEW);
        if (h == INVALID_HANDLE_VALUE) {
            ForthPrint(ctx, "Error: failed to Create Boot-Partition!\r\n");
            return;
        }
        if (OpenPartition(NEXT_FREE_LOC, xip * 64, PART_BINFS, TRUE, PART_CREATE_NEW) == INVALID_HANDLE_VALUE) {
            ForthPrint(ctx, "Error: failed to Create BinFS-Partition!\r\n");
            return;
        }
        if (OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_USER, TRUE, PART_OPEN_ALWAYS) == INVALID_HANDLE_VALUE) {
            ForthPrint(ctx, "Error: failed to Create User-Partition!\r\n");
            return;
        }
    }
    const PartEntry* e = BP_GetPartInfo(h);
    uint64_t size = e ? uint64_t(PartCount(e)) * f.wDataBytesPerSector : 0;
    const DWORD limit = f.dwBytesPerBlock + NANDDISK_MAX_BYTES;
    if (size > limit) {
        ForthPrint(ctx, "PartSize bigger than max. Size of %d", limit);
        size = limit;
    }
    Disk d;
    d.part = h;
    if (!takeBlock(ctx, d)) return;
    FillBytes(d.block, 0, d.bytes);
    CopyBytes(d.block, kBootTemplate, sizeof kBootTemplate);
    d.block[510] = 0x55;
    d.block[511] = 0xAA;
    LeWrite32(d.block + NANDDISK_FAT_OFFSET, 0xFFFFFFF8);
    const DWORD sectors = DWORD(size / FAT_SECTOR_BYTES);
    LeWrite32(d.block + 32, sectors);
    ForthPrint(ctx, "Formating BootSection: %d sectors\r\n", sectors);
    writeAt(ctx, d, 0, d.block, d.bytes);
    release(d);
}

void ForthDelWord(ForthContext* ctx, ForthEntry*) {
    static constexpr char kDefault[] = "x";
    ForthArgsOr(ctx, {ForthToCell(kDefault)});
    BYTE name[12];
    MonitorFileName(ForthPtr<const char>(ForthPop(ctx)), name);
    NandDiskDelete(ctx, name);
}

void ForthStoreWord(ForthContext* ctx, ForthEntry*) {
    static constexpr char kAutoboot[] = "autoboot.bat";
    ForthArgsOr(ctx, {ForthToCell(MonitorMmcEntry()), ForthToCell(kAutoboot), ForthToCell(kAutoboot)});
    auto* device = ForthPtr<ForthEntry>(ForthPop(ctx));
    const char* source = ForthPtr<const char>(ForthPop(ctx));
    const char* destination = ForthPtr<const char>(ForthPop(ctx));
    if (!MonitorDeviceArgument(ctx, device)) return;
    FatVolume* volume = MonitorVolumeOrMount(ctx, device, "Store not mounted!\r\n");
    if (!volume) return;
    BYTE from[12], to[12];
    MonitorFileName(source, from);
    MonitorFileName(destination, to);
    if (FAT_FindFile(volume, from) == FAT_NOT_FOUND) {
        ForthPrint(ctx, "File: %s not found!\r\n", from);
        return;
    }
    const DWORD size = FAT_LastFileSize();
    BYTE* staged = ForthPtr<BYTE>(g_MonitorLoadAddress);
    FAT_LoadFile(volume, from, staged, 0, size);
    NandDiskWrite(ctx, to, staged, size);
}

}  // extern "C"
