// The controller layer's DMA mode: page reads and programs whose data move between the data
// register and pDmaBuffer on the data channel, command words moved into the command buffer
// on the command channel (or written by the processor, with the DMA bit off for that moment,
// when CLKGating_en is set), the erase through the command channel; and two chip commands
// nothing calls (SET FEATURE, READ UNIQUE ID).
//
// The channels, descriptors, the command-word record and the page buffer come from the DMA
// set-up service, which this image leaves empty, so the page loops never come here in it. As
// the rest of the layer, the mode is not reentrant, and a failed wait stops the controller
// before its status is returned.
#include "flash/fmdnand.h"

#include "hal/hal.h"
#include "lib/le.h"
#include "nkservices.h"
#include "soc/ost.h"
#include "soc/soc_log.h"

namespace {

constexpr DWORD kDmaPolls = 200000;
constexpr DWORD kEmptyTurns = 50;
constexpr uint32_t kEmptyTurnsNs = 320;  // 50 turns of an empty loop on the core
constexpr int kLineDmaWait = 876;
constexpr DWORD kUniqueIdWords = 128;
constexpr DWORD kMethodWords = 16;
constexpr DWORD kUniqueIdLength = 32;

void emptyTurns() {
    for (DWORD i = kEmptyTurns; i != 0; --i) asm volatile("");
    hal::spin(kEmptyTurnsNs);
}

DWORD doneMask(const FmdContext* ctx) { return ctx->CS1_en ? NDSR_CS1_CMDD : NDSR_CS0_CMDD; }
DWORD doneOrBadMask(const FmdContext* ctx) {
    return ctx->CS1_en ? (NDSR_CS1_CMDD | NDSR_CS1_BBD) : (NDSR_CS0_CMDD | NDSR_CS0_BBD);
}
DWORD badBlockBit(const FmdContext* ctx) { return ctx->CS1_en ? NDSR_CS1_BBD : NDSR_CS0_BBD; }

void terminate(DWORD channel) {
    DWORD ignored = 0;
    (void)PXA_DMA_TerminateTransfer(channel, &ignored);
}

// A command by the processor with the DMA bit off for that moment, then the awaited event
// (the DMA bit back as it was either way).
DWORD commandByProcessor(FmdContext* ctx, DWORD cmd, DWORD address, DWORD count, DWORD event, DWORD* status) {
    const DWORD old = DfcNandSetDMA(ctx, 0);
    DWORD st = DfcNandSendCommand(ctx, cmd, address, count);
    if (st == DFC_STATUS_SUCCESS) st = DfcNandWaitEvent(ctx, event, status);
    (void)DfcNandSetDMA(ctx, old);
    return st;
}

// After every page read of the chip 0xBA20: the one-byte command 0x34, and its command done.
DWORD command34(FmdContext* ctx) {
    DWORD status = 0, st;
    if (ctx->CLKGating_en) {
        st = commandByProcessor(ctx, DFC_CMD_0x34, DFC_NO_ADDRESS, 0, doneMask(ctx), &status);
    } else {
        st = DfcNandArmCommandDMA(ctx, DFC_CMD_0x34, DFC_NO_ADDRESS, 0);
        if (st) return st;
        (void)PXA_DMA_StartTransfer(ctx->cmdDmaChannel);
        st = DfcNandWaitEvent(ctx, doneMask(ctx), &status);
        terminate(ctx->cmdDmaChannel);
    }
    if (st) DfcNandStop(ctx);
    return st;
}

// The DMA mode needs what its set-up service provides.
bool setUp(const FmdContext* ctx) { return ctx->pSpec && ctx->pDmaBuffer && ctx->pCmdWords; }

// A page command by the processor up to its awaited event (the controller stopped when that
// fails), then the page's data started on the data channel.
DWORD startPageByProcessor(FmdContext* ctx, DWORD cmd, DWORD address, DWORD event, DWORD* status) {
    DWORD st = commandByProcessor(ctx, cmd, address, 1, event, status);
    if (st) {
        DfcNandStop(ctx);
        return st;
    }
    st = DfcNandArmDataDMA(ctx, cmd);
    if (st) return st;
    (void)PXA_DMA_StartTransfer(ctx->dataDmaChannel);
    return DFC_STATUS_SUCCESS;
}

// A page command and its data, both armed and then started on their channels.
DWORD startPageByDma(FmdContext* ctx, DWORD cmd, DWORD address) {
    DWORD st = DfcNandArmCommandDMA(ctx, cmd, address, 1);
    if (st) return st;
    st = DfcNandArmDataDMA(ctx, cmd);
    if (st) return st;
    (void)PXA_DMA_StartTransfer(ctx->cmdDmaChannel);
    (void)PXA_DMA_StartTransfer(ctx->dataDmaChannel);
    return DFC_STATUS_SUCCESS;
}

void terminateBoth(FmdContext* ctx) {
    terminate(ctx->cmdDmaChannel);
    terminate(ctx->dataDmaChannel);
}

// Raw command words, the fourth (when there is one) at its own offset.
void writeWords(FmdContext* ctx, DWORD w0, DWORD w1, DWORD w2) {
    DfcNandWriteReg(ctx, NDCB0, w0);
    DfcNandWriteReg(ctx, NDCB0, w1);
    DfcNandWriteReg(ctx, NDCB0, w2);
}

}  // namespace

