// OEMFS on the NandDisk. Every open re-initialises the stack below (BP_Init runs FMD_Init),
// opens the boot section and mounts the volume.
//
// Writing keeps the previous file whole until the commit: its clusters stay marked used in
// the FAT copy while the new chain is placed, and are freed only in the FAT that the close
// writes, so a write that fails or loses power before the commit leaves the old file as it
// was. Data go into the partition by whole flash blocks (read, erase, program): a block that
// also holds other clusters rewrites them, and a power cut between its erase and its last
// program loses them. So the new chain never takes a free cluster in a block that holds the
// old chain, and takes one in a block holding other files only when blocks without them have
// no room left. Only when the volume has no room for both files does the allocation free the
// old chain first and reuse its clusters.
#include "flash/oemfs.h"

#include "flash/bootpart.h"
#include "flash/fat.h"
#include "flash/fmd.h"
#include "lib/bytes.h"
#include "lib/le.h"
#include "nkservices.h"

namespace {

constexpr DWORD kNone = 0xFFFFFFFF;
constexpr DWORD kClusterBytes = 2048;
constexpr DWORD kRootOffset = 0x1F800;
constexpr DWORD kRootEntries = 64;
constexpr DWORD kFatEntries = OEMFS_FAT_COPY_BYTES / 2;
// The most the NandDisk's data area may span: 63,486 clusters of 2048 bytes.
constexpr DWORD kVolumeDataLimit = 0x7BFF000;
// The first 62 bytes of the NandDisk's boot sector: jump, "QRB BOOT", 512 bytes per sector,
// 4 per cluster, 4 reserved sectors, 1 FAT, 64 root entries, media F8, 248 sectors per FAT,
// 256 hidden sectors, 262,144 total sectors (replaced by the partition's), drive 0x80, volume
// id FFFFFFFF, a blank label, "FAT16   ".
constexpr BYTE kBootTemplate[62] = {
    0xEB, 0x3C, 0x90, 'Q', 'R', 'B', ' ', 'B', 'O', 'O', 'T', 0x00, 0x02, 4, 4, 0, 1, 64, 0, 0, 0, 0xF8, 248, 0,
    0, 0, 0, 0, 0x00, 0x01, 0, 0, 0x00, 0x00, 0x04, 0x00, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'F', 'A', 'T', '1', '6', ' ', ' ', ' '};

struct OemfsState {
    HANDLE hPartition;
    FatVolume volume;
    FlashInfo info;
    alignas(4) BYTE chunk[OEMFS_CHUNK_BYTES];
    alignas(4) BYTE work[OEMFS_WORK_BYTES];
    WORD fat[kFatEntries];
    DWORD access;
    BYTE name11[11];
    DWORD chunkOffset, chunkIndex, fileSize, firstCluster;
    // Beyond the state record: the open file, its previous chain (kept until the commit),
    // the cluster bound, and whether anything of this write failed.
    bool open;
    DWORD oldFirst;
    DWORD limit;
    bool failed;
    // The clusters of the kept old chain and of the new chain placed so far, one bit each.
    BYTE oldChain[kFatEntries / 8 + 1];
    BYTE newChain[kFatEntries / 8 + 1];
};
// The open file and its block buffer: most of the image's statics.
OemfsState g_fs;

bool isHandle(HANDLE h) { return h == static_cast<HANDLE>(&g_fs) && g_fs.open; }
bool inFat(DWORD c) { return c >= 2 && c < g_fs.volume.sectorsPerFat * 256 && c < kFatEntries; }
bool chainGoesOn(DWORD c) { return c != 0 && c < 0xFFF8; }

bool bit(const BYTE* map, DWORD c) { return (map[c / 8] >> (c & 7)) & 1; }
void setBit(BYTE* map, DWORD c) { map[c / 8] = BYTE(map[c / 8] | 1u << (c & 7)); }

// Frees a chain in the FAT copy; the walk stops at a cluster outside the FAT (a damaged
// entry) and after as many links as the FAT has entries (a chain that loops).
void freeChain(DWORD c) {
    for (DWORD links = 0; chainGoesOn(c) && inFat(c) && links < kFatEntries; ++links) {
        const DWORD next = g_fs.fat[c];
        g_fs.fat[c] = 0;
        c = next;
    }
}

// The previous file's chain as the commit will free it: only over clusters the FAT marks
// used. A link into a free cluster (a damaged FAT) ends the chain there, since the new
// chain may take that cluster and freeing on through it would free the new file's chain.
DWORD keepOldChain(DWORD first) {
    WORD* fat = g_fs.fat;
    if (!inFat(first) || fat[first] == 0) return kNone;
    DWORD c = first;
    for (DWORD links = 0; links < kFatEntries; ++links) {
        setBit(g_fs.oldChain, c);
        const DWORD next = fat[c];
        if (!chainGoesOn(next) || !inFat(next)) break;
        if (fat[next] == 0) {
            fat[c] = 0xFFFF;
            break;
        }
        c = next;
    }
    return first;
}

// Whether every cluster of the block that holds c is free (and none is this write's).
bool blockEmpty(DWORD c) {
    const DWORD first = 2 + (c - 2) / 64 * 64;
    for (DWORD k = first; k < first + 64 && inFat(k); ++k)
        if (g_fs.fat[k] != 0 || bit(g_fs.newChain, k)) return false;
    return true;
}

// What a block of the data area holds besides free clusters, for the allocation: the kept old
// chain, other files (clusters used by neither chain, wherever they lie in the block), or
// nothing but this write's own clusters.
enum class BlockUse { OwnOnly, OtherFiles, OldChain };
BlockUse blockUse(DWORD c) {
    const DWORD first = 2 + (c - 2) / 64 * 64;
    BlockUse use = BlockUse::OwnOnly;
    for (DWORD k = first; k < first + 64 && inFat(k); ++k) {
        if (bit(g_fs.oldChain, k)) return BlockUse::OldChain;
        if (g_fs.fat[k] != 0 && !bit(g_fs.newChain, k)) use = BlockUse::OtherFiles;
    }
    return use;
}

// Whether the file's chain, walked once by its runs, holds its size: a chain with more
// clusters than the volume has loops, and one that ends too soon or leaves the volume's
// clusters holds no file of that size. Either is no stored file (reading it would walk the
// chain again for every chunk and deliver bytes that are not the file's).
bool chainHoldsFile() {
    FatVolume* v = &g_fs.volume;
    const DWORD size = g_fs.fileSize;
    if (size == 0) return true;
    const DWORD highest = v->clusterCount + 1;
    const DWORD c0 = g_fs.firstCluster;
    DWORD n = 0;
    const DWORD next = v->pfnNextCluster(v, c0, &n);
    DWORD runStart = c0, runLen = next == c0 + 1 ? n + 1 : 1;
    uint64_t clusters = 0;
    for (;;) {
        if (runStart < 2 || runStart > highest || runLen > highest - runStart + 1) return false;
        clusters += runLen;
        if (clusters > v->clusterCount) return false;
        n = 0;
        const DWORD after = v->pfnNextCluster(v, runStart + runLen - 1, &n);
        if (after == 0) break;
        runStart = after;
        runLen = n;
    }
    return clusters * v->sectorsPerCluster * FAT_SECTOR_BYTES >= size;
}

// The volume OEMFS can write: the NandDisk layout on 128 KB blocks.
bool layoutSupported() {
    const FatVolume& v = g_fs.volume;
    return v.bytesPerSector == 512 && v.sectorsPerCluster == 4 && v.fatStartSector == 4 && v.sectorsPerFat >= 1 &&
           v.sectorsPerFat <= 248 && v.rootEntries == kRootEntries && v.fatType == 16 &&
           v.rootDirSector * 512 == kRootOffset && g_fs.info.dwBytesPerBlock == OEMFS_CHUNK_BYTES &&
           v.dataStartSector * 512 == g_fs.info.dwBytesPerBlock;
}

// Places `length` bytes from `src` at the end of the file's chain; returns the bytes placed.
// A failed flash write marks the whole write failed.
DWORD placeData(const BYTE* src, DWORD length) {
    WORD* fat = g_fs.fat;
    const DWORD limit = g_fs.limit;
    DWORD first = kNone, tail = kNone;
    if (g_fs.firstCluster != kNone) {
        first = tail = g_fs.firstCluster;
        for (DWORD links = 0; links < kFatEntries && inFat(fat[tail]) && chainGoesOn(fat[tail]); ++links) tail = fat[tail];
    }
    int64_t remaining = length;
    DWORD placed = 0;
    auto link = [&](DWORD c, DWORD n) {
        for (DWORD k = c; k < c + n && remaining > 0; ++k) {
            if (tail != kNone) fat[tail] = WORD(k);
            tail = k;
            setBit(g_fs.newChain, k);
            remaining -= kClusterBytes;
        }
        placed = remaining <= 0 ? length : length - DWORD(remaining);
    };
    auto write = [&](DWORD c, const BYTE* data, DWORD bytes) {
        if (!BP_SetDataPointer(g_fs.hPartition, g_fs.info.dwBytesPerBlock + (c - 2) * kClusterBytes) ||
            !BP_WriteData(g_fs.hPartition, const_cast<BYTE*>(data), bytes)) {
            g_fs.failed = true;
            return false;
        }
        return true;
    };
    // First pass: whole, aligned flash blocks of 64 free clusters, each written in one piece.
    for (DWORD c = 2; c < limit && remaining > 0 && !g_fs.failed; c += 64) {
        if (c + 63 >= limit) break;
        bool free = true;
        for (DWORD k = c; k < c + 64 && free; ++k) free = fat[k] == 0;
        if (!free) continue;
        if (first == kNone) first = c;
        const DWORD n = remaining < int64_t(OEMFS_CHUNK_BYTES) ? DWORD((remaining + kClusterBytes - 1) / kClusterBytes) : 64;
        NKDbgPrintfW(u"[WRITE] Cluster %d.\r\n", c);
        if (!write(c, src, g_fs.info.dwBytesPerBlock)) break;
        src += g_fs.info.dwBytesPerBlock;
        link(c, n);
    }
    // Then first fit over single free clusters and runs of them: in blocks that hold nothing
    // but this write's clusters, then in blocks that hold other files; never in a block of
    // the kept old chain (a cut in that block's rewrite would lose the old file).
    constexpr BlockUse kOrder[] = {BlockUse::OwnOnly, BlockUse::OtherFiles};
    for (const BlockUse allowed : kOrder) {
        for (DWORD c = 2; c < limit && remaining > 0 && !g_fs.failed; ++c) {
            if (fat[c] != 0 || c == tail) continue;
            // A block's use is the same for all its clusters: skip to the next block.
            if (blockUse(c) != allowed) {
                c = 2 + (c - 2) / 64 * 64 + 63;
                continue;
            }
            if (first == kNone) first = c;
            const DWORD need = DWORD((remaining + kClusterBytes - 1) / kClusterBytes);
            DWORD run = 1;
            while (c + run < limit && run < need && fat[c + run] == 0 && c + run != tail &&
                   ((c + run - 2) % 64 != 0 || blockUse(c + run) == allowed))
                ++run;
            NKDbgPrintfW(u"[WRITE] Cluster %d!\r\n", c);
            // A block that holds nothing yet (the last one, which reaches past the cluster
            // bound) is written whole when the chunk buffer holds a block from here on: no
            // read of its pages, which a cut in an earlier write may have left unreadable.
            const bool whole = allowed == BlockUse::OwnOnly && (c - 2) % 64 == 0 && src == g_fs.chunk &&
                               blockEmpty(c);
            if (whole && run > 64) run = 64;
            if (!write(c, src, whole ? g_fs.info.dwBytesPerBlock : run * kClusterBytes)) break;
            src += run * kClusterBytes;
            link(c, run);
            c += run - 1;
        }
    }
    if (first != kNone && tail != kNone) fat[tail] = 0xFFFF;
    if (g_fs.firstCluster == kNone) g_fs.firstCluster = first;
    return placed;
}

// One chunk of file data (the first `length` bytes of the chunk buffer): when the volume is
// short of room while the previous file's chain is still kept, that chain is given up and
// the rest goes into its clusters. FALSE when this write has failed (now or before).
BOOL OEMFS_WriteChunk(OemfsState* state, DWORD length) {
    if (state->failed) return FALSE;
    if (length == 0) return TRUE;
    DWORD placed = placeData(state->chunk, length);
    if (placed < length && !state->failed && state->oldFirst != kNone) {
        freeChain(state->oldFirst);
        FillBytes(state->oldChain, 0, sizeof state->oldChain);
        state->oldFirst = kNone;
        placed += placeData(state->chunk + placed, length - placed);
    }
    if (placed < length) {
        if (!state->failed) NKDbgPrintfW(u"[oemfs] Out of storage\r\n");
        state->failed = true;
    }
    return !state->failed;
}

DWORD g_openFailure = OEMFS_OPENED;

bool allErased(const BYTE* p, DWORD n) {
    for (DWORD i = 0; i < n; ++i)
        if (p[i] != 0xFF) return false;
    return true;
}

// The volume's first flash block (boot sector, FAT, root directory) is written whole at every
// commit: erased, then programmed page by page, the root directory's page last. A power cut in
// there leaves its first or its last page blank or unreadable; no written volume has either
// (the boot sector and 64 root entries never read all 0xFF). Then no file on it can be found
// and every later open for writing would fail.
bool volumeLost() {
    const DWORD page = g_fs.info.wDataBytesPerSector, block = g_fs.info.dwBytesPerBlock;
    if (page == 0 || page > block || block > OEMFS_CHUNK_BYTES) return false;
    const DWORD pages[2] = {0, block - page};
    for (DWORD at : pages) {
        if (!BP_SetDataPointer(g_fs.hPartition, at) || !ReadData(g_fs.hPartition, g_fs.chunk, page) ||
            allErased(g_fs.chunk, page))
            return true;
    }
    return false;
}

// Writes the volume's first flash block as the monitor's format leaves it: the boot sector of
// the NandDisk template sized to the partition, an empty FAT and an empty root directory.
bool formatVolume() {
    const PartEntry* e = BP_GetPartInfo(g_fs.hPartition);
    const DWORD block = g_fs.info.dwBytesPerBlock;
    if (!e || block != OEMFS_CHUNK_BYTES) return false;
    uint64_t bytes = uint64_t(PartCount(e)) * g_fs.info.wDataBytesPerSector;
    if (bytes > block + kVolumeDataLimit) bytes = block + kVolumeDataLimit;
    const DWORD sectors = DWORD(bytes / 512);
    NKDbgPrintfW(u"[oemfs] The volume's first block is blank or unreadable: formatting BootSection: %d sectors\r\n",
                 sectors);
    BYTE* b = g_fs.chunk;
    FillBytes(b, 0, block);
    CopyBytes(b, kBootTemplate, sizeof kBootTemplate);
    LeWrite32(b + 32, sectors);
    b[510] = 0x55, b[511] = 0xAA;
    b[2048] = 0xF8, b[2049] = 0xFF, b[2050] = 0xFF, b[2051] = 0xFF;
    if (!BP_SetDataPointer(g_fs.hPartition, 0) || !BP_WriteData(g_fs.hPartition, b, block)) {
        NKDbgPrintfW(u"[oemfs] Could not write the volume's first block\r\n");
        return false;
    }
    return true;
}

HANDLE createFile(const char* name, DWORD access, DWORD disposition, bool rebuildLost) {
    FillBytes(&g_fs, 0, sizeof g_fs);
    g_openFailure = OEMFS_NO_VOLUME;
    if (!BP_Init(g_fs.work, OEMFS_WORK_BYTES, u"[OEMFS] BP_Init()", nullptr, nullptr)) return INVALID_HANDLE_VALUE;
    FMD_GetInfo(&g_fs.info);
    g_fs.hPartition = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    if (g_fs.hPartition == INVALID_HANDLE_VALUE) {
        NKDbgPrintfW(u"Could not open Boot-Parition\r\n");
        return INVALID_HANDLE_VALUE;
    }
    if (rebuildLost && volumeLost() && !formatVolume()) {
        g_openFailure = OEMFS_UNREADABLE;
        return INVALID_HANDLE_VALUE;
    }
    if (!Init_FAT(FAT_ReadPartitionSectors, g_fs.hPartition, &g_fs.volume, 0)) {
        NKDbgPrintfW(u"Could not find FAT on Boot-Partition\r\n");
        return INVALID_HANDLE_VALUE;
    }
    // The FAT copy, the fixed root directory and the cluster addresses below all assume the
    // NandDisk layout; a volume with another one would be damaged by the commit.
    if (!layoutSupported()) {
        NKDbgPrintfW(u"[oemfs] Unsupported volume layout\r\n");
        return INVALID_HANDLE_VALUE;
    }
    DWORD limit = g_fs.volume.totalSectors / g_fs.volume.sectorsPerCluster;
    limit = limit > 64 ? limit - 64 : 0;
    // The bound the writer uses, never past the FAT copy or the FAT on the volume.
    if (limit > g_fs.volume.sectorsPerFat * 256) limit = g_fs.volume.sectorsPerFat * 256;
    if (limit > kFatEntries) limit = kFatEntries;
    g_fs.limit = limit;

    FillBytes(g_fs.name11, ' ', 11);
    const char* p = name;
    for (DWORD k = 0; *p && *p != '.'; ++p)
        if (k < 11) g_fs.name11[k++] = static_cast<BYTE>(*p);
    if (*p == '.') {
        ++p;
        for (DWORD k = 0; *p && k < 3; ++p) g_fs.name11[8 + k++] = static_cast<BYTE>(*p);
    }
    for (BYTE& c : g_fs.name11)
        if (c >= 'a' && c <= 'z') c = static_cast<BYTE>(c - 32);

    g_fs.firstCluster = FAT_FindFile(&g_fs.volume, g_fs.name11);
    g_fs.fileSize = FAT_LastFileSize();
    if (FAT_LastScanFailed()) {
        NKDbgPrintfW(u"[oemfs] Could not read the directory\r\n");
        g_openFailure = OEMFS_UNREADABLE;
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == OPEN_EXISTING && g_fs.firstCluster == kNone) {
        NKDbgPrintfW(u"[oemfs] %hs does not exist\r\n", name);
        g_openFailure = OEMFS_NO_FILE;
        return INVALID_HANDLE_VALUE;
    }
    if (g_fs.firstCluster == kNone) g_fs.fileSize = 0;
    if (!(access & GENERIC_WRITE) && g_fs.firstCluster != kNone && !chainHoldsFile()) {
        NKDbgPrintfW(u"[oemfs] %hs: its cluster chain does not hold the file\r\n", name);
        g_openFailure = OEMFS_NO_FILE;
        return INVALID_HANDLE_VALUE;
    }
    g_fs.access = access;
    g_fs.oldFirst = kNone;
    if (access & GENERIC_WRITE) {
        if (!FAT_ReadSectors(&g_fs.volume, g_fs.volume.fatStartSector, reinterpret_cast<BYTE*>(g_fs.fat),
                             g_fs.volume.sectorsPerFat)) {
            NKDbgPrintfW(u"[oemfs] Could not read the FAT\r\n");
            g_openFailure = OEMFS_UNREADABLE;
            return INVALID_HANDLE_VALUE;
        }
        if (access & GENERIC_READ) {
            NKDbgPrintfW(u"[oemfs] READ and WRITE access at the same time not allowed!!\r\n");
            g_openFailure = OEMFS_REFUSED;
            return INVALID_HANDLE_VALUE;
        }
        g_fs.fileSize = 0;
        // The old chain stays in use until the commit (see the file's head).
        g_fs.oldFirst = keepOldChain(g_fs.firstCluster);
        g_fs.firstCluster = kNone;
    }
    g_fs.open = true;
    g_openFailure = OEMFS_OPENED;
    return &g_fs;
}

}  // namespace

