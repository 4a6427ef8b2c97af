// Time keeping on the SoC RTC model: OEMInit's start, the kernel's time and alarm entries,
// IOCTL_HAL_INIT_RTC with the PCF8563 behind it, and the alarm's SYSINTR.
#include <functional>

#include "oal/dbgzones.h"
#include "oal/globals.h"
#include "oal/intr.h"
#include "sim/models/icu.h"
#include "time_fixture.h"

namespace {

using ttest::record;
using ttest::text;

class Rtc : public ttest::Booted {
protected:
    static DWORD counterWrites() { return static_cast<DWORD>(rtc().writesAt[sim::Rtc::COUNTER]); }
    static DWORD conf6() { return board().find<sim::Icu>()->conf(6); }
};

TEST_F(Rtc, OEMInitClearsTheControlRegistersAndLeavesTheCounter) {
    // Any access before the unit's clock runs would have been a guest error at boot.
    EXPECT_EQ(rtc().writes, 7u);  // status, then the six registers 0x10-0x24
    EXPECT_EQ(counterWrites(), 0u);
    EXPECT_EQ(rtc().status() & ~sim::Rtc::HZ, 0u);
    for (uint32_t off = 0x10; off <= 0x24; off += 4) EXPECT_EQ(rtc().writesAt[off], 1u) << off;
    EXPECT_EQ(g_OEMGlobal.pfnGetRealTime, OEMGetRealTime);
    EXPECT_EQ(g_OEMGlobal.pfnSetRealTime, OEMSetRealTime);
    EXPECT_EQ(g_OEMGlobal.pfnSetAlarmTime, OEMSetAlarmTime);
}

TEST_F(Rtc, TheCounterKeepsTheTimeSetAndCountsOn) {
    const SYSTEMTIME t = record(2026, 12, 26, 10, 0, 0, 6);
    ASSERT_EQ(OALRtcSetTime(&t), TRUE);
    EXPECT_EQ(rtc().counter(), 851594400u);
    passMs(5500);
    SYSTEMTIME now;
    EXPECT_EQ(g_OEMGlobal.pfnGetRealTime(&now), TRUE);
    EXPECT_EQ(text(now), "2026-12-26 10:00:05.000 w6");
    EXPECT_TRUE(kern::logLines().empty());
}

struct Refusal {
    const char* what;
    bool alarm;
    bool null;
    SYSTEMTIME time;
    std::vector<std::string> lines;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class RtcRefusal : public Rtc, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RtcRefusal, TouchesNeitherCounterNorAlarm) {
    const Refusal& r = GetParam();
    const uint64_t writes = rtc().writes;
    const SYSTEMTIME* p = r.null ? nullptr : &r.time;
    EXPECT_EQ(r.alarm ? OALRtcSetAlarm(p) : OALRtcSetTime(p), FALSE);
    EXPECT_EQ(rtc().writes, writes);
    EXPECT_EQ(kern::logLines(), r.lines);
}

const Refusal kRefusals[] = {
    {"NoRecord", false, true, {}, {"pTime NULL!"}},
    {"BadDay", false, false, record(2001, 2, 29), {"Invalid Day of Month", "Invalid SystemTime Structure."}},
    {"YearBeyondTheCounter", false, false, record(2136, 1, 1), {"Invalid Year", "Invalid SystemTime Structure."}},
    {"AlarmWithoutRecord", true, true, {}, {"pTime NULL!"}},
    {"AlarmAtSecond60", true, false, record(2010, 1, 1, 0, 0, 60), {"Invalid SystemTime Structure."}},
};
INSTANTIATE_TEST_SUITE_P(Table, RtcRefusal, ::testing::ValuesIn(kRefusals), qtest::CaseName{});

TEST_F(Rtc, AlarmIsProgrammedAndEnabled) {
    const SYSTEMTIME t = record(2000, 1, 1, 0, 1, 0);
    EXPECT_EQ(g_OEMGlobal.pfnSetAlarmTime(&t), TRUE);
    EXPECT_EQ(rtc().alarm(), 60u);
    EXPECT_EQ(rtc().status() & (sim::Rtc::ALE | sim::Rtc::AL), sim::Rtc::ALE);
}

TEST_F(Rtc, InitRtcLoadsTheChipTimeIntoTheCounterAndTheRecord) {
    chip().setTime(2026, 12, 26, 10, 0, 0);
    SYSTEMTIME in = record(2001, 1, 1, 1, 1, 1, 1, 500);
    ASSERT_EQ(OEMIoControl(IOCTL_HAL_INIT_RTC, &in, sizeof in, nullptr, 0, nullptr), TRUE);
    EXPECT_EQ(text(in), "2026-12-26 10:00:00.000 w0");
    EXPECT_LE(rtc().counter() - 851594400u, 1u);
    EXPECT_EQ(hal::read32(OALRtcGetRegs() + OAL_RTC_COUNTER_COPY), 851594400u);
    EXPECT_EQ(conf6(), 0x5Fu);  // the alarm's source is on
    EXPECT_TRUE(kern::logHas("OALIoCtlHalInitRTC"));
    EXPECT_FALSE(logHasText("+OALIoCtlHalInitRTC"));  // the IoCtl and Function zones are off
}

TEST_F(Rtc, InitRtcWithoutAChipKeepsTheCallersTime) {
    chip().faults.absent = true;
    SYSTEMTIME in = record(2020, 5, 17, 8, 30, 0);
    ASSERT_EQ(OALIoCtlHalInitRTC(IOCTL_HAL_INIT_RTC, &in, sizeof in, nullptr, 0, nullptr), TRUE);
    EXPECT_EQ(text(in), "2020-05-17 08:30:00.000 w0");
    SYSTEMTIME now;
    OALRtcGetTime(&now);
    EXPECT_EQ(text(now), "2020-05-17 08:30:00.000 w0");
}

struct NoChipTime {
    const char* what;
    std::function<void(sim::Pcf8563&)> arrange;
};
void PrintTo(const NoChipTime& c, std::ostream* os) { *os << c.what; }

class RtcWithoutChipTime : public Rtc, public ::testing::WithParamInterface<NoChipTime> {};

// A chip that gives no time leaves the caller's record as it is, and the SoC clock starts
// from that record, not from whatever the chip's registers held.
TEST_P(RtcWithoutChipTime, InitRtcKeepsTheCallersTime) {
    chip().setTime(2026, 10, 10, 10, 10, 10);
    GetParam().arrange(chip());
    SYSTEMTIME in = record(2020, 5, 17, 8, 30, 0);
    ASSERT_EQ(OALIoCtlHalInitRTC(IOCTL_HAL_INIT_RTC, &in, sizeof in, nullptr, 0, nullptr), TRUE);
    EXPECT_EQ(text(in), "2020-05-17 08:30:00.000 w0");
    SYSTEMTIME now;
    OALRtcGetTime(&now);
    EXPECT_EQ(text(now), "2020-05-17 08:30:00.000 w0");
}

const NoChipTime kNoChipTimes[] = {
    // Every other read disturbed: the last image would read 2027-11-11 11:11:11.
    {"NeverSettles", [](sim::Pcf8563& c) { c.faults.unstableReads = UINT64_MAX; }},
    {"HourOutOfRange", [](sim::Pcf8563& c) { c.setReg(0x04, 0x25); }},
    {"YearDigitAboveNine", [](sim::Pcf8563& c) { c.setReg(0x08, 0xA5); }},
};
INSTANTIATE_TEST_SUITE_P(Table, RtcWithoutChipTime, ::testing::ValuesIn(kNoChipTimes), qtest::CaseName{});

TEST_F(Rtc, InitRtcTakesARecordAtAnyAlignment) {
    chip().setTime(2030, 1, 2, 3, 4, 5);
    alignas(4) BYTE raw[20] = {};
    const SYSTEMTIME zero = record(2000, 1, 1);
    std::memcpy(raw + 1, &zero, sizeof zero);
    dpCurSettings.ulZoneMask |= ZONE_BIT_IOCTL | ZONE_BIT_FUNCTION;
    ASSERT_EQ(OALIoCtlHalInitRTC(IOCTL_HAL_INIT_RTC, raw + 1, 16, nullptr, 0, nullptr), TRUE);
    SYSTEMTIME got;
    std::memcpy(&got, raw + 1, sizeof got);
    EXPECT_EQ(text(got), "2030-01-02 03:04:05.000 w0");
    EXPECT_TRUE(kern::logHas("+OALIoCtlHalInitRTC(...)"));
    EXPECT_TRUE(logHasText("-OALIoCtlHalInitRTC(rc = 1)\r\n"));
}

TEST_F(Rtc, InitRtcRefusesAShortRecordAndTouchesNothing) {
    SYSTEMTIME in = record(2026, 1, 1);
    const SYSTEMTIME before = in;
    const uint64_t writes = rtc().writes;
    for (auto [buffer, size] : {std::pair<LPVOID, DWORD>{&in, 15}, {nullptr, 16}}) {
        kern::clearLog();
        EXPECT_EQ(OEMIoControl(IOCTL_HAL_INIT_RTC, buffer, size, nullptr, 0, nullptr), FALSE) << size;
        EXPECT_EQ(kern::logLines(),
                  (std::vector<std::string>{"OALIoCtlHalInitRTC", "ERROR: OALIoCtlHalInitRTC: INVALID PARAMETER"}));
    }
    EXPECT_EQ(text(in), text(before));
    EXPECT_EQ(rtc().writes, writes);
    EXPECT_EQ(bus().traceText(), "");
    EXPECT_EQ(conf6(), 0u);
    EXPECT_EQ(kern::state().lastError, 0u);
}

// A record pointer into memory that faults (a bad caller) is refused before the chip is
// read: neither clock nor the alarm's source is touched.
TEST_F(Rtc, InitRtcRefusesARecordInFaultingMemory) {
    constexpr uint32_t kFaultVa = 0x50000000;
    board().faultRanges.push_back({kFaultVa, 0x1000});
    chip().setTime(2026, 12, 26, 10, 0, 0);
    const uint64_t writes = rtc().writes;
    kern::state().lastError = 0;
    LPVOID bad = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(kFaultVa));
    EXPECT_EQ(OEMIoControl(IOCTL_HAL_INIT_RTC, bad, sizeof(SYSTEMTIME), nullptr, 0, nullptr), FALSE);
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_USER_BUFFER);
    EXPECT_EQ(rtc().writes, writes);
    EXPECT_EQ(bus().traceText(), "");
    EXPECT_EQ(conf6(), 0u);
}

