// The MISC vocabulary on the board's models (the RAM size on 128 and 256 MB boards, I2C
// registers of the clock chip, the core supply of the PMIC, the Ethernet set-up the PHY
// words ask the loader for), and the NAND vocabulary's raw device through the loader's
// flash services on the NAND model.
#include "board_monitor.h"
#include "loader_forms/loader_forms.h"
#include "monitor/nanddisk.h"
#include "nkservices.h"
#include "sim/chips/eth_phy.h"
#include "sim/chips/lp3972.h"
#include "sim/chips/nand_chip.h"
#include "sim/chips/pcf8563.h"

namespace {

// Runs the MISC words on the default board. SetUp boots the monitor first, because the table can
// be linked only into a dictionary that the engine has already set up.
class Misc : public mtest::BoardMonitor {
protected:
    void SetUp() override {
        BoardMonitor::SetUp();
        loader::reset();
        // Linked behind the chain here; the stand-alone monitor links it between NAND and DISP.
        ForthLinkTable(g_ForthRootTable, g_ForthMiscTable, ForthCell("MISC"));
    }
};

TEST_F(Misc, TableHoldsItsTenWordsInOrder) {
    // The order counts as much as the names: name i must resolve to slot i of the table, so a word
    // inserted in the middle shifts the rest and fails here.
    static const char* const kNames[] = {"initgpio", "setgpio", "getgpio", "ramsize", "!i2c", "@i2c", "!mfu", "@mfu", "!vcccore", "suspend"};
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(mtest::find(kNames[i]), &g_ForthMiscTable[i]) << kNames[i];
        EXPECT_EQ(ForthKind(&g_ForthMiscTable[i]), FORTH_CODE);
        EXPECT_EQ(ForthFlags(&g_ForthMiscTable[i]), 0u);
    }
    // Slot 10 must still be the terminator. Linking another table behind this one would turn that
    // slot into a link, as tableEnd in the fixture header allows for.
    EXPECT_EQ(g_ForthMiscTable[10].tag, FORTH_END_TAG);
}

TEST_F(Misc, I2cWordsReachTheClockChipAndStartTheMasterOnce) {
    // The operands go on the stack as value, register, device address, so this puts 0x55 into
    // register 0x09 of the device at 0xA2.
    run("0x55 0x09 0xA2 !i2c");
    run("0x09 0xA2 @i2c");
    EXPECT_EQ(takeStack(), std::vector<DWORD>{0x55});
    EXPECT_EQ(sim::machine().part<sim::Pcf8563>()->reg(0x09), 0x55) << "the minute alarm register";
    // Just the number of results is checked for this register, not its value. The read is here as
    // a further I2C word before the start-up messages are counted.
    run("0x0C 0xA2 @i2c");
    EXPECT_EQ(takeStack().size(), 1u);
    EXPECT_EQ(qtest::logCount("+i2c_Init"), 1) << "the master is started by the first I2C word only";
}

TEST_F(Misc, VccCoreSetsThePmicsCoreSupply) {
    run("1400 !vcccore");
    // The model is asked for its applied voltage after the board's clock has moved on, not at the
    // instant of the write.
    board().clock.advance(1000000);
    EXPECT_EQ(sim::machine().part<sim::Lp3972>()->appliedMv(), 1400u);
    EXPECT_GE(qtest::logIndex("[PMIC] lp3972_PMICLIB_SetVccCore: 1400."), 0);
    EXPECT_TRUE(takeStack().empty());
}

TEST_F(Misc, RamSizeAnswersThisBoardsDram) {
    run("ramsize");
    // 0x08000000 bytes are 128 MB, the default board's size.
    EXPECT_EQ(takeStack(), std::vector<DWORD>{0x08000000});
}

TEST_F(Misc, PhyWordsSetTheEthernetUpOnce) {
    run("0x1234 0x04 !mfu");
    run("0x02 @mfu");
    EXPECT_EQ(takeStack(), std::vector<DWORD>{sim::EthPhy::kId1});
    // The write's frame went out on the management interface before the read's.
    EXPECT_EQ(sim::machine().part<sim::EthPhy>()->peek(4), 0x1234u);
    const std::vector<std::string>& calls = loader::record().calls;
    // rfind with position 0 is a prefix test, so the arguments don't matter to the count. The
    // assertion is fatal, so calls is known not to be empty when front() is taken below.
    ASSERT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("InitMfuEthernet", 0) == 0; }), 1);
    char expected[80];
    // Both addresses are cut to 32 bits to match the %x fields. The first is the uncached mapping
    // of physical 0xC0800000, the last the MAC field in the shared boot arguments.
    std::snprintf(expected, sizeof expected, "InitMfuEthernet 0x%x 0x0 0x%x",
                  DWORD(reinterpret_cast<uintptr_t>(OALPAtoVA(0xC0800000, FALSE))),
                  DWORD(reinterpret_cast<uintptr_t>(&g_pBSPArgs->kitlMac)));
    EXPECT_EQ(calls.front(), expected);
}