extern "C" {

DWORD OEMFS_OpenFailure() { return g_openFailure; }

HANDLE MyCreateFile(const char* name, DWORD access, DWORD disposition) {
    return createFile(name, access, disposition, false);
}

HANDLE OEMFS_CreateRebuilding(const char* name) { return createFile(name, GENERIC_WRITE, CREATE_ALWAYS, true); }

BOOL MyReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD pRead) {
    if (pRead) *pRead = 0;
    if (!isHandle(h) || !(g_fs.access & GENERIC_READ)) return FALSE;
    const DWORD position = g_fs.chunkIndex * OEMFS_CHUNK_BYTES + g_fs.chunkOffset;
    DWORD n = g_fs.fileSize - position < length ? g_fs.fileSize - position : length;
    BYTE* dst = static_cast<BYTE*>(buffer);
    while (n > 0) {
        if (g_fs.chunkOffset == 0) {
            NKDbgPrintfW(u"[READ] BlockIndex %d\r\n", g_fs.chunkIndex);
            const DWORD at = g_fs.chunkIndex * OEMFS_CHUNK_BYTES;
            const DWORD want = g_fs.fileSize - at < OEMFS_CHUNK_BYTES ? g_fs.fileSize - at : OEMFS_CHUNK_BYTES;
            // The core's size is the one this read uses; an earlier lookup may have changed it.
            FAT_FindFile(&g_fs.volume, g_fs.name11);
            if (!FAT_ReadFileRange(&g_fs.volume, g_fs.firstCluster, g_fs.chunk, at, want)) {
                NKDbgPrintfW(u"[MyReadFile] Could not load data from file\r\n");
                return FALSE;  // no bytes of a chunk that could not be read
            }
        }
        const DWORD room = OEMFS_CHUNK_BYTES - g_fs.chunkOffset;
        const DWORD k = n < room ? n : room;
        CopyBytes(dst, g_fs.chunk + g_fs.chunkOffset, k);
        dst += k;
        n -= k;
        if (pRead) *pRead += k;
        g_fs.chunkOffset += k;
        if (g_fs.chunkOffset == OEMFS_CHUNK_BYTES) {
            g_fs.chunkOffset = 0;
            ++g_fs.chunkIndex;
        }
    }
    return TRUE;
}

