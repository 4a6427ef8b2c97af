// Clock and reset gating: a unit whose APB clock is off, or that is held in reset, does not
// work, and putting it into reset clears its registers.
#include <gtest/gtest.h>

#include "common/image_test.h"
#include "sim/models/apbc.h"
#include "sim/models/ost.h"

namespace {

constexpr uint32_t kTimerClock = sim::Apbc::kBase + 4 * sim::Ost::kApbcUnit;

TEST(Gating, ATimerUnitHeldInResetGivesNoTick) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    auto& ost = *b.find<sim::Ost>();
    const kern::RunSummary before = kern::runIdle(20, 1);
    ASSERT_GE(before.ticks, 19u) << "the tick runs on the booted board";
    b.busWrite(kTimerClock, 0x4, 4);  // the unit into reset, clocks off
    EXPECT_FALSE(ost.running(0)) << "the reset stopped the counters";
    EXPECT_EQ(b.busRead(sim::Ost::kBase + 0x28, 4), 0u) << "an unclocked unit answers nothing";
    const kern::RunSummary held = kern::runIdle(20, 1);
    EXPECT_EQ(held.ticks, 0u);
    b.busWrite(kTimerClock, 0x33, 4);  // clocks back: the registers start from reset
    EXPECT_EQ(b.busRead(sim::Ost::kBase + 0x84, 4), 0u) << "the count enables were cleared";
    EXPECT_EQ(kern::runIdle(20, 1).ticks, 0u);
}

TEST(Gating, AStoppedClockFreezesTheCountersAndTheyGoOnAfter) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    auto& ost = *b.find<sim::Ost>();
    b.busWrite(kTimerClock, 0x30, 4);  // both clocks off, out of reset
    const uint32_t frozen = ost.counter(1);
    b.clock.advance(1000000);
    EXPECT_EQ(ost.counter(1), frozen);
    b.busWrite(kTimerClock, 0x33, 4);
    b.clock.advance(1000000);
    EXPECT_EQ(ost.counter(1) - frozen, 3250u) << "1 ms at 3.25 MHz once the clock runs again";
    EXPECT_TRUE(ost.running(1));
}

}  // namespace
