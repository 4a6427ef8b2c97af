// The IPM kernel library: start-up from the boot arguments, client registration, minimum
// operating points, frequency-change blocks, readiness and the operating-point change.
#include "power_fixture.h"

#include "sim/chips/lp3972.h"

namespace {

using ptest::Args;

// Checks the IPM kernel library's client bookkeeping and operating-point changes on a simulated
// board, comparing its global state with log lines, the shared readiness words and the simulated
// power unit. A boot with chosen Args comes first: fixtures supply them through args(), plain
// tests through ptest::bootArgs. A client ID is 0x1700 plus a bit position, and that same bit
// stands for the client in clientsBitPosArray, clientMinOP, clientBlockedFCS and the readiness
// words. The requests in clientMinOP yield totalMinOP, which the current point follows unless a
// client blocks frequency changes.
class Ipm : public ptest::Power {};

// A middle range so that points can move both ways: OP 1..4, booted at 2.
class IpmRange : public ptest::Power {
protected:
    // The order is mode, current, minimum, maximum, so the boot point comes before its limits.
    Args args() const override { return Args{0x33, 2, 1, 4}; }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failed
    // registration the test goes on with whatever ID was left.
    DWORD client(const char16_t* name) {
        DWORD id = 0;
        EXPECT_EQ(IPM_K_Register(name, &id), IPM_STATUS_SUCCESS);
        return id;
    }
};

TEST_F(Ipm, StartRegistersTheBuiltInClientsAndHoldsTheBootPoint) {
    // A reference to the live state, so the checks after releaseBoot() see the updated values.
    const IPM_KERNEL_STATE& s = ipm();
    EXPECT_EQ(s.dwIPMMode, 0x33u);
    EXPECT_EQ(s.initMinOP, 4u);
    EXPECT_EQ(s.initMaxOP, 4u);
    EXPECT_EQ(s.dwCurrentOP, 4u);
    EXPECT_EQ(s.blockingFCSClientID, 0x1700u);
    EXPECT_EQ(s.idleProfilerClientID, 0x1701u);
    EXPECT_EQ(s.bootInitClientID, 0x1702u);
    EXPECT_EQ(s.clientsBitPosArray, 0x7u);
    // An entry of clientMinOP is indexed by operating point and holds a mask of the clients asking
    // for it. With minimum and maximum both 4, the three built-in clients (bits 0 to 2) land in
    // entry 4, giving 0x7.
    EXPECT_EQ(s.clientMinOP[4], 0x7u);
    EXPECT_EQ(s.clientBlockedFCS, 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s.clientName[2])), u"BootInitialize");
    // Mode 0x33 allows only LPM 2; BootInitialize is not ready for anything yet.
    EXPECT_EQ(shared()[0], 0u);
    EXPECT_EQ(shared()[1], 0u);
    // Bits 0 and 1 are ready and bit 2, BootInitialize, is not. Compared with the registered mask
    // 0x7 one client is missing, so no low-power mode is offered yet.
    EXPECT_EQ(shared()[2], 0x3u);
    IPM_K_UpdateMaxProcState();
    EXPECT_EQ(s.maxProcState, 0u);
    EXPECT_EQ(IPM_DFM_GetIdleLPM(), 0u);
    releaseBoot();
    EXPECT_EQ(shared()[0] | shared()[1], 0u);  // the library never sets bits the mode forbids
    EXPECT_EQ(IPM_DFM_GetIdleLPM(), 3u);
    EXPECT_EQ(s.maxProcState, 0x4u);
}

TEST(IpmStart, ComesAfterProfilingWithTheBootArguments) {
    ptest::bootArgs(Args{0x33, 2, 1, 4});
    const int prof = qtest::logIndex("[profiling] OALProfInit-");
    const int init = qtest::logIndex("[IPM]: IPM_K_Initialize");
    // Needed because a negative index for a missing line would satisfy the comparison that
    // follows.
    EXPECT_GE(prof, 0);
    EXPECT_LT(prof, init);
    EXPECT_LT(qtest::logIndex("[PMIC]: PMICLIB_InitIFFT successfully initialized."), init);
    EXPECT_EQ(qtest::logCount("[IPM]: IPM Kernel Init State******************************"), 2);
    EXPECT_EQ(g_IPMKernelState.initMaxOP, 4u);  // +0xFC, given before the minimum at +0xF8
    EXPECT_EQ(g_IPMKernelState.initMinOP, 1u);
    EXPECT_EQ(g_IPMKernelState.dwCurrentOP, 2u);
}

