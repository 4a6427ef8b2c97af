// The bad-block relocation table against the chip model: loading the newest copy from block 0,
// lookups, choosing replacements (with failing replacement blocks), writing new copies, the
// limits of the pool, of the table and of the copy slots, reset and rescan, and the relocation
// entry points of the FMD interface.
#include <initializer_list>
#include <optional>

#include "flash_fixture.h"
#include "lib/le.h"

namespace {

using flashtest::Flash;
using Pairs = std::vector<std::pair<WORD, WORD>>;

// Builds a page as a copy lies on the chip: magic at byte 0, count at 2, then from byte 4 four
// bytes per pair, bad block first and replacement second, little-endian. The rest stays 0xFF like
// erased flash. Passing `count` makes the header disagree with `pairs`: a count of 40 with one
// pair leaves 39 pairs that read 0xFFFF, 0xFFFF. The pairs must fit in `pageBytes`; nothing checks
// it.
std::vector<uint8_t> tableImage(const Pairs& pairs, std::optional<WORD> count = {}, uint32_t pageBytes = 2112) {
    std::vector<uint8_t> p(pageBytes, 0xFF);
    LeWrite16(p.data(), RELOC_MAGIC);
    LeWrite16(p.data() + 2, count ? *count : static_cast<WORD>(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        LeWrite16(p.data() + 4 + 4 * i, pairs[i].first);
        LeWrite16(p.data() + 6 + 4 * i, pairs[i].second);
    }
    return p;
}

// Reads the pairs the driver holds in RAM. The loop is bounded by RELOC_MAX_PAIRS as well as by
// the stored count, so a wrong count cannot run it past the table. The magic is not looked at.
Pairs ramPairs(FmdContext* c) {
    Pairs v;
    const DWORD n = LeRead16(c->relocTable + 2);
    for (DWORD i = 0; i < n && i < RELOC_MAX_PAIRS; ++i)
        v.emplace_back(LeRead16(c->relocTable + 4 + 4 * i), LeRead16(c->relocTable + 6 + 4 * i));
    return v;
}

// Replaces only the table in RAM. The slot and the copies in block 0 stay as they were, so a test
// can pose any table without writing the chip; the next FMD_Init would load the chip's copy again.
void setRam(FmdContext* c, const Pairs& pairs) {
    const auto img = tableImage(pairs);
    std::memcpy(c->relocTable, img.data(), RELOC_TABLE_BYTES);
}

// Returns no pairs both for a page without the magic and for a valid empty table. A test that must
// tell the two apart has to check the magic itself, as the reset test does.
Pairs tableOnPage(sim::NandChip& chip, uint32_t page) {
    const auto p = chip.page(page);
    Pairs v;
    if (LeRead16(p.data()) != RELOC_MAGIC) return v;
    const WORD n = LeRead16(p.data() + 2);
    for (WORD i = 0; i < n; ++i) v.emplace_back(LeRead16(p.data() + 4 + 4 * i), LeRead16(p.data() + 6 + 4 * i));
    return v;
}

// Pads with the pairs that erased bytes decode to, which is what a load yields when the header
// counts more pairs than tableImage was given.
Pairs filled(Pairs p, size_t n) {
    while (p.size() < n) p.emplace_back(0xFFFF, 0xFFFF);
    return p;
}

// ---- Load ---------------------------------------------------------------------------------

struct Copy {
    // Pages count from the start of the chip, and since copies live in block 0 this is also the
    // page within the block.
    uint32_t page;
    Pairs pairs;
    // Overrides the count in the header when set; otherwise the count is the number of pairs.
    std::optional<WORD> count;
};
struct LoadCase {
    const char* what;
    const char* chip;
    std::vector<Copy> copies;  // replace what the loader wrote to block 0
    int uncorrectablePage;     // -1: none
    // When set, FMD_Init is expected to stop the machine instead of returning, and `slot` and
    // `ram` are not compared.
    bool halts;
    uint32_t slot;
    Pairs ram;
};
class LoadTable : public Flash, public ::testing::WithParamInterface<LoadCase> {};

// Lays out block 0 by hand, runs FMD_Init and compares the slot and table it settles on. Copies
// grow downwards from the top page, so the newest is the lowest page of an unbroken run.
TEST_P(LoadTable, FindsTheNewestCopyOrHalts) {
    const LoadCase& c = GetParam();
    boot(c.chip);
    const uint32_t top = chip->type().pagesPerBlock - 1;
    // The loader has put its own table on the top page. Left there, it would turn the cases that
    // expect a halt for lack of a top copy into good loads.
    chip->erasePageRaw(top);
    for (const Copy& cp : c.copies) chip->pokePage(cp.page, tableImage(cp.pairs, cp.count), sim::PageEcc::Valid);
    // Set after the pages are poked and for every read, so that a repeated read of the page cannot
    // succeed either.
    if (c.uncorrectablePage >= 0) chip->uncorrectableReads(static_cast<uint32_t>(c.uncorrectablePage), sim::NandChip::kAlways);
    void* ret = nullptr;
    // A halt ends the run inside FMD_Init, so `ret` stays null in that case; runToStop hands
    // control back to the test with the kind of stop.
    const sim::BootResult r = sim::runToStop([&] { ret = FMD_Init(u"test", nullptr, nullptr); });
    if (c.halts) {
        EXPECT_EQ(r.kind, sim::Stop::Kind::Halt);
        EXPECT_TRUE(kern::logHas(flashtest::errorLine(FMD_SRC, 285, "[FMD]: Failed to find Relocation Table.")));
        return;
    }
    ASSERT_EQ(ret, &g_FmdContext) << r.reason;
    EXPECT_EQ(ctx()->slot, c.slot);
    EXPECT_EQ(ramPairs(ctx()), c.ram);
}

// kB is kA plus one pair, so the loaded pairs show which of two copies was taken.
const Pairs kA{{5, 2047}};
const Pairs kB{{5, 2047}, {9, 2046}};
// The count limit is the smaller of the pool and 127. The 20DA chip has a pool of 40, so a count
// of 40 loads and 41 does not; the 2CD3 chip has a pool of 163, yet 128 is refused. With copies on
// 63 and 61 only, the blank page 62 ends the scan and slot 63 is current. On 32-page blocks the
// run starts at page 31.
INSTANTIATE_TEST_SUITE_P(
    Copies, LoadTable,
    ::testing::Values(LoadCase{"copies_at_63_62_61", "20DA", {{63, {}, {}}, {62, kA, {}}, {61, kB, {}}}, -1, false, 61, kB},
                      LoadCase{"gap_at_62_stops_the_scan", "20DA", {{63, kA, {}}, {61, kB, {}}}, -1, false, 63, kA},
                      LoadCase{"no_copy_on_the_top_page", "20DA", {{62, kA, {}}}, -1, true, 0, {}},
                      // A copy that cannot be read above a good one: the good one is current.
                      LoadCase{"uncorrectable_copy_above_a_good_one", "20DA", {{63, kA, {}}, {62, kB, {}}}, 62, false, 63, kA},
                      LoadCase{"uncorrectable_top_copy", "20DA", {{63, kA, {}}}, 63, true, 0, {}},
                      LoadCase{"uncorrectable_blank_page_below_reads_as_erased", "20DA", {{63, kA, {}}}, 62, false, 63, kA},
                      LoadCase{"count_above_the_pool_is_no_table", "20DA", {{63, kA, WORD{41}}}, -1, true, 0, {}},
                      LoadCase{"count_at_the_pool_is_a_table", "20DA", {{63, kA, WORD{40}}}, -1, false, 63, filled(kA, 40)},
                      LoadCase{"bad_count_below_ends_the_run", "20DA", {{63, kA, {}}, {62, kB, WORD{0xFFFF}}}, -1, false, 63, kA},
                      LoadCase{"count_above_127_on_a_big_pool", "2CD3", {{63, kA, WORD{128}}}, -1, true, 0, {}},
                      LoadCase{"copies_on_a_32_page_block", "EC46", {{31, kA, {}}, {30, {}, {}}}, -1, false, 30, {}}),
    qtest::CaseName());

// A power cut in the write of a new copy leaves a page that is neither blank nor a table. Every
// later FMD_Init takes the copy above it; a writer then finds the page not blank and refuses it,
// touching nothing.
TEST_F(Flash, CopyCutInItsWriteLeavesTheOneAbove) {
    boot("20DA");
    // Sits below the loader's copy on page 63, so slot 62 is current and the next copy belongs on
    // page 61.
    chip->pokePage(62, tableImage(kA), sim::PageEcc::Valid);
    ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
    ASSERT_EQ(ctx()->slot, 62u);
    sim::machine().powerCut.arm(2);  // the replacement's erase, then the copy's program
    // kA already uses 2047, so block 9 would get 2046. The power fails while page 61 is
    // programmed, which leaves that page programmed with a broken ECC.
    const sim::BootResult cut = sim::runToStop([&] { DfcNandRelocBadBlock(ctx(), 9, TRUE); });
    ASSERT_EQ(cut.kind, sim::Stop::Kind::PowerCut);
    ASSERT_TRUE(chip->programmed(61));
    ASSERT_EQ(chip->ecc(61), sim::PageEcc::Broken);
    // Two rounds show that loading past the damaged page changes nothing that would make the next
    // start come out differently.
    for (int boot = 0; boot < 2; ++boot) {
        void* ret = nullptr;
        const sim::BootResult r = sim::runToStop([&] { ret = FMD_Init(u"test", nullptr, nullptr); });
        ASSERT_EQ(ret, &g_FmdContext) << r.reason;
        EXPECT_EQ(ctx()->slot, 62u);
        EXPECT_EQ(ramPairs(ctx()), kA);
    }
    // Both counters are kept because a refusal must come before the replacement's erase as well as
    // before the copy's program.
    const uint64_t erases = chip->counters.erases, programs = chip->counters.programs;
    EXPECT_NE(DfcNandRelocBadBlock(ctx(), 9, TRUE), 0u);
    // The table in RAM is not empty here, so the reset cannot finish early as having nothing to
    // do; it has to reach for page 61 and be refused.
    EXPECT_NE(DfcNandResetRelocTable(ctx(), FALSE), 0u);
    EXPECT_EQ(chip->counters.erases, erases);
    EXPECT_EQ(chip->counters.programs, programs);
    EXPECT_EQ(ramPairs(ctx()), kA);
    EXPECT_EQ(ctx()->slot, 62u);
}

TEST_F(Flash, LoadCopiesDownToPage2) {
    boot("2CA1");
    // Each copy names its own page as the bad block, so the pair found in RAM tells which page was
    // loaded. Pages 63 down to 2 make 62 slots, the number the driver reports when they are used
    // up.
    for (uint32_t p = 63; p >= 2; --p) chip->pokePage(p, tableImage({{static_cast<WORD>(p), 1047}}), sim::PageEcc::Valid);
    chip->pokePage(1, tableImage({{1, 1047}}), sim::PageEcc::Valid);  // page 1 never holds a copy
    ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
    EXPECT_EQ(ctx()->slot, 2u);
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{2, 1047}}));
}

