// The five RTC chip drivers against their chip models, one table: this program is built
// once per image and runs the row of the chip its board carries. What every driver must do
// on a real board: write the byte image its chip takes, decode through the field masks, give
// no time for a chip that does not answer or that never reads the same twice (and refuse to
// write it afterwards), settle late, verify its write even when a second ends in between,
// report a write no read-back confirmed, keep time across power off and from one run of the
// runner to the next in the board folder. Cases that only one chip has are registered for
// that chip's program alone (the table at the end).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/image_test.h"
#include "drivers/i2c_master.h"
#include "harness/runner_fixture.h"
#include "sim/chips/clock_chip.h"
#include "sim/chips/ds1629.h"
#include "sim/chips/pcf8563.h"
#include "sim/chips/pcf8593.h"
#include "sim/chips/rtc_chips.h"
#include "sim/models/population.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"

namespace {

SYSTEMTIME record(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                  unsigned dow = 0, unsigned ms = 0) {
    return SYSTEMTIME{static_cast<WORD>(y), static_cast<WORD>(mo), static_cast<WORD>(dow), static_cast<WORD>(d),
                      static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), static_cast<WORD>(ms)};
}

std::string text(const SYSTEMTIME& t) {
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%03u w%u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return b;
}

std::string text(const sim::RtcTime& t) {
    char b[48];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return b;
}

// One chip: the byte image of one of its Sets, its field masks and where its registers are.
struct ChipRow {
    const char* chip;
    const char* getLine;     // the start of the log line of a Get that handed a time on (none: nullptr)
    SYSTEMTIME setRecord;    // a Set whose image the chip's documentation gives
    const char* setImage;    // that Set's write transfer, as the bus traces it
    struct Plant {
        unsigned reg;  // the chip model's register number
        uint8_t bits;
    };
    std::vector<Plant> masked;  // bits beside a time field that the Get's masks drop
    unsigned secondsReg;        // the seconds register
    uint64_t unstableToSettle;  // unstable read segments after which the 15th attempt is clean
    bool refusesBadReadings;    // no time from a reading that never settled or whose digits pass 9
    bool tickCostsAttempt;      // a second ending between write and read-back costs an attempt
    unsigned nakByte;           // a compared byte of the Set's image, by its place after the address
    bool setsYear2100;
};

const ChipRow kRows[] = {
    {"pcf8563", "Get_PCF8563: Year: ", record(2026, 12, 26, 10, 0, 0, 6),
     "S A2+ W 00+ W 00+ W 00+ W 00+ W 00+ W 10+ W 26+ W 06+ W 12+ W 26+ W 80+ W 90+ W A6+ W 86+ W 00+ W 00+ W 00+ P",
     {{3, 0x80}, {4, 0xC0}, {5, 0xC0}, {7, 0x60}}, 2, 2 + 2 * 14,
     true, false, 4, false},
    {"m41t81", "Get_M41T81: Year: ", record(2024, 2, 29, 10, 20, 30, 4),
     "S D0+ W 00+ W 00+ W 30+ W 20+ W 10+ W 04+ W 29+ W 02+ W 24+ P", {{2, 0x80}, {3, 0xC0}, {5, 0xC0}, {6, 0xE0}}, 1,
     1 + 2 * 14, true, true, 3, false},
    {"ds1629", "Get_DS1629: Year: ", record(2031, 12, 24, 23, 59, 58, 3),
     "S 9E+ W C0+ W 00+ W 58+ W 59+ W 23+ W 03+ W 24+ W 12+ W 31+ P", {{2, 0xC0}, {4, 0xC0}, {5, 0xE0}}, 0, 2 * 14,
     true, true, 3, false},
    {"pcf8593", "OEMGetI2CTime: Year: ", record(2023, 6, 15, 12, 34, 56, 0, 789),
     "S A2+ W 00+ W 00+ W 78+ W 56+ W 34+ W 12+ W 95+ W 06+ W 00+ W 00+ W 23+ W 20+ W 00+ W 00+ W 00+ W 00+ W 00+ P",
     {{6, 0xE0}}, 2, 2 * 14, true, false, 4, true},
    {"ds1340", nullptr, record(2027, 9, 5, 7, 8, 9, 0), "S D0+ W 00+ W 09+ W 08+ W 07+ W 00+ W 05+ W 09+ W 27+ P",
     {{1, 0x80}, {2, 0xC0}, {4, 0xC0}, {5, 0xE0}}, 0, 2 * 14, true, true, 2, false},
};

