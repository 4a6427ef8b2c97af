// Pin library and pad/GPIO register access against the pad block and GPIO models.
#include <functional>

#include "drivers/plat_pmx.h"
#include "sim/models/gpio.h"
#include "sim/models/mfp.h"
#include "soc/pmx.h"
#include "soc_test.h"

namespace {

using soctest::model;

// A booted board whose pads are all zero and whose pad write log is empty.
class Pads : public soctest::Booted {
protected:
    // Zeroes all 512 pads once the board has booted, then empties the log and the counters, so
    // that expected values and access counts start from a known state and leave out the boot's own
    // traffic.
    void SetUp() override {
        Booted::SetUp();
        for (uint32_t off = 0; off < 0x800; off += 4) mfp().poke(off, 0);
        mfp().clearWriteLog();
        mfp().clearCounters();
    }
    static sim::Mfp& mfp() { return model<sim::Mfp>(); }
    // The pads in the order they were written, with repeats in a row merged: five writes to 0x1A8
    // followed by five to 0x198 give {0x1A8, 0x198}. A pad that is returned to later is listed
    // again, so mixed-up pins would show.
    static std::vector<uint32_t> padsInWriteOrder() {
        std::vector<uint32_t> pads;
        for (auto& w : mfp().writeLog())
            if (pads.empty() || pads.back() != w.off) pads.push_back(w.off);
        return pads;
    }
};

// One pin of a group, followed through a whole activation. The flag activate chooses between the
// active and the inactive settings of the pin's row.
struct PinCase {
    const char* what;
    DWORD group;
    BOOL activate;
    uint32_t pad;
    std::vector<uint32_t> writes;  // the pad's value after each write, in order
};
class PinActivation : public Pads, public ::testing::WithParamInterface<PinCase> {};

// From a zeroed pad: AF, drive strength (where the pad has one), bit 7, pull, edge.
TEST_P(PinActivation, WritesTheFieldsInOrder) {
    const PinCase& c = GetParam();
    EXPECT_TRUE(PMX_ActivateGroup(c.group, c.activate));
    // The log holds writes that leave the value unchanged too, so a step that is dropped or added
    // fails here even when the final value is right.
    EXPECT_EQ(mfp().writesTo(c.pad), c.writes) << c.what;
    EXPECT_EQ(mfp().pad(c.pad), c.writes.back()) << c.what;
    EXPECT_TRUE(sim::board().guestErrors.empty());
}

// I2C_CLK traced: function 1 with bit 7 gives 0x81, drive strength 3 in bits 10 and 11 gives
// 0xC81, the bit 7 and no-pull steps change nothing, and edge 3 in bits 4 and 5 gives 0xCB1. Pull
// 2 adds 0xC000 and pull 0 only 0x8000. A row without an edge sets LPMED, 0x40, which is how
// ETH_RX_D03 ends in 0xC5. The LCD pad and the inactive cases have one step fewer, hence four
// writes.
INSTANTIATE_TEST_SUITE_P(
    Pins, PinActivation,
    ::testing::Values(
        PinCase{"I2C_CLK: AF 1, DS 3, no pull, both edges", PMX_GROUP_I2C, TRUE, 0x1A8, {0x81, 0xC81, 0xC81, 0xC81, 0xCB1}},
        PinCase{"ND_RNB0: pull 2 is PULLSEL and pull-up", PMX_GROUP_NAND, TRUE, 0xB4, {0x81, 0xC81, 0xC81, 0xCC81, 0xCCB1}},
        PinCase{"ETH_RX_D03: DS 2, pull 2, no edge", PMX_GROUP_ETHERNET, TRUE, 0x180, {0x85, 0x885, 0x885, 0xC885, 0xC8C5}},
        PinCase{"MMC_DETECT: pull 0 selects the pad's pull", PMX_GROUP_MMC2, TRUE, 0x40, {0x80, 0xC80, 0xC80, 0x8C80, 0x8CB0}},
        PinCase{"LCD_FCLK_RD: no drive strength on 0xE0-0xF8", PMX_GROUP_LCD_24BIT, TRUE, 0xE0, {0x81, 0x81, 0x81, 0xB1}},
        PinCase{"I2C_CLK inactive: function 0, DS 0, no pull, no edge, no bit-7 step", PMX_GROUP_I2C, FALSE, 0x1A8,
                {0x80, 0x80, 0x80, 0xC0}},
        PinCase{"SMC_RDY inactive keeps function 4", PMX_GROUP_SMC, FALSE, 0xB8, {0x84, 0x84, 0x84, 0xC4}}),
    qtest::CaseName());

struct OrderCase {
    const char* what;
    DWORD group;
    std::vector<uint32_t> pads;
};
class GroupOrder : public Pads, public ::testing::WithParamInterface<OrderCase> {};

// The order comes from the group table's entries and not from the pad addresses; MMC2, for
// instance, runs down from 0x1E8 to 0x1DC and ends with the card detect pad at 0x40.
TEST_P(GroupOrder, ConfiguresPinsInTableOrder) {
    PMX_ActivateGroup(GetParam().group, TRUE);
    EXPECT_EQ(padsInWriteOrder(), GetParam().pads);
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupOrder,
                         ::testing::Values(OrderCase{"I2C", PMX_GROUP_I2C, {0x1A8, 0x198}},
                                           OrderCase{"PWR_I2C", PMX_GROUP_PWR_I2C, {0x1EC, 0x1F0}},
                                           OrderCase{"MMC2", PMX_GROUP_MMC2,
                                                     {0x1E8, 0x1E4, 0x1E0, 0x1DC, 0xBC, 0xC0, 0x40}},
                                           OrderCase{"UART1", PMX_GROUP_UART1, {0x1B0, 0x1AC}},
                                           OrderCase{"SMC", PMX_GROUP_SMC, {0x94, 0xD8, 0xDC, 0xB8, 0xA4, 0xA0}},
                                           OrderCase{"UART3_RTS", PMX_GROUP_UART3_RTS, {0xD0}}),
                         qtest::CaseName());

// Several pin rows can name the same pad, and activating a group simply writes its own pads. The
// order of the calls therefore decides which function a shared pad ends up with.
TEST_F(Pads, LastActivatedGroupDecidesASharedPad) {
    mfp().poke(0x1FC, 0x87);  // the SDIO function on the shared JTAG/UART2 pads
    mfp().poke(0x200, 0x87);
    PMX_ActivateGroup(PMX_GROUP_MMC4, TRUE);
    PMX_ActivateGroup(PMX_GROUP_UART2, TRUE);
    // The low three bits of a pad hold its function number.
    EXPECT_EQ(mfp().pad(0x1FC) & 7, 2u);
    EXPECT_EQ(mfp().pad(0x200) & 7, 2u);
    PMX_ActivateGroup(PMX_GROUP_MMC4, TRUE);  // MMC4 does not use these pads
    EXPECT_EQ(mfp().pad(0x1FC) & 7, 2u);
}

// Bits 10 and 11 of pads 0xE0 to 0xF8 are the ones PMX_SetDrvType and PMX_SetVddIo control, so
// activating the LCD group must not overwrite them with the drive strength 3 of its rows.
TEST_F(Pads, Lcd24LeavesTheDriveBitsOfPadsE0ToF8) {
    // Starts all 28 LCD pads at drive strength 1, a value the rows do not ask for, so that a kept
    // field and a written one can be told apart.
    for (uint32_t pad = 0xE0; pad <= 0x14C; pad += 4) mfp().poke(pad, 0x400);
    PMX_ActivateGroup(PMX_GROUP_LCD_24BIT, TRUE);
    for (uint32_t pad = 0xE0; pad <= 0x14C; pad += 4) {
        const uint32_t ds = (mfp().pad(pad) >> 10) & 3;
        EXPECT_EQ(ds, pad <= 0xF8 ? 1u : 3u) << std::hex << pad;
        EXPECT_EQ(mfp().pad(pad) & 7, 1u) << std::hex << pad;
    }
}

// The ids include the neighbours of the range 1000 to 1014 as well as gaps among the low ids.
// Unlike a bad logical GPIO id, an unknown group is not logged; the return value is the only sign
// of it.
TEST_F(Pads, UnknownGroupIsFalseAndTouchesNothing) {
    for (DWORD id : {0u, 8u, 999u, 1015u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(PMX_ActivateGroup(id, TRUE)) << id;
        EXPECT_EQ(PMX_FindGroup(id), nullptr) << id;
    }
    EXPECT_TRUE(mfp().writeLog().empty());
    EXPECT_TRUE(kern::logLines().empty());
}

// A setter bound to its argument and waiting for the pad offset, with the pad's value before and
// after the call.
struct SetterCase {
    const char* what;
    std::function<void(DWORD)> set;
    uint32_t before, after;
};
class FieldSetter : public Pads, public ::testing::WithParamInterface<SetterCase> {};

// Each setter is one read-modify-write: masked to 0xEC77, bit 7 forced, then a read-back.
TEST_P(FieldSetter, WritesTheFieldOnly) {
    const SetterCase& c = GetParam();
    mfp().poke(0x100, c.before);
    // Cleared after the pad is prepared, so the counts below belong to the setter alone.
    mfp().clearCounters();
    c.set(0x100);
    EXPECT_EQ(mfp().pad(0x100), c.after) << c.what;
    EXPECT_EQ(mfp().writes, 1u);
    // The first read fetches the old value and the second is the read-back after the write.
    EXPECT_EQ(mfp().reads, 2u);
}

// Clearing a field and switching it off are different things for the edges: edge 0 clears bits 4
// to 6 and leaves 0x80, while edge off clears bits 4 and 5 and sets LPMED, giving 0xC0. A pull is
// replaced as a whole: 0x4000 with pull 1 loses pull-up and becomes 0x8000 + 0x2000 + 0x80 =
// 0xA080. Writing 0xFFFFFFFF leaves 0xEC77 with bit 7 added, 0xECF7.
INSTANTIATE_TEST_SUITE_P(
    Setters, FieldSetter,
    ::testing::Values(SetterCase{"AF", [](DWORD o) { PXA_MfpSetAF(o, 5); }, 0, 0x85},
                      SetterCase{"AF masks the value", [](DWORD o) { PXA_MfpSetAF(o, 0xF); }, 0, 0x87},
                      SetterCase{"AF clears bits 3, 8, 9, 12 and 16-31", [](DWORD o) { PXA_MfpSetAF(o, 2); },
                                 0xFFFF1308, 0x82},
                      SetterCase{"DS", [](DWORD o) { PXA_MfpSetDS(o, 3); }, 0, 0xC80},
                      SetterCase{"bit 7", [](DWORD o) { PXA_MfpSetBit7(o); }, 0, 0x80},
                      SetterCase{"pull off", [](DWORD o) { PXA_MfpSetPullOff(o); }, 0xE000, 0x80},
                      SetterCase{"pull 2", [](DWORD o) { PXA_MfpSetPull(o, 2); }, 0, 0xC080},
                      SetterCase{"pull 1 replaces pull-up", [](DWORD o) { PXA_MfpSetPull(o, 1); }, 0x4000, 0xA080},
                      SetterCase{"edge off", [](DWORD o) { PXA_MfpSetEdgeOff(o); }, 0x30, 0xC0},
                      SetterCase{"edge 3", [](DWORD o) { PXA_MfpSetEdge(o, 3); }, 0x40, 0xB0},
                      SetterCase{"edge 0 clears LPMED", [](DWORD o) { PXA_MfpSetEdge(o, 0); }, 0x70, 0x80},
                      SetterCase{"whole configuration", [](DWORD o) { PXA_MfpSetConfig(o, 0xFFFFFFFF); }, 0, 0xECF7}),
    qtest::CaseName());

// 0x800 is the first offset behind the 512 pads. A refused write has no effect and a refused read
// returns 0, and each logs its own message naming the offset.
TEST_F(Pads, OffsetsPastTheBlockAreRefused) {
    for (DWORD off : {0x800u, 0x7FFCu, 0xFFFFFFFCu}) {
        // Emptied for each offset, so that a message from the round before cannot satisfy the
        // checks.
        kern::clearLog();
        PXA_MfpModCfgB(off, 0x7, 0x1);
        char want[128];
        std::snprintf(want, sizeof want, "[PMX] PXA_MfpModCfgB: invalid pin offset 0x%x, clear 0x00000007, set 0x00000001",
                      off);
        EXPECT_NE(soctest::lineEndingWith(want), "") << want;
        EXPECT_EQ(PXA_MfpReadConfig(off), 0u);
        std::snprintf(want, sizeof want, "[PMX] PXA_MfpReadConfig: invalid pin offset 0x%x", off);
        EXPECT_NE(soctest::lineEndingWith(want), "") << want;
        EXPECT_EQ(soctest::lineEndingWith(want).rfind("ERROR: " + kern::utf8(PMX_SRC_HEADER) + " line ", 0), 0u);
    }
    // Has to come before the valid write below, which does access the block.
    EXPECT_EQ(mfp().reads + mfp().writes, 0u);
    PXA_MfpSetAF(0x7FC, 3);  // the last pad is inside
    EXPECT_EQ(mfp().pad(0x7FC), 0x83u);
}

TEST_F(Pads, SaveAndRestoreAreARawRoundTrip) {
    std::vector<uint32_t> pattern(512);
    // The multiplier is odd, so no two of the 512 products are equal even after 32-bit wraparound,
    // and a pad saved or restored in the wrong place would show. Pad 0 holds 0xDEADBEEF; a field
    // setter's mask and bit 7 would have turned it into 0xACE7.
    for (uint32_t i = 0; i < 512; ++i) pattern[i] = (i * 0x01010101u) ^ 0xDEADBEEFu;  // bits outside 0xEC77 too
    for (uint32_t i = 0; i < 512; ++i) mfp().poke(4 * i, pattern[i]);
    // The caller provides the buffer, one DWORD for each of the 512 pads.
    std::vector<DWORD> saved(512, 0);
    PMX_SaveAll(saved.data());
    EXPECT_EQ(std::vector<uint32_t>(saved.begin(), saved.end()), pattern);
    EXPECT_TRUE(mfp().writeLog().empty());
    // Wiping the pads makes sure that the values found after the restore came from the buffer.
    for (uint32_t i = 0; i < 512; ++i) mfp().poke(4 * i, 0);
    PMX_RestoreAll(saved.data());
    // Asserted because the loop indexes the log. The restore writes each pad once, in ascending
    // order.
    ASSERT_EQ(mfp().writeLog().size(), 512u);
    for (uint32_t i = 0; i < 512; ++i) {
        EXPECT_EQ(mfp().writeLog()[i].off, 4 * i);
        EXPECT_EQ(mfp().pad(4 * i), pattern[i]) << i;
    }
}

TEST_F(Pads, DumpRangePrintsTheFields) {
    PMX_ActivateGroup(PMX_GROUP_I2C, TRUE);
    // Function 6 with bit 6 set: the LPMED column prints OFF when the bit is set and ON when it is
    // clear.
    mfp().poke(0x1AC, 0x6046);  // LPMED, pull-up and pull-down, function pull
    kern::clearLog();
    // Both ends of the range are included. The heading shows them as register numbers: 0x1A8 / 4 =
    // 106 and 0x1AC / 4 = 107.
    EXPECT_TRUE(PXA_MfpDumpRange(0x1A8, 0x1AC, nullptr));
    EXPECT_EQ(kern::logLines(), (std::vector<std::string>{
                                    " ************** start dumping MFP cfg range[106,107]  **************",
                                    " * MFP@offset   config   AF DS LPMED R F PULLSEL D U name",
                                    " * MFP@0x01a8 0x00000cb1  1  3  ON   * *   fuc   _ _ ",
                                    " * MFP@0x01ac 0x00006046  6  0  OFF  _ _   fuc   * * ",
                                    " ******************* end dumping MFP  cfg *************************",
                                }));
    kern::clearLog();
    // With a name the dump is a single line without heading and footer, so a caller can build a
    // longer listing out of such calls.
    EXPECT_TRUE(PXA_MfpDumpRange(0x1A8, 0x1A8, u"QRB_PIN__I2C_CLK"));
    EXPECT_EQ(kern::logLines(), (std::vector<std::string>{" * MFP@0x01a8 0x00000cb1  1  3  ON   * *   fuc   _ _ QRB_PIN__I2C_CLK"}));
    kern::clearLog();
    // The end of the range is checked before anything is printed, so the error is the only line
    // logged.
    EXPECT_FALSE(PXA_MfpDumpRange(0, 0x800, nullptr));
    EXPECT_NE(soctest::lineEndingWith("[PMX] PXA_MfpDumpRange: invalid pin offset"), "");
    EXPECT_EQ(kern::logLines().size(), 1u);
}

TEST_F(Pads, DumpAllPrintsOneLinePerPinRow) {
    PMX_DumpAll();
    auto lines = kern::logLines();
    ASSERT_EQ(lines.size(), 3u + QRB_PIN__COUNT + 1u);
    EXPECT_EQ(lines[1], " * MFP base addr = 0xbfd1e000 ");
    EXPECT_EQ(lines[3], " * MFP@0x01fc 0x00000000  0  0  ON   _ _   fuc   _ _ QRB_PIN__PRI_TCK");
    EXPECT_EQ(lines[3 + QRB_PIN__COUNT - 1].substr(0, 13), " * MFP@0x005c");
}

// Works by pin row in table order, logging one line per row, so pins outside every group are
// configured too.
TEST_F(Pads, ActivateAllConfiguresEveryRowAndNamesIt) {
    EXPECT_TRUE(PMX_ActivateAll(TRUE));
    auto lines = kern::logLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(QRB_PIN__COUNT));
    EXPECT_EQ(lines[0], " [PMX] PMX_ActivateAll: op on offset 0x01fc, QRB_PIN__PRI_TCK");
    EXPECT_EQ(lines[156], " [PMX] PMX_ActivateAll: op on offset 0x005c, QRB_PIN__DFIO11__MMC3_D3");
    // The last row that uses a shared pad decides it: 0x1FC ends as SDIOWL_D1 (function 7).
    EXPECT_EQ(mfp().pad(0x1FC) & 7, 7u);
    // One write fewer per row than the five that PMX_ActivateGroup makes for an active pin such as
    // I2C_CLK.
    EXPECT_EQ(mfp().writesTo(0x1FC).size(), 3u * 4u);  // three rows, four writes each
}

// Bank-3 registers lie at +0x100, banks 0-2 at +4 x bank.
struct GpioRegCase {
    const char* what;
    std::function<void()> call;
    // Register offset the single write must go to, already including the bank.
    uint32_t offset;
    // Asks the GPIO model whether the write had the intended result, since the offset alone does
    // not show that the right bit was written.
    std::function<bool(const sim::Gpio&)> effect;
};
class GpioRegister : public soctest::Booted, public ::testing::WithParamInterface<GpioRegCase> {};

TEST_P(GpioRegister, WritesOneBitToTheBankRegister) {
    auto& gpio = model<sim::Gpio>();
    // Gives the edge status case a pending edge to clear. It comes before the counters are
    // cleared, so it does not count as an access of the call.
    gpio.injectEdge(96);
    gpio.clearCounters();
    GetParam().call();
    EXPECT_EQ(gpio.writes, 1u) << GetParam().what;
    EXPECT_EQ(gpio.writesAt.count(GetParam().offset), 1u) << GetParam().what;
    EXPECT_TRUE(GetParam().effect(gpio)) << GetParam().what;
}

// The GPIO numbers lie mostly at or near bank borders. GPIO 95 is bit 31 of bank 2, so its clear
// register is 0x24 + 8 = 0x2C, while GPIO 96 is bit 0 of bank 3 and its set register is 0x18 +
// 0x100 = 0x118. The argument 2 shows that level and direction are not tested for being nonzero: 2
// drives low and selects input.
INSTANTIATE_TEST_SUITE_P(
    Banks, GpioRegister,
    ::testing::Values(
        GpioRegCase{"level 1 of GPIO 96", [] { PXA_GpioSetLevel(96, 1); }, 0x118, [](auto& g) { return g.output(96); }},
        GpioRegCase{"level 2 of GPIO 95 clears", [] { PXA_GpioSetLevel(95, 2); }, 0x2C,
                    [](auto& g) { return !g.output(95); }},
        GpioRegCase{"level 1 of GPIO 0", [] { PXA_GpioSetLevel(0, 1); }, 0x18, [](auto& g) { return g.output(0); }},
        GpioRegCase{"output direction of GPIO 127", [] { PXA_GpioSetDirection(127, 1); }, 0x154,
                    [](auto& g) { return g.isOutput(127); }},
        GpioRegCase{"direction 2 of GPIO 64 is input", [] { PXA_GpioSetDirection(64, 2); }, 0x68,
                    [](auto& g) { return !g.isOutput(64); }},
        GpioRegCase{"set rising of GPIO 33", [] { PXA_GpioSetRisingEdge(33); }, 0x70,
                    [](auto& g) { return g.risingEnabled(33); }},
        GpioRegCase{"clear rising of GPIO 100", [] { PXA_GpioClearRisingEdge(100); }, 0x178,
                    [](auto& g) { return !g.risingEnabled(100); }},
        GpioRegCase{"set falling of GPIO 70", [] { PXA_GpioSetFallingEdge(70); }, 0x8C,
                    [](auto& g) { return g.fallingEnabled(70); }},
        GpioRegCase{"clear falling of GPIO 31", [] { PXA_GpioClearFallingEdge(31); }, 0x90,
                    [](auto& g) { return !g.fallingEnabled(31); }},
        GpioRegCase{"edge status of GPIO 96", [] { PXA_GpioClearEdgeStatus(96); }, 0x148,
                    [](auto& g) { return !g.edgePending(96); }}),
    qtest::CaseName());

// The getters return 0 or 1 and not the masked register: GPIO 50 is bit 18 of bank 1 and still
// reads as 1. Its neighbour 51 must stay 0, and GPIO 5 shows that an output reads back the level
// it drives.
TEST_F(Pads, GpioTestsReadTheirRegisters) {
    auto& gpio = model<sim::Gpio>();
    gpio.setPin(50, true);
    EXPECT_EQ(PXA_GpioGetLevel(50), 1u);
    EXPECT_EQ(PXA_GpioGetLevel(51), 0u);
    PXA_GpioSetDirection(5, 1);
    PXA_GpioSetLevel(5, 1);
    EXPECT_EQ(PXA_GpioGetLevel(5), 1u);
    EXPECT_EQ(PXA_GpioIsRisingEdge(100), 0u);
    PXA_GpioSetRisingEdge(100);
    PXA_GpioSetFallingEdge(101);
    EXPECT_EQ(PXA_GpioIsRisingEdge(100), 1u);
    EXPECT_EQ(PXA_GpioIsFallingEdge(100), 0u);
    EXPECT_EQ(PXA_GpioIsFallingEdge(101), 1u);
}

struct BadGpioCase {
    const char* what;
    // Routines without a result are wrapped to return 0, so that one test can handle them together
    // with those that return a value.
    std::function<DWORD(DWORD)> call;
    // The number expected after "line" in the logged error, or 0 when the case leaves it open.
    int line;
};
class GpioNumberRefused : public soctest::Booted, public ::testing::WithParamInterface<BadGpioCase> {};

TEST_P(GpioNumberRefused, PrintsAndTouchesNothing) {
    auto& gpio = model<sim::Gpio>();
    // There are four banks of 32 GPIOs, so 127 is the highest number and 128 the first to be
    // refused.
    for (DWORD n : {128u, 0xFFFFFFFFu}) {
        kern::clearLog();
        gpio.clearCounters();
        EXPECT_EQ(GetParam().call(n), 0u);
        EXPECT_EQ(gpio.reads + gpio.writes, 0u);
        const std::string want = "[PMX] invalid pin gpio_phy_id";
        const std::string line = soctest::lineEndingWith(want);
        EXPECT_EQ(line.rfind("ERROR: " + kern::utf8(PMX_SRC_HEADER) + " line ", 0), 0u) << line;
        if (GetParam().line) {
            EXPECT_EQ(line, soctest::errorLine(PMX_SRC_HEADER, GetParam().line, want));
        }
    }
}

// The nonzero values have to follow the places in the header from which these routines report a
// bad number.
INSTANTIATE_TEST_SUITE_P(
    Routines, GpioNumberRefused,
    ::testing::Values(BadGpioCase{"SetRisingEdge", [](DWORD g) { PXA_GpioSetRisingEdge(g); return 0u; }, 152},
                      BadGpioCase{"ClearRisingEdge", [](DWORD g) { PXA_GpioClearRisingEdge(g); return 0u; }, 159},
                      BadGpioCase{"SetFallingEdge", [](DWORD g) { PXA_GpioSetFallingEdge(g); return 0u; }, 166},
                      BadGpioCase{"ClearFallingEdge", [](DWORD g) { PXA_GpioClearFallingEdge(g); return 0u; }, 173},
                      BadGpioCase{"IsRisingEdge", [](DWORD g) { return PXA_GpioIsRisingEdge(g); }, 207},
                      BadGpioCase{"IsFallingEdge", [](DWORD g) { return PXA_GpioIsFallingEdge(g); }, 217},
                      BadGpioCase{"ClearEdgeStatus", [](DWORD g) { PXA_GpioClearEdgeStatus(g); return 0u; }, 200},
                      BadGpioCase{"SetLevel", [](DWORD g) { PXA_GpioSetLevel(g, 1); return 0u; }, 0},
                      BadGpioCase{"SetDirection", [](DWORD g) { PXA_GpioSetDirection(g, 1); return 0u; }, 0},
                      BadGpioCase{"GetLevel", [](DWORD g) { return PXA_GpioGetLevel(g); }, 0}),
    qtest::CaseName());

// Logical GPIOs: switch to the GPIO function and back.
class LogicalGpio : public Pads {};

TEST_F(LogicalGpio, SwitchSavesThePadAndSetsGpioFunctionEdgeAndPull) {
    auto& gpio = model<sim::Gpio>();
    // Made an output first, so that the switch has to turn it back into the input its table row
    // asks for.
    PXA_GpioSetDirection(116, 1);
    mfp().poke(0x1D0, 0xC86);  // AC97_IRQ pad on function 6, drive strength 3
    EXPECT_TRUE(PMX_SwitchToGpio(PXA_GPIO_IDX_AC97_IRQ, TRUE));
    const PXA_PMX_GPIO_PIN_CFG& g = PMX_GetGpioTable()[PXA_GPIO_IDX_AC97_IRQ];
    // The configuration is saved as it was before the switch, function 6 included, because the
    // restore needs it.
    EXPECT_EQ(g.savedMfpConfig, 0xC86u);
    // Function 0, edge value 0 (no edges, LPMED clear), pull 0 (PULLSEL only).
    EXPECT_EQ(mfp().writesTo(0x1D0), (std::vector<uint32_t>{0xC80, 0xC80, 0x8C80}));
    EXPECT_FALSE(gpio.isOutput(116));
    // Without setEdge the edge field stays; a pull of "none" turns the pull off.
    mfp().poke(0x28, 0xE076);
    EXPECT_TRUE(PMX_SwitchToGpio(PXA_GPIO_IDX_USB_DETECT, FALSE));
    // From 0xE076, function 0 gives 0xE0F0 with bit 7 set, and turning the pull off removes
    // 0xE000. The edge and LPMED bits, 0x70, are left as they were.
    EXPECT_EQ(mfp().pad(0x28), 0xF0u);
}

TEST_F(LogicalGpio, RestoreWritesTheSavedPadBackOnce) {
    auto& gpio = model<sim::Gpio>();
    mfp().poke(0x40, 0xC86);
    PMX_SwitchToGpio(PXA_GPIO_IDX_MMC_DETECT, TRUE);
    // Driven high as an output, so that the restore has a direction and a level to undo.
    PXA_GpioSetDirection(53, 1);
    PXA_GpioSetLevel(53, 1);
    EXPECT_TRUE(PMX_RestoreFromGpio(PXA_GPIO_IDX_MMC_DETECT));
    EXPECT_EQ(mfp().pad(0x40), 0xC86u);
    EXPECT_FALSE(gpio.isOutput(53));
    EXPECT_FALSE(gpio.output(53));
    // This mark makes the second restore a call that succeeds without writing, and makes
    // PMX_ActivateGpio refuse the pin until it is switched again.
    EXPECT_EQ(PMX_GetGpioTable()[PXA_GPIO_IDX_MMC_DETECT].savedMfpConfig, PMX_GPIO_NOT_SWITCHED);
    mfp().clearWriteLog();
    EXPECT_TRUE(PMX_RestoreFromGpio(PXA_GPIO_IDX_MMC_DETECT));  // nothing saved now
    EXPECT_TRUE(mfp().writeLog().empty());
    kern::clearLog();
    EXPECT_FALSE(PMX_ActivateGpio(PXA_GPIO_IDX_MMC_DETECT, TRUE));
    EXPECT_NE(soctest::lineEndingWith("[PMX] PMX_ActivateGpio: the pin is not switched to gpio 1"), "");
    EXPECT_FALSE(PMX_IsGpioActive(PXA_GPIO_IDX_MMC_DETECT));
}

// The board's table starts with every saved configuration 0: a logical GPIO that was
// never switched keeps its pad, and is not driven or read as a GPIO.
TEST_F(LogicalGpio, NeverSwitchedGpioKeepsItsPad) {
    auto& gpio = model<sim::Gpio>();
    mfp().poke(0x40, 0xC86);  // MMC_DETECT's pad on a function of its own
    mfp().clearWriteLog();
    EXPECT_TRUE(PMX_RestoreFromGpio(PXA_GPIO_IDX_MMC_DETECT));
    EXPECT_EQ(mfp().pad(0x40), 0xC86u);
    EXPECT_TRUE(mfp().writeLog().empty());

    // Changes the driver's own table. The GPIO is made an output because an input would not be
    // driven in any case, which would hide the refusal.
    PXA_PMX_GPIO_PIN_CFG& g = PMX_GetGpioTable()[PXA_GPIO_IDX_IRQ];  // GPIO 50 as an output
    g.direction = 1;
    g.activeLevel = 1;
    gpio.clearCounters();
    kern::clearLog();
    EXPECT_FALSE(PMX_ActivateGpio(PXA_GPIO_IDX_IRQ, TRUE));
    EXPECT_NE(soctest::lineEndingWith("[PMX] PMX_ActivateGpio: the pin is not switched to gpio 3"), "");
    EXPECT_EQ(gpio.writes, 0u);
    EXPECT_FALSE(PMX_IsGpioActive(PXA_GPIO_IDX_IRQ));
}

// A pad that read 0 when it was switched is given back its 0 (bit 7 set as every write does).
TEST_F(LogicalGpio, ASwitchedPadThatReadZeroIsRestored) {
    // The pad has to read 0 here: that saved value equals the one a never switched GPIO has in the
    // table, and the restore must still write this one back.
    ASSERT_EQ(mfp().pad(0x1D0), 0u);
    EXPECT_TRUE(PMX_SwitchToGpio(PXA_GPIO_IDX_AC97_IRQ, TRUE));
    ASSERT_EQ(mfp().pad(0x1D0), 0x8080u) << "pull 0 taken from the pad";
    EXPECT_TRUE(PMX_RestoreFromGpio(PXA_GPIO_IDX_AC97_IRQ));
    EXPECT_EQ(mfp().pad(0x1D0), 0x80u);
}

// The level driven is the active level when activating and its opposite when deactivating.
// Direction and initial level take effect at the switch, so they are filled in before it.
TEST_F(LogicalGpio, ActivateDrivesAnOutputByItsActiveLevel) {
    auto& gpio = model<sim::Gpio>();
    PXA_PMX_GPIO_PIN_CFG& g = PMX_GetGpioTable()[PXA_GPIO_IDX_IRQ];  // GPIO 50, made an output
    g.direction = 1;
    g.initialLevel = 1;
    g.activeLevel = 0;
    EXPECT_TRUE(PMX_SwitchToGpio(PXA_GPIO_IDX_IRQ, TRUE));
    EXPECT_TRUE(gpio.isOutput(50));
    EXPECT_TRUE(gpio.output(50));
    EXPECT_FALSE(PMX_IsGpioActive(PXA_GPIO_IDX_IRQ));  // high, active low
    EXPECT_TRUE(PMX_ActivateGpio(PXA_GPIO_IDX_IRQ, TRUE));
    EXPECT_FALSE(gpio.output(50));
    EXPECT_TRUE(PMX_IsGpioActive(PXA_GPIO_IDX_IRQ));
    // No new switch is needed, because the active level is looked up on each call: TRUE now drives
    // GPIO 50 high, where it drove it low before.
    g.activeLevel = 1;
    EXPECT_TRUE(PMX_ActivateGpio(PXA_GPIO_IDX_IRQ, TRUE));
    EXPECT_TRUE(gpio.output(50));
    EXPECT_TRUE(PMX_ActivateGpio(PXA_GPIO_IDX_IRQ, FALSE));
    EXPECT_FALSE(gpio.output(50));
}

// For an input, being active means that the pin's level equals the active level, here 0.
TEST_F(LogicalGpio, InputLevelAgainstActiveLevel) {
    auto& gpio = model<sim::Gpio>();
    PMX_SwitchToGpio(PXA_GPIO_IDX_AC97_IRQ, TRUE);
    gpio.clearCounters();
    EXPECT_TRUE(PMX_ActivateGpio(PXA_GPIO_IDX_AC97_IRQ, TRUE));  // an input is left alone
    EXPECT_EQ(gpio.writes, 0u);
    EXPECT_TRUE(PMX_IsGpioActive(PXA_GPIO_IDX_AC97_IRQ));  // low, active level 0
    gpio.setPin(116, true);
    EXPECT_FALSE(PMX_IsGpioActive(PXA_GPIO_IDX_AC97_IRQ));
}

TEST_F(LogicalGpio, BadIdsAndRowsAreRefused) {
    for (DWORD id : {4u, 0xFFFFFFFFu}) {
        kern::clearLog();
        EXPECT_FALSE(PMX_SwitchToGpio(id, TRUE));
        EXPECT_FALSE(PMX_RestoreFromGpio(id));
        EXPECT_FALSE(PMX_ActivateGpio(id, TRUE));
        EXPECT_FALSE(PMX_IsGpioActive(id));
        // Returns 0 for a bad id, and is the last of the five calls that must each log the message
        // once.
        EXPECT_EQ(PMX_GetGpioNumber(id), 0u);
        char want[80];
        std::snprintf(want, sizeof want, "[PMX] invalid pin PXA_PMX_GPIO_PIN_LOGIC_ID (%d)", static_cast<int>(id));
        int n = 0;
        // Counts the lines that end with the message. The length is tested first because the
        // subtraction would wrap around for a shorter line and compare would throw.
        for (auto& l : kern::logLines()) n += l.size() >= strlen(want) && l.compare(l.size() - strlen(want), std::string::npos, want) == 0;
        EXPECT_EQ(n, 5) << want;
    }
    // One past the last pin row, 156. The switch must refuse the row before it uses the index to
    // find a pad.
    PMX_GetGpioTable()[PXA_GPIO_IDX_IRQ].mfpPinIndex = QRB_PIN__COUNT;
    kern::clearLog();
    EXPECT_FALSE(PMX_SwitchToGpio(PXA_GPIO_IDX_IRQ, TRUE));
    EXPECT_NE(soctest::lineEndingWith("[PMX] invalid pin PXA_PMX_MFP_PIN_IDX (157)"), "");
    EXPECT_TRUE(mfp().writeLog().empty());
    EXPECT_EQ(PMX_GetGpioNumber(PXA_GPIO_IDX_MMC_DETECT), 53u);
    // AC97_IRQ is on GPIO 116, and its interrupt number is 70 above that.
    EXPECT_EQ(PMX_GetGpioIrq(PXA_GPIO_IDX_AC97_IRQ), 186u);
}

}  // namespace
