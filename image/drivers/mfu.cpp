// The Ethernet controller's polled driver. Registers through the HAL at the context's
// register base; the descriptors and frame buffers are uncached memory the controller's DMA
// shares, reached through the HAL as well. No lock: the suspend hooks run with the kernel
// stopped, and the two busy words keep MFU_Send and MFU_Receive apart.
#include "drivers/mfu.h"

#include "drivers/cpld_board.h"
#include "hal/hal.h"
#include "lib/address.h"
#include "lib/bytes.h"
#include "nkservices.h"
#include "soc/clk.h"
#include "soc/ost.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"

namespace {

// Drives one Ethernet port by polling, with its whole state in a single static context. The port's
// owner fills in the register base and the two memory areas, MFU_InitRings builds the descriptor
// rings, MFU_Init finds the PHY and enables reception, and MFU_Send and MFU_Receive then each walk
// their own ring one slot at a time. Bit 31 of a descriptor's command word decides who may touch
// it, so that word is written last whenever a slot goes to the DMA. Around a suspend,
// MFU_PreSuspend saves the controller's three descriptor pointers and MFU_PostResume brings the
// unit up again and reloads them.
constexpr DWORD SMI_READ = 0x04000000;
constexpr DWORD SMI_VALID = 1u << 27;
constexpr DWORD SMI_BUSY = 1u << 28;
constexpr DWORD kSmiWaits = 10;
// Ten waits of 200 us bound one management-interface access to about 2 ms of waiting.
constexpr DWORD kSmiWaitUs = 200;
constexpr DWORD kResetReads = 1000;
constexpr DWORD kStopWaits = 2000;
constexpr DWORD kBusyWaits = 10;
constexpr DWORD kBusyWaitUs = 10;
constexpr DWORD BMCR = 0, BMSR = 1, PHYID1 = 2, PHYID2 = 3;
constexpr DWORD BMCR_RESET = 0x8000;
// Two bits that MFU_Stop sets together and then reads back until both have cleared.
constexpr DWORD kSdmaAbort = 0x80008000u;
constexpr DWORD kSdmaRxEnable = 0x80;
constexpr DWORD kSdmaTxStart = 0x800000;
constexpr DWORD kRxMinCount = 6;  // padding and FCS around an empty frame

// MFU_Send, MFU_Receive, MFU_Init and MFU_PostResume work on this instance directly; the other
// functions take a context pointer.
MFU_CONTEXT s_ctx;

// PHY 31, register 2 gives 0x001F0000 | 0x00400000 = 0x005F0000, and 0x045F0000 with SMI_READ
// added. Both arguments must stay below 32: a larger one spills into the field above it.
DWORD command(DWORD phy, DWORD reg) { return (phy & 0xFF) << 16 | (reg & 0xFF) << 21; }

// Descriptors are addressed by their virtual address plus an MFU_DESC_ offset. The 16-bit forms
// exist because the received count (offset 4) and the size (offset 6) share one 32-bit word, so
// either can change without disturbing the other.
DWORD descRead32(DWORD desc, DWORD field) { return hal::read32(desc + field); }
void descWrite32(DWORD desc, DWORD field, DWORD v) { hal::write32(desc + field, v); }
DWORD descRead16(DWORD desc, DWORD field) { return hal::read16(desc + field); }
void descWrite16(DWORD desc, DWORD field, DWORD v) { hal::write16(desc + field, static_cast<uint16_t>(v)); }

// Waits while a busy word is set, kBusyWaits waits of kBusyWaitUs at most.
bool waitIdle() {
    for (DWORD n = 0; g_MfuTxBusy || g_MfuRxBusy; ++n) {
        if (n == kBusyWaits) return false;
        PXA_OST_DelayUs(kBusyWaitUs);
    }
    return true;
}

}  // namespace

