// The trace extension end to end on the simulated core: the watched thread switched in and
// out by the kernel's coprocessor hooks, the trace unit filling as the thread runs, the
// buffer-full debug exception through the kernel's data-abort vector into the record ring,
// and the read-out through the IOCTLs.
#include <random>

#include "periph/trace_fixture.h"

namespace {

using tracetest::addr;
using tracetest::Trace;
using iotest::Result;
using iotest::io;

constexpr uint32_t kUserTarget = 0x00012000;
constexpr uint32_t kKernelTarget = 0x80012340;

DWORD vector() { return addr(kern::state().dataAbortVector); }
DWORD kernelHandler() { return addr(kern::kernelDataAbortHandler()); }
DWORD hook() { return addr(reinterpret_cast<void*>(&XSCDBG_DataAbortHook)); }

TEST_F(Trace, InitLeavesTheCaptureStoppedTheRingEmptyAndTheHookOut) {
    const XSCDBG_DESC d = readDescriptor();
    EXPECT_EQ(d.base, addr(g_OALTraceBuffer));
    EXPECT_EQ(d.oldest, d.base);
    EXPECT_EQ(d.next, d.base);
    EXPECT_EQ(d.size, 0x14F0u);
    EXPECT_EQ(d.state, XSCDBG_STATE_STOPPED);
    EXPECT_EQ(d.prevDataAbort, kernelHandler());
    EXPECT_EQ(vector(), kernelHandler());
    EXPECT_EQ(kern::state().dataAbortExchanges, 2u);  // the hook in and at once out again
    EXPECT_EQ(unit().dcsr() & (XSCDBG_DCSR_FILL_ONCE | XSCDBG_DCSR_TRACE), XSCDBG_DCSR_FILL_ONCE);
    EXPECT_EQ(g_TraceWatchedThread, XSCDBG_NO_THREAD);
    EXPECT_EQ(g_TraceWatchedThreadTag, XSCDBG_NO_THREAD);
}

TEST_F(Trace, InitDrainsWhatTheBufferHeld) {
    hal::cp14Write<0, 10, 0, 0>(XSCDBG_DCSR_GE | XSCDBG_DCSR_TRACE);  // wrap-around, recording
    for (int i = 0; i < 300; ++i) unit().directBranch(i & 15);
    ASSERT_EQ(unit().fill(), 256u);
    const uint64_t reads = unit().bufferReads, empty = unit().emptyReads;
    XSCDBG_Init(g_OALTraceBuffer, sizeof g_OALTraceBuffer);
    EXPECT_EQ(unit().fill(), 0u);
    EXPECT_EQ(unit().bufferReads - reads, 256u);
    EXPECT_EQ(unit().emptyReads, empty);
    EXPECT_NE(unit().dcsr() & XSCDBG_DCSR_FILL_ONCE, 0u);
}

// A debugger watches thread A and starts the capture; A's first slice after that ends with a
// switch to B, which fills the private save area; from A's next slice on, every full buffer
// with a user-mode target becomes a record, until A is switched out again.
TEST_F(Trace, WatchedThreadIsTracedIntoTheRingWhileItRuns) {
    ASSERT_TRUE(watch(kA).ok);
    ASSERT_TRUE(control(1).ok);
    EXPECT_EQ(vector(), hook());
    kern::setCurrentThread(kA);
    unit().directBranch();
    EXPECT_EQ(unit().bytesIgnored, 1u);  // not traced before its first switch

    switchThread(areaA, kB, areaB);
    EXPECT_FALSE(tracing());
    runOneBuffer(kUserTarget);  // B runs: nothing recorded
    EXPECT_EQ(unit().bytesRecorded, 0u);

    switchThread(areaB, kA, areaA);
    ASSERT_TRUE(tracing());
    unit().setCheckpoint(0, 0x00011110);
    unit().setCheckpoint(1, 0x00011114);
    runOneBuffer(kUserTarget, 200);
    runOneBuffer(kUserTarget + 0x40, 100);
    EXPECT_EQ(unit().exceptions, 2u);
    EXPECT_EQ(kern::state().dataAborts, 2u);
    EXPECT_EQ(kern::state().kernelAborts, 0u);
    EXPECT_TRUE(tracing());  // re-enabled after each capture

    switchThread(areaA, kB, areaB);
    EXPECT_FALSE(tracing());
    runOneBuffer(kUserTarget);
    EXPECT_EQ(unit().exceptions, 2u);

    const auto ring = readRing();
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0].reserved, 0u);
    EXPECT_EQ(ring[0].checkpoint0, 0x00011110u);
    EXPECT_EQ(ring[0].checkpoint1, 0x00011114u);
    // The indirect branch: target most significant byte first, then its message byte.
    EXPECT_EQ(iotest::bytes(ring[0].trace + 195, 5), (std::vector<uint8_t>{0x00, 0x01, 0x20, 0x00, 0x93}));
    EXPECT_EQ(ring[0].trace[0], 0x80);
    EXPECT_EQ(iotest::bytes(ring[1].trace + 95, 5), (std::vector<uint8_t>{0x00, 0x01, 0x20, 0x40, 0x93}));
    EXPECT_EQ(unit().fill(), 0u);  // each capture read the buffer empty

    ASSERT_TRUE(control(0).ok);
    EXPECT_EQ(vector(), kernelHandler());
    EXPECT_EQ(readDescriptor().state, XSCDBG_STATE_STOPPED);
}

