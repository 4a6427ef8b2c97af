// Clock and reset control against the APB clock unit and PMUA models; settle waits measured
// on the OS-timer model's counter 0.
#include <climits>
#include <functional>

#include "sim/models/apbc.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "soc/clk.h"
#include "soc_test.h"

namespace {

using soctest::model;
// Passed for select, enable or extra, this leaves that field as the register holds it. The other
// fixed changes still happen: RtcClearsEx passes it twice on 0x87 and gets 0x03, so the reset bit
// 0x04 goes although the enables were not given.
constexpr INT32 U = PXA_CLK_UNCHANGED;

// Counts PXA_OST_DelayUs waits for a wait below 256 us (1 us: two counts, by the spin alone).
uint32_t delayCounts(uint32_t us) { return us == 1 ? 2 : ((13 * us) >> 2) - 3; }

// Ids 0 to 33 are APB clocks and 34 to 50 are rows of the PMUA table. The helpers turn an id into
// its model and register, so one test body serves both branches.
class Clocks : public soctest::Booted {
protected:
    // Does not check the range: an id above 50 would pass here and then index past the descriptor
    // table in offset().
    sim::Device& unit(INT32 id) {
        return id < 34 ? static_cast<sim::Device&>(model<sim::Apbc>()) : static_cast<sim::Device&>(model<sim::Pmua>());
    }
    // An APB register is one word per id, so id 10 is at 0x28. An AXI offset comes from the
    // driver's own table, so id 39 reads row 5 and gets 0x54; AxiRows holds that table to literal
    // values.
    uint32_t offset(INT32 id) {
        return id < 34 ? 4u * static_cast<uint32_t>(id) : g_PxaPmuaClkDesc[id - 34].offset;
    }
    // Runs f and checks the wait it made: `us` through PXA_OST_DelayUs, or none.
    void expectWait(const std::function<void()>& f, uint32_t us, const std::string& what) {
        // A wait leaves two traces: one read of PMUA register 0xC4 and the counts that pass on
        // OS-timer counter 0. Both are taken as differences around f, so what the boot or a poke
        // did before does not matter.
        auto& ost = model<sim::Ost>();
        auto& pmua = model<sim::Pmua>();
        const uint64_t apClockReads = pmua.readsAt[0xC4];
        const uint32_t c0 = ost.counter(0);
        f();
        // Unsigned subtraction stays right if the counter wraps during f.
        const uint32_t elapsed = ost.counter(0) - c0;
        // Without a wait, up to two counts may still pass.
        if (us == 0) {
            EXPECT_EQ(pmua.readsAt[0xC4], apClockReads) << what;
            EXPECT_LE(elapsed, 2u) << what;
            return;
        }
        EXPECT_EQ(pmua.readsAt[0xC4], apClockReads + 1) << what;
        // For 63 us the wanted count is (819 >> 2) - 3 = 201, so 201 to 213 pass. Only the 1 us
        // wait wants fewer than 3 counts, and its lower bound drops to 1.
        const uint32_t want = delayCounts(us);
        EXPECT_GE(elapsed, want < 3 ? 1 : want) << what;
        EXPECT_LE(elapsed, want + 12) << what;
    }
};

// The values stand in the order of PXA_ClockChange's arguments, then the register before and after
// the call. The before values often carry stray or reset bits, to show which bits the call keeps
// and which it overwrites.
struct ChangeCase {
    const char* what;
    INT32 id, select, enable, extra;
    uint32_t before, after;
    uint32_t waitUs;  // 0: no wait
};
class ClockChange : public Clocks, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ClockChange, WritesTheValueAndWaits) {
    const ChangeCase& c = GetParam();
    sim::Device& d = unit(c.id);
    const uint32_t off = offset(c.id);
    d.poke(off, c.before);
    // Clearing after the poke makes the counts below cover the call alone.
    d.clearCounters();
    char what[96];
    std::snprintf(what, sizeof what, "id %d on 0x%x", c.id, c.before);
    expectWait([&] { PXA_ClockChange(c.id, c.select, c.enable, c.extra); }, c.waitUs, what);
    EXPECT_EQ(d.peek(off), c.after) << what;
    // Together with the total below, this proves that the new value goes out in a single write to
    // this register, with no intermediate state and no other register of the unit touched.
    EXPECT_EQ(d.writesAt[off], 1u) << what;
    EXPECT_EQ(d.writes, 1u) << what;
    EXPECT_EQ(d.readsAt[off], c.id < 34 ? 1u : 2u) << what;  // the AXI branch reads back once
    EXPECT_TRUE(sim::board().guestErrors.empty());
}

