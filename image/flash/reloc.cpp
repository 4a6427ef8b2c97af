// Bad-block relocation table: a list of {block, replacement} pairs kept in block 0 of the
// chip, one 512-byte copy per page, newest copy lowest. The first copy sits on the top page
// of block 0 and each new copy one page lower; pages 0 and 1 never hold one. Replacements come
// from the pool of reserved blocks at the top of the chip and are handed out downward.
//
// Layout of a copy (little-endian): +0 magic 0x524E, +2 number of pairs, +4 127 pairs of
// {16-bit fromBlock, 16-bit toBlock}; toBlock 0xFFFF records a replacement block that proved
// bad (its number is then in fromBlock). Data bytes 512 to the page end are 0xFF and the page
// carries no SectorInfo record.
#include "flash/fmdnand.h"

#include "lib/le.h"
#include "nkservices.h"

namespace {

constexpr WORD kNoPoolBlock = 0;

alignas(4) constinit BYTE g_RelocPageBuffer[DFC_PAGE_BUFFER_BYTES] = {};

BYTE* table(FmdContext* ctx) { return ctx->relocTable; }
WORD magic(const BYTE* t) { return LeRead16(t); }
WORD count(const BYTE* t) { return LeRead16(t + 2); }
void setCount(BYTE* t, DWORD n) { LeWrite16(t + 2, static_cast<WORD>(n)); }
WORD fromBlock(const BYTE* t, DWORD i) { return LeRead16(t + 4 + 4 * i); }
WORD toBlock(const BYTE* t, DWORD i) { return LeRead16(t + 6 + 4 * i); }
void setPair(BYTE* t, DWORD i, WORD from, WORD to) {
    LeWrite16(t + 4 + 4 * i, from);
    LeWrite16(t + 6 + 4 * i, to);
}

DWORD poolStart(FmdContext* ctx) { return ctx->pSpec->numBlocks - DfcNandReservedBlocks(ctx); }

// The number of pairs the table may hold: the pool size, but never more than fit in a copy.
DWORD pairLimit(FmdContext* ctx) {
    const DWORD r = DfcNandReservedBlocks(ctx);
    return r < RELOC_MAX_PAIRS ? r : RELOC_MAX_PAIRS;
}

// Copy slots of block 0: pages pagesPerBlock - 1 down to the lowest slot.
DWORD slotCount(const FlashSpec* s) { return s->pagesPerBlock - DfcNandLowestRelocSlot(s); }

// The lowest pool block the table names (a replacement, or a replacement on record as bad),
// or kNoPoolBlock when it names none.
WORD lowestPoolBlockOnRecord(FmdContext* ctx) {
    const BYTE* t = table(ctx);
    const DWORD start = poolStart(ctx), end = ctx->pSpec->numBlocks;
    DWORD n = count(t);
    if (n > RELOC_MAX_PAIRS) n = RELOC_MAX_PAIRS;
    DWORD lowest = end;
    for (DWORD i = 0; i < n; ++i) {
        const DWORD named = toBlock(t, i) == RELOC_BAD_REPLACEMENT ? fromBlock(t, i) : toBlock(t, i);
        if (named >= start && named < end && named < lowest) lowest = named;
    }
    return lowest == end ? kNoPoolBlock : static_cast<WORD>(lowest);
}

void makeEmpty(BYTE* t) {
    __builtin_memset(t, 0xFF, RELOC_TABLE_BYTES);
    LeWrite16(t, RELOC_MAGIC);
    setCount(t, 0);
}

bool pageBlank(const BYTE* p, DWORD n) {
    for (DWORD i = 0; i < n; ++i)
        if (p[i] != 0xFF) return false;
    return true;
}

// Checks that page `page` of block 0 may take a new copy: inside the copy slots and blank.
DWORD checkCopyPage(FmdContext* ctx, DWORD page) {
    const FlashSpec* s = ctx->pSpec;
    if (page < DfcNandLowestRelocSlot(s) || page >= s->pagesPerBlock) return DFC_STATUS_FAILURE;
    DWORD failed = 0;
    const DWORD st = DfcNandReadSectors(ctx, page, g_RelocPageBuffer, nullptr, 1, &failed);
    if (st) return st;
    return pageBlank(g_RelocPageBuffer, s->pageSize) ? DFC_STATUS_SUCCESS : DFC_STATUS_FAILURE;
}

// Writes the RAM image as the copy on page `page` of block 0.
DWORD writeCopy(FmdContext* ctx, DWORD page) {
    __builtin_memset(g_RelocPageBuffer, 0xFF, ctx->pSpec->pageSize);
    __builtin_memcpy(g_RelocPageBuffer, table(ctx), RELOC_TABLE_BYTES);
    DWORD failed = 0;
    return DfcNandWriteSectors(ctx, page, g_RelocPageBuffer, nullptr, 1, &failed);
}

void printPairs(const BYTE* t) {
    const DWORD n = count(t);
    for (DWORD i = 0; i < n && i < RELOC_MAX_PAIRS; ++i)
        NKDbgPrintfW(u"[NAND Reloc]: PAIR[%d](%d, %d)\r\n", i, fromBlock(t, i), toBlock(t, i));
}

void printLimit(DWORD limit) { NKDbgPrintfW(u"[NAND Reloc] Fatal Error, bad blocks exceeds the limit of %d\r\n", limit); }

}  // namespace

