// The SD/MMC host driver: polled commands on the SoC's SD host controllers, card
// identification, 4-bit bus set-up and verified block reads, and the block device of a slot.
//
// Controller registers (32-bit accesses from the controller's base):
//   0x04 block size (bits 0-15) and count (16-31)   0x08 argument
//   0x0C transfer mode (0-15) and command (16-31), written as one word: writing it issues
//   0x10 response word 0                             0x20 buffer data port
//   0x24 present state: bit 0 command line busy, bit 1 data line busy, bit 11 read buffer ready
//   0x28 host control: bit 1 4-bit bus; 0xF40 bus power on at 3.3 V
//   0x2C clock control: bit 0 internal clock on, bit 1 stable, bit 2 card clock on, bits 8-15
//        divider, 16-19 data time-out; bits 24/25/26 reset all / command line / data line
//   0x30 interrupt status, write one to clear: bit 0 command complete, bit 1 transfer
//        complete, bit 15 any error, bit 16 command time-out, bit 24 auto-CMD12 error
//   0x34/0x38 status and signal enables            0x3C auto-CMD12 error status
#include "monitor/sdmmc.h"

#include "hal/hal.h"
#include "lib/le.h"
#include "monitor/forth_internal.h"
#include "monitor/volumes.h"
#include "oal/timer.h"
#include "soc/clk.h"
#include "soc/ost.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"

