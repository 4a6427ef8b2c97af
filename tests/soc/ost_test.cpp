// OS timer library against the OS-timer model: set-up, matches, counters, the busy waits,
// the core clock and the timeout helpers.
#include <climits>
#include <random>

#include "hal/hal.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "sim/models/pmum.h"
#include "soc/ost.h"
#include "soc_test.h"

namespace {

using soctest::model;
// Bus address of the timer block; `reg` and `setReg` take offsets from it.
constexpr uint32_t kOst = 0xD4014000;

// Fixture for the library tests. Each one starts on a booted board with match 0 disabled and an
// empty log. The tests call the library through its API, then check the result on the timer model.
class Ost : public soctest::Booted {
protected:
    // The boot must come first, since it sets up the board that the two later steps act on. The
    // log is cleared last, because several tests compare the complete list of log lines.
    void SetUp() override {
        Booted::SetUp();
        PXA_OST_DisableTimer(0);  // the system tick stays out of the way
        kern::clearLog();
    }
    // Direct access to the model. Its `counter()` is not recorded as a register read, so tests can
    // sample it around a library call and still check the access counts.
    static sim::Ost& ost() { return model<sim::Ost>(); }
    // A real bus access, which the model counts in `reads` and `readsAt`. Tests that check those
    // counts call `clearCounters()` first.
    static uint32_t reg(uint32_t off) { return sim::board().busRead(kOst + off, 4); }
    static void setReg(uint32_t off, uint32_t v) { sim::board().busWrite(kOst + off, v, 4); }
    // Simulated time in nanoseconds. One timer count lasts 4000 / 13, about 307.7 ns.
    static uint64_t now() { return sim::board().clock.now(); }
    // Lets the counters run for `counts` timer counts.
    static void runCounts(uint64_t counts) { hal::spin(static_cast<uint32_t>(counts * 4000 / 13 + 1)); }
};

// A match is left pending first, so that the test can tell whether Init clears old status as well
// as stopping the counters.
TEST_F(Ost, InitStopsTheCountersAndStartRunsThemAt325MHz) {
    PXA_OST_SetTimerRelative(4, 10);
    runCounts(20);
    // Index 4 is timer 4 / 3 = 1 and match 4 % 3 = 1, so its status bit is 1 << 1 = 2. Matches are
    // numbered this way throughout the library.
    ASSERT_EQ(ost().status(1), 2u);  // timer 1, match 1
    PXA_OST_Init();
    for (unsigned n = 0; n < 3; ++n) EXPECT_FALSE(ost().running(n)) << n;
    EXPECT_EQ(ost().peek(0x00), 0x44u);
    EXPECT_EQ(ost().peek(0x88), 7u);
    for (uint32_t off : {0x4Cu, 0x50u, 0x54u, 0x58u, 0x5Cu, 0x60u}) EXPECT_EQ(ost().peek(off), 0u) << off;
    EXPECT_EQ(ost().status(1), 0u);  // the clear registers got 7
    PXA_OST_Start();
    const uint32_t start = ost().counter(0);
    hal::spin(1000000);
    // The spin of 1,000,000 ns is 1,000,000 x 13 / 4000 = 3250 whole counts, so the difference is
    // exact wherever in a timer period it begins.
    EXPECT_EQ(ost().counter(0) - start, PXA_OST_COUNTS_PER_MS);
    EXPECT_TRUE(ost().running(1) && ost().running(2));
    EXPECT_TRUE(sim::board().guestErrors.empty());
}

// The value returned must lie between two direct samples of the model, which shows it is the
// current count and not an old snapshot.
TEST_F(Ost, CounterZeroIsReadThroughItsLatch) {
    ost().clearCounters();
    const uint32_t before = ost().counter(0);
    const DWORD v = PXA_OST_ReadCounter(0);
    EXPECT_GE(v, before);
    EXPECT_LE(v, ost().counter(0));
    // One write requests the latch and one read collects it. The plain counter register at 0x28
    // must stay untouched.
    EXPECT_EQ(ost().writesAt[0xA4], 1u);
    EXPECT_EQ(ost().readsAt[0xA4], 1u);
    EXPECT_EQ(ost().readsAt.count(0x28), 0u);
    // Counters 1 and 2 go without the latch: their registers, 0x2C and 0x30, are read repeatedly,
    // hence at least two reads.
    for (DWORD n : {1u, 2u}) {
        ost().clearCounters();
        const uint32_t b = ost().counter(n);
        const DWORD c = PXA_OST_ReadCounter(n);
        EXPECT_GE(c, b);
        EXPECT_LE(c, ost().counter(n));
        EXPECT_GE(ost().readsAt[0x28 + 4 * n], 2u);  // until two reads agree
    }
    ost().clearCounters();
    // An index past the last counter gives 0 before any register is touched.
    EXPECT_EQ(PXA_OST_ReadCounter(3), 0u);
    EXPECT_EQ(ost().reads + ost().writes, 0u);
    EXPECT_EQ(PXA_OST_GetCounterAddr(), 0xBFD14028u);
}

// One delay length and the tick waits it must break into. For 1000 us that is three chunks of 828,
// then 232 us left: 232 x 3.25 - 3 = 751. For 1 us the formula would give 0, but the expected wait
// is 2.
struct DelayCase {
    const char* what;
    DWORD us;
    std::vector<DWORD> waits;  // counts of each tick wait, in order
};
class DelayUs : public Ost, public ::testing::WithParamInterface<DelayCase> {};

// 256-microsecond chunks of 828 counts, then the rest at 3.25 counts per microsecond less 3;
// a wait of fewer than 3 counts is the spin alone, a longer one also polls the counter.
TEST_P(DelayUs, WaitsInChunksAndPollsTheCounter) {
    const DelayCase& c = GetParam();
    auto& pmua = model<sim::Pmua>();
    pmua.clearCounters();
    ost().clearCounters();
    // Both samples are taken after the access counts are cleared and before the call, so the
    // checks below measure the delay alone.
    const uint32_t c0 = ost().counter(0);
    const uint64_t t0 = now();
    PXA_OST_DelayUs(c.us);
    const uint32_t elapsed = ost().counter(0) - c0;
    EXPECT_EQ(pmua.readsAt[0xC4], c.waits.size()) << "core-clock reads, one per wait";
    // `sum` is the nominal length and `polled` the part that the counter guarantees. For 257 us,
    // with waits of 828 and 2, `sum` is 830 but `polled` only 828, because the spin for the last 2
    // counts is not measured.
    uint32_t polled = 0, sum = 0;
    for (DWORD w : c.waits) {
        sum += w;
        polled += w >= 3 ? w : 0;
    }
    // Each wait reads the counter once at its start, so more reads than waits means that at least
    // one of them polled.
    const uint64_t reads = ost().readsAt[0x28];
    if (polled == 0) {
        EXPECT_EQ(reads, c.waits.size()) << "start reads only";
    } else {
        EXPECT_GT(reads, c.waits.size()) << "the counter is polled";
    }
    EXPECT_GE(elapsed, polled);
    // Four counts of slack per wait cover the overhead of starting it. For 1000 us the bounds are
    // 3235 and 3235 + 16 = 3251 counts.
    EXPECT_LE(elapsed, sum + 4 * c.waits.size());
    // A zero delay must return at once, taking no simulated time and touching no timer register.
    if (c.us == 0) {
        EXPECT_EQ(now(), t0);
        EXPECT_EQ(ost().reads + ost().writes, 0u);
    }
}

// The lengths sit on both sides of the two changes of behaviour: 1 and 2 us around the 3-count
// polling limit, 255 to 258 us around the chunk size.
INSTANTIATE_TEST_SUITE_P(Lengths, DelayUs,
                         ::testing::Values(DelayCase{"DelayOf0Us", 0, {}}, DelayCase{"DelayOf1Us", 1, {2}},
                                           DelayCase{"DelayOf2Us", 2, {3}}, DelayCase{"DelayOf3Us", 3, {6}},
                                           DelayCase{"DelayOf100Us", 100, {322}}, DelayCase{"DelayOf255Us", 255, {825}},
                                           DelayCase{"DelayOf256Us", 256, {828}},
                                           DelayCase{"DelayOf257Us", 257, {828, 2}},
                                           DelayCase{"DelayOf258Us", 258, {828, 3}},
                                           DelayCase{"DelayOf512Us", 512, {828, 828}},
                                           DelayCase{"DelayOf1000Us", 1000, {828, 828, 828, 751}}),
                         qtest::CaseName());

TEST_F(Ost, OneMicrosecondIsTheSpinAlone) {
    ost().clearCounters();
    const uint64_t t0 = now();
    PXA_OST_DelayUs(1);
    // The one read is the start value. With only 2 counts to wait, the loop that polls the counter
    // is not entered.
    EXPECT_EQ(ost().readsAt[0x28], 1u);
    // 96 core cycles per count at 312 MHz: (96 x 2 - 40) / 4 = 38 passes of 4 cycles.
    EXPECT_GE(now() - t0, 38u * 4u * 1000u / 312u);
    // The lower bound above comes to 487 ns. This one leaves room for the register accesses around
    // the spin.
    EXPECT_LT(now() - t0, 2000u);
}

TEST_F(Ost, DelayMsIsThatManyMillisecondWaits) {
    auto& pmua = model<sim::Pmua>();
    pmua.clearCounters();
    const uint32_t c0 = ost().counter(0);
    const uint64_t t0 = now();
    PXA_OST_DelayMs(3);
    // Each millisecond is split like a delay of 1000 us, into 828 + 828 + 828 + 751 = 3235 counts.
    EXPECT_EQ(pmua.readsAt[0xC4], 12u);  // four waits per millisecond
    const uint32_t elapsed = ost().counter(0) - c0;
    EXPECT_GE(elapsed, 3u * 3235u);
    // The slack is again 4 counts for each of the 12 waits, 48 in all.
    EXPECT_LE(elapsed, 3u * 3235u + 48u);
    EXPECT_GT(now() - t0, 2980000u);
    EXPECT_LT(now() - t0, 3010000u);
    ost().clearCounters();
    // A count of 0 must skip the loop, so the counter is not read.
    PXA_OST_DelayMs(0);
    EXPECT_EQ(ost().reads, 0u);
}

// The spin is scaled to the core clock, so halving the clock must not double the time. The 14
// passes still take at least 358 ns.
TEST_F(Ost, SlowerCoreSpinsFewerPasses) {
    model<sim::Pmua>().poke(0x0C, 1);  // 156 MHz: 48 cycles per count
    const uint64_t t0 = now();
    PXA_OST_DelayUs(1);  // spin of (48 x 2 - 40) / 4 = 14 passes
    EXPECT_GE(now() - t0, 14u * 4u * 1000u / 156u);
    const uint32_t c0 = ost().counter(0);
    // A polled wait is measured by the timer, whose rate does not follow the core divider, so the
    // 828 counts stay the same at the slower clock.
    PXA_OST_DelayUs(256);
    EXPECT_GE(ost().counter(0) - c0, 828u);
}

// The poll limit is a boot option, so the fixture replaces the boot step instead of changing the
// limit afterwards.
class StoppedCounter : public Ost {
    void boot() override {
        sim::BootOptions o;
        o.board.pollLimit = 2000;
        qtest::bootDefault(o);
    }
};

TEST_F(StoppedCounter, EndsTheRunThroughThePollGuard) {
    // Writing 0 to the enable register stops the three counters, so a polled wait can no longer
    // end by itself.
    setReg(0x84, 0);
    PXA_OST_DelayUs(1);  // the spin alone: returns
    // 10 us is 10 x 3.25 - 3 = 29 counts, enough to need polling. The simulator ends the run, and
    // the reason names the register being polled: the block's base plus 0x28.
    sim::BootResult r = sim::runToStop([] { PXA_OST_DelayUs(10); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Hang);
    EXPECT_EQ(r.reason, "hang at 0xd4014028");
}

// A bad match index and the source line its refusal must log.
struct IndexCase {
    const char* what;
    DWORD index;
    int line;
};
class TimerIndex : public Ost, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(TimerIndex, IsRefusedWithItsLine) {
    // Cleared so that the check below proves the index is refused before any register access.
    ost().clearCounters();
    EXPECT_EQ(PXA_OST_SetTimer(GetParam().index, 100), 0u);
    EXPECT_EQ(PXA_OST_SetTimerRelative(GetParam().index, 100), 0u);
    EXPECT_EQ(PXA_OST_DisableTimer(GetParam().index), 0u);
    EXPECT_EQ(ost().reads + ost().writes, 0u);
    const auto lines = kern::logLines();
    // The three calls must log the same text with the same source line, one line per call.
    ASSERT_EQ(lines.size(), 3u);
    const std::string want = soctest::errorLine(PXA_OST_SRC_K, GetParam().line,
                                                "[OSTLIB] PXA_OST_SetTimerinternal: match register index invalid");
    for (auto& l : lines) EXPECT_EQ(l, want);
    kern::clearLog();
    EXPECT_EQ(PXA_GetTimerMatchValue(GetParam().index, 1), 0u);
    EXPECT_EQ(ost().reads + ost().writes, 0u);
    // This function has its own pair of source lines: 241 goes with the cases refused at 95 above,
    // and 254 with those refused at 110.
    EXPECT_EQ(kern::logLines(),
              std::vector<std::string>{soctest::errorLine(PXA_OST_SRC_K, GetParam().line == 95 ? 241 : 254,
                                                          "[OSTLIB] PXA_GetTimerMatchValue: match register index invalid")});
}

// 9 is the first index past the nine matches, and 17 and 18 lie on either side of the change of
// refusal line. The two largest would be negative as signed numbers, and so would slip under a
// signed upper limit.
INSTANTIATE_TEST_SUITE_P(Indices, TimerIndex,
                         ::testing::Values(IndexCase{"Index9", 9, 110}, IndexCase{"Index17", 17, 110},
                                           IndexCase{"Index18", 18, 95}, IndexCase{"Index0xFFFFFFFF", 0xFFFFFFFF, 95},
                                           IndexCase{"Index0x80000000", 0x80000000, 95}),
                         qtest::CaseName());

TEST_F(Ost, SetTimerProgramsTheMatchAndItsEnable) {
    EXPECT_EQ(PXA_OST_SetTimer(4, 0x12345678), 1u);
    // Match registers start at 0x04 and lie 4 bytes apart: index 4 is at 0x04 + 4 x 4 = 0x14, and
    // index 7, used below, at 0x20.
    EXPECT_EQ(reg(0x14), 0x12345678u);
    // The enable registers start at 0x40, one per timer, so timer 1 has 0x44; its match 1 is bit
    // value 2.
    EXPECT_EQ(reg(0x44) & 2, 2u);
    const DWORD match = reg(0x20);
    EXPECT_EQ(PXA_OST_SetTimerRelative(7, 1000), 2u);
    // The counter moves on between the set-up and this sample, so slightly less than 1000 counts
    // remain. The unsigned subtraction stays correct if the match lies past the wrap.
    const uint32_t ahead = reg(0x20) - ost().counter(2);
    EXPECT_GT(ahead, 990u);
    EXPECT_LE(ahead, 1000u);
    EXPECT_NE(reg(0x20), match);
    EXPECT_FALSE(sim::board().irqLine(15));
    runCounts(1000);
    EXPECT_EQ(ost().status(2), 2u);
    EXPECT_TRUE(sim::board().irqLine(15));
    // A nonzero second argument acknowledges the match as it is read, so the interrupt line drops
    // and the next call gives 0.
    EXPECT_EQ(PXA_GetTimerMatchValue(7, 1), 1u);
    EXPECT_FALSE(sim::board().irqLine(15));
    EXPECT_EQ(PXA_GetTimerMatchValue(7, 1), 0u);
    const DWORD m7 = reg(0x20);
    EXPECT_EQ(PXA_OST_DisableTimer(7), 2u);
    EXPECT_EQ(reg(0x48) & 2, 0u);
    // Disabling only removes the interrupt enable; the match value stays in its register.
    EXPECT_EQ(reg(0x20), m7);
    EXPECT_EQ(PXA_OST_ReadMatch(7), m7);
}

// One match, whether it is pending beforehand, the clear argument, and the expected return value
// and status afterwards.
struct PendingCase {
    const char* what;
    DWORD index, clear;
    bool pending;
    DWORD result;
    bool pendingAfter;
};
class MatchValue : public Ost, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(MatchValue, ReadsAndOptionallyClears) {
    const PendingCase& c = GetParam();
    const DWORD timer = c.index / 3, bit = 1u << (c.index % 3);
    // The match is set 20 counts ahead and the counters run for 30, so it has fired in every case.
    // The not-pending cases then clear its status bit by hand.
    PXA_OST_SetTimerRelative(c.index, 20);
    runCounts(30);
    if (!c.pending) setReg(0x74 + 4 * timer, bit);
    EXPECT_EQ(PXA_GetTimerMatchValue(c.index, c.clear), c.result);
    EXPECT_EQ((ost().status(timer) & bit) != 0, c.pendingAfter);
}

// Index 8 is timer 2, bit value 4. The last case passes 7 to show that the clear argument is a
// flag, not a mask.
INSTANTIATE_TEST_SUITE_P(Cases, MatchValue,
                         ::testing::Values(PendingCase{"Match0PendingCleared", 0, 1, true, 1, false},
                                           PendingCase{"Match0NotPending", 0, 1, false, 0, false},
                                           PendingCase{"Match0PendingKept", 0, 0, true, 1, true},
                                           PendingCase{"Match8PendingCleared", 8, 1, true, 1, false},
                                           PendingCase{"Match5NotPendingNotCleared", 5, 0, false, 0, false},
                                           PendingCase{"Match3ClearFlag7", 3, 7, true, 1, false}),
                         qtest::CaseName());

// Both indices belong to timer 1: 5 is bit value 4 and 3 is bit value 1. Enabling both gives 5,
// and removing the first leaves 1, so the neighbouring bit survives each change.
TEST_F(Ost, MatchInterruptEnableTouchesOneBit) {
    setReg(0x44, 0);
    PXA_OST_EnableMatchIntr(5);
    EXPECT_EQ(reg(0x44), 4u);
    PXA_OST_EnableMatchIntr(3);
    EXPECT_EQ(reg(0x44), 5u);
    PXA_OST_DisableMatchIntr(5);
    EXPECT_EQ(reg(0x44), 1u);
    ost().clearCounters();
    for (DWORD bad : {9u, 0xFFFFFFFFu, 0x80000000u}) {
        PXA_OST_EnableMatchIntr(bad);
        PXA_OST_DisableMatchIntr(bad);
    }
    EXPECT_EQ(ost().reads + ost().writes, 0u);
    EXPECT_EQ(PXA_OST_ReadMatch(9), 0u);
    EXPECT_EQ(PXA_OST_ReadMatch(0xFFFFFFFF), 0u);
    EXPECT_EQ(ost().reads, 0u);
}

// Register values for the clock source, the divider and PLL2, with the core frequency in Hz they
// must give.
struct ClockCase {
    const char* what;
    uint32_t fccr, divider, pll2;
    DWORD hz;
};
class ApClock : public Ost, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ApClock, FollowsTheSourceAndDivider) {
    auto& pmua = model<sim::Pmua>();
    // The values are placed straight into the models, so the clock function is tested on settings
    // the boot does not make.
    pmua.poke(0xC4, GetParam().fccr);
    pmua.poke(0x0C, GetParam().divider);
    model<sim::Pmum>().reportPll2(GetParam().pll2);
    EXPECT_EQ(PXA_GetAPClock(), GetParam().hz);
}

// Packs a PLL2 setting: `f` from bit 14 and `n` from bit 23, so `f` must stay below 512 to keep
// out of `n`.
constexpr uint32_t pll2(uint32_t f, uint32_t n) { return (n << 23) | (f << 14); }

// The divider field holds the divisor less one: 7 turns 26 MHz into 3.25 MHz. For PLL2 the result
// is 26 MHz x `f`, divided by 1, 3, 2 or 5 for `n` 0 to 3. With `f` = 200 the product
// 5,200,000,000 wraps at 32 bits to 905,032,704.
INSTANTIATE_TEST_SUITE_P(
    Sources, ApClock,
    ::testing::Values(ClockCase{"Source0", 0, 0, 0, 312000000}, ClockCase{"Source0Halved", 0, 1, 0, 156000000},
                      ClockCase{"Source1Halved", 0x4, 1, 0, 312000000}, ClockCase{"Source1", 0x4, 0, 0, 624000000},
                      ClockCase{"Source3", 0xC, 0, 0, 26000000}, ClockCase{"Source3DividedBy8", 0xC, 7, 0, 3250000},
                      ClockCase{"OnlyTheFieldBitsCount", 0xFFFFFFF3, 0xFFFFFFF8, 0, 312000000},  // bits 3..2 and 2..0
                      ClockCase{"Pll2N0", 0x8, 0, pll2(30, 0), 780000000},
                      ClockCase{"Pll2N1", 0x8, 0, pll2(30, 1), 260000000},
                      ClockCase{"Pll2N2", 0x8, 0, pll2(30, 2), 390000000},
                      ClockCase{"Pll2N3", 0x8, 0, pll2(30, 3), 156000000},
                      ClockCase{"Pll2ProductIn32Bits", 0x8, 0, pll2(200, 0), 905032704},
                      ClockCase{"Pll2IgnoresTheDivider", 0x8, 5, pll2(30, 0), 780000000}),
    qtest::CaseName());

// A timeout in microseconds and the length in counts and flags its record must hold.
struct TimeoutCase {
    const char* what;
    DWORD us, length, flags;
};
class TimeoutStart : public Ost, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutStart, ComputesTheLengthWithoutOverflow) {
    // The record starts with junk, so the test sees whether `flags` is reset and, for a timeout
    // that is too long, that `length` is not written.
    PXA_OST_TIMEOUT t{0, 0xAAAAAAAA, 0xFF};
    const uint32_t before = ost().counter(0);
    PXA_OST_TimeoutStart(&t, GetParam().us);
    EXPECT_GE(t.start, before);
    EXPECT_LE(t.start, ost().counter(0));
    EXPECT_EQ(t.length, GetParam().length);
    EXPECT_EQ(t.flags, GetParam().flags);
}