TEST(IpmStart, WithKitlTheBlockingClientIsNeverReady) {
    ptest::bootArgs(Args{0x33, 4, 4, 4, 0, 1});
    IPM_K_NotifyReadyForProcState(g_IPMKernelState.bootInitClientID, 7);
    // Bits 1 and 2 are set, but bit 0, the blocking client, stays clear. BootInitialize's
    // notification alone cannot complete the mask 0x7, so the idle mode remains 0.
    EXPECT_EQ(reinterpret_cast<volatile DWORD*>(g_IPMKernelState.pSharedLPM)[2], 0x6u);
    EXPECT_EQ(IPM_DFM_GetIdleLPM(), 0u);
}

TEST(IpmStart, WithoutDvfmTheBlockingClientBlocksForGood) {
    ptest::bootArgs(Args{0x31, 2, 1, 4});
    EXPECT_EQ(g_IPMKernelState.clientBlockedFCS, 0x1u);
    DWORD id = 0;
    IPM_K_Register(u"Display", &id);
    // The request is still recorded, so totalMinOP becomes 4, but the standing block from client
    // bit 0 keeps the current point at 2.
    IPM_K_SetMinOP(id, 4);
    EXPECT_EQ(g_IPMKernelState.dwCurrentOP, 2u);
    EXPECT_EQ(g_IPMKernelState.totalMinOP, 4u);
}

struct ArgsCase {
    const char* what;
    uint32_t cur, min, max;
    bool valid;
};
class IpmArgs : public ::testing::TestWithParam<ArgsCase> {};

// Points outside 0 <= min <= current <= max <= 5 leave power management off.
TEST_P(IpmArgs, OperatingPointsAreCheckedBeforeUse) {
    const ArgsCase& c = GetParam();
    ptest::bootArgs(Args{0x33, c.cur, c.min, c.max});
    const IPM_KERNEL_STATE& s = g_IPMKernelState;
    const std::string msg = "[IPM]: invalid operating points in EBOOT (min " + std::to_string(c.min) + ", current " +
                            std::to_string(c.cur) + ", max " + std::to_string(c.max) + "), IPM stays off!";
    EXPECT_EQ(kern::logHas(msg), !c.valid);
    EXPECT_EQ((s.dwIPMMode & IPM_MODE_ENABLED) != 0, c.valid);
    EXPECT_EQ(s.clientsBitPosArray != 0, c.valid);
    // These four checks run for rejected arguments too: the state must still hold an ordered range
    // inside the table, since later code uses dwCurrentOP as an index even with IPM off.
    EXPECT_LT(s.dwCurrentOP, IPM_OP_COUNT);
    EXPECT_LE(s.initMinOP, s.dwCurrentOP);
    EXPECT_LE(s.dwCurrentOP, s.initMaxOP);
    EXPECT_LT(s.initMaxOP, IPM_OP_COUNT);
    if (!c.valid) {
        DWORD id = 0;
        EXPECT_EQ(IPM_K_Register(u"Late", &id), IPM_STATUS_DISABLED);
        EXPECT_TRUE(kern::logHas("[IPM]: IPM is disabled in EBOOT!"));
    }
    // The idle path accounts to a valid point either way.
    kern::idleOnce();
    EXPECT_TRUE(sim::board().guestErrors.empty());
}

// The maximum of 6 is in order with its neighbours and fails only on the table's size. The value
// 0xFFFFFFFF must be treated as unsigned: read as -1 it would slip past a check for the upper
// limit alone. The expected log line shows it as 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Points, IpmArgs,
    ::testing::Values(ArgsCase{"all_zero", 0, 0, 0, true}, ArgsCase{"full_range", 3, 0, 5, true},
                      ArgsCase{"current_below_min", 1, 2, 4, false}, ArgsCase{"current_above_max", 5, 2, 4, false},
                      ArgsCase{"max_beyond_table", 4, 4, 6, false}, ArgsCase{"current_far_out", 0xFFFFFFFF, 0, 5, false},
                      ArgsCase{"min_above_max", 3, 5, 1, false}),
    qtest::CaseName());

