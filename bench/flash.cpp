// bench-flash: what the flash media driver costs on the simulated board, in the controller
// model's counts (commands, data-register words, status polls) and bus accesses:
//   - one call of each FMD_* entry on a 2 KB-page chip, and on the 512-byte-page chip;
//   - FMD_Init per chip: the probe and the table load, by chip type.
// Status polls follow the chip's busy times (tR 25 us, tPROG 250 us, tBERS 2.5 ms by default).
// Virtual quantities only; nothing here depends on host speed.
#include <cstdio>
#include <functional>
#include <vector>

#include "flash/fmdnand.h"
#include "platform/kernel.h"
#include "harness/boot.h"
#include "sim/chips/nand_chip.h"
#include "harness/loader_nand.h"
#include "sim/models/dfc.h"

namespace {

// Running totals, so a reading has meaning only as the difference of two snapshots. The snapshot
// function fills the fields by position, so the order here must match its initialiser.
struct Counts {
    uint64_t commands, dataWords, polls, accesses, chipPolls;
};

Counts snapshot(sim::Dfc& d, sim::NandChip& c) {
    return {d.commandsTotal(), d.counters.dataReads + d.counters.dataWrites, d.counters.statusPolls,
            sim::board().busReads + sim::board().busWrites, c.counters.polls};
}

// Expects the earlier snapshot first: the counts are unsigned, so swapped arguments would wrap to
// huge numbers instead of going negative.
void row(const char* what, const Counts& a, const Counts& b) {
    std::printf("  %-36s %3llu commands %5llu data words %4llu status polls %6llu bus accesses\n", what,
                static_cast<unsigned long long>(b.commands - a.commands),
                static_cast<unsigned long long>(b.dataWords - a.dataWords),
                static_cast<unsigned long long>(b.polls - a.polls),
                static_cast<unsigned long long>(b.accesses - a.accesses));
}

// Null means the boot did not complete, and callers must test for it before use. The chip belongs
// to the simulated machine; the caller does not free it.
sim::NandChip* bootWith(const sim::NandType& t) {
    sim::BootOptions o;
    o.board.nandChip = t.name;
    const sim::BootResult r = sim::boot(o);
    if (!r.completed) {
        std::printf("boot failed: %s\n", r.reason.c_str());
        return nullptr;
    }
    return sim::machine().part<sim::NandChip>();
}

// The calls build on each other: FMD_Init comes first, FMD_GetInfo supplies the sizes for the
// buffers and sector numbers, and the erase of block 10 prepares the pages that are then written
// and read.
bool perCall(const char* name) {
    const sim::NandType* t = sim::findNandType(name);
    auto chip = bootWith(*t);
    if (!chip) return false;
    sim::Dfc& d = *sim::board().find<sim::Dfc>();
    std::printf("  chip %s (%u-byte pages, %u-bit bus), one call each:\n", t->name, t->pageSize, t->busWidth);
    // Both snapshots are taken before anything is printed, so the counts cover the call f and
    // nothing else.
    auto measure = [&](const char* what, const std::function<bool()>& f) {
        const Counts a = snapshot(d, *chip);
        const bool ok = f();
        row(what, a, snapshot(d, *chip));
        return ok;
    };
    bool ok = measure("FMD_Init", [] { return FMD_Init(u"bench", nullptr, nullptr) != nullptr; });
    FlashInfo info{};
    ok &= measure("FMD_GetInfo", [&] { return FMD_GetInfo(&info) != FALSE; });
    // First sector of block 10; with 64 sectors per block, for example, this is 640. It must stay
    // in step with the block number erased below.
    const DWORD sector = 10 * info.wSectorsPerBlock;
    std::vector<uint8_t> page(info.wDataBytesPerSector, 0x5A);
    SectorInfo rec{1, 0xFF, 0xFF, 0xFFFF};
    ok &= measure("FMD_EraseBlock", [] { return FMD_EraseBlock(10) != FALSE; });
    ok &= measure("FMD_WriteSector (data and record)", [&] { return FMD_WriteSector(sector, page.data(), &rec, 1) != FALSE; });
    // Each write takes a new sector of the erased block, so no page is programmed twice without an
    // erase.
    ok &= measure("FMD_WriteSector (record only)", [&] { return FMD_WriteSector(sector + 1, nullptr, &rec, 1) != FALSE; });
    ok &= measure("FMD_ReadSector (data and record)", [&] { return FMD_ReadSector(sector, page.data(), &rec, 1) != FALSE; });
    ok &= measure("FMD_ReadSector (data only)", [&] { return FMD_ReadSector(sector, page.data(), nullptr, 1) != FALSE; });
    ok &= measure("FMD_ReadSector (record only)", [&] { return FMD_ReadSector(sector, nullptr, &rec, 1) != FALSE; });
    ok &= measure("FMD_GetBlockStatus", [] { return FMD_GetBlockStatus(10) == 0; });
    // Marks block 11, not 10, because the writes further down still use block 10.
    ok &= measure("FMD_SetBlockStatus (reserved)", [] { return FMD_SetBlockStatus(11, BLOCK_STATUS_RESERVED) != FALSE; });
    // The write to this sector is meant to fail, so the lambda below counts FALSE as the expected
    // answer.
    chip->failProgram(sector + 2);
    measure("FMD_WriteSector (failing: 3 tries)", [&] { return FMD_WriteSector(sector + 2, page.data(), nullptr, 1) == FALSE; });
    sim::NandChip::Busy slow;
    // 1000000 ns is the 1 ms of the label; the other busy times keep the defaults of Busy.
    slow.program = 1000000;
    chip->setBusy(slow);
    ok &= measure("FMD_WriteSector (program takes 1 ms)", [&] { return FMD_WriteSector(sector + 3, page.data(), nullptr, 1) != FALSE; });
    if (!ok) std::printf("  (a call failed)\n");
    return ok;
}

}  // namespace

int main() {
    std::printf("bench-flash\n");
    bool ok = perCall("2CDC");
    // The &= operator does not short-circuit, so the second chip is measured even when the first
    // one had a failure.
    ok &= perCall("EC46");
    std::printf("  FMD_Init by chip (probe rows tried, then the table load):\n");
    for (const sim::NandType& t : sim::nandTypes()) {
        auto chip = bootWith(t);
        if (!chip) return 1;
        sim::Dfc& d = *sim::board().find<sim::Dfc>();
        // Drops what the boot logged, so that the row count below sees only the lines of this
        // FMD_Init.
        kern::clearLog();
        const Counts a = snapshot(d, *chip);
        const bool init = FMD_Init(u"bench", nullptr, nullptr) != nullptr;
        const Counts b = snapshot(d, *chip);
        int rows = 0;
        // With a start position of 0, rfind matches only at the beginning of the line, and each
        // match adds 1. The count depends on the driver's log text: if that prefix changes, the
        // count drops to 0 without an error.
        for (auto& l : kern::logLines()) rows += l.rfind("PXA_Platform_DfcNandProbe: typeInfo[", 0) == 0;
        char what[48];
        std::snprintf(what, sizeof what, "%s: %d rows%s", t.name, rows, init ? "" : " (failed)");
        row(what, a, b);
        ok &= init;
    }
    return ok ? 0 : 1;
}