// The length is us x 13 / 4, rounded down: 3 us gives 39 / 4 = 9. The longest, 0x4EC4EC4E, gives
// 0xFFFFFFFD; one microsecond more would need over 32 bits and sets flag 1 instead.
INSTANTIATE_TEST_SUITE_P(Lengths, TimeoutStart,
                         ::testing::Values(TimeoutCase{"TimeoutOf0Us", 0, 0, 0}, TimeoutCase{"TimeoutOf1Us", 1, 3, 0},
                                           TimeoutCase{"TimeoutOf3Us", 3, 9, 0}, TimeoutCase{"TimeoutOf4Us", 4, 13, 0},
                                           TimeoutCase{"TimeoutOf1000Us", 1000, 3250, 0},
                                           TimeoutCase{"TimeoutOf1000000Us", 1000000, 3250000, 0},
                                           TimeoutCase{"LongestTimeout", 0x4EC4EC4E, 0xFFFFFFFD, 0},
                                           TimeoutCase{"OneUsTooLong", 0x4EC4EC4F, 0xAAAAAAAA, 1},  // length left alone
                                           TimeoutCase{"AllOnesTooLong", 0xFFFFFFFF, 0xAAAAAAAA, 1}),
                         qtest::CaseName());

TEST_F(Ost, TimeoutExpiresWithCounterZero) {
    PXA_OST_TIMEOUT t{};
    PXA_OST_TimeoutStart(&t, 100);
    EXPECT_EQ(PXA_OST_TimeoutExpired(&t, 0), 0u);
    // Had the 1000 us wait been made, the 100 us timeout would have expired and the result would
    // be 1.
    EXPECT_EQ(PXA_OST_TimeoutExpired(&t, 1000), 0u);  // 1000 us and more: no wait first
    runCounts(325);
    EXPECT_EQ(PXA_OST_TimeoutExpired(&t, 0), 1u);
    // A short wait is made before the check.
    PXA_OST_TimeoutStart(&t, 900);
    // The first call waits to about 500 us of the 900 and finds time left; the second waits to
    // about 1000 us and finds it expired.
    EXPECT_EQ(PXA_OST_TimeoutExpired(&t, 500), 0u);
    EXPECT_EQ(PXA_OST_TimeoutExpired(&t, 500), 1u);
    // A timeout too long to represent is not treated as a short one: it is still running 2 s
    // later.
    PXA_OST_TimeoutStart(&t, 0xFFFFFFFF);
    hal::spin(2000000000u);
    EXPECT_EQ(PXA_OST_TimeoutExpired(&t, 0), 0u);
}