BOOL MyWriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD pWritten) {
    if (pWritten) *pWritten = 0;
    if (!isHandle(h) || !(g_fs.access & GENERIC_WRITE)) return FALSE;
    const DWORD start = g_fs.chunkIndex * OEMFS_CHUNK_BYTES + g_fs.chunkOffset;
    const BYTE* src = static_cast<const BYTE*>(buffer);
    DWORD taken = 0;
    while (taken < length && !g_fs.failed) {
        if (g_fs.chunkOffset == OEMFS_CHUNK_BYTES) {
            if (!OEMFS_WriteChunk(&g_fs, OEMFS_CHUNK_BYTES)) break;
            g_fs.chunkOffset = 0;
            ++g_fs.chunkIndex;
        }
        const DWORD room = OEMFS_CHUNK_BYTES - g_fs.chunkOffset;
        const DWORD k = length - taken < room ? length - taken : room;
        CopyBytes(g_fs.chunk + g_fs.chunkOffset, src + taken, k);
        taken += k;
        g_fs.chunkOffset += k;
    }
    if (start + taken > g_fs.fileSize) g_fs.fileSize = start + taken;
    if (pWritten) *pWritten = taken;
    // Bytes that could not be placed are not taken: the caller sees the short count.
    return !g_fs.failed && taken == length;
}