TEST_F(IpmRange, RegisteringANameTwiceGivesTheSameClient) {
    const DWORD a = client(u"Touch");
    const DWORD bits = ipm().clientsBitPosArray;
    EXPECT_EQ(client(u"Touch"), a);
    EXPECT_EQ(ipm().clientsBitPosArray, bits);
    EXPECT_TRUE(kern::logHas("[IPM]: the client Touch has already registered!"));
    // Bits 0 to 2 belong to the built-in clients, so the first new client gets bit 3 and the ID
    // 0x1700 + 3.
    EXPECT_EQ(a, 0x1703u);
    EXPECT_EQ(ipm().clientMinOP[1] & (1u << 3), 1u << 3);  // new clients start at initMinOP
    EXPECT_EQ(shared()[2] & (1u << 3), 1u << 3);           // and are ready for what the mode allows
}

TEST_F(IpmRange, TheThirtyThirdClientFindsNoSlot) {
    // Adds 29 clients to the three built-in ones and so fills all 32 bits. The last letter must
    // differ each time, because a repeated name would return the existing client and leave a slot
    // free.
    for (int i = 3; i < 32; ++i) client((u"Client" + std::u16string(1, char16_t(u'A' + i))).c_str());
    EXPECT_EQ(ipm().clientsBitPosArray, 0xFFFFFFFFu);
    DWORD id = 0;
    EXPECT_EQ(IPM_K_Register(u"OneTooMany", &id), IPM_STATUS_BAD_CLIENT);
    EXPECT_EQ(id, IPM_CLIENT_NONE);
    EXPECT_TRUE(logHasText("ERROR: IPM_K_API line "));
    EXPECT_TRUE(logHasText("[IPM]: can not find an available bit position for the client!"));
}

TEST_F(IpmRange, ANameLongerThanSixtyThreeTakesANewSlotEachTime) {
    const std::u16string name(70, u'x');
    const DWORD a = client(name.c_str()), b = client(name.c_str());
    EXPECT_NE(a, b);
    // The stored copy is cut to 63 characters, so the full name of 70 does not equal it on the
    // second call and a new slot is taken.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ipm().clientName[a - 0x1700])), std::u16string(63, u'x'));
}

