// The OS-timer model's own rules where they are subtle: wrap, status without enable, reload
// at a match, and the watchdog's unlock, rate and board reset.
#include <random>

#include "sim/models/apbc.h"
#include "sim/models/ost.h"
#include "sim/models/pmum.h"
#include "soc_test.h"

namespace {

using soctest::model;
constexpr uint32_t kOst = 0xD4014000;
constexpr uint32_t kPmum = 0xD4050000;

class OstModel : public soctest::Booted {
protected:
    void SetUp() override {
        Booted::SetUp();
        b().busWrite(kPmum + 0x200, 3, 4);    // the watchdog's clocks on, out of reset
        b().busWrite(kPmum + 0x1020, 0x10, 4);  // its reset routed to the chip
        w(0x84, 0);  // all counters stopped
        for (uint32_t t = 0; t < 3; ++t) {
            w(0x40 + 4 * t, 0);
            w(0x74 + 4 * t, 7);
        }
    }
    static void w(uint32_t off, uint32_t v) { sim::board().busWrite(kOst + off, v, 4); }
    static uint32_t r(uint32_t off) { return sim::board().busRead(kOst + off, 4); }
    static void unlocked(uint32_t off, uint32_t v) {
        w(0x9C, 0xBABA);
        w(0xA0, 0xEB10);
        w(off, v);
    }
    static sim::Ost& ost() { return model<sim::Ost>(); }
    static sim::Board& b() { return sim::board(); }
    static void advanceNs(uint64_t ns) { b().clock.advance(ns); }
    static uint64_t countNs(uint64_t counts) { return (counts * 4000 + 12) / 13; }  // time of the k-th count
};

TEST_F(OstModel, CounterStartsAtItsPreloadAndWrapsAt32Bits) {
    for (uint32_t m = 0x1C; m <= 0x24; m += 4) w(m, 0x80000000);  // timer 2's matches out of the way
    w(0x54, 0xFFFFFF00);  // preload of counter 2
    w(0x84, 4);
    // The counter steps on the timer clock edges after its start.
    const uint64_t e0 = sim::Ost::edgeIndex(b().clock.now());
    auto countAt = [e0](uint64_t k) { return sim::Ost::edgeNs(e0 + k); };
    EXPECT_EQ(ost().counter(2), 0xFFFFFF00u);
    b().clock.runUntil(countAt(256) - 1);
    EXPECT_EQ(ost().counter(2), 0xFFFFFFFFu);
    b().clock.runUntil(countAt(256));
    EXPECT_EQ(ost().counter(2), 0u);
    EXPECT_FALSE(ost().running(0));
    w(0x1C, 0x10);  // counter 2, match 0
    w(0x48, 1);
    const uint64_t t1 = b().clock.now();
    const uint32_t c = ost().counter(2);
    b().clock.runUntil(countAt(256 + 0x10) - 1);
    EXPECT_EQ(ost().status(2), 0u);
    b().clock.runUntil(countAt(256 + 0x10));
    EXPECT_EQ(ost().status(2), 1u);
    EXPECT_TRUE(b().irqLine(15));
    EXPECT_GT(b().clock.now(), t1);
    EXPECT_LT(c, 0x10u);
}

TEST_F(OstModel, MatchSetsStatusWhetherOrNotEnabled) {
    w(0x84, 7);
    w(0x08, r(0x28) + 50);  // timer 0, match 1
    advanceNs(countNs(60));
    EXPECT_EQ(r(0x34), 2u);
    EXPECT_FALSE(b().irqLine(13));  // not enabled: no interrupt
    w(0x40, 2);
    EXPECT_TRUE(b().irqLine(13));
    w(0x74, 1);  // clearing another bit changes nothing
    EXPECT_EQ(r(0x34), 2u);
    w(0x74, 2);
    EXPECT_EQ(r(0x34), 0u);
    EXPECT_FALSE(b().irqLine(13));
    // Stopping the counter freezes it; its matches wait.
    w(0x08, r(0x28) + 50);
    w(0x84, 0);
    const uint32_t frozen = ost().counter(0);
    advanceNs(countNs(1000));
    EXPECT_EQ(ost().counter(0), frozen);
    EXPECT_EQ(r(0x34), 0u);
}

TEST_F(OstModel, PreloadControlReloadsAtItsMatch) {
    w(0x50, 100);   // preload of counter 1
    w(0x10, 400);   // timer 1, match 0
    w(0x5C, 1);     // reload at match 0
    w(0x84, 2);
    const uint64_t t0 = b().clock.now();
    b().clock.runUntil(t0 + countNs(300));
    EXPECT_EQ(ost().status(1), 1u);
    EXPECT_LT(ost().counter(1), 110u);
    w(0x74 + 4, 1);
    b().clock.runUntil(t0 + countNs(600));  // every 300 counts from 100 to 400
    EXPECT_EQ(ost().status(1), 1u);
    EXPECT_EQ(ost().matchesFired, 2u);
}

// A latch request is captured at the next timer clock edge after it: a read before then
// sees the previous snapshot, a read at that moment the count of that edge, which the latch
// then holds.
TEST_F(OstModel, LatchCapturesAtTheNextTimerEdgeAfterTheRequest) {
    w(0x84, 7);
    std::mt19937 rng(1106);
    advanceNs(1000);
    uint32_t previous = r(0xA4);  // what the boot left in it
    for (int i = 0; i < 40; ++i) {
        advanceNs(1000 + rng() % 997);  // the request lands anywhere in a timer period
        w(0xA4, 1);
        const uint64_t at = b().clock.now();
        const uint64_t capture = sim::Ost::latchCaptureNs(at);
        ASSERT_GT(capture, at) << "request at " << at;
        ASSERT_LE(capture - at, countNs(1) + 1) << "request at " << at;
        const uint64_t read = b().config().accessNs;  // a read takes effect this much later
        if (capture > at + read) {  // a read can still come before the capture
            b().clock.runUntil(capture - read - 1);
            EXPECT_EQ(r(0xA4), previous) << "read 1 ns before the capture, request at " << at;
        }
        b().clock.runUntil(capture - read);
        const uint32_t latched = r(0xA4);
        EXPECT_EQ(latched, ost().counter(0)) << "read at the capture, request at " << at;
        advanceNs(10000);
        EXPECT_EQ(r(0xA4), latched);
        EXPECT_NE(r(0x28), latched);
        previous = latched;
    }
}

// A driver that reads the latch right after its request gets the snapshot before.
TEST_F(OstModel, ALatchReadAtOnceIsTheOldSnapshot) {
    // Each request right after a timer edge, so that the read after it comes before the next.
    auto toEdge = [this] { b().clock.runUntil(sim::Ost::edgeNs(sim::Ost::edgeIndex(b().clock.now()) + 1)); };
    w(0x84, 7);
    advanceNs(50000);
    const uint32_t before = r(0xA4);  // what the boot left in it
    toEdge();
    w(0xA4, 1);
    EXPECT_EQ(r(0xA4), before);
    advanceNs(1000);
    const uint32_t first = r(0xA4);
    EXPECT_NE(first, before);
    advanceNs(50000);
    toEdge();
    w(0xA4, 1);
    EXPECT_EQ(r(0xA4), first);
}

// A capture that falls on the edge where a match restarts the counter from its preload sees
// the counter as the two were asked for: a request made after the match was set captures the
// restarted count, one made before the match was set captures the count the match fired on.
TEST_F(OstModel, ALatchCaptureAtAPreloadingMatchSeesTheCountInTheOrderAskedFor) {
    for (const bool latchFirst : {false, true}) {
        w(0x84, 0);
        w(0x74, 7);
        w(0x4C, 5000);  // counter 0's preload
        w(0x58, 1);     // restart at match 0
        for (uint32_t m = 0x08; m <= 0x0C; m += 4) w(m, 0x80000000);
        w(0x04, 0x80000000);
        w(0x84, 1);
        advanceNs(20000);
        // The match 40 counts on; the capture at the same edge: the request lands within the
        // period before it (each access takes 100 ns, a period some 308).
        const uint32_t match = ost().counter(0) + 40;
        const uint64_t edge = sim::Ost::edgeIndex(b().clock.now()) + 40;
        b().clock.runUntil(sim::Ost::edgeNs(edge - 1));
        if (latchFirst) {
            w(0xA4, 1);
            w(0x04, match);
        } else {
            w(0x04, match);
            w(0xA4, 1);
        }
        ASSERT_EQ(sim::Ost::latchCaptureNs(b().clock.now() - (latchFirst ? 100 : 0)), sim::Ost::edgeNs(edge))
            << "the capture falls on the match's edge";
        ASSERT_LT(b().clock.now(), sim::Ost::edgeNs(edge));
        advanceNs(2000);
        EXPECT_EQ(ost().status(0) & 1, 1u);
        EXPECT_EQ(r(0xA4), latchFirst ? match : 5000u) << (latchFirst ? "requested first" : "match set first");
    }
}

TEST_F(OstModel, WrongAccessesAreGuestErrors) {
    qtest::expectGuestErrors();
    b().guestErrors.clear();
    const uint32_t match = ost().peek(0x04);
    w(0x28, 5);
    w(0x34, 1);
    b().busWrite(kOst + 0x04, match + 1, 2);
    EXPECT_EQ(b().guestErrors.size(), 3u);
    EXPECT_EQ(ost().peek(0x04), match);
}

TEST_F(OstModel, WatchdogWritesNeedTheUnlockPair) {
    qtest::expectGuestErrors();
    b().guestErrors.clear();
    w(0x68, 5);
    EXPECT_EQ(ost().lockedWrites, 1u);
    EXPECT_EQ(b().guestErrors.size(), 1u);
    EXPECT_EQ(ost().peek(0x68), 0u);
    w(0x9C, 0xBABA);
    w(0xA0, 0x1234);  // wrong second key
    w(0x68, 5);
    EXPECT_EQ(ost().lockedWrites, 2u);
    unlocked(0x68, 5);
    EXPECT_EQ(ost().peek(0x68), 5u);
    w(0x68, 6);  // the pair opens one write only
    EXPECT_EQ(ost().peek(0x68), 5u);
    EXPECT_EQ(ost().lockedWrites, 3u);
}

TEST_F(OstModel, WatchdogCountsAt256HzAndInterruptsAtTheMatch) {
    unlocked(0x98, 1);
    unlocked(0x68, 300);
    unlocked(0x64, 1);  // count and match, interrupt rather than reset
    const uint64_t t0 = b().clock.now();
    b().clock.runUntil(t0 + 1000000000ull);
    EXPECT_EQ(r(0x6C), 256u);
    EXPECT_FALSE(b().irqLine(35));
    b().clock.runUntil(t0 + 300ull * 1000000000ull / 256);
    EXPECT_EQ(r(0x70) & 1, 1u);
    EXPECT_TRUE(b().irqLine(35));
    unlocked(0x80, 1);
    EXPECT_EQ(r(0x70) & 1, 0u);
    EXPECT_FALSE(b().irqLine(35));
    EXPECT_EQ(ost().boardResets, 0u);
}

// The reboot sequence: status 0, count from 0, match 15, count and reset.
TEST_F(OstModel, WatchdogResetsTheBoardAtTheMatch) {
    uint64_t resetAt = 0;
    ost().onBoardReset = [&] { resetAt = b().clock.now(); };
    unlocked(0x70, 0);
    unlocked(0x98, 1);
    unlocked(0x68, 0xF);
    unlocked(0x64, 3);
    const uint64_t armed = b().clock.now();
    advanceNs(100000000);
    EXPECT_EQ(ost().boardResets, 1u);
    EXPECT_EQ(resetAt - armed, 15ull * 1000000000ull / 256);  // 58.6 ms
    EXPECT_FALSE(b().irqLine(35));
}

TEST_F(OstModel, WatchdogResetWithoutAHandlerEndsTheRun) {
    ost().onBoardReset = nullptr;  // the board's population wires it to the reset line
    unlocked(0x98, 1);
    unlocked(0x68, 2);
    unlocked(0x64, 3);
    sim::BootResult res = sim::runToStop([] { sim::board().clock.advance(20000000); });
    EXPECT_EQ(res.kind, sim::Stop::Kind::Halt);
    EXPECT_EQ(res.reason, "board reset by the watchdog");
}

// The watchdog's clock and reset routing in the PMUM: without it the watchdog neither answers
// nor counts, and without the reset routing its reset output resets nothing.
TEST_F(OstModel, WatchdogWithoutItsClockNeitherAnswersNorCounts) {
    qtest::expectGuestErrors();
    b().busWrite(kPmum + 0x200, 0, 4);  // the routing step skipped: watchdog unclocked
    b().guestErrors.clear();
    unlocked(0x98, 1);
    unlocked(0x68, 0xF);
    unlocked(0x64, 3);
    EXPECT_EQ(b().guestErrors.size(), 9u) << "each write and its unlock pair";
    EXPECT_EQ(ost().peek(0x64), 0u);
    advanceNs(100000000);
    EXPECT_EQ(ost().watchdogCount(), 0u);
    EXPECT_EQ(ost().boardResets, 0u);
    EXPECT_EQ(sim::machine().resets, 0u);
}

TEST_F(OstModel, WatchdogResetIsDroppedWithoutTheResetRouting) {
    b().busWrite(kPmum + 0x1020, 0, 4);  // WDTR clear
    auto& pmum = model<sim::Pmum>();
    unlocked(0x98, 1);
    unlocked(0x68, 2);
    unlocked(0x64, 3);
    advanceNs(20000000);
    EXPECT_EQ(ost().boardResets, 1u) << "the watchdog fired";
    EXPECT_EQ(r(0x70) & 1, 1u);
    EXPECT_EQ(pmum.watchdogResetsDropped, 1u);
    EXPECT_EQ(pmum.chipResets, 0u);
    EXPECT_EQ(sim::machine().resets, 0u);
    b().busWrite(kPmum + 0x1020, 0x10, 4);  // routed: the next match resets the board
    unlocked(0x98, 1);
    const sim::BootResult res = sim::runToStop([] { sim::board().clock.advance(20000000); });
    EXPECT_EQ(res.kind, sim::Stop::Kind::Reset);
    EXPECT_EQ(res.reason, "reset by watchdog");
}

TEST_F(OstModel, TheTimersClockAndResetLeaveTheWatchdogCounting) {
    unlocked(0x98, 1);
    unlocked(0x68, 0xFFFF);
    unlocked(0x64, 1);
    const uint32_t timers = sim::Apbc::kBase + 4 * sim::Ost::kApbcUnit;
    b().busWrite(timers, 0x30, 4);  // the timers' clocks off
    advanceNs(1000000000);
    EXPECT_EQ(ost().watchdogCount(), 256u);
    b().busWrite(timers, 0x34, 4);  // and into reset
    b().busWrite(timers, 0x33, 4);
    EXPECT_EQ(r(0x84), 0u) << "the timers started from reset";
    advanceNs(1000000000);
    EXPECT_EQ(r(0x6C), 512u) << "the watchdog went on";
    EXPECT_EQ(r(0x68), 0xFFFFu);
    b().busWrite(kPmum + 0x200, 2, 4);  // its bus clock off: its registers shut, it counts on
    advanceNs(1000000000);
    EXPECT_EQ(ost().watchdogCount(), 768u);
    b().busWrite(kPmum + 0x200, 1, 4);  // its functional clock off: it stands
    advanceNs(1000000000);
    EXPECT_EQ(r(0x6C), 768u);
    b().busWrite(kPmum + 0x200, 7, 4);  // its own reset
    b().busWrite(kPmum + 0x200, 3, 4);
    EXPECT_EQ(r(0x64), 0u);
    EXPECT_EQ(r(0x68), 0u);
    EXPECT_EQ(r(0x6C), 0u);
}

}  // namespace
