// The performance-monitor session IOCTLs, the descriptor they hand out, and its callbacks
// run against the OS-timer model (counter 1 and its matches), and the two wake IOCTLs with
// their input sizes.
#include <cstring>

#include "ioctl_fixture.h"
#include "oal/intr.h"
#include "time/rtc.h"
#include "oal/perfmext.h"
#include "power/suspend.h"
#include "sim/models/ost.h"
#include "soc/intc.h"
#include "soc/rtctx.h"
#include "soc/ost.h"

namespace {

using iotest::Booted;
using iotest::io;
using iotest::Result;

constexpr DWORD kBegin = IOCTL_PERFMEXT_BEGINSESSION, kEnd = IOCTL_PERFMEXT_ENDSESSION;

// 34 words are 136 bytes, 0x88, the smallest record the begin request takes for its input and its
// output. The words start at zero, so a test can tell whether the handler wrote to them.
struct Record {
    DWORD w[34] = {};
};

// Sends a begin request with the mode in word 1 and zeros elsewhere. The output record belongs to
// the caller, which may fill it beforehand to see which words the handler leaves alone.
Result begin(DWORD mode, Record& out) {
    Record in;
    in.w[1] = mode;
    return io(kBegin, in.w, sizeof in.w, out.w, sizeof out.w);
}

class Perf : public Booted {};

// Sizes and pointers: in and out both present, both at least 0x88 bytes.
struct SizeCase {
    const char* what;
    // A false flag sends a null pointer while the size stays as given, so a missing record is
    // tested apart from a short one.
    bool in, out;
    DWORD inSize, outSize;
    bool ok;
};
// Googletest calls this to print a parameter; without it a failure would show the raw bytes of the
// case.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }
class PerfSizes : public Booted, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PerfSizes, OnlyTwoWholeRecordsOpenASession) {
    const SizeCase& c = GetParam();
    Record in, out;
    const Result r = io(kBegin, c.in ? in.w : nullptr, c.inSize, c.out ? out.w : nullptr, c.outSize);
    EXPECT_EQ(r.ok, c.ok ? TRUE : FALSE);
    EXPECT_EQ(r.error, iotest::kNoError) << "no error code either way";
    // The flag is 1 while a session is open. A successful case leaves its session open, so the
    // tests rely on each boot starting without one.
    EXPECT_EQ(g_PerfSessionFlag, c.ok ? 1u : 0u);
    if (!c.ok) {
        EXPECT_TRUE(logHasText("ERROR: SRC/OAL/OALLIB/plat_ioctl line 1830: OALIOCtl_PERFMEXT: invalid param"));
        // Word 2, at offset 8, is the first one the handler fills, since words 0 and 1 stay the
        // caller's.
        EXPECT_EQ(out.w[2], 0u) << "nothing written";
    }
}
// 0x88 is a minimum and not an exact size: an output of 0x90 is accepted, while 0x87, a single
// byte less than a record, is refused on either side.
INSTANTIATE_TEST_SUITE_P(
    Records, PerfSizes,
    ::testing::Values(SizeCase{"both_whole", true, true, 0x88, 0x88, true},
                      SizeCase{"larger", true, true, 0x88, 0x88 + 8, true},
                      SizeCase{"no_input", false, true, 0x88, 0x88, false},
                      SizeCase{"no_output", true, false, 0x88, 0x88, false},
                      SizeCase{"short_input", true, true, 0x87, 0x88, false},
                      SizeCase{"short_output", true, true, 0x88, 0x87, false},
                      SizeCase{"empty", true, true, 0, 0, false}),
    qtest::CaseName{});

TEST_F(Perf, OneSessionAtATime) {
    Record out;
    EXPECT_TRUE(begin(0, out).ok);
    // Without this the messages of the first begin would still be in the log when the refusal is
    // looked for.
    kern::clearLog();
    EXPECT_FALSE(begin(0, out).ok);
    EXPECT_TRUE(logHasText("ERROR: SRC/OAL/OALLIB/plat_ioctl line 1836: OALIOCtl_PERFMEXT: session in use"));
    EXPECT_TRUE(io(kEnd, nullptr, 0, nullptr, 0).ok);
    EXPECT_TRUE(kern::logHas("IOCTL_PERFMEXT_ENDSESSION: end session"));
    EXPECT_TRUE(io(kEnd, nullptr, 0, nullptr, 0).ok) << "an end without a session succeeds too";
    EXPECT_TRUE(begin(0, out).ok);
}