extern "C" {

// Stays null until MFU_PreSuspend runs, even when s_ctx is already in use, so null does not mean
// that the port is idle.
MFU_CONTEXT* g_pMfuContext = nullptr;
DWORD g_MfuTxBusy = 0;
DWORD g_MfuRxBusy = 0;

void MFU_GetContext(MFU_CONTEXT** out) { *out = &s_ctx; }

// Also wipes the register base, the area addresses and the saved pointers, so the owner has to
// fill them in again before any register access.
DWORD MFU_ClearContext() {
    FillBytes(&s_ctx, 0, sizeof s_ctx);
    return 1;
}

DWORD MFU_ReadReg(const MFU_CONTEXT* ctx, DWORD offset) { return hal::read32(ctx->regBase + offset); }
void MFU_WriteReg(const MFU_CONTEXT* ctx, DWORD offset, DWORD value) { hal::write32(ctx->regBase + offset, value); }

// The register packs one 5-bit address per port: port 1 is read from bits 5-9, so a register value
// of 0x3E0 gives 31.
BYTE MFU_GetPhyAddr(const MFU_CONTEXT* ctx) {
    return static_cast<BYTE>((MFU_ReadReg(ctx, MFU_PHY_ADDR) >> (5 * ctx->port)) & 0x1F);
}

// Replaces only this port's 5-bit field and writes the other ports' fields back as read. Port 3
// and up is refused with MFU_TIMEOUT, which doubles as the bad-argument code.
DWORD MFU_SetPhyAddr(const MFU_CONTEXT* ctx, DWORD address) {
    if (ctx->port >= 3) return MFU_TIMEOUT;
    const DWORD shift = 5 * ctx->port;
    const DWORD v = MFU_ReadReg(ctx, MFU_PHY_ADDR);
    MFU_WriteReg(ctx, MFU_PHY_ADDR, (v & ~(0x1Fu << shift)) | ((address & 0x1F) << shift));
    return MFU_OK;
}

// One counter of waits serves both phases: the interface going idle and the data arriving.
DWORD MFU_SmiRead(const MFU_CONTEXT* ctx, DWORD phy, DWORD reg, DWORD* value) {
    DWORD waits = 0;
    for (;;) {
        const DWORD v = MFU_ReadReg(ctx, MFU_SMI);
        if (!(v & SMI_BUSY)) break;
        // The budget is tested after the register read, so the interface gets one last look after
        // the tenth wait.
        if (waits == kSmiWaits) {
            NKDbgPrintfW(u"pxa168 PHY busy timeout, port %d, val=0x%x\r\n", ctx->port, v);
            return MFU_TIMEOUT;
        }
        PXA_OST_DelayUs(kSmiWaitUs);
        ++waits;
    }
    MFU_WriteReg(ctx, MFU_SMI, command(phy, reg) | SMI_READ);
    for (;;) {
        const DWORD v = MFU_ReadReg(ctx, MFU_SMI);
        if (v & SMI_VALID) {
            *value = v & 0xFFFF;
            return MFU_OK;
        }
        // Waits spent on a busy interface are already counted here, so a slow start leaves less
        // time for the data. On a time-out *value keeps whatever the caller had in it.
        if (waits == kSmiWaits) return MFU_TIMEOUT;
        PXA_OST_DelayUs(kSmiWaitUs);
        ++waits;
    }
}

// The frame is handed over; its completion is not awaited (the next command waits for it).
DWORD MFU_SmiWrite(const MFU_CONTEXT* ctx, DWORD phy, DWORD reg, DWORD value) {
    for (DWORD waits = 0; MFU_ReadReg(ctx, MFU_SMI) & SMI_BUSY; ++waits) {
        if (waits == kSmiWaits) {
            NKDbgPrintfW(u"pxa168 PHY busy timeout, port %d\n", ctx->port);
            return MFU_TIMEOUT;
        }
        PXA_OST_DelayUs(kSmiWaitUs);
    }
    MFU_WriteReg(ctx, MFU_SMI, command(phy, reg) | (value & 0xFFFF));
    return MFU_OK;
}

// Sets the reset bit on top of the current control value, then polls until the PHY clears the bit
// itself. A failed read counts as "not finished yet" and is retried. With 1000 polls that can each
// wait about 2 ms, a dead interface can hold the caller for about two seconds.
DWORD MFU_PhyReset(const MFU_CONTEXT* ctx) {
    const DWORD phy = MFU_GetPhyAddr(ctx);
    DWORD bmcr = 0;
    if (MFU_SmiRead(ctx, phy, BMCR, &bmcr) != MFU_OK) return MFU_TIMEOUT;
    if (MFU_SmiWrite(ctx, phy, BMCR, bmcr | BMCR_RESET) != MFU_OK) return MFU_TIMEOUT;
    for (DWORD i = 0; i < kResetReads; ++i) {
        PXA_OST_DelayUs(1);
        if (MFU_SmiRead(ctx, phy, BMCR, &bmcr) == MFU_OK && !(bmcr & BMCR_RESET)) return MFU_OK;
    }
    return MFU_TIMEOUT;
}

// All three registers are read even after a failure, so the log shows each one that did not
// answer. The ID registers only have to be readable; their values are not compared with anything.
DWORD MFU_PhyDetect(const MFU_CONTEXT* ctx) {
    const DWORD phy = MFU_GetPhyAddr(ctx);
    bool ok = true;
    DWORD v = 0;
    if (MFU_SmiRead(ctx, phy, BMSR, &v) != MFU_OK) {
        NKDbgPrintfW(u"PXA168 MFU: read MII_BMSR failed \r\n");
        // An all-zero or all-one status is what an absent PHY typically reads as, so a read that
        // completed is still rejected on those values.
        ok = false;
    } else if (v == 0 || v == 0xFFFF) {
        NKDbgPrintfW(u"PXA168 MFU: MII_STATUS = 0x%x \r\n", v);
        ok = false;
    }
    if (MFU_SmiRead(ctx, phy, PHYID1, &v) != MFU_OK) {
        NKDbgPrintfW(u"PXA168 MFU: read MII_PHYSID1 failed \r\n");
        ok = false;
    }
    if (MFU_SmiRead(ctx, phy, PHYID2, &v) != MFU_OK) {
        NKDbgPrintfW(u"PXA168 MFU: read MII_PHYSID2 failed \r\n");
        ok = false;
    }
    return ok ? MFU_OK : MFU_NO_PHY;
}

// Interrupts are masked before the causes are cleared, so none is raised while the port shuts
// down. The configuration registers are rewritten only once the DMA has gone idle; if that takes
// more than 2000 waits of 1 us, they keep their old contents and MFU_TIMEOUT comes back.
DWORD MFU_Stop(const MFU_CONTEXT* ctx) {
    MFU_WriteReg(ctx, MFU_INT_MASK, 0);
    MFU_WriteReg(ctx, MFU_INT_CAUSE, 0);
    MFU_WriteReg(ctx, MFU_INT_W_CLEAR, 0);
    MFU_WriteReg(ctx, MFU_SDMA_CMD, kSdmaAbort);
    for (DWORD waits = 0; MFU_ReadReg(ctx, MFU_SDMA_CMD) & kSdmaAbort; ++waits) {
        if (waits == kStopWaits) {
            NKDbgPrintfW(u"PXA168 MFU: enter Idle timeout \r\n");
            return MFU_TIMEOUT;
        }
        PXA_OST_DelayUs(1);
    }
    MFU_WriteReg(ctx, MFU_SDMA_CONFIG, 0x32F0);
    MFU_WriteReg(ctx, MFU_PORT_CONFIG, 0x1000);
    MFU_WriteReg(ctx, MFU_PORT_CONFIG_EXT, 0x10204038);
    return MFU_OK;
}

// The descriptor pointers must be loaded before this, because the last write lets the receive DMA
// start fetching descriptors. The port configuration is read back and extended, so the 0x1000 left
// by MFU_Stop becomes 0x1081.
void MFU_Enable(const MFU_CONTEXT* ctx) {
    MFU_WriteReg(ctx, MFU_INT_CAUSE, 0);
    MFU_WriteReg(ctx, MFU_INT_MASK, 0x101);
    MFU_WriteReg(ctx, MFU_PORT_CONFIG, MFU_ReadReg(ctx, MFU_PORT_CONFIG) | 0x81);
    MFU_WriteReg(ctx, MFU_SDMA_CMD, MFU_ReadReg(ctx, MFU_SDMA_CMD) | kSdmaRxEnable);
}

// Takes its values from the saved fields, which either MFU_InitRings (start of both rings) or
// MFU_PreSuspend (where the controller stood) has filled.
void MFU_LoadDescPointers(const MFU_CONTEXT* ctx) {
    MFU_WriteReg(ctx, MFU_CUR_TX_DESC, ctx->savedTx);
    MFU_WriteReg(ctx, MFU_CUR_RX_DESC, ctx->savedCurRx);
    MFU_WriteReg(ctx, MFU_FIRST_RX_DESC, ctx->savedFirstRx);
}

// Needs the register base and both areas filled in. Every address is kept twice where both sides
// use it: virtual for the CPU, physical for what the DMA reads, namely the buffer and next fields.
DWORD MFU_InitRings(MFU_CONTEXT* ctx) {
    ctx->txIndex = ctx->rxIndex = 0;
    for (DWORD i = 0; i < MFU_RING_SLOTS; ++i) {
        ctx->txDescVa[i] = ctx->descAreaVa + MFU_DESC_BYTES * i;
        ctx->txDescPa[i] = ctx->descAreaPa + MFU_DESC_BYTES * i;
        // Receive slots follow the 16 transmit slots in both areas. Slot 3 has its transmit
        // descriptor at +48 and its receive descriptor at +304, its transmit buffer at +6144 and
        // its receive buffer at +38912.
        ctx->rxDescVa[i] = ctx->descAreaVa + MFU_DESC_BYTES * (MFU_RING_SLOTS + i);
        ctx->rxDescPa[i] = ctx->descAreaPa + MFU_DESC_BYTES * (MFU_RING_SLOTS + i);
        ctx->txBufVa[i] = ctx->bufAreaVa + MFU_BUFFER_BYTES * i;
        ctx->rxBufVa[i] = ctx->bufAreaVa + MFU_BUFFER_BYTES * (MFU_RING_SLOTS + i);
    }
    for (DWORD i = 0; i < MFU_RING_SLOTS; ++i) {
        // Slot 15 links back to slot 0, which closes the ring.
        const DWORD next = (i + 1) % MFU_RING_SLOTS;
        const DWORD tx = ctx->txDescVa[i];
        // A zero command leaves the slot with the CPU, so the transmitter finds nothing to send
        // until MFU_Send fills it.
        descWrite32(tx, MFU_DESC_CMD, 0);
        descWrite32(tx, MFU_DESC_RX_COUNT, 0);  // the unused half-word and the byte count
        descWrite32(tx, MFU_DESC_BUFFER, ctx->bufAreaPa + MFU_BUFFER_BYTES * i);
        descWrite32(tx, MFU_DESC_NEXT, ctx->txDescPa[next]);
        const DWORD rx = ctx->rxDescVa[i];
        descWrite16(rx, MFU_DESC_RX_COUNT, 0);
        descWrite16(rx, MFU_DESC_SIZE, MFU_RX_BUFFER_SIZE);
        descWrite32(rx, MFU_DESC_BUFFER, ctx->bufAreaPa + MFU_BUFFER_BYTES * (MFU_RING_SLOTS + i));
        descWrite32(rx, MFU_DESC_NEXT, ctx->rxDescPa[next]);
        // Written last: this hands the slot to the DMA, which must already find its size, buffer
        // and link in place.
        descWrite32(rx, MFU_DESC_CMD, MFU_RX_COMMAND);
    }
    ctx->savedFirstRx = ctx->savedCurRx = ctx->rxDescPa[0];
    ctx->savedTx = ctx->txDescPa[0];
    MFU_LoadDescPointers(ctx);
    return MFU_OK;
}

DWORD MFU_Send(const BYTE* data, DWORD length) {
    MFU_CONTEXT* ctx = &s_ctx;
    if (!waitIdle()) {
        NKDbgPrintfW(u"TX: TX is busy and wait for 80 us.\r\n");
        return MFU_TX_BUSY;
    }
    g_MfuTxBusy = 1;
    const DWORD slot = ctx->txIndex;
    const DWORD desc = ctx->txDescVa[slot];
    // The slot should have been sent since the previous lap of the ring. If the DMA still owns it,
    // the registers are dumped and the slot is taken back, so the new frame replaces the old one.
    if (descRead32(desc, MFU_DESC_CMD) & MFU_DESC_OWNED) {
        NKDbgPrintfW(u"TX: TX DMA owner bit is not cleared.\r\n");
        MFU_DumpRegs(ctx);
        descWrite32(desc, MFU_DESC_CMD, descRead32(desc, MFU_DESC_CMD) & ~MFU_DESC_OWNED);
    }
    // A length of exactly 2048 is refused as well; the largest accepted frame is 2047 bytes. The
    // busy word has to be released on this path too, or every later call would time out.
    if (length >= MFU_BUFFER_BYTES) {
        NKDbgPrintfW(u"TX: package size is larger than 0x800. \r\n");
        g_MfuTxBusy = 0;
        return MFU_TIMEOUT;
    }
    // The count and the bytes go in before the descriptor is handed to the DMA: a
    // transmitter still walking the ring takes the descriptor the moment it is owned.
    descWrite16(desc, MFU_DESC_SIZE, length);
    const DWORD buf = ctx->txBufVa[slot];
    for (DWORD i = 0; i < length; ++i) hal::write8(buf + i, data[i]);
    descWrite32(desc, MFU_DESC_CMD, MFU_TX_COMMAND);
    ctx->txIndex = static_cast<BYTE>((slot + 1) % MFU_RING_SLOTS);
    // The start bit is OR-ed in so that the receive enable bit in the same register stays set.
    MFU_WriteReg(ctx, MFU_SDMA_CMD, MFU_ReadReg(ctx, MFU_SDMA_CMD) | kSdmaTxStart);
    g_MfuTxBusy = 0;
    return MFU_OK;
}

DWORD MFU_Receive(BYTE* buffer, DWORD* length) {
    MFU_CONTEXT* ctx = &s_ctx;
    *length = 0;
    if (!waitIdle()) {
        NKDbgPrintfW(u"RX: RX is timeout\r\n");
        return MFU_RX_BUSY;
    }
    g_MfuRxBusy = 1;
    const DWORD slot = ctx->rxIndex;
    const DWORD desc = ctx->rxDescVa[slot];
    // An owned slot is still waiting for a frame. The index does not move, so the next call looks
    // at the same slot.
    if (descRead32(desc, MFU_DESC_CMD) & MFU_DESC_OWNED) {
        g_MfuRxBusy = 0;
        return MFU_NO_FRAME;
    }
    // The count comes from the DMA: only lengths its buffer can hold are copied; anything
    // else (below the padding and FCS, or beyond the buffer) is dropped with its descriptor
    // recycled, so a bad count neither underflows nor overruns the caller's buffer.
    const DWORD count = descRead16(desc, MFU_DESC_RX_COUNT);
    // A count of 70 delivers 64 bytes, the maximum of 1536 delivers 1530, and a count of 6 is a
    // successful receive with *length 0.
    const bool deliver = count >= kRxMinCount && count <= MFU_RX_BUFFER_SIZE;
    if (deliver) {
        const DWORD n = count - kRxMinCount;
        // The frame starts after 2 bytes of padding; the 4-byte FCS at its end is left out through
        // n.
        const DWORD buf = ctx->rxBufVa[slot] + 2;
        for (DWORD i = 0; i < n; ++i) buffer[i] = hal::read8(buf + i);
        *length = n;
    }
    // Only after the copy may the DMA have the slot back, since it can overwrite the buffer from
    // then on.
    descWrite32(desc, MFU_DESC_CMD, MFU_RX_COMMAND);
    ctx->rxIndex = static_cast<BYTE>((slot + 1) % MFU_RING_SLOTS);
    if (ctx->keepCause == 0) {
        const DWORD cause = MFU_ReadReg(ctx, MFU_INT_CAUSE);
        // Zero bits acknowledge and one bits leave a cause alone: for a cause of 0x101 the write
        // is 0xFFFFFEFE. A cause that arrives between the read and the write therefore stays
        // pending.
        if (cause != 0) MFU_WriteReg(ctx, MFU_INT_CAUSE, ~cause);
    }
    g_MfuRxBusy = 0;
    // A dropped frame looks like an empty ring to the caller, but the index has moved on, so the
    // next call examines the following slot.
    return deliver ? MFU_OK : MFU_NO_FRAME;
}

// Returns 1 for success and 0 for failure, unlike the MFU_ status codes. It builds no rings:
// MFU_InitRings must have loaded the descriptor pointers before reception is enabled here. Without
// a PHY the port is not enabled.
DWORD MFU_Init() {
    MFU_CONTEXT* ctx = &s_ctx;
    ctx->txIndex = ctx->rxIndex = 0;
    (void)MFU_SetPhyAddr(ctx, MFU_PHY_ADDRESS);
    (void)MFU_Stop(ctx);
    MFU_DumpPhy(ctx);
    PXA_OST_DelayUs(30000);
    bool found = false;
    // After the first 30 ms the PHY gets up to three tries, each preceded by 10 ms.
    for (int i = 0; i < 3 && !found; ++i) {
        PXA_OST_DelayUs(10000);
        found = MFU_PhyDetect(ctx) == MFU_OK;
    }
    if (!found) {
        NKDbgPrintfW(u"PXA168 10/100 init failed \r\n");
        MFU_DumpPhy(ctx);
        return 0;
    }
    (void)MFU_PhyReset(ctx);
    NKDbgPrintfW(u"PXA168 10/100 reset is done \r\n");
    NKDbgPrintfW(u"PXA168_MFU: Port Started \r\n");
    MFU_Enable(ctx);
    return 1;
}

void MFU_DumpRegs(const MFU_CONTEXT* ctx) {
    constexpr DWORD kFirst[] = {MFU_PHY_ADDR, MFU_SMI};
    for (DWORD off : kFirst)
        NKDbgPrintfW(u"offset: 0x%x, value: 0x%x\r\n", off, MFU_ReadReg(ctx, off));
    // Steps through every 32-bit offset from 0x400 to 0x4E4, 58 in all, and not just the registers
    // that have names.
    for (DWORD off = MFU_PORT_CONFIG; off <= MFU_CUR_TX_DESC; off += 4)
        NKDbgPrintfW(u"offset: 0x%x, value: 0x%x\r\n", off, MFU_ReadReg(ctx, off));
}

// The PHY address is taken from the controller, so MFU_SetPhyAddr has to come first. A failed read
// is printed and the loop goes on.
void MFU_DumpPhy(const MFU_CONTEXT* ctx) {
    constexpr BYTE kRegs[] = {0, 1, 2, 3, 4, 5, 6, 16, 17, 18, 26, 27, 28, 29, 30, 31};
    NKDbgPrintfW(u"[MFU:PHY] Dumping Registers\r\n");
    const DWORD phy = MFU_GetPhyAddr(ctx);
    for (BYTE reg : kRegs) {
        DWORD v = 0;
        if (MFU_SmiRead(ctx, phy, reg, &v) == MFU_OK)
            NKDbgPrintfW(u"[MFU:PHY] Reg %d = 0x%x\r\n", reg, v);
        else
            NKDbgPrintfW(u"[MFU:PHY] Reg %d = read failed\r\n", reg);
    }
}

// The Ethernet unit's clock/reset register in the PMUA: bit 0 releases its bus side, bit 3
// clocks it.
constexpr DWORD kPmuaMfuCrcPa = 0xD42828FC;
constexpr DWORD kMfuBusClockBits = 0x09;

void MFU_PreSuspend() {
    // The first call starts from a zeroed context and looks up the register base; later calls keep
    // what is there.
    if (!g_pMfuContext) {
        (void)MFU_ClearContext();
        g_pMfuContext = &s_ctx;
        s_ctx.regBase = RTCTX_GetUserRegister(RTCTX_MFU, 0);
    }
    MFU_CONTEXT* ctx = g_pMfuContext;
    // An unclocked controller does not answer, and a port whose clock is off is not running:
    // its registers are read only while the PMUA clocks the unit's bus side.
    const DWORD mfuClock = AddressOf(OALPAtoVA(kPmuaMfuCrcPa, FALSE));
    // A clock register that cannot be mapped is treated like a stopped clock: the port counts as
    // not running and the resume hook will leave it alone.
    if (!mfuClock || (hal::read32(mfuClock) & kMfuBusClockBits) != kMfuBusClockBits) {
        ctx->savedFirstRx = 0;
        ctx->wasRunning = 0;
        return;
    }
    ctx->savedFirstRx = MFU_ReadReg(ctx, MFU_FIRST_RX_DESC);
    // A zero pointer means that no receive ring was ever loaded, so there is nothing to restore.
    if (ctx->savedFirstRx == 0) {
        ctx->wasRunning = 0;
        return;
    }
    ctx->wasRunning = 1;
    ctx->savedCurRx = MFU_ReadReg(ctx, MFU_CUR_RX_DESC);
    ctx->savedTx = MFU_ReadReg(ctx, MFU_CUR_TX_DESC);
}

// Does nothing unless the suspend hook found a running port. The order matters: pads and clock
// come first because the controller does not answer without its clock, and the descriptor pointers
// are reloaded before MFU_Enable starts the receiver.
void MFU_PostResume() {
    MFU_CONTEXT* ctx = &s_ctx;
    if (ctx->wasRunning != 1) return;
    ctx->port = 0;
    (void)PMX_ActivateGroup(PMX_GROUP_ETHERNET, TRUE);
    // The Ethernet clock domain is reset and its clock reprogrammed and released.
    PXA_FunctionDomainReset(PXA_PMUA_MFU_CRC);
    PXA_ClockChange(PXA_PMUA_MFU_CRC, 0, 7, 1);
    OALCpldClearOutput3();
    (void)MFU_SetPhyAddr(ctx, MFU_PHY_ADDRESS);
    (void)MFU_Stop(ctx);
    // Detection and reset failures do not stop the resume; the rings are restored and the port is
    // enabled all the same.
    if (MFU_PhyDetect(ctx) != MFU_OK) NKDbgPrintfW(u"PXA168 10/100 PHY detect failed \r\n");
    (void)MFU_PhyReset(ctx);
    MFU_LoadDescPointers(ctx);
    MFU_Enable(ctx);
}

DWORD MFU_Nop() { return 0; }

}  // extern "C"
