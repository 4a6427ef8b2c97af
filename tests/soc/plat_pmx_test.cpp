// The board's pin tables and pad settings.
#include <map>
#include <set>

#include "drivers/plat_pmx.h"
#include "sim/models/gpio.h"
#include "sim/models/mfp.h"
#include "soc_test.h"

namespace {

using soctest::model;

// One expected row of g_GpioPadTable: gpio is the index into the table, pad the byte offset of
// that GPIO's pad register, and af the function number that puts the pad on its GPIO.
struct PadCase {
    const char* what;
    DWORD gpio, pad, af;
};
class GpioPadTableSeam : public ::testing::TestWithParam<PadCase> {};

// The table is read by GPIO number with no lookup, so an entry inserted or dropped in the middle
// would move every later GPIO to the wrong pad.
TEST_P(GpioPadTableSeam, GivesPadAndGpioFunction) {
    const PadCase& c = GetParam();
    EXPECT_EQ(g_GpioPadTable[c.gpio].padOffset, c.pad) << c.gpio;
    EXPECT_EQ(g_GpioPadTable[c.gpio].gpioAF, c.af) << c.gpio;
}

// The offsets checked fall in three runs: 0x4C + 4 x gpio up to GPIO 36 (36 gives 0xDC), 4 x (gpio
// - 37) from 37 to 55 (55 gives 0x48), and 0xE0 + 4 x (gpio - 56) from 56 on (116 gives 0x1D0).
// The GPIO function follows no such rule: it is 5 on some pads of the first run and 0 on their
// neighbours, so 15 to 21 are listed one by one.
INSTANTIATE_TEST_SUITE_P(
    Seams, GpioPadTableSeam,
    ::testing::Values(PadCase{"Gpio0", 0, 0x4C, 5}, PadCase{"Gpio15", 15, 0x88, 5}, PadCase{"Gpio16", 16, 0x8C, 0},
                      PadCase{"Gpio17", 17, 0x90, 5}, PadCase{"Gpio18", 18, 0x94, 0}, PadCase{"Gpio19", 19, 0x98, 5},
                      PadCase{"Gpio20", 20, 0x9C, 0}, PadCase{"Gpio21", 21, 0xA0, 5}, PadCase{"Gpio25", 25, 0xB0, 5},
                      PadCase{"Gpio26", 26, 0xB4, 0}, PadCase{"Gpio27", 27, 0xB8, 5}, PadCase{"Gpio33", 33, 0xD0, 5},
                      PadCase{"Gpio34", 34, 0xD4, 0}, PadCase{"Gpio36", 36, 0xDC, 0}, PadCase{"Gpio37", 37, 0x00, 0},
                      PadCase{"Gpio55", 55, 0x48, 0}, PadCase{"Gpio56", 56, 0xE0, 0}, PadCase{"Gpio96", 96, 0x180, 0},
                      PadCase{"Gpio116", 116, 0x1D0, 0}, PadCase{"Gpio122", 122, 0x1E8, 0}),
    qtest::CaseName());

TEST(PinTable, RowsNumberThemselvesAndCarryTheirNames) {
    // A wrong count ends the test here, before the rows are indexed by it and by the QRB_PIN__
    // constants below.
    ASSERT_EQ(PMX_GetPinCount(), 157u);
    const PXA_PMX_MFP_PIN_CFG* pins = PMX_GetPinTable();
    for (DWORD i = 0; i < PMX_GetPinCount(); ++i) {
        // Rows are picked by using a QRB_PIN__ constant as the index, so a row's own number has to
        // equal its position.
        EXPECT_EQ(pins[i].pinIndex, i);
        // With position 0, rfind can match at the start of the name and nowhere else, which makes
        // this a prefix test; another name gives npos, not 0.
        EXPECT_EQ(kern::utf8(pins[i].name).rfind("QRB_PIN__", 0), 0u) << i;
        // An offset has to stay inside the pad block, 512 registers of four bytes from 0x000 to
        // 0x7FC, and on a register boundary.
        EXPECT_LT(pins[i].mfpOffset, 0x800u);
        EXPECT_EQ(pins[i].mfpOffset % 4, 0u);
    }
    // Two full names are tied to their constants, one of them the last row's, because the prefix
    // test above would not notice names that had slipped by a row.
    EXPECT_EQ(kern::utf8(pins[QRB_PIN__AC97_IRQ].name), "QRB_PIN__AC97_IRQ");
    EXPECT_EQ(kern::utf8(pins[QRB_PIN__DFIO11__MMC3_D3].name), "QRB_PIN__DFIO11__MMC3_D3");
}

// The expected settings of one pin row. The values of want run in the order AF, drive strength,
// edge, pull for the active state, the same four for the inactive state, then the pad offset and
// the GPIO function. The pin index is not compared either; PinTable checks it for the whole table.
struct RowCase {
    const char* what;
    DWORD row;
    PXA_PMX_MFP_PIN_CFG want;  // name not compared
};
class PinRow : public ::testing::TestWithParam<RowCase> {};

// Stands for a setting the row does not use, which differs from 0. Pull 0 on MMC_DETECT is a real
// setting that writes the pad's PULLSEL bit, while an unused pull leaves the pad with its pull
// bits clear.
constexpr INT32 U = PMX_FIELD_UNUSED;

TEST_P(PinRow, HoldsItsSettings) {
    const PXA_PMX_MFP_PIN_CFG& got = PMX_GetPinTable()[GetParam().row];
    const PXA_PMX_MFP_PIN_CFG& w = GetParam().want;
    // Both arrays list the fields in the same order, and that position is what a failure prints:
    // field 3 is the active pull, field 8 the pad offset. The offset needs its cast because a
    // braced list does not accept the narrowing from DWORD to INT32.
    const INT32 g[] = {got.activeAF, got.activeDS, got.activeEdge, got.activePull, got.inactiveAF, got.inactiveDS,
                       got.inactiveEdge, got.inactivePull, static_cast<INT32>(got.mfpOffset), got.gpioAF};
    const INT32 e[] = {w.activeAF, w.activeDS, w.activeEdge, w.activePull, w.inactiveAF, w.inactiveDS,
                       w.inactiveEdge, w.inactivePull, static_cast<INT32>(w.mfpOffset), w.gpioAF};
    // The 10 is the length of both arrays and has to change together with them.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g[i], e[i]) << "row " << GetParam().row << " field " << i;
}

// The rows whose settings differ from the board's usual ones, and their neighbours.
INSTANTIATE_TEST_SUITE_P(
    Rows, PinRow,
    ::testing::Values(RowCase{"PRI_TCK", QRB_PIN__PRI_TCK, {0, 3, 3, U, 0, 0, U, U, 0x1FC, 0, 0, nullptr}},
                      RowCase{"MMC4_CLK", QRB_PIN__MMC4_CLK, {7, 3, 3, U, 0, 0, U, U, 0x208, 6, 0, nullptr}},
                      RowCase{"MMC4_DAT3", QRB_PIN__MMC4_DAT3, {5, 3, 3, U, 0, 0, U, U, 0x138, 0, 0, nullptr}},
                      RowCase{"PWR_SCL", QRB_PIN__PWR_SCL, {0, 3, 3, U, 0, 0, U, U, 0x1EC, 6, 0, nullptr}},
                      RowCase{"ND_RNB0", QRB_PIN__ND_RNB0, {1, 3, 3, 2, 1, 0, U, U, 0xB4, 0, 0, nullptr}},
                      RowCase{"SMC_RDY", QRB_PIN__SMC_RDY, {4, 3, 3, U, 4, 0, U, U, 0xB8, 5, 0, nullptr}},
                      RowCase{"DF_IO0", QRB_PIN__DF_IO0, {0, 3, 3, U, 0, 0, U, U, 0x88, 5, 0, nullptr}},
                      RowCase{"CF_CE2", QRB_PIN__CF_CE2, {3, 3, 3, U, 0, 0, U, U, 0x9C, 0, 0, nullptr}},
                      RowCase{"MMC_DETECT", QRB_PIN__MMC_DETECT, {0, 3, 3, 0, 0, 0, U, 0, 0x40, 0, 0, nullptr}},
                      RowCase{"UART3_I_RTS", QRB_PIN__UART3_I_RTS, {2, 3, 3, U, 0, 0, U, U, 0xD0, 5, 0, nullptr}},
                      RowCase{"AC97_IRQ", QRB_PIN__AC97_IRQ, {0, 3, 3, 0, 0, 0, U, 0, 0x1D0, 0, 0, nullptr}},
                      RowCase{"ETH_RX_ER", QRB_PIN__ETH_RX_ER, {5, 2, U, U, 0, 0, U, U, 0x17C, 0, 0, nullptr}},
                      RowCase{"ETH_RX_D00", QRB_PIN__ETH_RX_D00, {5, 2, U, 2, 0, 0, U, U, 0x18C, 0, 0, nullptr}},
                      RowCase{"ETH_RX_DV", QRB_PIN__ETH_RX_DV, {5, 2, U, U, 0, 0, U, U, 0x19C, 0, 0, nullptr}},
                      RowCase{"LCD_DD23", QRB_PIN__LCD_DD23, {1, 3, 3, U, 0, 0, U, U, 0x14C, 0, 0, nullptr}},
                      RowCase{"LCD_DD0", QRB_PIN__LCD_DD0, {1, 3, 3, U, 0, 0, U, U, 0xF0, 0, 0, nullptr}},
                      RowCase{"IPOD_DAT7", QRB_PIN__IPOD_DAT7, {4, 3, 3, U, 0, 0, U, U, 0x00, 0, 0, nullptr}},
                      RowCase{"ONE_WIRE", QRB_PIN__ONE_WIRE, {3, 3, 3, U, 0, 0, U, U, 0x150, 0, 0, nullptr}},
                      RowCase{"DFIO14__MMC3_CLK", QRB_PIN__DFIO14__MMC3_CLK,
                              {4, 3, 3, U, 0, 0, U, U, 0x50, 6, 0, nullptr}},
                      RowCase{"DFIO11__MMC3_D3", QRB_PIN__DFIO11__MMC3_D3,
                              {6, 3, 3, U, 0, 0, U, U, 0x5C, 0, 0, nullptr}}),
    qtest::CaseName());

// What one group should look like in the group table: its id, the number of entries, and the pin
// rows of its first and last entry.
struct GroupCase {
    const char* what;
    DWORD id;
    size_t size;
    DWORD first, last;
};
class GroupRun : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupRun, IsOneRunOfItsPins) {
    const GroupCase& c = GetParam();
    // PMX_FindGroup returns a pointer into the group table itself, so the entries after it can be
    // walked up to the table's end.
    const PXA_PMX_GROUP_ENTRY* e = PMX_FindGroup(c.id);
    ASSERT_NE(e, nullptr);
    const PXA_PMX_GROUP_ENTRY* end = PMX_GetGroupTable() + PMX_GetGroupCount();
    // Counts the entries from the first one on that carry the same id. The bound is tested before
    // the entry is read, which matters for USBHPEN (53), the last group in the table.
    size_t n = 0;
    while (e + n < end && e[n].groupId == c.id) ++n;
    EXPECT_EQ(n, c.size);
    EXPECT_EQ(e[0].pinIndex, c.first);
    // Needs n to be at least 1, which holds when PMX_FindGroup returns an entry of the id it was
    // asked for.
    EXPECT_EQ(e[n - 1].pinIndex, c.last);
    for (const PXA_PMX_GROUP_ENTRY* x = e + n; x < end; ++x) EXPECT_NE(x->groupId, c.id);  // no second run
}