// Two rows worked through. KpcHeldSelect starts at 0x14, which holds select 1 in bits 4 to 6; id
// 12 needs 126 us for select 1, though the caller gave no select. CcicSelectAndExtra ORs reset
// bits 0x107, enables 0x238, select 2 as 0x80 and the extra value 0x800 into 0xBBF. Of the waits,
// 0 appears just for ids from 34 up.
INSTANTIATE_TEST_SUITE_P(
    Ids, ClockChange,
    ::testing::Values(
        ChangeCase{"RtcSetsEx", 10, 0, 3, 1, 0x104, 0x83, 63},               // select 0 settles 63 us
        ChangeCase{"TwsiWithoutEx", 11, 0, 3, 1, 0x04, 0x03, 1},             // TWSI has no EX bit
        ChangeCase{"RtcClearsEx", 10, U, U, 0, 0x87, 0x03, 63},              // clock and select kept
        ChangeCase{"Pwm0Select1", 3, 1, 3, U, 0x00, 0x13, 63},
        ChangeCase{"KpcHeldSelect", 12, U, 3, U, 0x14, 0x13, 126},           // the select held decides the wait
        ChangeCase{"Uart1HighBits", 0, 1, 7, 1, 0xFFFFFF00, 0x13, 1},        // bits 8-31 written 0, enable masked to 3
        ChangeCase{"GpioBit3", 2, 0, 3, U, 0x0C, 0x03, 1},                   // bit 3 written 0
        ChangeCase{"Ssp2Select0", 8, 0, 3, U, 0x00, 0x03, 2},
        ChangeCase{"TimerUnit1Select4", 13, 4, 3, U, 0x33, 0x43, 2},      // the timers keep running for the wait
        ChangeCase{"UsbKeepsSelect", 43, U, 7, U, 0x00, 0x1B, 0},            // reset bits and enables, select kept
        ChangeCase{"CcicSelectAndExtra", 38, 2, 0x10007, 1, 0x00, 0xBBF, 0}, // select, bit-16 enables, extra value
        ChangeCase{"CcicExtraCleared", 38, U, U, 0, 0x7C00, 0x107, 0},
        ChangeCase{"Epd", 37, 1, 0x10007, U, 0x00, 0x1FF, 0},
        ChangeCase{"Sdh0", 39, 0, 7, 1, 0x00, 0x1B, 0},
        ChangeCase{"NandSelectBit7", 44, 3, 7, U, 0x00, 0x15B, 0},           // the enables clear select bit 7
        ChangeCase{"Dma", 45, 0, 7, 1, 0x00, 0x09, 0},
        ChangeCase{"BusResetBitsOnly", 47, 0, 7, 1, 0xFF, 0xFF, 0}),
    qtest::CaseName());

// The wait is 125 us for an APB id, a value not found in the settle table, and none for an AXI id.
struct ResetCase {
    const char* what;
    INT32 id;
    uint32_t before, after;
    uint32_t waitUs;
};
class DomainReset : public Clocks, public ::testing::WithParamInterface<ResetCase> {};

