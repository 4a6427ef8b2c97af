// The controller layer's DMA mode against the DMA controller and flash controller models,
// through the DMA library's stand-in: pages programmed and read back on the data channel
// with their command words on the command channel (or by the processor, with CLKGating_en),
// the erase on the command channel, the chip 0xBA20's command 0x34, the data lengths armed,
// the erased-page rule, the waits that give up, and the two chip commands nothing calls.
// The DMA controller's own descriptor rules come first.
#include <cstring>

#include "flash_fixture.h"
#include "platform/dma_driver.h"
#include "sim/models/dma.h"

namespace {

using flashtest::Flash;

constexpr uint32_t kDmaPa = 0x00900000;  // DRAM well past the image
constexpr unsigned kDataChannel = 4, kCmdChannel = 5;

sim::Dma& dma() { return *sim::board().find<sim::Dma>(); }
uint32_t dmaReg(uint32_t off) { return dma().peek(off); }

// ---- The DMA controller model --------------------------------------------------------------

class DmaModel : public Flash {
protected:
    void SetUp() override { boot("2CDC"); }
    static uint8_t* mem(uint32_t pa) { return sim::board().phys(pa, 1); }
    static void run(uint64_t ns) { sim::board().clock.advance(ns); }
};

// A chain of two descriptors from memory to memory: both move, one after the other, and the
// channel stops after the one marked last, raising its interrupt for the ENDIRQEN one.
TEST_F(DmaModel, AChainMovesDescriptorByDescriptor) {
    for (uint32_t i = 0; i < 96; ++i) mem(kDmaPa + 0x1000)[i] = static_cast<uint8_t>(i + 1);
    const uint32_t va = 0xA0000000 + kDmaPa;
    constexpr uint32_t kInc = sim::Dma::INCSRCADDR | sim::Dma::INCTRGADDR, kBurst32 = 3u << 16;
    dmalib::writeDescriptor(va, kDmaPa + 0x10, kDmaPa + 0x1000, kDmaPa + 0x2000, kInc | kBurst32 | 64);
    dmalib::writeDescriptor(va + 0x10, sim::Dma::DDADR_STOP, kDmaPa + 0x1040, kDmaPa + 0x3000,
                            kInc | kBurst32 | sim::Dma::ENDIRQEN | 32);
    EXPECT_EQ(PXA_DMA_ArmTransfer(2, va), 0u);
    EXPECT_EQ(PXA_DMA_StartTransfer(2), 0u);
    run(10000);
    EXPECT_TRUE(PXA_DMA_PollingForTransferDone(2));
    EXPECT_EQ(std::memcmp(mem(kDmaPa + 0x2000), mem(kDmaPa + 0x1000), 64), 0);
    EXPECT_EQ(std::memcmp(mem(kDmaPa + 0x3000), mem(kDmaPa + 0x1040), 32), 0);
    EXPECT_EQ(mem(kDmaPa + 0x3020)[0], 0);  // nothing beyond the second descriptor's length
    EXPECT_EQ(dma().counters.descriptors, 2u);
    EXPECT_EQ(dma().counters.bursts, 3u);
    EXPECT_EQ(dma().dint(), 1u << 2);
    DWORD status = 0;
    EXPECT_EQ(PXA_DMA_TerminateTransfer(2, &status), 0u);
    EXPECT_EQ(status & (sim::Dma::kInterrupt | sim::Dma::ENDINTR | sim::Dma::STOPINTR | sim::Dma::RUN),
              sim::Dma::kInterrupt | sim::Dma::ENDINTR | sim::Dma::STOPINTR);
    EXPECT_EQ(dma().dint(), 0u);
    EXPECT_EQ(dmaReg(2 * 4) & sim::Dma::kEventBits, 0u);
}

// A flow-controlled channel waits for its request line; one nothing answers stops with a bus
// error.
TEST_F(DmaModel, FlowControlWaitsAndABadAddressIsABusError) {
    const uint32_t va = 0xA0000000 + kDmaPa;
    dmalib::writeDescriptor(va, sim::Dma::DDADR_STOP, kDmaPa + 0x1000, kDmaPa + 0x2000,
                            sim::Dma::INCSRCADDR | sim::Dma::INCTRGADDR | sim::Dma::FLOWSRC | 8);
    sim::board().busWrite(sim::Dma::kBase + sim::Dma::drcmr(20), sim::Dma::MAPVLD | 3, 4);
    PXA_DMA_ArmTransfer(3, va);
    PXA_DMA_StartTransfer(3);
    run(100000);
    EXPECT_TRUE(dma().running(3));
    EXPECT_EQ(dma().counters.wordsMoved, 0u);
    dma().setRequest(20, true);
    run(1000);
    EXPECT_FALSE(dma().running(3));
    EXPECT_EQ(dma().counters.wordsMoved, 2u);

    dmalib::writeDescriptor(va, sim::Dma::DDADR_STOP, 0xC0000000, kDmaPa + 0x2000, sim::Dma::INCSRCADDR | 8);
    PXA_DMA_ArmTransfer(3, va);
    PXA_DMA_StartTransfer(3);
    run(1000);
    EXPECT_TRUE(PXA_DMA_PollingForTransferDone(3));
    EXPECT_EQ(dmaReg(3 * 4) & sim::Dma::BUSERRINTR, sim::Dma::BUSERRINTR);
    EXPECT_EQ(dma().dint(), 1u << 3);
    EXPECT_EQ(dma().counters.busErrors, 1u);
}

// ---- The flash controller's DMA mode -------------------------------------------------------

class DmaFlash : public Flash {
protected:
    // The driver initialised as in the image, then its DMA mode set up and switched on.
    void start(const char* chipName, DWORD gating) {
        bootAndInit(chipName);
        ASSERT_EQ(ctx()->DMA_en, 0u);  // the image's own choice
        nd = dmalib::setUpNandDma(kDmaPa, kDataChannel, kCmdChannel);
        ctx()->cmdDmaChannel = nd.cmdChannel;
        ctx()->dataDmaChannel = nd.dataChannel;
        ctx()->readDescriptor = nd.readDescriptor;
        ctx()->writeDescriptor = nd.writeDescriptor;
        ctx()->cmdDescriptor = nd.cmdDescriptor;
        ctx()->pCmdWords = reinterpret_cast<DWORD*>(nd.cmdWords);
        ctx()->pDmaBuffer = reinterpret_cast<BYTE*>(nd.buffer);
        ctx()->CLKGating_en = gating;
        DfcNandSetDMA(ctx(), 1);
        dma().counters = {};
        dfc().clearModelCounters();
    }
    uint32_t firstRow() { return 100 * ppb(); }
    uint32_t descriptorLength(uint32_t va) { return sim::board().cpuRead(va + 12, 4) & 0x1FFF; }
    dmalib::NandDma nd{};
};

struct PageCase {
    const char* what;
    const char* chip;
    DWORD gating;
    bool command34;  // the chip 0xBA20
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.what; }

class DmaPages : public DmaFlash, public ::testing::WithParamInterface<PageCase> {};

// Two pages programmed and read back by DMA: the chip holds the data and the record's spare
// bytes as a PIO program leaves them, the read gives both back, and the command words took
// the command channel unless CLKGating_en has the processor write them.
TEST_P(DmaPages, ProgramAndReadBackThroughTheChannels) {
    const PageCase& c = GetParam();
    start(c.chip, c.gating);
    const uint32_t row = firstRow();
    DWORD failed = 0;
    ASSERT_EQ(DfcNandEraseBlock(ctx(), row / ppb(), 1, &failed), 0u) << kern::logText();
    EXPECT_EQ(dma().counters.descriptors, c.gating ? 0u : 1u);  // the erase's command words

    const auto bytes = pattern(2 * pageSize(), 7);
    const SectorInfo info[2] = {{0x11223344, 0xFE, 0xFF, 0xFFFE}, {0x55667788, 0xFD, 0xFF, 0xFFFF}};
    dma().counters = {};
    ASSERT_EQ(DfcNandWriteSectors(ctx(), row, bytes.data(), info, 2, &failed), 0u) << kern::logText();
    EXPECT_EQ(dma().counters.descriptors, c.gating ? 2u : 4u);
    for (uint32_t p = 0; p < 2; ++p)
        EXPECT_EQ(data(row + p), std::vector<uint8_t>(bytes.begin() + p * pageSize(), bytes.begin() + (p + 1) * pageSize()));

    // The same records programmed by PIO at the same pages of the next block give the same
    // spare bytes.
    DfcNandSetDMA(ctx(), 0);
    ASSERT_EQ(DfcNandWriteSectors(ctx(), row + ppb(), bytes.data(), info, 2, &failed), 0u);
    DfcNandSetDMA(ctx(), 1);
    EXPECT_EQ(spare(row), spare(row + ppb()));
    EXPECT_EQ(spare(row + 1), spare(row + ppb() + 1));

    dma().counters = {};
    dfc().clearModelCounters();
    std::vector<uint8_t> back(2 * pageSize());
    SectorInfo got[2] = {};
    ASSERT_EQ(DfcNandReadSectors(ctx(), row, back.data(), got, 2, &failed), 0u) << kern::logText();
    EXPECT_EQ(back, bytes);
    const uint64_t descriptors = dma().counters.descriptors, commands34 = dfc().counters.commands[5];
    const uint32_t lastCommand = dfc().lastCommand().w0;
    // A PIO read of the same pages gives the same records (512-byte pages with ECC keep only
    // the low half of dwReserved1).
    DfcNandSetDMA(ctx(), 0);
    SectorInfo pio[2] = {};
    ASSERT_EQ(DfcNandReadSectors(ctx(), row, nullptr, pio, 2, &failed), 0u);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(got[p].dwReserved1, pio[p].dwReserved1) << p;
        EXPECT_EQ(got[p].dwReserved1 & 0xFFFF, info[p].dwReserved1 & 0xFFFF) << p;
        EXPECT_EQ(got[p].bOEMReserved, info[p].bOEMReserved) << p;
        EXPECT_EQ(got[p].bBadBlock, pio[p].bBadBlock) << p;
        EXPECT_EQ(got[p].wReserved2, info[p].wReserved2) << p;
    }
    // Per page: the read's command words and data, and 0x34 after each page of the 0xBA20.
    const uint64_t perPage = (c.gating ? 1 : 2) + (c.command34 && !c.gating ? 1 : 0);
    EXPECT_EQ(descriptors, 2 * perPage);
    EXPECT_EQ(commands34, c.command34 ? 2u : 0u);
    EXPECT_EQ(lastCommand & 0xFF, c.command34 ? 0x34u : 0x00u);
    EXPECT_EQ(dfc().counters.emptyReads, 0u);
}

