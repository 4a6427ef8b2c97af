// Data-flash controller layer: control and timing registers from the active chip descriptor,
// the three command-buffer words of each NAND operation, event waits, page transfers through
// the data register (PIO), erases, READ ID, and the SectorInfo <-> spare-byte conversion.
//
// The layer keeps no state beyond the driver context and two static page buffers, so it is
// not reentrant: the flash stack runs in one caller at a time. No routine retries; a failed
// wait or transfer inside a page, erase or ID worker stops the controller before returning.
#include "flash/fmdnand.h"

#include "hal/hal.h"
#include "lib/le.h"
#include "nkservices.h"
#include "soc/ost.h"
#include "soc/soc_log.h"

namespace {

// With the 320 ns pause after each poll, 100000 polls give an event about 32 ms before
// DfcNandWaitEvent reports a timeout.
constexpr DWORD kPolls = 100000;
constexpr DWORD kEmptyTurns = 50;
// What 50 turns of an empty loop take on the core (two instructions a turn at 312 MHz).
constexpr uint32_t kEmptyTurnsNs = 320;
constexpr DWORD kStopDelayUs = 10;
constexpr DWORD kResetDelayUs = 100;
constexpr int kLineWaitEvent = 465;

// Raw spare bytes of the page in hand, shared by DfcNandReadSectors and DfcNandWriteSectors. Each
// page overwrites them, so they must be converted to a SectorInfo before the next page starts.
alignas(4) constinit BYTE g_SpareBuffer[DFC_PAGE_BUFFER_BYTES] = {};
// Stands in for a caller's page buffer that is not 4-byte aligned, in PIO reads and programs
// alike. It holds one page of data and no spare bytes.
alignas(4) constinit BYTE g_BounceBuffer[DFC_PAGE_BUFFER_BYTES] = {};
constinit BYTE* const g_pSpareBuffer = g_SpareBuffer;
constinit BYTE* const g_pBounceBuffer = g_BounceBuffer;

DWORD regAddress(const FmdContext* ctx, DWORD offset) {
    // The second and third command-buffer words are taken through the first one.
    if (offset == NDCB1 || offset == NDCB2) offset = NDCB0;
    return ctx->pDfcRegs + offset;
}

void emptyTurns() {
    // The empty asm statement keeps the compiler from dropping a loop that has no other effect.
    for (DWORD i = kEmptyTurns; i != 0; --i) asm volatile("");
    hal::spin(kEmptyTurnsNs);
}

// Converts nanoseconds to clock cycles, adding one so that the truncating division never gives too
// short a time. At 104 MHz, 25 ns is 2600 / 1000 + 1 = 3 cycles. With a limit of 7, 70 ns comes to
// 8 and is cut to 7, which keeps it from spilling into the neighbouring register field.
DWORD clampCycles(DWORD ns, DWORD clockMHz, DWORD largest) {
    const DWORD cycles = ns * clockMHz / 1000 + 1;
    return cycles >= largest ? largest : cycles;
}

DWORD readWord(FmdContext* ctx) { return DfcNandReadReg(ctx, NDDB); }

bool aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// Page and block numbers times their sizes pass 4 GB on the larger chips: the loops compute
// each byte address in 64 bits and refuse one beyond the chip before it is encoded (in 32 bits
// it would wrap onto a block near the chip's start).
bool beyondChip(const FlashSpec* s, uint64_t address) {
    // The cast on the first factor makes the whole product 64-bit. An address equal to the chip
    // size is already outside.
    return address >= uint64_t(s->numBlocks) * s->pagesPerBlock * s->pageSize;
}

// The wait ends on either "command done" or "bad block" of the selected chip, so a successful wait
// does not mean the operation worked. Callers must still test badBlockBit in the returned status.
DWORD waitMaskDone(const FmdContext* ctx) { return ctx->CS1_en ? (NDSR_CS1_CMDD | NDSR_CS1_BBD) : (NDSR_CS0_CMDD | NDSR_CS0_BBD); }
DWORD badBlockBit(const FmdContext* ctx) { return ctx->CS1_en ? NDSR_CS1_BBD : NDSR_CS0_BBD; }

// Fifth address cycle of a read or program.
DWORD fifthCycle(const FlashSpec* s, DWORD address) {
    // A 2 KB page carries the row's third byte (page >> 16) in the fifth cycle on either bus
    // width; taking bits 26-30 on 16-bit chips would address every block twice.
    if (s->pageSize == 2048) return address >= 0x8000000 ? (address >> 27) & 0xF : 0;
    // For page sizes other than 2048, a 16-bit chip starts the fifth cycle at bit 26, so address
    // 0x4000000 (64 MB) gives 1. The 8-bit case below starts at bit 27 and gives 1 from 0x8000000
    // (128 MB).
    if (s->flashWidth == 16) return address >= 0x4000000 ? (address >> 26) & 0x1F : 0;
    return address >= 0x8000000 ? (address >> 27) & 0xF : 0;
}

// Spare-byte layout of the SectorInfo fields.
struct SpareLayout {
    bool page2k;
    // Together with page2k this decides where the bad-block marker lies: byte 0 on a 16-bit bus,
    // byte 5 on 8-bit small pages, bytes 1 and 5 on 8-bit 2 KB pages.
    bool bus16;
};
SpareLayout layoutOf(const FlashSpec* s) { return {s->pageSize == 2048, s->flashWidth == 16}; }

// Changes the context's flag and the matching NDCR bit together, because DfcNandGetPattern works
// out transfer sizes from the flag while the controller obeys the bit. The old value is returned
// so that a caller can put it back later.
DWORD setOption(FmdContext* ctx, DWORD& word, DWORD bit, DWORD on) {
    const DWORD old = word;
    word = on;
    if (on)
        DfcNandSetBits(ctx, NDCR, bit);
    else
        DfcNandClearBits(ctx, NDCR, bit);
    return old;
}

}  // namespace

