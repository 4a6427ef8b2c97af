// The SD/MMC host driver against the SD host and card models: identification per card kind
// with its command sequence, byte and block addressing, busy cards, cards that do not answer,
// the verified block reads (a flipped word, copies that keep differing, data errors), two MMC
// cards on one bus, a FAT volume on a card mounted and a file loaded, the bounded clock wait.
#include "board_monitor.h"
#include "loader_forms/loader_forms.h"
#include "monitor/sdmmc.h"
#include "sim/chips/sd_card.h"
#include "sim/models/sdh.h"

namespace {

using sim::SdKind;

constexpr uint32_t kBufferPa = 0x03000000;  // virtual 0x83000000

// The image's own card words are bound to no slot, so SetUp defines sd2 and sd4 for the two slot
// devices. The helpers then drive the driver through these words and look at the result from three
// sides: printed output, the host's command log and RAM.
class Sd : public mtest::BoardMonitor {
protected:
    mtest::Scratch scratch;

    void SetUp() override {
        BoardMonitor::SetUp();
        loader::reset();
        device("sd2", MMC_Slot2Device);
        device("sd4", MMC_Slot4Device);
    }
    sim::SdCards& cards() { return *sim::machine().part<sim::SdCards>(); }
    sim::Sdh& host(unsigned slot) { return *dynamic_cast<sim::Sdh*>(board().deviceAt(sim::Sdh::baseOf(slot))); }
    // A card in slot 2 backed by an image of `sectors` sectors of seeded bytes.
    sim::SdCard& insert(SdKind kind, uint32_t sectors = 4096, unsigned slot = 2) {
        // The counter gives each card its own file, so two cards in one test do not share storage.
        const std::string path = scratch.file("card" + std::to_string(images_++) + ".img");
        // The seed is fixed, so cards of equal size hold equal bytes, and image describes the card
        // inserted last.
        image = mtest::pattern(size_t(sectors) * 512, 11);
        mtest::writeFile(path, image);
        return cards().insert(slot, kind, path);
    }
    // The slot's commands from the log on: "8" answered, "1-" not.
    std::string commands(unsigned slot = 2, size_t from = 0) {
        std::string s;
        const auto& log = host(slot).commandLog();
        for (size_t i = from; i < log.size(); ++i)
            s += (s.empty() ? "" : " ") + std::to_string(log[i].index) + (log[i].answered ? "" : "-");
        return s;
    }
    // Passing the log size noted after INIT as from leaves out the identification commands, so a
    // test counts only those of its own read.
    std::vector<uint32_t> arguments(uint8_t index, unsigned slot = 2, size_t from = 0) {
        std::vector<uint32_t> v;
        const auto& log = host(slot).commandLog();
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].index == index) v.push_back(log[i].arg);
        return v;
    }
    // 'INB ' of the slot device into RAM; what it read.
    std::vector<uint8_t> readBlocks(const char* dev, uint32_t first, uint32_t count) {
        // The order on the stack is count, first block, then the virtual address of the buffer,
        // which is read back below through its physical one.
        run(std::to_string(count) + " " + std::to_string(first) + " 0x83000000 INB " + dev);
        const uint8_t* p = board().phys(kBufferPa, count * 512);
        return std::vector<uint8_t>(p, p + count * 512);
    }
    std::vector<uint8_t> imageBlocks(uint32_t first, uint32_t count) {
        return std::vector<uint8_t>(image.begin() + first * 512, image.begin() + (first + count) * 512);
    }
    std::vector<uint8_t> image;

private:
    int images_ = 0;
};

