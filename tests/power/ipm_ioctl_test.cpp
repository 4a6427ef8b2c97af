// The IPM command IOCTL and the power-profiling IOCTL, reached through the board's table.
#include <sys/mman.h>

#include "power_fixture.h"

namespace {

// Each test hands ipmIoctl a list of words, the first being the command number and the rest its
// operands, then an output buffer, its size and the returned-size pointer.
class IpmIoctl : public ptest::Power {
protected:
    // lastError is zeroed after the boot, so a value checked later comes from the test's own
    // calls. Tests that check several failures in a row zero it again in between.
    void SetUp() override {
        ptest::Power::SetUp();
        kern::state().lastError = 0;
    }
    // Commands carry pointers as 32-bit words, so this keeps the low 32 bits only: the object has
    // to lie at an address that fits in them.
    static DWORD addr(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
};

// A null returned-size pointer fails the call with lastError still 0, and the missing log text
// shows that command 0 was not carried out.
TEST_F(IpmIoctl, WithoutAReturnedSizeNothingIsDone) {
    DWORD out = 0;
    EXPECT_FALSE(ipmIoctl({0}, &out, 4, nullptr));
    EXPECT_EQ(kern::state().lastError, 0u);
    EXPECT_FALSE(logHasText("IPM_K_GetEBOOTCfg"));
}

TEST_F(IpmIoctl, AnUnknownCommandIsNotSupported) {
    // 99 is a marker: reading 0 afterwards proves that the failing call wrote the returned size.
    DWORD ret = 99;
    // The commands used in these tests run from 0 to 12, so 13 is the first number past them.
    EXPECT_FALSE(ipmIoctl({13}, nullptr, 0, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(ret, 0u);
    EXPECT_TRUE(kern::logHas("[IPM]: OALIOCtlIPM: Unsupported Kernel IOCTL!"));
}

TEST_F(IpmIoctl, ModeAndSharedPageQueries) {
    DWORD out = 0, ret = 0;
    EXPECT_TRUE(ipmIoctl({0}, &out, 4, &ret));
    EXPECT_EQ(out, 0x33u);
    EXPECT_TRUE(ipmIoctl({1}, &out, 4, &ret));
    // The caller gets the physical address of the shared page, while the kernel record keeps the
    // virtual one with bit 29 set.
    EXPECT_EQ(out, OALVAtoPA(g_dwSharedLPM));
    // The page handed out holds nothing but the shared words: it starts with them, and
    // after a run of the system the rest of it is still zero.
    EXPECT_NE(out, 0u);
    EXPECT_EQ(out & 0xFFF, 0u);
    EXPECT_EQ(ipm().pSharedLPM, addr(g_dwSharedLPM) | 0x20000000u);
    const char16_t name[] = u"Audio";
    DWORD id = 0;
    // A registered client and a short idle run come first, so the scan below sees the page after
    // use and not just as it was set up.
    ipmIoctl({2, addr(name)}, &id, 4, &ret);
    kern::runIdle(20, 5);
    const uint8_t* page = board().phys(out, 4096);
    ASSERT_NE(page, nullptr);
    // The shared words are three of 4 bytes each, bytes 0 to 11, so the scan starts at 12. ASSERT
    // stops at the first stray byte instead of reporting up to 4084 of them.
    for (uint32_t off = 12; off < 4096; ++off) ASSERT_EQ(page[off], 0) << "byte " << off;
    uint32_t w2;
    std::memcpy(&w2, page + 8, 4);
    EXPECT_EQ(w2, shared()[2]);
}

TEST_F(IpmIoctl, RegisterCopiesTheNameAndDeRegisterRewritesTheId) {
    const char16_t name[] = u"Backlight";
    DWORD id = 0, ret = 0;
    EXPECT_TRUE(ipmIoctl({2, addr(name)}, &id, 4, &ret));
    // Clients 0 to 2 exist after the boot (mask 0x7), so the first new one gets bit 3, which
    // matches the last digit of 0x1703.
    EXPECT_EQ(id, 0x1703u);
    // Command 3 has no operand word: it reads the identifier from the output word and overwrites
    // that same word.
    EXPECT_TRUE(ipmIoctl({3}, &id, 4, &ret));
    EXPECT_EQ(id, IPM_CLIENT_NONE);
}

TEST_F(IpmIoctl, AFaultingNameFailsWithInterruptsAsTheCallerHadThem) {
    char16_t name[8] = u"Faulty";
    board().faultRanges.push_back({addr(name), sizeof name});
    DWORD id = 0, ret = 0;
    // Both interrupt states are tried because a fault path that simply enabled or disabled
    // interrupts would pass with one of them.
    for (BOOL state : {TRUE, FALSE}) {
        INTERRUPTS_ENABLE(state);
        EXPECT_FALSE(ipmIoctl({2, addr(name)}, &id, 4, &ret));
        EXPECT_EQ(board().cpu.irqEnabled(), state != 0);
        EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(qtest::logCount("[IPM]: OALIOCtlIPM: exception, invalid parameter!!!"), 2);
    EXPECT_EQ(ipm().clientsBitPosArray, 0x7u);  // nothing registered
}

TEST_F(IpmIoctl, ALongNameStaysDistinctFromItsShortenedCopy) {
    // 100 characters exceed what is compared, so the second registration does not match the first
    // client's stored copy and gets an identifier of its own.
    const std::u16string name(100, u'n');
    DWORD a = 0, b = 0, ret = 0;
    EXPECT_TRUE(ipmIoctl({2, addr(name.c_str())}, &a, 4, &ret));
    EXPECT_TRUE(ipmIoctl({2, addr(name.c_str())}, &b, 4, &ret));
    EXPECT_NE(a, b);
    // Names are told apart over 63 characters: one of 62 registers once.
    const std::u16string exact(62, u'n');
    EXPECT_TRUE(ipmIoctl({2, addr(exact.c_str())}, &b, 4, &ret));
    EXPECT_NE(b, a);
    DWORD again = 0;
    EXPECT_TRUE(ipmIoctl({2, addr(exact.c_str())}, &again, 4, &ret));
    EXPECT_EQ(again, b);
}

// An empty name would take a slot that no de-registration frees (an empty slot reads as
// free): it is refused, and however many come, a real client still finds a slot.
TEST_F(IpmIoctl, AnEmptyNameIsRefused) {
    const char16_t empty[] = u"";
    DWORD id = 0, ret = 0;
    // Three mask bits are taken at the start, and 29 more would fill 32.
    for (int i = 0; i < 29; ++i) {
        kern::state().lastError = 0;
        EXPECT_FALSE(ipmIoctl({2, addr(empty)}, &id, 4, &ret));
        EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(ipm().clientsBitPosArray, 0x7u);
    const char16_t name[] = u"Audio";
    EXPECT_TRUE(ipmIoctl({2, addr(name)}, &id, 4, &ret));
    EXPECT_EQ(id, 0x1703u);
}

// The output word is tried before the client is registered or removed: a caller that cannot
// learn the result finds the state as it was.
TEST_F(IpmIoctl, AnOutputWordThatCannotBeWrittenChangesNoClient) {
    const char16_t name[] = u"Touch";
    DWORD id = 0, ret = 0;
    board().faultRanges.push_back({addr(&id), 4});
    EXPECT_FALSE(ipmIoctl({2, addr(name)}, &id, 4, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ipm().clientsBitPosArray, 0x7u) << "nothing registered";
    // With the fault gone the same call succeeds, so the refusal above was due to the output word
    // alone.
    board().faultRanges.clear();
    ASSERT_TRUE(ipmIoctl({2, addr(name)}, &id, 4, &ret));
    ASSERT_EQ(id, 0x1703u);
    kern::state().lastError = 0;
    // The identifier on a read-only page: readable, not writable.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* readOnly = static_cast<DWORD*>(page);
    *readOnly = id;
    // The identifier has to be stored before the page turns read-only, or the test's own write
    // would fault.
    ASSERT_EQ(mprotect(page, 4096, PROT_READ), 0);
    EXPECT_FALSE(ipmIoctl({3}, readOnly, 4, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ipm().clientsBitPosArray, 0xFu) << "the client is still there";
    munmap(page, 4096);
    EXPECT_TRUE(ipmIoctl({3}, &id, 4, &ret));
    EXPECT_EQ(ipm().clientsBitPosArray, 0x7u);
}

// The window's interrupt hands the SYSINTR to the kernel: only one it can signal is taken.
TEST_F(IpmIoctl, TheProfilerTakesOnlyASysIntrTheKernelSignals) {
    DWORD ret = 0;
    // The accepted range is 8 to 71: 7 and 72 lie just outside it, and the loop below takes both
    // ends.
    for (DWORD sysintr : {0u, 1u, 3u, 7u, 72u, 0xFFFFFFFFu}) {
        kern::state().lastError = 0;
        EXPECT_FALSE(ipmIoctl({8, 100, sysintr}, nullptr, 0, &ret)) << sysintr;
        EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER) << sysintr;
        EXPECT_EQ(idleProfInfo.idleProfStatus, 0u) << sysintr;
    }
    for (DWORD sysintr : {8u, 71u}) {
        // The second pass starts the profiler again while it is set up, and the new SYSINTR
        // replaces the old one.
        EXPECT_TRUE(ipmIoctl({8, 100, sysintr}, nullptr, 0, &ret)) << sysintr;
        EXPECT_EQ(idleProfInfo.idleProfWindow.iprofSysintr, sysintr);
    }
}

TEST_F(IpmIoctl, OutputsAndInputsTooSmallAreRefused) {
    DWORD small[2] = {}, ret = 0;
    EXPECT_FALSE(ipmIoctl({11}, small, 8, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    kern::state().lastError = 0;
    EXPECT_FALSE(ipmIoctl({0}, nullptr, 4, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    kern::state().lastError = 0;
    // Command 4 takes an operating point and a client identifier. A missing operand fails without
    // setting lastError, unlike the bad buffers above.
    EXPECT_FALSE(ipmIoctl({4, 3}, nullptr, 0, &ret));  // word 2 missing
    EXPECT_EQ(kern::state().lastError, 0u);
    DWORD in = 0;
    EXPECT_FALSE(OEMIoControl(IOCTL_IPM_COMMAND, &in, 0, nullptr, 0, &ret));
    EXPECT_FALSE(OEMIoControl(IOCTL_IPM_COMMAND, nullptr, 4, nullptr, 0, &ret));
}

TEST_F(IpmIoctl, KernelStateAndUtilisationReportTheirSizes) {
    std::vector<BYTE> out(sizeof(IPM_KERNEL_STATE));
    DWORD ret = 0;
    EXPECT_TRUE(ipmIoctl({11}, out.data(), static_cast<DWORD>(out.size()), &ret));
    // The size is written out as a number so that a change in the record's layout shows up here.
    EXPECT_EQ(ret, 4188u);
    IPM_KERNEL_STATE copy;
    std::memcpy(&copy, out.data(), sizeof copy);
    EXPECT_EQ(copy.clientsBitPosArray, 0x7u);
    // The live shared word is filled into the caller's copy only.
    EXPECT_EQ(copy.clientLPM[2], shared()[2]);
    EXPECT_EQ(ipm().clientLPM[2], 0u);  // the record itself keeps 0
    DWORD util = 0;
    EXPECT_FALSE(ipmIoctl({12}, &util, 4, &ret));  // no profiler data before command 8
    EXPECT_TRUE(ipmIoctl({8, 100, 30}, nullptr, 0, &ret));
    EXPECT_TRUE(ipmIoctl({12}, &util, 4, &ret));
    EXPECT_EQ(ret, 4u);
}

TEST_F(IpmIoctl, AWindowOfZeroIsRefused) {
    DWORD ret = 0;
    EXPECT_FALSE(ipmIoctl({8, 0, 30}, nullptr, 0, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(idleProfInfo.idleProfStatus, 0u);
    EXPECT_TRUE(ipmIoctl({8, 500, 30}, nullptr, 0, &ret));
    EXPECT_EQ(idleProfInfo.idleProfStatus, IPROF_STATUS_INIT | IPROF_STATUS_RUNNING);
    EXPECT_EQ(idleProfInfo.idleProfWindow.windowSizeMs, 500u);
}

TEST_F(IpmIoctl, CommandsReachTheirOperations) {
    const char16_t name[] = u"Codec";
    DWORD id = 0, ret = 0;
    ASSERT_TRUE(ipmIoctl({2, addr(name)}, &id, 4, &ret));
    // Commands 6 and 7 take the client identifier as their second operand, command 5 as its first.
    EXPECT_TRUE(ipmIoctl({6, 0, id}, nullptr, 0, &ret));
    EXPECT_EQ(ipm().clientBlockedFCS, 1u << 3);
    EXPECT_TRUE(ipmIoctl({7, 0, id}, nullptr, 0, &ret));
    EXPECT_EQ(ipm().clientBlockedFCS, 0u);
    EXPECT_TRUE(ipmIoctl({4, 4, id}, nullptr, 0, &ret));
    EXPECT_EQ(ipm().clientMinOP[4] & (1u << 3), 1u << 3);
    EXPECT_TRUE(ipmIoctl({5, id}, nullptr, 0, &ret));
    EXPECT_FALSE(ipmIoctl({5, 0x1800}, nullptr, 0, &ret));  // status 3 is FALSE
    EXPECT_FALSE(ipmIoctl({9}, nullptr, 0, &ret));           // no profiler data: status 1
    EXPECT_TRUE(ipmIoctl({10, 4}, nullptr, 0, &ret));
}

class ProfIoctl : public IpmIoctl {
protected:
    static BOOL prof(DWORD cmd, void* out, DWORD outSize, DWORD* ret) {
        return OEMIoControl(IOCTL_PROF_SYSTEM, &cmd, 4, out, outSize, ret);
    }
};

TEST_F(ProfIoctl, SnapshotNeedsExactlyTheRecordSize) {
    std::vector<BYTE> out(sizeof(OAL_PROF_DATA));
    DWORD ret = 0;
    EXPECT_FALSE(prof(0, nullptr, 656, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    kern::state().lastError = 0;
    EXPECT_FALSE(prof(0, out.data(), 100, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    kern::state().lastError = 0;
    // The prof helper passes a length of 4 each time, so the 2-byte command word needs a direct
    // call.
    const DWORD cmd = 0;
    EXPECT_FALSE(OEMIoControl(IOCTL_PROF_SYSTEM, const_cast<DWORD*>(&cmd), 2, out.data(), 656, &ret));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);  // a command word cut short
    EXPECT_TRUE(prof(0, out.data(), 656, &ret));
    EXPECT_EQ(ret, 656u);
    EXPECT_TRUE(kern::logHas("[Profiling] OALIoCtlProfCapture"));
}

TEST_F(ProfIoctl, AFaultingBufferKeepsTheIdleCounters) {
    // The idles make the count non-zero, so that an unchanged value means something after the
    // failed snapshot.
    kern::idleOnce();
    kern::idleOnce();
    const DWORD idles = g_oalProfData.idleCount;
    ASSERT_GE(idles, 2u);
    std::vector<BYTE> out(sizeof(OAL_PROF_DATA));
    board().faultRanges.push_back({addr(out.data()), 656});
    DWORD ret = 0;
    EXPECT_FALSE(prof(0, out.data(), 656, &ret));
    EXPECT_EQ(g_oalProfData.idleCount, idles);
}

TEST_F(ProfIoctl, ResetClearsAndOtherCommandsFail) {
    kern::idleOnce();
    DWORD ret = 0;
    EXPECT_TRUE(prof(1, nullptr, 0, &ret));
    EXPECT_EQ(g_oalProfData.idleCount, 0u);
    // An unknown profiling command leaves lastError at 0, whereas an unknown IPM command sets
    // ERROR_NOT_SUPPORTED.
    EXPECT_FALSE(prof(2, nullptr, 0, &ret));
    EXPECT_EQ(kern::state().lastError, 0u);
    EXPECT_TRUE(kern::logHas("[Profiling] OALIoCtlSystemProf:  Unsupported Kernel IOCTL"));
}

}  // namespace