INSTANTIATE_TEST_SUITE_P(Chips, DmaPages,
                         ::testing::Values(PageCase{"2K 8-bit", "2CDC", 0, false},
                                           PageCase{"2K 8-bit, CLKGating", "2CDC", 1, false},
                                           PageCase{"512 16-bit", "EC46", 0, false},
                                           PageCase{"512 16-bit, CLKGating", "EC46", 1, false},
                                           PageCase{"chip 0xBA20", "20BA", 0, true},
                                           PageCase{"chip 0xBA20, CLKGating", "20BA", 1, true}),
                         qtest::CaseName{});

// The command words the command channel carried are the ones the composer made, and the
// controller executed them.
TEST_F(DmaFlash, TheCommandRecordIsWhatTheControllerExecutes) {
    start("2CDC", 0);
    std::vector<uint8_t> page(pageSize());
    DWORD failed = 0;
    ASSERT_EQ(DfcNandReadSectors(ctx(), firstRow() + 5, page.data(), nullptr, 1, &failed), 0u);
    const sim::Dfc::Command& last = dfc().lastCommand();
    EXPECT_EQ(ctx()->pCmdWords[0], last.w0);
    EXPECT_EQ(ctx()->pCmdWords[1], last.w1);
    EXPECT_EQ(ctx()->pCmdWords[2], last.w2);
    EXPECT_EQ(last.ndcr & sim::Dfc::DMA_EN, sim::Dfc::DMA_EN);
    EXPECT_EQ(descriptorLength(nd.readDescriptor), 2112u);  // page, 40 spare bytes, 24 padding
}

