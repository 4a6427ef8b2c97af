// The rules of the NAND chip and controller models where they are subtle (programs only
// clear bits, the image file, power cuts, rows beyond the chip, the run bit, the clock gate,
// the routes to the registers), and what the loader stand-in leaves on a blank chip.
#include <cstdio>
#include <unistd.h>

#include "flash_fixture.h"
#include "hal/hal.h"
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

TEST_F(Flash, PowerCutLeavesAPageHalfProgrammed) {
    bootAndInit("2CDC");
    const uint32_t sector = 1300 * 64 + 2;
    std::vector<uint8_t> bytes(2048, 0x00);
    sim::machine().powerCut.arm(2);  // the second program from now loses its power
    ASSERT_TRUE(FMD_WriteSector(sector - 1, bytes.data(), nullptr, 1));
    const sim::BootResult r = sim::runToStop([&] { FMD_WriteSector(sector, bytes.data(), nullptr, 1); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::PowerCut);
    EXPECT_NE(r.reason.find("program of row"), std::string::npos);
    const auto d = data(sector);
    EXPECT_EQ(d[0], 0x00);
    EXPECT_EQ(d[2047], 0xFF);
    EXPECT_EQ(chip->ecc(sector), sim::PageEcc::Broken);
    EXPECT_EQ(chip->counters.powerCuts, 1u);
}

TEST_F(Flash, PowerCutLeavesABlockNeitherErasedNorIntact) {
    bootAndInit("2CDC");
    std::vector<uint8_t> bytes(2048, 0x42);
    for (uint32_t p = 0; p < 64; ++p) ASSERT_TRUE(FMD_WriteSector(1301 * 64 + p, bytes.data(), nullptr, 1));
    sim::machine().powerCut.arm(1);
    const sim::BootResult r = sim::runToStop([] { FMD_EraseBlock(1301); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::PowerCut);
    EXPECT_FALSE(chip->programmed(1301 * 64));
    EXPECT_TRUE(chip->programmed(1301 * 64 + 63));
}

// The ready line: an operation completes after the chip's busy polls, each a status read.
TEST_F(Flash, OperationsCompleteAfterTheBusyPolls) {
    bootAndInit("2CDC");
    chip->setBusy({3, 7, 11, 0});
    const auto bytes = pattern(2048, 8);
    const uint64_t polls = chip->counters.polls;
    ASSERT_TRUE(FMD_WriteSector(1400 * 64, const_cast<uint8_t*>(bytes.data()), nullptr, 1));
    EXPECT_EQ(chip->counters.polls - polls, 8u);  // 7 busy, the 8th sees it ready
    std::vector<uint8_t> back(2048);
    ASSERT_TRUE(FMD_ReadSector(1400 * 64, back.data(), nullptr, 1));
    EXPECT_EQ(chip->counters.polls - polls, 8u + 4u);
    EXPECT_EQ(back, bytes);
    ASSERT_TRUE(FMD_EraseBlock(1400));
    EXPECT_EQ(chip->counters.polls - polls, 8u + 4u + 12u);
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
    send(0x0A000FF, 0, 0);                     // reset: completes at once
    EXPECT_EQ(rd(NDSR) & (NDSR_CS0_CMDD | NDSR_RDY), NDSR_CS0_CMDD | NDSR_RDY);
    EXPECT_EQ(rd(NDCR) & NDCR_ND_RUN, 0u);  // cleared itself
    // A read in progress: setting run again raises nothing; clearing it aborts.
    arm();
    wr(NDSR, NDSR_WRCMDREQ);
    send(0x00043000 | 1u << 19, 6u * 64 << 16, 0);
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
    EXPECT_TRUE(sim::board().irqLine(sim::Dfc::kIrqSource));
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
    EXPECT_EQ(fmdGet16(table.data()), 0x524E);
    EXPECT_EQ(fmdGet16(table.data() + 2), 0);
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