// Which full buffers become records: those whose captured bytes hold a user-mode target of
// an indirect branch in the part the scan covers.
struct Content {
    const char* what;
    uint32_t target;
    unsigned endsAt;  // where the indirect branch ends in the buffer
    bool withTarget;
    bool kept;
};
class TraceContent : public Trace, public ::testing::WithParamInterface<Content> {};

TEST_P(TraceContent, OnlyBuffersWithAUserTargetAreKept) {
    const Content& c = GetParam();
    ASSERT_TRUE(control(1).ok);
    XSCDBG_TraceEnable();
    runOneBuffer(c.target, c.endsAt, c.withTarget);
    EXPECT_EQ(unit().exceptions, 1u);
    EXPECT_EQ(readRing().size(), c.kept ? 1u : 0u);
    EXPECT_TRUE(tracing());
    EXPECT_EQ(kern::state().kernelAborts, 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Buffers, TraceContent,
    ::testing::Values(Content{"user target", kUserTarget, 200, true, true},
                      Content{"kernel target only", kKernelTarget, 200, true, false},
                      Content{"no indirect branch", 0, 0, false, false},
                      Content{"user target at the scan start", kUserTarget, 249, true, true},
                      Content{"user target past the scan start", kUserTarget, 250, true, false},
                      Content{"highest user address", 0x7FFFFFFF, 120, true, true}),
    qtest::CaseName{});

// The ring after N full buffers: the newest min(N, 20) records, oldest first, each record
// replacing the oldest once the ring is full.
class TraceRing : public Trace, public ::testing::WithParamInterface<unsigned> {};

TEST_P(TraceRing, HoldsTheNewestRecordsOldestFirst) {
    const unsigned n = GetParam();
    ASSERT_TRUE(control(1).ok);
    XSCDBG_TraceEnable();
    for (unsigned i = 1; i <= n; ++i) {
        unit().setCheckpoint(0, i);
        runOneBuffer(kUserTarget + 4 * i);
    }
    const auto ring = readRing();
    const unsigned kept = std::min(n, 20u);
    ASSERT_EQ(ring.size(), kept);
    for (unsigned k = 0; k < kept; ++k) EXPECT_EQ(ring[k].checkpoint0, n - kept + 1 + k) << "record " << k;
    const XSCDBG_DESC d = readDescriptor();
    EXPECT_LE(d.next, d.base + d.size);
    EXPECT_LE(d.oldest, d.base + d.size);
}
INSTANTIATE_TEST_SUITE_P(Captures, TraceRing, ::testing::Values(1u, 19u, 20u, 21u, 39u, 40u, 41u, 57u),
                         qtest::CaseName::number("After", "Buffers"));

TEST_F(Trace, TheTwentyFirstRecordOverwritesTheFirst) {
    ASSERT_TRUE(control(1).ok);
    XSCDBG_TraceEnable();
    for (unsigned i = 1; i <= 21; ++i) {
        unit().setCheckpoint(0, i);
        runOneBuffer(kUserTarget);
    }
    const XSCDBG_DESC d = readDescriptor();
    EXPECT_EQ(d.oldest, d.base + sizeof(XSCDBG_RECORD));
    EXPECT_EQ(d.next, d.base + sizeof(XSCDBG_RECORD));
    XSCDBG_RECORD first{};
    std::memcpy(&first, g_OALTraceBuffer, sizeof first);
    EXPECT_EQ(first.checkpoint0, 21u);
}

TEST_F(Trace, ClearEmptiesTheRingAndKeepsCapturing) {
    ASSERT_TRUE(control(1).ok);
    XSCDBG_TraceEnable();
    for (int i = 0; i < 3; ++i) runOneBuffer(kUserTarget);
    ASSERT_EQ(readRing().size(), 3u);
    ASSERT_TRUE(control(2).ok);
    for (BYTE b : g_OALTraceBuffer) ASSERT_EQ(b, 0);
    EXPECT_TRUE(readRing().empty());
    EXPECT_EQ(readDescriptor().state, XSCDBG_STATE_CAPTURING);
    runOneBuffer(kUserTarget);
    EXPECT_EQ(readRing().size(), 1u);
    EXPECT_EQ(readDescriptor().next, addr(g_OALTraceBuffer) + sizeof(XSCDBG_RECORD));
}

TEST_F(Trace, AControlOperationBeyondTwoChangesNothing) {
    ASSERT_TRUE(control(1).ok);
    const XSCDBG_DESC before = readDescriptor();
    const Result r = control(3);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(std::memcmp(&before, &g_XscDbgDesc, sizeof before), 0);
    EXPECT_EQ(vector(), hook());
}

// Aborts the hook does not own go on to the kernel's handler, with their fault status.
struct Abort {
    const char* what;
    DWORD fsr;
};
class TraceAbort : public Trace, public ::testing::WithParamInterface<Abort> {};

TEST_P(TraceAbort, GoesOnToTheKernelsHandler) {
    ASSERT_TRUE(control(1).ok);
    kern::dataAbort(GetParam().fsr);
    EXPECT_EQ(kern::state().kernelAborts, 1u);
    EXPECT_EQ(kern::state().lastKernelAbortFsr, GetParam().fsr);
    EXPECT_TRUE(readRing().empty());
}
INSTANTIATE_TEST_SUITE_P(Aborts, TraceAbort,
                         ::testing::Values(Abort{"translation fault", 0x005}, Abort{"permission fault", 0x00F},
                                           Abort{"debug event of another kind", XSCDBG_FSR_DEBUG_EVENT}),
                         qtest::CaseName{});

// A second start must not make the hook its own previous handler: the next foreign abort
// would loop in the hook, and stop would leave the hook in the vector.
TEST_F(Trace, StartWhileCapturingChangesNothing) {
    ASSERT_TRUE(control(1).ok);
    const Result again = control(1);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.returned, 0u);
    ASSERT_EQ(readDescriptor().prevDataAbort, kernelHandler());
    EXPECT_EQ(vector(), hook());
    EXPECT_EQ(kern::state().dataAbortExchanges, 3u);
    kern::dataAbort(0x005);
    EXPECT_EQ(kern::state().kernelAborts, 1u);
    ASSERT_TRUE(control(0).ok);
    EXPECT_EQ(vector(), kernelHandler());
}

