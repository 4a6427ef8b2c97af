// The frequency-change sequence against the power-unit and DRAM-controller models: the
// register values and their order per operating point and CPU kind, the cache and TLB
// locks around it, the display frame wait, and the model checks that catch a wrong order.
#include "power_fixture.h"

#include "sim/models/dfc.h"

namespace {

using ptest::Args;
using sim::RegWrite;

std::vector<std::pair<uint32_t, uint32_t>> writes(const sim::Device& log, uint64_t since = 0) {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (const RegWrite& w : log.writeLog())
        if (w.ns >= since) v.push_back({w.off, w.value});
    return v;
}
std::vector<uint32_t> only(const std::vector<std::pair<uint32_t, uint32_t>>& v, uint32_t off) {
    std::vector<uint32_t> r;
    for (auto& [o, val] : v)
        if (o == off) r.push_back(val);
    return r;
}

struct FcsCase {
    const char* what;
    DWORD op;
    uint32_t chipId;  // CPU kind 1 (below 3) or 3
    uint32_t mode;
    uint32_t fccr, ccr, pll2cr, reg1;
    bool pll2;
};

class Fcs : public ::testing::TestWithParam<FcsCase> {};

TEST_P(Fcs, WritesTheTableValuesInOrder) {
    const FcsCase& c = GetParam();
    sim::BootOptions o;
    o.board.chipId = c.chipId;
    o.loader.bspArgs = ptest::page(Args{c.mode, 0, 0, 5});
    qtest::bootDefault(o);
    auto& b = sim::board();
    auto& pmua = *b.find<sim::Pmua>();
    auto& pmum = *b.find<sim::Pmum>();
    pmua.clearWriteLog();
    pmum.clearWriteLog();
    b.cpu.cpLog.clear();
    IPM_SetVccMain(g_IPMOPTable[c.op].vccMainMv);  // the supply first, as every caller does
    IPM_DFM_ChangeFreq(&g_IPMOPTable[c.op]);
    EXPECT_TRUE(b.guestErrors.empty()) << b.guestErrors.front();

    // PMUM: intermediate fccr, PLL2, target fccr.
    std::vector<std::pair<uint32_t, uint32_t>> m = {{0x08, 0x00004290}, {0x34, (c.pll2cr | 0x200) & ~0x100u}};
    if (c.pll2) m.insert(m.end(), {{0x60, c.reg1}, {0x64, 0x84000070}, {0x34, c.pll2cr | 0x300}});
    m.push_back({0x08, c.fccr});
    EXPECT_EQ(writes(pmum), m);

    // PMUA: the handshake around two divider changes.
    const auto a = writes(pmua);
    EXPECT_EQ(only(a, 0x04), (std::vector<uint32_t>{only(a, 0x04).front(), 0x00C48001, 0x0FC48001,
                                                   c.ccr & ~0x0F000000u, c.ccr | 0x0F000000}));
    EXPECT_EQ(only(a, 0xB4), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(only(a, 0xA0), (std::vector<uint32_t>{0, 0}));
    const bool newKind = c.chipId == 0x00B0A168;
    EXPECT_EQ(pmua.peek(0x00) & 0x20000000, newKind ? 0x20000000u : 0u);
    EXPECT_EQ(pmua.peek(0x00) & 0x88000000, 0x88000000u);  // the PMU set-up for both kinds
    EXPECT_EQ(pmua.peek(0x00) & 0x300, newKind ? 0x300u : 0u);

    // The clock the core runs at afterwards is the point's.
    EXPECT_NEAR(double(PXA_GetAPClock()) / 1e6, g_IPMOPTable[c.op].coreMHz, 4.0);
    EXPECT_EQ(pmua.corePll(), c.fccr >> 29);
    char line[64];
    std::snprintf(line, sizeof line, "pll_sel:0x%x, ccsr:0x%x", (c.fccr >> 29) << 2, c.ccr & 0x00FFFFFF);
    EXPECT_TRUE(kern::logHas(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Points, Fcs,
    ::testing::Values(
        FcsCase{"op0_156", 0, 0x00A0A168, 0x33, 0x00004290, 0x00C48001, 0x00097000, 0, false},
        FcsCase{"op1_400", 1, 0x00A0A168, 0x33, 0x40004290, 0x00C48240, 0x00097000, 0x91120464, true},
        FcsCase{"op2_624", 2, 0x00A0A168, 0x33, 0x20004290, 0x00C482C0, 0x00097000, 0, false},
        FcsCase{"op3_800", 3, 0x00A0A168, 0x33, 0x40004290, 0x00C082C0, 0x00097000, 0x90020464, true},
        FcsCase{"op3_800_alternative_ccr", 3, 0x00A0A168, 0x233, 0x40004290, 0x00C092C0, 0x00097000, 0x90020464, true},
        FcsCase{"op4_1066", 4, 0x00A0A168, 0x33, 0x40004290, 0x00C082C0, 0x0009EC00, 0x90040664, true},
        FcsCase{"op5_1200", 5, 0x00A0A168, 0x33, 0x40004290, 0x00C084C0, 0x000A2800, 0x900C0664, true},
        FcsCase{"op5_1200_later_kind", 5, 0x00B0A168, 0x33, 0x40004290, 0x00C084C0, 0x000A2800, 0x900C0664, true},
        FcsCase{"op0_156_later_kind", 0, 0x00B0A168, 0x33, 0x00004290, 0x00C48001, 0x00097000, 0, false}),
    qtest::CaseName());

// On the earlier CPU kinds a running flash command is given 180 ms before its clock moves.
struct FlashWaitCase {
    const char* what;
    uint32_t chipId;
    bool flashRunning;
    bool waits;
};
class FcsFlashWait : public ::testing::TestWithParam<FlashWaitCase> {};

TEST_P(FcsFlashWait, ARunningFlashCommandDelaysTheChangeOnEarlierKinds) {
    const FlashWaitCase& c = GetParam();
    sim::BootOptions o;
    o.board.chipId = c.chipId;
    o.loader.bspArgs = ptest::page(Args{0x33, 0, 0, 5});
    qtest::bootDefault(o);
    auto& pmua = *sim::board().find<sim::Pmua>();
    pmua.poke(PMUA_NAND_CRC, pmua.peek(PMUA_NAND_CRC) | 0x19B);  // the controller clocked
    if (c.flashRunning) sim::board().find<sim::Dfc>()->poke(DFC_NDCR, DFC_NDCR_RUNNING);
    IPM_SetVccMain(g_IPMOPTable[2].vccMainMv);  // the supply first, as every caller does
    const uint64_t t0 = sim::board().clock.now();
    IPM_DFM_ChangeFreq(&g_IPMOPTable[2]);
    const uint64_t delay = pmua.lastChangeNs - t0;
    // The timer library's 256-us chunks are 4 counts short each: 180 ms come to ~179.4.
    if (c.waits) EXPECT_GE(delay, 179000000u);
    else EXPECT_LT(delay, 1000000u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FcsFlashWait,
                         ::testing::Values(FlashWaitCase{"earlier_kind_flash_running", 0x00A0A168, true, true},
                                           FlashWaitCase{"earlier_kind_flash_idle", 0x00A0A168, false, false},
                                           FlashWaitCase{"later_kind_flash_running", 0x00B0A168, true, false}),
                         qtest::CaseName());

class FcsChecks : public ptest::Power {
protected:
    Args args() const override { return Args{0x33, 0, 0, 5}; }
    // The supply at the top, so that any point may be changed to directly; the counters
    // count this test's changes (not the loader's).
    void SetUp() override {
        ptest::Power::SetUp();
        IPM_SetVccMain(1450);
        pmua().frequencyChanges = pmua().sleepHandshakes = 0;
        kern::clearLog();
    }
    // Expects exactly one guest error containing `text` and clears it.
    static void expectGuestError(const std::string& text) {
        qtest::expectGuestErrors();
        auto& e = sim::board().guestErrors;
        ASSERT_EQ(e.size(), 1u) << (e.empty() ? "none" : e.front());
        EXPECT_NE(e.front().find(text), std::string::npos) << e.front();
        e.clear();
    }
};

TEST_F(FcsChecks, TheSequenceLocksItsBodyAndTheThreeBlocks) {
    board().cpu.cpLog.clear();
    IPM_DFM_ChangeFreq(&g_IPMOPTable[3]);
    const auto& cpu = board().cpu;
    EXPECT_EQ(cpu.count(15, 0, 8, 7, 1), 3u);  // TLB entries of PMUA, PMUM and the DRAM controller
    EXPECT_GE(cpu.count(15, 0, 7, 13, 1), 8u);  // instruction lines prefetched
    EXPECT_EQ(cpu.count(15, 0, 7, 13, 1), cpu.count(15, 0, 7, 6, 1));
    EXPECT_EQ(cpu.count(15, 0, 7, 5, 0), 1u);  // the instruction cache dropped at the end
    EXPECT_EQ(cpu.read(15, 0, 9, 0, 0) & 8, 0u);  // data lines unlocked again
    // The DRAM controller follows the new clock while DRAM sleeps.
    std::vector<std::pair<uint32_t, uint32_t>> d;
    for (auto& w : dmcu().writeLog()) d.push_back({w.off, w.value});
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {0x240, 0x80000000}, {0x80, 0x40}, {0x120, 0x03000100}, {0x80, 0}, {0x230, 0x80000000},
        {0x240, 0x20000000}, {0x240, 0x08000000}, {0x240, 0x08000000}};
    EXPECT_EQ(d, expect);
    EXPECT_EQ(pmua().sleepHandshakes, 1u);
    EXPECT_FALSE(board().dramSelfRefresh());
}

TEST_F(FcsChecks, WaitsForTheNextFrameWhileTheDisplayRuns) {
    auto& lcd = model<sim::Lcd>();
    lcd.poke(sim::Lcd::kDmaCtrl, 1);
    lcd.poke(sim::Lcd::kIrqStatus, sim::Lcd::kFrameDone);
    pmua().poke(0x4C, 0x3B);
    const uint64_t t0 = board().clock.now();
    IPM_DFM_ChangeFreq(&g_IPMOPTable[2]);
    EXPECT_EQ(lcd.framesDone, 1u);
    EXPECT_GE(pmua().lastChangeNs - t0, sim::Lcd::kFrameNs);
    // Display off: no wait.
    lcd.poke(sim::Lcd::kDmaCtrl, 0);
    const uint64_t t1 = board().clock.now();
    IPM_DFM_ChangeFreq(&g_IPMOPTable[1]);
    EXPECT_LT(pmua().lastChangeNs - t1, sim::Lcd::kFrameNs);
    EXPECT_EQ(lcd.framesDone, 1u);
}

TEST_F(FcsChecks, AnUnknownFrequencyRunsNoSequence) {
    IPM_OP_INFO odd = g_IPMOPTable[2];
    odd.coreMHz = 700;
    pmua().clearWriteLog();
    IPM_DFM_ChangeFreq(&odd);
    EXPECT_TRUE(logHasText("-------not handled freq-chg request(700)???"));
    EXPECT_TRUE(logHasText("ERROR: IPM_DFM line "));
    EXPECT_EQ(pmua().frequencyChanges, 0u);
    EXPECT_EQ(only(writes(pmua()), 0xB4).size(), 0u);
}

TEST_F(FcsChecks, DvfmOffIsReportedButTheChangeGoesOn) {
    bspArgs()->ipmMode = 0x31;
    IPM_DFM_ChangeFreq(&g_IPMOPTable[2]);
    EXPECT_TRUE(logHasText("[MSPM] ERROR - DVFM Disabled but entering DVFM routine \r\n"));
    EXPECT_EQ(pmua().frequencyChanges, 2u);
}

// The model checks fail a test when the order is wrong.
TEST_F(FcsChecks, AChangeWithoutTheSelfRefreshAcknowledgeIsAGuestError) {
    const DWORD a = g_OALRegCtx.PXA_PMUA;
    hal::write32(a + PMUA_CCR, 0x00C48001 | PMUA_CCR_REQUESTS);
    expectGuestError("without the self-refresh acknowledge");
    while (!(hal::read32(a + PMUA_ISR) & PMUA_ISR_FC_DONE)) {
    }
    // A bus clock refresh alone needs no self-refresh.
    const uint64_t errors = board().guestErrorCount;
    IPM_DFM_RefreshClockRequest();
    EXPECT_EQ(board().guestErrorCount, errors);
}

TEST_F(FcsChecks, RewritingPll2WhileTheCoreRunsFromItIsAGuestError) {
    IPM_DFM_ChangeFreq(&g_IPMOPTable[4]);
    ASSERT_EQ(pmua().corePll(), 2u);
    hal::write32(g_OALRegCtx.PXA_PMUM + PMUM_PLL2CR, 0x00097300);
    expectGuestError("PLL2 rewritten");
}

TEST_F(FcsChecks, AFrequencyAboveTheAppliedVoltageIsAGuestError) {
    uint32_t mv = 1225;
    pmua().appliedCoreMv = [&] { return mv; };
    IPM_DFM_ChangeFreq(&g_IPMOPTable[1]);  // 400 MHz at 1225 mV is allowed
    EXPECT_TRUE(board().guestErrors.empty());
    IPM_DFM_ChangeFreq(&g_IPMOPTable[5]);
    expectGuestError("needs 1450 mV, 1225 mV applied");
    mv = 1450;
    const uint64_t errors = board().guestErrorCount;
    IPM_DFM_ChangeFreq(&g_IPMOPTable[5]);
    EXPECT_EQ(board().guestErrorCount, errors);
}

// Going down, the frequency must come first: the PMIC model checks each voltage it applies
// against the clock the core runs at then.
TEST_F(FcsChecks, AVoltageLoweredBeforeTheFrequencyIsAGuestError) {
    IPM_SetVccMain(1450);
    IPM_DFM_ChangeFreq(&g_IPMOPTable[5]);
    ASSERT_TRUE(board().guestErrors.empty()) << board().guestErrors.front();
    IPM_SetVccMain(1350);  // still at 1196 MHz
    expectGuestError("core supply lowered to 1350 mV while the core runs at 1196 MHz (needs 1450 mV)");
    // In the safe order nothing is reported.
    IPM_SetVccMain(1450);
    IPM_DFM_ChangeFreq(&g_IPMOPTable[4]);
    IPM_SetVccMain(1350);
    IPM_DFM_ChangeFreq(&g_IPMOPTable[0]);
    IPM_SetVccMain(1225);
    EXPECT_TRUE(board().guestErrors.empty()) << board().guestErrors.front();
}

// The done bit and the new setting come after the unit's sequence, not with the request.
struct DoneCase {
    const char* what;
    uint32_t ccr;     // the request written
    bool selfRefresh; // DRAM asleep first, as a core or DDR change needs
    uint64_t ns;
};
class FcsDone : public FcsChecks, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(FcsDone, TheDoneBitComesAfterTheSequence) {
    const DoneCase& c = GetParam();
    const DWORD a = g_OALRegCtx.PXA_PMUA;
    if (c.selfRefresh) {
        hal::write32(a + PMUA_MC_SLP_REQ_AP, 1);
        while (!(hal::read32(a + PMUA_MC_SLP_REQ_AP) & 2)) {
        }
    }
    hal::write32(a + PMUA_ISR, 0);
    const uint32_t ccsr = pmua().peek(PMUA_CCSR);
    ASSERT_NE(ccsr, c.ccr & 0x00FFFFFF);
    hal::write32(a + PMUA_CCR, c.ccr);
    const uint64_t t0 = board().clock.now();
    EXPECT_EQ(pmua().peek(PMUA_ISR) & PMUA_ISR_FC_DONE, 0u) << "done with the request";
    board().clock.runUntil(t0 + c.ns - 1);
    EXPECT_EQ(pmua().peek(PMUA_ISR) & PMUA_ISR_FC_DONE, 0u);
    EXPECT_EQ(pmua().peek(PMUA_CCSR), ccsr);  // still the old setting
    board().clock.runUntil(t0 + c.ns);
    EXPECT_EQ(pmua().peek(PMUA_ISR) & PMUA_ISR_FC_DONE, PMUA_ISR_FC_DONE);
    EXPECT_EQ(pmua().peek(PMUA_CCSR), c.ccr & 0x00FFFFFF);
    if (c.selfRefresh) hal::write32(a + PMUA_MC_SLP_REQ_AP, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FcsDone,
    ::testing::Values(DoneCase{"core and DDR", 0x00C48240 | PMUA_CCR_REQUESTS, true, sim::Pmua::kFcSequenceNs},
                      DoneCase{"DDR alone", 0x02C48240, true, sim::Pmua::kFcSequenceNs},
                      DoneCase{"bus dividers alone", 0x0CC48240, false, sim::Pmua::kFcBusNs}),
    qtest::CaseName());

// A sequence that does not wait for the done bit is caught by the unit.
struct HastyCase {
    const char* what;
    bool releaseDram;  // DRAM out of self-refresh right after the request, else a second request
    const char* error;
};
class FcsHasty : public FcsChecks, public ::testing::WithParamInterface<HastyCase> {};

TEST_P(FcsHasty, NotWaitingForTheDoneBitIsAGuestError) {
    const HastyCase& c = GetParam();
    const DWORD a = g_OALRegCtx.PXA_PMUA;
    hal::write32(a + PMUA_MC_SLP_REQ_AP, 1);
    while (!(hal::read32(a + PMUA_MC_SLP_REQ_AP) & 2)) {
    }
    hal::write32(a + PMUA_CCR, 0x00C48001 | PMUA_CCR_REQUESTS);
    if (c.releaseDram) hal::write32(a + PMUA_MC_SLP_REQ_AP, 0);
    else hal::write32(a + PMUA_CCR, 0x00C482C0 | PMUA_CCR_REQUESTS);
    expectGuestError(c.error);
    while (!(hal::read32(a + PMUA_ISR) & PMUA_ISR_FC_DONE)) {
    }
    hal::write32(a + PMUA_MC_SLP_REQ_AP, 0);
    while (hal::read32(a + PMUA_MC_SLP_REQ_AP) & 2) {
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FcsHasty,
                         ::testing::Values(HastyCase{"next request at once", false, "while the last one is still running"},
                                           HastyCase{"DRAM woken at once", true, "taken out of self-refresh"}),
                         qtest::CaseName());

// The refresh clears the done bit right after its two bus requests, which are done by then:
// no done bit is left over for the next sequence's first wait to take for its own.
TEST_F(FcsChecks, TheClockRefreshLeavesNoDoneBitBehind) {
    IPM_DFM_RefreshClockRequest();
    board().clock.advance(sim::Pmua::kFcSequenceNs);
    EXPECT_FALSE(pmua().changing());
    EXPECT_EQ(pmua().peek(PMUA_ISR) & PMUA_ISR_FC_DONE, 0u);
    EXPECT_TRUE(board().guestErrors.empty()) << board().guestErrors.front();
}

// Leaving PLL2 takes the sequence's time: rewriting PLL2 before the done bit says the core
// has left it is caught.
TEST_F(FcsChecks, RewritingPll2BeforeTheCoreHasLeftItIsAGuestError) {
    IPM_DFM_ChangeFreq(&g_IPMOPTable[4]);
    ASSERT_EQ(pmua().corePll(), 2u);
    const DWORD a = g_OALRegCtx.PXA_PMUA;
    hal::write32(a + PMUA_MC_SLP_REQ_AP, 1);
    while (!(hal::read32(a + PMUA_MC_SLP_REQ_AP) & 2)) {
    }
    hal::write32(g_OALRegCtx.PXA_PMUM + PMUM_FCCR, 0x00004290);
    hal::write32(a + PMUA_CCR, 0x00C48001 | PMUA_CCR_REQUESTS);
    hal::write32(g_OALRegCtx.PXA_PMUM + PMUM_PLL2CR, 0x00097200);
    expectGuestError("PLL2 rewritten");
    while (!(hal::read32(a + PMUA_ISR) & PMUA_ISR_FC_DONE)) {
    }
    EXPECT_EQ(pmua().corePll(), 0u);
    hal::write32(a + PMUA_MC_SLP_REQ_AP, 0);
    while (hal::read32(a + PMUA_MC_SLP_REQ_AP) & 2) {
    }
}

TEST_F(FcsChecks, APlatformCallOrADramAccessDuringSelfRefreshIsAGuestError) {
    const DWORD a = g_OALRegCtx.PXA_PMUA;
    hal::write32(a + PMUA_MC_SLP_REQ_AP, 1);
    while (!(hal::read32(a + PMUA_MC_SLP_REQ_AP) & 2)) {
    }
    NKDbgPrintfW(u"x");
    expectGuestError("platform call NKDbgPrintfW while DRAM is in self-refresh");
    (void)hal::read32(0xA0000100);
    expectGuestError("DRAM read at 0x00000100 while DRAM is in self-refresh");
    hal::write32(a + PMUA_MC_SLP_REQ_AP, 0);
    while (hal::read32(a + PMUA_MC_SLP_REQ_AP) & 2) {
    }
    const uint64_t errors = board().guestErrorCount;
    NKDbgPrintfW(u"y");
    EXPECT_EQ(board().guestErrorCount, errors);
}

}  // namespace
