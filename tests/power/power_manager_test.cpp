// The runner's power manager: it releases the boot-time hold through the IPM IOCTL and the
// shared readiness page, and counts the operating-point changes of the run.
#include "power_fixture.h"

#include "harness/power_manager.h"

namespace {

using ptest::Args;

// OP 1..4 booted at 3: the release lets the system fall to 1.
class PowerManager : public ptest::Power {
protected:
    Args args() const override { return Args{0x33, 3, 1, 4}; }
};

TEST_F(PowerManager, ReleasingTheBootHoldLetsTheIdleKernelGoLow) {
    EXPECT_EQ(IPM_DFM_GetIdleLPM(), 0u);
    ASSERT_TRUE(sim::releaseBootHold());
    EXPECT_EQ(ipm().dwCurrentOP, 1u);
    const DWORD bit = 1u << (ipm().bootInitClientID - IPM_CLIENT_BASE);
    EXPECT_EQ(shared()[2] & bit, bit);            // mode 0x33 allows LPM 2 only
    EXPECT_EQ((shared()[0] | shared()[1]) & bit, 0u);
    EXPECT_EQ(IPM_DFM_GetIdleLPM(), 3u);
}

// A long run keeps only the newest part of the kernel's log: changes it has dropped still
// count, and the count never goes back.
TEST_F(PowerManager, CountsChangesTheLogNoLongerHolds) {
    ASSERT_TRUE(sim::releaseBootHold());
    const sim::PowerCounts c0 = sim::powerCounts();
    EXPECT_EQ(c0.opChanges, 1u);  // 3 -> 1
    kern::clearLog();              // what the bounded log does to old lines
    IPM_K_ChangeOP(2);
    const sim::PowerCounts c1 = sim::powerCounts();
    EXPECT_EQ(c1.opChanges - c0.opChanges, 1u);
    EXPECT_GT(c1.fcsRuns, c0.fcsRuns);
}

}  // namespace
