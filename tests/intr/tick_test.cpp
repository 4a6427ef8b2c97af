// The variable system tick, the tick count, the performance counter, the profiler timer
// and the idle entry, against the OS-timer and interrupt-controller models.
#include "intr_fixture.h"

#include <random>

#include "soc/ost.h"

namespace {

constexpr DWORD kCpm = 3250;

class Tick : public itest::Booted {
protected:
    static volatile NKGLOBAL& nk() { return kern::nkglobal(); }
    static DWORD match() { return PXA_OST_ReadMatch(0); }
    static DWORD now() { return ost().counter(0); }
    // Moves virtual time on by at least `counts` timer counts (interrupts as they are).
    static void passCounts(DWORD counts) { board().clock.advance((uint64_t(counts) * 4000 + 12) / 13); }
    // With interrupts on, waits for the next tick.
    static void nextTick() {
        const uint64_t ticks = kern::state().ticks;
        interruptsOn();
        while (kern::state().ticks == ticks) kern::idleOnce();
    }
};

TEST_F(Tick, StartArmsOneSecondAndTiesTheTickToItsSource) {
    const volatile OAL_TIMER_STATE& t = g_oalTimer;
    EXPECT_EQ(t.countsPerMs, kCpm);
    EXPECT_EQ(t.margin, 400u);
    EXPECT_EQ(t.maxPeriodMs, 1000u);
    EXPECT_EQ(t.msPerTick, 1u);
    EXPECT_EQ(t.countsPerTick, kCpm);
    EXPECT_EQ(t.periodMs, 1000u);
    EXPECT_EQ(t.periodCounts, 1000 * kCpm);
    EXPECT_EQ(t.curCountsLow | t.curCountsHigh, 0u);
    EXPECT_EQ(match(), 1000 * kCpm);  // the first period ends a second after the start
    EXPECT_LT(g_oalLastTickCount, 10u);
    EXPECT_EQ(nk().dwCountsPerMs, kCpm);
    EXPECT_EQ(OEMTranslateSysIntr(SYSINTR_RESCHED), 13u);
    EXPECT_EQ(conf(13), 0x51u);
    EXPECT_TRUE(ost().running(0));
    EXPECT_EQ(g_OEMGlobal.pfnUpdateReschedTime, OEMUpdateRescheduleTime);
    EXPECT_EQ(g_OEMGlobal.pfnQueryPerfCounter, OEMQueryPerformanceCounter);
    EXPECT_EQ(g_OEMGlobal.pfnQueryPerfFreq, OEMQueryPerformanceFrequency);
    EXPECT_EQ(g_OEMGlobal.pfnGetTickCount, OEMGetTickCount);
    EXPECT_EQ(g_OEMGlobal.pfnIdle, OEMIdle);
    EXPECT_EQ(g_OEMGlobal.pfnProfileTimerEnable, OEMProfileTimerEnable);
    EXPECT_EQ(g_OEMGlobal.pfnProfileTimerDisable, OEMProfileTimerDisable);
}

TEST(TickStart, ComesAfterTheInterruptTablesInOEMInit) {
    qtest::bootDefault();
    const int init = qtest::logIndex("+OALInterruptInit");
    EXPECT_GE(init, 0);
    EXPECT_LT(init, qtest::logIndex("-OALInterruptInit"));
    EXPECT_LT(qtest::logIndex("-OALInterruptInit"), qtest::logIndex("+TOALIntrStaticTranslate(1, 13)"));
    EXPECT_LT(qtest::logIndex("-OALIntrStaticTranslate"), qtest::logIndex("-OEMInit"));
    EXPECT_FALSE(kern::logHas("ERROR: OEMInit: failed to initialize interrupts."));
}

TEST_F(Tick, TickAdvancesTheCounterByThePeriod) {
    nextTick();
    EXPECT_EQ(nk().dwCurMSec, 1000u);
    EXPECT_EQ(g_oalLastTickCount, 1000 * kCpm);
    EXPECT_EQ(g_oalTimer.curCountsLow, 1000 * kCpm);
    EXPECT_EQ(match(), 2000 * kCpm);  // nothing to reschedule for: the longest period again
    EXPECT_EQ(kern::state().irqs, 1u);
}

TEST_F(Tick, FarRescheduleTimeStaysAtTheLongestPeriod) {
    nextTick();
    kern::setRescheduleTime(nk().dwCurMSec + 5000);
    EXPECT_EQ(match(), g_oalLastTickCount + 1000 * kCpm);
    nextTick();
    EXPECT_EQ(nk().dwCurMSec, 2000u);
    kern::setRescheduleTime(nk().dwCurMSec + 7);
    EXPECT_EQ(match(), g_oalLastTickCount + 7 * kCpm);
    EXPECT_EQ(g_oalTimer.periodMs, 7u);
    EXPECT_EQ(g_oalPeriodFracCounts, 0u);
    nextTick();
    EXPECT_EQ(nk().dwCurMSec, 2007u);
}

TEST_F(Tick, PastRescheduleTimeIsPushedOutByTheMargin) {
    nextTick();
    passCounts(5000);  // 1.54 ms after the tick
    kern::setRescheduleTime(nk().dwCurMSec - 3);
    const volatile OAL_TIMER_STATE& t = g_oalTimer;
    EXPECT_GE(match(), now() + 380);  // now + margin when it was programmed, a few accesses ago
    EXPECT_LE(match(), now() + 400);
    EXPECT_EQ(t.periodCounts, match() - g_oalLastTickCount);
    EXPECT_EQ(t.periodMs, 1u);
    EXPECT_EQ(g_oalPeriodFracCounts, t.periodCounts - kCpm);
    const DWORD frac = g_oalPeriodFracCounts;
    nextTick();
    EXPECT_EQ(nk().dwCurMSec, 1001u);
    EXPECT_EQ(g_oalFracCounts, frac);
    EXPECT_EQ(g_oalPeriodFracCounts, 0u);
}

TEST_F(Tick, ARemainderOfExactlyOneMillisecondWaitsForOneCountMore) {
    volatile OAL_TIMER_STATE& t = g_oalTimer;
    t.periodMs = 0;
    g_oalFracCounts = kCpm - 250;
    g_oalPeriodFracCounts = 250;
    EXPECT_EQ(OALTimerIntrHandler(0), SYSINTR_RESCHED);
    EXPECT_EQ(nk().dwCurMSec, 0u);
    EXPECT_EQ(g_oalFracCounts, kCpm);
    t.periodMs = 0;
    g_oalPeriodFracCounts = 1;
    OALTimerIntrHandler(0);
    EXPECT_EQ(nk().dwCurMSec, 1u);
    EXPECT_EQ(g_oalFracCounts, 1u);
}

TEST_F(Tick, UpdateLeavesTheMatchWhenLessThanAMillisecondIsLeft) {
    nextTick();
    const DWORD m = match();
    const DWORD cur = nk().dwCurMSec;
    // The same end as programmed: nothing to do, not even a counter read.
    const uint64_t reads = ost().reads;
    kern::setRescheduleTime(cur + 1000);
    EXPECT_EQ(ost().reads, reads);
    // Less than a millisecond before the match: the coming tick reschedules.
    passCounts(m - now() - 2000);
    kern::setRescheduleTime(cur + 300);
    EXPECT_EQ(match(), m);
    EXPECT_EQ(g_oalTimer.periodMs, 1000u);
    nextTick();
    EXPECT_EQ(nk().dwCurMSec, cur + 1000);
    EXPECT_EQ(match(), g_oalLastTickCount + 1000 * kCpm);  // the reschedule time has passed
}

TEST_F(Tick, PerformanceCounterCountsTimerCountsFromTheStart) {
    LARGE_INTEGER f{}, c{};
    EXPECT_FALSE(OEMQueryPerformanceFrequency(nullptr));
    EXPECT_FALSE(OEMQueryPerformanceCounter(nullptr));
    EXPECT_TRUE(OEMQueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 3250000);
    nextTick();
    passCounts(12345);
    EXPECT_TRUE(OEMQueryPerformanceCounter(&c));
    EXPECT_GE(static_cast<uint64_t>(c.QuadPart), 1000ull * kCpm + 12345);
    EXPECT_LE(static_cast<uint64_t>(c.QuadPart), now());
    EXPECT_EQ(OEMGetTickCount(), 1000u + 12345 / kCpm);
    // The upper half carries.
    g_oalTimer.curCountsLow = 0xFFFFFFF0;
    g_oalTimer.curCountsHigh = 2;
    passCounts(100);
    OEMQueryPerformanceCounter(&c);
    EXPECT_EQ(c.u.HighPart, 3);
}

TEST_F(Tick, IdleEndedByTheTickCountsTheRestOfTheOldPeriod) {
    nextTick();
    passCounts(1000);
    interruptsOn();
    const DWORD before = OALTimerCountsSinceTick();
    const DWORD period = g_oalTimer.periodCounts;
    const uint64_t idle0 = kern::idleCounts();
    g_OEMGlobal.pfnIdle(0);  // interrupts on: the tick ends the wait and is taken inside it
    EXPECT_EQ(nk().dwCurMSec, 2000u);
    const uint64_t idle = kern::idleCounts() - idle0;
    EXPECT_LE(idle, period - before);
    EXPECT_GE(idle, period - before - 8);  // the idle's own counter read came a little later
}

TEST_F(Tick, IdleWithInterruptsOffRunsToTheWake) {
    interruptsOff();
    const uint64_t idle0 = kern::idleCounts();
    const DWORD before = now();
    kern::idleOnce();
    const uint64_t idle = kern::idleCounts() - idle0;
    EXPECT_GE(idle + 3, 1000ull * kCpm - before);
    EXPECT_LE(idle, 1000ull * kCpm - before + 5);
    EXPECT_EQ(nk().dwCurMSec, 0u);  // the tick is taken after the idle
    interruptsOn();
    EXPECT_EQ(nk().dwCurMSec, 1000u);
}

TEST_F(Tick, ProfilerIntervalIsInTimerCounts) {
    g_OEMGlobal.pfnProfileTimerEnable(100);
    EXPECT_EQ(g_oalProfileInterval, 325u);
    EXPECT_GE(g_oalNextProfileCount, now() + 325 - 5);
    EXPECT_LE(g_oalNextProfileCount, now() + 325);
    g_OEMGlobal.pfnProfileTimerDisable();
    EXPECT_EQ(g_oalProfileInterval, 0u);
}

TEST_F(Tick, ProfilerSamplesNeverRunTheCounterFast) {
    OEMProfileTimerEnable(1500);
    const kern::RunSummary r = kern::runIdle(60);
    EXPECT_GE(kern::state().profilerHits.size(), 35u);
    EXPECT_EQ(kern::state().profilerHits.front(), kern::config().interruptedPc);
    EXPECT_LE(nk().dwCurMSec, now() / kCpm);
    EXPECT_GE(OEMGetTickCount() + 1, now() / kCpm);
    EXPECT_LE(OEMGetTickCount(), now() / kCpm);
    EXPECT_GE(r.ticks, 35u);
}

TEST_F(Tick, ANormalReprogramCarriesNoRemainderOfAnEarlierOne) {
    nextTick();
    OEMProfileTimerEnable(4321);  // the next match moves to the sample
    kern::setRescheduleTime(nk().dwCurMSec + 500);
    EXPECT_EQ(match(), g_oalNextProfileCount);
    EXPECT_EQ(g_oalTimer.periodMs, (match() - g_oalLastTickCount) / kCpm);
    EXPECT_NE(g_oalPeriodFracCounts, 0u);
    OEMProfileTimerDisable();
    kern::setRescheduleTime(nk().dwCurMSec + 3);
    EXPECT_EQ(match(), g_oalLastTickCount + 3 * kCpm);
    EXPECT_EQ(g_oalPeriodFracCounts, 0u);
    const DWORD frac = g_oalFracCounts;
    nextTick();
    EXPECT_EQ(nk().dwCurMSec, 1003u);
    EXPECT_EQ(g_oalFracCounts, frac);
}

TEST_F(Tick, UpdateWithInterruptsOnHaltsWithTimeErr) {
    qtest::allowVirtualTime(60);  // eighty updates, each with a 600 ms handler
    // A slow interrupt handler (600 ms) lets the tick come during the update.
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_ETHERNET));
    kern::installIsr(SYSINTR_ETHERNET, {kern::Isr::Kind::Claim, 40, [] {
                                            sim::board().setIrqLine(22, false);
                                            sim::board().clock.advance(600000000);
                                        }});
    auto attempt = [](unsigned k, bool kernelWay) {
        nextTick();
        const DWORD cur = kern::nkglobal().dwCurMSec;
        kern::setRescheduleTime(cur + 300);
        sim::board().clock.schedule(sim::board().clock.now() + 100 * k, [] { sim::board().setIrqLine(22, true); });
        return sim::runToStop([&] {
            if (kernelWay) {
                kern::setRescheduleTime(cur + 200);  // interrupts off around the update
            } else {
                kern::nkglobal().dwReschedTime = cur + 200;
                g_OEMGlobal.pfnUpdateReschedTime(cur + 200);
            }
            throw sim::Stop(sim::Stop::Kind::EndOfRun, "update returned");
        });
    };
    for (unsigned k = 0; k < 40; ++k) ASSERT_TRUE(attempt(k, true).completed) << k;
    EXPECT_FALSE(kern::logHas("time-err"));
    sim::BootResult r;
    unsigned k = 0;
    for (; k < 40; ++k)
        if (!(r = attempt(k, false)).completed) break;
    ASSERT_LT(k, 40u);
    EXPECT_EQ(r.kind, sim::Stop::Kind::Halt);
    EXPECT_NE(r.reason.find("time-err"), std::string::npos);
    EXPECT_TRUE(kern::logHas("time-err"));
}