TEST_F(Flash, VerboseLoadPrintsTheTable) {
    boot("20DA");
    chip->pokePage(63, tableImage(kB), sim::PageEcc::Valid);
    ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
    // FMD_Init has loaded the table once already; clearing the log ties the lines checked below to
    // the explicit load.
    kern::clearLog();
    EXPECT_TRUE(FMD_LoadRelocTable());
    EXPECT_TRUE(kern::logHas("slot: 63, numReloc:2"));
    EXPECT_TRUE(kern::logHas("\tEntry 0: relocated from block 5 to 2047"));
    EXPECT_TRUE(kern::logHas("\tEntry 1: relocated from block 9 to 2046"));
    EXPECT_EQ(ctx()->DMA_en, 0u);
    EXPECT_EQ(ctx()->Intr_en, 0u);
}

// ---- Lookup -------------------------------------------------------------------------------

struct LookupCase {
    const char* what;
    Pairs table;
    bool loaded;
    DWORD block;
    // For a failing lookup `result` is only used to build the log line that must be absent; the
    // output itself has to stay untouched.
    DWORD status, result;
};
class Lookup : public Flash, public ::testing::WithParamInterface<LookupCase> {};

// Checks status, output and log line together. The log line is expected only when the block really
// moves: 9 to 2046 prints it, while 6 to 6 and every refusal do not.
TEST_P(Lookup, TranslatesOneLevel) {
    const LookupCase& c = GetParam();
    bootAndInit("20DA");
    setRam(ctx(), c.table);
    // Spoils the magic while count and pairs stay in place, so the lookup has to refuse by the
    // magic and not because it finds no pair.
    if (!c.loaded) ctx()->relocTable[0] = 0;
    // A marker value that shows whether a failed lookup wrote to its output.
    DWORD r = 0xDEAD;
    EXPECT_EQ(DfcNandGetRelocatedBlock(ctx(), c.block, &r), c.status);
    EXPECT_EQ(r, c.status ? 0xDEADu : c.result);
    char line[96];
    std::snprintf(line, sizeof line, "[NAND Reloc]: DfcNandGetRelocatedBlock: %u -> %u", c.block, c.result);
    EXPECT_EQ(kern::logHas(line), c.status == 0 && c.result != c.block);
}