struct KindCase {
    const char* what;
    SdKind kind;
    // Whether the card answers CMD8, which cards older than version 2 of the SD standard do not.
    // The driver then offers no high capacity support: bit 30 is missing from its
    // operating-condition argument.
    bool answersIfCond;
    std::vector<std::string> lines;  // what INIT prints
    const char* sequence;            // the commands on the bus
    uint32_t opCondArg;              // the operating-condition argument, 0 for an MMC card
};
// Identification: MMC_Init first (CMD0, CMD1 four times), then SD_Init for an SD card; three
// busy answers before the card is ready; then selection, the 4-bit bus for SD, and the
// data clock.
const KindCase kKinds[] = {
    {"MMC", SdKind::Mmc, false, {".MMC found"}, "0- 1 1 1 1 2 3 2- 9 4- 9 7", 0},
    {"SDSC version 2", SdKind::Sdsc, true, {"....SD found"},
     "0- 1- 1- 1- 1- 0- 8 55 41 55 41 55 41 55 41 2 3 9 7 55 6", 0x40100000},
    {"SDSC version 1", SdKind::Sdsc, false, {".....SD found"},
     "0- 1- 1- 1- 1- 0- 8- 55 41 55 41 55 41 55 41 2 3 9 7 55 6", 0x00100000},
    {"SDHC", SdKind::Sdhc, true, {"....High Capacity card", "SD found"},
     "0- 1- 1- 1- 1- 0- 8 55 41 55 41 55 41 55 41 2 3 9 7 55 6", 0x40100000},
};
class Kinds : public Sd, public ::testing::WithParamInterface<KindCase> {};

// A dot is printed for each command that times out. Version 2 cards show four, for the CMD1 tries,
// and version 1 cards a fifth for CMD8. CMD0 and CMD4 have no response by definition, so they
// appear as unanswered in the log without a dot.
TEST_P(Kinds, IdentificationRunsItsCommandSequence) {
    const KindCase& c = GetParam();
    sim::SdCard& card = insert(c.kind);
    card.answersIfCond = c.answersIfCond;
    run("INIT sd2");
    for (const std::string& l : c.lines) EXPECT_TRUE(printed(l)) << l << "\n" << out();
    EXPECT_EQ(commands(), c.sequence);
    // The driver's per-slot arrays are indexed by slot number less one, so slot 2 is entry 1.
    EXPECT_EQ(g_SdSlotReady[1], 1u);
    EXPECT_EQ(g_SdHighCapacity[1], c.kind == SdKind::Sdhc ? 1u : 0u);
    EXPECT_EQ(card.state(), sim::SdCard::State::Tran);
    EXPECT_EQ(card.fourBit(), c.kind != SdKind::Mmc) << "SD cards go to the 4-bit bus";
    if (c.opCondArg) {
        for (uint32_t a : arguments(41)) EXPECT_EQ(a, c.opCondArg);
        // The card address travels in the upper 16 bits of the argument. An SD card chooses its
        // own address, whereas an MMC card is given one by CMD3.
        EXPECT_EQ(arguments(7).at(0) >> 16, card.rca()) << "selected by the address it published";
    } else {
        EXPECT_EQ(arguments(3).at(0), 0x20000u) << "the first MMC address is 2";
    }
    EXPECT_EQ(host(2).sdClockHz(), 8000000u) << "the data clock: sdhc.clk 3, 48 MHz / 6";
    // A block read at the end shows that selection, bus width and clock work together, not just
    // that the commands were sent.
    EXPECT_EQ(readBlocks("sd2", 7, 1), imageBlocks(7, 1));
}
INSTANTIATE_TEST_SUITE_P(Card, Kinds, ::testing::ValuesIn(kKinds), qtest::CaseName{});

// The same block 10 is asked for as 10 on a high capacity card and as 10 * 512 = 5120 on a
// standard one.
TEST_F(Sd, SdhcIsReadByBlockNumberSdscByByteAddress) {
    for (SdKind kind : {SdKind::Sdhc, SdKind::Sdsc}) {
        // The slot is emptied before each card, so the second kind is identified afresh and does
        // not inherit the first one's capacity flag.
        cards().eject(2);
        insert(kind);
        run("INIT sd2");
        const size_t from = host(2).commandLog().size();
        EXPECT_EQ(readBlocks("sd2", 10, 1), imageBlocks(10, 1)) << sim::sdKindName(kind);
        EXPECT_EQ(arguments(17, 2, from), (std::vector<uint32_t>{kind == SdKind::Sdhc ? 10u : 5120u, kind == SdKind::Sdhc ? 10u : 5120u}))
            << "two copies of the block";
        // The block length is set once and the block is then read twice, for the comparison of the
        // copies.
        EXPECT_EQ(commands(2, from), "16 17 17");
    }
}