extern "C" {

void DfcNandWriteReg(FmdContext* ctx, DWORD offset, DWORD value) { hal::write32(regAddress(ctx, offset), value); }
DWORD DfcNandReadReg(FmdContext* ctx, DWORD offset) { return hal::read32(regAddress(ctx, offset)); }
void DfcNandSetBits(FmdContext* ctx, DWORD offset, DWORD mask) { hal::modify32(regAddress(ctx, offset), 0, mask); }
void DfcNandClearBits(FmdContext* ctx, DWORD offset, DWORD mask) { hal::modify32(regAddress(ctx, offset), mask, 0); }

// ECC changes how many spare bytes pass the data register, so it must not be switched between
// sizing a transfer and finishing it.
DWORD DfcNandSetECC(FmdContext* ctx, DWORD on) { return setOption(ctx, ctx->ECC_en, NDCR_ECC_EN, on); }
DWORD DfcNandSetDMA(FmdContext* ctx, DWORD on) { return setOption(ctx, ctx->DMA_en, NDCR_DMA_EN, on); }
DWORD DfcNandSetSpare(FmdContext* ctx, DWORD on) { return setOption(ctx, ctx->Spare_en, NDCR_SPARE_EN, on); }

// A set bit in NDCR masks an event, so unmasking clears it. The event bits share their positions
// with NDSR, and the AND with NDCR_INT_MASK protects the other control bits from a wider mask.
void DfcNandUnmaskEvents(FmdContext* ctx, DWORD mask) { DfcNandClearBits(ctx, NDCR, mask & NDCR_INT_MASK); }
void DfcNandMaskEvents(FmdContext* ctx, DWORD mask) { DfcNandSetBits(ctx, NDCR, mask & NDCR_INT_MASK); }

// Ends the current operation by clearing the run bit, then gives the controller 10 us to settle.
// DfcNandBuildCommand sets the bit again for the next command.
void DfcNandStop(FmdContext* ctx) {
    DfcNandClearBits(ctx, NDCR, NDCR_ND_RUN);
    PXA_OST_DelayUs(kStopDelayUs);
}

void DfcNandSetTiming(FmdContext* ctx, DWORD clockMHz) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return;
    // Each time gets its own field, at bits 0, 3, 8, 11, 16 and 19. The limit passed to
    // clampCycles is the field's largest value, so 3 cycles of tRP and 2 of tRH combine to 3 | 2
    // << 3 = 0x13.
    const DWORD t0 = clampCycles(s->tRP, clockMHz, 7) | clampCycles(s->tRH, clockMHz, 7) << 3 |
                     clampCycles(s->tWP, clockMHz, 7) << 8 | clampCycles(s->tWH, clockMHz, 7) << 11 |
                     clampCycles(s->tCS, clockMHz, 7) << 16 | clampCycles(s->tCH, clockMHz, 3) << 19;
    // tR needs the 16-bit upper half because it is far longer than the rest: 25000 ns at 104 MHz
    // is 2601 cycles.
    const DWORD t1 = clampCycles(s->tAR, clockMHz, 15) | clampCycles(s->tWHR, clockMHz, 15) << 4 |
                     clampCycles(s->tR, clockMHz, 0xFFFF) << 16;
    DfcNandWriteReg(ctx, NDTR0CS0, t0);
    DfcNandWriteReg(ctx, NDTR1CS0, t1);
}