const sim::RtcChipType& chipType() { return sim::boardRtcChip(); }

const ChipRow& row() {
    for (const ChipRow& r : kRows)
        if (std::string(r.chip) == chipType().name) return r;
    throw std::logic_error("no row for this chip");
}

// The board's chip: its registers, fault knobs and calendar, whatever model it is.
sim::Machine& m() { return sim::machine(); }
sim::I2cBus& bus() { return m().part<sim::I2cBuses>()->general; }
sim::I2cTarget& target() { return *sim::boardRtcTarget(m()); }
uint8_t chipReg(unsigned r) {
    if (auto* c = m().part<sim::ClockChip>()) return c->reg(r);
    return m().part<sim::Pcf8563>()->reg(r);
}
void setChipReg(unsigned r, uint8_t v) {
    if (auto* c = m().part<sim::ClockChip>()) return c->setReg(r, v);
    m().part<sim::Pcf8563>()->setReg(r, v);
}
void setChipTime(const SYSTEMTIME& t) {
    chipType().setTime(m(), sim::RtcTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond});
}
std::string chipTime() { return text(chipType().time(m())); }
int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}
int linesWith(const std::string& piece) {
    int n = 0;
    for (auto& l : kern::logLines()) n += l.find(piece) != std::string::npos;
    return n;
}
// The record with the milliseconds the chip does not count dropped, for comparing.
std::string wholeSeconds(SYSTEMTIME t) {
    t.wMilliseconds = 0;
    return text(t);
}

class Chip : public qtest::Booted {
protected:
    void SetUp() override {
        qtest::Booted::SetUp();
        bus().clearTrace();
    }
    static void passNs(uint64_t ns) { sim::board().clock.advance(ns); }
};

const SYSTEMTIME kCallers = record(2011, 11, 11, 11, 11, 11, 5, 110);

TEST_F(Chip, SetWritesItsByteImageAndTheChipKeepsIt) {
    const ChipRow& r = row();
    EXPECT_EQ(OEMSetRTCTime(&r.setRecord), TRUE) << kern::logText();
    EXPECT_EQ(bus().traceText().find(r.setImage), 0u) << bus().traceText();
    SYSTEMTIME back = kCallers;
    ASSERT_EQ(OEMGetRTCTime(&back), TRUE) << kern::logText();
    SYSTEMTIME want = r.setRecord;
    want.wDayOfWeek = std::string(r.chip) == "pcf8563" ? 0 : kCallers.wDayOfWeek;  // left as the caller set it
    EXPECT_EQ(wholeSeconds(back), wholeSeconds(want));
}

TEST_F(Chip, GetDecodesThroughTheFieldMasks) {
    const ChipRow& r = row();
    setChipTime(record(2026, 12, 26, 10, 0, 0));
    for (const auto& p : r.masked) setChipReg(p.reg, static_cast<uint8_t>(chipReg(p.reg) | p.bits));
    SYSTEMTIME st = kCallers;
    ASSERT_EQ(OEMGetRTCTime(&st), TRUE) << kern::logText();
    EXPECT_EQ(wholeSeconds(st), std::string(r.chip) == "pcf8563" ? "2026-12-26 10:00:00.000 w0"
                                                                  : "2026-12-26 10:00:00.000 w5");
    if (r.getLine) {
        EXPECT_EQ(linesWith(std::string(r.getLine) + "2026, Month: 12, Day: 26, Hour: 10, Minute: 0"), 1)
            << kern::logText();
    }
    EXPECT_EQ(g_bNoRTC, 0u);
}

// A chip that does not answer reads 0xFF everywhere: no time, the caller keeps its own.
TEST_F(Chip, AnAbsentChipGivesNoTime) {
    target().faults.absent = true;
    g_bNoRTC = 1;  // cleared by every read before its attempts
    SYSTEMTIME st = kCallers;
    EXPECT_EQ(OEMGetRTCTime(&st), FALSE);
    EXPECT_EQ(text(st), text(kCallers));
    EXPECT_EQ(g_bNoRTC, 0u);
    if (row().getLine) {
        EXPECT_EQ(linesWith(row().getLine), 0) << kern::logText();
    }
    EXPECT_EQ(OALRtcExtGetTime(&st), 1u);
}

// And its Set writes into nothing: no read-back matches, which the Set reports.
TEST_F(Chip, ASetOfAnAbsentChipFails) {
    target().faults.absent = true;
    EXPECT_EQ(OEMSetRTCTime(&row().setRecord), FALSE);
}