TEST_F(Sd, FourBlocksTakeTheMultipleBlockPathOneCmd17PerCopy) {
    insert(SdKind::Sdhc);
    run("INIT sd2");
    const size_t from = host(2).commandLog().size();
    EXPECT_EQ(readBlocks("sd2", 20, 4), imageBlocks(20, 4));
    // Four blocks with two copies each give eight reads, and here the block length is set before
    // each of them. No multiple block read command is used.
    EXPECT_EQ(commands(2, from), "16 17 16 17 16 17 16 17 16 17 16 17 16 17 16 17");
    EXPECT_EQ(arguments(17, 2, from), (std::vector<uint32_t>{20, 20, 21, 21, 22, 22, 23, 23}));
}

TEST_F(Sd, ACardThatNeverLeavesBusyIsGivenUp) {
    // The 5000 tries counted below take more simulated time than a test normally gets.
    qtest::allowVirtualTime(60);
    insert(SdKind::Sdsc).busyAnswers = sim::SdCard::kForever;
    run("INIT sd2");
    EXPECT_TRUE(printed("....Card still busy")) << out();
    EXPECT_TRUE(printed("No card found"));
    // The retry limit of the driver: after this many busy answers it reports the card and leaves
    // the slot not ready.
    EXPECT_EQ(arguments(41).size(), 5000u);
    EXPECT_EQ(g_SdSlotReady[1], 0u);
}

TEST_F(Sd, ReadyIsOcrBit31WhateverElseABusyCardReports) {
    sim::SdCard& card = insert(SdKind::Sdhc);
    // Bit 31 is clear and bit 30 set. A driver that took a nonzero answer or the capacity flag for
    // readiness would stop after one try and go on with a card that is still busy.
    card.busyOcr = 0x40FF8000;  // the capacity flag already set while busy
    run("INIT sd2");
    EXPECT_EQ(arguments(41).size(), 4u) << "three busy answers, then ready";
    EXPECT_TRUE(printed("SD found")) << out();
    EXPECT_EQ(card.state(), sim::SdCard::State::Tran);
    EXPECT_EQ(readBlocks("sd2", 3, 1), imageBlocks(3, 1));
}

struct Silent {
    const char* what;
    uint8_t command;
};
const Silent kSilent[] = {{"CMD2 unanswered", 2}, {"CMD3 unanswered", 3}, {"CMD7 unanswered", 7}};
class SilentCards : public Sd, public ::testing::WithParamInterface<Silent> {};

// The found message may only appear after the whole sequence has succeeded, so a failure at its
// last step, CMD7, must suppress it too.
TEST_P(SilentCards, AnIdentificationStepThatFailsLeavesNoCard) {
    // One bit per command number: 1 shifted by 7 is 0x80, which makes the card ignore CMD7.
    insert(SdKind::Sdhc).ignoredCommands = 1ull << GetParam().command;
    run("INIT sd2");
    EXPECT_TRUE(printed("No card found")) << out();
    EXPECT_FALSE(printed("SD found"));
    EXPECT_EQ(g_SdSlotReady[1], 0u);
    // CMD9 comes before CMD7 in the sequence, so it is legitimately in the log when only the
    // selection fails.
    if (GetParam().command != 7) {
        EXPECT_TRUE(arguments(9).empty()) << "no selection without an address";
    }
}
INSTANTIATE_TEST_SUITE_P(Sd, SilentCards, ::testing::ValuesIn(kSilent), qtest::CaseName{});

// The driver still tries the bus width after identification has failed. Its CMD55 is the seventh
// time-out, in front of the APP_CMD message, and its CMD6 the eighth, in front of the bus width
// error.
TEST_F(Sd, NoCardAnswersWithTimeOutsOnly) {
    run("INIT sd2");
    // Time-outs: CMD1 four times, CMD8, CMD55 (no op conditions), and the bus width's two.
    EXPECT_TRUE(printed(".......Failed APP_CMD")) << out();
    EXPECT_TRUE(printed(".Error: SET_BUS_WIDTH 4"));
    EXPECT_TRUE(printed("No card found"));
    EXPECT_EQ(g_SdSlotReady[1], 0u);
    EXPECT_EQ(host(2).counters.blocks, 0u);
}