// Another party owns the vector now (a debugger's own handler, installed after the
// extension started up): a stop with no capture running leaves it in place.
void otherHandler() { ++kern::state().kernelAborts; }

TEST_F(Trace, StopWithoutStartLeavesTheVectorAlone) {
    LPVOID mine = reinterpret_cast<LPVOID>(&otherHandler);
    (void)g_pNKGlobal->pfnExchangeDataAbort(mine);
    const uint64_t exchanges = kern::state().dataAbortExchanges;
    const Result r = control(0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(kern::state().dataAbortVector, mine);
    EXPECT_EQ(kern::state().dataAbortExchanges, exchanges);
    EXPECT_EQ(readDescriptor().state, XSCDBG_STATE_STOPPED);
}

TEST_F(Trace, RestartDoesNothingWhileStopped) {
    XSCDBG_StartTrace(7);
    EXPECT_FALSE(tracing());
    EXPECT_EQ(g_XscDbgDesc.restartArg, 0u);
    ASSERT_TRUE(control(1).ok);
    XSCDBG_StartTrace(7);
    EXPECT_TRUE(tracing());
    EXPECT_EQ(g_XscDbgDesc.restartArg, 7u);
    XSCDBG_StopTrace(0);
    EXPECT_FALSE(tracing());
}

TEST_F(Trace, ReadTraceGivesTheLiveBufferAndKeepsTheTraceAsItWas) {
    XSCDBG_TraceEnable();
    unit().setCheckpoint(0, 0xC0DE0000);
    unit().setCheckpoint(1, 0xC0DE0001);
    for (int i = 0; i < 100; ++i) unit().directBranch(i & 15);
    BYTE out[0x110];
    std::memset(out, 0xEE, sizeof out);
    const Result r = io(IOCTL_XSCDBG_READ_TRACE, nullptr, 0, out, sizeof out);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.returned, 0x108u);
    DWORD w[2];
    std::memcpy(w, out, 8);
    EXPECT_EQ(w[0], 0xC0DE0000u);
    EXPECT_EQ(w[1], 0xC0DE0001u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(out[8 + i], 0x80 | (i & 15)) << i;
    for (int i = 100; i < 256; ++i) EXPECT_EQ(out[8 + i], 0) << i;
    EXPECT_EQ(out[0x108], 0xEE);
    EXPECT_TRUE(tracing());
    EXPECT_EQ(unit().fill(), 0u);
}

// The debugger moves the watch from A to B while A is switched out with its registers in
// the private area. A's later slices must see their own registers, and A is no longer traced.
TEST_F(Trace, ChangingTheWatchedThreadLeavesNoStaleContext) {
    ASSERT_TRUE(watch(kA).ok);
    ASSERT_TRUE(control(1).ok);
    BYTE* areaC = areaB;  // a third thread runs the debugger
    constexpr DWORD kC = 0x30;
    kern::setCurrentThread(kA);
    hal::wmmxWriteDataN(0, 1);
    switchThread(areaA, kC, areaC);  // A's registers into the private area
    ASSERT_EQ(OALCoProcSaveArea.owner, areaA);

    ASSERT_TRUE(watch(kB).ok);  // B never runs in this test
    EXPECT_EQ(OALCoProcSaveArea.owner, nullptr);

    switchThread(areaC, kA, areaA);
    EXPECT_EQ(sim::board().cpu.wr[0], 1u);
    EXPECT_FALSE(tracing()) << "A is no longer watched";
    hal::wmmxWriteDataN(0, 2);
    switchThread(areaA, kC, areaC);  // A's registers into its own area now
    sim::board().cpu.wr[0] = 0;
    switchThread(areaC, kA, areaA);
    EXPECT_EQ(sim::board().cpu.wr[0], 2u);
}

TEST_F(Trace, WatchWithThreadZeroWatchesNone) {
    ASSERT_TRUE(watch(kA, 0x77).ok);
    EXPECT_EQ(g_TraceWatchedThread, kA);
    EXPECT_EQ(g_TraceWatchedThreadTag, 0x77u);
    ASSERT_TRUE(watch(0, 0x77).ok);
    EXPECT_EQ(g_TraceWatchedThread, XSCDBG_NO_THREAD);
    EXPECT_EQ(g_TraceWatchedThreadTag, XSCDBG_NO_THREAD);
}

}  // namespace