// A begin whose output record faults answers FALSE and leaves no session open.
TEST_F(Perf, AFaultingOutputRecordLeavesNoSessionOpen) {
    Record in;
    // The sizes and the input are good, so the request fails only when the descriptor is copied
    // out. This failure sets an error code, unlike a refused size.
    const Result r = io(kBegin, in.w, sizeof in.w, iotest::faultPtr(), 0x88);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_USER_BUFFER);
    // If the flag stayed at 1 here, later begin requests would be refused as "session in use"
    // although no caller holds a descriptor.
    EXPECT_EQ(g_PerfSessionFlag, 0u);
    Record out;
    EXPECT_TRUE(begin(0, out).ok) << "the next begin finds the session free";
}

TEST_F(Perf, TheDescriptorCarriesTheBoardAndItsCallbacks) {
    Record out;
    out.w[0] = 0x11111111;
    out.w[1] = 0x22222222;
    ASSERT_TRUE(begin(2, out).ok);
    EXPECT_TRUE(kern::logHas("IOCTL_PERFMEXT_BEGINSESSION: begin session"));
    EXPECT_EQ(out.w[0], 0x11111111u) << "words 0 and 1 stay the caller's";
    EXPECT_EQ(out.w[1], 0x22222222u);
    // The processor's identification register is read again here, and so are the chip identifier
    // and the clock below, since these words come from the hardware and not from a constant.
    EXPECT_EQ(out.w[0x08 / 4], sim::board().cpu.read(15, 0, 0, 0, 0));
    EXPECT_EQ(out.w[0x0C / 4], busWord(0xD4282C00));
    EXPECT_EQ(out.w[0x1C / 4], PXA_GetAPClock());
    // Pairs of byte offset and expected value; the offset divided by 4 gives the word, so 0x54 is
    // word 21. Offset 0x50 is checked separately because it depends on the mode.
    const DWORD fixed[][2] = {{0x10, 0},        {0x14, 26000000},  {0x18, 1200000000}, {0x20, 156000000},
                              {0x24, 312000000}, {0x28, 156000000}, {0x2C, 156000000},  {0x30, 533000000},
                              {0x34, 156000000}, {0x38, 60},        {0x3C, 32768},      {0x40, 2},
                              {0x44, 32768},     {0x48, 3},         {0x4C, 6},          {0x54, 0xD4014000},
                              {0x80, 0},         {0x84, 0}};
    for (const auto& f : fixed) EXPECT_EQ(out.w[f[0] / 4], f[1]) << "offset 0x" << std::hex << f[0];
    EXPECT_EQ(out.w[0x50 / 4], 0x43u);
    EXPECT_EQ(out.w[0x58 / 4], RTCTX_GetUserRegister(13, 0));
    // The descriptor holds its callbacks as 32-bit words, so the addresses are cut to the same
    // width before they are compared.
    auto fn = [](const void* f) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(f)); };
    EXPECT_EQ(out.w[0x5C / 4], fn(reinterpret_cast<const void*>(&OALPerfReadCounter)));
    EXPECT_EQ(out.w[0x60 / 4], fn(reinterpret_cast<const void*>(&OALPerfSetTimer)));
    EXPECT_EQ(out.w[0x64 / 4], fn(reinterpret_cast<const void*>(&OALPerfSlot)));
    EXPECT_EQ(out.w[0x68 / 4], fn(reinterpret_cast<const void*>(&NKDbgPrintfW)));
    EXPECT_EQ(out.w[0x6C / 4], fn(reinterpret_cast<const void*>(&OALPerfReadKData)));
    EXPECT_EQ(out.w[0x70 / 4], fn(reinterpret_cast<const void*>(&OALPerfCurrentProcess)));
    EXPECT_EQ(out.w[0x74 / 4], fn(reinterpret_cast<const void*>(&OALGetCurrentThreadId)));
    EXPECT_EQ(out.w[0x78 / 4], fn(reinterpret_cast<const void*>(kern::nkglobal().pfnSlotB8)));
    EXPECT_EQ(out.w[0x7C / 4], fn(reinterpret_cast<const void*>(&PXA_GetAPClock)));
}

