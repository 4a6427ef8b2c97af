// The FMD_* entries against the controller and chip models: tries and their log lines, record-
// only transfers, relocation of sectors, refusal of blocks beyond the chip, block flags, the
// entries without a descriptor, and the stop on a flash without a relocation table.
#include <functional>
#include <initializer_list>

#include "flash_fixture.h"
#include "lib/le.h"
#include "oal/dbgzones.h"
#include "sim/models/pmua.h"

namespace {

using flashtest::errorLine;
using flashtest::Flash;

// Takes exactly three values whatever the format uses: a string with a single conversion, such as
// the bad-block line, is given zeros for the rest, and surplus arguments are evaluated and
// ignored. The result is cut off at 199 characters, so a longer expected line would no longer
// match the log.
std::string fmt(const char* f, uint32_t a, uint32_t b, uint32_t c) {
    char buf[200];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// ---- Tries ----------------------------------------------------------------------------------

struct RetryCase {
    const char* what;
    enum Op { Read, Write, Erase } op;
    // Once lets one attempt fail, so that the second succeeds; Always fails every attempt with an
    // error from the chip; Timeout keeps the chip busy, so that the controller's wait gives up
    // instead.
    enum Fault { Once, Always, Timeout } fault;
};
class Retries : public Flash, public ::testing::WithParamInterface<RetryCase> {};

// Sets one fault for one operation, runs the FMD entry once, then builds the full list of expected
// log lines and compares it with what was logged. The return value, the data and the relocation
// table are checked after that.
TEST_P(Retries, TryThreeTimesAndLogEachFailure) {
    const RetryCase& c = GetParam();
    bootAndInit("2CDC");
    // The chip has 64 pages per block, so this is page 4 of block 700: sector 44804, which the log
    // prints as 0xaf04. The block itself is logged as 0x2bc.
    const uint32_t block = 700, sector = block * 64 + 4;
    const auto bytes = pattern(2048, 7);
    // The read cases need known data in the page before the fault is set, because read_once
    // compares what the second try returns with these bytes.
    if (c.op == RetryCase::Read) {
        ASSERT_TRUE(FMD_WriteSector(sector, const_cast<uint8_t*>(bytes.data()), nullptr, 1));
    }
    // Number of attempts the chip fails. The time-out cases don't use it, since setBusy works by
    // operation and not by count.
    const uint32_t n = c.fault == RetryCase::Once ? 1 : sim::NandChip::kAlways;
    // The return code the log lines must show: 4 for a wait that gave up, 3 for an uncorrectable
    // read, 2 for a program or erase the chip reports as failed.
    uint32_t status = 0;
    switch (c.op) {
        case RetryCase::Read:
            status = c.fault == RetryCase::Timeout ? 4 : 3;
            // The position of kNever in setBusy selects the operation that hangs: first for reads,
            // second for programs, third for erases. The other operations keep working, so a wrong
            // position would leave the call under test without a fault.
            if (c.fault == RetryCase::Timeout)
                chip->setBusy({sim::NandChip::kNever, 0, 0, 0});
            else
                chip->uncorrectableReads(sector, n);
            break;
        case RetryCase::Write:
            status = c.fault == RetryCase::Timeout ? 4 : 2;
            if (c.fault == RetryCase::Timeout)
                chip->setBusy({0, sim::NandChip::kNever, 0, 0});
            else
                chip->failProgram(sector, n);
            break;
        case RetryCase::Erase:
            status = c.fault == RetryCase::Timeout ? 4 : 2;
            if (c.fault == RetryCase::Timeout)
                chip->setBusy({0, 0, sim::NandChip::kNever, 0});
            else
                chip->failErase(block, n);
            break;
    }
    // Drops whatever set-up logged, so that the exact comparison below sees the lines of one FMD
    // call.
    kern::clearLog();
    std::vector<uint8_t> back(2048);
    BOOL ok = FALSE;
    if (c.op == RetryCase::Read) ok = FMD_ReadSector(sector, back.data(), nullptr, 1);
    if (c.op == RetryCase::Write) ok = FMD_WriteSector(sector, const_cast<uint8_t*>(bytes.data()), nullptr, 1);
    if (c.op == RetryCase::Erase) ok = FMD_EraseBlock(block);

    // Counts the failed attempts, not all attempts: a single failure logs one line although the
    // chip is accessed twice, while a lasting fault uses up all three tries.
    const int tries = c.fault == RetryCase::Once ? 1 : 3;
    std::vector<std::string> want;
    // Reads and writes number their tries from 0 and erases from 1. Thus read_always expects tries
    // 0, 1 and 2 for sector 0xaf04, and erase_always expects 1, 2 and 3 for block 0x2bc.
    for (int t = 0; t < tries; ++t) {
        if (c.op == RetryCase::Read)
            want.push_back(fmt("[FMD] <FMD_ReadSector> Read Sector: 0x%x, try %d times, with return :%d", sector, t, status));
        if (c.op == RetryCase::Write)
            want.push_back(fmt("[FMD] <FMD_WriteSector> Write Sector: 0x%x, try %d times, with return :%d", sector, t, status));
        if (c.op == RetryCase::Erase)
            want.push_back(fmt("[FMD] <FMD_EraseBlock> Erase Block: 0x%x, try %d times, with return :%d", block, t + 1, status));
    }
    // Once the tries are used up, an error line with the total follows. The source line number and
    // the trailing space of the read and write messages are part of the compared text, so both
    // must match exactly.
    if (tries == 3) {
        if (c.op == RetryCase::Read)
            want.push_back(errorLine(FMD_SRC, 492,
                                     fmt("[FMD] <FMD_ReadSector> Read Sector: 0x%x, try %d times, but still fail with return:%d ",
                                         sector, 3, status)));
        if (c.op == RetryCase::Write)
            want.push_back(errorLine(FMD_SRC, 580,
                                     fmt("[FMD] <FMD_WriteSector> Write sector: 0x%x, try %d times, but still fail with return:%d ",
                                         sector, 3, status)));
        if (c.op == RetryCase::Erase) {
            want.push_back(errorLine(FMD_SRC, 761,
                                     fmt("[FMD]: <FMD_EraseBlock> Erase block: 0x%x, try %d time, but still fail with return: %d",
                                         block, 3, status)));
            // Only a failure the chip itself reports makes the block count as bad. An erase that
            // timed out ends with the line before this one.
            if (status == 2) want.push_back(errorLine(FMD_SRC, 772, fmt("[FMD]: <FMD_EraseBlock> found bad block: 0x%x", block, 0, 0)));
        }
    }
    // Keeps the lines of the FMD entries and leaves out those of the layers below. Comparing the
    // two vectors then checks text, order and number at once, so an extra retry line fails the
    // test as surely as a missing one.
    std::vector<std::string> got;
    for (auto& l : kern::logLines())
        if (l.find("<FMD_") != std::string::npos) got.push_back(l);
    EXPECT_EQ(got, want);
    EXPECT_EQ(ok, tries == 1 ? TRUE : FALSE);
    if (ok && c.op == RetryCase::Read) {
        EXPECT_EQ(back, bytes);
    }
    // Looks at the chip's own page and not at a read through the driver, which shows that the
    // second try really programmed the data.
    if (ok && c.op == RetryCase::Write) {
        EXPECT_EQ(data(sector), bytes);
    }
    // A failure is never relocated here: the table stays as the loader wrote it.
    EXPECT_EQ(DfcNandGetRelocCount(ctx()), 0u);
    EXPECT_FALSE(chip->programmed(62));
}

INSTANTIATE_TEST_SUITE_P(Faults, Retries,
                         ::testing::Values(RetryCase{"read_once", RetryCase::Read, RetryCase::Once},
                                           RetryCase{"read_always", RetryCase::Read, RetryCase::Always},
                                           RetryCase{"read_timeout", RetryCase::Read, RetryCase::Timeout},
                                           RetryCase{"write_once", RetryCase::Write, RetryCase::Once},
                                           RetryCase{"write_always", RetryCase::Write, RetryCase::Always},
                                           RetryCase{"write_timeout", RetryCase::Write, RetryCase::Timeout},
                                           RetryCase{"erase_once", RetryCase::Erase, RetryCase::Once},
                                           RetryCase{"erase_always", RetryCase::Erase, RetryCase::Always},
                                           RetryCase{"erase_timeout", RetryCase::Erase, RetryCase::Timeout}),
                         qtest::CaseName());

// ---- Record-only transfers -----------------------------------------------------------------

struct RecordCase {
    const char* what;
    // `failing` selects a program failure for a write and an endless busy for a read, so the
    // restoring of ECC is also tested on the error path.
    bool write, failing;
};
class RecordOnly : public Flash, public ::testing::WithParamInterface<RecordCase> {};

// A read or write without a data buffer runs with ECC off and leaves control bit 30 (and the
// option word) as it found them, whether or not the transfer worked.
TEST_P(RecordOnly, SwitchesEccOffForTheTransferOnly) {
    const RecordCase& c = GetParam();
    bootAndInit("2CDC");
    const uint32_t sector = 800 * 64;
    if (c.failing) {
        if (c.write)
            chip->failProgram(sector);
        else
            chip->setBusy({sim::NandChip::kNever, 0, 0, 0});
    }
    // ECC must be on to begin with; otherwise finding it on after the transfer would prove
    // nothing.
    ASSERT_NE(dfc().peek(sim::Dfc::NDCR) & NDCR_ECC_EN, 0u);
    // For a write this is the record to store, with 7 as its distinctive value; for a read it is
    // merely where the result goes.
    SectorInfo rec{7, 0xFF, 0xFF, 0xFFFF};
    const BOOL ok = c.write ? FMD_WriteSector(sector, nullptr, &rec, 1) : FMD_ReadSector(sector, nullptr, &rec, 1);
    EXPECT_EQ(ok, c.failing ? FALSE : TRUE);
    // The model keeps the control register as it was when the command ran, which is how ECC can be
    // seen off during the transfer while the live register, read below, already has it on again.
    EXPECT_EQ(dfc().lastCommand().ndcr & NDCR_ECC_EN, 0u);
    // This three-bit field of the command word tells the directions apart, 0 for a read and 1 for
    // a program. It shows that the command examined is the transfer just made.
    EXPECT_EQ((dfc().lastCommand().w0 >> 21) & 7, c.write ? 1u : 0u);
    EXPECT_NE(dfc().peek(sim::Dfc::NDCR) & NDCR_ECC_EN, 0u);
    EXPECT_EQ(ctx()->ECC_en, 1u);
    if (c.write && !c.failing) {
        // The low byte of dwReserved1 lands in spare byte 6, and the main area stays 0xFF because
        // the record-only program carries no page data.
        EXPECT_EQ(spare(sector)[6], 7);
        EXPECT_EQ(data(sector), std::vector<uint8_t>(2048, 0xFF));
    }
    // A transfer with data keeps ECC on.
    chip->setBusy({});
    // With the read's endless busy still set, the ordinary read below would time out; both kinds
    // of fault are therefore taken back first.
    chip->failProgram(sector, 0);
    std::vector<uint8_t> buf(2048);
    ASSERT_TRUE(FMD_ReadSector(sector, buf.data(), nullptr, 1));
    EXPECT_NE(dfc().lastCommand().ndcr & NDCR_ECC_EN, 0u);
}

INSTANTIATE_TEST_SUITE_P(Transfers, RecordOnly,
                         ::testing::Values(RecordCase{"read", false, false}, RecordCase{"read_failing", false, true},
                                           RecordCase{"write", true, false}, RecordCase{"write_failing", true, true}),
                         qtest::CaseName());

// ---- Relocation of sectors ------------------------------------------------------------------

void setPairs(FmdContext* c, std::initializer_list<std::pair<WORD, WORD>> pairs) {
    // Edits the driver's table in memory, not the copy on flash, so call it after bootAndInit,
    // which sets the table up. The count is a 16-bit value at offset 2 and the pairs follow from
    // offset 4, four bytes each. For {300, 10}, {301, 0xFFFF} that puts 2 at offset 2, 300 at 4,
    // 10 at 6, 301 at 8 and 0xFFFF at 10. Bytes 0 and 1 stay as they are, and nothing checks that
    // the pairs fit.
    BYTE* t = c->relocTable;
    LeWrite16(t + 2, static_cast<WORD>(pairs.size()));
    DWORD i = 0;
    for (auto [from, to] : pairs) {
        LeWrite16(t + 4 + 4 * i, from);
        LeWrite16(t + 6 + 4 * i, to);
        ++i;
    }
}

// A sector of a relocated block is read and written at the same page of the replacement; the
// block's flags are the replacement's; the relocation line appears only with zone 0x40.
TEST_F(Flash, RelocatedBlockIsServedByItsReplacement) {
    bootAndInit("20DA");  // 2048 blocks: pool 2008-2047
    // Block 2047 is the last one of the pool, so the replacement is valid. Sector 200 * 64 + 5 =
    // 12805 must end up at 2047 * 64 + 5 = 131013.
    setPairs(ctx(), {{200, 2047}});
    const uint32_t sector = 200 * 64 + 5;
    const auto bytes = pattern(2048, 200);
    SectorInfo rec{0x55, 0xFE, 0xFF, 0xFFFF};
    ASSERT_TRUE(FMD_WriteSector(sector, const_cast<uint8_t*>(bytes.data()), &rec, 1));
    EXPECT_EQ(data(2047 * 64 + 5), bytes);
    // The original page has to stay blank; a write that went to both places would pass the data
    // check above.
    EXPECT_FALSE(chip->programmed(sector));
    std::vector<uint8_t> back(2048);
    ASSERT_TRUE(FMD_ReadSector(sector, back.data(), nullptr, 1));
    EXPECT_EQ(back, bytes);
    // The lower layer logs the relocation without any zone set, while the FMD layer's own line
    // needs zone 0x40. The check for its absence therefore has to come before the mask is changed.
    EXPECT_TRUE(kern::logHas("[NAND Reloc]: DfcNandGetRelocatedBlock: 200 -> 2047"));
    EXPECT_FALSE(kern::logHas("[FMD]: <FMD_ReadSector> block:0xc8 is relocated to block 0x7ff"));
    dpCurSettings.ulZoneMask |= 0x40;
    ASSERT_TRUE(FMD_ReadSector(sector, back.data(), nullptr, 1));
    EXPECT_TRUE(kern::logHas("[FMD]: <FMD_ReadSector> block:0xc8 is relocated to block 0x7ff"));
    // Block flags are read from the first page, and so far only page 5 has a record. This one goes
    // to page 0 of block 2047, where 0xFE in the OEM byte means reserved.
    ASSERT_TRUE(FMD_WriteSector(200 * 64, nullptr, &rec, 1));
    EXPECT_EQ(FMD_GetBlockStatus(200), BLOCK_STATUS_RESERVED);
    // The erase is redirected as well: the page programmed earlier in block 2047 becomes blank.
    ASSERT_TRUE(FMD_EraseBlock(200));
    EXPECT_FALSE(chip->programmed(2047 * 64 + 5));
}

// ---- Refusal of blocks beyond the chip ------------------------------------------------------

struct BeyondCase {
    const char* what;
    // A callable and not a result, because the parameter list is built before the test has booted
    // a machine; the FMD entry must run inside the test body.
    std::function<bool()> call;  // true when the entry reported what it should
};
class BeyondChip : public Flash, public ::testing::WithParamInterface<BeyondCase> {};

TEST_P(BeyondChip, IsRefusedBeforeAnyCommand) {
    bootAndInit("20DA");
    // Both source blocks lie within the chip, so it is the replacement that has to be refused:
    // block 10 is outside the pool 2008-2047, and 0xFFFF is no block of the chip at all.
    setPairs(ctx(), {{300, 10}, {301, 0xFFFF}});
    // Taken after start-up, since provisioning and FMD_Init have by then programmed pages and sent
    // commands of their own. Only what the call adds is of interest.
    const size_t pages = chip->programmedPages();
    dfc().clearModelCounters();
    EXPECT_TRUE(GetParam().call());
    EXPECT_EQ(dfc().commandsTotal(), 0u);
    EXPECT_EQ(chip->programmedPages(), pages);
}

// At namespace scope so that the lambdas without captures can reach it. It holds one page of 2048
// bytes, and the tests that use it don't look at its contents.
uint8_t g_buf[2048];
// The first sector past the end is 2048 * 64 = 131072. Block 0x4000000 is the subtle case: times
// 64 it gives 2 to the power 32, which wraps to sector 0 in 32 bits. A range check made on the
// sector alone would accept it and return the flags of block 0, so the block number has to be
// checked before it is multiplied.
INSTANTIATE_TEST_SUITE_P(
    Entries, BeyondChip,
    ::testing::Values(
        BeyondCase{"read_first_sector_past_the_end", [] { return !FMD_ReadSector(2048 * 64, g_buf, nullptr, 1); }},
        BeyondCase{"write_first_sector_past_the_end", [] { return !FMD_WriteSector(2048 * 64, g_buf, nullptr, 1); }},
        BeyondCase{"read_far_sector", [] { return !FMD_ReadSector(0xFFFFFFC0, g_buf, nullptr, 1); }},
        BeyondCase{"erase_block_past_the_end", [] { return !FMD_EraseBlock(2048); }},
        BeyondCase{"erase_far_block", [] { return !FMD_EraseBlock(0xFFFFFFFF); }},
        BeyondCase{"read_relocated_outside_the_pool", [] { return !FMD_ReadSector(300 * 64, g_buf, nullptr, 1); }},
        BeyondCase{"erase_relocated_to_a_bad_record", [] { return !FMD_EraseBlock(301); }},
        BeyondCase{"status_of_a_block_whose_sector_wraps_to_0",
                   [] { return FMD_GetBlockStatus(0x4000000) == BLOCK_STATUS_UNKNOWN; }},
        BeyondCase{"mark_block_past_the_end", [] { return !FMD_SetBlockStatus(2048, BLOCK_STATUS_BAD); }}),
    qtest::CaseName());

// A refusal shares the final error line with exhausted retries, but reports 0 tries and return
// code 6, which tells it from a chip that failed three times.
TEST_F(Flash, BeyondChipReadLogsTheRefusal) {
    bootAndInit("20DA");
    std::vector<uint8_t> buf(2048);
    EXPECT_FALSE(FMD_ReadSector(2048 * 64, buf.data(), nullptr, 1));
    EXPECT_TRUE(kern::logHas(errorLine(
        FMD_SRC, 492, "[FMD] <FMD_ReadSector> Read Sector: 0x20000, try 0 times, but still fail with return:6 ")));
}

// Pool blocks are not refused: the entries do not check against the usable block count.
TEST_F(Flash, PoolBlocksAreReadAndWritten) {
    // Block 2040 lies in the pool 2008-2047 and no pair points to it, so the entry reaches it
    // under its own number.
    bootAndInit("20DA");
    const auto bytes = pattern(2048, 2040);
    ASSERT_TRUE(FMD_WriteSector(2040 * 64, const_cast<uint8_t*>(bytes.data()), nullptr, 1));
    EXPECT_EQ(data(2040 * 64), bytes);
}

// ---- Block flags ----------------------------------------------------------------------------

struct StatusCase {
    const char* what;
    // The record's bOEMReserved and bBadBlock bytes, from which the status is worked out.
    BYTE oem, bad;
    bool unreadable;
    DWORD status;
};
class BlockStatus : public Flash, public ::testing::WithParamInterface<StatusCase> {};

// Writes a record to page 0 and a contradicting one to page 1, then checks the status and that a
// zone line appears for each flag reported and for no other.
TEST_P(BlockStatus, ComesFromTheFirstPagesRecord) {
    const StatusCase& c = GetParam();
    bootAndInit("2CDC");
    SectorInfo rec{0xFFFFFFFF, c.oem, c.bad, 0xFFFF};
    ASSERT_TRUE(FMD_WriteSector(900 * 64, nullptr, &rec, 1));
    SectorInfo other{0xFFFFFFFF, 0x00, 0x00, 0xFFFF};
    ASSERT_TRUE(FMD_WriteSector(900 * 64 + 1, nullptr, &other, 1));  // only the first page counts
    // Set after both records are written and for reads alone, so the record is in place but can't
    // be fetched. The answer is then UNKNOWN, not "no flags".
    if (c.unreadable) chip->setBusy({sim::NandChip::kNever, 0, 0, 0});
    dpCurSettings.ulZoneMask |= 0x10;
    EXPECT_EQ(FMD_GetBlockStatus(900), c.status);
    const auto zoneLine = [](const char* kind) { return std::string("[FMD]: <FMD_GetBlockStatus> ") + kind + " block at block 900"; };
    // Comparing the two truth values tests both directions: the line must be there when the flag
    // is set and missing when it is not.
    EXPECT_EQ(kern::logHas(zoneLine("BAD")), (c.status & BLOCK_STATUS_BAD) != 0);
    EXPECT_EQ(kern::logHas(zoneLine("READONLY")), (c.status & BLOCK_STATUS_READONLY) != 0);
    EXPECT_EQ(kern::logHas(zoneLine("RESERVED")), (c.status & BLOCK_STATUS_RESERVED) != 0);
    // Compared as a whole value and not as a bit, as an unreadable record yields UNKNOWN without
    // further flags.
    EXPECT_EQ(kern::logHas(zoneLine("UNKNOWN")), c.status == BLOCK_STATUS_UNKNOWN);
}

// OEM flags are active low: bit 0 clear means reserved (0x08) and bit 1 clear means read-only
// (0x04), so 0xFC gives 0x0C. A bad byte other than 0xFF adds 0x02, whatever its value. Hence 0xFD
// with 0x12 gives 0x04 | 0x02 = 0x06.
INSTANTIATE_TEST_SUITE_P(Records, BlockStatus,
                         ::testing::Values(StatusCase{"good", 0xFF, 0xFF, false, 0},
                                           StatusCase{"reserved_and_readonly", 0xFC, 0xFF, false, 0x0C},
                                           StatusCase{"bad", 0xFF, 0x00, false, 0x02},
                                           StatusCase{"bad_mark_any_value", 0xFF, 0xFE, false, 0x02},
                                           StatusCase{"reserved", 0xFE, 0xFF, false, 0x08},
                                           StatusCase{"readonly_and_bad", 0xFD, 0x12, false, 0x06},
                                           StatusCase{"unreadable", 0xFF, 0xFF, true, 0x01}),
                         qtest::CaseName());

TEST_F(Flash, LoaderBlocksAreReservedAndReadOnly) {
    bootAndInit("2CDC");
    // Provisioning by the loader marks blocks 0 to 6 as reserved and read-only. Block 7 is checked
    // too, to pin down where the marked range ends.
    for (BLOCK_ID b = 0; b <= 6; ++b) EXPECT_EQ(FMD_GetBlockStatus(b), 0x0Cu) << "block " << b;
    EXPECT_EQ(FMD_GetBlockStatus(7), 0u);
}

struct MarkCase {
    const char* what;
    BYTE oemBefore;
    DWORD request;
    BOOL result;
    DWORD statusAfter;
    // Whether the request may program the chip. A request that is already satisfied, empty or
    // refused must leave it alone.
    bool writes;
};
class MarkBlock : public Flash, public ::testing::WithParamInterface<MarkCase> {};

// The page is filled with data and a record first, because marking happens without an erase. That
// works since NAND programming turns 1 bits into 0 and the flags are active low: reserved takes
// the OEM byte from 0xFF to 0xFE.
TEST_P(MarkBlock, WritesTheFlagIntoTheFirstPage) {
    const MarkCase& c = GetParam();
    bootAndInit("2CDC");
    const auto bytes = pattern(2048, 1);
    SectorInfo rec{0x1234, c.oemBefore, 0xFF, 0xFFFF};
    ASSERT_TRUE(FMD_WriteSector(901 * 64, const_cast<uint8_t*>(bytes.data()), &rec, 1));
    // Read after the set-up write, so that the comparison below counts only the programs made by
    // FMD_SetBlockStatus.
    const uint64_t programs = chip->counters.programs;
    EXPECT_EQ(FMD_SetBlockStatus(901, c.request), c.result);
    EXPECT_EQ(FMD_GetBlockStatus(901), c.statusAfter);
    EXPECT_EQ(chip->counters.programs > programs, c.writes);
    // The page's data and the rest of its record stay.
    EXPECT_EQ(data(901 * 64), bytes);
    SectorInfo back;
    ASSERT_TRUE(FMD_ReadSector(901 * 64, nullptr, &back, 1));
    EXPECT_EQ(back.dwReserved1, 0x1234u);
}

// Requests are bit masks, so bad and reserved can be set by one call. The request 0 asks for
// nothing and succeeds without a program.
INSTANTIATE_TEST_SUITE_P(
    Requests, MarkBlock,
    ::testing::Values(MarkCase{"bad", 0xFF, BLOCK_STATUS_BAD, TRUE, BLOCK_STATUS_BAD, true},
                      MarkCase{"reserved", 0xFF, BLOCK_STATUS_RESERVED, TRUE, BLOCK_STATUS_RESERVED, true},
                      MarkCase{"bad_and_reserved", 0xFF, BLOCK_STATUS_BAD | BLOCK_STATUS_RESERVED, TRUE,
                               BLOCK_STATUS_BAD | BLOCK_STATUS_RESERVED, true},
                      // Read-only cannot be set: only a block that already has the flag satisfies it.
                      MarkCase{"readonly_not_set", 0xFF, BLOCK_STATUS_READONLY, FALSE, 0, false},
                      MarkCase{"readonly_already_set", 0xFD, BLOCK_STATUS_READONLY, TRUE, BLOCK_STATUS_READONLY, false},
                      MarkCase{"nothing", 0xFF, 0, TRUE, 0, false}),
    qtest::CaseName());

TEST_F(Flash, MarkReadOnlyExplainsItselfInItsZone) {
    bootAndInit("2CDC");
    // Zone 0x20 enables the messages of FMD_SetBlockStatus, as 0x10 does for FMD_GetBlockStatus.
    dpCurSettings.ulZoneMask |= 0x20;
    EXPECT_FALSE(FMD_SetBlockStatus(902, BLOCK_STATUS_READONLY));
    EXPECT_TRUE(kern::logHas("[FMD]: <FMD_SetBlockStatus> block:902 "));
    EXPECT_TRUE(kern::logHas("[FMD]: <FMD_SetBlockStatus> We don't currently support setting a block to read-only"));
}

TEST_F(Flash, MarkBadFailsWhenTheRecordCannotBeWritten) {
    bootAndInit("2CDC");
    // The fault is on the block's first page, as this is where the flag would be written; on
    // another page it would have no effect here.
    chip->failProgram(903 * 64);
    dpCurSettings.ulZoneMask |= 0x20;
    EXPECT_FALSE(FMD_SetBlockStatus(903, BLOCK_STATUS_BAD));
    EXPECT_TRUE(kern::logHas("[FMD]: <FMD_SetBlockStatus> fails to write sector info!"));
}

// ---- Counts and descriptors -----------------------------------------------------------------

TEST_F(Flash, SectorCountsZeroAndTwo) {
    bootAndInit("2CDC");
    dfc().clearModelCounters();
    // A count of 0 succeeds without touching the chip. A count of 2 is refused before any command,
    // with the same message and source line as a missing descriptor, although bootAndInit has set
    // the descriptor.
    EXPECT_TRUE(FMD_ReadSector(64 * 10, g_buf, nullptr, 0));
    EXPECT_TRUE(FMD_WriteSector(64 * 10, g_buf, nullptr, 0));
    EXPECT_EQ(dfc().commandsTotal(), 0u);
    EXPECT_FALSE(FMD_ReadSector(64 * 10, g_buf, nullptr, 2));
    EXPECT_TRUE(kern::logHas(errorLine(FMD_SRC, 446, "[FMD]: <FMD_ReadSector> Flash specification(pSpec) is NULL")));
    EXPECT_FALSE(FMD_WriteSector(64 * 10, g_buf, nullptr, 2));
    EXPECT_TRUE(kern::logHas(errorLine(FMD_SRC, 531, "[FMD]: <FMD_WriteSector> Flash specification(pSpec) is NULL")));
    EXPECT_EQ(dfc().commandsTotal(), 0u);
}

struct NoSpecCase {
    const char* what;
    std::function<bool()> call;  // true when the result is the failure answer
    int line;
    const char* message;
};
class WithoutDescriptor : public Flash, public ::testing::WithParamInterface<NoSpecCase> {};

// Uses boot and not bootAndInit, so FMD_Init has not run and pSpec is still null. The assertion
// guards this precondition, which also depends on the fixture keeping the kernel from reading the
// stored registry at start-up.
TEST_P(WithoutDescriptor, EveryEntryFailsWithItsMessage) {
    const NoSpecCase& c = GetParam();
    boot("2CDC");
    ASSERT_EQ(g_FmdContext.pSpec, nullptr);
    dfc().clearModelCounters();
    EXPECT_TRUE(c.call());
    EXPECT_TRUE(kern::logHas(errorLine(FMD_SRC, c.line, c.message))) << kern::logText();
    EXPECT_EQ(dfc().commandsTotal(), 0u);
}

// A marker for the two address functions, whose failure shows only in the output being left alone.
// A successful conversion of sector 3 would replace 0x77 by three times the page size.
DWORD g_addr = 0x77;
// FMD_GetBlockStatus answers 0 here, the same value as for a block without flags, so the log line
// is what reveals the failure. FMD_LoadRelocTable logs the name FMD_ResetRelocTable, and the
// source line, 832 against 799, tells the two apart.
INSTANTIATE_TEST_SUITE_P(
    Entries, WithoutDescriptor,
    ::testing::Values(
        NoSpecCase{"GetInfo", [] { FlashInfo i; return !FMD_GetInfo(&i); }, 380,
                   "[FMD]: <FMD_GetInfo> Flash specification(pSpec) is NULL"},
        NoSpecCase{"ReadSector", [] { return !FMD_ReadSector(0, g_buf, nullptr, 1); }, 446,
                   "[FMD]: <FMD_ReadSector> Flash specification(pSpec) is NULL"},
        NoSpecCase{"WriteSector", [] { return !FMD_WriteSector(0, g_buf, nullptr, 1); }, 531,
                   "[FMD]: <FMD_WriteSector> Flash specification(pSpec) is NULL"},
        NoSpecCase{"EraseBlock", [] { return !FMD_EraseBlock(9); }, 726,
                   "[FMD]: <FMD_EraseBlock> Flash specification(pSpec) is NULL"},
        NoSpecCase{"GetBlockStatus", [] { return FMD_GetBlockStatus(9) == 0; }, 614,
                   "[FMD]: <FMD_GetBlockStatus> Flash specification(pSpec) is NULL"},
        NoSpecCase{"SetBlockStatus", [] { return !FMD_SetBlockStatus(9, BLOCK_STATUS_BAD); }, 663,
                   "[FMD]: <FMD_SetBlockStatus> Flash specification(pSpec) is NULL"},
        NoSpecCase{"GetPhysSectorAddr", [] { FMD_GetPhysSectorAddr(3, &g_addr); return g_addr == 0x77; }, 419,
                   "[FMD]: <FMD_GetPhysSectorAddr> Flash specification(pSpec) is NULL"},
        NoSpecCase{"GetPhysSectorAddr_second", [] { GetPhysSectorAddr(3, &g_addr); return g_addr == 0x77; }, 1000,
                   "[FMD]: <GetPhysSectorAddr> Flash specification(pSpec) is NULL"},
        NoSpecCase{"ResetRelocTable", [] { return !FMD_ResetRelocTable(FALSE); }, 799,
                   "[FMD]: <FMD_ResetRelocTable> Flash specification(pSpec) is NULL"},
        NoSpecCase{"LoadRelocTable", [] { return !FMD_LoadRelocTable(); }, 832,
                   "[FMD]: <FMD_ResetRelocTable> Flash specification(pSpec) is NULL"}),
    qtest::CaseName());

// A chip with 512-byte pages shows that the factor comes from the descriptor: sector 3 gives 1536
// and sector 5 gives 2560.
TEST_F(Flash, PhysSectorAddrIsSectorTimesPageSize) {
    bootAndInit("EC46");
    DWORD a = 0;
    FMD_GetPhysSectorAddr(3, &a);
    EXPECT_EQ(a, 3u * 512);
    GetPhysSectorAddr(5, &a);
    EXPECT_EQ(a, 5u * 512);
}

struct InfoCase {
    const char* what;
    // The first two describe the chip given to the driver; `usable` is the block count FMD_GetInfo
    // must report for it.
    DWORD numBlocks, ppb, usable;
};
class InfoReduction : public Flash, public ::testing::WithParamInterface<InfoCase> {};

// One block less when the usable sectors come to exactly 256 or 65536.
TEST_P(InfoReduction, DropsOneBlockAtTheSectorLimits) {
    const InfoCase& c = GetParam();
    bootAndInit("2CDC");
    // Changes a copy, so the driver's descriptor table stays intact for other tests. The context
    // points to this local from here on, so it has to stay in scope until the last driver call.
    FlashSpec s = descriptor();
    s.numBlocks = c.numBlocks;
    s.pagesPerBlock = c.ppb;
    ctx()->pSpec = &s;
    FlashInfo info{};
    ASSERT_TRUE(FMD_GetInfo(&info));
    EXPECT_EQ(info.dwNumBlocks, c.usable);
    EXPECT_EQ(info.wSectorsPerBlock, c.ppb);
}

// The expected values fit a pool of 2 percent of the blocks, rounded down. For 1044 blocks that is
// 20, leaving 1024 * 64 = 65536 sectors, so one more block goes and 1023 remain. For 1045 it
// leaves 1025 * 64 = 65600, past the limit, and nothing is dropped. Four blocks have no pool, and
// 4 * 64 = 256 meets the lower limit. With 32 pages per block, 2089 - 41 = 2048 gives 65536 again.
INSTANTIATE_TEST_SUITE_P(Geometries, InfoReduction,
                         ::testing::Values(InfoCase{"usable_1024_of_64", 1044, 64, 1023},
                                           InfoCase{"usable_4_of_64", 4, 64, 3},
                                           InfoCase{"usable_1025_of_64", 1045, 64, 1025},
                                           InfoCase{"usable_2048_of_32", 2089, 32, 2047},
                                           InfoCase{"pool_of_1024", 1024, 64, 1004}),
                         qtest::CaseName());

// ---- Start-up -------------------------------------------------------------------------------

// A flash without a relocation table stops the system inside FMD_Init.
TEST_F(Flash, BlankFlashHaltsInit) {
    sim::LoaderNandSettings s;
    s.provision = false;
    boot("2CDC", {}, s);
    // FMD_Init doesn't return in this case, so it has to run under runToStop, which hands control
    // back with the kind of stop.
    const sim::BootResult r = sim::runToStop([] { FMD_Init(u"OAL", nullptr, nullptr); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Halt);
    const auto lines = kern::logLines();
    const int noTable = qtest::logIndex(errorLine(FMD_SRC, 285, "[FMD]: Failed to find Relocation Table."));
    const int halted = qtest::logIndex(errorLine(FMD_SRC, 302, "[FMD]:  System halted."));
    EXPECT_GE(noTable, 0) << kern::logText();
    // The halt must follow the missing table directly and be the last line logged, which shows
    // that nothing ran after it.
    EXPECT_EQ(halted, noTable + 1);
    EXPECT_EQ(halted, static_cast<int>(lines.size()) - 1);
    EXPECT_FALSE(kern::logHas("[FMD]: return"));
    EXPECT_TRUE(kern::logHas("[FMD]: FMD_INIT; pActive=OAL"));
}

// FMD_Init sets up pins, clocks and options in its order and may be called again.
TEST_F(Flash, InitRunsItsStepsAndRepeats) {
    // boot is used because bootAndInit would clear the log that this test examines.
    boot("2CDC");
    ASSERT_EQ(FMD_Init(u"[OEMFS] BP_Init()", nullptr, nullptr), &g_FmdContext);
    // Only the relative order counts; other lines may stand between these. The chip ID appears as
    // 0xdc2c because its first byte, 2c, is the low one.
    const char* order[] = {
        "[FMD]: FMD_INIT; pActive=[OEMFS] BP_Init()",
        "[FMD]: FMD_INIT(1)",
        "[FMD]: FMD_INIT(2)",
        "[FMD]: Configuring Pins - new -: mfp_base=0xbfd1e000 ",
        "[FMD]: FMD_INIT(3)",
        "[FMD]: +Resetting DFC Interface...(pContext->pPMUA_NF_CLK_RES_CTRL = 0xbff82860, *pContext->pPMUA_NF_CLK_RES_CTRL=0x19b)",
        "[FMD]: -Resetting DFC Interface...(pContext->pPMUA_NF_CLK_RES_CTRL = 0xbff82860, *pContext->pPMUA_NF_CLK_RES_CTRL=0x98)",
        "[FMD]: FMD_INIT(4)",
        "[FMD]: Enabled DFC Clocks...(pContext->pPMUA_NF_CLK_RES_CTRL = 0xbff82860, *pContext->pPMUA_NF_CLK_RES_CTRL=0x19b)",
        "[FMD]: <FMD_Init> DFC register addr mapping:0xbff83000, size:0xd4283000",
        "[FMD]: <FMD_Init> CS3 addr mapping:0x0,",
        "[FMD]: <FMD_Init> DFC operation mode: ECC_en: 1, Spare_en:1, DMA_en:0, Intr_en:0, CLKGating_en:0",
        "+PXA_Platform_DfcNandProbe",
        "[FMD]: Find Nand Flash Chipid: 0xdc2c",
        "[FMD]: [FMD_Init] to Init Intterrupt Mode!",
        "[FMD]: to init Relocation Table",
        "[FMD]: return",
    };
    // Each line must be found at a higher index than the one before. A line that is missing has a
    // negative index and fails its own check, then leaves `at` negative, so the lines after it are
    // not reported because of it.
    int at = -1;
    for (const char* l : order) {
        const int i = qtest::logIndex(l);
        EXPECT_GT(i, at) << l;
        at = i;
    }
    EXPECT_EQ(ctx()->slot, 63u);
    EXPECT_EQ(ctx()->ECC_en, 1u);
    EXPECT_EQ(ctx()->Reloc_en, 0u);
    // The clock/reset register went through both phases; the NAND pins were set up.
    auto* pmua = sim::board().find<sim::Pmua>();
    ASSERT_NE(pmua, nullptr);
    // The register ends at the value in the "Enabled DFC Clocks" line, after the reset phase had
    // taken it down to 0x98.
    EXPECT_EQ(pmua->peek(0x60), 0x19Bu);
    // Again: the context is zero-filled and everything repeats.
    ctx()->slot = 5;
    // Clearing the log makes the probe lines counted below those of the second run alone. The slot
    // was overwritten just before, so finding 63 again shows that it was set anew.
    kern::clearLog();
    ASSERT_EQ(FMD_Init(u"OAL", nullptr, nullptr), &g_FmdContext);
    EXPECT_EQ(ctx()->slot, 63u);
    EXPECT_EQ(flashtest::linesStartingWith("PXA_Platform_DfcNandProbe: typeInfo["), 3);
    EXPECT_TRUE(FMD_DeInit(ctx()));
    EXPECT_TRUE(kern::logHas("[FMD]: FMD_DeInit :"));
    EXPECT_FALSE(FMD_DeInit(nullptr));
    EXPECT_EQ(ctx()->pSpec, &g_FlashSpec[4]);  // the context stays usable
    // Reads from block 6, which provisioning has marked, to show that the driver still works after
    // FMD_DeInit.
    EXPECT_TRUE(FMD_ReadSector(6 * 64, g_buf, nullptr, 1));
}

}  // namespace