// The LCD sizes are four control pins plus the data lines: 12 + 4 = 16, 16 + 4 = 20, 18 + 4 = 22,
// 24 + 4 = 28. The 25 groups here hold 185 of the table's 190 entries; the other five, 1006 to
// 1009 and 1013, account for one entry each.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupRun,
    ::testing::Values(GroupCase{"LCD_12BIT", 1000, 16, QRB_PIN__LCD_FCLK_RD, QRB_PIN__LCD_DD11},
                      GroupCase{"LCD_16BIT", 1001, 20, QRB_PIN__LCD_FCLK_RD, QRB_PIN__LCD_DD15},
                      GroupCase{"LCD_18BIT", 1002, 22, QRB_PIN__LCD_FCLK_RD, QRB_PIN__LCD_DD17},
                      GroupCase{"LCD_24BIT", 1003, 28, QRB_PIN__LCD_FCLK_RD, QRB_PIN__LCD_DD23},
                      GroupCase{"DFIO_HIGH", 1004, 8, QRB_PIN__DF_IO15, QRB_PIN__DF_IO8},
                      GroupCase{"NAND", 7, 10, QRB_PIN__DF_IO7, QRB_PIN__ND_RNB0},
                      GroupCase{"SMC", 49, 6, QRB_PIN__SMC_CS0, QRB_PIN__NDALE_WE},
                      GroupCase{"MMC4", 47, 6, QRB_PIN__MMC4_CLK, QRB_PIN__MMC4_DAT3},
                      GroupCase{"AC97", 32, 5, QRB_PIN__AC97_SDATA_IN_0, QRB_PIN__AC97_SYNC},
                      GroupCase{"MMC2", 45, 7, QRB_PIN__MMC2_DAT3, QRB_PIN__MMC_DETECT},
                      GroupCase{"MMC1", 44, 6, QRB_PIN__IPOD_DAT1__MMC1_CLK, QRB_PIN__MFP51__MMC1_D3},
                      GroupCase{"MMC3", 46, 6, QRB_PIN__DFIO14__MMC3_CLK, QRB_PIN__DFIO11__MMC3_D3},
                      GroupCase{"UART1", 16, 2, QRB_PIN__UART1_TXD, QRB_PIN__UART1_RXD},
                      GroupCase{"UART1_RTS", 1005, 1, QRB_PIN__UART1_RTS, QRB_PIN__UART1_RTS},
                      GroupCase{"UART1_DCD", 1010, 1, QRB_PIN__UART1_DCD, QRB_PIN__UART1_DCD},
                      GroupCase{"UART2_CTS", 1011, 1, QRB_PIN__UART2_CTS, QRB_PIN__UART2_CTS},
                      GroupCase{"UART2_RTS", 1012, 1, QRB_PIN__UART2_RTS, QRB_PIN__UART2_RTS},
                      GroupCase{"UART2", 17, 2, QRB_PIN__UART2_RXD, QRB_PIN__UART2_TXD},
                      GroupCase{"UART3", 18, 2, QRB_PIN__UART3_I_RXD, QRB_PIN__UART3_I_TXD},
                      GroupCase{"UART3_RTS", 1014, 1, QRB_PIN__UART3_I_RTS, QRB_PIN__UART3_I_RTS},
                      GroupCase{"CAMERA", 39, 12, QRB_PIN__IPOD_DAT7, QRB_PIN__IPOD_PCLK},
                      GroupCase{"ETHERNET", 43, 17, QRB_PIN__ETH_TX_CLK, QRB_PIN__ETH_RX_DV},
                      GroupCase{"I2C", 30, 2, QRB_PIN__I2C_CLK, QRB_PIN__I2C_DATA},
                      GroupCase{"PWR_I2C", 31, 2, QRB_PIN__PWR_SCL, QRB_PIN__PWR_SDA},
                      GroupCase{"USBHPEN", 53, 1, QRB_PIN__USBHPEN, QRB_PIN__USBHPEN}),
    qtest::CaseName());