// Programs timing, then control, then resets the chip, since the reset command already depends on
// both registers. A geometry the controller cannot express returns failure before NDCR is written,
// though the timing registers have changed by then.
DWORD PXA_DfcNandInit(FmdContext* ctx, DWORD clockMHz) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    DfcNandSetTiming(ctx, clockMHz);
    // All events start masked; DfcNandWaitEvent unmasks the ones it needs for the length of a
    // wait. The run bit is left out because each command sets it.
    DWORD cr = NDCR_INT_MASK;
    if (s->arbiter) cr |= NDCR_ARBITER;
    if (s->pagesPerBlock == 64)
        cr |= NDCR_PG_PER_BLK_64;
    else if (s->pagesPerBlock != 32)
        return DFC_STATUS_FAILURE;
    if (s->rowAddrStart) cr |= NDCR_RA_START;
    // The count is cut to three bits so that it cannot reach the neighbouring control bits.
    cr |= (s->readIdBytes & 7) << NDCR_RD_ID_CNT_SHIFT;
    if (s->ncsx) cr |= NDCR_NCSX;
    if (s->pageSize == 2048)
        cr |= NDCR_PAGE_SZ_2K;
    else if (s->pageSize != 512)
        return DFC_STATUS_FAILURE;
    if (s->flashWidth == 16)
        cr |= NDCR_DWIDTH_M_16;
    else if (s->flashWidth != 8)
        return DFC_STATUS_FAILURE;
    if (s->dfcWidth == 16)
        cr |= NDCR_DWIDTH_C_16;
    else if (s->dfcWidth != 8)
        return DFC_STATUS_FAILURE;
    // The options already chosen in the context are copied in, so flags and register agree from
    // the first command on.
    if (ctx->DMA_en) cr |= NDCR_DMA_EN;
    if (ctx->ECC_en) cr |= NDCR_ECC_EN;
    if (ctx->Spare_en) cr |= NDCR_SPARE_EN;
    DfcNandWriteReg(ctx, NDCR, cr);

    (void)DfcNandSendCommand(ctx, s->cmdReset, DFC_NO_ADDRESS, 0);
    DWORD status = 0;
    // The result of the whole routine is that of this wait for the ready event; the settling delay
    // after it runs in either case.
    const DWORD st = DfcNandWaitEvent(ctx, NDSR_RDY, &status);
    PXA_OST_DelayUs(kResetDelayUs);
    return st;
}