extern "C" {

DWORD DfcNandLowestRelocSlot(const FlashSpec* s) {
    // Pages 2 and up: a 32-page block 0 keeps its copies on pages 31 down to 2.
    const INT32 lowest = static_cast<INT32>(s->pagesPerBlock) - static_cast<INT32>(RELOC_COPY_SLOTS);
    return lowest < 2 ? 2 : static_cast<DWORD>(lowest);
}

DWORD DfcNandLoadRelocTable(FmdContext* ctx, DWORD verbose) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    const DWORD oldDma = DfcNandSetDMA(ctx, 0);
    const DWORD oldIntr = ctx->Intr_en;
    ctx->Intr_en = 0;
    DWORD st = DFC_STATUS_SUCCESS;
    if (s->pageSize != 2048 && s->pageSize != 512) {
        st = DFC_STATUS_FAILURE;
    } else {
        const DWORD lowest = DfcNandLowestRelocSlot(s);
        const DWORD limit = pairLimit(ctx);
        bool found = false;
        DWORD last = 0;
        for (DWORD page = s->pagesPerBlock - 1; page >= lowest; --page) {
            DWORD failed = 0;
            st = DfcNandReadSectors(ctx, page, g_RelocPageBuffer, nullptr, 1, &failed);
            if (st) {
                // A copy that cannot be read above a good one (a power cut or a failed program
                // in its write) ends the scan there: the last good copy is current, and the
                // writers refuse the page, which is not blank.
                if (found) st = DFC_STATUS_SUCCESS;
                break;
            }
            // A copy that claims more pairs than the pool or a copy can hold is no table.
            if (magic(g_RelocPageBuffer) != RELOC_MAGIC || count(g_RelocPageBuffer) > limit) break;
            __builtin_memcpy(table(ctx), g_RelocPageBuffer, RELOC_TABLE_BYTES);
            if (verbose) {
                const BYTE* t = table(ctx);
                NKDbgPrintfW(u"slot: %d, numReloc:%d\r\n", page, count(t));
                for (DWORD j = 0; j < count(t); ++j)
                    NKDbgPrintfW(u"\tEntry %d: relocated from block %d to %d\r\n", j, fromBlock(t, j), toBlock(t, j));
            }
            found = true;
            last = page;
        }
        if (st == DFC_STATUS_SUCCESS) {
            if (found)
                ctx->slot = last;
            else
                st = DFC_STATUS_NO_RELOC_TABLE;
        }
    }
    (void)DfcNandSetDMA(ctx, oldDma);
    ctx->Intr_en = oldIntr;
    return st;
}

