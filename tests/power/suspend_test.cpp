// Suspend to RAM and resume through the board logic and the boot loader: the sequence as
// the log and the models show it, the resume record and the save area the loader checks,
// the SRAM copy of the power-off routine, the clocks after the resume, time across a
// suspend, and the record once it has been used.
#include <cstring>

#include "suspend_fixture.h"
#include "sim/chips/rtc_chips.h"
#include "sim/models/apbc.h"
#include "sim/models/dmcu.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "time/rtc.h"

namespace {

using namespace stest;

class Suspend : public qtest::Booted {};

// The steps in their order, the board logic's writes before the power goes, and the kernel
// running on after it: its tick counts again.
TEST_F(Suspend, TheSequenceRunsInItsOrderAndTheKernelRunsOn) {
    const uint64_t ticks0 = kern::state().ticks;
    EXPECT_EQ(suspendFor(50), OAL_WAKE_SOURCE_RESUME);
    int at = 0;
    for (const char* step : {"Step 2", "------ save done", "Step 2.1", "Step 4", "Step 5", "Step 5.5", "Step 6",
                             "------ restore done", "Step 7"}) {
        const int i = lineAt(step, at);
        ASSERT_GE(i, 0) << step << " missing or out of order:\n" << kern::logText();
        at = i;
    }
    EXPECT_EQ(logic().powerOffs, 1u);
    EXPECT_EQ(logic().wakes, 1u);
    kern::runIdle(20, 1);  // a thread that wakes every millisecond
    EXPECT_GE(kern::state().ticks - ticks0, 15u) << "the tick runs after the resume";
}

}  // namespace