// Does more than compute words: it clears old status, starts the controller and waits until it
// asks for a command. Call it only when the words will be written straight afterwards. On failure
// the three outputs are left untouched.
DWORD DfcNandBuildCommand(FmdContext* ctx, DWORD cmd, DWORD address, DWORD count, DWORD* w0, DWORD* w1, DWORD* w2) {
    // Events left from an earlier operation would satisfy the next wait at once, so they are
    // cleared before the controller is started.
    DfcNandWriteReg(ctx, NDSR, NDSR_CLEAR_ALL);
    DfcNandSetBits(ctx, NDCR, NDCR_ND_RUN);
    DWORD status = 0;
    DWORD st = DfcNandWaitEvent(ctx, NDSR_WRCMDREQ, &status);
    if (st) return st;

    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    cmd &= 0xFFFF;
    // Bit 24 selects the second chip select, and bit 19 announces a second command byte, present
    // when the high byte of cmd is not zero. On the first chip select, 0x3000 becomes 0x83000.
    DWORD c0 = cmd | (ctx->CS1_en ? 1u << 24 : 0) | ((cmd & 0xFF00) ? 1u << 19 : 0);
    DWORD c1 = 0, c2 = 0;
    if (cmd == s->cmdRead) {
        // A read without an address keeps its address cycle count and both following words at
        // zero.
        if (address != DFC_NO_ADDRESS) {
            c0 |= s->addrCycles << 16;
            st = s->pfnAddr(cmd, address, &c1);
            if (st) return st;
            // The page count is stored minus one in bits 8-15, so count 1 is stored as 0; a count
            // of 0 would become 0xFF. The low bits carry the fifth address cycle, which does not
            // fit in the second word.
            c2 = ((count - 1) & 0xFF) << 8 | fifthCycle(s, address);
        }
    } else if (cmd == s->cmdProgram) {
        c0 |= 0x2200000 | s->addrCycles << 16;
        st = s->pfnAddr(cmd, address, &c1);
        if (st) return st;
        c2 = ((count - 1) & 0xFF) << 8 | fifthCycle(s, address);
    } else if (cmd == s->cmdErase) {
        // 0x30000 puts 3 into the address cycle field at bit 16: an erase sends a fixed three
        // cycles instead of the descriptor's count, and needs no third word.
        c0 |= 0x2400000 | 0x30000;
        st = s->pfnAddr(cmd, address, &c1);
        if (st) return st;
    } else if (cmd == s->cmdReadId) {
        // One address cycle is requested and the second word stays zero, so the ID is read from
        // address 0.
        c0 |= 0x600000 | 0x10000;
    } else if (cmd == s->cmdReadStatus) {
        c0 |= 0x800000;
    } else if (cmd == s->cmdReset || cmd == s->cmdLock || cmd == DFC_CMD_0x34) {
        c0 |= 0xA00000;
    } else if (cmd == DFC_CMD_READ_UNIQUE_ID) {
        NKDbgPrintfW(u"Prepare READ_UNIQUE_ID\r\n");
        c0 |= 0x600000 | 0x10000;
    } else {
        return DFC_STATUS_UNSUPPORTED;
    }
    *w0 = c0;
    *w1 = c1;
    *w2 = c2;
    return DFC_STATUS_SUCCESS;
}

DWORD DfcNandSendCommand(FmdContext* ctx, DWORD cmd, DWORD address, DWORD count) {
    DWORD w0 = 0, w1 = 0, w2 = 0;
    const DWORD st = DfcNandBuildCommand(ctx, cmd, address, count, &w0, &w1, &w2);
    if (st) return st;
    // regAddress sends all three writes to the same register, so only their order tells the
    // controller which word is which.
    DfcNandWriteReg(ctx, NDCB0, w0);
    DfcNandWriteReg(ctx, NDCB1, w1);
    DfcNandWriteReg(ctx, NDCB2, w2);
    return DFC_STATUS_SUCCESS;
}

// Waits until at least one event in mask occurs, by interrupt or by polling. Interrupt mode stores
// the whole NDSR value and does not clear it here; polling stores just the requested bits and
// clears them. Callers should therefore test only bits they asked for.
DWORD DfcNandWaitEvent(FmdContext* ctx, DWORD mask, DWORD* status) {
    if (ctx->Intr_en) {
        // The event is reset before the interrupt is unmasked; the other order could wipe out a
        // signal that arrives in between.
        FMDOAL_ResetEvent(ctx->hEvent);
        DfcNandUnmaskEvents(ctx, mask);
        const DWORD r = FMDOAL_WaitForInterrupt(ctx);
        // Masked again before the interrupt is acknowledged, so that a status bit still set does
        // not raise it once more.
        DfcNandMaskEvents(ctx, mask);
        FMDOAL_InterruptDone(ctx);
        const DWORD sr = DfcNandReadReg(ctx, NDSR);
        *status = sr;
        if (r == DFC_STATUS_TIMEOUT) {
            PXA_LogErrorAt(FMDNAND_SRC, kLineWaitEvent);
            NKDbgPrintfW(u"Wait for event: 0x%x time out:0x%x", mask, sr);
            return DFC_STATUS_TIMEOUT;
        }
        // The wait can end without a requested event being set, which counts as failure and not as
        // a timeout.
        return (sr & mask) ? DFC_STATUS_SUCCESS : DFC_STATUS_FAILURE;
    }
    DWORD sr = 0;
    for (DWORD i = 0; i < kPolls; ++i) {
        sr = DfcNandReadReg(ctx, NDSR);
        if (sr & mask) {
            *status = sr & mask;
            // Writing the bits back clears them. Only those asked for are written, so other events
            // that have already arrived stay visible to a later wait.
            DfcNandWriteReg(ctx, NDSR, sr & mask);
            return DFC_STATUS_SUCCESS;
        }
        emptyTurns();
    }
    // On a polling timeout *status is left as the caller set it, while interrupt mode stores NDSR
    // even then.
    NKDbgPrintfW(u"<FMD> Wait Event :timeout, ret:%d, ndsr:0x%x\r\n", mask, sr);
    return DFC_STATUS_TIMEOUT;
}