TEST_F(Rtc, InitRtcFailsForAChipTimeTheCounterCannotHold) {
    chip().setTime(1999, 12, 31, 23, 59, 0);
    SYSTEMTIME in = record(2026, 1, 1);
    EXPECT_EQ(OALIoCtlHalInitRTC(IOCTL_HAL_INIT_RTC, &in, sizeof in, nullptr, 0, nullptr), FALSE);
    EXPECT_EQ(in.wYear, 1999);
    EXPECT_TRUE(logHasText("Invalid Year\r\n"));
}

// A time the kernel set lives on in the chip: the next cold boot's INIT_RTC starts from it.
TEST_F(Rtc, KernelTimeSetSurvivesAColdBootInTheChip) {
    const SYSTEMTIME t = record(2030, 6, 15, 12, 0, 0, 6);
    ASSERT_EQ(g_OEMGlobal.pfnSetRealTime(&t), TRUE);
    sim::machine().powerOff();
    sim::machine().stayOff(90ull * 1000000000);  // a minute and a half without power
    kern::config().coldBootTime = record(2000, 1, 1, 0, 0, 0, 6);
    ASSERT_TRUE(sim::coldBoot().completed);
    EXPECT_EQ(rtc().writesAt[sim::Rtc::COUNTER], 1u);  // set once, by the cold boot's INIT_RTC
    SYSTEMTIME now;
    OALRtcGetTime(&now);
    EXPECT_EQ(text(now), "2030-06-15 12:01:30.000 w6");
}