// On this chip the pool is 2008 to 2047, so block 7 with replacement 100 fails with status 1. A
// replacement of 0xFFFF records the first block of the pair as bad. Sharing means two different
// blocks on one replacement: 5 and 9 both on 2047 are refused, while the pair 5, 2047 stored twice
// still gives 2047.
INSTANTIATE_TEST_SUITE_P(Tables, Lookup,
                         ::testing::Values(LookupCase{"relocated", kB, true, 9, 0, 2046},
                                           LookupCase{"replacements_are_not_translated", kB, true, 2047, 0, 2047},
                                           LookupCase{"not_in_the_table", kB, true, 6, 0, 6},
                                           LookupCase{"first_match_wins", {{5, 2040}, {5, 2030}}, true, 5, 0, 2040},
                                           // A replacement outside the pool is no block to use.
                                           LookupCase{"replacement_outside_the_pool", {{7, 100}}, true, 7, 1, 0},
                                           LookupCase{"bad_replacement_record", {{2047, 0xFFFF}}, true, 2047, 1, 0},
                                           // Two pairs never share a replacement: neither block gets it.
                                           LookupCase{"shared_replacement_first", {{5, 2047}, {9, 2047}}, true, 5, 1, 0},
                                           LookupCase{"shared_replacement_second", {{5, 2047}, {9, 2047}}, true, 9, 1, 0},
                                           LookupCase{"replacement_on_record_as_bad", {{9, 2047}, {2047, 0xFFFF}}, true, 9, 1, 0},
                                           LookupCase{"same_pair_twice", {{5, 2047}, {5, 2047}}, true, 5, 0, 2047},
                                           LookupCase{"retired_replacement", {{2047, 0xFFFF}, {5, 2046}}, true, 5, 0, 2046},
                                           LookupCase{"no_table_in_ram", kB, false, 9, 7, 0}),
                         qtest::CaseName());