// The elapsed counts are kept across polls: a timeout expires at the first poll past its
// length whatever the length, as long as polls come less than 2^32 counts apart.
TEST_F(Ost, TheLongestTimeoutExpiresAtTheFirstPollPastItsLength) {
    qtest::allowVirtualTime(3000);  // polls 100 s apart past 1321.5 s, then 1000 s more
    PXA_OST_TIMEOUT t{};
    PXA_OST_TimeoutStart(&t, PXA_OST_TIMEOUT_MAX_US);  // 0xFFFFFFFD counts, 1321.5 s
    unsigned polls = 0;
    // The limit of 30 polls ends the loop if the timeout is missed, so the test fails instead of
    // hanging.
    while (!PXA_OST_TimeoutExpired(&t, 0) && polls < 30) {
        sim::board().clock.advance(100000000000ull);  // a poll every 100 s
        ++polls;
    }
    // 13 polls make 4,225,000,000 counts, below 0xFFFFFFFD, and 14 make 4,550,000,000. By then the
    // 32-bit counter has wrapped, and a plain difference from the start would show only
    // 255,032,704.
    EXPECT_EQ(polls, 14u) << "1300 s is short of the length, 1400 s past it";
    EXPECT_EQ(PXA_OST_TimeoutExpired(&t, 0), 1u) << "and it stays expired";
    // Another 1000 s is 3,250,000,000 counts, less than one wrap. An expired timeout must not come
    // back to life as the counter moves on.
    sim::board().clock.advance(1000000000000ull);
    EXPECT_EQ(PXA_OST_TimeoutExpired(&t, 0), 1u);
}

