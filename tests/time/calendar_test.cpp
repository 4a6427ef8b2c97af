// The time layer's calendar: seconds since 2000 <-> SYSTEMTIME with weekdays, validation of
// records, and the BCD coding of the RTC chip drivers.
#include <random>

#include "time/rtc_fields.h"
#include "time_fixture.h"

namespace {

using ttest::record;
using ttest::text;

// One row of the conversion table, checked in both directions, so the weekday in `time` has to be
// the true one for that date.
struct Conversion {
    const char* what;
    DWORD seconds;
    SYSTEMTIME time;
};
// Found by GoogleTest through argument-dependent lookup; without it a failing row would be printed
// as raw bytes.
void PrintTo(const Conversion& c, std::ostream* os) { *os << c.what; }

class Calendar : public ::testing::TestWithParam<Conversion> {};

TEST_P(Calendar, ConvertsBothWays) {
    const Conversion& c = GetParam();
    // Starts filled with ones, so a field the conversion leaves unwritten fails in the rows that
    // expect another value there.
    SYSTEMTIME got = record(1, 1, 1, 1, 1, 1, 1, 999);
    EXPECT_EQ(OALRtcSecondsToSystemTime(&got, c.seconds), TRUE);
    EXPECT_EQ(text(got), text(c.time));
    EXPECT_EQ(OALRtcSystemTimeToSeconds(&c.time), c.seconds);
    EXPECT_EQ(OALRtcCheckSystemTime(&c.time), TRUE);
}

// The rows sit on both sides of each calendar edge. 2000 to 2135 is 136 years with 33 leap days,
// 49673 days or 4291747200 seconds; a full 2136 would no longer fit in 32 bits.
const Conversion kConversions[] = {
    {"Epoch", 0, record(2000, 1, 1, 0, 0, 0, 6)},
    {"LastSecondOfTheFirstDay", 86399, record(2000, 1, 1, 23, 59, 59, 6)},
    {"LeapDay2000", 5097600, record(2000, 2, 29, 0, 0, 0, 2)},
    {"AfterTheLeapDay2000", 5184000, record(2000, 3, 1, 0, 0, 0, 3)},
    {"LeapDay2024", 762525045, record(2024, 2, 29, 12, 30, 45, 4)},
    {"Board2026", 851594400, record(2026, 12, 26, 10, 0, 0, 6)},
    {"LastSecondOf2099", 3155759999u, record(2099, 12, 31, 23, 59, 59, 4)},
    {"February2100HasNoLeapDay", 3160771200u, record(2100, 2, 28, 0, 0, 0, 0)},
    {"March2100", 3160857600u, record(2100, 3, 1, 0, 0, 0, 1)},
    {"LastSecondOfTheRange", 4291747199u, record(2135, 12, 31, 23, 59, 59, 6)},
};
INSTANTIATE_TEST_SUITE_P(Table, Calendar, ::testing::ValuesIn(kConversions), qtest::CaseName{});

// Days since 1970-01-01 -> civil date, computed without any month table (eras of 400 years).
void civilFromDays(int64_t z, unsigned& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 1 March of year 0, which puts the leap day at the end of each counted year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. For 29 February 2000 doe is 146096: 146096 -
    // 100 + 4 - 1 = 145999, giving year 399; without the last term it would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March span 153 days. Day 31 gives (155 + 2) / 153 = 1, April, and the next
    // line makes it the 1st.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil year.
    y = static_cast<unsigned>(yoe + era * 400 + (m <= 2));
}

TEST(CalendarRandom, AgreesWithAnIndependentCalendar) {
    // A fixed seed repeats the same draws on each run of a build, so a reported draw can be found
    // again.
    const unsigned seed = 20261226;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<DWORD> any(0, 4291747199u);
    // 30 years of 365 days plus 7 leap days.
    constexpr int64_t kDays1970To2000 = 10957;
    for (int i = 0; i < 20000; ++i) {
        const DWORD s = any(rng);
        SYSTEMTIME got;
        OALRtcSecondsToSystemTime(&got, s);
        const int64_t days = s / 86400;
        unsigned y, m, d;
        civilFromDays(kDays1970To2000 + days, y, m, d);
        // Sunday is 0, so Thursday adds 4: for 2000-01-01, 10961 % 7 = 6, a Saturday.
        const unsigned dow = static_cast<unsigned>((kDays1970To2000 + days + 4) % 7);  // 1970-01-01: Thursday
        const SYSTEMTIME want = record(y, m, d, s / 3600 % 24, s / 60 % 60, s % 60, dow);
        // Stops at the first wrong draw instead of reporting thousands.
        ASSERT_EQ(text(got), text(want)) << "seconds " << s << " (seed " << seed << ", draw " << i << ")";
        ASSERT_EQ(OALRtcSystemTimeToSeconds(&got), s) << "seconds " << s;
    }
}

struct Check {
    const char* what;
    SYSTEMTIME time;
    bool ok;
    const char* message;  // the one line printed, "" for none
};
void PrintTo(const Check& c, std::ostream* os) { *os << c.what; }

class Validation : public ::testing::TestWithParam<Check> {
protected:
    void SetUp() override { kern::reset(); }
};

TEST_P(Validation, AcceptsOnlyWhatTheCounterHolds) {
    const Check& c = GetParam();
    EXPECT_EQ(OALRtcCheckSystemTime(&c.time), c.ok ? TRUE : FALSE);
    // Compares the whole log, so an extra line fails the row too.
    if (*c.message) EXPECT_EQ(kern::logLines(), std::vector<std::string>{c.message});
    else EXPECT_TRUE(kern::logLines().empty());
}

// Each refused row breaks a single field, which ties the message to that field's check.
const Check kChecks[] = {
    {"LastSecondOfTheRange", record(2135, 12, 31, 23, 59, 59, 6), true, ""},
    {"MillisecondsAreNotChecked", record(2010, 6, 1, 0, 0, 0, 2, 60000), true, ""},
    {"LeapDay2000", record(2000, 2, 29), true, ""},
    {"YearAfterTheRange", record(2136, 1, 1), false, "Invalid Year"},
    {"YearBeforeTheRange", record(1999, 12, 31, 23, 59, 59), false, "Invalid Year"},
    {"MonthZero", record(2010, 0, 1), false, "Invalid Month"},
    {"Month13", record(2010, 13, 1), false, "Invalid Month"},
    {"Hour24", record(2010, 1, 1, 24), false, "Invalid Hour"},
    {"Minute60", record(2010, 1, 1, 0, 60), false, "Invalid Minutes"},
    {"Second60IsRefusedSilently", record(2010, 1, 1, 0, 0, 60), false, ""},
    {"Weekday7", record(2010, 1, 1, 0, 0, 0, 7), false, "Invalid Day of Week"},
    {"DayZero", record(2010, 1, 0), false, "Invalid Day of Month"},
    {"February29Of2001", record(2001, 2, 29), false, "Invalid Day of Month"},
    {"February29Of2100", record(2100, 2, 29), false, "Invalid Day of Month"},
    {"April31", record(2010, 4, 31), false, "Invalid Day of Month"},
};
INSTANTIATE_TEST_SUITE_P(Table, Validation, ::testing::ValuesIn(kChecks), qtest::CaseName{});

TEST(Validation, NoRecordIsAnInvalidArgument) {
    // A plain TEST does not use the fixture class of the same name, so its SetUp does not run
    // here.
    kern::reset();
    EXPECT_EQ(OALRtcCheckSystemTime(nullptr), FALSE);
    EXPECT_EQ(kern::logLines(), std::vector<std::string>{"Invalid Argument"});
}

TEST(LeapYear, FollowsTheGregorianRule) {
    // 2100 divides by 100 but not by 400; 2400 lies beyond the counter's range, yet the rule still
    // answers for it.
    for (auto [year, leap] : {std::pair{2000u, true}, {2004u, true}, {2001u, false}, {2100u, false}, {2400u, true}})
        EXPECT_EQ(OALRtcIsLeapYear(year), leap ? TRUE : FALSE) << year;
}

TEST(Bcd, CodesTwoDecimalDigits) {
    struct {
        DWORD value;
        BYTE bcd;
    } const table[] = {{0, 0x00}, {9, 0x09}, {10, 0x10}, {45, 0x45}, {59, 0x59}, {99, 0x99}, {100, 0x00}, {126, 0x26}};
    for (auto& r : table) {
        EXPECT_EQ(RtcToBcd(r.value), r.bcd) << r.value;
        // From 100 on, the hundreds are lost (126 codes as 0x26), so only smaller values can come
        // back.
        if (r.value < 100) {
            EXPECT_EQ(RtcFromBcd(r.bcd), r.value) << r.value;
        }
    }
}

}  // namespace