// The kernel's alarm: set three seconds ahead, it wakes the thread waiting on its SYSINTR
// once, and the thread's done call does not bring it back.
TEST_F(Rtc, AlarmWakesAWaitingThreadOnce) {
    chip().setTime(2026, 12, 26, 10, 0, 0);
    SYSTEMTIME now = record(2000, 1, 1);
    ASSERT_EQ(OEMIoControl(IOCTL_HAL_INIT_RTC, &now, sizeof now, nullptr, 0, nullptr), TRUE);
    SYSTEMTIME at = now;
    at.wSecond += 3;
    ASSERT_EQ(g_OEMGlobal.pfnSetAlarmTime(&at), TRUE);
    const uint64_t armed = board().clock.now();
    std::vector<uint64_t> woke;
    kern::setIst(SYSINTR_RTC_ALARM, [&](DWORD s) {
        woke.push_back(board().clock.now());
        EXPECT_EQ(conf6(), 0u);  // masked by the interrupt until its done call
        kern::interruptDone(s);
    });
    kern::runIdle(10000);
    ASSERT_EQ(woke.size(), 1u);
    EXPECT_GE(woke[0] - armed, 2000000000u);
    EXPECT_LE(woke[0] - armed, 3100000000u);
    EXPECT_EQ(kern::state().events[SYSINTR_RTC_ALARM], 1u);
    EXPECT_EQ(rtc().status() & sim::Rtc::AL, 0u);
    EXPECT_EQ(conf6(), 0x5Fu);
}

}  // namespace