// ---- Choosing replacements -------------------------------------------------------------------

class Relocate : public Flash {
protected:
    // Each test starts with an empty table whose only copy is the loader's on page 63, so the
    // first new copy goes to page 62.
    void SetUp() override { bootAndInit("20DA"); }  // 2048 blocks: pool 2008-2047
    // With `write` FALSE the pair goes into RAM only and the slot does not move.
    DWORD reloc(DWORD block, BOOL write = TRUE) { return DfcNandRelocBadBlock(ctx(), block, write); }
};

// Follows one relocation through RAM, chip and log: the empty table gives the top pool block 2047,
// and the copy goes one page below slot 63. A second FMD_Init then proves that the copy on the
// chip alone is enough to find it again.
TEST_F(Relocate, FirstRelocationTakesTheTopBlockAndWritesACopy) {
    const uint64_t erases = chip->counters.erases;
    ASSERT_EQ(reloc(5), 0u);
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{5, 2047}}));
    EXPECT_EQ(ctx()->slot, 62u);
    EXPECT_EQ(tableOnPage(*chip, 62), (Pairs{{5, 2047}}));
    EXPECT_EQ(chip->counters.erases, erases + 1);  // the replacement is erased before use
    EXPECT_TRUE(kern::logHas("[NAND Reloc]: DfcNandRelocBadBlock 5!"));
    EXPECT_TRUE(kern::logHas("[NAND Reloc] DfcNandUpdateRelocTable for block 5"));
    EXPECT_TRUE(kern::logHas("[NAND Reloc]: PAIR[0](5, 2047)"));
    // The copy is what the next FMD_Init finds.
    ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
    EXPECT_EQ(ctx()->slot, 62u);
    DWORD r = 0;
    ASSERT_EQ(DfcNandGetRelocatedBlock(ctx(), 5, &r), 0u);
    EXPECT_EQ(r, 2047u);
}

