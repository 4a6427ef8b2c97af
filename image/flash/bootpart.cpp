// The boot-partition library over the flash media driver. A "sector" is one flash page of
// wDataBytesPerSector bytes, a "block" one erase block; physical numbers are the driver's
// (after its own bad-block relocation). Logical sector 0 is the MBR sector; logical block k
// is the k-th usable block counted from the MBR's block.
#include "flash/bootpart.h"

#include "hal/hal.h"
#include "lib/bytes.h"
#include "lib/le.h"
#include "nkservices.h"

namespace {

// Either bit takes a block out of the logical numbering, so reserved blocks are skipped exactly
// like bad ones.
constexpr DWORD kUnusable = BLOCK_STATUS_BAD | BLOCK_STATUS_RESERVED;
// The "no such sector or block" answer of the helpers below; callers must test for it before doing
// arithmetic on the result.
constexpr DWORD kNone = 0xFFFFFFFF;
constexpr DWORD kMaxSectorBytes = 2048;

// Filled by BP_Init. spb() and bps() come from it and are used as divisors throughout, which is
// why BP_Init refuses a geometry where either is 0.
FlashInfo g_info;
DWORD g_bytesPerBlock = 0;
BYTE* g_mbr = nullptr;       // the sector IsValidMBR accepted (or, with none valid, read last)
BYTE* g_pbBlock = nullptr;   // one block of data bytes
// One 8-byte entry per page of a block, placed behind the block data in the caller's buffer.
SectorInfo* g_blockInfo = nullptr;
// Physical sector number, set anew by IsValidMBR on each OpenPartition; it is the first page of a
// block and the origin of all logical numbering.
DWORD g_mbrSector = kNone;
// Cache of LastLogSector; 0 means not yet computed, and BP_Init resets it.
DWORD g_lastLogSector = 0;
// Slot i belongs to table entry i, and the slot's address is the HANDLE callers hold.
PartState g_parts[4];
// The MBR search reads each candidate here, so that the MBR image (which open slots point
// into) only ever holds a whole sector that was read.
alignas(4) BYTE g_scratch[kMaxSectorBytes];

void debugCheck(int line) {
    NKDbgPrintfW(u"%s: DEBUGCHK failed in file %s at line %d \r\n", u"Unknown", u"bootpart", line);
}

bool usable(DWORD block) { return (FMD_GetBlockStatus(block) & kUnusable) == 0; }
DWORD spb() { return g_info.wSectorsPerBlock; }
DWORD bps() { return g_info.wDataBytesPerSector; }

PartState* slotOf(HANDLE h) { return static_cast<PartState*>(h); }
// Rules out only the two failure values; callers also check pPartEntry, which is null for a slot
// that was never opened.
bool validHandle(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// Entry 0 starts at byte 446 and entry 3 at 494, ending at 509, right before the 0x55 0xAA
// signature. The pointer goes into the live image, not a copy.
PartEntry* entryAt(DWORD i) { return reinterpret_cast<PartEntry*>(g_mbr + BP_MBR_TABLE_OFFSET + 16 * i); }
// An unused entry also ends every scan of the table, so the entries in use must be packed from
// index 0 without gaps.
bool unused(const PartEntry* e) { return e->partType == 0x00 || e->partType == 0xFF; }
// These types get the read-only indicator and marked sectors in CreatePartition, and give up no
// blocks to the compaction reserve.
bool readOnlyType(DWORD type) { return type == 0x20 || type == 0x21 || type == 0x22; }

// Either pointer may be null to leave out that half. It stops at the first page that fails, with
// the buffers partly filled.
bool ReadFlashBlock(DWORD b, BYTE* data, SectorInfo* info) {
    for (DWORD i = 0; i < spb(); ++i) {
        if (!FMD_ReadSector(b * spb() + i, data, info, 1)) return false;
        if (data) data += bps();
        if (info) ++info;
    }
    return true;
}
// The block must have been erased first. A failure midway leaves the earlier pages written.
bool WriteFlashBlock(DWORD b, BYTE* data, SectorInfo* info) {
    for (DWORD i = 0; i < spb(); ++i) {
        if (!FMD_WriteSector(b * spb() + i, data, info, 1)) return false;
        if (data) data += bps();
        if (info) ++info;
    }
    return true;
}

// Takes the first usable block whose first page carries the signature bytes. Both outcomes set
// g_mbrSector, so Log2Phys has an origin even before an MBR exists.
bool IsValidMBR() {
    bool scratchRead = false;  // the scratch holds a sector that was read whole
    for (DWORD b = 0; b < g_info.dwNumBlocks; ++b) {
        if (!usable(b)) continue;
        // A block whose first page cannot be read holds no MBR we can use: look on.
        scratchRead = FMD_ReadSector(b * spb(), g_scratch, nullptr, 1) != FALSE;
        if (!scratchRead) continue;
        if (g_scratch[0] == 0xE9 && g_scratch[1] == 0xFD && g_scratch[2] == 0xFF && g_scratch[510] == 0x55 &&
            g_scratch[511] == 0xAA) {
            CopyBytes(g_mbr, g_scratch, bps());
            g_mbrSector = b * spb();
            NKDbgPrintfW(u"IsValidMBR: MBR sector = 0x%x (valid MBR)\r\n", g_mbrSector);
            return true;
        }
    }
    // No MBR: the first usable block is where one would go; the image keeps the last sector read.
    g_mbrSector = kNone;
    // With no usable block at all, g_mbrSector stays kNone and the later lookups refuse.
    for (DWORD b = 0; b < g_info.dwNumBlocks; ++b)
        if (usable(b)) {
            g_mbrSector = b * spb();
            break;
        }
    // A last candidate that failed its read left its bytes in the scratch: not into the image.
    if (scratchRead) CopyBytes(g_mbr, g_scratch, bps());
    NKDbgPrintfW(u"IsValidMBR: MBR sector = 0x%x (invalid MBR)\r\n", g_mbrSector);
    return false;
}

// Steps over n usable blocks from the MBR's block. With 64 sectors per block, the MBR in block 2
// and block 3 bad, logical 133 is n = 2, page 5: the walk goes 2, 4, 5 and the answer is 5 * 64 +
// 5 = 325.
DWORD Log2Phys(DWORD l) {
    if (g_mbrSector == kNone) {
        NKDbgPrintfW(u"Log2Phys: MBR sector number is invalid.\r\n");
        return kNone;
    }
    const DWORD n = l / spb();
    if (n >= g_info.dwNumBlocks) return kNone;
    DWORD b = g_mbrSector / spb();
    for (DWORD k = 0; k < n; ++k) {
        ++b;
        while (b < g_info.dwNumBlocks && !usable(b)) ++b;
        if (b >= g_info.dwNumBlocks) return kNone;
    }
    // Only whole blocks are skipped, so the page within the block is the same in both numberings.
    const DWORD p = b * spb() + l % spb();
    NKDbgPrintfW(u"Log2Phys: Logical 0x%x -> Physical 0x%x\r\n", l, p);
    return p;
}

// Counts the usable blocks from the MBR's block to the end. With 1024 blocks of 64 sectors, the
// MBR in block 2 and 3 unusable blocks after it, the last sector is (1024 - 5) * 64 - 1 = 65215.
DWORD LastLogSector() {
    if (g_lastLogSector == 0) {
        if (g_mbrSector == kNone) return kNone;
        const DWORD first = g_mbrSector / spb();
        DWORD bad = 0;
        for (DWORD b = first; b < g_info.dwNumBlocks; ++b)
            if (!usable(b)) ++bad;
        const DWORD c = first + bad;
        g_lastLogSector = (g_info.dwNumBlocks - c) * spb() - 1;
        NKDbgPrintfW(u"LastLogSector: Last log sector is: 0x%x.\r\n", g_lastLogSector);
    }
    return g_lastLogSector;
}

// On false, index is the first unused entry, where a new partition goes, or 4 when the table is
// full. fActive is compared with bit 0 of bootInd, so it must be exactly 0 or 1 to match.
bool LookupPartition(DWORD type, BOOL fActive, DWORD* index) {
    for (DWORD i = 0; i < 4; ++i) {
        const PartEntry* e = entryAt(i);
        if (e->partType == type && DWORD(e->bootInd & 1) == DWORD(fActive)) {
            *index = i;
            return true;
        }
        if (unused(e)) {
            *index = i;
            return false;
        }
    }
    *index = 4;
    return false;
}

// Treats the whole flash as one cylinder, blocks as heads and pages as sectors. With 64 pages per
// block, sector 133 becomes head 2, sector 6, track 0. This library itself locates partitions by
// startSector and totalSectors, not by these fields.
void chs(DWORD l, BYTE* head, BYTE* sector, BYTE* track) {
    const DWORD perCyl = g_info.dwNumBlocks * spb();
    const DWORD cyl = l / perCyl, r = l % perCyl;
    *head = BYTE(r / spb());
    *sector = BYTE((((r % spb()) + 1) & 0x3F) | ((cyl & 0x300) >> 2));
    *track = BYTE(cyl);
}

// Changes only the MBR image in memory; WriteMBR brings it to flash. count must not be 0, since
// the last sector is start + count - 1.
void FillPartEntry(DWORD index, DWORD start, DWORD count, DWORD type, BYTE bootInd) {
    // Entry 4 would begin at byte 446 + 64 = 510 and overwrite the signature.
    if (index >= 4) {
        debugCheck(__LINE__);
        hal::debugBreak();
        return;
    }
    PartEntry e{};
    e.bootInd = bootInd;
    e.partType = BYTE(type);
    LeWrite32(e.startSector, start);
    LeWrite32(e.totalSectors, count);
    chs(start, &e.firstHead, &e.firstSector, &e.firstTrack);
    chs(start + count - 1, &e.lastHead, &e.lastSector, &e.lastTrack);
    CopyBytes(entryAt(index), &e, sizeof e);
}

// Rewrites each block of the range in place, changing only the SectorInfo of the pages inside it;
// data and the info of neighbouring pages go back as read.
bool MarkPartSectors(DWORD start, DWORD count, bool readOnly) {
    const DWORD p = Log2Phys(start);
    if (p == kNone) return false;
    // s is the first page to mark, nonzero only when the range starts inside a block; later blocks
    // start at page 0.
    DWORD b = p / spb(), s = p % spb(), done = 0;
    while (done < count) {
        while (b < g_info.dwNumBlocks && !usable(b)) ++b;
        if (b >= g_info.dwNumBlocks) return false;
        FillBytes(g_pbBlock, 0xFF, g_bytesPerBlock);
        FillBytes(g_blockInfo, 0xFF, 8 * spb());
        if (!ReadFlashBlock(b, g_pbBlock, g_blockInfo)) return false;
        // From here until the write ends, the block's contents exist only in g_pbBlock and
        // g_blockInfo, so the whole block must have been read successfully before.
        if (!FMD_EraseBlock(b)) return false;
        // Stops at the block's end or the range's end, whichever comes first. With 64 pages, s =
        // 10 and count = 100, the first block marks 54 pages and the second ends at page 46.
        const DWORD end = spb() < s + count - done ? spb() : s + count - done;
        for (DWORD i = s; i < end; ++i) {
            if (readOnly) {
                // The marks are active low: a cleared bit means read-only, so erased bytes of 0xFF
                // carry no mark.
                g_blockInfo[i].bOEMReserved = BYTE(g_blockInfo[i].bOEMReserved & ~OEM_BLOCK_READONLY);
                g_blockInfo[i].wReserved2 = WORD(g_blockInfo[i].wReserved2 & ~0x04);
            }
            // Records the page's logical sector number, counted from the MBR sector as 0.
            g_blockInfo[i].dwReserved1 = start + done;
            ++done;
        }
        if (!WriteFlashBlock(b, g_pbBlock, g_blockInfo)) return false;
        s = 0;
        ++b;
    }
    return true;
}

// Rewrites the MBR's whole block, because its other pages may already belong to a partition: free
// space starts at logical sector 1, in the same block.
bool WriteMBR() {
    const DWORD b = g_mbrSector / spb();
    NKDbgPrintfW(u"WriteMBR: MBR block = 0x%x.\r\n", b);
    FillBytes(g_pbBlock, 0xFF, g_bytesPerBlock);
    FillBytes(g_blockInfo, 0xFF, 8 * spb());
    if (!ReadFlashBlock(b, g_pbBlock, g_blockInfo)) return false;
    if (!FMD_EraseBlock(b)) {
        NKDbgPrintfW(u"CreatePartition: error erasing block 0x%x\r\n", b);
        return false;
    }
    const DWORD i = g_mbrSector % spb();
    CopyBytes(g_pbBlock + i * bps(), g_mbr, bps());
    g_blockInfo[0].bOEMReserved = BYTE(g_blockInfo[0].bOEMReserved & ~OEM_BLOCK_READONLY);
    g_blockInfo[0].wReserved2 = WORD(g_blockInfo[0].wReserved2 & ~0x04);
    // The MBR is logical sector 0, in line with the numbers MarkPartSectors stores.
    g_blockInfo[0].dwReserved1 = 0;
    if (!WriteFlashBlock(b, g_pbBlock, g_blockInfo)) {
        NKDbgPrintfW(u"CreatePartition: could not write to block 0x%x\r\n", b);
        return false;
    }
    return true;
}

// Returns the sector behind the highest partition end, whatever the order of the entries; gaps
// between partitions are not reused. It starts at 1 because sector 0 is the MBR.
DWORD FindFreeSector() {
    DWORD free = 1;
    for (DWORD i = 0; i < 4; ++i) {
        const PartEntry* e = entryAt(i);
        if (unused(e)) break;
        const DWORD end = PartStart(e) + PartCount(e);
        if (end > free) free = end;
        NKDbgPrintfW(u"FindFreeSector: FreeSector is: 0x%x after processing part 0x%x.\r\n", free, DWORD(e->partType));
    }
    const DWORD last = LastLogSector();
    // A single remaining sector counts as full too, since last must lie beyond free.
    if (last == kNone || last <= free) return kNone;
    return free;
}

bool SectorRangeFree(DWORD start, DWORD count) {
    const DWORD last = LastLogSector();
    const DWORD end = start + count - 1;
    // The end < start test catches a sum that wrapped past 32 bits.
    if (last == kNone || last + 1 < count || last < end || count == 0 || end < start) return false;
    for (DWORD i = 0; i < 4; ++i) {
        const PartEntry* e = entryAt(i);
        if (unused(e)) break;
        const DWORD es = PartStart(e), ee = es + PartCount(e) - 1;
        // Both ranges include their last sector: against an existing 1 to 100, a start of 100
        // collides and 101 does not.
        if (start <= ee && es <= end) return false;
    }
    return true;
}

// A second open of the same partition returns the same handle and keeps its data pointer, so all
// holders share one position. BP_Init is what closes slots.
HANDLE openSlot(DWORD index) {
    PartState* s = &g_parts[index];
    if (!s->pPartEntry) {
        s->pPartEntry = entryAt(index);
        s->dwDataPointer = 0;
    }
    return s;
}

// Settles the start, then the length, then checks the range before anything is changed. The MBR
// goes to flash only after read-only sectors were marked, so a failed marking never records the
// partition there.
HANDLE CreatePartition(DWORD start, DWORD count, DWORD type, BOOL fActive, DWORD index) {
    NKDbgPrintfW(u"CreatePartition: Enter CreatePartition for 0x%x.\r\n", type);
    BYTE bootInd = fActive ? PART_IND_ACTIVE : 0;
    if (readOnlyType(type)) bootInd |= PART_IND_READ_ONLY;
    if (start == NEXT_FREE_LOC) {
        start = FindFreeSector();
        if (start == kNone) {
            NKDbgPrintfW(u"CreatePartition: can't find free sector.\r\n");
            return INVALID_HANDLE_VALUE;
        }
        if (start % spb() != 0) {
            const bool roWanted = (bootInd & PART_IND_READ_ONLY) != 0;
            const bool roBlock = (FMD_GetBlockStatus(start / spb()) & BLOCK_STATUS_READONLY) != 0;
            // Moves the start up to the next block boundary: with 64 sectors per block, 101
            // becomes (1 + 1) * 64 = 128.
            if (roWanted != roBlock) start = (start / spb() + 1) * spb();
        }
    }
    if (!readOnlyType(type)) {
        const DWORD last = LastLogSector();
        if (last == kNone) return INVALID_HANDLE_VALUE;
        // One block in 400, at least two, is held back from writable partitions: 1024 blocks
        // reserve 2, 4096 blocks reserve 10.
        DWORD reserve = g_info.dwNumBlocks / 400;
        if (reserve < 2) reserve = 2;
        const DWORD avail = last - start + 1 - reserve * spb();
        // A writable request larger than what is left is shortened, not refused, so callers should
        // read the real size from the entry. A read-only request that is too large fails in
        // SectorRangeFree instead.
        if (count == USE_REMAINING_SPACE || avail < count) {
            NKDbgPrintfW(u"CreatePartition: Num sectors set to 0x%x to allow for compaction blocks.\r\n", avail);
            count = avail;
        }
    } else if (count == USE_REMAINING_SPACE) {
        const DWORD last = LastLogSector();
        if (last == kNone) return INVALID_HANDLE_VALUE;
        count = last - start + 1;
    }
    if (!SectorRangeFree(start, count)) {
        NKDbgPrintfW(u"CreatePartition: sectors [0x%x, 0x%x] requested are out of range or taken by another partition\r\n",
                     start, count);
        return INVALID_HANDLE_VALUE;
    }
    NKDbgPrintfW(u"CreatePartition: Start = 0x%x, Num = 0x%x.\r\n", start, count);
    FillPartEntry(index, start, count, type, bootInd);
    if (readOnlyType(type) && !MarkPartSectors(start, count, true)) {
        NKDbgPrintfW(u"CreatePartition: can't mark sector info.\r\n");
        return INVALID_HANDLE_VALUE;
    }
    if (!WriteMBR()) return INVALID_HANDLE_VALUE;
    return openSlot(index);
}

// The next usable block from b on, below the end of the flash (kNone when there is none).
DWORD usableFrom(DWORD b) {
    while (b < g_info.dwNumBlocks && !usable(b)) ++b;
    return b < g_info.dwNumBlocks ? b : kNone;
}

}  // namespace

extern "C" {

// Splits pMemory into the MBR image, one block of data and the SectorInfo array, and keeps using
// it afterwards, so the caller must leave it in place. With 2048-byte sectors and 64 per block it
// needs 2048 + 131072 + 512 = 133632 bytes.
BOOL BP_Init(LPBYTE pMemory, DWORD dwSize, LPCWSTR activeKey, PVOID regIn, PVOID regOut) {
    if (!pMemory) {
        NKDbgPrintfW(u"BP_Init Fails No memory fails!!!\r\n");
        return FALSE;
    }
    if (!FMD_Init(activeKey, regIn, regOut)) return FALSE;
    if (!FMD_GetInfo(&g_info)) {
        NKDbgPrintfW(u"BP_Init Fails FMD_GetInfo fails!!!\r\n");
        return FALSE;
    }
    // Sectors larger than the search's scratch sector are a geometry this library does not serve.
    if (bps() == 0 || bps() > kMaxSectorBytes || spb() == 0) return FALSE;
    g_bytesPerBlock = bps() * spb();
    const DWORD a = bps() + g_bytesPerBlock;
    // An unsigned sum smaller than one of its terms has wrapped; without these tests a small
    // buffer could pass the size check.
    if (a < bps()) return FALSE;
    const DWORD required = a + 8 * spb();
    if (required < a) return FALSE;
    if (dwSize < required) {
        NKDbgPrintfW(u"BP_Init Fails buffer size = %x < required = %x!!!\r\n", dwSize, required);
        return FALSE;
    }
    // Open slots point into the previous MBR image, so handles from before this call become
    // closed.
    for (PartState& s : g_parts) s = PartState{nullptr, 0};
    // Set only after every check has passed, because a non-null g_mbr is what OpenPartition and
    // BP_IsInitialised take as initialised.
    g_mbr = pMemory;
    g_pbBlock = pMemory + bps();
    g_blockInfo = reinterpret_cast<SectorInfo*>(g_pbBlock + g_bytesPerBlock);
    g_lastLogSector = 0;
    return TRUE;
}

BOOL BP_LowLevelFormat(DWORD, DWORD, DWORD) { return FALSE; }

// PART_OPEN_EXISTING never creates and PART_CREATE_NEW fails if the partition is found; other flag
// values open it or else create it.
HANDLE OpenPartition(DWORD dwStartSector, DWORD dwNumSectors, DWORD dwPartType, BOOL fActive, DWORD flags) {
    if (!g_mbr) {
        // Without a successful BP_Init there is no geometry and no buffer: refuse the open.
        debugCheck(__LINE__);
        return INVALID_HANDLE_VALUE;
    }
    DWORD index = 0;
    bool found = false;
    // Must come before any lookup: it reloads the table from flash and sets the origin for logical
    // sectors.
    if (!IsValidMBR()) {
        if (flags == PART_OPEN_EXISTING) {
            NKDbgPrintfW(u"OpenPartition: Invalid MBR.  Cannot open existing partition 0x%x.\r\n", dwPartType);
            return INVALID_HANDLE_VALUE;
        }
        NKDbgPrintfW(u"OpenPartition: Invalid MBR.  Formatting flash.\r\n");
        BP_LowLevelFormat(0, g_info.dwNumBlocks, g_info.flashType == 1 ? 1 : 0);
    } else {
        // Without a valid MBR this is skipped and index stays 0, so the new partition takes the
        // first entry.
        found = LookupPartition(dwPartType, fActive, &index);
    }
    NKDbgPrintfW(u"OpenPartition: Partition Exists=0x%x for part 0x%x.\r\n", found ? 1u : 0u, dwPartType);
    if (found) {
        if (flags == PART_CREATE_NEW) return INVALID_HANDLE_VALUE;
        return openSlot(index);
    }
    if (index == 4 || flags == PART_OPEN_EXISTING) return INVALID_HANDLE_VALUE;
    return CreatePartition(dwStartSector, dwNumSectors, dwPartType, fActive, index);
}

BOOL BP_SetDataPointer(HANDLE h, DWORD a) {
    if (!validHandle(h) || !slotOf(h)->pPartEntry) return FALSE;
    NKDbgPrintfW(u"BP_SetDataPointer at 0x%x\r\n", a);
    PartState* s = slotOf(h);
    // The address must fall inside the partition, so its exact size is refused: with 100 sectors
    // of 2048 bytes, 204799 is accepted and 204800 is not. A refusal keeps the old position.
    if (a / bps() < PartCount(s->pPartEntry)) {
        s->dwDataPointer = a;
        return TRUE;
    }
    return FALSE;
}

// Takes a byte distance over physical flash from the partition's start and removes the unusable
// blocks in between. With 0x20000-byte blocks, a start at block 2 and block 3 bad, 0x60000 points
// into block 5 and becomes 0x40000.
BOOL BP_SetPhysDataPointer(HANDLE h, DWORD a) {
    if (!validHandle(h) || !slotOf(h)->pPartEntry) return FALSE;
    NKDbgPrintfW(u"BP_SetPhysDataPointer at 0x%x\r\n", a);
    const DWORD p = Log2Phys(PartStart(slotOf(h)->pPartEntry));
    if (p == kNone) return FALSE;
    const DWORD first = (p + spb() - 1) / spb();
    const DWORD target = ((p * bps() + a) / bps()) / spb();
    if (!usable(target)) {
        NKDbgPrintfW(u"BP_SetPhysDataPointer address 0x%x is in an unusable block\r\n", a);
        return FALSE;
    }
    for (DWORD b = first; b < target; ++b)
        if (!usable(b)) a -= g_bytesPerBlock;
    return BP_SetDataPointer(h, a);
}

// Reads a partial first sector, whole sectors, then a partial last one. With 2048-byte sectors, a
// pointer at 2000 and n = 5000, these are 48, 4096 and 856 bytes.
BOOL ReadData(HANDLE h, LPBYTE buf, DWORD n) {
    if (!validHandle(h) || !slotOf(h)->pPartEntry) return FALSE;
    if (!buf || !g_pbBlock || n == 0) return FALSE;
    PartState* s = slotOf(h);
    NKDbgPrintfW(u"ReadData: Start = 0x%x, Length = 0x%x.\r\n", s->dwDataPointer, n);
    const DWORD total = PartCount(s->pPartEntry);
    // 64-bit end so that a length near 4 GB cannot wrap past the test.
    if ((uint64_t(s->dwDataPointer) + n - 1) / bps() >= total) {
        NKDbgPrintfW(u"ReadData: trying to read past end of partition.\r\n");
        return FALSE;
    }
    DWORD p = Log2Phys(PartStart(s->pPartEntry) + s->dwDataPointer / bps());
    if (p == kNone) {
        NKDbgPrintfW(u"ReadData: corrupt partition.  Reformat flash.\r\n");
        return FALSE;
    }
    const DWORD o = s->dwDataPointer % bps();
    DWORD left = n;
    BYTE* dst = buf;
    auto fail = [&] {
        NKDbgPrintfW(u"ReadData: failed to read sector (0x%x).\r\n", p);
        return FALSE;
    };
    if (o > 0) {
        // The driver reads whole sectors, so partial ones go through g_pbBlock; whole ones go
        // straight into the caller's buffer.
        if (!FMD_ReadSector(p, g_pbBlock, nullptr, 1)) return fail();
        const DWORD k = bps() - o < left ? bps() - o : left;
        CopyBytes(dst, g_pbBlock + o, k);
        dst += k;
        left -= k;
        ++p;
    }
    for (DWORD w = left / bps(); w > 0; --w) {
        // Crossing into a block: skip unusable ones; the walk ends at the flash's last block.
        if (p % spb() == 0 || !usable(p / spb())) {
            const DWORD b = usableFrom(p / spb());
            if (b == kNone) {
                NKDbgPrintfW(u"ReadData: corrupt partition.  Reformat flash.\r\n");
                return FALSE;
            }
            p = b * spb() + p % spb();
        }
        if (!FMD_ReadSector(p, dst, nullptr, 1)) return fail();
        dst += bps();
        left -= bps();
        ++p;
    }
    if (left > 0) {
        // The step before may have moved p into a new block, so the tail needs its own check for
        // unusable blocks.
        const DWORD b = usableFrom(p / spb());
        if (b == kNone) {
            NKDbgPrintfW(u"ReadData: corrupt partition.  Reformat flash.\r\n");
            return FALSE;
        }
        p = b * spb() + p % spb();
        if (!FMD_ReadSector(p, g_pbBlock, nullptr, 1)) return fail();
        CopyBytes(dst, g_pbBlock, left);
    }
    // Moves only when everything was read; after a failure the position is unchanged, though buf
    // may be partly filled.
    s->dwDataPointer += n;
    return TRUE;
}

// Works block by block: a merged first block, whole blocks, then a merged last one. Each block's
// SectorInfo is read and written back, so read-only marks and logical numbers survive the erase.
BOOL BP_WriteData(HANDLE h, LPBYTE buf, DWORD n) {
    if (!validHandle(h) || !slotOf(h)->pPartEntry) return FALSE;
    PartState* s = slotOf(h);
    NKDbgPrintfW(u"WriteData: Start = 0x%x, Length = 0x%x.\r\n", s->dwDataPointer, n);
    if (!buf || !g_pbBlock || n == 0) {
        NKDbgPrintfW(u"BP_WriteData Fails.  pbBuffer = 0x%x, g_pbBlock = 0x%x, dwLength = 0x%x\r\n", buf, g_pbBlock, n);
        return FALSE;
    }
    if ((uint64_t(s->dwDataPointer) + n - 1) / bps() >= PartCount(s->pPartEntry)) {
        NKDbgPrintfW(u"WriteData: trying to write past end of partition.\r\n");
        return FALSE;
    }
    const DWORD p = Log2Phys(PartStart(s->pPartEntry) + s->dwDataPointer / bps());
    if (p == kNone) {
        NKDbgPrintfW(u"WriteData: corrupt partition.  Reformat flash.\r\n");
        return FALSE;
    }
    DWORD b = p / spb();
    // Offset within the block, not the partition. A partition starting at sector 1 with its
    // pointer at 0 gives one sector's bytes here, so the first write merges and keeps the MBR page
    // in front of it.
    const DWORD o = (s->dwDataPointer + PartStart(s->pPartEntry) * bps()) % g_bytesPerBlock;
    const BYTE* src = buf;
    DWORD left = n;
    auto failed = [&](const WCHAR* what) {
        NKDbgPrintfW(what, b);
        return FALSE;
    };
    auto rewrite = [&](const BYTE* data, bool merge) -> BOOL {
        // A null data pointer reads only the SectorInfo: the caller's bytes replace the whole
        // block, so its old data is not needed.
        if (!ReadFlashBlock(b, merge ? g_pbBlock : nullptr, g_blockInfo))
            return failed(u"WriteData: failed to read block (0x%x).\r\n");
        if (!FMD_EraseBlock(b)) return failed(u"WriteData: failed to erase block (0x%x).\r\n");
        if (!WriteFlashBlock(b, const_cast<BYTE*>(merge ? g_pbBlock : data), g_blockInfo))
            return failed(u"WriteData: failed to write block (0x%x).\r\n");
        return TRUE;
    };
    if (o > 0) {
        if (!ReadFlashBlock(b, g_pbBlock, g_blockInfo)) return failed(u"WriteData: failed to read block (0x%x).\r\n");
        const DWORD k = g_bytesPerBlock - o < left ? g_bytesPerBlock - o : left;
        CopyBytes(g_pbBlock + o, src, k);
        if (!FMD_EraseBlock(b)) return failed(u"WriteData: failed to erase block (0x%x).\r\n");
        if (!WriteFlashBlock(b, g_pbBlock, g_blockInfo)) return failed(u"WriteData: failed to write block (0x%x).\r\n");
        src += k;
        left -= k;
        ++b;
    }
    for (DWORD w = left / g_bytesPerBlock; w > 0; --w) {
        b = usableFrom(b);
        if (b == kNone) {
            NKDbgPrintfW(u"WriteData: corrupt partition.  Reformat flash.\r\n");
            return FALSE;
        }
        if (!rewrite(src, false)) return FALSE;
        src += g_bytesPerBlock;
        left -= g_bytesPerBlock;
        ++b;
    }
    if (left > 0) {
        b = usableFrom(b);
        if (b == kNone) {
            NKDbgPrintfW(u"WriteData: corrupt partition.  Reformat flash.\r\n");
            return FALSE;
        }
        if (!ReadFlashBlock(b, g_pbBlock, g_blockInfo)) return failed(u"WriteData: failed to read block (0x%x).\r\n");
        // Only the front of the block is replaced; what lies behind the last byte written was just
        // read and goes back unchanged.
        CopyBytes(g_pbBlock, src, left);
        if (!FMD_EraseBlock(b)) return failed(u"WriteData: failed to erase block (0x%x).\r\n");
        if (!WriteFlashBlock(b, g_pbBlock, g_blockInfo)) return failed(u"WriteData: failed to write block (0x%x).\r\n");
    }
    // Stays put on failure, although blocks before the failing one are already rewritten.
    s->dwDataPointer += n;
    return TRUE;
}

// Returns the entry inside the live MBR image, which later opens reload and creations change; null
// for a closed slot.
PartEntry* BP_GetPartInfo(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    return slotOf(h)->pPartEntry;
}

BOOL BP_IsInitialised() { return g_mbr ? TRUE : FALSE; }

}  // extern "C"