TEST_F(Ost, TimeoutsExpireNeitherEarlyNorLateAtRandomPolls) {
    qtest::allowVirtualTime(100000);  // forty timeouts of up to 1321.5 s, polls up to 900 s apart
    // The fixed seed repeats the same timeouts and polls on every run.
    std::mt19937 rng(7);
    for (unsigned round = 0; round < 40; ++round) {
        // Every third round stays within 1000 us of the maximum, where a 32-bit error is most
        // likely to show; the others spread over the whole range.
        const DWORD us = round % 3 == 0 ? PXA_OST_TIMEOUT_MAX_US - rng() % 1000 : rng() % PXA_OST_TIMEOUT_MAX_US;
        PXA_OST_TIMEOUT t{};
        // Reference count worked out from the 64-bit clock, so it does not wrap with the timer
        // under test.
        auto counts = [] { return sim::board().clock.now() * 13 / 4000; };  // 3.25 per microsecond
        const uint64_t from = counts();
        PXA_OST_TimeoutStart(&t, us);
        const uint64_t length = (uint64_t(us) * 13) >> 2;
        for (;;) {
            // Polls up to 900 s apart.
            sim::board().clock.advance(uint64_t(rng() % 900000) * 1000000ull + rng() % 1000000);
            // The call itself takes time, so it is bracketed. An expiry is checked against the
            // later sample and a missed one against the earlier, each with 20 counts of tolerance.
            const uint64_t before = counts() - from;
            const DWORD expired = PXA_OST_TimeoutExpired(&t, 0);
            const uint64_t after = counts() - from;
            if (expired) {
                ASSERT_GE(after + 20, length) << "round " << round << " expired early";
                break;
            }
            ASSERT_LT(before, length + 20) << "round " << round << " missed its expiry";
        }
    }
}