struct LengthCase {
    const char* what;
    DWORD FlashSpec::*cmd;  // nullptr: the code below
    DWORD code;
    DWORD status;
    bool write;
    DWORD length;  // kIdBytes: the descriptor's READ ID count
};
constexpr DWORD kIdBytes = 0xFFFF;
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.what; }
class DmaLengths : public DmaFlash, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DmaLengths, TheDataChannelIsArmedForTheCommandsLength) {
    const LengthCase& c = GetParam();
    start("2CDC", 0);
    const DWORD cmd = c.cmd ? descriptor().*c.cmd : c.code;
    dmalib::calls() = {};
    EXPECT_EQ(DfcNandArmDataDMA(ctx(), cmd), c.status);
    if (c.status) {
        EXPECT_EQ(dmalib::calls().arm, 0u);
        return;
    }
    EXPECT_EQ(descriptorLength(c.write ? nd.writeDescriptor : nd.readDescriptor),
              c.length == kIdBytes ? descriptor().readIdBytes : c.length);
    EXPECT_EQ(dma().peek(sim::Dma::ddadr(kDataChannel)),
              dmalib::physical(c.write ? nd.writeDescriptor : nd.readDescriptor));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DmaLengths,
    ::testing::Values(LengthCase{"read", &FlashSpec::cmdRead, 0, 0, false, 2112},
                      LengthCase{"program", &FlashSpec::cmdProgram, 0, 0, true, 2112},
                      LengthCase{"read ID", &FlashSpec::cmdReadId, 0, 0, false, kIdBytes},
                      LengthCase{"read status", &FlashSpec::cmdReadStatus, 0, 0, false, 1},
                      LengthCase{"unique ID", nullptr, 0xED, 0, false, 32},
                      LengthCase{"erase", &FlashSpec::cmdErase, 0, DFC_STATUS_UNSUPPORTED, false, 0}),
    qtest::CaseName{});