// The two branches assert reset with opposite polarity. APB sets bit 2, so 0x83 becomes 0x87. AXI
// clears the row's reset bits and keeps enables and select: 0x5B without 0x3 is 0x58, and 0xFFFF
// without 0x107 is 0xFEF8.
TEST_P(DomainReset, AssertsResetOnly) {
    const ResetCase& c = GetParam();
    sim::Device& d = unit(c.id);
    const uint32_t off = offset(c.id);
    d.poke(off, c.before);
    d.clearCounters();
    expectWait([&] { PXA_FunctionDomainReset(c.id); }, c.waitUs, "id " + std::to_string(c.id));
    EXPECT_EQ(d.peek(off), c.after);
    EXPECT_EQ(d.writes, 1u);
    EXPECT_EQ(d.readsAt[off], c.id < 34 ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Ids, DomainReset,
                         ::testing::Values(ResetCase{"Rtc", 10, 0x83, 0x87, 125},
                                           ResetCase{"Uart1", 0, 0xFFFFFF00, 0xFFFFFF04, 125},
                                           ResetCase{"Sdh0", 39, 0x5B, 0x58, 0},
                                           ResetCase{"Ccic", 38, 0xFFFF, 0xFEF8, 0},
                                           ResetCase{"Usb", 43, 0x1B, 0x18, 0}, ResetCase{"Smc", 50, 0x03, 0x00, 0}),
                         qtest::CaseName());

// A reset call leaves the domain held in reset; it is the following clock change that clears bit 2
// again. Callers therefore need the two in this order, and the model must then see the unit as
// clocked.
TEST_F(Clocks, ResetThenChangeLeavesTheDomainOutOfReset) {
    auto& apbc = model<sim::Apbc>();
    apbc.poke(0x28, 0x83);
    PXA_FunctionDomainReset(PXA_APBC_RTC_CLK_RST);
    EXPECT_EQ(apbc.peek(0x28), 0x87u);
    PXA_ClockChange(PXA_APBC_RTC_CLK_RST, 0, 3, 1);
    EXPECT_EQ(apbc.peek(0x28), 0x83u);
    EXPECT_TRUE(apbc.unitClocked(PXA_APBC_RTC_CLK_RST));
}

// The call is a closure because the rows go through six entry points with different signatures.
struct BadIdCase {
    const char* what;
    std::function<void()> call;
    const char* message;  // "" when the branch is silent
};
class ClockIdRefused : public Clocks, public ::testing::WithParamInterface<BadIdCase> {};

// The zero total covers both units, so it also rules out a settle wait, which would read PMUA
// register 0xC4.
TEST_P(ClockIdRefused, PrintsAndTouchesNoRegister) {
    auto& apbc = model<sim::Apbc>();
    auto& pmua = model<sim::Pmua>();
    apbc.clearCounters();
    pmua.clearCounters();
    GetParam().call();
    EXPECT_EQ(apbc.reads + apbc.writes + pmua.reads + pmua.writes, 0u) << GetParam().what;
    const std::string msg = GetParam().message;
    if (msg.empty()) {
        EXPECT_TRUE(kern::logLines().empty()) << GetParam().what;
        return;
    }
    const std::string line = soctest::lineEndingWith(msg);
    // Only the start and the end of the message are compared. The source line number between them
    // is left open, so moving code in the clock source does not break the test.
    EXPECT_EQ(line.rfind("ERROR: " + kern::utf8(PXA_CLK_SRC) + " line ", 0), 0u) << GetParam().what << ": " << line;
    EXPECT_EQ(kern::logLines().size(), 1u);
}

// The ids sit just outside each range: -1 and 51 for the common calls, 34 for APB, 33 and 51 for
// AXI. The AXI change is the one branch that refuses without a message.
INSTANTIATE_TEST_SUITE_P(
    Ids, ClockIdRefused,
    ::testing::Values(
        BadIdCase{"Reset51", [] { PXA_FunctionDomainReset(51); }, " PXA_FunctionDomainReset: invalid clock id = 51"},
        BadIdCase{"ResetMinus1", [] { PXA_FunctionDomainReset(-1); },
                  " PXA_FunctionDomainReset: invalid clock id = -1"},
        BadIdCase{"Change51", [] { PXA_ClockChange(51, 0, 3, 1); }, " PXA_ClockChange: invalid clock id = 51"},
        BadIdCase{"ChangeMinus1", [] { PXA_ClockChange(-1, 0, 3, 1); }, " PXA_ClockChange: invalid clock id = -1"},
        BadIdCase{"ChangeIntMin", [] { PXA_ClockChange(INT_MIN, 0, 3, 1); },
                  " PXA_ClockChange: invalid clock id = -2147483648"},
        BadIdCase{"ApbReset34", [] { PXA_FunctionDomainReset_APBC(34); },
                  " PXA_FunctionDomainReset_APBC: invalid APB clock id = 34"},
        BadIdCase{"ApbResetMinus1", [] { PXA_FunctionDomainReset_APBC(-1); },
                  " PXA_FunctionDomainReset_APBC: invalid APB clock id = -1"},
        BadIdCase{"ApbChangeMinus5", [] { PXA_ClockChange_APBC(-5, 0, 3, 1); },
                  " PXA_ClockChange_APBC: invalid APB clock id = -5"},
        BadIdCase{"ApbChange50", [] { PXA_ClockChange_APBC(50, 0, 3, 1); },
                  " PXA_ClockChange_APBC: invalid APB clock id = 50"},
        BadIdCase{"AxiReset33", [] { PXA_FunctionDomainReset_AXI(33); },
                  " PXA_FunctionDomainReset_AXI: invalid AXI clock id = 33"},
        BadIdCase{"AxiResetMinus1", [] { PXA_FunctionDomainReset_AXI(-1); },
                  " PXA_FunctionDomainReset_AXI: invalid AXI clock id = -1"},
        BadIdCase{"AxiReset51", [] { PXA_FunctionDomainReset_AXI(51); },
                  " PXA_FunctionDomainReset_AXI: invalid AXI clock id = 51"},
        BadIdCase{"AxiChange33", [] { PXA_ClockChange_AXI(33, 0, 7, 1); }, ""},
        BadIdCase{"AxiChangeMinus1", [] { PXA_ClockChange_AXI(-1, 0, 7, 1); }, ""},
        BadIdCase{"AxiChange51", [] { PXA_ClockChange_AXI(51, 0, 7, 1); }, ""}),
    qtest::CaseName());

// Each settle time is 1 us unless a condition below names the id and select. Id 12, for example,
// takes 63 us at select 0, 126 us at select 1 and 1 us at the rest.
TEST(ClockTables, ApbRowsAndTheirExceptions) {
    for (DWORD id = 0; id < PXA_APBC_CLK_COUNT; ++id) {
        const PXA_APBC_CLK_DESC& d = g_PxaApbcClkDesc[id];
        EXPECT_EQ(d.id, id);
        EXPECT_EQ(d.offset, 4 * id);
        // Only the RTC row has the EX bit, which is why the TWSI case above ignores its extra
        // argument.
        EXPECT_EQ(d.hasEX, id == 10 ? 1u : 0u) << id;
        for (DWORD sel = 0; sel < 8; ++sel) {
            DWORD want = 1;
            if ((id >= 3 && id <= 6 && sel == 1) || (id == 10 && sel == 0) || (id == 12 && sel == 0) ||
                ((id == 13 || id == 17) && sel == 1) || (id == 14 && sel == 0))
                want = 63;
            if ((id == 8 && sel == 0) || ((id == 13 || id == 17) && sel == 4)) want = 2;
            if (id == 12 && sel == 1) want = 126;
            EXPECT_EQ(d.settleDelayUs[sel], want) << id << " select " << sel;
        }
    }
    EXPECT_EQ(kern::utf8(g_PxaApbcClkDesc[0].name), "PXA_APBC_UART1_CLK_RST");
    EXPECT_EQ(kern::utf8(g_PxaApbcClkDesc[18].name), "PXA_APBC_ONEWARE_CLK_RST");
    EXPECT_EQ(kern::utf8(g_PxaApbcClkDesc[33].name), "PXA_APBC_AC97_CLK_RST");
}

// Literal copy of the masks the AXI branch works with; row i belongs to id 34 + i, so the order
// matters.
TEST(ClockTables, AxiRows) {
    struct Row {
        DWORD offset, reset, enable, select, extraMask, extraValue;
        const char* name;
    };
    // The NAND row's enable mask 0x98 and select mask 0xC0 share bit 7. This is why select 3 with
    // enable 7 ends as 0x15B in the change cases and not 0x1DB. CCIC alone has an extra field.
    const Row rows[17] = {
        {0xF8, 0x7, 0x38, 0, 0, 0, "PXA_PMUA_CMU_CRC"},        {0xFC, 0x1, 0x8, 0, 0, 0, "PXA_PMUA_MFU_CRC"},
        {0x4C, 0x7, 0x38, 0, 0, 0, "PXA_PMUA_LCD_CRC"},        {0x104, 0x107, 0xB8, 0x40, 0, 0, "PXA_PMUA_EPD_CRC"},
        {0x50, 0x107, 0x238, 0xC0, 0x7C00, 0x800, "PXA_PMUA_CCIC_CRC"},
        {0x54, 0x3, 0x18, 0x40, 0, 0, "PXA_PMUA_SDH0_CRC"},    {0x58, 0x3, 0x18, 0x40, 0, 0, "PXA_PMUA_SDH1_CRC"},
        {0xE0, 0x3, 0x18, 0x40, 0, 0, "PXA_PMUA_SDH2_CRC"},    {0xE4, 0x3, 0x18, 0x40, 0, 0, "PXA_PMUA_SDH3_CRC"},
        {0x5C, 0x3, 0x18, 0, 0, 0, "PXA_PMUA_USB_CRC"},        {0x60, 0x103, 0x98, 0xC0, 0, 0, "PXA_PMUA_NAND_CRC"},
        {0x64, 0x1, 0x8, 0, 0, 0, "PXA_PMUA_DMA_CRC"},         {0x68, 0x1, 0x8, 0, 0, 0, "PXA_PMUA_GEU_CRC"},
        {0x6C, 0x3, 0, 0, 0, 0, "PXA_PMUA_BUS_CRC"},           {0xAC, 0x1, 0x8, 0, 0, 0, "PXA_PMUA_DTC_CRC"},
        {0xCC, 0x3, 0x18, 0xC0, 0, 0, "PXA_PMUA_GC_CRC"},      {0xD4, 0x3, 0x18, 0x40, 0, 0, "PXA_PMUA_SMC_CRC"},
    };
    // The bound is the driver's count, so rows needs an entry for each id it covers.
    for (DWORD i = 0; i < PXA_PMUA_CLK_COUNT; ++i) {
        const PXA_PMUA_CLK_DESC& d = g_PxaPmuaClkDesc[i];
        EXPECT_EQ(d.id, 34 + i);
        EXPECT_EQ(d.offset, rows[i].offset) << i;
        EXPECT_EQ(d.resetMask, rows[i].reset) << i;
        EXPECT_EQ(d.enableMask, rows[i].enable) << i;
        EXPECT_EQ(d.selectMask, rows[i].select) << i;
        EXPECT_EQ(d.extraMask, rows[i].extraMask) << i;
        EXPECT_EQ(d.extraValue, rows[i].extraValue) << i;
        EXPECT_EQ(kern::utf8(d.name), rows[i].name);
    }
}

TEST_F(Clocks, DumpShowsBothUnits) {
    PXA_ClockDump();  // after OEMInit: RTC clock 0x83, SD host 0 0x1B
    auto lines = kern::logLines();
    // Two headings, 34 APB rows, an end line, two headings and 17 AXI rows, with no end line for
    // AXI. It is an ASSERT because the indexing below needs the lines to exist.
    ASSERT_EQ(lines.size(), 2u + 34u + 1u + 2u + 17u);
    EXPECT_EQ(lines[0], " ********************** Dump APB CLK **************************");
    EXPECT_EQ(lines[1], " >            FUN BUS RST CKSEL EX => name");
    // 0x83 has bits 0, 1 and 7 set: both clock columns and EX are starred, the reset column is
    // not.
    EXPECT_EQ(lines[12], " > 0x00000083  *   *   _    0    *  => PXA_APBC_RTC_CLK_RST");
    EXPECT_EQ(lines[2 + 33], " > 0x00000004  _   _   *    0    _  => PXA_APBC_AC97_CLK_RST");
    EXPECT_EQ(lines[36], " ******************* end Dump APB CLK *************************");
    EXPECT_EQ(lines[37], " ********************** Dump AXI CLK **************************");
    EXPECT_EQ(lines[38], " >            => name");
    EXPECT_EQ(lines[44], " > 0x0000001b => PXA_PMUA_SDH0_CRC");
}

}  // namespace
