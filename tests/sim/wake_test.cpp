// Waits for interrupt in a PMU-managed low-power mode end only at an enabled wake event: the
// wake-source enables of the main power unit decide which pending line wakes the core.
#include <gtest/gtest.h>

#include "common/image_test.h"
#include "sim/models/apbc.h"
#include "sim/models/icu.h"
#include "sim/models/ost.h"
#include "sim/models/pmum.h"

namespace {

constexpr uint32_t kOst = sim::Ost::kBase, kIcu = sim::Icu::kBase, kPmum = sim::Pmum::kBase;
constexpr uint32_t kTimerPort = 1u << 4, kTimer0 = 1u << 8, kTimer2 = 1u << 10;
constexpr uint64_t kMs = 1000000;

// A board without an image: timer 0 matches 1 ms from now, timer 2 5 ms from now, both
// interrupting the application processor.
class LowPowerWait : public ::testing::Test {
protected:
    void SetUp() override {
        b = &sim::freshBoard();
        w(sim::Apbc::kBase + 4 * sim::Ost::kApbcUnit, 0x33);
        w(kOst + 0x84, 7);
        w(kOst + 0x04, 3250);          // timer 0, match 0
        w(kOst + 0x20, 5 * 3250);      // timer 2, match 1
        w(kOst + 0x40, 1);
        w(kOst + 0x48, 2);
        w(kIcu + 4 * 13, 0x51);
        w(kIcu + 4 * 15, 0x51);
        start = b->clock.now();
    }
    void w(uint32_t pa, uint32_t v) { b->busWrite(pa, v, 4); }
    uint64_t wakeAfter(uint32_t apcr, uint32_t awucrm) {
        w(kPmum + sim::Pmum::APCR, apcr);
        w(kPmum + sim::Pmum::AWUCRM, awucrm);
        b->waitForInterrupt();
        return b->lastWakeNs - start;
    }
    sim::Pmum& pmum() { return *b->find<sim::Pmum>(); }
    sim::Board* b = nullptr;
    uint64_t start = 0;
};

struct WaitCase {
    const char* what;
    uint32_t apcr, awucrm;
    uint64_t wakeMs;
};

class LowPowerWake : public LowPowerWait, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(LowPowerWake, EndsAtTheFirstEnabledSource) {
    const WaitCase& c = GetParam();
    const uint64_t t = wakeAfter(c.apcr, c.awucrm);
    EXPECT_GE(t, c.wakeMs * kMs - kMs / 100) << c.what;
    EXPECT_LE(t, c.wakeMs * kMs + kMs / 100) << c.what;
    EXPECT_EQ(pmum().wakesRefused != 0, c.wakeMs == 5) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LowPowerWake,
    ::testing::Values(WaitCase{"plain wait: any interrupt", 0, 0, 1},
                      WaitCase{"timer 0 enabled", 0x80000000, kTimerPort | kTimer0 | kTimer2, 1},
                      WaitCase{"only timer 2 enabled", 0x80000000, kTimerPort | kTimer2, 5}),
    qtest::CaseName{});

class NoWake : public LowPowerWait, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(NoWake, LeavesTheCoreAsleepForGood) {
    const WaitCase& c = GetParam();
    try {
        wakeAfter(c.apcr, c.awucrm);
        ADD_FAILURE() << c.what << ": the core woke";
    } catch (const sim::Stop& s) {
        EXPECT_EQ(s.kind, sim::Stop::Kind::Hang);
        EXPECT_STREQ(s.what(), "hang in a low-power wait: no wake source is enabled");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWake,
    ::testing::Values(WaitCase{"nothing enabled", 0x80000000, 0, 0},
                      WaitCase{"events without their port", 0x80000000, kTimer0 | kTimer2, 0},
                      WaitCase{"the port disabled in apcr", 0x80000000 | 1u << 18, kTimerPort | kTimer0 | kTimer2, 0}),
    qtest::CaseName{});

TEST_F(LowPowerWait, TheWakeLatchesItsEventsAndPorts) {
    wakeAfter(0x80000000, kTimerPort | kTimer2);
    // Both timers' lines are high by then: their events and port are latched, enabled or not.
    EXPECT_EQ(pmum().peek(sim::Pmum::AWUCRS), kTimerPort | kTimer0 | kTimer2);
}

}  // namespace
