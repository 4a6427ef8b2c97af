// What a process keeps from one machine for the next: the loader's provisioning of a new
// NAND chip put back instead of done again, the memory files of machines that went, and the
// image's fresh statics. Each must leave exactly what doing the work anew leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/image_test.h"
#include "harness/loader_nand.h"
#include "oal/intr.h"
#include "sim/chips/nand_chip.h"
#include "sim/image_segment.h"
#include "sim/models/dfc.h"

namespace {

// Everything of the board a provisioning decides, as the boot's end finds it.
struct AfterBoot {
    std::shared_ptr<const sim::NandChip::Contents> contents;
    sim::NandChip::Counters chipCounts;
    uint64_t readyAt = 0, seed = 0, now = 0, flashOps = 0, guestErrors = 0;
    bool lastFailed = false;
    sim::Dfc::Snapshot dfc;
    uint64_t dfcReads = 0, dfcWrites = 0;
    std::vector<std::string> log;
};

AfterBoot bootAndRecord(const char* chip, bool bootVolume, bool reuse) {
    sim::BootOptions o;
    o.board.nandChip = chip;
    o.loader.bootVolume = bootVolume;
    o.loader.nand.reuseKept = reuse;
    const sim::BootResult r = sim::boot(o);
    EXPECT_TRUE(r.completed) << r.reason;
    AfterBoot a;
    sim::NandChip& c = *sim::machine().part<sim::NandChip>();
    a.contents = c.contents();
    a.chipCounts = c.counters;
    a.readyAt = c.readyAt();
    a.seed = c.seed();
    a.lastFailed = c.lastFailed();
    a.now = sim::board().clock.now();
    a.flashOps = sim::machine().powerCut.operations;
    a.guestErrors = sim::board().guestErrorCount;
    sim::Dfc& d = *sim::board().find<sim::Dfc>();
    a.dfc = d.snapshot();
    a.dfcReads = d.reads;
    a.dfcWrites = d.writes;
    a.log = kern::logLines();
    return a;
}

void expectSame(const AfterBoot& got, const AfterBoot& want, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(got.contents->pages == want.contents->pages) << "pages with their code states";
    EXPECT_EQ(got.contents->bad, want.contents->bad) << "bad blocks";
    EXPECT_EQ(std::memcmp(&got.chipCounts, &want.chipCounts, sizeof got.chipCounts), 0) << "chip counters";
    EXPECT_EQ(got.readyAt, want.readyAt);
    EXPECT_EQ(got.seed, want.seed);
    EXPECT_EQ(got.lastFailed, want.lastFailed);
    EXPECT_EQ(got.now, want.now) << "virtual time";
    EXPECT_EQ(got.flashOps, want.flashOps) << "flash operations counted for the power cut";
    EXPECT_EQ(got.guestErrors, want.guestErrors);
    EXPECT_TRUE(got.dfc == want.dfc) << "controller state";
    EXPECT_EQ(got.dfcReads, want.dfcReads);
    EXPECT_EQ(got.dfcWrites, want.dfcWrites);
    EXPECT_EQ(got.log, want.log);
}

TEST(KeptProvisioning, PuttingBackAProvisioningLeavesWhatDoingItLeaves) {
    struct Case {
        const char* chip;
        bool bootVolume;
    };
    for (const Case c : {Case{"2CDC", true}, Case{"2CDC", false}, Case{"EC46", true}}) {
        const std::string what = std::string(c.chip) + (c.bootVolume ? " with" : " without") + " the boot volume";
        sim::forgetKeptProvisionings();
        const sim::KeptProvisionings k0 = sim::keptProvisionings();
        const AfterBoot done = bootAndRecord(c.chip, c.bootVolume, false);
        EXPECT_EQ(sim::keptProvisionings().kept, k0.kept) << what << ": nothing kept when asked not to";
        const AfterBoot first = bootAndRecord(c.chip, c.bootVolume, true);
        EXPECT_EQ(sim::keptProvisionings().kept, k0.kept + 1) << what;
        EXPECT_EQ(sim::keptProvisionings().reused, k0.reused) << what;
        const AfterBoot putBack = bootAndRecord(c.chip, c.bootVolume, true);
        EXPECT_EQ(sim::keptProvisionings().reused, k0.reused + 1) << what;
        expectSame(first, done, what + ", kept");
        expectSame(putBack, done, what + ", put back");
    }
}

TEST(KeptProvisioning, AnotherLoaderPageIsProvisionedAnew) {
    sim::forgetKeptProvisionings();
    const sim::KeptProvisionings k0 = sim::keptProvisionings();
    bootAndRecord("2CDC", true, true);
    std::vector<uint8_t> page = qtest::factoryPage();
    page[0x7F0] ^= 0x5A;  // a byte of the page the configuration block copies
    sim::BootOptions o;
    o.loader.bspArgs = page;
    sim::boot(o);
    EXPECT_EQ(sim::keptProvisionings().reused, k0.reused);
    EXPECT_EQ(sim::keptProvisionings().kept, k0.kept + 2);
    const sim::NandChip& chip = *sim::machine().part<sim::NandChip>();
    const std::vector<uint8_t> stored = chip.page(sim::loaderConfigBlock(chip.type()) * chip.type().pagesPerBlock);
    EXPECT_EQ(stored[0x7F0], page[0x7F0]);
}

// A machine's memory files are given to the next machine zeroed: a few pages written in
// place, many by giving the pages back.
TEST(MemoryFiles, TheNextMachineReadsZeroWhereTheLastOneWrote) {
    for (const uint32_t spread : {3u, 40u}) {  // megabytes written: zeroed in place, given back
        sim::Machine& a = sim::createMachine();
        const int fd = a.dram.fd();
        const auto at = [](uint32_t mb) { return (mb << 20) + 4096 * (mb % 7); };
        for (uint32_t mb = 0; mb < spread; ++mb) std::memset(a.dram.host() + at(mb), 0xA5, 1u << 20);
        std::memset(a.sram.host(), 0x5A, a.sram.bytes());
        // The files kept from earlier machines are given out first: the next machines take
        // them in turn until this one's comes round.
        bool reused = false;
        for (int n = 0; n < 8 && !reused; ++n) {
            sim::Machine& b = sim::createMachine();
            reused = b.dram.fd() == fd;
            for (uint32_t mb = 0; mb < spread; ++mb)
                for (uint32_t i = 0; i < (1u << 20); i += 256)
                    ASSERT_EQ(b.dram.host()[at(mb) + i], 0) << spread << " MB written, at " << at(mb) + i;
            for (uint32_t i = 0; i < b.sram.bytes(); ++i) ASSERT_EQ(b.sram.host()[i], 0) << "SRAM at " << i;
        }
        EXPECT_TRUE(reused) << "the memory file never went to a next machine";
    }
}

// Fresh statics start from the pristine segment each time, whatever the image wrote into
// the last copy (the copy is private: a write never reaches the pristine one).
TEST(FreshStatics, EveryReloadStartsFromThePristineSegment) {
    sim::reloadImageInPlace();
    auto* table = reinterpret_cast<uint8_t*>(&g_oalSysIntrTable);
    const std::vector<uint8_t> pristine(table, table + sizeof g_oalSysIntrTable);
    for (const uint8_t fill : {0xA5, 0x00, 0x3C}) {
        std::memset(table, fill, sizeof g_oalSysIntrTable);
        sim::reloadImageInPlace();
        EXPECT_TRUE(std::equal(pristine.begin(), pristine.end(), table)) << "after a fill of " << int(fill);
    }
}

}  // namespace