// Tells how many bytes a command moves through the data register and how many at the end are
// padding. The answer depends on the current DMA, spare and ECC flags, so ask after setting them.
DWORD DfcNandGetPattern(FmdContext* ctx, DWORD cmd, DWORD* dataSize, DWORD* paddingSize) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    DWORD size = 0, pad = 0;
    if (cmd == s->cmdRead || cmd == s->cmdProgram) {
        // With ECC on, the last spare bytes belong to the controller and do not reach software. A
        // 2 KB page by PIO moves 2112 bytes without ECC (64 spare) but 2088 with it (40 spare).
        // DMA keeps the full 2112 and counts the missing 24 as padding.
        const bool dma = ctx->DMA_en != 0, spare = ctx->Spare_en != 0, ecc = ctx->ECC_en != 0;
        if (s->pageSize == 512) {
            if (!spare) size = 512;
            else if (!dma) size = ecc ? 520 : 528;
            else size = 544, pad = ecc ? 24 : 16;
        } else if (s->pageSize == 2048) {
            if (!spare) size = 2048;
            else if (!dma) size = ecc ? 2088 : 2112;
            else size = 2112, pad = ecc ? 24 : 0;
        } else {
            return DFC_STATUS_FAILURE;
        }
    } else if (cmd == s->cmdReadId || cmd == DFC_CMD_READ_UNIQUE_ID) {
        size = 7;
    } else if (cmd == s->cmdReadStatus) {
        size = 8;
    } else if (cmd == s->cmdErase || cmd == s->cmdReset) {
        // These commands move no page data, so both outputs get 0xFFFF instead of a real size.
        size = 0xFFFF, pad = 0xFFFF;
    } else {
        return DFC_STATUS_UNSUPPORTED;
    }
    *dataSize = size;
    *paddingSize = pad;
    return DFC_STATUS_SUCCESS;
}

DWORD DfcNandPIORead(FmdContext* ctx, DWORD address, BYTE* data, BYTE* spare) {
    const FlashSpec* s = ctx->pSpec;
    DWORD size = 0, pad = 0;
    // A missing descriptor makes this call fail, which is why s can be used without a check
    // afterwards.
    DWORD st = DfcNandGetPattern(ctx, s ? s->cmdRead : 0, &size, &pad);
    if (st) return st;
    st = DfcNandSendCommand(ctx, s->cmdRead, address, 1);
    if (st) return st;
    DWORD status = 0;
    // An uncorrectable error also ends the wait, so it is noticed here and the page is still read
    // out below.
    st = DfcNandWaitEvent(ctx, NDSR_RDDREQ | NDSR_DBERR, &status);
    if (st) {
        DfcNandStop(ctx);
        return st;
    }
    const bool uncorrectable = (status & NDSR_DBERR) != 0;
    const bool bounce = data && !aligned(data);
    BYTE* dst = bounce ? g_pBounceBuffer : data;
    // An erased page has no valid ECC and can be flagged as uncorrectable although nothing is
    // wrong. If every data word reads 0xFFFFFFFF the error is dropped; the spare bytes are not
    // looked at.
    bool allErased = true;
    DWORD done = 0;
    // The words are taken from the register even when data is null, because the spare bytes come
    // only after the whole page.
    for (; done < s->pageSize; done += 4) {
        const DWORD w = readWord(ctx);
        if (dst) LeWrite32(dst + done, w);
        if (uncorrectable && w != 0xFFFFFFFF) allErased = false;
    }
    if (bounce) __builtin_memcpy(data, g_pBounceBuffer, s->pageSize);
    if (spare) {
        // With spare transfer off, size equals the page size, so this loop does not run and the
        // caller's spare buffer keeps its contents.
        for (; done < size - pad; done += 4) LeWrite32(spare + (done - s->pageSize), readWord(ctx));
    }
    // Whatever the controller still has to deliver is read and dropped, so that the transfer
    // completes.
    for (; done < size; done += 4) (void)readWord(ctx);
    // On an ECC error the data has already been copied out, so the caller's buffer holds the
    // damaged page.
    return uncorrectable && !allErased ? DFC_STATUS_ECC_ERROR : DFC_STATUS_SUCCESS;
}