TEST_F(Chip, AReadingWithDigitsAbove9IsNoTime) {
    const ChipRow& r = row();
    if (!r.refusesBadReadings) return;
    setChipTime(record(2026, 12, 26, 10, 0, 0));
    setChipReg(r.secondsReg, 0x5A);
    SYSTEMTIME st = kCallers;
    EXPECT_EQ(OEMGetRTCTime(&st), FALSE);
    EXPECT_EQ(text(st), text(kCallers));
}

TEST_F(Chip, AChipThatNeverReadsTheSameTwiceIsGivenUp) {
    const ChipRow& r = row();
    setChipTime(record(2026, 12, 26, 10, 0, 0));
    target().faults.unstableReads = UINT64_MAX;
    SYSTEMTIME st = kCallers;
    EXPECT_EQ(OEMGetRTCTime(&st), FALSE);
    EXPECT_EQ(g_bNoRTC, 1u);
    EXPECT_EQ(linesWith("Try again"), 15);
    EXPECT_EQ(linesWith(": Clock delivers bad data"), 1) << kern::logText();
    if (r.refusesBadReadings) {
        EXPECT_EQ(text(st), text(kCallers));
    }
    // Until a read succeeds, the time is not written to the chip.
    bus().clearTrace();
    EXPECT_EQ(OEMSetRTCTime(&r.setRecord), FALSE);
    EXPECT_EQ(bus().traceText(), "");
}

TEST_F(Chip, AChipThatSettlesOnTheLastAttemptGivesItsTime) {
    setChipTime(record(2026, 12, 26, 10, 0, 0));
    target().faults.unstableReads = row().unstableToSettle;
    g_bNoRTC = 1;
    SYSTEMTIME st = kCallers;
    EXPECT_EQ(OEMGetRTCTime(&st), TRUE) << kern::logText();
    EXPECT_EQ(g_bNoRTC, 0u);
    EXPECT_EQ(linesWith("Try again"), 14);
    EXPECT_EQ(st.wYear, 2026);
    EXPECT_EQ(st.wHour, 10);
}

// A write that no read-back confirms is a failed Set.
TEST_F(Chip, ASetThatNeverVerifiesFails) {
    bus().faults.nakWrite = {true, chipType().address7, row().nakByte};
    SYSTEMTIME t = row().setRecord;
    EXPECT_EQ(OEMSetRTCTime(&t), FALSE) << kern::logText();
    EXPECT_GE(count(kern::logText(), "Target Aborted write"), 3);
}

// Wherever the chip's second ends during a Set, the Set verifies and the chip holds the
// time set (or one second on); a chip whose divider runs on through the write pays one more
// attempt when the second ends between the write and its read-back.
TEST_F(Chip, ASecondEndingDuringTheSetIsVerifiedAway) {
    const ChipRow& r = row();
    const SYSTEMTIME t = r.setRecord;
    const std::string image = r.setImage;
    qtest::allowVirtualTime(160);  // a second of the chip's for each step below
    setChipTime(record(2026, 12, 26, 10, 0, 0));
    const uint64_t t0 = sim::board().clock.now();
    ASSERT_EQ(OEMSetRTCTime(&t), TRUE);
    const uint64_t length = sim::board().clock.now() - t0;
    bool extra = false;
    constexpr int kSteps = 150;
    for (int i = 0; i <= kSteps; ++i) {
        const uint64_t tickAt = length * i / kSteps;
        setChipTime(record(2026, 12, 26, 10, 0, 0));
        passNs(sim::ClockChip::kSecondNs - 1 - tickAt);
        bus().clearTrace();
        kern::clearLog();
        ASSERT_EQ(OEMSetRTCTime(&t), TRUE) << "tick at " << tickAt << " ns\n" << kern::logText();
        const int attempts = count(bus().traceText(), image.substr(0, image.size() - 2));
        EXPECT_TRUE(attempts == 1 || attempts == 2) << attempts << " attempts, tick at " << tickAt;
        extra |= attempts == 2;
        const sim::RtcTime c = chipType().time(m());
        const SYSTEMTIME held = record(c.year, c.month, c.day, c.hour, c.minute, c.second);
        const DWORD ahead = OALRtcSystemTimeToSeconds(&held) - OALRtcSystemTimeToSeconds(&t);
        EXPECT_LE(ahead, 1u) << text(c) << ", tick at " << tickAt;
    }
    EXPECT_EQ(extra, r.tickCostsAttempt);
}