TEST_F(Tick, IdleKernelTakesOneTickPerSecond) {
    const kern::RunSummary r = kern::runIdle(10000);
    EXPECT_EQ(r.virtualMs, 10000u);
    EXPECT_LE(r.ticks, 11u);
    EXPECT_GE(r.ticks, 9u);
    EXPECT_EQ(r.irqs, r.ticks);
    EXPECT_GE(r.idleMs, 9990u);
    const kern::RunSummary w = kern::runIdle(1000, 10);
    EXPECT_NEAR(static_cast<double>(w.wakes), 100, 1);
    EXPECT_NEAR(static_cast<double>(w.ticks), 100, 1);
}

TEST_F(Tick, MatchesOfTimerZeroNobodyOwnsAreAcknowledged) {
    // Matches 1 and 2 share the tick's source 13; nothing in the image owns them.
    interruptsOn();
    PXA_OST_SetTimer(1, now() + 100);
    PXA_OST_SetTimer(2, now() + 200);
    const sim::BootResult r = sim::runToStop([] {
        passCounts(400);
        takePending();
        throw sim::Stop(sim::Stop::Kind::EndOfRun, "no storm");
    });
    ASSERT_TRUE(r.completed) << r.reason;
    EXPECT_EQ(ost().status(0), 0u);
    EXPECT_FALSE(board().irqLine(13));
    EXPECT_EQ(conf(13), 0x51u) << "the tick's source stays on";
    EXPECT_EQ(nk().dwCurMSec, 0u) << "no tick counted";
    EXPECT_LE(kern::state().nops, 2u);
    nextTick();
    EXPECT_EQ(nk().dwCurMSec, 1000u);
}