TEST_F(Ost, TimeoutOnAnUnreadableRecord) {
    auto* bad = reinterpret_cast<PXA_OST_TIMEOUT*>(0x100);
    PXA_OST_TimeoutStart(bad, 10);
    // An unreadable record counts as expired, so a loop that waits for expiry ends instead of
    // running forever.
    EXPECT_EQ(PXA_OST_TimeoutExpired(bad, 0), 1u);
    const std::string want = soctest::errorLine(PXA_OST_SRC, 186, "[OSTLIB] ptimer pointer access violation");
    EXPECT_EQ(kern::logLines(), (std::vector<std::string>{want, want}));
}

// A register the wait routines poll: it shows `value` from the `readyAt`-th read on.
DWORD g_calls, g_readyAt, g_value;
// Gives 0 until the chosen call, then `g_value`. The call count is global, so each test resets it
// before use.
DWORD fakeRegister() { return ++g_calls >= g_readyAt ? g_value : 0; }
BOOL fakeReady() { return ++g_calls >= g_readyAt; }

// Mode, expected bits, mask and register value for one wait, the call at which the value appears,
// and the result; a result of 0 means the wait timed out.
struct WaitCase {
    const char* what;
    DWORD mode, expected, mask, value, readyAt, result;
};
class WaitRegValue : public Ost, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitRegValue, ReturnsOnTheConditionOrAfterTheTimeout) {
    const WaitCase& c = GetParam();
    g_calls = 0;
    g_readyAt = c.readyAt;
    g_value = c.value;
    const uint64_t t0 = now();
    EXPECT_EQ(PXA_OST_WaitRegValue(fakeRegister, c.expected, c.mask, c.mode, 200), c.result);
    if (c.result == 0) {
        // The timeout is 200 us, so a failed wait must last at least 200,000 ns.
        EXPECT_GE(now() - t0, 200000u);
    } else {
        // The wait must stop at the first read that meets the condition, with no further call.
        EXPECT_EQ(g_calls, c.readyAt);
    }
}

