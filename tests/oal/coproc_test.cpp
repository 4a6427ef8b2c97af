#include "common/image_test.h"
#include "hal/hal.h"
#include "oal/coproc.h"
#include "oal/xscdbg.h"
#include "oal_ioctl.h"
#include "sim/models/trace_unit.h"

namespace {

// Two kernel threads with their own 0x9C-byte areas; thread ids 0x10 and 0x20.
class CoProc : public ::testing::Test {
protected:
    void SetUp() override { qtest::bootDefault(); }
    alignas(4) BYTE a[WMMX_CONTEXT_SIZE] = {};
    alignas(4) BYTE b[WMMX_CONTEXT_SIZE] = {};
    void run(DWORD thread, uint64_t value) {  // thread runs and uses wR0
        kern::setCurrentThread(thread);
        hal::wmmxWriteDataN(0, value);
    }
    uint64_t wr0() { return sim::board().cpu.wr[0]; }
    static bool tracing() { return (qtest::model<sim::TraceUnit>().dcsr() & XSCDBG_DCSR_TRACE) != 0; }
    static void startCapture() {
        BYTE req[12] = {};
        req[8] = 1;
        DWORD returned = 0;
        ASSERT_TRUE(OALIoCtlXscDbg(IOCTL_XSCDBG_CONTROL, req, sizeof req, nullptr, 0, &returned));
    }
};

TEST_F(CoProc, InitClearsTheArea) {
    std::memset(a, 0xFF, sizeof a);
    OEMCoProcInit(a);
    for (BYTE x : a) EXPECT_EQ(x, 0);
}

TEST_F(CoProc, UnwatchedThreadsUseTheirOwnAreas) {
    run(0x10, 0xAAAA);
    OEMCoProcSave(a);
    run(0x20, 0xBBBB);
    OEMCoProcSave(b);
    OEMCoProcRestore(a);
    EXPECT_EQ(wr0(), 0xAAAAu);
    OEMCoProcRestore(b);
    EXPECT_EQ(wr0(), 0xBBBBu);
    EXPECT_EQ(OALCoProcSaveArea.owner, nullptr);
}

TEST_F(CoProc, WatchedThreadLivesInThePrivateArea) {
    startCapture();
    g_TraceWatchedThread = 0x10;
    run(0x10, 0xAAAA);
    XSCDBG_TraceEnable();  // the thread runs traced
    OEMCoProcSave(a);
    EXPECT_EQ(OALCoProcSaveArea.owner, a);
    EXPECT_EQ(OALCoProcSaveArea.thread, 0x10u);
    EXPECT_FALSE(tracing());  // switched out: the trace stops
    run(0x20, 0xBBBB);
    OEMCoProcRestore(a);
    EXPECT_EQ(wr0(), 0xAAAAu);
    EXPECT_TRUE(tracing());  // watched thread is back: trace restarts
}

TEST_F(CoProc, UnwatchedRestoreClearsTheOwnerAndKeepsTheContext) {
    g_TraceWatchedThread = 0x10;
    run(0x10, 0xAAAA);
    OEMCoProcSave(a);
    g_TraceWatchedThread = 0xFFFFFFFF;
    OEMCoProcRestore(a);
    EXPECT_EQ(OALCoProcSaveArea.owner, nullptr);
    // The thread does not touch the coprocessor before its next switch: its own area must
    // still hold its registers.
    kern::setCurrentThread(0x10);
    OEMCoProcSave(a);
    sim::board().cpu.wr[0] = 0;
    OEMCoProcRestore(a);
    EXPECT_EQ(wr0(), 0xAAAAu);
}

TEST_F(CoProc, ChangingTheWatchedThreadLosesNoRegisters) {
    g_TraceWatchedThread = 0x10;
    run(0x10, 0xAAAA);
    OEMCoProcSave(a);  // thread 0x10's registers go to the private area
    g_TraceWatchedThread = 0x20;
    run(0x20, 0xBBBB);
    OEMCoProcSave(b);  // the private area changes hands
    EXPECT_EQ(OALCoProcSaveArea.owner, b);
    OEMCoProcRestore(a);  // thread 0x10 comes back through its own area
    EXPECT_EQ(wr0(), 0xAAAAu);
    OEMCoProcRestore(b);
    EXPECT_EQ(wr0(), 0xBBBBu);
}

}  // namespace
