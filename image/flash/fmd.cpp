// Flash media driver entry layer: controller set-up, chip identification and table load at
// FMD_Init; sector reads and writes and block erases through the relocation table with up to
// three tries each; the per-block flags kept in each block's first page.
//
// Every entry but FMD_Init and FMD_DeInit finds the one driver context by itself. The lock and
// busy services bracket every operation but do nothing in this image, so callers must not
// overlap; a lock put in their place must let its holder enter again (the relocation code
// asks for a block's status while an erase holds it).
#include "flash/fmdnand.h"

#include "hal/hal.h"
#include "lib/address.h"
#include "nkservices.h"
#include "oal/dbgzones.h"
#include "soc/pmx.h"
#include "soc/soc_log.h"

namespace {

// Fixed numbers handed to PXA_LogErrorAt with FMD_SRC. As constants rather than __LINE__ they stay
// the same when code here moves, so a logged number has to be looked up in this list. Several
// sites can share one, as the beyond-chip and tries-exhausted exits of a read do.
enum : int {
    kLineRegisterIpm = 253,
    kLineProbe = 259,
    kLineInitDma = 268,
    kLineInitInterrupt = 276,
    kLineNoTable = 285,
    kLineHalted = 302,
    kLineInitFailed = 319,
    kLineGetInfo = 380,
    kLineGetPhysSectorAddr = 419,
    kLineRead = 446,
    kLineReadFailed = 492,
    kLineWrite = 531,
    kLineWriteFailed = 580,
    kLineGetBlockStatus = 614,
    kLineSetBlockStatus = 663,
    kLineErase = 726,
    kLineEraseProtected = 742,
    kLineEraseFailed = 761,
    kLineEraseBadBlock = 772,
    kLineResetReloc = 799,
    kLineLoadReloc = 832,
    kLinePhysSectorAddr = 1000,
};

// Zone bits of the driver's own traces.
constexpr ULONG kZoneInit = 0x08;
constexpr ULONG kZoneGetStatus = 0x10;
constexpr ULONG kZoneSetStatus = 0x20;
constexpr ULONG kZoneRead = 0x40;
constexpr ULONG kZoneWrite = 0x80;
constexpr ULONG kZoneErase = 0x100;

// Counts all attempts, the first included, so an operation that keeps failing reaches the chip
// three times.
constexpr DWORD kTries = 3;
constexpr DWORD kClockWindow = 0x80;
// DFC clock/reset register: the bits set one after another after a write of 0.
constexpr DWORD kResetPhase[] = {0x08, 0x10, 0x80};
// The bits add up on a register that starts at 0: 0x08, 0x09, 0x19, 0x1B, 0x9B and finally 0x19B.
constexpr DWORD kEnablePhase[] = {0x08, 0x01, 0x10, 0x02, 0x80, 0x100};

void error(int line) { PXA_LogErrorAt(FMD_SRC, line); }

// The address is valid even before FMD_Init, but pSpec is null then, which is what the sector and
// block entries test before they use the chip's geometry.
FmdContext* context() { return &g_FmdContext; }

// Busy changes only while the lock is held: it is raised after the lock is taken and, in leave,
// dropped before the lock is released. Each path that passes enter must reach leave.
void enter(FmdContext* ctx) {
    FMDOAL_EnterLock(&ctx->lock);
    FMDOAL_SetBusy(ctx, 1);
}
void leave(FmdContext* ctx) {
    FMDOAL_SetBusy(ctx, 0);
    FMDOAL_LeaveLock(&ctx->lock);
}

// Maps a caller's sector to its physical sector through the table. DFC_STATUS_BEYOND_CHIP when
// the physical block is not on the chip (nothing is computed from it then).
DWORD physicalSector(FmdContext* ctx, DWORD sector, DWORD* physical, DWORD zone, const WCHAR* relocatedLine) {
    // Needs a non-null pSpec; callers check that before they enter the lock.
    const FlashSpec* s = ctx->pSpec;
    const DWORD block = sector / s->pagesPerBlock;
    DWORD phys = block;
    // A failing lookup is handed up unchanged and leaves *physical untouched, so callers must test
    // the status before using the sector.
    const DWORD st = DfcNandGetRelocatedBlock(ctx, block, &phys);
    if (st) return st;
    // A physical block beyond the chip is refused before any address is made from it.
    if (phys >= s->numBlocks) return DFC_STATUS_BEYOND_CHIP;
    // Only the block number changes; the page keeps its place. With 64 pages per block, sector 130
    // is page 2 of block 2, and if that block is relocated to block 1000 the result is 1000 * 64 +
    // 2 = 64002.
    if (phys != block) {
        if (zoneOn(zone)) NKDbgPrintfW(relocatedLine, block, phys);
        *physical = phys * s->pagesPerBlock + sector % s->pagesPerBlock;
    } else {
        *physical = sector;
    }
    return DFC_STATUS_SUCCESS;
}

// One register access per bit, so the bits of a phase take effect in the order of its array
// instead of all at once.
void clockSet(DWORD reg, DWORD bit) { hal::modify32(reg, 0, bit); }

void printClock(const WCHAR* fmt, DWORD reg) { NKDbgPrintfW(fmt, reg, hal::read32(reg)); }

// Reads just the record of the block's first page, e.g. sector 320 for block 5 at 64 pages per
// block. It goes through FMD_ReadSector, so it takes the lock itself and follows the relocation
// table: for a relocated block this is the replacement's record. The caller must have checked
// pSpec and the block's range.
BOOL readRecord(BLOCK_ID block, SectorInfo* info) {
    return FMD_ReadSector(block * context()->pSpec->pagesPerBlock, nullptr, info, 1);
}
// Counterpart of readRecord, with the same mapping. It is also subject to the write protection
// check in FMD_WriteSector, so it can fail on a healthy block.
BOOL writeRecord(BLOCK_ID block, SectorInfo* info) {
    return FMD_WriteSector(block * context()->pSpec->pagesPerBlock, nullptr, info, 1);
}

// Test buffers of FMD_CreateRelocTable: one page read back, one page of 0x00 to write.
alignas(4) constinit BYTE g_CreateReadBuffer[2048] = {};
// Zero from its initializer, and nothing here writes to it. Both buffers hold 2048 bytes, the
// largest page size in g_FlashSpec; a descriptor with larger pages would overrun them.
alignas(4) constinit BYTE g_CreateLowBuffer[2048] = {};

// An empty range counts as a match.
bool allBytes(const BYTE* p, DWORD n, BYTE v) {
    for (DWORD i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

}  // namespace

extern "C" {

// The single driver state behind context(). A null pSpec marks it as not initialised.
constinit FmdContext g_FmdContext = {};

// Sets aside about one block in fifty. The two named sizes give what the division would give as
// well (1024 / 50 = 20, 2048 / 50 = 40); a 4096-block chip gives 81. Without a descriptor the
// answer is 0.
DWORD DfcNandReservedBlocks(FmdContext* ctx) {
    const DWORD n = ctx->pSpec ? ctx->pSpec->numBlocks : 0;
    if (n == 1024) return 20;
    if (n == 2048) return 40;
    return n / 50;
}

// Brings the driver up in dependent steps: mappings, clocks, options, chip probe, DMA, interrupts,
// then lock and relocation table. A failed probe, DMA or interrupt step returns nullptr after
// unmapping; a missing table ends in hal::halt instead. The activeKey argument only affects the
// trace, and the two registry arguments are ignored.
PVOID FMD_Init(LPCWSTR activeKey, PVOID /*regIn*/, PVOID /*regOut*/) {
    FmdContext* ctx = context();
    if (activeKey)
        NKDbgPrintfW(u"[FMD]: FMD_INIT; pActive=%s\r\n", activeKey);
    else
        NKDbgPrintfW(u"[FMD]: FMD_INIT; pActive=IPL\r\n");
    NKDbgPrintfW(u"[FMD]: FMD_INIT(1)\r\n");
    NKDbgPrintfW(u"[FMD]: FMD_INIT(2)\r\n");
    // Forgets every mapping, lock and option of an earlier start, so FMD_DeInit has to release
    // those first. Everything stored in the context must be set after this point.
    __builtin_memset(ctx, 0, sizeof *ctx);

    DWORD mfp = 0;
    (void)FMDOAL_MapPhysical(&mfp, PAD_WINDOW_PA, PAD_WINDOW);
    NKDbgPrintfW(u"[FMD]: Configuring Pins - new -: mfp_base=0x%x \r\n", mfp);
    (void)PMX_ActivateGroup(PMX_GROUP_NAND, TRUE);

    (void)FMDOAL_MapPhysical(&ctx->pDfcRegs, DFC_PA, DFC_WINDOW);
    (void)FMDOAL_MapPhysical(&ctx->pPMUA_NF_CLK_RES_CTRL, DFC_CLK_RES_CTRL_PA, kClockWindow);

    NKDbgPrintfW(u"[FMD]: FMD_INIT(3)\r\n");
    const DWORD clk = ctx->pPMUA_NF_CLK_RES_CTRL;
    printClock(u"[FMD]: +Resetting DFC Interface...(pContext->pPMUA_NF_CLK_RES_CTRL = 0x%x, "
               u"*pContext->pPMUA_NF_CLK_RES_CTRL=0x%x)\r\n",
               clk);
    // The write of 0 gives the phase a known start; the three bits then build the register up to
    // 0x08, 0x18 and 0x98.
    hal::write32(clk, 0);
    for (DWORD bit : kResetPhase) clockSet(clk, bit);
    printClock(u"[FMD]: -Resetting DFC Interface...(pContext->pPMUA_NF_CLK_RES_CTRL = 0x%x, "
               u"*pContext->pPMUA_NF_CLK_RES_CTRL=0x%x)\r\n",
               clk);
    NKDbgPrintfW(u"[FMD]: FMD_INIT(4)\r\n");
    // Drops the reset phase's bits again before the enable sequence. The clocks have to run before
    // the probe, which begins by reading the controller's timing registers.
    hal::write32(clk, 0);
    for (DWORD bit : kEnablePhase) clockSet(clk, bit);
    printClock(u"[FMD]: Enabled DFC Clocks...(pContext->pPMUA_NF_CLK_RES_CTRL = 0x%x, "
               u"*pContext->pPMUA_NF_CLK_RES_CTRL=0x%x)\r\n",
               clk);

    if (zoneOn(kZoneInit)) {
        NKDbgPrintfW(u"[FMD]: <FMD_Init> DFC register addr mapping:0x%x, size:0x%x\r\n", ctx->pDfcRegs, DFC_PA);
        NKDbgPrintfW(u"[FMD]: <FMD_Init> CS3 addr mapping:0x%x,\r\n", ctx->pCS3Window);
    }

    // Comes after the memset, which would wipe the options, and before the DMA and interrupt
    // steps, which depend on DMA_en and Intr_en.
    FMDOAL_GetOptions(&ctx->DMA_en);
    NKDbgPrintfW(u"[FMD]: <FMD_Init> DFC operation mode: ECC_en: %d, Spare_en:%d, DMA_en:%d, Intr_en:%d, "
                 u"CLKGating_en:%d\r\n",
                 ctx->ECC_en, ctx->Spare_en, ctx->DMA_en, ctx->Intr_en, ctx->CLKGating_en);

    // A failure here is logged but does not stop the start; st is not touched.
    if (FMDOAL_RegisterIPM(ctx) == 0) {
        error(kLineRegisterIpm);
        NKDbgPrintfW(u"[FMD] Register IPM Error\r\n");
    }

    DWORD st = DFC_STATUS_SUCCESS;
    ctx->pSpec = nullptr;
    // A chip that matches no typeInfo row still yields success, with pSpec left on the DEFAULT
    // entry that was filled from the live controller. The chipId trace below can therefore rely on
    // a non-null pSpec.
    st = PXA_Platform_DfcNandProbe(ctx);
    if (st) {
        error(kLineProbe);
        NKDbgPrintfW(u"[FMD]: <FMD_Init> Fail to probe the flash info!\r\n");
    } else {
        NKDbgPrintfW(u"[FMD]: Find Nand Flash Chipid: 0x%x\r\n", ctx->pSpec->chipId);
        if (ctx->DMA_en) {
            // The status lands in st, so a DMA failure skips the interrupt step and goes to the
            // common failure exit.
            st = FMDOAL_InitDMA(ctx);
            if (st) {
                error(kLineInitDma);
                NKDbgPrintfW(u"[FMD]: <FMD_Init> Fail to Init DMA!\r\n");
            }
        }
    }
    if (st == DFC_STATUS_SUCCESS) {
        NKDbgPrintfW(u"[FMD]: [FMD_Init] to Init Intterrupt Mode!\r\n");
        if (ctx->Intr_en) {
            st = FMDOAL_InitInterrupt(ctx);
            if (st) {
                error(kLineInitInterrupt);
                NKDbgPrintfW(u"[FMD]: <FMD_Init> Fail to Init Intterrupt Mode!\r\n");
                // DMA was set up just before, and the failure exit below only unmaps registers, so
                // it has to be undone here.
                if (ctx->DMA_en) FMDOAL_DeinitDMA(ctx);
            }
        }
    }
    if (st) {
        FMDOAL_UnmapPhysical(ctx->pDfcRegs, DFC_WINDOW);
        FMDOAL_UnmapPhysical(ctx->pPMUA_NF_CLK_RES_CTRL, kClockWindow);
        // A zero makes FMD_DeInit pass over this window, which is already unmapped.
        ctx->pDfcRegs = 0;
        error(kLineInitFailed);
        NKDbgPrintfW(u"[FMD]: Failt to Complete FMD_Init, return :%d\r\n", st);
        return nullptr;
    }

    // The lock must exist before relocation code runs: that code can ask for a block's status, and
    // the record read behind that goes through enter.
    FMDOAL_CreateLock(&ctx->lock);
    NKDbgPrintfW(u"[FMD]: to init Relocation Table\r\n");
    st = DfcNandLoadRelocTable(ctx, 0);
    // Without a table no sector can be mapped to its physical place, so this does not take the
    // nullptr exit but stops the system.
    if (st) {
        error(kLineNoTable);
        NKDbgPrintfW(u"[FMD]: Failed to find Relocation Table.\r\n");
        FMDOAL_DeleteLock(&ctx->lock);
        if (ctx->Intr_en) FMDOAL_DeinitInterrupt(ctx);
        error(kLineHalted);
        NKDbgPrintfW(u"[FMD]:  System halted.\r\n");
        hal::halt("FMD_Init: no relocation table");
    }
    NKDbgPrintfW(u"[FMD]: return\r\n");
    return ctx;
}

// Works on the pointer passed in, normally what FMD_Init returned; the parameter hides the
// context() helper. Each resource is released only if its field is set, and interrupts and DMA are
// shut down while the controller registers are still mapped. The fields keep their values, so call
// it once per FMD_Init.
BOOL FMD_DeInit(PVOID context) {
    NKDbgPrintfW(u"[FMD]: FMD_DeInit :\r\n");
    if (!context) return FALSE;
    FmdContext* ctx = static_cast<FmdContext*>(context);
    if (ctx->lock) FMDOAL_DeleteLock(&ctx->lock);
    if (ctx->Intr_en) FMDOAL_DeinitInterrupt(ctx);
    if (ctx->DMA_en) FMDOAL_DeinitDMA(ctx);
    if (ctx->pDfcRegs) FMDOAL_UnmapPhysical(ctx->pDfcRegs, DFC_WINDOW);
    if (ctx->pCS3Window) FMDOAL_UnmapPhysical(ctx->pCS3Window, 4);
    if (ctx->pPMUA_NF_CLK_RES_CTRL) FMDOAL_UnmapPhysical(ctx->pPMUA_NF_CLK_RES_CTRL, 4);
    return TRUE;
}

BOOL FMD_GetInfo(FlashInfo* info) {
    FmdContext* ctx = context();
    const FlashSpec* s = ctx->pSpec;
    if (!s) {
        error(kLineGetInfo);
        NKDbgPrintfW(u"[FMD]: <FMD_GetInfo> Flash specification(pSpec) is NULL\r\n");
        return FALSE;
    }
    // The reserve is hidden from the reported capacity: a 1024-block chip reports 1004 blocks.
    // FMD_GetBlockStatus and FMD_SetBlockStatus still check against the full numBlocks, so blocks
    // of the reserve remain reachable by number.
    DWORD blocks = s->numBlocks - DfcNandReservedBlocks(ctx);
    const DWORD sectors = blocks * s->pagesPerBlock;
    // Keeps the reported size from being exactly 256 or 65536 sectors by giving up one block; at
    // 64 pages per block that turns 4 usable blocks into 3, or 1024 into 1023.
    if (sectors == 256 || sectors == 65536) --blocks;
    info->flashType = FLASH_TYPE_NAND;
    info->dwNumBlocks = blocks;
    // Counts data bytes only, not the spare area: 2048 * 64 = 131072 per block for the large-page
    // chips.
    info->dwBytesPerBlock = s->pageSize * s->pagesPerBlock;
    info->wSectorsPerBlock = static_cast<WORD>(s->pagesPerBlock);
    info->wDataBytesPerSector = static_cast<WORD>(s->pageSize);
    return TRUE;
}

// Reads at most one sector, by the caller's numbering. A null data buffer asks for the sector's
// record alone. TRUE means that one of the tries succeeded; on FALSE the buffers must not be
// relied on.
BOOL FMD_ReadSector(SECTOR_ADDR startSector, LPBYTE pSectorBuff, SectorInfo* pSectorInfoBuff, DWORD dwNumSectors) {
    FmdContext* ctx = context();
    if (zoneOn(kZoneRead))
        NKDbgPrintfW(u"[FMD]: <FMD_ReadSector>, sector:0x%x, pBuffer:0x%x, info:0x%x, sectors:%d \r\n", startSector,
                     AddressOf(pSectorBuff), AddressOf(pSectorInfoBuff), dwNumSectors);
    // A larger count and a missing descriptor share this exit and its message. A count of 0 is not
    // refused and goes on to the read below.
    if (dwNumSectors > 1 || !ctx->pSpec) {
        error(kLineRead);
        NKDbgPrintfW(u"[FMD]: <FMD_ReadSector> Flash specification(pSpec) is NULL\r\n");
        return FALSE;
    }
    enter(ctx);
    DWORD sector = startSector;
    DWORD st = physicalSector(ctx, startSector, &sector, kZoneRead,
                              u"[FMD]: <FMD_ReadSector> block:0x%x is relocated to block 0x%x\r\n");
    // No physical sector exists here, so the log shows the caller's number and 0 tries. Any other
    // lookup failure matches neither branch and returns FALSE without a log line from this
    // function.
    if (st == DFC_STATUS_BEYOND_CHIP) {
        error(kLineReadFailed);
        NKDbgPrintfW(u"[FMD] <FMD_ReadSector> Read Sector: 0x%x, try %d times, but still fail with return:%d \r\n",
                     startSector, 0, st);
    } else if (st == DFC_STATUS_SUCCESS) {
        // A transfer of the record alone runs with ECC off. The earlier setting is kept so that it
        // can be put back afterwards.
        const DWORD oldEcc = pSectorBuff ? 0 : DfcNandSetECC(ctx, 0);
        DWORD failed = 0;
        for (DWORD tries = 0; tries < kTries; ++tries) {
            st = DfcNandReadSectors(ctx, sector, pSectorBuff, pSectorInfoBuff, dwNumSectors, &failed);
            if (st == DFC_STATUS_SUCCESS) break;
            NKDbgPrintfW(u"[FMD] <FMD_ReadSector> Read Sector: 0x%x, try %d times, with return :%d\r\n", sector, tries,
                         st);
        }
        if (st) {
            error(kLineReadFailed);
            NKDbgPrintfW(u"[FMD] <FMD_ReadSector> Read Sector: 0x%x, try %d times, but still fail with return:%d \r\n",
                         sector, kTries, st);
        }
        // Runs after failed tries too; otherwise later page reads would go on without ECC.
        if (!pSectorBuff) (void)DfcNandSetECC(ctx, oldEcc);
    }
    leave(ctx);
    return st == DFC_STATUS_SUCCESS;
}

// Follows the same course as FMD_ReadSector, with a protection check between the mapping and the
// first try.
BOOL FMD_WriteSector(SECTOR_ADDR startSector, LPBYTE pSectorBuff, SectorInfo* pSectorInfoBuff, DWORD dwNumSectors) {
    FmdContext* ctx = context();
    if (zoneOn(kZoneWrite))
        NKDbgPrintfW(u"[FMD]: <FMD_WriteSector> sector:0x%x, pBuffer:0x%x, info:0x%x, sectors:%d \r\n", startSector,
                     AddressOf(pSectorBuff), AddressOf(pSectorInfoBuff), dwNumSectors);
    if (dwNumSectors > 1 || !ctx->pSpec) {
        error(kLineWrite);
        NKDbgPrintfW(u"[FMD]: <FMD_WriteSector> Flash specification(pSpec) is NULL\r\n");
        return FALSE;
    }
    enter(ctx);
    DWORD sector = startSector;
    DWORD st = physicalSector(ctx, startSector, &sector, kZoneWrite,
                              u"[FMD]: <FMD_WriteSector> block:0x%x is relocated to block 0x%x\r\n");
    if (st == DFC_STATUS_BEYOND_CHIP) {
        error(kLineWriteFailed);
        NKDbgPrintfW(u"[FMD] <FMD_WriteSector> Write sector: 0x%x, try %d times, but still fail with return:%d \r\n",
                     startSector, 0, st);
    } else if (st == DFC_STATUS_SUCCESS && !FMDOAL_IsWriteAllowed(ctx, sector)) {
        // Protection is asked about the physical sector, after relocation, so it covers the place
        // that would really be written. The refusal is final: no try is made and nothing is logged
        // here.
        st = DFC_STATUS_FAILURE;
    } else if (st == DFC_STATUS_SUCCESS) {
        // As in the read, a record without data is written with ECC off, and the old setting
        // returns after the tries.
        const DWORD oldEcc = pSectorBuff ? 0 : DfcNandSetECC(ctx, 0);
        DWORD failed = 0;
        for (DWORD tries = 0; tries < kTries; ++tries) {
            st = DfcNandWriteSectors(ctx, sector, pSectorBuff, pSectorInfoBuff, dwNumSectors, &failed);
            if (st == DFC_STATUS_SUCCESS) break;
            NKDbgPrintfW(u"[FMD] <FMD_WriteSector> Write Sector: 0x%x, try %d times, with return :%d\r\n", sector,
                         tries, st);
        }
        if (st) {
            error(kLineWriteFailed);
            NKDbgPrintfW(u"[FMD] <FMD_WriteSector> Write sector: 0x%x, try %d times, but still fail with return:%d \r\n",
                         sector, kTries, st);
        }
        if (!pSectorBuff) (void)DfcNandSetECC(ctx, oldEcc);
    }
    leave(ctx);
    return st == DFC_STATUS_SUCCESS;
}

// Erases the physical block behind the caller's number. When the chip reports that block bad and
// relocation is enabled, moving the number to another block also counts as success, so TRUE does
// not mean that the original block was erased.
BOOL FMD_EraseBlock(BLOCK_ID block) {
    FmdContext* ctx = context();
    if (zoneOn(kZoneErase)) NKDbgPrintfW(u"[FMD]: <FMD_EraseBlock> Erase block:%d \r\n", block);
    const FlashSpec* s = ctx->pSpec;
    if (!s) {
        error(kLineErase);
        NKDbgPrintfW(u"[FMD]: <FMD_EraseBlock> Flash specification(pSpec) is NULL\r\n");
        return FALSE;
    }
    enter(ctx);
    DWORD phys = block;
    DWORD st = DfcNandGetRelocatedBlock(ctx, block, &phys);
    if (st == DFC_STATUS_SUCCESS && phys >= s->numBlocks) {
        // A physical block beyond the chip is refused before any address is made from it.
        st = DFC_STATUS_BEYOND_CHIP;
        error(kLineEraseFailed);
        NKDbgPrintfW(u"[FMD]: <FMD_EraseBlock> Erase block: 0x%x, try %d time, but still fail with return: %d\r\n",
                     phys, 0, st);
    } else if (st == DFC_STATUS_SUCCESS && !FMDOAL_IsEraseAllowed(ctx, phys)) {
        // The check uses the physical block, so a relocated number is judged by its replacement.
        st = DFC_STATUS_FAILURE;
        error(kLineEraseProtected);
        NKDbgPrintfW(u"[FMD]: <FMD_EraseBlock> Flash protected. Erase failed.\r\n");
    } else if (st == DFC_STATUS_SUCCESS) {
        DWORD failed = 0;
        // Counts from 1, so the try numbers in the log run 1 to 3 here but 0 to 2 for reads and
        // writes.
        for (DWORD tries = 1; tries <= kTries; ++tries) {
            st = DfcNandEraseBlock(ctx, phys, 1, &failed);
            if (st == DFC_STATUS_SUCCESS) break;
            NKDbgPrintfW(u"[FMD] <FMD_EraseBlock> Erase Block: 0x%x, try %d times, with return :%d\r\n", phys, tries,
                         st);
        }
        if (st) {
            error(kLineEraseFailed);
            NKDbgPrintfW(u"[FMD]: <FMD_EraseBlock> Erase block: 0x%x, try %d time, but still fail with return: %d\r\n",
                         phys, kTries, st);
            // Judged by the status of the last try alone; any other failure leaves the relocation
            // table as it is.
            if (st == DFC_STATUS_BAD_BLOCK) {
                if (ctx->Reloc_en) {
                    // Hands over the caller's block number, not phys, because the table is looked
                    // up by that number. The lock is still held, hence the need for re-entry. If
                    // relocation fails, st stays DFC_STATUS_BAD_BLOCK and the erase returns FALSE.
                    if (DfcNandRelocBadBlock(ctx, block, TRUE) == DFC_STATUS_SUCCESS) st = DFC_STATUS_SUCCESS;
                } else {
                    error(kLineEraseBadBlock);
                    NKDbgPrintfW(u"[FMD]: <FMD_EraseBlock> found bad block: 0x%x\r\n", phys);
                }
            }
        }
    }
    leave(ctx);
    return st == DFC_STATUS_SUCCESS;
}

// Builds the status from the record in the block's first page, read through the relocation table,
// so a relocated number reports its replacement. An erased record, all 0xFF, gives 0; one that
// can't be read gives BLOCK_STATUS_UNKNOWN.
DWORD FMD_GetBlockStatus(BLOCK_ID block) {
    const FlashSpec* s = context()->pSpec;
    if (!s) {
        error(kLineGetBlockStatus);
        NKDbgPrintfW(u"[FMD]: <FMD_GetBlockStatus> Flash specification(pSpec) is NULL\r\n");
        return 0;
    }
    SectorInfo info;
    // A block beyond the chip has no record to read (its first sector number would wrap).
    if (block >= s->numBlocks || !readRecord(block, &info)) {
        if (zoneOn(kZoneGetStatus)) NKDbgPrintfW(u"[FMD]: <FMD_GetBlockStatus> UNKNOWN block at block %d\r\n", block);
        return BLOCK_STATUS_UNKNOWN;
    }
    DWORD status = 0;
    // Any value but 0xFF means bad, even with a single bit cleared; FMD_SetBlockStatus writes 0.
    if (info.bBadBlock != 0xFF) {
        status |= BLOCK_STATUS_BAD;
        if (zoneOn(kZoneGetStatus)) NKDbgPrintfW(u"[FMD]: <FMD_GetBlockStatus> BAD block at block %d\r\n", block);
    }
    // The flags in bOEMReserved are active low: a cleared bit means the flag is set. NAND
    // programming turns ones into zeros, so a flag can be set without erasing the block.
    if (!(info.bOEMReserved & OEM_BLOCK_READONLY)) {
        status |= BLOCK_STATUS_READONLY;
        if (zoneOn(kZoneGetStatus))
            NKDbgPrintfW(u"[FMD]: <FMD_GetBlockStatus> READONLY block at block %d\r\n", block);
    }
    if (!(info.bOEMReserved & OEM_BLOCK_RESERVED)) {
        status |= BLOCK_STATUS_RESERVED;
        if (zoneOn(kZoneGetStatus))
            NKDbgPrintfW(u"[FMD]: <FMD_GetBlockStatus> RESERVED block at block %d\r\n", block);
    }
    return status;
}

// Can only add flags; a status of 0 writes nothing and returns TRUE. The flags are handled in the
// order bad, reserved, read-only, and the first failure ends the call, leaving marks already
// written in place.
BOOL FMD_SetBlockStatus(BLOCK_ID block, DWORD status) {
    if (zoneOn(kZoneSetStatus)) NKDbgPrintfW(u"[FMD]: <FMD_SetBlockStatus> block:%d \r\n", block);
    const FlashSpec* s = context()->pSpec;
    if (!s) {
        error(kLineSetBlockStatus);
        NKDbgPrintfW(u"[FMD]: <FMD_SetBlockStatus> Flash specification(pSpec) is NULL\r\n");
        return FALSE;
    }
    // A block beyond the chip has no record to mark (its first sector number would wrap).
    if (block >= s->numBlocks) return FALSE;
    // Reads the whole record, changes one field and writes it back, so the other fields keep their
    // values. Both callers pass 0 for set, which means bits only go from 1 to 0, as programming
    // without an erase requires.
    auto update = [block](BYTE SectorInfo::*field, BYTE clear, BYTE set) -> BOOL {
        SectorInfo info;
        if (!readRecord(block, &info)) {
            if (zoneOn(kZoneSetStatus)) NKDbgPrintfW(u"[FMD]: <FMD_SetBlockStatus> fails to read sector info!\r\n");
            return FALSE;
        }
        info.*field = static_cast<BYTE>((info.*field & ~clear) | set);
        if (!writeRecord(block, &info)) {
            if (zoneOn(kZoneSetStatus)) NKDbgPrintfW(u"[FMD]: <FMD_SetBlockStatus> fails to write sector info!\r\n");
            return FALSE;
        }
        return TRUE;
    };
    // Clearing all eight bits turns an erased 0xFF into 0, which FMD_GetBlockStatus reports as
    // bad.
    if ((status & BLOCK_STATUS_BAD) && !update(&SectorInfo::bBadBlock, 0xFF, 0)) return FALSE;
    if ((status & BLOCK_STATUS_RESERVED) && !update(&SectorInfo::bOEMReserved, OEM_BLOCK_RESERVED, 0)) return FALSE;
    if (status & BLOCK_STATUS_READONLY) {
        // Setting the flag is not supported: only a block that already has it satisfies the request.
        if (FMD_GetBlockStatus(block) & BLOCK_STATUS_READONLY) return TRUE;
        if (zoneOn(kZoneSetStatus))
            NKDbgPrintfW(u"[FMD]: <FMD_SetBlockStatus> We don't currently support setting a block to read-only\r\n");
        return FALSE;
    }
    return TRUE;
}

// Plain arithmetic on the number given, with no look at the relocation table: sector 130 with
// 2048-byte pages gives 266240. Without a descriptor *address is left untouched, so the caller
// should set it beforehand.
void FMD_GetPhysSectorAddr(DWORD sector, DWORD* address) {
    const FlashSpec* s = context()->pSpec;
    if (!s) {
        error(kLineGetPhysSectorAddr);
        NKDbgPrintfW(u"[FMD]: <FMD_GetPhysSectorAddr> Flash specification(pSpec) is NULL\r\n");
        return;
    }
    *address = sector * s->pageSize;
}

// Same arithmetic and same untouched result without a descriptor as FMD_GetPhysSectorAddr; it
// differs in the line number and name it logs.
void GetPhysSectorAddr(DWORD sector, DWORD* address) {
    const FlashSpec* s = context()->pSpec;
    if (!s) {
        error(kLinePhysSectorAddr);
        NKDbgPrintfW(u"[FMD]: <GetPhysSectorAddr> Flash specification(pSpec) is NULL\r\n");
        return;
    }
    *address = sector * s->pageSize;
}

BOOL FMD_ResetRelocTable(BOOL rescan) {
    FmdContext* ctx = context();
    if (!ctx->pSpec) {
        error(kLineResetReloc);
        NKDbgPrintfW(u"[FMD]: <FMD_ResetRelocTable> Flash specification(pSpec) is NULL\r\n");
        return FALSE;
    }
    // The relocation functions do not get the lock from FMD_Init or a sector entry on this path,
    // so it is taken around the direct call.
    enter(ctx);
    const DWORD st = DfcNandResetRelocTable(ctx, rescan);
    leave(ctx);
    return st == DFC_STATUS_SUCCESS;
}

// Reloads the table on a driver that is already running. It passes 1 where FMD_Init passes 0, and
// a failure is returned to the caller instead of halting the system.
BOOL FMD_LoadRelocTable() {
    FmdContext* ctx = context();
    if (!ctx->pSpec) {
        error(kLineLoadReloc);
        NKDbgPrintfW(u"[FMD]: <FMD_ResetRelocTable> Flash specification(pSpec) is NULL\r\n");
        return FALSE;
    }
    enter(ctx);
    const DWORD st = DfcNandLoadRelocTable(ctx, 1);
    leave(ctx);
    return st == DFC_STATUS_SUCCESS;
}

// Destructive surface test: a block is erased, each page is checked for ones, filled with zeros
// and read back, and the block is erased again, so its contents are lost. Failing blocks are
// marked bad and relocated on a later pass. FALSE comes only from a missing descriptor or a failed
// relocation.
BOOL FMD_CreateRelocTable(DWORD startBlock, DWORD count) {
    FmdContext* ctx = context();
    NKDbgPrintfW(u"[FMD]: <FMD_CreateRelocTable> Erasing flash block(s) [0x%x, 0x%x] (please wait): ", startBlock,
                 startBlock + count - 1);
    const FlashSpec* s = ctx->pSpec;
    if (!s) return FALSE;
    DWORD block = startBlock;
    while (count-- != 0) {
        if (FMD_GetBlockStatus(block) & BLOCK_STATUS_BAD) {
            enter(ctx);
            NKDbgPrintfW(u"[FMD]: <FMD_CreateRelocTable> found a bad block by reading the Status (0x%x)\r\n", block);
            // Called directly rather than through an FMD entry, so the lock is taken here. After
            // success the same number leads to the replacement, which the next pass examines like
            // any other block.
            const DWORD st = DfcNandRelocBadBlock(ctx, block, TRUE);
            leave(ctx);
            if (st) {
                NKDbgPrintfW(u"[FMD]: <FMD_CreateRelocTable> failed to relocate the block %d\r\n", block);
                return FALSE;
            }
            continue;
        }
        // With Reloc_en set this may already have moved the number to a replacement and returned
        // TRUE. On FALSE the block is marked, and the status check of a following pass finds the
        // mark and relocates it.
        if (!FMD_EraseBlock(block)) {
            NKDbgPrintfW(u"[FMD]: <FMD_CreateRelocTable> unable to erase block (0x%x).  Relocate and check again...\r\n",
                         block);
            (void)FMD_SetBlockStatus(block, BLOCK_STATUS_BAD);
            continue;
        }
        bool marked = false;
        // The first failing page ends the loop, since one bad page condemns the whole block.
        for (DWORD page = 0; page < s->pagesPerBlock && !marked; ++page) {
            const DWORD sector = block * s->pagesPerBlock + page;
            SectorInfo info;
            const WCHAR* why = nullptr;
            // The order matters: the page and its record must read as all ones before the zeros
            // are written, and the zeros must be written before they are read back. The chain
            // stops at the first failure, so why names the step that failed.
            if (!FMD_ReadSector(sector, g_CreateReadBuffer, &info, 1) || !allBytes(g_CreateReadBuffer, s->pageSize, 0xFF) ||
                !allBytes(reinterpret_cast<const BYTE*>(&info), sizeof info, 0xFF)) {
                why = u"[FMD]: <FMD_CreateRelocTable> erase didn't set all bits high (marking block 0x%x bad).\r\n";
            } else if (!FMD_WriteSector(sector, g_CreateLowBuffer, nullptr, 1)) {
                why = u"[FMD]: <FMD_CreateRelocTable> write test low data failed (marking block 0x%x bad).\r\n";
            } else if (!FMD_ReadSector(sector, g_CreateReadBuffer, nullptr, 1) ||
                       !allBytes(g_CreateReadBuffer, s->pageSize, 0x00)) {
                why = u"[FMD]: <FMD_CreateRelocTable> erase didn't set all bits low (marking block 0x%x bad).\r\n";
            }
            if (why) {
                NKDbgPrintfW(why, block);
                (void)FMD_SetBlockStatus(block, BLOCK_STATUS_BAD);
                marked = true;
            }
        }
        if (marked) {
            NKDbgPrintfW(u"\r\n[FMD]: <FMD_CreateRelocTable> found bad block (0x%x) - Relocate and check again...\r\n",
                         block);
            continue;
        }
        // The pages now hold the zero pattern and must go back to ones before the block can be
        // programmed with real data. Only the erase status is checked this time.
        if (!FMD_EraseBlock(block)) {
            NKDbgPrintfW(u"[FMD]: <FMD_CreateRelocTable> unable to erase block (0x%x).  Marking bad..\r\n", block);
            (void)FMD_SetBlockStatus(block, BLOCK_STATUS_BAD);
            continue;
        }
        NKDbgPrintfW(u".");
        // Reached only by a block that passed everything. The continue paths skip it so that the
        // next pass looks at the same number again.
        ++block;
    }
    NKDbgPrintfW(u"Done.\r\n");
    return TRUE;
}

// Sets the reset-phase bits on top of the register's present value, then programs the controller
// again from the descriptor chosen at FMD_Init. There is no new probe and no table reload, so the
// context must have survived the power-down. The register address is 0 until FMD_Init maps it, and
// the bits are skipped then.
void FMD_PowerUp() {
    FmdContext* ctx = context();
    const DWORD clk = ctx->pPMUA_NF_CLK_RES_CTRL;
    if (clk)
        for (DWORD bit : kResetPhase) clockSet(clk, bit);
    (void)PXA_DfcNandInit(ctx, DFC_CLOCK_MHZ);
}

// Nothing needs saving here, because FMD_PowerUp sets the controller up again from the context.
void FMD_PowerDown() {}

// Refuses every control code and leaves the output buffer untouched.
BOOL FMD_OEMIoControl(DWORD /*code*/, PVOID /*in*/, DWORD /*inSize*/, PVOID /*out*/) { return FALSE; }

DWORD FMD_PassThrough(DWORD value) { return value; }

}  // extern "C"
