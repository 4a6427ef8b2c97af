// bench-dma: one NAND page read and one page program with its record, by PIO and by
// DMA (with the command words on the command channel, and with CLKGating_en by the
// processor), on a 2 KB-page chip and on the 512-byte-page chip: CPU bus accesses, the
// controller's data-register words (the processor's or the DMA controller's), its status
// polls, the DMA library's polls, words the DMA controller moved, and virtual time.
// Virtual quantities only.
#include <cstdio>
#include <vector>

#include "flash/fmdnand.h"
#include "harness/boot.h"
#include "platform/dma_driver.h"
#include "sim/chips/nand_chip.h"
#include "sim/models/dfc.h"
#include "sim/models/dma.h"

namespace {

struct Counts {
    uint64_t accesses, dataWords, statusPolls, dmaPolls, dmaWords, ns;
};

Counts snapshot() {
    sim::Board& b = sim::board();
    sim::Dfc& d = *b.find<sim::Dfc>();
    return {b.busReads + b.busWrites, d.counters.dataReads + d.counters.dataWrites, d.counters.statusPolls,
            dmalib::calls().polls, b.find<sim::Dma>()->counters.wordsMoved, b.clock.now()};
}

void row(const char* what, const Counts& a, const Counts& b, DWORD status) {
    std::printf("  %-30s %6llu accesses %5llu data words %4llu status polls %4llu DMA polls %5llu DMA words %9llu ns%s\n",
                what, static_cast<unsigned long long>(b.accesses - a.accesses),
                static_cast<unsigned long long>(b.dataWords - a.dataWords),
                static_cast<unsigned long long>(b.statusPolls - a.statusPolls),
                static_cast<unsigned long long>(b.dmaPolls - a.dmaPolls),
                static_cast<unsigned long long>(b.dmaWords - a.dmaWords), static_cast<unsigned long long>(b.ns - a.ns),
                status ? " FAILED" : "");
}

bool perChip(const char* name) {
    sim::BootOptions o;
    o.board.nandChip = name;
    const sim::BootResult r = sim::boot(o);
    if (!r.completed || !FMD_Init(u"bench", nullptr, nullptr)) {
        std::printf("boot failed: %s\n", r.reason.c_str());
        return false;
    }
    FmdContext* ctx = &g_FmdContext;
    const FlashSpec& s = *ctx->pSpec;
    std::printf("  chip %s (%u-byte pages), one page each:\n", name, s.pageSize);
    const dmalib::NandDma nd = dmalib::setUpNandDma(0x00900000, 4, 5);
    ctx->cmdDmaChannel = nd.cmdChannel;
    ctx->dataDmaChannel = nd.dataChannel;
    ctx->readDescriptor = nd.readDescriptor;
    ctx->writeDescriptor = nd.writeDescriptor;
    ctx->cmdDescriptor = nd.cmdDescriptor;
    ctx->pCmdWords = reinterpret_cast<DWORD*>(nd.cmdWords);
    ctx->pDmaBuffer = reinterpret_cast<BYTE*>(nd.buffer);

    std::vector<uint8_t> page(s.pageSize, 0x5A), back(s.pageSize);
    SectorInfo info{0x01020304, 0xFF, 0xFF, 0xFFFF}, got{};
    const DWORD sector = 200 * s.pagesPerBlock;
    bool ok = true;
    struct Mode {
        const char* program;
        const char* read;
        DWORD dma, gating;
    };
    const Mode modes[] = {{"program, PIO", "read, PIO", 0, 0},
                          {"program, DMA", "read, DMA", 1, 0},
                          {"program, DMA with CLKGating", "read, DMA with CLKGating", 1, 1}};
    DWORD failed = 0;
    for (DWORD m = 0; m < 3; ++m) {
        DfcNandSetDMA(ctx, modes[m].dma);
        ctx->CLKGating_en = modes[m].gating;
        Counts a = snapshot();
        DWORD st = DfcNandWriteSectors(ctx, sector + m, page.data(), &info, 1, &failed);
        row(modes[m].program, a, snapshot(), st);
        ok &= st == 0;
        a = snapshot();
        st = DfcNandReadSectors(ctx, sector + m, back.data(), &got, 1, &failed);
        row(modes[m].read, a, snapshot(), st);
        ok &= st == 0 && back == page;
    }
    DfcNandSetDMA(ctx, 0);
    return ok;
}

}  // namespace

int main() {
    std::printf("bench-dma: NAND page transfers, PIO against DMA\n");
    const bool ok = perChip("2CDC") && perChip("EC46");
    return ok ? 0 : 1;
}