DWORD DfcNandPIOProgram(FmdContext* ctx, DWORD address, const BYTE* data, const BYTE* spare) {
    const FlashSpec* s = ctx->pSpec;
    DWORD size = 0, pad = 0;
    DWORD st = DfcNandGetPattern(ctx, s ? s->cmdProgram : 0, &size, &pad);
    if (st) return st;
    st = DfcNandSendCommand(ctx, s->cmdProgram, address, 1);
    if (st) return st;
    DWORD status = 0;
    st = DfcNandWaitEvent(ctx, NDSR_WRDREQ, &status);
    if (st) {
        DfcNandStop(ctx);
        return st;
    }
    // An unaligned source goes through the bounce buffer, as reads do.
    if (data && !aligned(data)) {
        __builtin_memcpy(g_pBounceBuffer, data, s->pageSize);
        data = g_pBounceBuffer;
    }
    DWORD done = 0;
    // Programming can only turn ones into zeros, so all-ones words leave the page data as it was
    // when just the spare bytes are written.
    for (; done < s->pageSize; done += 4) DfcNandWriteReg(ctx, NDDB, data ? LeRead32(data + done) : 0xFFFFFFFF);
    if (spare) {
        for (; done < size - pad; done += 4) DfcNandWriteReg(ctx, NDDB, LeRead32(spare + (done - s->pageSize)));
    }
    // The controller expects the full size, so missing spare bytes and padding are filled with
    // ones.
    for (; done < size; done += 4) DfcNandWriteReg(ctx, NDDB, 0xFFFFFFFF);
    st = DfcNandWaitEvent(ctx, waitMaskDone(ctx), &status);
    if (st) {
        DfcNandStop(ctx);
        return st;
    }
    // A program the chip itself reports as failed is kept apart from a timeout, so that the caller
    // can tell a worn block from a controller problem.
    return (status & badBlockBit(ctx)) ? DFC_STATUS_BAD_BLOCK : DFC_STATUS_SUCCESS;
}

// Takes the byte address of the block, not its number.
DWORD DfcNandEraseOne(FmdContext* ctx, DWORD address) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    if (ctx->DMA_en && !ctx->CLKGating_en) return DfcNandDMAEraseOne(ctx, address);
    const bool gating = ctx->DMA_en && ctx->CLKGating_en;
    // With clock gating, DMA is switched off just while the command words are written by the
    // processor. It is restored before the result is checked, so a failed send does not leave it
    // off.
    const DWORD oldDma = gating ? DfcNandSetDMA(ctx, 0) : 0;
    DWORD st = DfcNandSendCommand(ctx, s->cmdErase, address, 0);
    if (gating) (void)DfcNandSetDMA(ctx, oldDma);
    if (st) {
        DfcNandStop(ctx);
        return st;
    }
    DWORD status = 0;
    st = DfcNandWaitEvent(ctx, waitMaskDone(ctx), &status);
    if (st) {
        DfcNandStop(ctx);
        return st;
    }
    return (status & badBlockBit(ctx)) ? DFC_STATUS_BAD_BLOCK : DFC_STATUS_SUCCESS;
}

// Reads pages in order and stops at the first failure; earlier pages remain delivered.
// *failedAddress receives a byte address, and only for an ECC error. The failing page's SectorInfo
// is not filled in.
DWORD DfcNandReadSectors(FmdContext* ctx, DWORD sector, BYTE* data, SectorInfo* info, DWORD count, DWORD* failedAddress) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    BYTE* spare = info ? g_pSpareBuffer : nullptr;
    DWORD st = DFC_STATUS_SUCCESS;
    for (DWORD i = 0; i < count; ++i) {
        const uint64_t at = (uint64_t(sector) + i) * s->pageSize;
        if (beyondChip(s, at)) {
            st = DFC_STATUS_BEYOND_CHIP;
            break;
        }
        const DWORD address = DWORD(at);
        if (ctx->DMA_en) {
            st = DfcNandDMARead(ctx, address);
            // In the DMA buffer the spare bytes follow directly after the page data.
            if (st == DFC_STATUS_SUCCESS && ctx->pDmaBuffer) {
                if (data) __builtin_memcpy(data, ctx->pDmaBuffer, s->pageSize);
                if (spare) __builtin_memcpy(spare, ctx->pDmaBuffer + s->pageSize, s->spareSize);
            }
        } else {
            // Spare bytes that never pass the data register read as erased, not as another page's.
            if (spare) __builtin_memset(spare, 0xFF, s->spareSize);
            st = DfcNandPIORead(ctx, address, data, spare);
        }
        if (st == DFC_STATUS_ECC_ERROR && failedAddress) *failedAddress = address;
        if (st) break;
        if (data) data += s->pageSize;
        // The sector number is passed along because on 2 KB pages one bit's place depends on the
        // page's position in its block.
        if (info) DfcNandSpareToSectorInfo(ctx, sector + i, spare, info + i);
    }
    return st;
}