extern "C" {

DWORD DfcNandIsErased(const BYTE* buffer, DWORD length) {
    for (DWORD i = 0; i < length; ++i)
        if (buffer[i] != 0xFF) return 0;
    return 1;
}

DWORD DfcNandArmCommandDMA(FmdContext* ctx, DWORD cmd, DWORD address, DWORD count) {
    // Without its set-up there is no record to put the words in.
    if (!ctx->pCmdWords) return DFC_STATUS_FAILURE;
    DWORD w0 = 0, w1 = 0, w2 = 0;
    const DWORD st = DfcNandBuildCommand(ctx, cmd, address, count, &w0, &w1, &w2);
    if (st) return st;
    ctx->pCmdWords[0] = w0;
    ctx->pCmdWords[1] = w1;
    ctx->pCmdWords[2] = w2;
    (void)PXA_DMA_ArmTransfer(ctx->cmdDmaChannel, ctx->cmdDescriptor);
    return DFC_STATUS_SUCCESS;
}

DWORD DfcNandArmDataDMA(FmdContext* ctx, DWORD cmd) {
    const FlashSpec* s = ctx->pSpec;
    DWORD size = 0, pad = 0;
    const DWORD st = DfcNandGetPattern(ctx, cmd, &size, &pad);
    if (st) return st;
    if (cmd == s->cmdProgram) {
        (void)PXA_DMA_UpdateTransferLength(ctx->writeDescriptor, 0, size);
        (void)PXA_DMA_ArmTransfer(ctx->dataDmaChannel, ctx->writeDescriptor);
        return DFC_STATUS_SUCCESS;
    }
    DWORD length;
    if (cmd == s->cmdRead)
        length = size;
    else if (cmd == s->cmdReadId)
        length = s->readIdBytes;
    else if (cmd == s->cmdReadStatus)
        length = 1;
    else if (cmd == DFC_CMD_READ_UNIQUE_ID)
        length = kUniqueIdLength;
    else
        return DFC_STATUS_UNSUPPORTED;
    (void)PXA_DMA_UpdateTransferLength(ctx->readDescriptor, 0, length);
    (void)PXA_DMA_ArmTransfer(ctx->dataDmaChannel, ctx->readDescriptor);
    return DFC_STATUS_SUCCESS;
}

DWORD DfcNandWaitDMA(FmdContext* ctx, DWORD channel) {
    if (ctx->Intr_en) return FMDOAL_WaitForDMA(ctx);
    for (DWORD i = 0; i < kDmaPolls; ++i) {
        if (PXA_DMA_PollingForTransferDone(channel)) return DFC_STATUS_SUCCESS;
        emptyTurns();
    }
    return DFC_STATUS_TIMEOUT;
}

DWORD DfcNandDMARead(FmdContext* ctx, DWORD address) {
    if (!setUp(ctx)) return DFC_STATUS_FAILURE;
    const FlashSpec* s = ctx->pSpec;
    DWORD size = 0, pad = 0;
    DWORD st = DfcNandGetPattern(ctx, s->cmdRead, &size, &pad);
    if (st) return st;
    bool uncorrectable = false;
    if (ctx->CLKGating_en) {
        DWORD status = 0;
        st = startPageByProcessor(ctx, s->cmdRead, address, NDSR_RDDREQ | NDSR_DBERR, &status);
        if (st) return st;
        uncorrectable = (status & NDSR_DBERR) != 0;
        st = DfcNandWaitDMA(ctx, ctx->dataDmaChannel);
        terminate(ctx->dataDmaChannel);
        if (st) {
            PXA_LogErrorAt(FMDNAND_SRC, kLineDmaWait);
            NKDbgPrintfW(u"Wait for DMA done time out");
            DfcNandStop(ctx);
            return st;
        }
        if (s->chipId == DFC_CHIP_BA20) DfcNandStop(ctx);
    } else {
        st = startPageByDma(ctx, s->cmdRead, address);
        if (st) return st;
        st = DfcNandWaitDMA(ctx, ctx->dataDmaChannel);
        terminateBoth(ctx);
        if (st) {
            DfcNandStop(ctx);
            return st;
        }
        uncorrectable = (DfcNandReadReg(ctx, NDSR) & NDSR_DBERR) != 0;
    }
    if (s->chipId == DFC_CHIP_BA20) {
        st = command34(ctx);
        if (st) return st;
    }
    // An uncorrectable page whose data are all 0xFF is an erased page.
    if (uncorrectable && !DfcNandIsErased(ctx->pDmaBuffer, s->pageSize)) return DFC_STATUS_ECC_ERROR;
    return DFC_STATUS_SUCCESS;
}

DWORD DfcNandDMAProgram(FmdContext* ctx, DWORD address) {
    if (!setUp(ctx)) return DFC_STATUS_FAILURE;
    const FlashSpec* s = ctx->pSpec;
    DWORD size = 0, pad = 0;
    DWORD st = DfcNandGetPattern(ctx, s->cmdProgram, &size, &pad);
    if (st) return st;
    DWORD status = 0;
    if (ctx->CLKGating_en) {
        st = startPageByProcessor(ctx, s->cmdProgram, address, NDSR_WRDREQ, &status);
        if (st) return st;
        st = DfcNandWaitEvent(ctx, NDSR_RDY, &status);
        terminate(ctx->dataDmaChannel);
    } else {
        st = startPageByDma(ctx, s->cmdProgram, address);
        if (st) return st;
        st = DfcNandWaitEvent(ctx, NDSR_RDY, &status);
        terminateBoth(ctx);
    }
    if (st) {
        DfcNandStop(ctx);
        return st;
    }
    // The chip's program status came with the ready event; the wait cleared only that.
    const bool bad = (DfcNandReadReg(ctx, NDSR) & badBlockBit(ctx)) != 0;
    if (ctx->CLKGating_en && s->chipId == DFC_CHIP_BA20) DfcNandStop(ctx);
    return bad ? DFC_STATUS_BAD_BLOCK : DFC_STATUS_SUCCESS;
}

DWORD DfcNandDMAEraseOne(FmdContext* ctx, DWORD address) {
    const FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    DWORD st = DfcNandArmCommandDMA(ctx, s->cmdErase, address, 0);
    if (st) return st;
    (void)PXA_DMA_StartTransfer(ctx->cmdDmaChannel);
    DWORD status = 0;
    st = DfcNandWaitEvent(ctx, doneOrBadMask(ctx), &status);
    terminate(ctx->cmdDmaChannel);
    if (st) {
        DfcNandStop(ctx);
        return st;
    }
    return (status & badBlockBit(ctx)) ? DFC_STATUS_BAD_BLOCK : DFC_STATUS_SUCCESS;
}

DWORD DfcNandPIOSetFeature(FmdContext* ctx) {
    NKDbgPrintfW(u"<FMD>DfcNandPIOSetFeature\r\n");
    DfcNandWriteReg(ctx, NDSR, NDSR_CLEAR_ALL);
    DfcNandSetBits(ctx, NDCR, NDCR_ND_RUN);
    DWORD status = 0;
    DWORD st = DfcNandWaitEvent(ctx, NDSR_WRCMDREQ, &status);
    if (st) {
        NKDbgPrintfW(u"Error wait for cmd-req\r\n");
        DfcNandStop(ctx);
        return st;
    }
    writeWords(ctx, 0x902100EF, 0x90, 0);
    DfcNandWriteReg(ctx, NDCB3, 4);
    DfcNandWriteReg(ctx, NDDB, 0);
    st = DfcNandWaitEvent(ctx, NDSR_CS0_CMDD, &status);
    if (st) NKDbgPrintfW(u"Error wait for command completion\r\n");
    DfcNandStop(ctx);
    return st;
}

DWORD PXA_DfcNandReadUniqueID(FmdContext* ctx, BYTE* buffer) {
    const DWORD oldDma = DfcNandSetDMA(ctx, 0);
    const DWORD oldIntr = ctx->Intr_en;
    ctx->Intr_en = 0;
    const DWORD oldEcc = DfcNandSetECC(ctx, 0);
    const FlashSpec* s = ctx->pSpec;

    DWORD size = 0, pad = 0;
    DWORD st = DfcNandGetPattern(ctx, DFC_CMD_READ_UNIQUE_ID, &size, &pad);
    NKDbgPrintfW(u"PXA_DfcNandReadUniqueID :  DfcNandGetPattern:  dataSize=%d, paddingSize=%d\r\n", size, pad);
    DWORD status = 0;
    if (st == DFC_STATUS_SUCCESS) st = DfcNandSendCommand(ctx, s->cmdReadId, DFC_NO_ADDRESS, 0);
    if (st == DFC_STATUS_SUCCESS) st = DfcNandWaitEvent(ctx, NDSR_RDDREQ, &status);
    if (st == DFC_STATUS_SUCCESS) {
        for (DWORD i = 0; i < kUniqueIdWords; ++i) {
            const DWORD w = DfcNandReadReg(ctx, NDDB);
            LeWrite32(buffer + 4 * i, w);
            NKDbgPrintfW(u"r:0x%x\r\n", w);
        }
    } else {
        DfcNandStop(ctx);
    }

    // Six further ways chips answer a unique-ID read, each from a stopped controller.
    struct Words {
        DWORD w0, w1, w2;
        bool fourth;
        DWORD w3;
    };
    struct Method {
        Words first, second;
        bool twice;
    };
    static constexpr Method kMethods[6] = {
        {{0x6100EC, 0, 0, false, 0}, {}, false},
        {{0x106100EC, 0, 0, true, 8}, {}, false},
        {{0x10C100EC, 0, 0, true, 0x40}, {}, false},
        {{0x10C000ED, 0, 0, true, 0x20}, {0x10E000ED, 0, 0, true, 0x20}, true},
        {{0xD000ED, 0, 0, false, 0}, {0xE00000, 0, 0, false, 0}, true},
        {{0x10C100ED, 0x20, 0, true, 0}, {}, false},
    };
    for (DWORD m = 0; m < 6; ++m) {
        NKDbgPrintfW(u"try next method%d:\r\n", m + 1);
        DfcNandWriteReg(ctx, NDSR, NDSR_CLEAR_ALL);
        DfcNandSetBits(ctx, NDCR, NDCR_ND_RUN);
        DWORD ms = 0;
        if (DfcNandWaitEvent(ctx, NDSR_WRCMDREQ, &ms)) {
            NKDbgPrintfW(u"[NAND] err2\r\n");
            DfcNandStop(ctx);
            continue;
        }
        for (DWORD k = 0; k < (kMethods[m].twice ? 2u : 1u); ++k) {
            const Words& w = k ? kMethods[m].second : kMethods[m].first;
            writeWords(ctx, w.w0, w.w1, w.w2);
            if (w.fourth) DfcNandWriteReg(ctx, NDCB3, w.w3);
        }
        if (DfcNandWaitEvent(ctx, NDSR_RDDREQ, &ms)) {
            NKDbgPrintfW(u"[NAND] err1\r\n");
            DfcNandStop(ctx);
            continue;
        }
        for (DWORD i = 0; i < kMethodWords; ++i) {
            const DWORD w = DfcNandReadReg(ctx, NDDB);
            LeWrite32(buffer + 4 * i, w);
            NKDbgPrintfW(u"r:0x%x\r\n", w);
        }
        DfcNandStop(ctx);
    }

    NKDbgPrintfW(u"Flash ReadUniqueID Result:\r\n");
    for (DWORD line = 0; line < 4; ++line) {
        const BYTE* b = buffer + 8 * line;
        NKDbgPrintfW(u"%02x %02x %02x %02x %02x %02x %02x %02x\r\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    }
    (void)DfcNandSetECC(ctx, oldEcc);
    (void)DfcNandSetDMA(ctx, oldDma);
    ctx->Intr_en = oldIntr;
    return st;
}

}  // extern "C"