TEST(GroupTable, HoldsItsEntriesInTheBoardsOrder) {
    ASSERT_EQ(PMX_GetGroupCount(), 190u);
    // Collects one id per run of equal ids. A group split into two runs would show up twice and
    // break the comparison below.
    std::vector<DWORD> order;
    const PXA_PMX_GROUP_ENTRY* t = PMX_GetGroupTable();
    for (DWORD i = 0; i < PMX_GetGroupCount(); ++i) {
        if (order.empty() || order.back() != t[i].groupId) order.push_back(t[i].groupId);
        // The pin index of an entry is used to select a row of the pin table, so it may not reach
        // the pin count.
        EXPECT_LT(t[i].pinIndex, PMX_GetPinCount());
    }
    EXPECT_EQ(order, (std::vector<DWORD>{1000, 1001, 1002, 1003, 1004, 7, 49, 47, 32, 45, 44, 46, 16, 1005, 1006,
                                         1007, 1008, 1009, 1010, 1011, 1012, 17, 18, 1013, 1014, 39, 43, 30, 31, 53}));
    // Pins that belong to no group.
    std::set<DWORD> used;
    for (DWORD i = 0; i < PMX_GetGroupCount(); ++i) used.insert(t[i].pinIndex);
    // Activating a group does not reach these rows; PMX_ActivateAll does, since it goes through
    // the pin table and not the groups.
    for (DWORD row : {QRB_PIN__PRI_TCK, QRB_PIN__SDIOWL_CMD, QRB_PIN__NDWE_LUA_IOWR, QRB_PIN__SMC_LUA, QRB_PIN__CF_RDY,
                      QRB_PIN__IRQ, QRB_PIN__USB_DETECT, QRB_PIN__MFP43, QRB_PIN__ONE_WIRE})
        EXPECT_EQ(used.count(row), 0u) << row;
}