namespace {

constexpr DWORD R_BLOCK = 0x04;
constexpr DWORD R_ARGUMENT = 0x08;
constexpr DWORD R_COMMAND = 0x0C;
constexpr DWORD R_RESPONSE0 = 0x10;
constexpr DWORD R_DATA = 0x20;
constexpr DWORD R_STATE = 0x24;
constexpr DWORD R_HOST = 0x28;
constexpr DWORD R_CLOCK = 0x2C;
constexpr DWORD R_STATUS = 0x30;
constexpr DWORD R_STATUS_ENABLE = 0x34;
constexpr DWORD R_SIGNAL_ENABLE = 0x38;
constexpr DWORD R_AUTO_CMD12 = 0x3C;

constexpr DWORD STATE_CMD_BUSY = 0x1;
constexpr DWORD STATE_DAT_BUSY = 0x2;
constexpr DWORD STATE_READ_READY = 0x800;
constexpr DWORD HOST_4BIT = 0x2;
constexpr DWORD HOST_POWER_ON = 0xF40;
constexpr DWORD CLOCK_STABLE = 0x2;
constexpr DWORD CLOCK_RESET_ALL = 0x01000000;
constexpr DWORD CLOCK_RESET_LINES = 0x060E0000;  // command and data line, time-out kept at 0xE
constexpr DWORD STATUS_CMD_DONE = 0x1;
constexpr DWORD STATUS_XFER_DONE = 0x2;
constexpr DWORD STATUS_ERROR = 0x8000;
constexpr DWORD STATUS_AUTO_CMD12_ERROR = 0x01000000;
constexpr DWORD STATUS_CLEAR = 0xFFFF7FCD;  // every bit but transfer complete, the buffer bits and the summary

constexpr DWORD kCommandMs = 250;
constexpr DWORD kClockStableMs = 20;
constexpr DWORD kAttempts = 5;      // CMD17 tries per copy of a block
constexpr DWORD kCompareRounds = 5;  // pairs of copies read before a block is given up
constexpr DWORD kOpCondTries = 5000;
constexpr DWORD kOcrReady = 0x80000000;
constexpr DWORD kOcrHighCapacity = 0x40000000;
constexpr DWORD kBlockBytes = 512;

constexpr DWORD kSlotBase[4] = {SDH_SLOT1_VA, SDH_SLOT2_VA, SDH_SLOT3_VA, SDH_SLOT4_VA};
// PMUA clock/reset registers written for a slot (both of its controller's slots).
constexpr DWORD kSlotPmua[4][2] = {{0x54, 0x58}, {0x54, 0x58}, {0xE0, 0xE4}, {0xE0, 0xE4}};

alignas(4) constinit BYTE g_scratch[kBlockBytes] = {};

DWORD rd(DWORD c, DWORD off) { return hal::read32(c + off); }
void wr(DWORD c, DWORD off, DWORD v) { hal::write32(c + off, v); }
bool past(DWORD deadline) { return static_cast<LONG>(MonTickMs() - deadline) > 0; }

DWORD responseType(DWORD index) {
    switch (index) {
        case 2:
        case 9:
            return 1;  // 136 bits
        case 1:
        case 3:
        case 6:
        case 8:
        case 13:
        case 16:
        case 17:
        case 18:
        case 41:
        case 55:
            return 2;  // 48 bits
        case 7:
        case 12:
            return 3;  // 48 bits with busy
        default:
            return 0;
    }
}

DWORD settingOf(MonitorSdhcIndex i) { return g_ForthSdhcTable[i].value.u; }

// The first steps of both identifications: the controller reset, the data time-out, the
// identification clock, every status and signal enabled, bus power on, 512-byte blocks.
bool startController(ForthContext* ctx, DWORD c) {
    hal::modify32(c + R_CLOCK, 0, CLOCK_RESET_ALL);
    wr(c, R_CLOCK, (rd(c, R_CLOCK) & ~0x000F0000u) | 0x000E0000u);
    if (!MMC_SetClock(c, 0x80)) {
        // Without a stable internal clock no card can be reached.
        ForthPrint(ctx, "Clock not stable!\n");
        return false;
    }
    wr(c, R_STATUS_ENABLE, 0xFFFFFFFF);
    wr(c, R_SIGNAL_ENABLE, 0xFFFFFFFF);
    hal::modify32(c + R_HOST, 0, HOST_POWER_ON);
    wr(c, R_BLOCK, kBlockBytes);
    return true;
}

bool command(ForthContext* ctx, DWORD c, DWORD index, DWORD argument) {
    return MMC_SendCommand(ctx, c, index, argument, 0, nullptr) != 0;
}
DWORD response(DWORD c) { return rd(c, R_RESPONSE0); }

// ACMD41 until the card reports its power-up done in OCR bit 31.
bool sendOpCond(ForthContext* ctx, DWORD c, DWORD argument, DWORD* ocr) {
    for (DWORD tries = 0; tries < kOpCondTries; ++tries) {
        PXA_OST_DelayUs(200);
        if (!command(ctx, c, 55, 0) || !command(ctx, c, 41, argument)) return false;
        *ocr = response(c);
        // Bit 31 is the card's ready flag: a busy card may report other bits besides the
        // voltage window (its capacity flag among them), so the whole word says nothing.
        if (*ocr & kOcrReady) return true;
    }
    ForthPrint(ctx, "Card still busy\n");
    return false;
}

bool readCopy(ForthContext* ctx, DWORD c, DWORD address, BYTE* buffer, bool blockLengthEach) {
    for (DWORD i = 0; i < kAttempts; ++i) {
        if (blockLengthEach) command(ctx, c, 16, kBlockBytes);
        if (MMC_SendCommand(ctx, c, 17, address, 1, buffer)) return true;
    }
    return false;
}

// One block read twice and compared; a difference reads it again.
bool readVerified(ForthContext* ctx, DWORD c, DWORD address, BYTE* dest, bool blockLengthEach) {
    for (DWORD round = 0; round < kCompareRounds; ++round) {
        if (!readCopy(ctx, c, address, g_scratch, blockLengthEach)) return false;
        if (!readCopy(ctx, c, address, dest, blockLengthEach)) return false;
        DWORD i = 0;
        while (i < kBlockBytes && LeRead32(dest + i) == LeRead32(g_scratch + i)) i += 4;
        if (i == kBlockBytes) return true;
        ForthPrint(ctx, "Err[0x%x]: 0x%x != 0x%x\r\n", ForthToCell(dest + i), LeRead32(dest + i),
                   LeRead32(g_scratch + i));
    }
    // Copies that keep differing: the block cannot be read reliably.
    return false;
}

DWORD blockAddress(DWORD slot, DWORD block) { return g_SdHighCapacity[slot - 1] ? block : block * kBlockBytes; }
DWORD blockStep(DWORD slot) { return g_SdHighCapacity[slot - 1] ? 1 : kBlockBytes; }

void slotInit(ForthContext* ctx, DWORD slot) {
    const DWORD c = kSlotBase[slot - 1];
    PMX_ActivateGroup(PMX_GROUP_MMC1 + slot - 1, TRUE);
    PXA_FunctionDomainReset(PXA_PMUA_SDH0_CRC + INT32(slot) - 1);
    const DWORD pmua = RTCTX_GetUserRegister(RTCTX_PMUA, 0);
    hal::write32(pmua + kSlotPmua[slot - 1][0], 0x1B);
    hal::write32(pmua + kSlotPmua[slot - 1][1], 0x1B);
    g_SdHighCapacity[slot - 1] = 0;
    PXA_OST_DelayMs(20);
    if (MMC_Init(ctx, c)) {
        ForthPrint(ctx, "MMC found\n");
        g_SdSlotReady[slot - 1] = 1;
    } else if (SD_Init(ctx, c, slot)) {
        ForthPrint(ctx, "SD found\n");
        g_SdSlotReady[slot - 1] = 1;
    } else {
        ForthPrint(ctx, "No card found\n");
        g_SdSlotReady[slot - 1] = 0;
    }
}

}  // namespace

