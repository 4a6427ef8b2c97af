// The PCF8563 driver against the chip model on the I2C bus: the read scenarios of a real
// board (stable, settling late, never settling, missing, battery low), the write and its
// verify, and the kernel's time set through both clocks.
#include <algorithm>
#include <functional>

#include "drivers/i2c_master.h"
#include "time/pcf8563/pcf8563.h"
#include "time_fixture.h"

namespace {

using ttest::record;
using ttest::text;

class Pcf8563 : public ttest::Booted {};

struct GetCase {
    const char* what;
    std::function<void(sim::Pcf8563&)> arrange;
    BOOL result;
    DWORD noRtc;
    const char* record;  // the caller's record afterwards
    int retries;         // "Try again" lines
    std::vector<std::string> texts;  // pieces of the log that must be there
};
void PrintTo(const GetCase& c, std::ostream* os) { *os << c.what; }

class Pcf8563Get : public Pcf8563, public ::testing::WithParamInterface<GetCase> {};

// Reads the chip the way IOCTL_HAL_INIT_RTC and resume do.
TEST_P(Pcf8563Get, ReadsWhatTheChipHolds) {
    const GetCase& c = GetParam();
    chip().setTime(2026, 12, 26, 10, 0, 0);
    c.arrange(chip());
    g_bNoRTC = 1;  // cleared by every read before its attempts
    SYSTEMTIME st = record(2011, 11, 11, 11, 11, 11, 5, 111);
    EXPECT_EQ(OEMGetRTCTime(&st), c.result);
    EXPECT_EQ(g_bNoRTC, c.noRtc);
    EXPECT_EQ(text(st), c.record);
    int retries = 0;
    for (auto& l : kern::logLines()) retries += l.find("Try again") != std::string::npos;
    EXPECT_EQ(retries, c.retries);
    for (auto& t : c.texts) EXPECT_TRUE(logHasText(t)) << t << "\n" << kern::logText();
    // Whatever it read, the Get leaves no line open for the next print to run into.
    const std::string& log = kern::logText();
    EXPECT_GE(log.rfind('\n') + 2, log.size()) << log;
}

const char* const kUntouched = "2011-11-11 11:11:11.111 w5";
const GetCase kGets[] = {
    {"Stable", [](sim::Pcf8563&) {}, TRUE, 0, "2026-12-26 10:00:00.000 w0", 0,
     {"Get_PCF8563: Year: 2026, Month: 12, Day: 26, Hour: 10, Minute: 0, second: 0 \n\r"}},
    // The control-2 read, the first image, then two reads for each of 14 failed attempts.
    {"SettlesOnTheFifteenthAttempt", [](sim::Pcf8563& c) { c.faults.unstableReads = 2 + 2 * 14; }, TRUE, 0,
     "2026-12-26 10:00:00.000 w0", 14, {"Get_PCF8563:>>Try again\r\n", "Year: 2026"}},
    // The last image read is a disturbed one: none of it reaches the caller.
    {"NeverSettles", [](sim::Pcf8563& c) { c.faults.unstableReads = UINT64_MAX; }, FALSE, 1, kUntouched, 15,
     {"Get_PCF8563: Clock delivers bad data\r\n"}},
    {"Absent", [](sim::Pcf8563& c) { c.faults.absent = true; }, FALSE, 0, kUntouched, 0, {" BATTERY LOW .\r\n"}},
    // A chip that lost its time says so with VL; its time is not handed on.
    {"BatteryLow", [](sim::Pcf8563& c) { c.setVoltageLow(true); }, FALSE, 0, kUntouched, 0,
     {" BATTERY LOW .\r\n"}},
    {"Year1999", [](sim::Pcf8563& c) { c.setTime(1999, 12, 31, 23, 59, 0); }, TRUE, 0,
     "1999-12-31 23:59:00.000 w0", 0, {"Year: 1999, Month: 12"}},
    {"LeapDay", [](sim::Pcf8563& c) { c.setTime(2024, 2, 29, 10, 0, 0); }, TRUE, 0, "2024-02-29 10:00:00.000 w0", 0,
     {"Year: 2024, Month: 2, Day: 29"}},
    // Stable images that no counter of the chip can hold (a digit above 9, a field beyond its
    // range, a day the month does not have) are no time: nothing reaches the caller.
    {"SecondsDigitAboveNine", [](sim::Pcf8563& c) { c.setReg(0x02, 0x5A); }, FALSE, 0, kUntouched, 0, {}},
    {"Minute60", [](sim::Pcf8563& c) { c.setReg(0x03, 0x60); }, FALSE, 0, kUntouched, 0, {}},
    {"Hour24", [](sim::Pcf8563& c) { c.setReg(0x04, 0x24); }, FALSE, 0, kUntouched, 0, {}},
    {"HourDigitAboveNine", [](sim::Pcf8563& c) { c.setReg(0x04, 0x1A); }, FALSE, 0, kUntouched, 0, {}},
    {"DayZero", [](sim::Pcf8563& c) { c.setReg(0x05, 0x00); }, FALSE, 0, kUntouched, 0, {}},
    {"Day32", [](sim::Pcf8563& c) { c.setReg(0x05, 0x32); }, FALSE, 0, kUntouched, 0, {}},
    {"February29OfACommonYear", [](sim::Pcf8563& c) { c.setTime(2026, 2, 28, 10, 0, 0), c.setReg(0x05, 0x29); },
     FALSE, 0, kUntouched, 0, {}},
    {"MonthZero", [](sim::Pcf8563& c) { c.setReg(0x07, 0x00); }, FALSE, 0, kUntouched, 0, {}},
    {"Month13", [](sim::Pcf8563& c) { c.setReg(0x07, 0x13); }, FALSE, 0, kUntouched, 0, {}},
    {"YearDigitAboveNine", [](sim::Pcf8563& c) { c.setReg(0x08, 0xA5); }, FALSE, 0, kUntouched, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Table, Pcf8563Get, ::testing::ValuesIn(kGets), qtest::CaseName{});

// A chip that ticks while it is read: wherever the second falls in the read, the reading
// handed on is one the chip really held, and a tick between two agreeing images is caught
// by the third read.
TEST_F(Pcf8563, GetRetriesWhenTheChipTicksBetweenItsImages) {
    qtest::allowVirtualTime(200);  // 121 seconds of the chip
    SYSTEMTIME st;
    chip().setTime(2026, 12, 26, 10, 0, 0);
    const uint64_t t0 = board().clock.now();
    ASSERT_EQ(Get_PCF8563(&st), TRUE);
    const uint64_t length = board().clock.now() - t0;  // one Get, without a retry
    int firstCompare = 0, secondCompare = 0;
    constexpr int kSteps = 120;
    for (int i = 0; i <= kSteps; ++i) {
        const uint64_t tickAt = length * i / kSteps;  // the chip's next second, from the Get's start
        chip().setTime(2026, 12, 26, 10, 0, 0);
        board().clock.advance(1000000000 - tickAt);
        kern::clearLog();
        ASSERT_EQ(Get_PCF8563(&st), TRUE) << "tick at " << tickAt << " ns";
        const std::string log = kern::logText();
        const bool first = log.find(">>Try again") != std::string::npos;
        const bool second = log.find("> Try again") != std::string::npos;
        firstCompare += first;
        secondCompare += second;
        if (first || second) EXPECT_EQ(text(st), "2026-12-26 10:00:01.000 w0") << "tick at " << tickAt << " ns";
        else EXPECT_EQ(text(st).substr(0, 18), "2026-12-26 10:00:0") << "tick at " << tickAt << " ns";
        EXPECT_LE(st.wSecond, 1) << "tick at " << tickAt << " ns";
        EXPECT_EQ(g_bNoRTC, 0u);
    }
    EXPECT_GT(firstCompare, 0);
    EXPECT_GT(secondCompare, 0);
}

TEST_F(Pcf8563, GetStartsTheClockAndClearsTheTimerFlags) {
    chip().setTime(2026, 12, 26, 10, 0, 0);
    chip().setReg(0x00, 0x20);  // stopped
    chip().setReg(0x01, 0x1F);  // every flag and enable
    chip().setReg(0x0F, 0x55);
    SYSTEMTIME st;
    EXPECT_EQ(Get_PCF8563(&st), TRUE);
    EXPECT_EQ(chip().reg(0x00), 0x00);
    EXPECT_EQ(chip().reg(0x01), 0x0A);  // alarm flag and enable kept
    EXPECT_EQ(chip().reg(0x0F), 0x00);
    EXPECT_EQ(bus().traceText().rfind("S A2+ W 0F+ W 00+ P S A2+ W 00+ W 00+ P S A2+ W 01+ Sr A3+ R 1F- P", 0), 0u);
}

TEST_F(Pcf8563, SetWritesTheImageAndVerifiesIt) {
    const SYSTEMTIME t = record(2026, 12, 26, 10, 0, 0, 6);
    EXPECT_EQ(OEMSetRTCTime(&t), TRUE);
    const uint8_t want[16] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x26, 0x06, 0x12,
                              0x26, 0x80, 0x90, 0xA6, 0x86, 0x00, 0x00, 0x00};
    for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(chip().reg(r), want[r]) << "register " << r;
    EXPECT_TRUE(logHasText("Set_PCF8563: Y:2026,M:12,D:26 H:10,M:0,S:0 -> "));
    EXPECT_TRUE(logHasText("Success\n\r"));
    EXPECT_FALSE(chip().voltageLow());
}

TEST_F(Pcf8563, SetOf1999UsesTheCenturyBit) {
    chip().setVoltageLow(true);
    const SYSTEMTIME t = record(1999, 12, 31, 23, 59, 30, 5);
    EXPECT_EQ(Set_PCF8563(&t), TRUE);
    EXPECT_EQ(chip().reg(0x07), 0x92);
    EXPECT_EQ(chip().reg(0x08), 0x99);
    EXPECT_FALSE(chip().voltageLow());  // seconds written with bit 7 clear
    SYSTEMTIME back;
    EXPECT_EQ(Get_PCF8563(&back), TRUE);
    EXPECT_EQ(text(back), "1999-12-31 23:59:30.000 w0");
}

struct UnverifiedSet {
    const char* what;
    unsigned nakByte;       // the byte of every image write the chip does not take
    const char* chipAfter;  // what the shifted writes leave in the chip
    const char* record;     // the caller's record afterwards
};
void PrintTo(const UnverifiedSet& c, std::ostream* os) { *os << c.what; }

class Pcf8563UnverifiedSet : public Pcf8563, public ::testing::WithParamInterface<UnverifiedSet> {};

// A refused byte is lost and the bytes behind it land one register early, so no verify
// passes. The Set then reads the chip back into the caller's record, when the chip holds
// a time at all.
TEST_P(Pcf8563UnverifiedSet, ReadsTheChipBackIntoTheRecord) {
    const UnverifiedSet& c = GetParam();
    chip().setTime(2020, 2, 2, 2, 2, 2);
    bus().faults.nakWrite = {true, sim::Pcf8563::kAddress, c.nakByte};
    SYSTEMTIME t = record(2026, 12, 26, 10, 0, 0, 6, 500);
    EXPECT_EQ(Set_PCF8563(&t), FALSE);
    EXPECT_TRUE(logHasText("Error\n\r"));
    EXPECT_TRUE(logHasText("\n\rTarget Aborted write @ byte " + std::to_string(c.nakByte - 1)));
    EXPECT_EQ(std::count(kern::logText().begin(), kern::logText().end(), '@'), 3);  // one per attempt
    EXPECT_EQ(text(chip().time()), c.chipAfter);
    EXPECT_EQ(text(t), c.record);
}

const UnverifiedSet kUnverifiedSets[] = {
    // The weekday byte lost: month and year take the next bytes, still a real date.
    {"ChipHoldsATime", 7, "2080-06-26 10:00:00 w2", "2080-06-26 10:00:00.000 w0"},
    // The minutes byte lost: the day lands in the hours, no time; the record keeps its own.
    {"ChipHoldsNoTime", 4, "2080-06-06 26:10:00 w2", "2026-12-26 10:00:00.500 w6"},
};
INSTANTIATE_TEST_SUITE_P(Table, Pcf8563UnverifiedSet, ::testing::ValuesIn(kUnverifiedSets), qtest::CaseName{});

TEST_F(Pcf8563, SetRefusesWhileTheChipIsUnreliable) {
    g_bNoRTC = 1;
    const SYSTEMTIME t = record(2026, 12, 26);
    EXPECT_EQ(Set_PCF8563(&t), FALSE);
    EXPECT_EQ(kern::logText(), "");
    EXPECT_EQ(bus().traceText(), "");
}

TEST_F(Pcf8563, SetRefusesYearsTheChipCannotHold) {
    for (const SYSTEMTIME& t : {record(1899, 12, 31), record(2100, 1, 1)}) {
        EXPECT_EQ(Set_PCF8563(&t), FALSE) << t.wYear;
    }
    EXPECT_EQ(Set_PCF8563(nullptr), FALSE);
    EXPECT_EQ(bus().traceText(), "");
    EXPECT_EQ(chip().registerWrites, 0u);
}

TEST_F(Pcf8563, KernelTimeSetGoesToBothClocks) {
    const SYSTEMTIME t = record(2030, 6, 15, 12, 0, 0, 6);
    EXPECT_EQ(g_OEMGlobal.pfnSetRealTime(&t), TRUE);
    EXPECT_EQ(rtc().counter(), OALRtcSystemTimeToSeconds(&t));
    EXPECT_EQ(text(chip().time()), "2030-06-15 12:00:00 w6");
}

struct KernelRefusal {
    const char* what;
    bool null;
    SYSTEMTIME time;
};
void PrintTo(const KernelRefusal& r, std::ostream* os) { *os << r.what; }

class Pcf8563KernelSet : public Pcf8563, public ::testing::WithParamInterface<KernelRefusal> {};

// A record the SoC clock refuses never reaches the chip, and a time the chip cannot keep is
// refused before the SoC clock takes it: the two clocks never part.
TEST_P(Pcf8563KernelSet, FailsWithoutWritingEitherClock) {
    const KernelRefusal& r = GetParam();
    chip().setTime(2020, 2, 2, 2, 2, 2);
    EXPECT_EQ(OEMSetRealTime(r.null ? nullptr : &r.time), FALSE);
    EXPECT_EQ(bus().traceText(), "");
    EXPECT_EQ(chip().registerWrites, 0u);
    EXPECT_EQ(rtc().writesAt[sim::Rtc::COUNTER], 0u);
}

const KernelRefusal kKernelRefusals[] = {
    {"NoRecord", true, {}},
    {"InvalidDate", false, record(2026, 2, 30)},
    {"YearBeforeTheCounter", false, record(1999, 1, 1)},
    {"YearBeyondTheChip", false, record(2100, 1, 1)},
    {"LastYearOfTheCounter", false, record(2135, 12, 31, 23, 59, 59)},
};
INSTANTIATE_TEST_SUITE_P(Table, Pcf8563KernelSet, ::testing::ValuesIn(kKernelRefusals), qtest::CaseName{});

TEST_F(Pcf8563, HoldsTheYearsItsCenturyBitCovers) {
    const std::pair<unsigned, BOOL> years[] = {{1899, FALSE}, {1900, TRUE}, {2099, TRUE}, {2100, FALSE}};
    for (auto [year, held] : years) {
        const SYSTEMTIME t = record(year, 6, 1);
        EXPECT_EQ(OEMRTCHoldsTime(&t), held) << year;
    }
    EXPECT_EQ(OEMRTCHoldsTime(nullptr), FALSE);
    EXPECT_EQ(bus().traceText(), "");
}

TEST_F(Pcf8563, ExternalReadReportsSuccessAsZero) {
    chip().setTime(2026, 12, 26, 10, 0, 0);
    SYSTEMTIME st;
    EXPECT_EQ(OALRtcExtGetTime(&st), 0u);
    chip().faults.absent = true;
    EXPECT_EQ(OALRtcExtGetTime(&st), 1u);
}

TEST_F(Pcf8563, InitPrintsTheBanner) {
    EXPECT_EQ(OEMInitRTC(), 0u);
    EXPECT_TRUE(kern::logHas("REALTIMECLOCK: PCF8563"));
}

}  // namespace