TEST(LogicalGpioTable, MatchesTheBoardsPads) {
    ASSERT_EQ(PMX_GetGpioCount(), 4u);
    const PXA_PMX_GPIO_PIN_CFG* g = PMX_GetGpioTable();
    // The expected values are indexed by logical id, which is also the row number: 0 is AC97_IRQ
    // on GPIO 116 and 3 is IRQ on GPIO 50.
    const DWORD gpio[] = {116, 53, 47, 50};
    const DWORD edges[] = {1, 3, 3, 3};
    const INT32 pull[] = {0, U, U, U};
    const char* names[] = {"PXA_GPIO_IDX_AC97_IRQ", "PXA_GPIO_IDX_MMC_DETECT", "PXA_GPIO_IDX_USB_DETECT",
                           "PXA_GPIO_IDX_IRQ"};
    for (DWORD i = 0; i < 4; ++i) {
        EXPECT_EQ(g[i].logicalId, i);
        EXPECT_EQ(g[i].gpioNumber, gpio[i]);
        EXPECT_EQ(kern::utf8(g[i].name), names[i]);
        EXPECT_EQ(g[i].gpioEdgeConfig, edges[i]);
        EXPECT_EQ(g[i].mfpEdge, 0);
        EXPECT_EQ(g[i].mfpPull, pull[i]);
        // The OR is 0 just when all four fields are 0, so one comparison covers them. A saved
        // configuration of 0 is the state of a GPIO that was never switched.
        EXPECT_EQ(g[i].savedMfpConfig | g[i].direction | g[i].initialLevel | g[i].activeLevel, 0u);
        // The logical GPIO's pin row and the GPIO pad table name the same pad.
        EXPECT_EQ(PMX_GetPinTable()[g[i].mfpPinIndex].mfpOffset, g_GpioPadTable[gpio[i]].padOffset) << i;
    }
}