BOOL MyCloseFile(HANDLE h) {
    if (!isHandle(h)) return FALSE;
    g_fs.open = false;
    if (!(g_fs.access & GENERIC_WRITE)) return TRUE;
    // Nothing is committed after a failed write: the FAT and the directory stay as they were.
    if (!OEMFS_WriteChunk(&g_fs, g_fs.chunkOffset)) return FALSE;
    freeChain(g_fs.oldFirst);
    if (!BP_SetDataPointer(g_fs.hPartition, 0) || !ReadData(g_fs.hPartition, g_fs.chunk, g_fs.info.dwBytesPerBlock)) {
        NKDbgPrintfW(u"[oemfs] Could not read the volume's first block\r\n");
        return FALSE;
    }
    NKDbgPrintfW(u"About to memcpy\r\n");
    CopyBytes(g_fs.chunk + g_fs.volume.fatStartSector * 512, g_fs.fat, g_fs.volume.sectorsPerFat * 512);
    BYTE* root = g_fs.chunk + kRootOffset;
    for (DWORD i = 0; i < kRootEntries; ++i) {
        BYTE* e = root + 32 * i;
        DWORD k = 0;
        while (k < 11 && e[k] == g_fs.name11[k]) ++k;
        if (k == 11) {
            FillBytes(e, 0, 32);
            // Marked deleted, not left zero: other FAT readers end the root at a zero entry and
            // would lose every file behind it.
            e[0] = 0xE5;
        }
    }
    NKDbgPrintfW(u"About to add name\r\n");
    if (g_fs.firstCluster != kNone && g_fs.fileSize != 0) {
        BYTE* slot = nullptr;
        for (DWORD i = 0; i < kRootEntries && !slot; ++i) {
            BYTE* e = root + 32 * i;
            if (e[0] == 0x20 || e[0] == 0xE5 || e[0] == 0x00) slot = e;
        }
        // A file whose data has no directory entry would be lost on a commit that says it worked.
        if (!slot) {
            NKDbgPrintfW(u"[oemfs] Root directory full\r\n");
            return FALSE;
        }
        CopyBytes(slot, g_fs.name11, 11);
        slot[11] = 0;
        LeWrite16(slot + 26, WORD(g_fs.firstCluster));
        LeWrite32(slot + 28, g_fs.fileSize);
    }
    NKDbgPrintfW(u"About to write\r\n");
    if (!BP_SetDataPointer(g_fs.hPartition, 0) || !BP_WriteData(g_fs.hPartition, g_fs.chunk, g_fs.info.dwBytesPerBlock)) {
        NKDbgPrintfW(u"[oemfs] Could not write the volume's first block\r\n");
        return FALSE;
    }
    NKDbgPrintfW(u"write done\r\n");
    return TRUE;
}

}  // extern "C"