// An uncorrectable page whose data are all 0xFF is an erased page; one that is not is an ECC
// error at its address.
TEST_F(DmaFlash, TheErasedPageRuleHoldsForDmaReads) {
    start("2CDC", 0);
    const uint32_t row = firstRow() + 9;
    std::vector<uint8_t> page(pageSize());
    DWORD failed = 0;
    EXPECT_EQ(DfcNandReadSectors(ctx(), row, page.data(), nullptr, 1, &failed), 0u);
    EXPECT_EQ(dfc().counters.uncorrectable, 1u);
    EXPECT_EQ(page, std::vector<uint8_t>(pageSize(), 0xFF));
    const auto bytes = pattern(pageSize(), 3);
    ASSERT_EQ(DfcNandWriteSectors(ctx(), row, bytes.data(), nullptr, 1, &failed), 0u);
    chip->uncorrectableReads(row, 1);
    EXPECT_EQ(DfcNandReadSectors(ctx(), row, page.data(), nullptr, 1, &failed), DFC_STATUS_ECC_ERROR);
    EXPECT_EQ(failed, row * pageSize());
}

TEST_F(DmaFlash, AFailedProgramOrEraseIsABadBlock) {
    start("2CDC", 0);
    const uint32_t row = firstRow();
    chip->failProgram(row + 1);
    chip->failErase(row / ppb() + 1);
    const auto bytes = pattern(2 * pageSize(), 5);
    DWORD failed = 0;
    EXPECT_EQ(DfcNandWriteSectors(ctx(), row, bytes.data(), nullptr, 2, &failed), DFC_STATUS_BAD_BLOCK);
    EXPECT_EQ(failed, (row + 1) * pageSize());
    EXPECT_EQ(DfcNandEraseBlock(ctx(), row / ppb() + 1, 1, &failed), DFC_STATUS_BAD_BLOCK);
    EXPECT_EQ(failed, row / ppb() + 1);
}

// A chip that stays busy keeps the data channel waiting until the wait gives up after its
// polls; the controller is stopped, and with CLKGating_en the time-out is logged.
TEST_F(DmaFlash, ADmaWaitGivesUpAfterItsPolls) {
    for (DWORD gating : {0u, 1u}) {
        start("2CDC", gating);
        chip->setBusy({sim::NandChip::kNever, 0, 0, 0});
        std::vector<uint8_t> page(pageSize());
        dmalib::calls() = {};
        if (gating) {
            // The processor's own wait for the data request gives up first.
            EXPECT_EQ(DfcNandDMARead(ctx(), firstRow() * pageSize()), DFC_STATUS_TIMEOUT);
            EXPECT_EQ(dmalib::calls().polls, 0u);
            chip->setBusy({});
            // The data request came, but the data channel's line is not mapped to it.
            sim::board().busWrite(sim::Dma::kBase + sim::Dma::drcmr(97), 0, 4);
            kern::clearLog();
            EXPECT_EQ(DfcNandDMARead(ctx(), firstRow() * pageSize()), DFC_STATUS_TIMEOUT);
            EXPECT_NE(kern::logText().find(flashtest::errorLine(FMDNAND_SRC, 876, "Wait for DMA done time out")),
                      std::string::npos)
                << kern::logText();
        } else {
            EXPECT_EQ(DfcNandDMARead(ctx(), firstRow() * pageSize()), DFC_STATUS_TIMEOUT);
        }
        EXPECT_EQ(dmalib::calls().polls, 200000u);
        EXPECT_EQ(dfc().peek(sim::Dfc::NDCR) & sim::Dfc::RUN, 0u);
        EXPECT_EQ(dmalib::calls().terminate, gating ? 1u : 2u);
    }
}