TEST_F(IpmRange, ANameOfSixtyThreeCharactersRegistersOnce) {
    const std::u16string name(63, u'x');
    const DWORD a = client(name.c_str()), b = client(name.c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(ipm().clientsBitPosArray, 0xFu);
    EXPECT_TRUE(logHasText("has already registered!"));
}

TEST_F(IpmRange, DeRegisteringTwiceIsRefusedTheSecondTime) {
    DWORD id = client(u"Camera");
    // A successful de-registration overwrites id with IPM_CLIENT_NONE, so the old value is saved
    // to try the same client again.
    const DWORD kept = id;
    IPM_K_SetMinOP(id, 3);
    EXPECT_EQ(IPM_K_DeRegister(&id), IPM_STATUS_SUCCESS);
    EXPECT_EQ(id, IPM_CLIENT_NONE);
    EXPECT_EQ(ipm().clientsBitPosArray & (1u << 3), 0u);
    EXPECT_EQ(shared()[2] & (1u << 3), 0u);
    EXPECT_EQ(ipm().dwCurrentOP, 2u);  // its request went with it
    id = kept;
    EXPECT_EQ(IPM_K_DeRegister(&id), IPM_STATUS_BAD_CLIENT);
    EXPECT_EQ(id, kept);
    EXPECT_TRUE(logHasText("[IPM]: the client has already been de-registered!"));
    // The first ID past the 32 slots: 0x1700 + 32 = 0x1720.
    DWORD bad = 0x1720;
    EXPECT_EQ(IPM_K_DeRegister(&bad), IPM_STATUS_BAD_CLIENT);
    EXPECT_TRUE(logHasText("[IPM]: invalid client ID, 0x1720!"));
}

// Here entry is the index in clientMinOP where the request must land after clamping to 1..4;
// asking for 5 lands in entry 4.
struct MinOpCase {
    const char* what;
    DWORD asked, entry;
};
class IpmClamp : public IpmRange, public ::testing::WithParamInterface<MinOpCase> {};

TEST_P(IpmClamp, RequestsAreClampedToTheAllowedRange) {
    const DWORD id = client(u"Video");
    IPM_K_SetMinOP(id, GetParam().asked);
    // Video has bit 3, and the loop visits the whole table to show that the bit sits in one entry
    // only. A bit left behind in the old entry would keep an outdated request alive.
    for (DWORD k = 0; k < IPM_OP_COUNT; ++k)
        EXPECT_EQ((ipm().clientMinOP[k] >> 3) & 1, k == GetParam().entry ? 1u : 0u) << "entry " << k;
    EXPECT_EQ(ipm().dwCurrentOP, std::max<DWORD>(GetParam().entry, 2));  // BootInitialize holds 2
}

INSTANTIATE_TEST_SUITE_P(Ops, IpmClamp,
                         ::testing::Values(MinOpCase{"above_max", 5, 4}, MinOpCase{"far_above", 0xFFFFFFFF, 4},
                                           MinOpCase{"below_min", 0, 1}, MinOpCase{"inside", 3, 3}),
                         qtest::CaseName());

TEST_F(IpmRange, LoweringARequestRecountsTheTotal) {
    const DWORD a = client(u"A"), b = client(u"B");
    IPM_K_SetMinOP(a, 4);
    IPM_K_SetMinOP(b, 3);
    EXPECT_EQ(ipm().dwCurrentOP, 4u);
    // Client A held the maximum alone, so its drop to 1 forces a search for the next highest
    // entry: B's 3, above BootInitialize's 2.
    IPM_K_SetMinOP(a, 1);
    EXPECT_EQ(ipm().totalMinOP, 3u);
    EXPECT_EQ(ipm().dwCurrentOP, 3u);
    IPM_K_RelMinOP(b);
    EXPECT_EQ(ipm().totalMinOP, 2u);  // BootInitialize's hold
    EXPECT_EQ(ipm().dwCurrentOP, 2u);
    // With the last hold above the minimum gone, the requests fall back to initMinOP, which is 1.
    IPM_K_RelMinOP(ipm().bootInitClientID);
    EXPECT_EQ(ipm().dwCurrentOP, 1u);
    EXPECT_TRUE(kern::logHas("[IPM]: change OP from 2 to 1."));
}

TEST_F(IpmRange, TheProfilerRequestIsLeftOutOfTheOthersTotal) {
    IPM_K_SetMinOP(ipm().idleProfilerClientID, 4);
    EXPECT_EQ(ipm().totalMinOP, 4u);
    // The profiler's own 4 counts in totalMinOP but not here, where BootInitialize's 2 is the
    // highest of the others.
    EXPECT_EQ(ipm().totalMinOP_NoProfilerMinOp, 2u);
    const DWORD a = client(u"A");
    IPM_K_SetMinOP(a, 3);  // below the total: a recount
    EXPECT_EQ(ipm().totalMinOP, 4u);
    EXPECT_EQ(ipm().totalMinOP_NoProfilerMinOp, 3u);
}

TEST_F(IpmRange, BlocksHoldTheHighestPointUntilTheLastRelease) {
    const DWORD x = client(u"X"), y = client(u"Y");
    EXPECT_EQ(IPM_K_FCSBlock(x, 0), IPM_STATUS_SUCCESS);
    EXPECT_EQ(ipm().dwCurrentOP, 4u);  // a block first raises the system to initMaxOP
    const uint64_t changes = pmua().frequencyChanges;
    IPM_K_FCSBlock(y, 0);
    EXPECT_EQ(ipm().clientBlockedFCS, (1u << 3) | (1u << 4));
    EXPECT_EQ(pmua().frequencyChanges, changes);  // the second block changes nothing but its bit
    const DWORD z = client(u"Z");
    IPM_K_SetMinOP(z, 1);
    // Now nobody but the blocking client asks for more than 1, so the point staying at 4 comes
    // from the block and not from a leftover request.
    IPM_K_RelMinOP(ipm().bootInitClientID);
    EXPECT_EQ(ipm().dwCurrentOP, 4u);  // blocked
    IPM_K_FCSRelease(x, 0);
    EXPECT_EQ(ipm().dwCurrentOP, 4u);
    // Clearing the last bit applies what was held back during the block: the total is now 1, and
    // the point drops from 4 straight to it.
    IPM_K_FCSRelease(y, 0);
    EXPECT_EQ(ipm().clientBlockedFCS, 0u);
    EXPECT_EQ((ipm().clientMinOP[1] & 1u), 1u);  // BlockingFCS back at initMinOP
    EXPECT_EQ(ipm().dwCurrentOP, 1u);
}

TEST_F(IpmRange, ChangesRunWithInterruptsOffAndRestoreTheCallersState) {
    std::vector<bool> irqOnAtChange;
    // The hook samples the interrupt state when the power unit asks for the core voltage at a
    // change. It answers 1450 mV, enough for the highest point, so the supply check does not
    // disturb the test.
    pmua().appliedCoreMv = [&] {
        irqOnAtChange.push_back(board().cpu.irqEnabled());
        return 1450u;
    };
    const DWORD a = client(u"A");
    // Both states are needed: code that simply turned interrupts on at the end would pass with
    // TRUE and fail with FALSE.
    for (BOOL callerState : {TRUE, FALSE}) {
        INTERRUPTS_ENABLE(callerState);
        IPM_K_SetMinOP(a, 4);
        EXPECT_EQ(board().cpu.irqEnabled(), callerState != 0);
        IPM_K_FCSBlock(a, 0);
        IPM_K_FCSRelease(a, 0);
        IPM_K_RelMinOP(a);
        EXPECT_EQ(board().cpu.irqEnabled(), callerState != 0);
    }
    // Without a recorded change the loop below would pass without checking anything.
    ASSERT_FALSE(irqOnAtChange.empty());
    for (bool on : irqOnAtChange) EXPECT_FALSE(on);
}

// The voltageFirst field is read only when voltageWrites is not zero; for equal voltages its value
// has no effect.
struct OrderCase {
    const char* what;
    DWORD from, to;
    int voltageWrites;
    bool voltageFirst;
};
class IpmVoltageOrder : public ptest::Power, public ::testing::WithParamInterface<OrderCase> {
protected:
    // Boots at the case's starting point with the full range 0..5 open, so no target is refused by
    // the limits.
    Args args() const override { return Args{0x33, GetParam().from, 0, 5}; }
};

// Voltage up before the frequency, down after it, not at all when equal.
TEST_P(IpmVoltageOrder, FollowsTheSafeOrder) {
    const OrderCase& c = GetParam();
    // Against the PMIC's own log of applied voltages and the power unit's core changes (the
    // loader's setting of the boot point left out).
    const auto& applied = sim::machine().part<sim::Lp3972>()->appliedLog();
    // The log already holds entries from the boot, so only growth beyond this size belongs to the
    // change under test.
    const size_t booted = applied.size();
    pmua().clearWriteLog();
    IPM_K_ChangeOP(c.to);
    EXPECT_EQ(ipm().dwCurrentOP, c.to);
    const std::string set = "[IPM]: set VccMain to " + std::to_string(g_IPMOPTable[c.to].vccMainMv);
    EXPECT_EQ(count(set), c.voltageWrites);
    // The first count looks for the target voltage, this one for any voltage; equal results rule
    // out an extra step through another level.
    EXPECT_EQ(count("[IPM]: set VccMain"), c.voltageWrites);
    ASSERT_EQ(applied.size() - booted, size_t(c.voltageWrites));
    std::vector<uint64_t> changes;
    for (auto& w : pmua().writeLog())
        if (w.off == 0x04 && (w.value & 0x01000000)) changes.push_back(w.ns);
    ASSERT_EQ(changes.size(), 2u);  // the intermediate point and the target
    if (c.voltageWrites) {
        EXPECT_EQ(applied.back().mv, g_IPMOPTable[c.to].vccMainMv);
        // A raise must be in place before even the intermediate point, and a reduction must wait
        // until after the target is set, hence front() for one and back() for the other.
        if (c.voltageFirst) EXPECT_LT(applied.back().ns, changes.front());
        else EXPECT_GT(applied.back().ns, changes.back());
    }
    EXPECT_NEAR(double(pmua().coreHz()) / 1e6, g_IPMOPTable[c.to].coreMHz, 4.0);
}

INSTANTIATE_TEST_SUITE_P(Points, IpmVoltageOrder,
                         ::testing::Values(OrderCase{"up_1225_to_1450", 1, 5, 1, true},
                                           OrderCase{"down_1350_to_1225", 4, 0, 1, false},
                                           OrderCase{"equal_1325", 2, 3, 0, false},
                                           OrderCase{"equal_1225", 0, 1, 0, false}),
                         qtest::CaseName());

TEST_F(IpmRange, AChangeOutsideTheRangeOrToTheSamePointDoesNothing) {
    const uint64_t before = pmua().frequencyChanges;  // the loader's change to the boot point
    // In turn: the current point, one below the minimum of 1, one above the maximum of 4 though
    // still in the table, and a value far outside it.
    for (DWORD op : {DWORD{2}, DWORD{0}, DWORD{5}, DWORD{0xFFFFFFFF}}) EXPECT_EQ(IPM_K_ChangeOP(op), 0u);
    EXPECT_EQ(pmua().frequencyChanges, before);
    EXPECT_EQ(ipm().dwCurrentOP, 2u);
}

TEST(IpmDisabled, RefusesClientsButStillChangesThePoint) {
    ptest::bootArgs(Args{0x32, 2, 1, 4});
    EXPECT_TRUE(kern::logHas("[IPM]: IPM_K_Initialize: IPM is disabled in EBOOT!"));
    EXPECT_EQ(g_IPMKernelState.clientsBitPosArray, 0u);
    DWORD id = 0x1700;
    EXPECT_EQ(IPM_K_SetMinOP(0x1700, 3), IPM_STATUS_DISABLED);
    EXPECT_EQ(IPM_K_DeRegister(&id), IPM_STATUS_DISABLED);
    EXPECT_EQ(IPM_K_FCSBlock(0x1700, 0), IPM_STATUS_DISABLED);
    EXPECT_EQ(IPM_K_NotifyReadyForProcState(0x1700, 7), IPM_STATUS_DISABLED);
    EXPECT_EQ(IPM_K_IdleProfilerHandler(), IPM_STATUS_DISABLED);
    BYTE buf[sizeof(IPM_KERNEL_STATE)];
    EXPECT_EQ(IPM_K_DbgGetKernelState(buf), IPM_STATUS_DISABLED);
    // Unlike the client calls, this one is not refused when IPM is off; 3 lies inside the booted
    // range 1..4, so the change goes through.
    IPM_K_ChangeOP(3);
    EXPECT_EQ(g_IPMKernelState.dwCurrentOP, 3u);
    EXPECT_EQ(IPM_DFM_GetIdleLPM(), 0u);
}

TEST_F(IpmRange, ReadinessBitsChangeOnlyByCompareExchange) {
    const DWORD a = client(u"A");
    const DWORD bit = 1u << (a - 0x1700);
    IPM_K_NotifyReadyForProcState(a, 0);
    EXPECT_EQ(shared()[2] & bit, 0u);
    // A user-mode client's bit set meanwhile is kept.
    shared()[2] = shared()[2] | 0x80000000u;
    // The argument is a mask of modes: 4 is bit 2, which sets this client's bit in word 2. Bit 31,
    // set from outside in between, must survive the update.
    IPM_K_NotifyReadyForProcState(a, 4);
    EXPECT_EQ(shared()[2] & (bit | 0x80000000u), bit | 0x80000000u);
    EXPECT_TRUE(IPM_K_LpmClearBit(&shared()[2], 31));
    EXPECT_EQ(shared()[2] & 0x80000000u, 0u);
}

}  // namespace
