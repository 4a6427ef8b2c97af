// The idle profiler's windows and power profiling's accounting.
#include "power_fixture.h"

namespace {

using ptest::Args;

// The window tests set the profiler's start counts by hand, end the window and check the proposal
// it leaves; the handler then turns a proposal into a change of operating point. The accounting
// tests instead advance virtual time and compare snapshots with the timer. This value is what
// IPM_WindowDone returns when a window proposes a change; 0 means there is nothing to signal.
constexpr DWORD kSysIntr = 30;

// OP 1..4 booted at 2: thresholds of OP 2 are 50 and 90.
class Prof : public ptest::Power {
protected:
    Args args() const override { return Args{0x33, 2, 1, 4, 1}; }
    // The profiler starts only after the boot, and the log is cleared last so that tests match
    // only lines from their own windows.
    void SetUp() override {
        ptest::Power::SetUp();
        IPM_InitIdleProfiler(1000, kSysIntr);
        kern::clearLog();
    }
    // Ends a window in which `idleMs` of `ms` were idle (the start counts moved back).
    static DWORD window(DWORD idleMs, DWORD ms) {
        // Both differences are unsigned, so moving a start count back past zero still gives the
        // intended length.
        idleProfInfo.idleProfData.startTickCount = OEMGetTickCount() - ms;
        idleProfInfo.idleProfData.startIdleCount = IPM_GetIdleTime() - idleMs;
        return IPM_WindowDone();
    }
};

TEST_F(Prof, SetUpArmsTheWindowOnTimerTwoAndSplitsItsSource) {
    EXPECT_EQ(idleProfInfo.idleProfStatus, 3u);
    EXPECT_EQ(idleProfInfo.idleProfWindow.iprofSysintr, kSysIntr);
    EXPECT_NE(icu().conf(15) & 0xF, 0u);
    EXPECT_TRUE(g_PxaIntcSources[15].flags & PXA_INTC_FLAG_DEMUX);
    // The window is 1000 ms of a 3.25 MHz counter.
    const DWORD ahead = PXA_OST_ReadMatch(7) - ost().counter(2);
    // 1000 ms is 3,250,000 counts. The counter has run on since the match was armed, so the
    // distance may fall short of that, but by less than one millisecond.
    EXPECT_LE(ahead, 1000u * 3250);
    EXPECT_GT(ahead, 999u * 3250);
}

// A proposal has a nonzero result, ext 0 and a SYSINTR to signal; a window that proposes nothing
// has result 0, its reason in ext, and SYSINTR 0.
struct WindowCase {
    const char* what;
    DWORD idle, ms;
    bool releaseBoot;
    DWORD util, result, ext, sysintr;
    const char* line;
};
class ProfWindow : public Prof, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ProfWindow, ComparesTheUtilisationWithThePointsThresholds) {
    const WindowCase& c = GetParam();
    if (c.releaseBoot) IPM_K_RelMinOP(ipm().bootInitClientID);
    // Set after the release, which may itself move the point, so the 50 and 90 thresholds apply in
    // every case.
    IPM_K_ChangeOP(2);
    EXPECT_EQ(window(c.idle, c.ms), c.sysintr);
    EXPECT_EQ(idleProfInfo.curUtilization, c.util);
    EXPECT_EQ(idleProfInfo.idleProfWindowResult, c.result);
    EXPECT_EQ(idleProfInfo.idleProfWindowExtResult, c.ext);
    if (c.line[0]) {
        EXPECT_TRUE(kern::logHas(c.line)) << c.line;
    }
    EXPECT_TRUE(kern::logHas("[IPM_PROF]: IPM_WindowDone, SYSINTR value: " + std::to_string(c.sysintr)));
}

// Utilisation is the busy share: 250 ms idle of 1000 gives 75, between 50 and 90; 20 ms gives 98,
// above 90; 900 ms gives 10, below 50. More idle than elapsed time counts as 0 percent, and the
// boot client's hold then blocks the lowering.
INSTANTIATE_TEST_SUITE_P(
    Windows, ProfWindow,
    ::testing::Values(
        WindowCase{"quarter_idle", 250, 1000, false, 75, 0, 4, 0, "[IPM_PROF]: Idle event ext result: CPU Util. in current PP threshold"},
        WindowCase{"busy_raises", 20, 1000, false, 98, 1, 0, kSysIntr, "[IPM_PROF]: Idle event result    : Raise PP"},
        WindowCase{"idle_held_by_boot_client", 900, 1000, false, 10, 0, 2, 0, "[IPM_PROF]: Idle event ext result: lower PP blocked"},
        WindowCase{"idle_lowers", 900, 1000, true, 10, 2, 0, kSysIntr, "[IPM_PROF]: Idle event result    : Lower PP"},
        WindowCase{"idle_exceeds_ticks", 1500, 1000, false, 0, 0, 2, 0, "[IPM_PROF]: idle time exceeds tick count!!!"}),
    qtest::CaseName());