TEST_F(DmaFlash, TheInterruptModeTakesTheDmaServicesResult) {
    start("2CDC", 0);
    ctx()->Intr_en = 1;
    dmalib::calls() = {};
    EXPECT_EQ(DfcNandWaitDMA(ctx(), kDataChannel), FMDOAL_WaitForDMA(ctx()));
    EXPECT_EQ(dmalib::calls().polls, 0u);
}

// The mode without what its set-up service provides fails instead of writing through null
// pointers (this image's service provides nothing).
TEST_F(DmaFlash, WithoutItsSetUpTheModeFails) {
    bootAndInit("2CDC");
    EXPECT_EQ(ctx()->pDmaBuffer, nullptr);
    DfcNandSetDMA(ctx(), 1);
    dfc().clearModelCounters();
    std::vector<uint8_t> page(pageSize());
    DWORD failed = 0;
    EXPECT_EQ(DfcNandReadSectors(ctx(), firstRow(), page.data(), nullptr, 1, &failed), DFC_STATUS_FAILURE);
    EXPECT_EQ(DfcNandWriteSectors(ctx(), firstRow(), page.data(), nullptr, 1, &failed), DFC_STATUS_FAILURE);
    EXPECT_EQ(DfcNandEraseBlock(ctx(), 100, 1, &failed), DFC_STATUS_FAILURE);
    EXPECT_EQ(dfc().commandsTotal(), 0u);
}

TEST_F(DmaFlash, TheBufferTestForErasedData) {
    uint8_t b[16];
    std::memset(b, 0xFF, sizeof b);
    EXPECT_EQ(DfcNandIsErased(b, 16), 1u);
    b[15] = 0xFE;
    EXPECT_EQ(DfcNandIsErased(b, 16), 0u);
    EXPECT_EQ(DfcNandIsErased(b, 15), 1u);
}

// ---- The two chip commands nothing calls ---------------------------------------------------

// The board's chips know neither command: the controller refuses their words and the waits
// end in their time-outs, with the routines' messages.
TEST_F(DmaFlash, SetFeatureSendsItsWordsAndReportsTheMissingCompletion) {
    bootAndInit("2CDC");
    qtest::expectGuestErrors();
    EXPECT_EQ(DfcNandPIOSetFeature(ctx()), DFC_STATUS_TIMEOUT);
    EXPECT_TRUE(kern::logHas("<FMD>DfcNandPIOSetFeature"));
    EXPECT_TRUE(kern::logHas("Error wait for command completion"));
    EXPECT_EQ(dfc().peek(sim::Dfc::NDCB3), 4u);
    EXPECT_EQ(dfc().lastCommand().w0, 0x902100EFu);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDCR) & sim::Dfc::RUN, 0u);
}

TEST_F(DmaFlash, ReadUniqueIdReadsTheIdAndTriesItsSixMethods) {
    bootAndInit("2CDC");
    qtest::expectGuestErrors();
    DfcNandSetDMA(ctx(), 1);
    const DWORD ecc = ctx()->ECC_en;
    uint8_t buffer[600];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(PXA_DfcNandReadUniqueID(ctx(), buffer), 0u);
    EXPECT_TRUE(kern::logHas("PXA_DfcNandReadUniqueID :  DfcNandGetPattern:  dataSize=7, paddingSize=0"));
    EXPECT_EQ(flashtest::linesStartingWith("r:0x"), 128);
    for (int m = 1; m <= 6; ++m) EXPECT_TRUE(kern::logHas("try next method" + std::to_string(m) + ":")) << m;
    EXPECT_EQ(flashtest::linesStartingWith("[NAND] err1"), 6);
    EXPECT_TRUE(kern::logHas("Flash ReadUniqueID Result:"));
    EXPECT_NE(kern::logText().find("\r\n2c dc 90 95 "), std::string::npos) << kern::logText();  // the chip's ID
    EXPECT_EQ(buffer[512], 0xAA);  // 128 words and no more
    EXPECT_EQ(ctx()->DMA_en, 1u);      // restored
    EXPECT_EQ(ctx()->ECC_en, ecc);
}

}  // namespace