// Mode 0 returns the expected bits that are set: 0x6 & 0x4 = 0x4. Mode 1 compares under the mask
// and returns the mask: 0xD & 0x7 = 0x5 is equal, so the result is 0x7.
INSTANTIATE_TEST_SUITE_P(Modes, WaitRegValue,
                         ::testing::Values(WaitCase{"AnyExpectedBit", 0, 0x4, 0xF, 0x6, 3, 0x4},
                                           WaitCase{"NoExpectedBitTimesOut", 0, 0x8, 0x8, 0x7, 1, 0},
                                           WaitCase{"EqualUnderTheMask", 1, 0x5, 0x7, 0xD, 4, 0x7},
                                           WaitCase{"NeverEqualTimesOut", 1, 0x5, 0x7, 0x6, 1, 0}),
                         qtest::CaseName());

TEST_F(Ost, WaitReadyPollsUntilReadyOrTimeout) {
    g_calls = 0;
    g_readyAt = 5;
    EXPECT_EQ(PXA_OST_WaitReady(fakeReady, 1000), 1u);
    EXPECT_EQ(g_calls, 5u);
    g_calls = 0;
    // A call number that is not reached within the timeout, so the wait must end by time, at most
    // 10 us late.
    g_readyAt = 0xFFFFFFFF;
    const uint64_t t0 = now();
    EXPECT_EQ(PXA_OST_WaitReady(fakeReady, 300), 0u);
    EXPECT_GE(now() - t0, 300000u);
    EXPECT_LT(now() - t0, 310000u);
    kern::clearLog();
    // A null callback is refused with 0 and a log line of its own, for each of the two wait
    // functions.
    EXPECT_EQ(PXA_OST_WaitReady(nullptr, 10), 0u);
    EXPECT_NE(soctest::lineEndingWith("[OSTLIB] invocation pfnIsReady violation"), "");
    EXPECT_EQ(PXA_OST_WaitRegValue(nullptr, 1, 1, 0, 10), 0u);
    EXPECT_EQ(soctest::lineEndingWith("[OSTLIB] invocation pfnGetRegValue violation"),
              soctest::errorLine(PXA_OST_SRC, 238, "[OSTLIB] invocation pfnGetRegValue violation"));
}