TEST_F(Relocate, FailingReplacementIsRecordedAndSkipped) {
    chip->failErase(2047);
    ASSERT_EQ(reloc(5), 0u);
    // The bad record comes first because 2047 was tried first. It also keeps 2047 from being
    // offered again, since the next candidate lies below it.
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{2047, 0xFFFF}, {5, 2046}}));
    EXPECT_TRUE(kern::logHas(
        "[NAND Reloc] The replacement block 2047 is also a bad block, keep a record and trying the next one."));
}

// A loaded table that gives two blocks one replacement: the second block's erase and write
// are refused, so they never overwrite the first block's data there.
TEST_F(Relocate, SharedReplacementOverwritesNothing) {
    setRam(ctx(), {{5, 2047}});
    const auto bytes = pattern(2048, 55);
    // With the pair in place these calls on block 5 reach block 2047, so the data to protect lie
    // on page 2047 * 64.
    ASSERT_TRUE(FMD_EraseBlock(5));
    ASSERT_TRUE(FMD_WriteSector(5 * 64, const_cast<uint8_t*>(bytes.data()), nullptr, 1));
    setRam(ctx(), {{5, 2047}, {9, 2047}});
    EXPECT_FALSE(FMD_EraseBlock(9));
    std::vector<uint8_t> other(2048, 0x11);
    EXPECT_FALSE(FMD_WriteSector(9 * 64, other.data(), nullptr, 1));
    EXPECT_EQ(data(2047 * 64), bytes);
}

// An erase that times out says nothing about the candidate: the update fails with the time-out
// and records nothing; the candidate is taken once the chip answers.
TEST_F(Relocate, EraseTimeOutIsNoBadReplacement) {
    sim::NandChip::Busy slow;
    // The erase never finishes, unlike failErase, where the chip answers with a failure and the
    // candidate goes on record as bad.
    slow.erase = sim::NandChip::kNever;
    chip->setBusy(slow);
    EXPECT_EQ(DfcNandUpdateRelocTable(ctx(), 77), DFC_STATUS_TIMEOUT);
    EXPECT_TRUE(ramPairs(ctx()).empty());
    EXPECT_FALSE(kern::logHas("[NAND Reloc] The replacement block 2047 is also a bad block, keep a record and trying the next one."));
    chip->setBusy({});
    ASSERT_EQ(DfcNandUpdateRelocTable(ctx(), 77), 0u);
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{77, 2047}}));
}

TEST_F(Relocate, ReplacementMarkedBadIsSkipped) {
    // The erase of 2047 would succeed here; it is the bad mark that must rule the block out.
    ASSERT_TRUE(FMD_SetBlockStatus(2047, BLOCK_STATUS_BAD));
    ASSERT_EQ(reloc(5, FALSE), 0u);
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{2047, 0xFFFF}, {5, 2046}}));
    EXPECT_EQ(ctx()->slot, 63u);  // no copy written
    EXPECT_FALSE(chip->programmed(62));
}

TEST_F(Relocate, SecondRelocationRetiresTheFirstReplacement) {
    ASSERT_EQ(reloc(5), 0u);
    ASSERT_EQ(reloc(5), 0u);
    // The first pair is turned into the bad record for 2047 and the new pair is appended, so two
    // relocations of one block take two entries, not three. Each wrote a copy, moving the slot
    // from 63 to 62 to 61.
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{2047, 0xFFFF}, {5, 2046}}));
    EXPECT_EQ(ctx()->slot, 61u);
    DWORD r = 0;
    ASSERT_EQ(DfcNandGetRelocatedBlock(ctx(), 5, &r), 0u);
    EXPECT_EQ(r, 2046u);
}

struct CandidateCase {
    const char* what;
    Pairs before;
    WORD chosen;
};
class Candidate : public Relocate, public ::testing::WithParamInterface<CandidateCase> {};

// The next replacement lies below every pool block the table names.
TEST_P(Candidate, IsTheLowestPoolBlockOnRecordMinusOne) {
    const CandidateCase& c = GetParam();
    setRam(ctx(), c.before);
    ASSERT_EQ(DfcNandUpdateRelocTable(ctx(), 77), 0u);
    EXPECT_EQ(ramPairs(ctx()).back(), (std::pair<WORD, WORD>{77, c.chosen}));
}