extern "C" {

constinit DWORD g_SdClockDivider = 0;
constinit DWORD g_SdHighCapacity[4] = {};
constinit DWORD g_SdSlotReady[4] = {};
constinit DWORD g_MmcNextRca = 1;
constinit DWORD g_MmcSelectedRca = 0xFF;

DWORD MonTickMs() { return OEMGetTickCount(); }

DWORD MMC_SetClock(DWORD c, DWORD divider) {
    wr(c, R_CLOCK, divider << 8 | 0xE0004);
    wr(c, R_CLOCK, divider << 8 | 0xE0005);
    g_SdClockDivider = divider;
    // The internal clock is stable within microseconds; one that never is would hold the
    // monitor here for ever.
    const DWORD deadline = MonTickMs() + kClockStableMs;
    while (!(rd(c, R_CLOCK) & CLOCK_STABLE))
        if (past(deadline)) return 0;
    return 1;
}

DWORD MMC_SendCommand(ForthContext* ctx, DWORD c, DWORD index, DWORD argument, DWORD count, BYTE* buffer) {
    const bool read = index == 17 || index == 18;
    if (g_SdClockDivider == 0x80) PXA_OST_DelayMs(2);
    if (rd(c, R_STATE) & STATE_READ_READY) {
        ForthPrint(ctx, "Clear Input FIFO!!!!\r\n");
        while (rd(c, R_STATE) & STATE_READ_READY) (void)rd(c, R_DATA);
    }
    const DWORD type = responseType(index);
    DWORD deadline = MonTickMs() + kCommandMs;
    const DWORD line = read ? STATE_DAT_BUSY : STATE_CMD_BUSY;
    while (rd(c, R_STATE) & line)
        if (past(deadline)) return 0;
    DWORD word = (index & 0x3F) << 24 | type << 16 | 0x80000;
    if (read) word |= 0x200012;
    if (count > 1) word |= 0x24;
    wr(c, R_STATUS, STATUS_CLEAR);
    wr(c, R_BLOCK, count << 16 | kBlockBytes);
    wr(c, R_ARGUMENT, argument);
    wr(c, R_COMMAND, word);
    deadline = MonTickMs() + kCommandMs;
    for (;;) {
        const DWORD s = rd(c, R_STATUS);
        // Only the bits just read are cleared: one the controller sets between the read and
        // this write (the command completing) must not be wiped unseen.
        wr(c, R_STATUS, s & STATUS_CLEAR);
        if (s & STATUS_CMD_DONE) {
            deadline = MonTickMs() + kCommandMs;
            if (!read) return 1;
        }
        if (read && count > 0 && (rd(c, R_STATE) & STATE_READ_READY)) {
            for (DWORD i = 0; i < kBlockBytes / 4; ++i, buffer += 4) LeWrite32(buffer, rd(c, R_DATA));
            --count;
            if (count == 0 && (rd(c, R_STATE) & STATE_READ_READY)) ForthPrint(ctx, "data?\r\n");
            deadline = MonTickMs() + kCommandMs;
        }
        if ((s & STATUS_XFER_DONE) && read && count == 0) return 1;
        if (s & STATUS_ERROR) {
            hal::modify32(c + R_CLOCK, 0, CLOCK_RESET_LINES);
            if (s & STATUS_AUTO_CMD12_ERROR) {
                ForthPrint(ctx, "AutoCmd 0x%x Error Int 0x%x\n", rd(c, R_AUTO_CMD12), s);
                wr(c, R_AUTO_CMD12, 0xFFFFFFFF);
                wr(c, R_STATUS, STATUS_CLEAR);
            } else {
                if ((s >> 16) == 1) {
                    ForthPrint(ctx, ".");
                } else {
                    ForthPrint(ctx, "Error Int 0x%x (0x%x)\n", s, s >> 16);
                }
                wr(c, R_STATUS, STATUS_CLEAR);
                while (rd(c, R_STATE) & STATE_READ_READY) (void)rd(c, R_DATA);
            }
            return 0;
        }
        if (past(deadline)) return 0;
    }
}

DWORD MMC_Identify(ForthContext* ctx, DWORD c) {
    bool answered = false;
    for (DWORD i = 0; i < 4 && !answered; ++i) answered = command(ctx, c, 1, 0x00380000);
    if (!answered) return 0;
    for (DWORD i = 0; i < 9; ++i) {
        PXA_OST_DelayUs(10000);
        if (!command(ctx, c, 1, response(c))) return 0;
        if (response(c) & kOcrReady) break;
    }
    // Each card that answers ALL_SEND_CID gets the next address, from 2 on.
    g_MmcNextRca = 2;
    while (command(ctx, c, 2, 0) && command(ctx, c, 3, g_MmcNextRca << 16)) ++g_MmcNextRca;
    if (g_MmcNextRca == 2) return 0;
    g_MmcSelectedRca = 0xFF;
    for (DWORD r = 2; r < g_MmcNextRca; ++r)
        if (command(ctx, c, 9, r << 16)) {
            g_MmcSelectedRca = r;
            break;
        }
    if (g_MmcSelectedRca == 0xFF) return 0;
    return command(ctx, c, 4, g_MmcSelectedRca << 16) ? 1 : 0;
}

DWORD MMC_Init(ForthContext* ctx, DWORD c) {
    if (!startController(ctx, c)) return 0;
    command(ctx, c, 0, 0);
    PXA_OST_DelayMs(20);
    if (!MMC_Identify(ctx, c)) return 0;
    MMC_Select(ctx, c, g_MmcSelectedRca << 16);
    MMC_SetClock(c, settingOf(MONITOR_SDHC_CLK));
    return 1;
}

DWORD MMC_Select(ForthContext* ctx, DWORD c, DWORD argument) {
    return command(ctx, c, 9, argument) && command(ctx, c, 7, argument) ? 1 : 0;
}

DWORD SD_Init(ForthContext* ctx, DWORD c, DWORD slot) {
    if (slot < 1 || slot > 4 || !startController(ctx, c)) return 0;
    PXA_OST_DelayUs(1000);
    command(ctx, c, 0, 0);
    bool ok = false;
    DWORD ocr = 0, card = 0;
    if (command(ctx, c, 8, 0x1AA)) {
        if (response(c) != 0x1AA) {
            ForthPrint(ctx, "Incomp. voltage\n");
        } else if (sendOpCond(ctx, c, 0x40100000, &ocr)) {
            ok = true;
            if (ocr & kOcrHighCapacity) {
                g_SdHighCapacity[slot - 1] = 1;
                ForthPrint(ctx, "High Capacity card\n");
            }
        }
    } else {
        ok = sendOpCond(ctx, c, 0x00100000, &ocr);
    }
    // A card that does not give its identity or take an address is not usable.
    if (ok) ok = command(ctx, c, 2, 0) && command(ctx, c, 3, 0);
    if (ok) card = response(c);
    // Nor is one that cannot be selected.
    if (ok) ok = MMC_Select(ctx, c, card) != 0;
    if (settingOf(MONITOR_SDHC_4BIT)) SD_SetBusWidth4(ctx, c, ok ? card : 0xFF);
    MMC_SetClock(c, settingOf(MONITOR_SDHC_CLK));
    return ok ? 1 : 0;
}

DWORD SD_SetBusWidth4(ForthContext* ctx, DWORD c, DWORD argument) {
    if (!command(ctx, c, 55, argument)) ForthPrint(ctx, "Failed APP_CMD\n");
    hal::modify32(c + R_HOST, 0, HOST_4BIT);
    if (command(ctx, c, 6, 2)) return 1;
    hal::modify32(c + R_HOST, HOST_4BIT, 0);
    ForthPrint(ctx, "Error: SET_BUS_WIDTH 4\n");
    return 0;
}

DWORD MMC_Read(ForthContext* ctx, DWORD c, DWORD slot, DWORD block, BYTE* buffer) {
    if (slot < 1 || slot > 4) return 0;
    command(ctx, c, 16, kBlockBytes);
    return readVerified(ctx, c, blockAddress(slot, block), buffer, false) ? 1 : 0;
}

DWORD MMC_Read_Multiple(ForthContext* ctx, DWORD c, DWORD slot, DWORD first, BYTE* buffer, DWORD count) {
    if (slot < 1 || slot > 4) return 0;
    DWORD address = blockAddress(slot, first);
    for (DWORD i = 0; i < count; ++i, address += blockStep(slot), buffer += kBlockBytes)
        if (!readVerified(ctx, c, address, buffer, true)) return 0;
    return 1;
}

void MMC_SlotDevice(ForthContext* ctx, ForthEntry*) {
    const DWORD slot = ForthPop(ctx);
    const DWORD op = ForthPop(ctx);
    if (slot < 1 || slot > 4) return;
    if (op == FORTH_OP_INIT) {
        slotInit(ctx, slot);
    } else if (op == FORTH_OP_INB) {
        BYTE* buffer = ForthPtr<BYTE>(ForthPop(ctx));
        const DWORD first = ForthPop(ctx);
        const DWORD count = ForthPop(ctx);
        const DWORD c = kSlotBase[slot - 1];
        bool ok = false;
        if (g_SdSlotReady[slot - 1])
            ok = (count == 1 ? MMC_Read(ctx, c, slot, first, buffer) : MMC_Read_Multiple(ctx, c, slot, first, buffer, count)) != 0;
        // A slot without a card, or a read that failed, leaves the buffer as it was.
        if (!ok) MonitorBlockReadFailed();
    }
}

void MMC_Slot2Device(ForthContext* ctx, ForthEntry* entry) {
    ForthPush(ctx, 2);
    MMC_SlotDevice(ctx, entry);
}

void MMC_Slot4Device(ForthContext* ctx, ForthEntry* entry) {
    ForthPush(ctx, 4);
    MMC_SlotDevice(ctx, entry);
}

void ForthMmcWord(ForthContext* ctx, ForthEntry*) {
    // Not bound to a slot in this image: the op and its arguments are taken and nothing is
    // read (which the sector reader reports as a failed read).
    const DWORD op = ForthPop(ctx);
    if (op == FORTH_OP_INB || op == FORTH_OP_OUTB) {
        ForthPop(ctx);
        ForthPop(ctx);
        ForthPop(ctx);
    }
    if (op == FORTH_OP_INB) MonitorBlockReadFailed();
}

}  // extern "C"