TEST_F(Sd, AnotherCheckPatternIsAnIncompatibleVoltage) {
    // The low byte of a CMD8 reply echoes the check pattern and the 1 above it accepts the
    // voltage. The voltage is thus accepted here, but the wrong echo alone makes the driver stop
    // before CMD41.
    insert(SdKind::Sdhc).ifCondReply = 0x1AB;
    run("INIT sd2");
    EXPECT_TRUE(printed("....Incomp. voltage")) << out();
    EXPECT_TRUE(printed("No card found"));
    EXPECT_TRUE(arguments(41).empty());
    EXPECT_EQ(g_SdSlotReady[1], 0u);
}

// Reading each block twice is how the driver notices bad data that raises no error in the host.
// One inverted word makes the copies differ, and the pair is read again.
TEST_F(Sd, AFlippedWordIsReadAgain) {
    sim::SdCard& card = insert(SdKind::Sdhc);
    run("INIT sd2");
    card.flippedReads = 1;
    card.flippedWord = 5;
    clearOut();
    const size_t from = host(2).commandLog().size();
    EXPECT_EQ(readBlocks("sd2", 3, 1), imageBlocks(3, 1));
    // Word 5 lies 20 bytes into the block, hence the address ending in 14 hex. The expected text
    // is built from the image: the true word first, then its inverse.
    EXPECT_EQ(printedCount("Err[0x83000014]: 0x" + [&] {
                  char b[16];
                  const uint8_t* w = &image[3 * 512 + 20];
                  // The top byte is cast before the shift, since moving it into the sign bit of an
                  // int must be avoided.
                  std::snprintf(b, sizeof b, "%x", uint32_t(w[0] | w[1] << 8 | w[2] << 16 | uint32_t(w[3]) << 24));
                  return std::string(b);
              }() + " != 0x" + [&] {
                  char b[16];
                  const uint8_t* w = &image[3 * 512 + 20];
                  std::snprintf(b, sizeof b, "%x", ~uint32_t(w[0] | w[1] << 8 | w[2] << 16 | uint32_t(w[3]) << 24));
                  return std::string(b);
              }()),
              1)
        << out();
    // One pair that differed and one that agreed.
    EXPECT_EQ(arguments(17, 2, from).size(), 4u) << "two pairs of copies";
}

TEST_F(Sd, CopiesThatKeepDifferingAreGivenUpAfterFiveRounds) {
    sim::SdCard& card = insert(SdKind::Sdhc);
    run("INIT sd2");
    card.flippedReads = sim::SdCard::kForever;
    // Only every other read is inverted. If both copies were inverted alike they would agree, and
    // the comparison could not notice it.
    card.flipAlternate = true;
    clearOut();
    const size_t from = host(2).commandLog().size();
    EXPECT_EQ(MMC_Read(ctx, SDH_SLOT2_VA, 2, 3, g_ForthAreas.heap), 0u);
    int errors = 0;
    for (auto& l : outLines()) errors += l.rfind("Err[", 0) == 0;
    // One differing word per round and five rounds, with two reads each, so ten CMD17 in all.
    EXPECT_EQ(errors, 5);
    EXPECT_EQ(arguments(17, 2, from).size(), 10u);
}

TEST_F(Sd, ADataErrorResetsTheLinesAndFailsTheRead) {
    sim::SdCard& card = insert(SdKind::Sdsc);
    run("INIT sd2");
    card.dataCrcErrors = sim::SdCard::kForever;
    clearOut();
    const size_t from = host(2).commandLog().size();
    EXPECT_EQ(MMC_Read(ctx, SDH_SLOT2_VA, 2, 1, g_ForthAreas.heap), 0u);
    int errors = 0;
    for (auto& l : outLines())
        if (l.rfind("Error Int 0x20", 0) == 0 && l.find("(0x20)") != std::string::npos) ++errors;
    EXPECT_EQ(errors, 5) << out();
    // With a failed transfer there is nothing to compare, so the second copy is not requested;
    // otherwise there would be ten commands.
    EXPECT_EQ(arguments(17, 2, from).size(), 5u) << "five attempts at the first copy";
    // These two bits say that the command and data lines are in use. Left set, they would hold up
    // the next command.
    EXPECT_EQ(host(2).busRead(sim::Sdh::kPresentState, 4) & 0x3, 0u) << "command and data lines reset";
    // Through the sector reader a failed read is FALSE, not the buffer's old bytes.
    run("mount sd2");
    EXPECT_TRUE(printed("No FAT found on Partition"));
    EXPECT_EQ(MonitorReadSectors(mtest::find("sd2"), 0, g_ForthAreas.heap, 1), FALSE);
    // The card is not initialised again: after the line reset a plain read has to work.
    card.dataCrcErrors = 0;
    EXPECT_EQ(MMC_Read(ctx, SDH_SLOT2_VA, 2, 1, g_ForthAreas.heap), 1u) << "the next read goes through";
    EXPECT_EQ(MonitorReadSectors(mtest::find("sd2"), 0, g_ForthAreas.heap, 1), TRUE);
}