// Mode 2 splits the timer source (0x43 and bit 16 of source 15); a later mode 4 (bits 0-1
// clear) reports source 15 and joins it again.
TEST_F(Perf, TheModeSplitsOrJoinsTheTimerSource) {
    Record out;
    ASSERT_TRUE(begin(2, out).ok);
    EXPECT_EQ(out.w[0x50 / 4], 0x43u);
    EXPECT_TRUE(g_PxaIntcSources[15].flags & 0x10000);
    // The session has to end first, or the second begin would be refused and the record would keep
    // the values of mode 2.
    io(kEnd, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(begin(4, out).ok);
    EXPECT_EQ(out.w[0x50 / 4], 15u);
    EXPECT_FALSE(g_PxaIntcSources[15].flags & 0x10000);
}

// The callbacks against the OS timers: counter 1 counts at 3.25 MHz; a match armed relative
// to it fires its counts later, and 0 counts disables it.
TEST_F(Perf, TheCallbacksCountAndSampleWithTimerOne) {
    const DWORD a = OALPerfReadCounter();
    // One millisecond at 3.25 MHz is 3250 counts. The difference is taken unsigned, so it stays
    // right if the counter wraps between the two readings.
    sim::machine().clock.advance(1000000);
    const DWORD b = OALPerfReadCounter();
    EXPECT_NEAR(static_cast<double>(b - a), 3250.0, 2.0);
    auto& o = qtest::model<sim::Ost>();
    // 325 counts at 3.25 MHz are 100 us. The match is still pending after 90 us and has fired
    // after 110 us.
    OALPerfSetTimer(3, 325);  // timer 1, match 0
    EXPECT_TRUE(o.peek(0x44) & 1) << "its interrupt enabled";
    sim::machine().clock.advance(90000);
    EXPECT_FALSE(o.status(1) & 1);
    sim::machine().clock.advance(20000);
    EXPECT_TRUE(o.status(1) & 1) << "fired 100 us after it was armed";
    OALPerfSetTimer(3, 0);
    EXPECT_FALSE(o.peek(0x44) & 1);
}

// Taking slot 10 returns its 7 and leaves 0 behind, so a value is handed out once. Slot 250 keeps
// its 9 after the same call, and index 300 gives 0 whatever the second argument is.
TEST_F(Perf, SlotsBelow200AreTakenAndClearedOthersOnlyRead) {
    g_PerfSlots[10] = 7;
    g_PerfSlots[250] = 9;
    EXPECT_EQ(OALPerfSlot(10, 1), 7u);
    EXPECT_EQ(g_PerfSlots[10], 0u);
    EXPECT_EQ(OALPerfSlot(250, 1), 9u);
    EXPECT_EQ(g_PerfSlots[250], 9u) << "not cleared: index 200 and above";
    EXPECT_EQ(OALPerfSlot(300, 0), 0u);
    EXPECT_EQ(OALPerfSlot(300, 1), 0u);
}

// The thread and the process can be read in two ways: by a callback of their own, or by their byte
// offset in the kernel data page, 0x08 and 0x0C. Both must agree.
TEST_F(Perf, TheKernelDataPageCallbacks) {
    kern::setCurrentThread(0x1234);
    OALKDataPage()[KDATA_CURPROCESS] = 0x5678;
    EXPECT_EQ(OALGetCurrentThreadId(), 0x1234u);
    EXPECT_EQ(OALPerfCurrentProcess(), 0x5678u);
    EXPECT_EQ(OALPerfReadKData(0x08), 0x1234u);
    EXPECT_EQ(OALPerfReadKData(0x0C), 0x5678u);
}

// The wake IOCTLs: a SYSINTR of at least 4 bytes, for the alarm's SYSINTR 13 the alarm time
// behind it; the mask follows the GPIO-116 SYSINTR.
struct WakeSize {
    const char* what;
    DWORD code;
    DWORD sysintr;
    DWORD inSize;
    bool ok;
};
void PrintTo(const WakeSize& c, std::ostream* os) { *os << c.what; }
class WakeSizes : public Booted, public ::testing::WithParamInterface<WakeSize> {};

TEST_P(WakeSizes, TheInputMustHoldWhatTheRequestReads) {
    const WakeSize& c = GetParam();
    // Five words hold the largest request: 4 bytes of SYSINTR and the 16 bytes of a SYSTEMTIME
    // directly behind it, 20 in all.
    DWORD in[5] = {c.sysintr};
    SYSTEMTIME at{2030, 6, 0, 1, 12, 0, 0, 0};
    std::memcpy(&in[1], &at, sizeof at);
    // The array is always complete and the size alone is cut, so a short case fails for the length
    // it declares. Size 0 goes with a null pointer.
    const Result r = io(c.code, c.inSize ? in : nullptr, c.inSize, nullptr, 0);
    EXPECT_EQ(r.ok, c.ok ? TRUE : FALSE);
    if (!c.ok) EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    else EXPECT_EQ(r.returned, 0u);
}
// SYSINTR 18, the one of GPIO 116, needs its own 4 bytes and nothing more. SYSINTR 13 needs the
// time as well when it is enabled, so 4 and 19 bytes are refused and 20 are taken.
INSTANTIATE_TEST_SUITE_P(
    Inputs, WakeSizes,
    ::testing::Values(WakeSize{"enable_none", IOCTL_HAL_ENABLE_WAKE, 18, 0, false},
                      WakeSize{"enable_short", IOCTL_HAL_ENABLE_WAKE, 18, 3, false},
                      WakeSize{"enable_gpio116", IOCTL_HAL_ENABLE_WAKE, 18, 4, true},
                      WakeSize{"enable_alarm_without_time", IOCTL_HAL_ENABLE_WAKE, 13, 4, false},
                      WakeSize{"enable_alarm_short_time", IOCTL_HAL_ENABLE_WAKE, 13, 19, false},
                      WakeSize{"enable_alarm", IOCTL_HAL_ENABLE_WAKE, 13, 20, true},
                      WakeSize{"disable_none", IOCTL_HAL_DISABLE_WAKE, 18, 0, false},
                      WakeSize{"disable_short", IOCTL_HAL_DISABLE_WAKE, 18, 2, false},
                      WakeSize{"disable_gpio116", IOCTL_HAL_DISABLE_WAKE, 18, 4, true}),
    qtest::CaseName{});

class Wake : public Booted {};

// The alarm wakes the board through the clock's alarm register, which receives the time in
// seconds, and not through the GPIO wake mask. The mask therefore keeps the bit that the start-up
// put there.
TEST_F(Wake, TheAlarmsWakeProgramsTheSocAlarmAndLeavesTheMask) {
    DWORD in[5] = {13};
    SYSTEMTIME at{2030, 6, 0, 1, 12, 0, 0, 0};
    std::memcpy(&in[1], &at, sizeof at);
    EXPECT_TRUE(io(IOCTL_HAL_ENABLE_WAKE, in, sizeof in, nullptr, 0).ok);
    EXPECT_EQ(busWord(0xD4010004), OALRtcSystemTimeToSeconds(&at));
    EXPECT_EQ(g_BoardWakeMask, OAL_WAKE_GPIO116);
}

TEST_F(Wake, OnlyGpio50And116AreWakeInputs) {
    EXPECT_EQ(g_BoardWakeMask, OAL_WAKE_GPIO116) << "OEMInit enables GPIO 116";
    EXPECT_TRUE(OEMSetWakeupInterrupt(TRUE, 1)) << "the tick's SYSINTR is no GPIO: accepted, ignored";
    EXPECT_EQ(g_BoardWakeMask, OAL_WAKE_GPIO116);
    // GPIO 20 has no SYSINTR yet, so one is requested first. The refusal below is then about the
    // GPIO behind a valid SYSINTR, and not about an unknown number.
    DWORD irq = OALIrqGpio(20) | 0x100, sysintr = 0;
    ASSERT_TRUE(io(IOCTL_HAL_REQUEST_SYSINTR, irq, sysintr).ok);
    kern::clearLog();
    EXPECT_FALSE(OEMSetWakeupInterrupt(TRUE, sysintr));
    EXPECT_TRUE(kern::logHas("OEMSetWakeupInterrupt SYSINTR_CUSTOM[20] 1"));
    EXPECT_TRUE(kern::logHas("GPIO_CUSTOM 20 not in range"));
    EXPECT_EQ(g_BoardWakeMask, OAL_WAKE_GPIO116);
    // SYSINTR 18 stands for GPIO 116, the one bit set in the mask, so disabling it leaves the mask
    // at 0.
    EXPECT_TRUE(OEMSetWakeupInterrupt(FALSE, 18));
    EXPECT_EQ(g_BoardWakeMask, 0u);
}

}  // namespace