DWORD DfcNandGetRelocatedBlock(FmdContext* ctx, DWORD block, DWORD* result) {
    const BYTE* t = table(ctx);
    if (magic(t) != RELOC_MAGIC) return DFC_STATUS_NO_RELOC_TABLE;
    DWORD r = block;
    DWORD n = count(t);
    if (n > RELOC_MAX_PAIRS) n = RELOC_MAX_PAIRS;
    for (DWORD i = 0; i < n; ++i) {
        if (fromBlock(t, i) != block) continue;
        const DWORD to = toBlock(t, i);
        // A replacement outside the pool is no block of ours to use.
        if (!ctx->pSpec || to < poolStart(ctx) || to >= ctx->pSpec->numBlocks) return DFC_STATUS_FAILURE;
        // Nor is one that another pair names too (another block's replacement, or a
        // replacement on record as bad): two blocks on one replacement would overwrite each
        // other's data.
        for (DWORD k = 0; k < n; ++k) {
            if (k == i) continue;
            const bool otherBlocks = toBlock(t, k) == to && fromBlock(t, k) != block;
            const bool recordedBad = toBlock(t, k) == RELOC_BAD_REPLACEMENT && fromBlock(t, k) == to;
            if (otherBlocks || recordedBad) return DFC_STATUS_FAILURE;
        }
        r = to;
        break;
    }
    if (r != block) NKDbgPrintfW(u"[NAND Reloc]: DfcNandGetRelocatedBlock: %d -> %d\r\n", block, r);
    *result = r;
    return DFC_STATUS_SUCCESS;
}

DWORD DfcNandGetRelocCount(FmdContext* ctx) {
    const BYTE* t = table(ctx);
    return magic(t) == RELOC_MAGIC ? count(t) : 0;
}

DWORD DfcNandUpdateRelocTable(FmdContext* ctx, DWORD block) {
    NKDbgPrintfW(u"[NAND Reloc] DfcNandUpdateRelocTable for block %d\r\n", block);
    BYTE* t = table(ctx);
    const DWORD r = DfcNandReservedBlocks(ctx);
    const DWORD limit = pairLimit(ctx);
    const DWORD start = poolStart(ctx);
    DWORD n = count(t);
    if (n >= limit) {
        printLimit(limit);
        return DFC_STATUS_FAILURE;
    }
    // The next candidate lies below every pool block on record, so none in use is handed out again.
    const WORD lowest = lowestPoolBlockOnRecord(ctx);
    WORD candidate = static_cast<WORD>(lowest != kNoPoolBlock ? lowest - 1 : ctx->pSpec->numBlocks - 1);
    if (candidate < start) {
        NKDbgPrintfW(u"[NAND Reloc] Fatal Error, %d replacement blocks used up\r\n", r);
        return DFC_STATUS_FAILURE;
    }
    DWORD eraseStatus = DFC_STATUS_SUCCESS;
    bool good = false;
    while (candidate >= start) {
        const DWORD status = FMD_GetBlockStatus(candidate);
        DWORD failed = 0;
        eraseStatus = DfcNandEraseBlock(ctx, candidate, 1, &failed);
        if (eraseStatus == DFC_STATUS_SUCCESS && !(status & BLOCK_STATUS_BAD)) {
            good = true;
            break;
        }
        // Only the chip's bad-block report (or the block's bad mark) makes a candidate a bad
        // replacement: an erase that timed out says nothing about the block, and recording
        // it would use up the pool for good.
        if (eraseStatus != DFC_STATUS_SUCCESS && eraseStatus != DFC_STATUS_BAD_BLOCK) return eraseStatus;
        NKDbgPrintfW(u"[NAND Reloc] The replacement block %d is also a bad block, keep a record and trying the next one.\r\n",
                     candidate);
        setPair(t, n, candidate, RELOC_BAD_REPLACEMENT);
        setCount(t, ++n);
        if (n >= limit) {
            printLimit(limit);
            return DFC_STATUS_FAILURE;
        }
        --candidate;
    }
    if (!good) return eraseStatus ? eraseStatus : DFC_STATUS_FAILURE;
    setPair(t, n, static_cast<WORD>(block), candidate);
    setCount(t, ++n);
    for (DWORD i = 0; i + 1 < n; ++i) {
        if (fromBlock(t, i) == block) setPair(t, i, toBlock(t, i), RELOC_BAD_REPLACEMENT);
    }
    printPairs(t);
    return DFC_STATUS_SUCCESS;
}