// With 2040 and 2047 in use the answer is 2039, although the last pair names 2047. A bad record
// counts by its first block: 2047 in use and 2046 bad give 2045. Replacement 100 lies outside the
// pool and does not pull the candidate down.
INSTANTIATE_TEST_SUITE_P(Tables, Candidate,
                         ::testing::Values(CandidateCase{"empty", {}, 2047},
                                           CandidateCase{"in_order", {{5, 2047}, {6, 2046}}, 2045},
                                           CandidateCase{"last_pair_not_the_lowest", {{5, 2040}, {6, 2047}}, 2039},
                                           CandidateCase{"last_pair_a_bad_record", {{5, 2047}, {2046, 0xFFFF}}, 2045},
                                           CandidateCase{"only_a_bad_record", {{2047, 0xFFFF}}, 2046},
                                           CandidateCase{"pair_outside_the_pool_ignored", {{5, 100}}, 2047}),
                         qtest::CaseName());

TEST_F(Relocate, FullTableRefusesWithTheLimit) {
    Pairs full;
    // Blocks 100 to 139 take 2047 down to 2008, which is the whole pool. DfcNandUpdateRelocTable
    // and DfcNandRelocBadBlock each refuse with a message of their own.
    for (WORD i = 0; i < 40; ++i) full.emplace_back(static_cast<WORD>(100 + i), static_cast<WORD>(2047 - i));
    setRam(ctx(), full);
    EXPECT_EQ(DfcNandUpdateRelocTable(ctx(), 5), 1u);
    EXPECT_TRUE(kern::logHas("[NAND Reloc] Fatal Error, bad blocks exceeds the limit of 40"));
    EXPECT_EQ(reloc(5), 1u);
    EXPECT_TRUE(kern::logHas("[NAND Reloc] Fatal Error, 40 replacement blocks used up"));
}

TEST_F(Relocate, BadLastCandidateFillsTheTable) {
    Pairs p;
    // The 39 pairs use 2047 down to 2009, so 2008 is the one candidate left. Its failed erase puts
    // a bad record in the 40th entry, and then there is no room for block 5.
    for (WORD i = 0; i < 39; ++i) p.emplace_back(static_cast<WORD>(100 + i), static_cast<WORD>(2047 - i));
    setRam(ctx(), p);
    chip->failErase(2008);
    EXPECT_EQ(DfcNandUpdateRelocTable(ctx(), 5), 1u);
    EXPECT_TRUE(kern::logHas("[NAND Reloc] Fatal Error, bad blocks exceeds the limit of 40"));
    EXPECT_EQ(ramPairs(ctx()).size(), 40u);
    EXPECT_EQ(ramPairs(ctx()).back(), (std::pair<WORD, WORD>{2008, 0xFFFF}));
}

// With the lowest pool block in use, nothing below the pool is erased as a replacement.
TEST_F(Relocate, UsedUpPoolErasesNothing) {
    // A single pair, so the table has plenty of room; the refusal must come from the position,
    // since the next candidate would be 2007, an ordinary block that may hold data.
    setRam(ctx(), {{5, 2008}});
    const uint64_t erases = chip->counters.erases;
    EXPECT_EQ(DfcNandUpdateRelocTable(ctx(), 6), 1u);
    EXPECT_EQ(reloc(6), 1u);
    EXPECT_TRUE(kern::logHas("[NAND Reloc] Fatal Error, 40 replacement blocks used up"));
    EXPECT_EQ(chip->counters.erases, erases);
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{5, 2008}}));
}

// The page for a new copy must be blank: a written page below the current copy is refused
// before anything is erased or changed.
TEST_F(Relocate, NewCopyNeedsABlankPage) {
    // Page 62 is where the next copy belongs. All zeros is neither blank nor a table, so being
    // unable to load a page does not make it free to program.
    chip->pokePage(62, std::vector<uint8_t>(2112, 0x00), sim::PageEcc::Valid);
    const uint64_t erases = chip->counters.erases;
    EXPECT_NE(reloc(5), 0u);
    EXPECT_EQ(chip->counters.erases, erases);
    EXPECT_TRUE(ramPairs(ctx()).empty());
    EXPECT_EQ(ctx()->slot, 63u);
}