class BoardPads : public soctest::Booted {
protected:
    // The pads are zeroed after the board has booted, so that nothing the boot left in 0xE0 to
    // 0xF8 reaches the expected values, and the log is emptied last so that a test sees its own
    // writes.
    void SetUp() override {
        Booted::SetUp();
        for (uint32_t off = 0xE0; off <= 0xF8; off += 4) mfp().poke(off, 0);
        mfp().clearWriteLog();
    }
    static sim::Mfp& mfp() { return model<sim::Mfp>(); }
};

// An id and the place it should control. The field bit is a mask and not a bit number: 0x400 is
// bit 10.
struct VddCase {
    const char* what;
    DWORD id;
    uint32_t pad, bit;
};
class VddIo : public BoardPads, public ::testing::WithParamInterface<VddCase> {};

TEST_P(VddIo, SetsAndClearsOneBit) {
    const VddCase& c = GetParam();
    // Starts with the other bit of the pair set, to show that it survives. For id 0 the pad goes
    // from 0x800 to 0xC80 when switched on and to 0x880 when switched off; the 0x80 is bit 7,
    // which is set on each write.
    mfp().poke(c.pad, 0xC00 & ~c.bit);
    PMX_SetVddIo(c.id, TRUE);
    EXPECT_EQ(mfp().pad(c.pad), 0xC80u);
    PMX_SetVddIo(c.id, FALSE);
    EXPECT_EQ(mfp().pad(c.pad), (0xC80u & ~c.bit));
    // One register write per call; the poke above does not enter the log.
    EXPECT_EQ(mfp().writeLog().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Ids, VddIo,
                         ::testing::Values(VddCase{"Id0Pad0xF0Bit10", 0, 0xF0, 0x400},
                                           VddCase{"Id1Pad0xF0Bit11", 1, 0xF0, 0x800},
                                           VddCase{"Id2Pad0xF4Bit10", 2, 0xF4, 0x400},
                                           VddCase{"Id3Pad0xF4Bit11", 3, 0xF4, 0x800},
                                           VddCase{"Id4Pad0xF8Bit11", 4, 0xF8, 0x800}),
                         qtest::CaseName());

// 5 is the first id past the last VDD_IO and 4 the first past the last drive type. 0xFFFFFFFF is
// logged as -1 because the message prints the value as signed.
TEST_F(BoardPads, UnknownVddIoAndDriveTypeChangeNothing) {
    PMX_SetVddIo(5, TRUE);
    PMX_SetVddIo(0xFFFFFFFF, TRUE);
    PMX_SetDrvType(4);
    PMX_SetDrvType(0xFFFFFFFF);
    EXPECT_TRUE(mfp().writeLog().empty());
    const std::string plat = "ERROR: " + kern::utf8(PMX_SRC_PLAT) + " line ";
    // If no logged line ends with the text, lineEndingWith gives an empty string, and the prefix
    // test then fails as well.
    EXPECT_EQ(soctest::lineEndingWith("[PMX] invalid pin VDD_IO (5)").rfind(plat, 0), 0u);
    EXPECT_NE(soctest::lineEndingWith("[PMX] invalid pin VDD_IO (-1)"), "");
    EXPECT_EQ(soctest::lineEndingWith("[PMX] drv type 4 not supported").rfind(plat, 0), 0u);
    EXPECT_NE(soctest::lineEndingWith("[PMX] drv type -1 not supported"), "");
}

struct DrvCase {
    const char* what;
    DWORD type;
    bool bit10, bit11;
};
class DriveType : public BoardPads, public ::testing::WithParamInterface<DrvCase> {};

TEST_P(DriveType, WritesTheLcdControlPadsInOrder) {
    // Bit 10 starts as the opposite of what the case wants, so the call has to change it. Type 2
    // starts from 0x800: 0xE4 and 0xEC must gain bit 10, and 0xE0 and 0xE8 must lose bit 11.
    for (uint32_t pad : {0xE0u, 0xE4u, 0xE8u, 0xECu}) mfp().poke(pad, GetParam().bit10 ? 0x800 : 0x400);
    PMX_SetDrvType(GetParam().type);
    std::vector<uint32_t> order;
    for (auto& w : mfp().writeLog()) order.push_back(w.off);
    // Comparing the whole list fixes both the order, which is not by address, and the count of one
    // write per pad.
    EXPECT_EQ(order, (std::vector<uint32_t>{0xE4, 0xEC, 0xE0, 0xE8}));
    for (uint32_t pad : {0xE4u, 0xECu}) EXPECT_EQ((mfp().pad(pad) >> 10) & 1, GetParam().bit10 ? 1u : 0u);
    for (uint32_t pad : {0xE0u, 0xE8u}) EXPECT_EQ((mfp().pad(pad) >> 11) & 1, GetParam().bit11 ? 1u : 0u);
}

// The type works as two flags: its low bit goes to bit 11 of 0xE0 and 0xE8, its next bit to bit 10
// of 0xE4 and 0xEC. Type 2, binary 10, therefore sets bit 10 and clears bit 11.
INSTANTIATE_TEST_SUITE_P(Types, DriveType,
                         ::testing::Values(DrvCase{"Type0ClearsBoth", 0, false, false},
                                           DrvCase{"Type1SetsBit11", 1, false, true},
                                           DrvCase{"Type2SetsBit10", 2, true, false},
                                           DrvCase{"Type3SetsBoth", 3, true, true}),
                         qtest::CaseName());

TEST_F(BoardPads, ApMasksOpenEveryGpioToTheApplicationProcessor) {
    auto& gpio = model<sim::Gpio>();
    gpio.reset();
    gpio.clearCounters();
    PMX_SetGpioApMaskAll();
    // Four writes in all, with each of the four offsets below seen, means one write per bank of 32
    // GPIOs. Banks 0 to 2 lie at 0x9C + 4 x bank and bank 3 at 0x9C + 0x100.
    EXPECT_EQ(gpio.writes, 4u);
    for (unsigned b = 0; b < 4; ++b) EXPECT_EQ(gpio.apMask(b), 0xFFFFFFFFu) << b;
    for (uint32_t off : {0x9Cu, 0xA0u, 0xA4u, 0x19Cu}) EXPECT_EQ(gpio.writesAt.count(off), 1u) << std::hex << off;
}

TEST_F(BoardPads, InvalidatedPinEndsItsGroupsBeforeIt) {
    // The value returned equals the number of entries in the group table.
    EXPECT_EQ(PMX_InvalidatePinGroups(QRB_PIN__LCD_DD12), 190u);
    for (uint32_t off = 0xE0; off <= 0x14C; off += 4) mfp().poke(off, 0);
    // The group counts as found and the call returns TRUE, although the walk stops at the
    // invalidated entry: 16 of its 20 pins are configured, and LCD_DD13 to LCD_DD15 are lost along
    // with LCD_DD12.
    EXPECT_TRUE(PMX_ActivateGroup(PMX_GROUP_LCD_16BIT, TRUE));
    // A set, because each pad is written several times and only the number of different pads
    // matters.
    std::set<uint32_t> pads;
    for (auto& w : mfp().writeLog()) pads.insert(w.off);
    EXPECT_EQ(pads.size(), 16u);  // four control pins and LCD_DD0 to LCD_DD11
    EXPECT_EQ(pads.count(0x120), 0u);  // LCD_DD12
    // A group whose first pin is invalidated starts at its next pin.
    PMX_InvalidatePinGroups(QRB_PIN__I2C_CLK);
    mfp().clearWriteLog();
    PMX_ActivateGroup(PMX_GROUP_I2C, TRUE);
    // 0x198 is I2C_DATA, the group's second pin; the clock pad 0x1A8 must not appear.
    for (auto& w : mfp().writeLog()) EXPECT_EQ(w.off, 0x198u);
}

}  // namespace