DWORD DfcNandRelocBadBlock(FmdContext* ctx, DWORD block, BOOL writeTable) {
    NKDbgPrintfW(u"[NAND Reloc]: DfcNandRelocBadBlock %d!\r\n", block);
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    BYTE* t = table(ctx);
    const DWORD limit = pairLimit(ctx);
    if (count(t) >= limit || lowestPoolBlockOnRecord(ctx) == poolStart(ctx)) {
        NKDbgPrintfW(u"[NAND Reloc] Fatal Error, %d replacement blocks used up\r\n", limit);
        return DFC_STATUS_FAILURE;
    }
    if (writeTable) {
        if (ctx->slot <= DfcNandLowestRelocSlot(s)) return DFC_STATUS_FAILURE;
        // The page for the new copy must be a blank slot of block 0.
        const DWORD st = checkCopyPage(ctx, ctx->slot - 1);
        if (st) return st;
    }
    // The pair that serves the block now; the update retires it into a bad-replacement record.
    DWORD live = RELOC_MAX_PAIRS;
    WORD liveTo = 0;
    for (DWORD i = 0, n = count(t); i < n && i < RELOC_MAX_PAIRS; ++i) {
        if (fromBlock(t, i) == block) {
            live = i;
            liveTo = toBlock(t, i);
            break;
        }
    }
    DWORD st = DfcNandUpdateRelocTable(ctx, block);
    if (st) return st;
    if (writeTable) {
        --ctx->slot;
        st = writeCopy(ctx, ctx->slot);
        if (st) {
            ++ctx->slot;
            setCount(t, count(t) - 1);
            // Undone with the new pair: the block keeps its previous replacement, where its data are.
            if (live < RELOC_MAX_PAIRS) setPair(t, live, static_cast<WORD>(block), liveTo);
            return st;
        }
    }
    return DFC_STATUS_SUCCESS;
}

DWORD DfcNandResetRelocTable(FmdContext* ctx, BOOL rescan) {
    NKDbgPrintfW(u"[NAND Reloc]: DfcNandResetRelocTable!!!\r\n");
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    const DWORD lowest = DfcNandLowestRelocSlot(s);
    BYTE* t = table(ctx);
    DWORD failed = 0;
    if (ctx->slot >= 1) {
        const DWORD st = DfcNandReadSectors(ctx, ctx->slot - 1, g_RelocPageBuffer, nullptr, 1, &failed);
        if (st) return st;
        if (!pageBlank(g_RelocPageBuffer, s->pageSize)) return DFC_STATUS_FAILURE;
    }
    const DWORD r = DfcNandReservedBlocks(ctx);
    if (rescan) {
        // A rescan writes a new copy too, so it needs a free slot like any other writer.
        if (ctx->slot <= lowest) {
            NKDbgPrintfW(u"[NAND Reloc reset] Fatal Error, %d reloc table slots used up\r\n", slotCount(s));
            return DFC_STATUS_FAILURE;
        }
        makeEmpty(t);
        for (DWORD b = 1; b < s->numBlocks - r; ++b) {
            SectorInfo info;
            // The record is read with ECC off, as every record-only read is: a bad block's page fails its ECC check.
            const DWORD oldEcc = DfcNandSetECC(ctx, 0);
            const DWORD st = DfcNandReadSectors(ctx, b * s->pagesPerBlock, nullptr, &info, 1, &failed);
            (void)DfcNandSetECC(ctx, oldEcc);
            if (st) return st;
            if (info.bBadBlock != 0xFF) {
                NKDbgPrintfW(u"to relocate block %d, because bBadBlock==0x%x\r\n", b, info.bBadBlock);
                const DWORD u = DfcNandUpdateRelocTable(ctx, b);
                if (u) return u;
            }
        }
        --ctx->slot;
        return writeCopy(ctx, ctx->slot);
    }
    if (count(t) == 0) {
        NKDbgPrintfW(u"No need to reset, since it's already a empty reloc table\r\n");
        return DFC_STATUS_SUCCESS;
    }
    if (s->pageSize != 2048 && s->pageSize != 512) return DFC_STATUS_FAILURE;
    if (ctx->slot <= lowest) {
        NKDbgPrintfW(u"[NAND Reloc reset] Fatal Error, %d reloc table slots used up\r\n", slotCount(s));
        return DFC_STATUS_FAILURE;
    }
    makeEmpty(t);
    --ctx->slot;
    return writeCopy(ctx, ctx->slot);
}

}  // extern "C"