TEST_F(Relocate, NoSlotLeftRefuses) {
    // Page 2 is the lowest slot, so a new copy would need page 1, which the load never reads as a
    // copy.
    ctx()->slot = 2;
    EXPECT_EQ(reloc(5), 1u);
    EXPECT_TRUE(ramPairs(ctx()).empty());
}

TEST_F(Relocate, FailedCopyWriteUndoesSlotAndPair) {
    chip->failProgram(62);
    // Status 2 stands for a copy that could not be written, where a lack of slots or replacements
    // gives 1. The pair has to go again, or RAM would hold a relocation that the next FMD_Init
    // cannot find.
    EXPECT_EQ(reloc(5), 2u);
    EXPECT_EQ(ctx()->slot, 63u);
    EXPECT_TRUE(ramPairs(ctx()).empty());
}

// A second relocation whose copy cannot be written leaves the block on its first replacement
// (where its data are), not on the bad block itself; the replacement found bad stays on record.
TEST_F(Relocate, FailedCopyWriteKeepsThePreviousReplacement) {
    ASSERT_EQ(reloc(5), 0u);
    const auto bytes = pattern(2048, 5);
    ASSERT_TRUE(FMD_WriteSector(5 * 64 + 1, const_cast<uint8_t*>(bytes.data()), nullptr, 1));
    // The second relocation finds 2046 bad, goes on to 2045 and then fails to program the copy on
    // page 61. Undoing it brings back 5 on 2047 and slot 62, and keeps the record for 2046.
    chip->failErase(2046);
    chip->failProgram(61);
    EXPECT_EQ(reloc(5), 2u);
    EXPECT_EQ(ctx()->slot, 62u);
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{5, 2047}, {2046, 0xFFFF}}));
    DWORD r = 0;
    ASSERT_EQ(DfcNandGetRelocatedBlock(ctx(), 5, &r), 0u);
    EXPECT_EQ(r, 2047u);
    std::vector<uint8_t> back(2048);
    ASSERT_TRUE(FMD_ReadSector(5 * 64 + 1, back.data(), nullptr, 1));
    EXPECT_EQ(back, bytes);
}

TEST_F(Flash, TableNeverGrowsPast127Pairs) {
    bootAndInit("2CD3");  // 8192 blocks: a pool of 163
    Pairs full;
    // Uses replacements 8191 down to 8065. The pool reaches down to 8029, so free blocks remain
    // and only the table's size can refuse.
    for (WORD i = 0; i < 127; ++i) full.emplace_back(static_cast<WORD>(100 + i), static_cast<WORD>(8191 - i));
    setRam(ctx(), full);
    EXPECT_EQ(DfcNandUpdateRelocTable(ctx(), 5), 1u);
    EXPECT_TRUE(kern::logHas("[NAND Reloc] Fatal Error, bad blocks exceeds the limit of 127"));
    EXPECT_EQ(ramPairs(ctx()).size(), 127u);
    EXPECT_EQ(LeRead16(ctx()->relocTable + 2), 127u);
}

// ---- Reset ------------------------------------------------------------------------------------

TEST_F(Relocate, ResetWritesAnEmptyCopyBelow) {
    ASSERT_EQ(reloc(5), 0u);
    ASSERT_TRUE(FMD_ResetRelocTable(FALSE));
    EXPECT_TRUE(kern::logHas("[NAND Reloc]: DfcNandResetRelocTable!!!"));
    EXPECT_EQ(ctx()->slot, 61u);
    EXPECT_TRUE(ramPairs(ctx()).empty());
    // tableOnPage would also return no pairs for a page without a table, so the magic is checked
    // to prove that an empty copy was written.
    EXPECT_EQ(LeRead16(chip->page(61).data()), RELOC_MAGIC);
    EXPECT_TRUE(tableOnPage(*chip, 61).empty());
    kern::clearLog();
    // A second reset succeeds without writing, which saves one of the limited slots.
    ASSERT_TRUE(FMD_ResetRelocTable(FALSE));
    EXPECT_TRUE(kern::logHas("No need to reset, since it's already a empty reloc table"));
    EXPECT_EQ(ctx()->slot, 61u);
}

TEST_F(Relocate, ResetWithoutSlotsRefuses) {
    // A table with a pair in it is needed here: an empty one counts as already reset and would
    // succeed without needing a slot.
    setRam(ctx(), kA);
    ctx()->slot = 2;
    EXPECT_FALSE(FMD_ResetRelocTable(FALSE));
    EXPECT_TRUE(kern::logHas("[NAND Reloc reset] Fatal Error, 62 reloc table slots used up"));
    EXPECT_FALSE(FMD_ResetRelocTable(TRUE));
    EXPECT_EQ(ctx()->slot, 2u);
}