TEST_F(Ost, SaveCopiesTheBlockAndDumpNamesEveryRegister) {
    // The block's watchdog registers answer only with the watchdog's clock routed.
    sim::board().busWrite(0xD4050200, 3, 4);
    // Each of the nine match registers gets a different value, so a word saved or dumped in the
    // wrong place shows up.
    for (DWORD i = 0; i < 9; ++i) setReg(4 + 4 * i, 0x1000 + i);
    std::vector<DWORD> buf(PXA_OST_REG_COUNT, 0xEEEEEEEE);
    EXPECT_TRUE(PXA_OST_SaveRegs(5, buf.data()));
    EXPECT_EQ(buf[0], 0x44u);
    for (DWORD i = 0; i < 9; ++i) EXPECT_EQ(buf[1 + i], 0x1000 + i);
    // A register's place in the buffer is its offset divided by 4. The 7 here is the enable
    // register with the three counters running.
    EXPECT_EQ(buf[0x84 / 4], 7u);
    EXPECT_FALSE(PXA_OST_SaveRegs(0, reinterpret_cast<DWORD*>(0x100)));
    EXPECT_EQ(kern::logLines(), std::vector<std::string>{soctest::errorLine(
                                    PXA_OST_SRC_K, 34, "[OSTLIB] Save buffer memory access violation")});
    kern::clearLog();
    PXA_OST_DumpRegs(7);
    auto lines = kern::logLines();
    ASSERT_EQ(lines.size(), 46u);
    EXPECT_EQ(lines[0], " ***************   ostimer Unit 7 ***************");
    EXPECT_EQ(lines[1], " * [0x00000044] => tmr_ccr");
    EXPECT_EQ(lines[2], " * [0x00001000] => tmr_t0_m0");
    EXPECT_EQ(lines[1 + 0x84 / 4], " * [0x00000007] => tmr_cer");
    // Only the name at the end of the line is compared, not the value.
    EXPECT_EQ(lines[44].substr(lines[44].size() - 9), "tmr_cvwr2");
    EXPECT_EQ(lines[45], " *************************************************");
}

TEST_F(Ost, PreloadRestartsOneCounterFromItsValue) {
    const uint32_t c0 = ost().counter(0);
    PXA_OST_SetPreload(1, 0x10000);
    const uint32_t c1 = ost().counter(1);
    // The preload restarts counter 1 alone, so it must be at or a little past its new value while
    // counter 0 goes on from where it was.
    EXPECT_GE(c1, 0x10000u);
    EXPECT_LT(c1, 0x10000u + 1000u);  // a hundred 1-us waits after the restart
    EXPECT_GT(ost().counter(0) - c0, 400u);  // two hundred 1-us waits in all, counter 0 kept running
    EXPECT_EQ(reg(0x84), 7u);
    PXA_OST_SetPreload(0, 0x500);
    // Counter 0 is within 10 counts of its new start, so no long run of waits follows its restart.
    // The unsigned difference also fails if the counter is below 0x500.
    EXPECT_LT(ost().counter(0) - 0x500, 10u);
    ost().clearCounters();
    PXA_OST_SetPreload(3, 0x500);
    EXPECT_EQ(ost().writes, 0u);
}

}  // namespace