TEST_F(Chip, SetRefusesYearsTheChipCannotHold) {
    const SYSTEMTIME y2100 = record(2100, 1, 1, 0, 0, 0, 5);
    EXPECT_EQ(OEMSetRTCTime(&y2100), row().setsYear2100 ? TRUE : FALSE);
    if (!row().setsYear2100) {
        EXPECT_EQ(bus().traceText(), "");
        return;
    }
    SYSTEMTIME st = kCallers;
    ASSERT_EQ(OEMGetRTCTime(&st), TRUE);
    EXPECT_EQ(st.wYear, 2100);
}

// The chip runs from its battery: switched off for three days, it moves on by them, through
// the end of the year.
TEST_F(Chip, TimeMovesOnWhileTheBoardIsOff) {
    setChipTime(record(2026, 12, 31, 23, 59, 50));
    sim::machine().powerLoss();
    sim::machine().clock.setBudgetFromNow(4 * 86400 * sim::ClockChip::kSecondNs);
    sim::machine().stayOff((3ull * 86400 + 20) * sim::ClockChip::kSecondNs);
    const sim::BootResult b = sim::coldBoot();
    ASSERT_TRUE(b.completed) << b.reason;
    kern::clearLog();
    SYSTEMTIME st = kCallers;
    ASSERT_EQ(OEMGetRTCTime(&st), TRUE) << kern::logText();
    EXPECT_EQ(text(st).substr(0, 17), "2027-01-04 00:00:") << text(st);
    EXPECT_LE(st.wSecond, 12);
}

// The calendar's leap day: the year 2028 has a 29th of February on every chip.
TEST_F(Chip, TheChipCountsTheLeapDay) {
    qtest::allowVirtualTime(86402);
    setChipTime(record(2028, 2, 28, 23, 59, 59));
    passNs(sim::ClockChip::kSecondNs);
    EXPECT_EQ(chipTime(), "2028-02-29 00:00:00");
    passNs(86400 * sim::ClockChip::kSecondNs);
    EXPECT_EQ(chipTime(), "2028-03-01 00:00:00");
}

// Runs of the runner on one board folder: the chip keeps its time in its own file there.
class ChipBoardFolder : public ::testing::Test {
protected:
    rtest::TempDir tmp;
    std::string dir() const { return tmp.path() + "/board"; }
};

