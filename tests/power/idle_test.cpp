// The idle step: level choice, the drop to operating point 0 around the wait, the level
// bits of the PMU, deep idle from SRAM, debug idle, wake sources, and the interrupt
// controller's wake rule over many low-power idles.
#include "power_fixture.h"

#include <cstring>

namespace {

using ptest::Args;

class Idle : public ptest::Power {
protected:
    Args args() const override { return Args{0x33, 4, 0, 4, 1}; }
    // One idle with `ms` to the next reschedule, every client ready.
    void idleFor(INT32 ms) {
        INTERRUPTS_ENABLE(TRUE);  // the tick that ends the wait is taken afterwards
        kern::setRescheduleTime(nk().dwCurMSec + static_cast<DWORD>(ms));
        kern::idleOnce();
    }
};

struct DropCase {
    const char* what;
    Args args;
    bool release;
    INT32 remaining;
    uint64_t coreChanges;  // two per frequency change (intermediate and target)
    bool block = false;    // a client blocks frequency changes before the idle
};
class IdleDrop : public Idle, public ::testing::WithParamInterface<DropCase> {
protected:
    Args args() const override { return GetParam().args; }
};

TEST_P(IdleDrop, DropsToPointZeroOnlyWhenItPays) {
    const DropCase& c = GetParam();
    if (c.release) releaseBoot();
    if (c.block) {
        DWORD id = 0;
        ASSERT_EQ(IPM_K_Register(u"Blocker", &id), IPM_STATUS_SUCCESS);
        ASSERT_EQ(IPM_K_FCSBlock(id, 0), IPM_STATUS_SUCCESS);
        ASSERT_NE(ipm().clientBlockedFCS, 0u);
    }
    const uint64_t before = pmua().frequencyChanges;
    idleFor(c.remaining);
    EXPECT_EQ(pmua().frequencyChanges - before, c.coreChanges);
    EXPECT_EQ(ipm().dwCurrentOP, c.args.cur);  // the drop leaves the current point as it is
    if (c.coreChanges) {
        // Frequency down, then voltage; voltage up, then frequency.
        const size_t down = textAt("[IPM]: FCS done."), v0 = textAt("[IPM]: set VccMain to 1225");
        const size_t v1 = textAt("[IPM]: set VccMain to " + std::to_string(g_IPMOPTable[c.args.cur].vccMainMv), v0 + 1);
        const size_t up = textAt("[IPM]: FCS done.", down + 1);
        EXPECT_LT(down, v0);
        EXPECT_LT(v0, v1);
        EXPECT_LT(v1, up);
        EXPECT_NE(up, std::string::npos);
        EXPECT_NEAR(double(pmua().coreHz()) / 1e6, g_IPMOPTable[c.args.cur].coreMHz, 4.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleDrop,
    ::testing::Values(DropCase{"six_ms_drops", Args{0x33, 4, 0, 4}, true, 6, 4},
                      DropCase{"five_ms_stays", Args{0x33, 4, 0, 4}, true, 5, 0},
                      DropCase{"at_point_zero", Args{0x33, 0, 0, 4}, true, 50, 0},
                      DropCase{"dvfm_off", Args{0x31, 4, 0, 4}, true, 50, 0},
                      DropCase{"level_zero_never_drops", Args{0x33, 4, 0, 4}, false, 50, 0},
                      DropCase{"drop_from_point_three", Args{0x33, 3, 0, 4}, true, 50, 4},
                      DropCase{"drop_despite_a_block", Args{0x33, 4, 0, 4}, true, 50, 4, true}),
    qtest::CaseName());

TEST_F(Idle, AnOverdueRescheduleNeverDrops) {
    releaseBoot();
    INTERRUPTS_ENABLE(TRUE);
    nk().dwReschedTime = nk().dwCurMSec - 3;  // already past: as unsigned it looks far away
    const uint64_t before = pmua().frequencyChanges;
    kern::idleOnce();
    EXPECT_EQ(pmua().frequencyChanges, before);
}

TEST_F(Idle, TheLevelBitsHoldOnlyForTheWait) {
    releaseBoot();
    pmum().clearWriteLog();
    idleFor(3);
    EXPECT_EQ(pmum().writesTo(PMUM_APCR), (std::vector<uint32_t>{0x12E3C000 | 0xAC000000, 0x12E3C000}));
    EXPECT_EQ(icu().apGlobalMask() & 1, 1u);  // FIQ stays masked
    EXPECT_EQ(icu().apGlobalMask() & 2, 0u);  // the wake took the IRQ mask away
    // Level 0 sets no level bits and is accounted as idle level 0.
    IPM_K_NotifyReadyForProcState(ipm().bootInitClientID, 0);
    pmum().clearWriteLog();
    OALProfReset();
    idleFor(3);
    EXPECT_EQ(pmum().writesTo(PMUM_APCR), (std::vector<uint32_t>{0x12E3C000, 0x12E3C000}));
    EXPECT_GT(g_oalProfData.opStageTime[4][1], 6500u);
}

TEST_F(Idle, WakesOfTheDeeperLevelsAreCounted) {
    releaseBoot();
    // The kernel's millisecond variable first catches up with the timer (the boot may end
    // with ticks not yet taken), so that the idle below is a whole 3 ms.
    idleFor(0);
    OALProfReset();
    idleFor(3);
    EXPECT_EQ(pmum().peek(PMUM_AWUCRS), 1u << 4 | 1u << 8);  // timer 0 woke the core, through port 4
    EXPECT_EQ(g_oalProfData.wakeCount[4], 1u);
    EXPECT_EQ(g_oalProfData.wakeCount[8], 1u);
    EXPECT_GT(g_oalProfData.opStageTime[4][4], 6500u);  // level 3
}

TEST_F(Idle, InterruptsStillArriveAfterManyLowPowerIdles) {
    releaseBoot();
    const kern::RunSummary r = kern::runIdle(3000, 1);
    EXPECT_GE(kern::state().idles, 2900u);
    EXPECT_GE(r.ticks, 2990u);  // every 1-ms wake came on its tick
    EXPECT_GE(icu().maskClearsOnWake, 2900u);
    // One more: its tick still comes in.
    const uint64_t ticks = kern::state().ticks;
    idleFor(2);
    EXPECT_EQ(kern::state().ticks, ticks + 1);
    EXPECT_EQ(icu().apGlobalMask() & 2, 0u);
}

class DebugIdle : public Idle {
protected:
    Args args() const override { return Args{0x3B, 4, 0, 4, 1}; }
};

TEST_F(DebugIdle, PrintsWhileItWaitsAndAccountsNothing) {
    OALProfReset();
    idleFor(2);
    EXPECT_GE(count("="), 1);
    OAL_PROF_DATA d;
    std::memcpy(&d, &g_oalProfData, sizeof d);
    for (auto& op : d.opStageTime)
        for (UINT64 v : op) EXPECT_EQ(v, 0u);
    EXPECT_EQ(d.idleCount, 1u);  // the idle entry still counts the period
}

class DeepIdle : public Idle {
protected:
    Args args() const override { return Args{0x433, 4, 0, 4, 1}; }
    static const BYTE* sram(DWORD pa) { return sim::board().phys(pa, 4); }
    template <class F>
    static const BYTE* code(F* f) {
        return reinterpret_cast<const BYTE*>(reinterpret_cast<uintptr_t>(f));
    }
};

TEST_F(DeepIdle, RunsTheRoutinesCopiedIntoSram) {
    releaseBoot();
    idleFor(3);
    EXPECT_EQ(std::memcmp(sram(IPM_SRAM_IDLE_PA), code(&IPM_DFM_SramIdle), IPM_SRAM_IDLE_BYTES), 0);
    EXPECT_EQ(std::memcmp(sram(IPM_SRAM_DRAIN_PA), code(&OALDrainWriteBuffer), IPM_SRAM_SMALL_BYTES), 0);
    EXPECT_EQ(std::memcmp(sram(IPM_SRAM_WAIT_PA), code(&IPM_DFM_WaitForInterrupt), IPM_SRAM_SMALL_BYTES), 0);
    EXPECT_EQ(dmcu().selfRefreshEntries, 1u);
    EXPECT_FALSE(board().dramSelfRefresh());
    // The DRAM controller around the wait, in order.
    std::vector<uint32_t> offs;
    for (auto& w : dmcu().writeLog())
        if (w.off == 0x7E0 || w.off == 0x120 || w.off == 0x1D0 || w.off == 0x1E0) offs.push_back(w.off);
    const std::vector<uint32_t> expect = {0x7E0, 0x120, 0x1D0, 0x1E0, 0x120, 0x1D0, 0x1E0, 0x7E0};
    // The drop's frequency changes write +0x120 too: take the deep-idle part.
    ASSERT_GE(offs.size(), expect.size());
    auto it = std::search(offs.begin(), offs.end(), expect.begin(), expect.end());
    EXPECT_NE(it, offs.end());
}

TEST_F(DeepIdle, ACopyThatIsNotTheRoutineStopsTheRun) {
    const DWORD va = static_cast<DWORD>(reinterpret_cast<uintptr_t>(OALPAtoVA(IPM_SRAM_IDLE_PA, FALSE)));
    std::memset(sim::board().phys(IPM_SRAM_IDLE_PA, IPM_SRAM_IDLE_BYTES), 0, IPM_SRAM_IDLE_BYTES);
    const IPM_SRAM_IDLE_ARGS args{};
    EXPECT_THROW(IPM_DFM_CallSram(va, &args), sim::Stop);
}

class WakeOff : public Idle {
protected:
    Args args() const override { return Args{0x133, 4, 0, 4, 1}; }
};

TEST_F(WakeOff, AfterALongTimeTheWakeSourcesGoOffButTheTimers) {
    idleFor(3);
    EXPECT_EQ(pmum().peek(PMUM_AWUCRM), 0x00260718u);  // counter 1 is still low
    board().clock.advance(1000000000);                 // counter 1 passes 0x2D0000
    idleFor(3);
    // Every row's bits cleared but the OS timers' (rows 4-6, which keep their group); the
    // groups whose sources are all off lose their group bit.
    EXPECT_EQ(pmum().peek(PMUM_AWUCRM), 0x00000710u);
    EXPECT_EQ(pmum().peek(PMUM_APCR) & 0x00F70000, 0x00F30000u);
    EXPECT_EQ(icu().apGlobalMask() & 2, 0u);  // masked for the wait, cleared by the wake
}

// The low-power idles go on after the rule: the tick still wakes the core.
TEST_F(WakeOff, TheTickStillEndsTheLowPowerIdlesAfterALongTime) {
    releaseBoot();
    const kern::RunSummary r = kern::runIdle(2000, 1);
    EXPECT_GE(r.ticks, 1990u);
    EXPECT_GE(pmum().lowPowerWaits, 1000u);
    EXPECT_EQ(pmum().peek(PMUM_AWUCRM), 0x00000710u);
}

class DebugWakeOff : public Idle {
protected:
    Args args() const override { return Args{0x13B, 4, 0, 4, 1}; }
};

// Debug idle ends without a wake: the rule's IRQ mask must not outlive it.
TEST_F(DebugWakeOff, TheLongTimeRuleLeavesInterruptsUnmasked) {
    board().clock.advance(1000000000);  // counter 1 passes 0x2D0000
    const kern::RunSummary r = kern::runIdle(50, 1);
    EXPECT_GE(r.ticks, 45u) << "the kernel's time goes on";
    EXPECT_EQ(icu().apGlobalMask() & 2, 0u);
    EXPECT_GE(count("="), 1);
}

// Point 1 runs at point 0's voltage: its drop changes the frequency only.
class DropFromPointOne : public Idle {
protected:
    Args args() const override { return Args{0x33, 1, 0, 4, 1}; }
};

TEST_F(DropFromPointOne, WritesNoVoltage) {
    releaseBoot();
    kern::clearLog();
    const uint64_t before = pmua().frequencyChanges;
    idleFor(50);
    EXPECT_EQ(pmua().frequencyChanges - before, 4u);
    EXPECT_EQ(count("[IPM]: set VccMain"), 0);
}

TEST(WakeSource, EnableSetsTheSourceAndItsGroup) {
    qtest::bootDefault();
    auto& pmum = *sim::board().find<sim::Pmum>();
    pmum.poke(PMUM_AWUCRM, 0);
    pmum.poke(PMUM_APCR, 0x00800000);
    IPM_DFM_SetWakeSource(1, TRUE);
    EXPECT_EQ(pmum.peek(PMUM_AWUCRM), 0x00001001u);
    EXPECT_EQ(pmum.peek(PMUM_APCR), 0u);
    IPM_DFM_SetWakeSource(0, TRUE);
    IPM_DFM_SetWakeSource(1, FALSE);  // source 0 keeps the group
    EXPECT_EQ(pmum.peek(PMUM_AWUCRM), 0x00002001u);
    EXPECT_EQ(pmum.peek(PMUM_APCR), 0u);
    IPM_DFM_SetWakeSource(0, FALSE);
    EXPECT_EQ(pmum.peek(PMUM_AWUCRM), 0u);
    EXPECT_EQ(pmum.peek(PMUM_APCR), 0x00800000u);
}

TEST(PmuInit, SetsUpThePowerUnitsInOrder) {
    qtest::bootDefault();
    auto& pmum = *sim::board().find<sim::Pmum>();
    auto& pmua = *sim::board().find<sim::Pmua>();
    pmum.clearWriteLog();
    pmua.clearWriteLog();
    IPM_DFM_PmuInit();
    std::vector<std::pair<uint32_t, uint32_t>> m;
    for (auto& w : pmum.writeLog()) m.push_back({w.off, w.value});
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {0x14, 0x1FBD0600}, {0x30, 0}, {0x1000, 0x12E3C000}, {0x1024, 0x007EFFDE}, {0x104C, 0x00260718},
        {0x0C, pmum.peek(0x0C)}};
    EXPECT_EQ(m, expect);
    EXPECT_EQ(pmum.peek(0x0C) & 0x80000000, 0u);
    EXPECT_EQ(pmua.writesTo(0x98), std::vector<uint32_t>{2});
    EXPECT_EQ(pmua.writesTo(0x18), std::vector<uint32_t>{0x00100202});
    EXPECT_EQ(pmua.writesTo(0x10), std::vector<uint32_t>{0});
}

}  // namespace