// Random sequences of reschedule updates, idles, busy stretches, device interrupts and
// profiler changes: the millisecond counter stays within a millisecond of the timer and
// never ahead of it; the tick count and the performance counter never go backwards.
class TickDrift : public Tick, public ::testing::WithParamInterface<unsigned> {};

TEST_P(TickDrift, CounterFollowsTheTimer) {
    qtest::allowVirtualTime(60);  // 600 random steps of up to two seconds
    const unsigned seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_ETHERNET));
    kern::installIsr(SYSINTR_ETHERNET, {kern::Isr::Kind::Claim, 40, [] { sim::board().setIrqLine(22, false); }});
    interruptsOn();
    DWORD lastTick = 0;
    int64_t lastPerf = 0;
    for (unsigned step = 0; step < 600; ++step) {
        const unsigned op = rng() % 7;
        switch (op) {
            case 0: kern::setRescheduleTime(nk().dwCurMSec + static_cast<DWORD>(rng() % 2100) - 50); break;
            case 1: kern::idleOnce(); break;
            case 2:
                hal::spin(rng() % 3000000);
                takePending();
                break;
            case 3:
                board().clock.schedule(board().clock.now() + rng() % 5000000,
                                       [] { sim::board().setIrqLine(22, true); });
                break;
            case 4:
                if (rng() % 2) OEMProfileTimerEnable(1000 + rng() % 20000);
                else OEMProfileTimerDisable();
                break;
            case 5:
                interruptsOff();
                hal::spin(rng() % 2000000);
                interruptsOn();
                break;
            default: g_OEMGlobal.pfnIdle(0); break;  // an idle with interrupts on
        }
        // The counters first, the timer after them: a millisecond that ends between the reads
        // must not make the tick count look ahead of the timer.
        const DWORD tick = OEMGetTickCount();
        LARGE_INTEGER perf;
        OEMQueryPerformanceCounter(&perf);
        const DWORD elapsedMs = now() / kCpm;
        ASSERT_LE(nk().dwCurMSec, elapsedMs) << "step " << step << " op " << op;
        ASSERT_LE(tick, elapsedMs) << "step " << step << " op " << op;
        ASSERT_GE(tick + 1, elapsedMs) << "step " << step << " op " << op;
        ASSERT_GE(tick, lastTick) << "step " << step;
        ASSERT_GE(perf.QuadPart, lastPerf) << "step " << step;
        lastTick = tick;
        lastPerf = perf.QuadPart;
    }
    EXPECT_GT(kern::state().ticks, 50u);
    EXPECT_GT(events(40), 20u);
}

