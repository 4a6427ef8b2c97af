// The rules of the NAND chip and controller models where they are subtle (programs only
// clear bits, the image file, power cuts, rows beyond the chip, the run bit, the clock gate,
// the routes to the registers), and what the loader stand-in leaves on a blank chip.
#include <cstdio>
#include <unistd.h>

#include "flash_fixture.h"
#include "hal/hal.h"
#include "lib/le.h"
#include "sim/models/pmua.h"
#include "soc/rtctx.h"

namespace {

using flashtest::Flash;

// ---- Chip rules ------------------------------------------------------------------------------

TEST_F(Flash, ProgramOnlyClearsBits) {
    bootAndInit("2CDC");
    const uint32_t sector = 1000 * 64;
    std::vector<uint8_t> a(2048, 0xF0), b(2048, 0x3C);
    ASSERT_TRUE(FMD_WriteSector(sector, a.data(), nullptr, 1));
    // Programming the same page again with bytes that need a 0 made 1 is a model error, and
    // the page becomes the AND of both.
    qtest::expectGuestErrors();
    ASSERT_TRUE(FMD_WriteSector(sector, b.data(), nullptr, 1));
    EXPECT_EQ(data(sector), std::vector<uint8_t>(2048, 0x30));
    ASSERT_FALSE(sim::board().guestErrors.empty());
    EXPECT_NE(sim::board().guestErrors[0].find("programmed again without an erase"), std::string::npos);
    EXPECT_EQ(chip->ecc(sector), sim::PageEcc::Broken);
    std::vector<uint8_t> back(2048);
    EXPECT_FALSE(FMD_ReadSector(sector, back.data(), nullptr, 1));  // its code no longer matches
}

TEST_F(Flash, ProgramThatOnlyAddsZerosIsAllowed) {
    bootAndInit("2CDC");
    const uint32_t sector = 1000 * 64 + 1;
    SectorInfo rec{1, 0xFF, 0xFF, 0xFFFF};
    const auto bytes = pattern(2048, 77);
    ASSERT_TRUE(FMD_WriteSector(sector, const_cast<uint8_t*>(bytes.data()), &rec, 1));
    rec.bBadBlock = 0x00;
    ASSERT_TRUE(FMD_WriteSector(sector, nullptr, &rec, 1));  // the record only, with ECC off
    EXPECT_EQ(data(sector), bytes);
    EXPECT_EQ(chip->ecc(sector), sim::PageEcc::Valid);
    std::vector<uint8_t> back(2048);
    SectorInfo r;
    ASSERT_TRUE(FMD_ReadSector(sector, back.data(), &r, 1));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(r.bBadBlock, 0x00);
}

TEST_F(Flash, FactoryBadBlockReadsZeroAndFailsEverything) {
    bootAndInit("2CDC");
    chip->setBad(1200);
    EXPECT_EQ(FMD_GetBlockStatus(1200), 0x0Eu);  // every flag byte reads 0
    EXPECT_FALSE(FMD_EraseBlock(1200));
    std::vector<uint8_t> bytes(2048, 0x11);
    EXPECT_FALSE(FMD_WriteSector(1200 * 64 + 5, bytes.data(), nullptr, 1));
    EXPECT_FALSE(chip->programmed(1200 * 64 + 5));
    EXPECT_EQ(chip->counters.programFailures, 3u);
    EXPECT_EQ(chip->counters.eraseFailures, 3u);
}

TEST_F(Flash, ChipSavesAndLoadsItsImage) {
    bootAndInit("98BA");
    chip->setBad(1500);
    const auto bytes = pattern(2048, 5);
    SectorInfo rec{0xABCD, 0xFE, 0xFF, 0xFFFE};
    ASSERT_TRUE(FMD_WriteSector(1100 * 64 + 7, const_cast<uint8_t*>(bytes.data()), &rec, 1));
    ASSERT_TRUE(FMD_WriteSector(1101 * 64, nullptr, &rec, 1));
    char path[] = "/tmp/qrb-nand-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string err;
    ASSERT_TRUE(chip->saveImage(path, &err)) << err;
    auto loaded = sim::NandChip::loadImage(path, &err);
    ASSERT_NE(loaded, nullptr) << err;
    EXPECT_STREQ(loaded->type().name, chip->type().name);
    EXPECT_EQ(loaded->programmedPages(), chip->programmedPages());
    for (uint32_t row : {0u, 6u * 64, 63u, 1100u * 64 + 7, 1101u * 64, 1500u * 64, 1500u * 64 + 1, 1100u * 64 + 8}) {
        EXPECT_EQ(loaded->page(row), chip->page(row)) << "row " << row;
        EXPECT_EQ(loaded->ecc(row), chip->ecc(row)) << "row " << row;
    }
    EXPECT_TRUE(loaded->isBad(1500));
    EXPECT_FALSE(loaded->isBad(1499));
    // A board carrying the loaded chip runs on it as before.
    dfc().attachChip(loaded.get());
    ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
    std::vector<uint8_t> back(2048);
    SectorInfo r;
    ASSERT_TRUE(FMD_ReadSector(1100 * 64 + 7, back.data(), &r, 1));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(r.wReserved2, 0xFFFEu);
    dfc().attachChip(chip);

    // Files that are not images of a chip are refused with the reason.
    std::FILE* f = std::fopen(path, "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 8, SEEK_SET);
    std::fputc(0x00, f);  // maker byte of an unknown chip
    std::fclose(f);
    EXPECT_EQ(sim::NandChip::loadImage(path, &err), nullptr);
    EXPECT_NE(err.find("unknown chip"), std::string::npos);
    EXPECT_EQ(sim::NandChip::loadImage("/nonexistent/qrb-nand", &err), nullptr);
    EXPECT_NE(err.find("cannot read"), std::string::npos);
    std::remove(path);
}

struct PartialCase {
    const char* what;
    bool erase;       // an erase of a block of 0x42 pages; else a program of 0x00 data
    bool cut;         // a power cut; else an injected failure
    bool recordOnly;  // a program of the record alone (ECC off) over a page of data
};
class PartialOperation : public Flash, public ::testing::WithParamInterface<PartialCase> {
protected:
    static constexpr uint32_t kBlock = 1300;
    // Runs the operation on a fresh board and returns what the chip then holds in the block.
    std::vector<std::vector<uint8_t>> run(const PartialCase& c) {
        bootAndInit("2CDC");
        const uint32_t first = kBlock * 64;
        const auto data = pattern(2048, 3);
        if (c.erase) {
            std::vector<uint8_t> bytes(2048, 0x42);
            for (uint32_t p = 0; p < 64; ++p) EXPECT_TRUE(FMD_WriteSector(first + p, bytes.data(), nullptr, 1));
        } else if (c.recordOnly) {
            EXPECT_TRUE(FMD_WriteSector(first, const_cast<uint8_t*>(data.data()), nullptr, 1));
        }
        std::vector<uint8_t> zeros(2048, 0x00);
        SectorInfo rec{0, 0x00, 0x00, 0x0000};
        auto op = [&] {
            if (c.erase) return FMD_EraseBlock(kBlock);
            if (c.recordOnly) return FMD_WriteSector(first, nullptr, &rec, 1);
            return FMD_WriteSector(first, zeros.data(), nullptr, 1);
        };
        if (c.cut) {
            sim::machine().powerCut.arm(1);
            const sim::BootResult r = sim::runToStop([&] { op(); });
            EXPECT_EQ(r.kind, sim::Stop::Kind::PowerCut);
            // The controller was left in the cut operation: start the driver afresh.
            EXPECT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
        } else {
            if (c.erase)
                chip->failErase(kBlock, 1);
            else
                chip->failProgram(first, 1);
            qtest::expectGuestErrors();
            // One try fails; read what it left before the next try can change it.
            DWORD failed = 0;
            if (c.erase) EXPECT_EQ(DfcNandEraseBlock(ctx(), kBlock, 1, &failed), DFC_STATUS_BAD_BLOCK);
            else if (c.recordOnly) {
                (void)DfcNandSetECC(ctx(), 0);
                EXPECT_EQ(DfcNandWriteSectors(ctx(), first, nullptr, &rec, 1, &failed), DFC_STATUS_BAD_BLOCK);
                (void)DfcNandSetECC(ctx(), 1);
            } else {
                EXPECT_EQ(DfcNandWriteSectors(ctx(), first, zeros.data(), nullptr, 1, &failed), DFC_STATUS_BAD_BLOCK);
            }
        }
        std::vector<std::vector<uint8_t>> pages;
        for (uint32_t p = 0; p < (c.erase ? 64u : 1u); ++p) pages.push_back(chip->page(first + p));
        return pages;
    }
};

// A failed or cut program clears only some of the bits it was to clear, all over the page; a
// failed or cut erase sets only some bits of every page back to 1. The page's code is broken
// unless its data bytes stayed, and the same seed leaves the same bits.
TEST_P(PartialOperation, LeavesAMixOfOldAndNewBits) {
    const PartialCase& c = GetParam();
    const auto pages = run(c);
    const uint32_t first = kBlock * 64;
    for (uint32_t p = 0; p < pages.size(); ++p) {
        const std::vector<uint8_t>& pg = pages[p];
        if (c.recordOnly) {
            // The data bytes are as they were: the page still reads, with its code valid.
            EXPECT_TRUE(std::equal(pg.begin(), pg.begin() + 2048, pattern(2048, 3).begin()));
            EXPECT_EQ(chip->ecc(first), sim::PageEcc::Valid);
            // The record's bytes (spare bytes 1-9, all to be 0) are partly programmed.
            bool moved = false, stayed = false;
            for (uint32_t i = 2049; i < 2058; ++i) moved = moved || pg[i] != 0xFF, stayed = stayed || pg[i] != 0x00;
            EXPECT_TRUE(moved && stayed) << "the record is all old or all new";
            std::vector<uint8_t> back(2048);
            EXPECT_TRUE(FMD_ReadSector(first, back.data(), nullptr, 1));
            continue;
        }
        const uint8_t from = c.erase ? 0x42 : 0xFF, to = c.erase ? 0xFF : 0x00;
        // Bits moved only from the old value toward the new one, in each quarter of the page.
        for (uint32_t q = 0; q < 4; ++q) {
            bool moved = false, stayed = false;
            for (uint32_t i = q * 512; i < (q + 1) * 512; ++i) {
                const uint8_t changed = uint8_t(pg[i] ^ from);
                EXPECT_EQ(changed & ~(from ^ to), 0) << "page " << p << " byte " << i;
                moved = moved || changed;
                stayed = stayed || (pg[i] ^ to);
            }
            EXPECT_TRUE(moved && stayed) << "page " << p << " quarter " << q << " is all old or all new";
        }
        EXPECT_EQ(chip->ecc(first + p), sim::PageEcc::Broken) << "page " << p;
    }
    if (!c.recordOnly) {
        std::vector<uint8_t> back(2048);
        EXPECT_FALSE(FMD_ReadSector(first, back.data(), nullptr, 1));
    }
    if (c.cut) {
        EXPECT_EQ(chip->counters.powerCuts, 1u);
    }
    EXPECT_EQ(run(c), pages) << "another run left other bits";
}
INSTANTIATE_TEST_SUITE_P(Operations, PartialOperation,
                         ::testing::Values(PartialCase{"failed_program", false, false, false},
                                           PartialCase{"cut_program", false, true, false},
                                           PartialCase{"failed_record_program", false, false, true},
                                           PartialCase{"cut_record_program", false, true, true},
                                           PartialCase{"failed_erase", true, false, false},
                                           PartialCase{"cut_erase", true, true, false}),
                         qtest::CaseName());

// A retry that programs the same data again completes the page, its code included.
TEST_F(Flash, RetryCompletesAPartlyProgrammedPage) {
    bootAndInit("2CDC");
    const uint32_t sector = 1310 * 64;
    const auto bytes = pattern(2048, 4);
    chip->failProgram(sector, 1);
    qtest::expectGuestErrors();
    ASSERT_TRUE(FMD_WriteSector(sector, const_cast<uint8_t*>(bytes.data()), nullptr, 1));
    EXPECT_TRUE(kern::logHas("[FMD] <FMD_WriteSector> Write Sector: 0x14780, try 0 times, with return :2"));
    EXPECT_EQ(data(sector), bytes);
    EXPECT_EQ(chip->ecc(sector), sim::PageEcc::Valid);
    EXPECT_EQ(chip->counters.bitViolations, 0u);
}

// Every program and erase of the chip counts on the machine's power-cut countdown, the
// failing ones too.
TEST_F(Flash, ProgramsAndErasesTickThePowerCutCountdown) {
    bootAndInit("2CDC");
    auto& cut = sim::machine().powerCut;
    const uint64_t before = cut.operations;
    std::vector<uint8_t> bytes(2048, 0x42);
    ASSERT_TRUE(FMD_WriteSector(1302 * 64, bytes.data(), nullptr, 1));
    ASSERT_TRUE(FMD_EraseBlock(1302));
    chip->failErase(1303);
    EXPECT_FALSE(FMD_EraseBlock(1303));  // three tries
    EXPECT_EQ(cut.operations - before, 1u + 1u + 3u);
}

struct BusyCase {
    const char* what;
    enum Op { Read, Program, Erase } op;
    uint32_t busyNs;  // the chip's time for the operation
};
class BusyTime : public Flash, public ::testing::WithParamInterface<BusyCase> {};

// An operation takes the chip's time for it: the driver polls the status until the chip's
// ready line goes high, in virtual time.
TEST_P(BusyTime, OperationLastsTheChipsTime) {
    const BusyCase& c = GetParam();
    bootAndInit("2CDC");
    sim::NandChip::Busy b;
    if (c.op == BusyCase::Read) b.read = c.busyNs;
    if (c.op == BusyCase::Program) b.program = c.busyNs;
    if (c.op == BusyCase::Erase) b.erase = c.busyNs;
    chip->setBusy(b);
    const uint32_t sector = 1400 * 64;
    auto bytes = pattern(2048, 8);
    if (c.op == BusyCase::Read) {
        ASSERT_TRUE(FMD_WriteSector(sector, bytes.data(), nullptr, 1));
    }
    std::vector<uint8_t> back(2048);
    const uint64_t t0 = sim::machine().clock.now(), polls = chip->counters.polls;
    BOOL ok = FALSE;
    if (c.op == BusyCase::Read) ok = FMD_ReadSector(sector, back.data(), nullptr, 1);
    if (c.op == BusyCase::Program) ok = FMD_WriteSector(sector, bytes.data(), nullptr, 1);
    if (c.op == BusyCase::Erase) ok = FMD_EraseBlock(1400);
    const uint64_t took = sim::machine().clock.now() - t0;
    EXPECT_TRUE(ok);
    EXPECT_GE(took, c.busyNs);
    EXPECT_LT(took, c.busyNs + 400000u) << "the transfer around the busy time is well under 400 us";
    // The driver polls about every half microsecond while the chip is busy.
    EXPECT_GE(chip->counters.polls - polls, c.busyNs / 1000);
    if (c.op == BusyCase::Read) {
        EXPECT_EQ(back, bytes);
    }
}
INSTANTIATE_TEST_SUITE_P(Operations, BusyTime,
                         ::testing::Values(BusyCase{"read_25us", BusyCase::Read, 25000},
                                           BusyCase{"read_100us", BusyCase::Read, 100000},
                                           BusyCase{"program_250us", BusyCase::Program, 250000},
                                           BusyCase{"program_700us", BusyCase::Program, 700000},
                                           BusyCase{"erase_2500us", BusyCase::Erase, 2500000},
                                           BusyCase{"erase_30ms", BusyCase::Erase, 30000000}),
                         qtest::CaseName());

// The chip's typical figures are its defaults.
TEST_F(Flash, ChipTimesAreTheTypicalOnes) {
    const sim::NandChip::Busy b;
    EXPECT_EQ(b.read, 25000u);
    EXPECT_GE(b.program, 200000u);
    EXPECT_LE(b.program, 300000u);
    EXPECT_GE(b.erase, 2000000u);
    EXPECT_LE(b.erase, 3000000u);
}

// The driver gives up after its 100000 polls (about 42 ms): an erase that takes longer fails
// three times with time-outs; the chip finishes it meanwhile.
TEST_F(Flash, DriverThatWaitsLessThanTheEraseFails) {
    bootAndInit("2CDC");
    sim::NandChip::Busy b;
    b.erase = 60000000;
    chip->setBusy(b);
    EXPECT_FALSE(FMD_EraseBlock(1401));
    EXPECT_EQ(flashtest::linesStartingWith("<FMD> Wait Event :timeout"), 3);
    EXPECT_TRUE(kern::logHas("[FMD] <FMD_EraseBlock> Erase Block: 0x579, try 3 times, with return :4"));
}

// ---- Controller rules ----------------------------------------------------------------------

class Regs : public Flash {
protected:
    uint32_t rd(uint32_t off) { return hal::read32(ctx()->pDfcRegs + off); }
    void wr(uint32_t off, uint32_t v) { hal::write32(ctx()->pDfcRegs + off, v); }
    void arm() {
        wr(NDSR, 0x1FFF);
        wr(NDCR, rd(NDCR) | NDCR_ND_RUN);
    }
    void send(uint32_t w0, uint32_t w1, uint32_t w2) {
        wr(NDCB0, w0);
        wr(NDCB0, w1);
        wr(NDCB0, w2);
    }
};

class Controller : public Regs {
protected:
    void SetUp() override { bootAndInit("2CA1"); }  // 1024 blocks, four address cycles
};

TEST_F(Controller, RunBitRaisesTheCommandRequestOnlyWhenIdle) {
    EXPECT_EQ(rd(NDSR) & NDSR_WRCMDREQ, 0u);
    arm();
    EXPECT_EQ(rd(NDSR) & NDSR_WRCMDREQ, NDSR_WRCMDREQ);
    wr(NDSR, NDSR_WRCMDREQ);
    EXPECT_EQ(rd(NDSR) & NDSR_WRCMDREQ, 0u);  // writing one clears
    send(0x0A000FF, 0, 0);                     // reset: completes after the chip's reset time
    EXPECT_EQ(rd(NDSR) & (NDSR_CS0_CMDD | NDSR_RDY), 0u);
    sim::machine().clock.advance(sim::NandChip::Busy{}.reset);
    EXPECT_EQ(rd(NDSR) & (NDSR_CS0_CMDD | NDSR_RDY), NDSR_CS0_CMDD | NDSR_RDY);
    EXPECT_EQ(rd(NDCR) & NDCR_ND_RUN, 0u);  // cleared itself
    // A read in progress: setting run again raises nothing; clearing it aborts.
    arm();
    wr(NDSR, NDSR_WRCMDREQ);
    send(0x00043000 | 1u << 19, 6u * 64 << 16, 0);
    sim::machine().clock.advance(sim::NandChip::Busy{}.read);
    EXPECT_NE(rd(NDSR) & NDSR_RDDREQ, 0u);
    wr(NDSR, 0x1FFF);
    wr(NDCR, rd(NDCR) | NDCR_ND_RUN);
    EXPECT_EQ(rd(NDSR) & NDSR_WRCMDREQ, 0u);
    const uint64_t aborts = dfc().counters.aborts;
    wr(NDCR, rd(NDCR) & ~NDCR_ND_RUN);
    EXPECT_EQ(dfc().counters.aborts, aborts + 1);
    EXPECT_TRUE(dfc().idle());
    EXPECT_EQ(rd(NDDB), 0u);  // the FIFO went with the command
    // Status reads have no side effect on the status bits.
    dfc().poke(sim::Dfc::NDSR, 0x840);
    EXPECT_EQ(rd(NDSR), 0x840u);
    EXPECT_EQ(rd(NDSR), 0x840u);
}

struct RefusedCase {
    const char* what;
    const char* chip;
    uint32_t w0, w1, w2;
    const char* error;
};
class Refused : public Regs, public ::testing::WithParamInterface<RefusedCase> {};

// A command the chip cannot take is a guest error and never completes.
TEST_P(Refused, IsAGuestErrorAndHangs) {
    const RefusedCase& c = GetParam();
    bootAndInit(c.chip);
    qtest::expectGuestErrors();
    const auto ops = [&] { return chip->counters.reads + chip->counters.programs + chip->counters.erases; };
    const uint64_t before = ops();
    arm();
    send(c.w0, c.w1, c.w2);
    ASSERT_EQ(sim::board().guestErrors.size(), 1u);
    EXPECT_NE(sim::board().guestErrors[0].find(c.error), std::string::npos) << sim::board().guestErrors[0];
    EXPECT_EQ(rd(NDSR) & ~NDSR_WRCMDREQ, 0u);
    EXPECT_FALSE(dfc().idle());
    EXPECT_EQ(ops(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Refused,
    ::testing::Values(
        RefusedCase{"row_beyond_the_chip", "20DA", 0x00053000 | 1u << 19, 0, 2, "beyond the chip"},
        RefusedCase{"fifth_cycle_to_a_four_cycle_chip", "2CA1", 0x00053000 | 1u << 19, 0, 1, "address cycles"},
        RefusedCase{"erase_row_beyond_the_chip", "2CA1", 0x0243D060 | 1u << 19, 1024u * 64, 0, "beyond the chip"},
        RefusedCase{"erase_inside_a_block", "2CA1", 0x0243D060 | 1u << 19, 64 + 3, 0, "first page of a block"},
        RefusedCase{"column_inside_a_page", "2CA1", 0x00043000 | 1u << 19, 0x10, 0, "column"},
        RefusedCase{"read_confirm_of_another_chip", "2CA1", 0x00043100 | 1u << 19, 0, 0, "read command bytes"},
        RefusedCase{"chip_select_1", "2CA1", 0x01043000 | 1u << 19, 0, 0, "chip select 1"},
        RefusedCase{"two_pages", "2CA1", 0x00043000 | 1u << 19, 0, 0x100, "multi-page"},
        RefusedCase{"small_page_read_on_a_large_page_chip", "2CA1", 0x00040000, 0, 0, "read command bytes"},
        RefusedCase{"type_6", "2CA1", 0x00C00000, 0, 0, "command type 6"}),
    qtest::CaseName());

TEST_F(Controller, StrayAccessesAreGuestErrors) {
    qtest::expectGuestErrors();
    wr(NDCB0, 0x90);  // not armed
    wr(NDCB1, 0);
    hal::write16(ctx()->pDfcRegs + NDSR, 1);
    (void)rd(0x18);
    wr(NDDB, 0);  // no program waiting
    EXPECT_EQ(sim::board().guestErrors.size(), 5u);
}

TEST_F(Controller, GeometryOtherThanTheChipsIsRefused) {
    qtest::expectGuestErrors();
    wr(NDCR, rd(NDCR) & ~NDCR_PG_PER_BLK_64);
    std::vector<uint8_t> buf(2048);
    DWORD failed;
    EXPECT_EQ(DfcNandReadSectors(ctx(), 0, buf.data(), nullptr, 1, &failed), DFC_STATUS_TIMEOUT);
    ASSERT_FALSE(sim::board().guestErrors.empty());
    EXPECT_NE(sim::board().guestErrors[0].find("32 pages per block"), std::string::npos);
}

TEST_F(Controller, UnitWithoutItsClockDoesNotAnswer) {
    qtest::expectGuestErrors();
    auto* pmua = sim::board().find<sim::Pmua>();
    pmua->poke(0x60, 0x98);  // clocks on, held in reset
    EXPECT_EQ(rd(NDTR1CS0), 0u);
    ASSERT_EQ(sim::board().guestErrors.size(), 1u);
    EXPECT_NE(sim::board().guestErrors[0].find("clock"), std::string::npos);
    pmua->poke(0x60, 0x19B);
    EXPECT_NE(rd(NDTR1CS0), 0u);  // the registers kept their contents
}

// The register window answers through OALPAtoVA and through register-block id 48 alike.
TEST_F(Controller, BothRoutesReachTheRegisters) {
    const DWORD viaId = RTCTX_GetUserRegister(RTCTX_DFC, 0);
    const DWORD viaPa = static_cast<DWORD>(reinterpret_cast<uintptr_t>(OALPAtoVA(0xD4283000, FALSE)));
    ASSERT_NE(viaId, 0u);
    EXPECT_EQ(viaId, viaPa);
    EXPECT_EQ(viaPa, ctx()->pDfcRegs);
    dfc().clearCounters();
    EXPECT_EQ(hal::read32(viaId + NDTR0CS0), dfc().peek(sim::Dfc::NDTR0));
    EXPECT_EQ(dfc().readsAt[sim::Dfc::NDTR0], 1u);
}

TEST_F(Controller, InterruptLineFollowsUnmaskedEvents) {
    EXPECT_FALSE(sim::board().irqLine(sim::Dfc::kIrqSource));
    dfc().poke(sim::Dfc::NDSR, 0);
    DfcNandUnmaskEvents(ctx(), NDSR_RDY);
    arm();
    send(0x0A000FF, 0, 0);
    EXPECT_FALSE(sim::board().irqLine(sim::Dfc::kIrqSource));  // the chip is still busy
    // The ready line goes high at the end of the chip's reset time, with no status read.
    const uint64_t reads = dfc().reads;
    sim::machine().clock.advance(sim::NandChip::Busy{}.reset);
    EXPECT_TRUE(sim::board().irqLine(sim::Dfc::kIrqSource));
    EXPECT_EQ(dfc().reads, reads);
    wr(NDSR, NDSR_RDY);
    EXPECT_FALSE(sim::board().irqLine(sim::Dfc::kIrqSource));
}

// ---- Loader provisioning -------------------------------------------------------------------

struct ProvisionCase {
    const char* what;
    const char* chip;
    uint32_t tablePage, configBlock;
};
class Provisioning : public Flash, public ::testing::WithParamInterface<ProvisionCase> {};

// A blank chip gets the loader's table, its blocks and the configuration page copy, written
// with the loader's own code.
TEST_P(Provisioning, LeavesTheLoadersFormats) {
    const ProvisionCase& c = GetParam();
    boot(c.chip);
    const auto table = chip->page(c.tablePage);
    EXPECT_EQ(LeRead16(table.data()), 0x524E);
    EXPECT_EQ(LeRead16(table.data() + 2), 0);
    EXPECT_TRUE(std::all_of(table.begin() + 4, table.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(chip->ecc(c.tablePage), sim::PageEcc::Valid);
    const uint32_t ppb = chip->type().pagesPerBlock, page = chip->type().pageSize;
    std::vector<uint8_t> cfg;
    for (uint32_t s = 0; s < 4096 / page; ++s) {
        const auto d = data(c.configBlock * ppb + s);
        cfg.insert(cfg.end(), d.begin(), d.end());
    }
    // The page as the loader left it: the factory header and the settings script.
    const auto factory = qtest::factoryPage();
    EXPECT_EQ(0, std::memcmp(cfg.data(), factory.data(), 0x100));
    EXPECT_EQ(0, std::memcmp(cfg.data() + 0x800, sim::board().phys(0x800, 0x800), 0x800));
    ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
    EXPECT_EQ(ctx()->slot, c.tablePage);
    for (BLOCK_ID b = 0; b <= c.configBlock; ++b)
        EXPECT_EQ(FMD_GetBlockStatus(b), BLOCK_STATUS_RESERVED | BLOCK_STATUS_READONLY) << "block " << b;
    EXPECT_EQ(FMD_GetBlockStatus(c.configBlock + 1), 0u);
    std::vector<uint8_t> sector(page);
    SectorInfo r;
    ASSERT_TRUE(FMD_ReadSector(c.configBlock * ppb, sector.data(), &r, 1));
    EXPECT_EQ(qtest::word(sector, 0xAC), 0x01020305u);
    EXPECT_EQ(r.dwReserved1, 0xFFFFFFFFu);
    EXPECT_EQ(r.bOEMReserved, 0xFC);
}

INSTANTIATE_TEST_SUITE_P(Chips, Provisioning,
                         ::testing::Values(ProvisionCase{"2K_8bit", "2CDC", 63, 6},
                                           ProvisionCase{"2K_16bit", "20B1", 63, 6},
                                           ProvisionCase{"512_16bit", "EC46", 31, 28}),
                         qtest::CaseName());

TEST_F(Flash, LoaderRelocatesFactoryBadBlocks) {
    boot("2CA1", [](sim::NandChip& c) {
        c.setBad(2);     // the loader's: left alone
        c.setBad(300);
        c.setBad(1023);  // the top of the pool
        c.setBad(400);
    });
    ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext);
    DWORD r = 0;
    ASSERT_EQ(DfcNandGetRelocatedBlock(ctx(), 300, &r), 0u);
    EXPECT_EQ(r, 1022u);
    ASSERT_EQ(DfcNandGetRelocatedBlock(ctx(), 400, &r), 0u);
    EXPECT_EQ(r, 1021u);
    EXPECT_EQ(DfcNandGetRelocCount(ctx()), 3u);  // and the bad pool block on record
    EXPECT_EQ(FMD_GetBlockStatus(300), 0u);
    EXPECT_EQ(FMD_GetBlockStatus(2), 0x0Eu);
    const auto bytes = pattern(2048, 300);
    ASSERT_TRUE(FMD_WriteSector(300 * 64, const_cast<uint8_t*>(bytes.data()), nullptr, 1));
    EXPECT_EQ(data(1022 * 64), bytes);
}

TEST_F(Flash, LoaderLeavesAChipThatIsNotBlank) {
    sim::LoaderNandSettings s;
    boot("2CDC", [](sim::NandChip& c) { c.pokePage(5000, std::vector<uint8_t>(2112, 0), sim::PageEcc::Valid); }, s);
    EXPECT_EQ(chip->programmedPages(), 1u);
    const sim::BootResult r = sim::runToStop([] { FMD_Init(u"test", nullptr, nullptr); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Halt);
}

}  // namespace