// No idle time is 100 percent busy, but 4 is the maximum in the boot arguments, so there is no
// point to raise to.
TEST_F(Prof, AtTheHighestPointABusyWindowIsBlocked) {
    IPM_K_ChangeOP(4);
    EXPECT_EQ(window(0, 1000), 0u);
    EXPECT_EQ(idleProfInfo.idleProfWindowExtResult, IPROF_RESULT_HIGHER_BLOCKED);
    EXPECT_TRUE(kern::logHas("[IPM_PROF]: Idle event ext result: higer PP blocked"));
}

TEST_F(Prof, AWindowWithoutAMillisecondChangesNothingAndStartsAgain) {
    window(20, 1000);  // a raise proposal stands
    ASSERT_EQ(idleProfInfo.idleProfWindowResult, IPROF_WINDOW_RAISE);
    const IPROF_INFO before = idleProfInfo;
    // Start equal to now makes the window zero ms long, which leaves no length to divide by. The
    // earlier result must survive and only the timer is armed again.
    idleProfInfo.idleProfData.startTickCount = OEMGetTickCount();
    ost().clearCounters();
    EXPECT_EQ(IPM_WindowDone(), 0u);
    EXPECT_EQ(idleProfInfo.curUtilization, before.curUtilization);
    EXPECT_EQ(idleProfInfo.idleProfWindowResult, before.idleProfWindowResult);
    EXPECT_EQ(idleProfInfo.idleProfData.stopTickCount, before.idleProfData.stopTickCount);
    EXPECT_GT(ost().writesAt[0x20], 0u);  // match 7 armed again
    EXPECT_TRUE(logHasText("[IPM_PROF]: Reset Idle Profiler"));
}

TEST_F(Prof, RaiseAndLowerGoThroughTheHandler) {
    // With the boot client's hold in place, the second window would end as blocked instead of
    // proposing to lower.
    IPM_K_RelMinOP(ipm().bootInitClientID);
    IPM_K_ChangeOP(2);
    window(20, 1000);
    EXPECT_EQ(IPM_K_IdleProfilerHandler(), 0u);
    EXPECT_EQ(ipm().dwCurrentOP, 3u);
    EXPECT_TRUE(kern::logHas("[IPM]: IPM_K_IdleProfilerHandler, raise freq!"));
    window(900, 1000);
    ASSERT_EQ(idleProfInfo.idleProfWindowResult, IPROF_WINDOW_LOWER);
    IPM_K_IdleProfilerHandler();
    EXPECT_TRUE(kern::logHas("[IPM]: IPM_K_IdleProfilerHandler, OP-to-release: 3!"));
    EXPECT_EQ(ipm().dwCurrentOP, 2u);
}

TEST_F(Prof, WindowsEndOnTheTimerInterruptEveryWindowLength) {
    IPM_StopIdleProfiler();
    IPM_InitIdleProfiler(100, kSysIntr);
    kern::clearLog();
    kern::runIdle(1000, 10);
    // 1000 ms holds ten windows of 100 ms; the last may still be open when the run ends, so nine
    // also pass.
    const int windows = count("[IPM_PROF]: ************IPM_WindowDone+");
    EXPECT_GE(windows, 9);
    EXPECT_LE(windows, 10);
    // An idle kernel at the lowest point the other clients hold: nothing to signal.
    EXPECT_EQ(idleProfInfo.curUtilization, 0u);
    EXPECT_EQ(kern::state().events.count(kSysIntr), 0u);
}

TEST_F(Prof, ALongIdleSuspendsTheWindowAndRestartsIt) {
    kern::clearLog();
    // The next reschedule is 5000 ms away, well beyond the 1000 ms window, so the idle path
    // suspends the window and restarts it at full length afterwards.
    kern::setRescheduleTime(nk().dwCurMSec + 5000);
    kern::idleOnce();
    EXPECT_TRUE(kern::logHas("[IPM_PROF]: Idle Profiler Window is Suspended!"));
    EXPECT_TRUE(logHasText("[IPM_PROF]: Reset Idle Profiler, windowSizeMS = 1000"));
    EXPECT_EQ(idleProfInfo.idleProfStatus, 3u);
}

// Boots without the fixture, so IPM_InitIdleProfiler has not run. Here 0 means the call did
// nothing, while the handler reports an error because it gets no profiler data.
TEST(ProfBeforeInit, ProfilerCallsDoNothing) {
    qtest::bootDefault();
    EXPECT_EQ(IPM_StartIdleProfiler(), 0u);
    EXPECT_EQ(IPM_StopIdleProfiler(), 0u);
    EXPECT_EQ(IPM_ResetIdleProfiler(), 0u);
    EXPECT_EQ(IPM_SuspendIdleProfiler(), 0u);
    DWORD data[3];
    EXPECT_EQ(IPM_GetProfilerData(data), 0u);
    EXPECT_EQ(IPM_K_IdleProfilerHandler(), IPM_STATUS_PROFILER_DATA);
    EXPECT_NE(kern::logText().find("[IPM]: IPM_GetProfilerData() failed!"), std::string::npos);
    EXPECT_EQ(IPM_WindowDone(), 0u);
    EXPECT_TRUE(kern::logHas("[IPM_PROF]: Profiler event happen when idle profiler is disabled"));
}

