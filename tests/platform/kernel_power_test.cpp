// The kernel stand-in's power and profiling side: its power-off through the board's
// OEMGLOBAL entry with the scheduler stopped, and its profiler start and stop.
#include "common/image_test.h"
#include "sim/models/cpld.h"

namespace {

// The kernel calls OEMPowerOff with interrupts off, asks the wake source when it returns
// and runs on with interrupts as they were.
TEST(KernelPower, PowerOffStopsTheSchedulerAndAsksTheWakeSource) {
    qtest::bootDefault();
    sim::BoardLogic& logic = *sim::machine().part<sim::BoardLogic>();
    logic.scheduleEdge(sim::BoardLogic::Input::Gpio116, sim::machine().clock.now() + 20000000);
    INTERRUPTS_ENABLE(TRUE);
    bool irqsOffInside = false;
    kern::config().onPrint = [&](const std::string& text) {
        if (text == "Step 2\r\n") irqsOffInside = !sim::board().cpu.irqEnabled();
    };
    EXPECT_EQ(kern::powerOff(), 0x403u);
    EXPECT_TRUE(irqsOffInside);
    EXPECT_TRUE(sim::board().cpu.irqEnabled()) << "interrupts as they were";
    EXPECT_EQ(kern::state().powerOffs, 1u);
    EXPECT_EQ(kern::state().wakeSource, 0x403u);
    kern::config().onPrint = nullptr;
}

// The profiler's samples: one per interval while it runs, none after its stop.
TEST(KernelPower, TheProfilerSamplesBetweenItsStartAndStop) {
    qtest::bootDefault();
    kern::profilerStart(1000);
    kern::runIdle(20, 1);
    const uint64_t hits = kern::state().profilerHitCount;
    EXPECT_GE(hits, 15u);
    kern::profilerStop();
    kern::runIdle(20, 1);
    EXPECT_EQ(kern::state().profilerHitCount, hits);
    EXPECT_EQ(kern::state().profilerStarts, 1u);
    EXPECT_EQ(kern::state().profilerStops, 1u);
}

}  // namespace