// A rescan finds the blocks marked bad, also a factory-bad block whose page fails its ECC check.
TEST_F(Flash, RescanRelocatesEveryBlockMarkedBad) {
    boot("2CA1", [](sim::NandChip& c) { c.setBad(300); });  // 1024 blocks: pool 1004-1023
    ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{300, 1023}}));  // the loader relocated it
    // Marking the block does not relocate it; the table in RAM still holds only block 300 until
    // the rescan.
    ASSERT_TRUE(FMD_SetBlockStatus(500, BLOCK_STATUS_BAD));
    kern::clearLog();
    ASSERT_TRUE(FMD_ResetRelocTable(TRUE)) << kern::logText();
    EXPECT_TRUE(kern::logHas("to relocate block 300, because bBadBlock==0x0"));
    EXPECT_TRUE(kern::logHas("to relocate block 500, because bBadBlock==0x0"));
    // The rescan starts from an empty table and goes upwards, so 300 gets 1023 and 500 gets 1022.
    // Both land in one new copy, and the slot moves by one only.
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{300, 1023}, {500, 1022}}));
    EXPECT_EQ(ctx()->slot, 62u);
    EXPECT_EQ(tableOnPage(*chip, 62), (Pairs{{300, 1023}, {500, 1022}}));
    // The rescan must end with ECC on in the context and in the controller alike, or later page
    // reads and writes would run without it.
    EXPECT_EQ(ctx()->ECC_en, 1u);
    EXPECT_NE(dfc().peek(sim::Dfc::NDCR) & NDCR_ECC_EN, 0u);
}

// ---- Relocating entries -----------------------------------------------------------------------

TEST_F(Relocate, EraseFailureIsRelocatedWithTheOption) {
    // With this option set, a failed erase leads to a relocation inside FMD_EraseBlock, and the
    // caller sees success.
    ctx()->Reloc_en = 1;
    chip->failErase(1000);
    ASSERT_TRUE(FMD_EraseBlock(1000));
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{1000, 2047}}));
    EXPECT_EQ(tableOnPage(*chip, 62), (Pairs{{1000, 2047}}));
    const auto bytes = pattern(2048, 1000);
    ASSERT_TRUE(FMD_WriteSector(1000 * 64 + 1, const_cast<uint8_t*>(bytes.data()), nullptr, 1));
    // The caller still writes to block 1000, but the data land on page 1 of block 2047.
    EXPECT_EQ(data(2047 * 64 + 1), bytes);
}

TEST_F(Relocate, CreateTableTestsEveryBlock) {
    // One failing page, the eleventh of block 1001, is enough to fail the block's write test.
    chip->failProgram(1001 * 64 + 10);
    kern::clearLog();
    ASSERT_TRUE(FMD_CreateRelocTable(1000, 4));
    EXPECT_TRUE(kern::logText().find("[FMD]: <FMD_CreateRelocTable> Erasing flash block(s) [0x3e8, 0x3eb] (please wait): ") !=
                std::string::npos);
    EXPECT_TRUE(kern::logHas("[FMD]: <FMD_CreateRelocTable> write test low data failed (marking block 0x3e9 bad)."));
    EXPECT_TRUE(kern::logHas("[FMD]: <FMD_CreateRelocTable> found a bad block by reading the Status (0x3e9)"));
    EXPECT_TRUE(kern::logText().find("Done.\r\n") != std::string::npos);
    EXPECT_EQ(ramPairs(ctx()), (Pairs{{1001, 2047}}));
    EXPECT_EQ(tableOnPage(*chip, 62), (Pairs{{1001, 2047}}));
    // Four passes for four blocks: 1000 tested, 1001 marked, 1001 relocated, its replacement tested.
    EXPECT_FALSE(chip->programmed(1002 * 64));
    EXPECT_EQ(FMD_GetBlockStatus(1000), 0u);
    // Block 1001 was marked bad, yet it reports 0 now that it is relocated to 2047.
    EXPECT_EQ(FMD_GetBlockStatus(1001), 0u);
}

}  // namespace