// Programs pages in order and stops at the first failure. *failedAddress is set only when the chip
// reports a failed program. A null data or info leaves that part of the page filled with ones.
DWORD DfcNandWriteSectors(FmdContext* ctx, DWORD sector, const BYTE* data, const SectorInfo* info, DWORD count,
                          DWORD* failedAddress) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    BYTE* spare = info ? g_pSpareBuffer : nullptr;
    DWORD st = DFC_STATUS_SUCCESS;
    for (DWORD i = 0; i < count; ++i) {
        const uint64_t at = (uint64_t(sector) + i) * s->pageSize;
        if (beyondChip(s, at)) {
            st = DFC_STATUS_BEYOND_CHIP;
            break;
        }
        const DWORD address = DWORD(at);
        // Must come before either transfer path, since both take the spare bytes from this buffer.
        if (info) DfcNandSectorInfoToSpare(ctx, sector + i, spare, info + i);
        if (ctx->DMA_en) {
            if (ctx->pDmaBuffer) {
                if (data)
                    __builtin_memcpy(ctx->pDmaBuffer, data, s->pageSize);
                else
                    __builtin_memset(ctx->pDmaBuffer, 0xFF, s->pageSize);
                if (spare)
                    __builtin_memcpy(ctx->pDmaBuffer + s->pageSize, spare, s->spareSize);
                else
                    __builtin_memset(ctx->pDmaBuffer + s->pageSize, 0xFF, s->spareSize);
            }
            st = DfcNandDMAProgram(ctx, address);
        } else {
            st = DfcNandPIOProgram(ctx, address, data, spare);
        }
        if (st == DFC_STATUS_BAD_BLOCK && failedAddress) *failedAddress = address;
        if (st) break;
        if (data) data += s->pageSize;
    }
    return st;
}

// Erases consecutive blocks until one fails. Unlike the page routines it reports a block number,
// not a byte address, and only for a bad block.
DWORD DfcNandEraseBlock(FmdContext* ctx, DWORD block, DWORD count, DWORD* failedBlock) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    // For example, 2048 bytes by 64 pages is 0x20000, so block 3 starts at 0x60000.
    const DWORD blockBytes = s->pageSize * s->pagesPerBlock;
    DWORD st = DFC_STATUS_SUCCESS;
    for (DWORD i = 0; i < count; ++i) {
        const uint64_t at = (uint64_t(block) + i) * blockBytes;
        if (beyondChip(s, at)) {
            st = DFC_STATUS_BEYOND_CHIP;
            break;
        }
        st = DfcNandEraseOne(ctx, DWORD(at));
        if (st == DFC_STATUS_BAD_BLOCK && failedBlock) *failedBlock = block + i;
        if (st) break;
    }
    return st;
}

