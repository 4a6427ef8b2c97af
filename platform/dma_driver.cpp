/*
 * Drives the DMA controller through register accesses on the simulated board's bus and prepares
 * descriptors in DRAM for flash transfers. The set-up writes the descriptors and ties the request
 * lines to their channels. A transfer then gets its length, is armed with a descriptor, started,
 * polled and terminated. Arming has to precede the start, which sets the run bit and passes no
 * address. The call counters are shared by all of this and advance before arguments are checked,
 * so refused calls count too.
 */
#include "platform/dma_driver.h"

#include "oal_types.h"
#include "sim/board.h"
#include "sim/stop.h"

namespace {

constexpr uint32_t kDmaPa = 0xD4000000;
constexpr unsigned kChannels = 32;
constexpr uint32_t RUN = 1u << 31, EVENTS = 0x1F, STOPPED = 0x8;
constexpr uint32_t DFC_NDDB_PA = 0xD4283040, DFC_NDCB0_PA = 0xD4283048;
constexpr uint32_t INCSRC = 1u << 31, INCTRG = 1u << 30, FLOWSRC = 1u << 29, FLOWTRG = 1u << 28;
constexpr uint32_t BURST8 = 1u << 16, BURST32 = 3u << 16, WIDTH32 = 3u << 14;
constexpr uint32_t STOP = 1, MAPVLD = 0x80;
constexpr uint32_t kLenMask = 0x1FFF;

uint32_t dcsr(unsigned c) { return kDmaPa + 4 * c; }
uint32_t ddadr(unsigned c) { return kDmaPa + 0x200 + 16 * c; }
uint32_t drcmr(unsigned line) { return kDmaPa + (line < 64 ? 0x100 + 4 * line : 0x1100 + 4 * (line - 64)); }

uint32_t readReg(uint32_t pa) { return sim::board().busRead(pa, 4); }
void writeReg(uint32_t pa, uint32_t v) { sim::board().busWrite(pa, v, 4); }

bool translate(uint32_t va, uint32_t& pa) { return sim::board().translate(va, pa); }

}  // namespace

namespace dmalib {

Calls& calls() {
    static Calls c;
    return c;
}

// Throws a Fault stop for an unmapped address, where PXA_DMA_ArmTransfer returns 1 instead.
uint32_t physical(uint32_t va) {
    uint32_t pa = 0;
    if (!translate(va, pa)) throw sim::Stop(sim::Stop::Kind::Fault, "DMA library: no mapping for a descriptor");
    return pa;
}

void writeDescriptor(uint32_t va, uint32_t next, uint32_t source, uint32_t target, uint32_t command) {
    sim::Board& b = sim::board();
    b.cpuWrite(va, next, 4);
    b.cpuWrite(va + 4, source, 4);
    b.cpuWrite(va + 8, target, 4);
    b.cpuWrite(va + 12, command, 4);
}

NandDma setUpNandDma(uint32_t pa, unsigned dataChannel, unsigned cmdChannel) {
    const uint32_t va = 0xA0000000 + pa;  // DRAM's uncached view
    NandDma d{cmdChannel, dataChannel, va + 0x10, va + 0x20, va, va + 0x40, va + 0x100};
    writeDescriptor(d.cmdDescriptor, STOP, pa + 0x40, DFC_NDCB0_PA, INCSRC | FLOWTRG | BURST8 | WIDTH32 | 12);
    // The read and write descriptors start with length 0, so PXA_DMA_UpdateTransferLength has to
    // fill it in before a start. The command descriptor above has its fixed 12 bytes, three words.
    writeDescriptor(d.readDescriptor, STOP, DFC_NDDB_PA, pa + 0x100, INCTRG | FLOWSRC | BURST32 | WIDTH32);
    writeDescriptor(d.writeDescriptor, STOP, pa + 0x100, DFC_NDDB_PA, INCSRC | FLOWTRG | BURST32 | WIDTH32);
    writeReg(drcmr(97), MAPVLD | dataChannel);
    writeReg(drcmr(99), MAPVLD | cmdChannel);
    return d;
}

}  // namespace dmalib

extern "C" {

DWORD PXA_DMA_ArmTransfer(DWORD channel, DWORD descriptor) {
    ++dmalib::calls().arm;
    uint32_t pa = 0;
    if (channel >= kChannels || !translate(descriptor, pa)) return 1;
    writeReg(dcsr(channel), EVENTS);  // stopped, events and interrupt request cleared
    writeReg(ddadr(channel), pa & ~0xFu);
    return 0;
}

DWORD PXA_DMA_UpdateTransferLength(DWORD descriptor, DWORD index, DWORD length) {
    ++dmalib::calls().length;
    // The command is the fourth word of a 16-byte descriptor: index 1 gives descriptor + 16 + 12 =
    // descriptor + 28.
    const uint32_t at = descriptor + 16 * index + 12;
    sim::Board& b = sim::board();
    // The flags above the 13 length bits are kept. The largest length is 8191; 8192 would be
    // stored as 0.
    b.cpuWrite(at, (b.cpuRead(at, 4) & ~kLenMask) | (length & kLenMask), 4);
    return 0;
}

DWORD PXA_DMA_StartTransfer(DWORD channel) {
    ++dmalib::calls().start;
    if (channel >= kChannels) return 1;
    writeReg(dcsr(channel), RUN);
    return 0;
}

// Does not wait: the caller repeats it. A bad channel looks the same as an unfinished one, so the
// caller's loop needs its own limit.
BOOL PXA_DMA_PollingForTransferDone(DWORD channel) {
    ++dmalib::calls().polls;
    if (channel >= kChannels) return FALSE;
    const uint32_t s = readReg(dcsr(channel));
    return (s & STOPPED) && !(s & RUN) ? TRUE : FALSE;
}

DWORD PXA_DMA_TerminateTransfer(DWORD channel, DWORD* status) {
    ++dmalib::calls().terminate;
    if (channel >= kChannels) return 1;
    // The status is read before the write below, which clears the events the caller wants to see.
    const uint32_t s = readReg(dcsr(channel));
    if (status) *status = s;
    writeReg(dcsr(channel), EVENTS);
    return 0;
}

}  // extern "C"