// The tick count read with interrupts off, after a match that the interrupt has not taken
// yet, counts the carried remainder too: it never steps back when the tick comes. The
// millisecond counter plus the carried counts is the time since the start, so the tick
// count is exactly the elapsed whole milliseconds at every read.
TEST_P(TickDrift, TickCountReadWithInterruptsOffNeverStepsBack) {
    const unsigned seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    nextTick();  // from here the counts are measured from counter 0
    DWORD last = OEMGetTickCount();
    unsigned reads = 0;
    for (unsigned step = 0; step < 3000; ++step) {
        // A reschedule time at, just before or a little after now: the margin pushes the
        // match and the period carries a remainder below a millisecond.
        kern::setRescheduleTime(nk().dwCurMSec + static_cast<DWORD>(rng() % 4) - 1);
        interruptsOff();
        for (unsigned k = rng() % 4; k > 0; --k) {
            passCounts(rng() % (3 * kCpm));
            const DWORD before = now();
            const DWORD t = OEMGetTickCount();
            ASSERT_GE(t, last) << "step " << step;
            ASSERT_GE(t, before / kCpm) << "step " << step;
            ASSERT_LE(t, now() / kCpm) << "step " << step;
            last = t;
            ++reads;
        }
        interruptsOn();  // the tick is taken here
        const DWORD t = OEMGetTickCount();
        ASSERT_GE(t, last) << "step " << step << " after the tick";
        last = t;
    }
    EXPECT_GT(reads, 3000u);
    EXPECT_GT(kern::state().ticks, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TickDrift, ::testing::Values(1u, 2u, 3u, 4u, 5u), qtest::CaseName::number("Seed"));

}  // namespace