TEST_F(ChipBoardFolder, TheRunnerKeepsTimeOnTheBoardsChip) {
    rtest::RunResult r = rtest::runner("--board " + dir() + " --time 2026-12-26T10:00:00 --run-ms 5000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(rtest::lastLine(r.out).find(" time=2026-12-26T10:00:05"), std::string::npos) << r.out;
    EXPECT_TRUE(std::ifstream(dir() + "/" + chipType().file).good());
    r = rtest::runner("--board " + dir() + " --run-ms 1000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(rtest::lastLine(r.out).find(" time=2026-12-26T10:00:06"), std::string::npos) << r.out;
    if (row().getLine) {
        EXPECT_NE(r.out.find(std::string(row().getLine) + "2026, Month: 12, Day: 26, Hour: 10, Minute: 0, second: 5"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(ChipBoardFolder, AChipStateTheSimulatorDidNotWriteIsRefused) {
    ASSERT_EQ(rtest::runner("--board " + dir()).status, 0);
    std::ofstream(dir() + "/" + chipType().file) << chipType().name << " 1\nregisters zz\n";
    const rtest::RunResult r = rtest::runner("--board " + dir());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(rtest::lastLine(r.out).find("--board: "), std::string::npos) << r.out;
}

TEST_F(ChipBoardFolder, TimesBeyondTheChipAreRefused) {
    const std::string year = std::to_string(chipType().lastYear + 1);
    const rtest::RunResult r = rtest::runner("--time " + year + "-01-01T00:00:00");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("--time: "), std::string::npos) << r.out;
}

// ---- Cases of one chip ----------------------------------------------------------------------

using ChipCase = std::function<void()>;
struct OneChipCase {
    const char* chip;
    const char* name;
    ChipCase body;
};

void passMs(uint64_t ms) { sim::board().clock.advance(ms * 1000000); }
std::string trace() { return bus().traceText(); }

const OneChipCase kOneChipCases[] = {
    // Register 0 is the hundredths; the Get sets its bit 7 unless it reads set already.
    {"m41t81", "GetSetsBit7OfRegister0OnlyWhenItIsClear",
     [] {
         setChipTime(record(2026, 12, 26, 10, 0, 0));
         passMs(800);
         SYSTEMTIME st = kCallers;
         EXPECT_EQ(OEMGetRTCTime(&st), TRUE);
         EXPECT_NE(trace().find("S D0+ W 00+ Sr D1+ R 80- P"), std::string::npos) << trace();
         EXPECT_EQ(trace().find("W 00+ W 80+"), std::string::npos) << trace();
         setChipTime(record(2026, 12, 26, 10, 0, 0));
         passMs(50);
         bus().clearTrace();
         EXPECT_EQ(OEMGetRTCTime(&st), TRUE);
         EXPECT_NE(trace().find("S D0+ W 00+ Sr D1+ R 05- P S D0+ W 00+ W 85+ P"), std::string::npos) << trace();
         EXPECT_TRUE(kern::logHas("OEMGetRTCTime Write M41T81(D0) [0x09]=0"));
     }},
    {"m41t81", "InitAndEverySetClearTheHaltUpdateBit",
     [] {
         setChipReg(0x0C, 0x7F);
         EXPECT_EQ(OEMInitRTC(), 0u);
         EXPECT_EQ(chipReg(0x0C), 0x3F);
         EXPECT_TRUE(kern::logHas("+OEMInitRTC:M41T81"));
         EXPECT_TRUE(kern::logHas("-OEMInitRTC:M41T81"));
         setChipReg(0x0C, 0x41);
         const SYSTEMTIME t = row().setRecord;
         EXPECT_EQ(OEMSetRTCTime(&t), TRUE);
         EXPECT_EQ(chipReg(0x0C), 0x01);
     }},
    {"m41t81", "SetLogsTheAttemptThatMatched",
     [] {
         const SYSTEMTIME t = row().setRecord;
         EXPECT_EQ(OEMSetRTCTime(&t), TRUE);
         EXPECT_TRUE(kern::logHas("Set_M41T81: Y:2024,M:2,D:29 H:10,M:20,S:30 tries 1")) << kern::logText();
         bus().faults.nakWrite = {true, chipType().address7, row().nakByte};
         kern::clearLog();
         EXPECT_EQ(OEMSetRTCTime(&t), FALSE);
         EXPECT_NE(kern::logText().find(" tries -1"), std::string::npos) << kern::logText();
     }},
    // Every Get and Set ends with the command 0x17; the Get sets the configuration to 1 and
    // takes its third reading from the clock address the chip latched.
    {"ds1629", "TheCommandProtocolOfGetAndSet",
     [] {
         setChipTime(record(2026, 12, 26, 10, 0, 0));
         SYSTEMTIME st = kCallers;
         EXPECT_EQ(OEMGetRTCTime(&st), TRUE);
         const std::string get = trace();
         EXPECT_NE(get.find("S 9E+ W AC+ W 01+ P"), std::string::npos) << get;
         EXPECT_EQ(count(get, "S 9E+ W C0+ W 00+ P"), 2) << get;  // the address before each of two reads
         EXPECT_EQ(count(get, "S 9E+ W C0+ Sr 9F+"), 3) << get;
         EXPECT_EQ(get.rfind("S 9E+ W 17+ W 00+ P"), get.size() - std::string("S 9E+ W 17+ W 00+ P").size());
         auto& chip = *m().part<sim::Ds1629>();
         EXPECT_EQ(chip.configuration(), 1);
         EXPECT_EQ(chip.latchedAddress(), 0);
         EXPECT_TRUE(kern::logHas("Write DS1629(9E) [0xAC]=1"));
         bus().clearTrace();
         const SYSTEMTIME t = row().setRecord;
         EXPECT_EQ(OEMSetRTCTime(&t), TRUE);
         const std::string set = trace();
         EXPECT_EQ(set.rfind("S 9E+ W 17+ W 00+ P"), set.size() - std::string("S 9E+ W 17+ W 00+ P").size());
         EXPECT_EQ(chip.commands17, 2u);
         EXPECT_TRUE(kern::logHas("ReadDS1629: Y:2031,M:12,D:24 H:23,M:59,S:58 tries 1")) << kern::logText();
     }},
    {"ds1629", "InitPrintsTheBanner",
     [] {
         EXPECT_EQ(OEMInitRTC(), 0u);
         EXPECT_TRUE(kern::logHas("REALTIMECLOCK: DS1629"));
     }},
    {"pcf8593", "ASetInALeapYearLeavesTheYearCounterAt0",
     [] {
         const SYSTEMTIME t = record(2024, 1, 1);
         EXPECT_EQ(OEMSetRTCTime(&t), TRUE);
         EXPECT_EQ(chipReg(0x05), 0x01);
         EXPECT_EQ(chipReg(0x09), 0x24);
         EXPECT_EQ(chipReg(0x0A), 0x20);
     }},
    // The chip counts the new year in its year counter; the next Get adds it to the year it
    // keeps in RAM and writes the chip again, so that the leap day of the new year is counted.
    {"pcf8593", "TheNewYearIsTakenByTheNextGetAndItsLeapDayCounted",
     [] {
         const SYSTEMTIME t = record(2023, 12, 31, 23, 59, 59);
         ASSERT_EQ(OEMSetRTCTime(&t), TRUE);
         EXPECT_EQ(chipReg(0x05), 0xB1);  // counter 2, date 31
         passMs(1000);
         EXPECT_EQ(chipReg(0x05), 0xC1);  // counter 3, date 1
         kern::clearLog();
         SYSTEMTIME st = kCallers;
         ASSERT_EQ(OEMGetRTCTime(&st), TRUE);
         EXPECT_EQ(text(st).substr(0, 19), "2024-01-01 00:00:00");
         EXPECT_TRUE(kern::logHas("OEMGetRTCTime year wrapped ? Call  OEMSetRTCTime..."));
         EXPECT_NE(kern::logText().find("SetI2cRTC: Y:2024,M:1,D:1 H:0,M:0,S:0\n\r"), std::string::npos);
         EXPECT_EQ(chipReg(0x05), 0x01);
         EXPECT_EQ(chipReg(0x09), 0x24);
         sim::machine().clock.setBudgetFromNow(70ull * 86400 * 1000000000);
         setChipReg(0x06, 0x02);  // the chip counted on to 28 February
         setChipReg(0x05, 0x28);
         setChipReg(0x04, 0x23);
         setChipReg(0x03, 0x59);
         setChipReg(0x02, 0x59);
         passMs(1000);
         ASSERT_EQ(OEMGetRTCTime(&st), TRUE);
         EXPECT_EQ(text(st).substr(0, 19), "2024-02-29 00:00:00");
     }},
    {"pcf8593", "TheHundredthsAreTheMilliseconds",
     [] {
         setChipTime(record(2026, 12, 26, 10, 0, 0));
         passMs(340);
         SYSTEMTIME st = kCallers;
         ASSERT_EQ(OEMGetRTCTime(&st), TRUE);
         EXPECT_GE(st.wMilliseconds, 340);
         EXPECT_LT(st.wMilliseconds, 400);
     }},
    // Interrupts stay off from the master's start to the last read-back.
    {"pcf8593", "TheSetRunsWithInterruptsOff",
     [] {
         bool on = true;
         kern::config().onPrint = [&](const std::string& t) {
             if (t.find("+i2c_Init") != std::string::npos) on = sim::board().cpu.irqEnabled();
         };
         const SYSTEMTIME t = row().setRecord;
         EXPECT_EQ(OEMSetRTCTime(&t), TRUE);
         EXPECT_FALSE(on);
     }},
    {"ds1340", "GetClearsTheFlagRegisterFirst",
     [] {
         setChipTime(record(2026, 12, 26, 10, 0, 0));
         setChipReg(0x09, 0x80);
         SYSTEMTIME st = kCallers;
         EXPECT_EQ(OEMGetRTCTime(&st), TRUE);
         EXPECT_EQ(trace().find("S D0+ W 09+ W 00+ P"), 0u) << trace();
         EXPECT_EQ(chipReg(0x09), 0x00);
         EXPECT_EQ(count(trace(), "S D0+ W 00+ Sr D1+"), 2) << trace();  // two reads, no third
     }},
    {"ds1340", "InitPrintsTheBanner",
     [] {
         EXPECT_EQ(OEMInitRTC(), 0u);
         EXPECT_TRUE(kern::logHas("REALTIMECLOCK: DS1340"));
     }},
};

class OneChip : public Chip {
public:
    explicit OneChip(const ChipCase& body) : body_(body) {}
    void TestBody() override { body_(); }

private:
    ChipCase body_;
};

const bool kRegistered = [] {
    for (const OneChipCase& c : kOneChipCases) {
        if (std::string(c.chip) != chipType().name) continue;
        ::testing::RegisterTest("OneChip", c.name, nullptr, nullptr, __FILE__, __LINE__,
                                [body = c.body]() -> Chip* { return new OneChip(body); });
    }
    return true;
}();

}  // namespace