// Both cards answer CMD2 on the shared bus and the lower CID wins. The winner gets its address by
// CMD3 and drops out, and CMD2 is sent again for the other. Only the first card is then selected;
// the second stays in standby.
TEST_F(Sd, TwoMmcCardsGetAddressesTwoAndThree) {
    sim::SdCard& first = insert(SdKind::Mmc);
    sim::SdCard& second = insert(SdKind::Mmc);
    run("INIT sd2");
    EXPECT_TRUE(printed(".MMC found")) << out();
    EXPECT_EQ(arguments(3), (std::vector<uint32_t>{0x20000, 0x30000}));
    EXPECT_EQ(first.rca(), 2u) << "the lower CID wins the first arbitration";
    EXPECT_EQ(second.rca(), 3u);
    EXPECT_EQ(g_MmcSelectedRca, 2u);
    EXPECT_EQ(first.state(), sim::SdCard::State::Tran);
    EXPECT_EQ(second.state(), sim::SdCard::State::Stby);
}

// The wait has to give up by itself, as the model never reports a stable clock; without a limit
// INIT would not return.
TEST_F(Sd, TheClockStableWaitEnds) {
    insert(SdKind::Sdhc);
    host(2).setClockNeverStable(true);
    run("INIT sd2");
    EXPECT_EQ(printedCount("Clock not stable!"), 2) << out();
    EXPECT_TRUE(printed("No card found"));
    EXPECT_TRUE(host(2).commandLog().empty()) << "no command without a clock";
}

struct VolumeCase {
    const char* what;
    SdKind kind;
};
const VolumeCase kVolumeCases[] = {{"SDHC", SdKind::Sdhc}, {"SDSC", SdKind::Sdsc}, {"MMC", SdKind::Mmc}};
class CardVolumes : public Sd, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(CardVolumes, AFatVolumeOnTheCardIsMountedAndAFileLoaded) {
    if (!mtest::haveTool("mkfs.fat") || !mtest::haveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools are not installed";
    // The medium is 2048 sectors ahead of the partition plus the partition's 16384.
    mtest::Medium m(scratch, "card.img", 2048 + 16384);
    m.table(0, {{0x0E, 2048, 16384}});
    // The volume size is in units of 1024 bytes, so 8192 fills the 16384 sectors. Two sectors per
    // cluster give about 8000 clusters, enough for FAT16, which needs at least 4085.
    ASSERT_TRUE(m.volume(2048, 8192, "-F 16 -s 2"));
    // 70000 bytes are 136 full sectors and 368 bytes of another, so the load has to cope with a
    // partly used last sector and with a chain of many clusters.
    const auto file = mtest::pattern(70000, 21);
    ASSERT_TRUE(m.copy(2048, "KERNEL.BIN", file));
    // Uses slot 4, while the other tests read through slot 2.
    cards().insert(4, GetParam().kind, m.path);
    run("mount sd4");
    EXPECT_TRUE(printed("FAT-Filesystem mounted")) << out();
    EXPECT_EQ(g_MonitorVolumeCount, 1u);
    EXPECT_EQ(g_MonitorVolumeStart[0], 2048u);
    // The name is typed in lower case although the directory holds it in capitals.
    run("dumpfile sd4 kernel.bin 0x83000000");
    EXPECT_TRUE(printed("[]")) << out();
    const uint8_t* p = board().phys(kBufferPa, uint32_t(file.size()));
    EXPECT_EQ(std::vector<uint8_t>(p, p + file.size()), file);
}
INSTANTIATE_TEST_SUITE_P(Sd, CardVolumes, ::testing::ValuesIn(kVolumeCases), qtest::CaseName{});

}  // namespace