// Boots with 256 MB instead of the default. It doesn't derive from Misc, so its test has to link
// the MISC table itself.
class RamSize256 : public mtest::BoardMonitor {
protected:
    void boot() override {
        sim::BootOptions o;
        o.board.dramMb = 256;
        qtest::bootDefault(o);
    }
};

TEST_F(RamSize256, RamSizeLeavesBothProbedWordsAsTheyWere) {
    ForthLinkTable(g_ForthRootTable, g_ForthMiscTable, ForthCell("MISC"));
    // The second word lies at 128 MB, the first address past the smaller board's RAM. The two
    // values differ, so a word left overwritten, or restored from the other one, shows up below.
    board().physWrite32(0, 0x11112222);
    board().physWrite32(0x08000000, 0x33334444);
    run("ramsize");
    EXPECT_EQ(takeStack(), std::vector<DWORD>{0x10000000});
    EXPECT_EQ(board().physRead32(0), 0x11112222u);
    EXPECT_EQ(board().physRead32(0x08000000), 0x33334444u);
}

class NandDevice : public mtest::BoardMonitor {
protected:
    void SetUp() override {
        BoardMonitor::SetUp();
        loader::reset();
    }
    sim::NandChip& chip() { return *sim::machine().part<sim::NandChip>(); }
};

TEST_F(NandDevice, BeforeInitItReadsNothing) {
    // Zeroed geometry stands for a device that INIT has not filled in yet.
    g_MonitorFlashInfo = FlashInfo{};
    const uint64_t reads = chip().counters.reads;
    run("1 7 0x83000000 INB nand");
    EXPECT_EQ(chip().counters.reads, reads);
    EXPECT_TRUE(takeStack().empty()) << "op and arguments taken";
}

TEST_F(NandDevice, OneBlockIsItsSectorsOneFlashReadEach) {
    run("INIT nand");
    ASSERT_EQ(g_MonitorFlashInfo.wSectorsPerBlock, 64u);
    ASSERT_EQ(g_MonitorFlashInfo.wDataBytesPerSector, 2048u);
    // The area is one block of 0x20000 bytes plus 0x1000 more, all set to 0xEE, so that a read
    // running past the block would be seen. Physical 0x03000000 is what the monitor addresses as
    // 0x83000000.
    std::memset(board().phys(0x03000000, 0x21000), 0xEE, 0x21000);
    const uint64_t reads = chip().counters.reads;
    run("1 8 0x83000000 INB nand");
    EXPECT_EQ(chip().counters.reads - reads, 64u);
    for (uint32_t p = 0; p < 64; ++p) {
        // Block 8 starts at page 8 * 64 = 512. The comparison takes the first 2048 bytes of the
        // page, its data part.
        const std::vector<uint8_t> page = chip().page(8 * 64 + p);
        ASSERT_TRUE(std::equal(page.begin(), page.begin() + 2048, board().phys(0x03000000 + 2048 * p, 2048))) << p;
    }
    EXPECT_EQ(*board().phys(0x03000000 + 131072), 0xEE) << "131,072 bytes and no more";
    EXPECT_TRUE(takeStack().empty());
}

TEST_F(NandDevice, BlocksGoToTheFlashThroughTheLoader) {
    run("INIT nand");
    const auto data = mtest::pattern(2 * 131072, 5);
    std::memcpy(board().phys(0x03000000, uint32_t(data.size())), data.data(), data.size());
    // Two blocks starting here end exactly on the last block of the flash.
    const uint32_t last = g_MonitorFlashInfo.dwNumBlocks - 2;
    run("2 " + std::to_string(last) + " 0x83000000 OUTB nand");
    // The loader gets the first block in hex and a length in bytes: 2 blocks of 131,072 bytes are
    // 0x40000.
    EXPECT_EQ(loader::record().calls.back(), "FlashWriteBlocks 0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%x", last);
        return std::string(b);
    }() + " 0x40000");
    for (uint32_t p = 0; p < 128; ++p) {
        const std::vector<uint8_t> page = chip().page(last * 64 + p);
        ASSERT_TRUE(std::equal(page.begin(), page.begin() + 2048, data.begin() + 2048 * p)) << p;
    }
    EXPECT_TRUE(takeStack().empty());
}

}  // namespace