// Runs by PIO and polling whatever the context says, and restores both settings on success and
// failure alike. *maker and *device are written only when the ID was read.
DWORD PXA_DfcNandReadID(FmdContext* ctx, DWORD* maker, DWORD* device) {
    const DWORD oldDma = DfcNandSetDMA(ctx, 0);
    const DWORD oldIntr = ctx->Intr_en;
    ctx->Intr_en = 0;
    const FlashSpec* s = ctx->pSpec;
    DWORD size = 0, pad = 0;
    DWORD st = DfcNandGetPattern(ctx, s ? s->cmdRead : 0, &size, &pad);
    NKDbgPrintfW(u"PXA_DfcNandReadID :  DfcNandGetPattern:  dataSize=%d, paddingSize=%d\r\n", size, pad);
    if (st == DFC_STATUS_SUCCESS) {
        st = DfcNandSendCommand(ctx, s->cmdReadId, DFC_NO_ADDRESS, 0);
        DWORD status = 0;
        if (st == DFC_STATUS_SUCCESS) st = DfcNandWaitEvent(ctx, NDSR_RDDREQ, &status);
        if (st) {
            DfcNandStop(ctx);
        } else {
            // The first byte is the maker and the second the device: 0x1500F1EC gives maker 0xEC
            // and device 0xF1.
            const DWORD w = readWord(ctx);
            *maker = w & 0xFF;
            *device = (w >> 8) & 0xFF;
            for (DWORD n = 4; n < size; n += 4) (void)readWord(ctx);
            NKDbgPrintfW(u"Flash ReadID Result: Maker:0x%x, Device:0x%x\r\n", *maker, *device);
        }
    }
    (void)DfcNandSetDMA(ctx, oldDma);
    ctx->Intr_en = oldIntr;
    return st;
}

// Unpacks the spare bytes: flags in byte 2, wReserved2 in bytes 3-4, dwReserved1 in bytes 6-9.
// DfcNandSectorInfoToSpare must keep the same places, or existing pages become unreadable.
void DfcNandSpareToSectorInfo(FmdContext* ctx, DWORD sector, const BYTE* spare, SectorInfo* info) {
    const SpareLayout l = layoutOf(ctx->pSpec);
    BYTE* out = reinterpret_cast<BYTE*>(info);
    WORD reserved2 = LeRead16(spare + 3);
    BYTE bad;
    // The two marker copies are ANDed, so a cleared bit in either one makes the result differ from
    // 0xFF and the block count as bad.
    if (l.page2k)
        bad = l.bus16 ? spare[0] : static_cast<BYTE>(spare[1] & spare[5]);
    else
        bad = l.bus16 ? spare[0] : spare[5];
    if (l.page2k) {
        const DWORD p = sector & 63;
        // On 2 KB pages bit 0 of wReserved2 comes from a 64-bit map in bytes 10-17, one bit per
        // page of the block, and replaces the one in byte 3. Sector 75 is page 11, so its bit is
        // bit 3 of byte 11.
        const DWORD bit = (spare[10 + p / 8] >> (p & 7)) & 1;
        reserved2 = static_cast<WORD>((reserved2 & ~1u) | bit);
    }
    LeWrite32(out + offsetof(SectorInfo, dwReserved1), LeRead32(spare + 6));
    out[offsetof(SectorInfo, bOEMReserved)] = spare[2];
    out[offsetof(SectorInfo, bBadBlock)] = bad;
    LeWrite16(out + offsetof(SectorInfo, wReserved2), reserved2);
}

void DfcNandSectorInfoToSpare(FmdContext* ctx, DWORD sector, BYTE* spare, const SectorInfo* info) {
    const FlashSpec* s = ctx->pSpec;
    const SpareLayout l = layoutOf(s);
    const BYTE* in = reinterpret_cast<const BYTE*>(info);
    const BYTE bad = in[offsetof(SectorInfo, bBadBlock)];
    const WORD reserved2 = LeRead16(in + offsetof(SectorInfo, wReserved2));
    // Filling with ones comes first, so that bytes without a field stay unprogrammed and the map
    // bits of other pages read as 1.
    __builtin_memset(spare, 0xFF, s->spareSize);
    spare[2] = in[offsetof(SectorInfo, bOEMReserved)];
    LeWrite16(spare + 3, reserved2);
    LeWrite32(spare + 6, LeRead32(in + offsetof(SectorInfo, dwReserved1)));
    if (l.page2k) {
        if (l.bus16) {
            spare[0] = bad;
            spare[1] = 0xFF;
        } else {
            spare[0] = 0xFF;
            spare[1] = bad;
            spare[5] = bad;
        }
        // A set bit 0 needs no work because the map is already all ones. When it is clear, sector
        // 75 stores ~0x08 = 0xF7 in byte 11, which the reader turns back into 0.
        if (!(reserved2 & 1)) {
            const DWORD p = sector & 63;
            spare[10 + p / 8] = static_cast<BYTE>(~(1u << (p & 7)));
        }
    } else if (l.bus16) {
        spare[0] = bad;
        spare[1] = 0xFE;
    } else {
        spare[5] = bad;
    }
}

}  // extern "C"