UINT64 total(const OAL_PROF_DATA& d) {
    UINT64 t = 0;
    for (auto& op : d.opStageTime)
        for (UINT64 v : op) t += v;
    return t;
}

// A snapshot copies the totals before charging the running time since the last charge, so the 1 ms
// (3250 counts) spent before b shows up in c. Stage times accumulate across snapshots, but the
// idle count and maximum start again at each one.
TEST_F(Prof, EachSnapshotReportsTheRunningTimeUpToThePreviousOne) {
    kern::runIdle(50, 10);
    OAL_PROF_DATA a, b, c;
    OALProfSnapshot(&a);
    EXPECT_GT(a.idleCount, 0u);
    board().clock.advance(1000000);  // 1 ms of running between the first two
    OALProfSnapshot(&b);
    OALProfSnapshot(&c);
    EXPECT_EQ(b.idleCount, 0u);
    EXPECT_EQ(b.idleMax, 0u);
    const UINT64 between = c.opStageTime[2][0] - b.opStageTime[2][0];
    EXPECT_GE(between, 3250u);
    EXPECT_LE(between, 3300u);
    EXPECT_EQ(total(c) - total(b), between);
    EXPECT_LT(total(b) - total(a), 3250u);
}

class ProfOff : public ptest::Power {
protected:
    Args args() const override { return Args{0x33, 4, 4, 4, 0}; }
};

TEST_F(ProfOff, WithoutTheFlagOnlyIdlePeriodsAreCounted) {
    releaseBoot();
    kern::runIdle(100, 10);
    OAL_PROF_DATA a;
    OALProfSnapshot(&a);
    board().clock.advance(5000000);
    OALProfSnapshot(&a);  // a snapshot charges nothing either
    // Taken again because a charge made by one snapshot would be visible only in the next.
    OALProfSnapshot(&a);
    EXPECT_EQ(total(a), 0u);
    for (DWORD w : a.wakeCount) EXPECT_EQ(w, 0u);
    kern::idleOnce();
    // The earlier snapshots restarted the count, so it holds just this one idle.
    EXPECT_EQ(g_oalProfData.idleCount, 1u);
}

// Ten minutes of an idle kernel woken every 10 ms: the accounted time matches virtual time.
class ProfLongRun : public ptest::Power {
protected:
    Args args() const override { return Args{0x33, 4, 0, 4, 1}; }
};

TEST_F(ProfLongRun, IdleAccountingMatchesVirtualTime) {
    // While the boot hold stands, the idle path may not use level 3, which this test measures.
    releaseBoot();
    OALProfReset();
    const uint64_t idle0 = kern::idleCounts();
    const DWORD c0 = ost().counter(0);
    const uint64_t t0 = board().clock.now();
    const kern::RunSummary r = kern::runIdle(600000, 10);
    const DWORD c1 = ost().counter(0);
    OAL_PROF_DATA d;
    OALProfSnapshot(&d);
    // Ten minutes is about 1.95 billion counts, less than one wrap of the 32-bit counter, so the
    // DWORD difference is right even if the counter wrapped once.
    const uint64_t elapsed = c1 - c0;
    EXPECT_EQ(r.virtualMs, 600000u);
    EXPECT_NEAR(double(board().clock.now() - t0) * 3.25e-3, double(elapsed), 3250.0);
    // Everything since the reset went to OP 4: running or idle level 3.
    UINT64 others = 0;
    for (DWORD op = 0; op < IPM_OP_COUNT; ++op)
        for (DWORD st = 0; st < OAL_PROF_STAGES; ++st)
            if (op != 4 || (st != 0 && st != 4)) others += d.opStageTime[op][st];
    EXPECT_EQ(others, 0u);
    EXPECT_NEAR(double(total(d)), double(elapsed), 3250.0);
    // Idle level 3 is the kernel's idle time, within a few counts per idle.
    const uint64_t kernelIdle = kern::idleCounts() - idle0;
    // About 60,000 wakes at 400 counts each allow some 24 million counts, near 1.2 percent of the
    // run.
    EXPECT_NEAR(double(d.opStageTime[4][4]), double(kernelIdle), double(r.wakes) * 400);
    EXPECT_GT(d.opStageTime[4][4], elapsed * 9 / 10);
    EXPECT_GT(d.wakeCount[4], 59000u);  // timer wakes after levels 2 and 3
    EXPECT_EQ(d.idleCount, kern::state().idles);
}

}  // namespace
