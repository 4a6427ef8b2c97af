// The PCF8563 chip model's own rules, through the board I2C master: register pointer,
// calendar carries, the century bit, STOP, VL, the alarm registers, time that passes
// during an access and while the board is off.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "drivers/i2c_master.h"
#include "time_fixture.h"

namespace {

using ttest::text;

constexpr BYTE kChip = 0xA2;

class ChipModel : public ttest::Booted {
protected:
    void SetUp() override {
        Booted::SetUp();
        i2c_Init();
        bus().clearTrace();
    }
    static std::string now() { return text(chip().time()); }
};

TEST_F(ChipModel, PointerWrapsAtTheLastRegisterAndSurvivesStop) {
    chip().setReg(0x0F, 0x5A);
    chip().setReg(0x00, 0x08);
    i2c_WriteReg(kChip, 0x0F, 0x77);  // pointer 0x0F, write, wraps to 0x00
    EXPECT_EQ(chip().pointer(), 0x00);
    BYTE b[2];
    i2c_Start(kChip, 1);  // a read without a pointer byte starts where the last access left it
    b[0] = i2c_ReadByte(1);
    b[1] = i2c_ReadByte(0);
    i2c_Stop();
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_EQ(chip().reg(0x0F), 0x77);
    BYTE img[0x11];  // the buffer is indexed by register number from the first one read
    i2c_BurstRead(kChip, img, 0x0E, 3);  // 0x0E, 0x0F, then 0x00
    EXPECT_EQ(img[0x0F], 0x77);
    EXPECT_EQ(img[0x10], 0x08);
}

TEST_F(ChipModel, TimeCountsWithVirtualTimeAndCarries) {
    qtest::allowVirtualTime(100);  // a minute and more of the chip
    chip().setTime(2026, 12, 31, 23, 59, 58);
    EXPECT_EQ(now(), "2026-12-31 23:59:58 w4");
    passMs(999);
    EXPECT_EQ(now(), "2026-12-31 23:59:58 w4");
    passMs(1);
    EXPECT_EQ(now(), "2026-12-31 23:59:59 w4");
    passMs(61000);
    EXPECT_EQ(now(), "2027-01-01 00:01:00 w5");
}

TEST_F(ChipModel, CenturyBitTogglesWhenTheYearsWrap) {
    chip().setTime(1999, 12, 31, 23, 59, 59);
    EXPECT_EQ(chip().reg(0x07), 0x92);
    passMs(1000);
    EXPECT_EQ(now(), "2000-01-01 00:00:00 w6");
    EXPECT_EQ(chip().reg(0x07), 0x01);
    chip().setTime(2099, 12, 31, 23, 59, 59);
    passMs(1000);
    EXPECT_EQ(chip().reg(0x07), 0x81);
    EXPECT_EQ(chip().reg(0x08), 0x00);
}

TEST_F(ChipModel, LeapYearsByTheTwoDigits) {
    chip().setTime(2028, 2, 28, 23, 59, 59);
    passMs(1000);
    EXPECT_EQ(now(), "2028-02-29 00:00:00 w2");
    chip().setTime(2027, 2, 28, 23, 59, 59);
    passMs(1000);
    EXPECT_EQ(now(), "2027-03-01 00:00:00 w1");
}

TEST_F(ChipModel, StopFreezesTheCalendar) {
    chip().setTime(2026, 12, 26, 10, 0, 0);
    i2c_WriteReg(kChip, 0x00, 0x20);
    passMs(5000);
    EXPECT_EQ(now(), "2026-12-26 10:00:00 w6");
    i2c_WriteReg(kChip, 0x00, 0x00);  // a full second from here
    passMs(999);
    EXPECT_EQ(now(), "2026-12-26 10:00:00 w6");
    passMs(1);
    EXPECT_EQ(now(), "2026-12-26 10:00:01 w6");
}

TEST_F(ChipModel, VoltageLowClearsOnlyBySecondsWithBitSevenClear) {
    chip().setTime(2026, 12, 26, 10, 0, 0);
    chip().setVoltageLow(true);
    i2c_WriteReg(kChip, 0x02, 0x80 | 0x30);
    EXPECT_TRUE(chip().voltageLow());
    EXPECT_EQ(chip().reg(0x02) & 0x7F, 0x30);
    i2c_WriteReg(kChip, 0x03, 0x15);  // another register leaves it
    EXPECT_TRUE(chip().voltageLow());
    i2c_WriteReg(kChip, 0x02, 0x31);
    EXPECT_FALSE(chip().voltageLow());
    EXPECT_EQ(i2c_ReadReg(kChip, 0x02), 0x31);
}

TEST_F(ChipModel, AlarmRegistersKeepEveryBitTimeRegistersOnlyTheirs) {
    const BYTE ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    i2c_BurstWrite(kChip, ones + 3, 3, 13);
    BYTE img[16];
    i2c_BurstRead(kChip, img, 0, 16);
    const BYTE want[16] = {0x08, 0x00, 0x80, 0x7F, 0x3F, 0x3F, 0x07, 0x9F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x83, 0x83, 0xFF};
    for (unsigned r = 3; r < 16; ++r) EXPECT_EQ(img[r], want[r]) << "register " << r;
}

TEST_F(ChipModel, AnAccessFreezesTheTimeAndCarriesAtMostOneSecond) {
    chip().setTime(2026, 12, 26, 10, 0, 0);
    passMs(900);
    i2c_Start(kChip, 0);
    i2c_WriteByte(0x02);
    passMs(3000);  // the access hangs for three seconds
    EXPECT_EQ(chip().reg(0x02), 0x00);
    i2c_Stop();
    EXPECT_EQ(now(), "2026-12-26 10:00:01 w6");
}

TEST_F(ChipModel, TimeMovesOnWhileTheBoardIsOffAndAcrossBoots) {
    chip().setTime(2026, 12, 26, 10, 0, 0);
    sim::machine().powerOff();
    sim::machine().stayOff(3ull * 86400 * 1000000000 + 1500000000);
    EXPECT_EQ(now(), "2026-12-29 10:00:01 w2");
    sim::Pcf8563* before = &chip();
    ASSERT_TRUE(sim::coldBoot().completed);
    EXPECT_EQ(&chip(), before);  // the same part, with its registers and time
    EXPECT_EQ(now().rfind("2026-12-29 10:00:0", 0), 0u) << now();
}

// The board resets in the middle of an access (a watchdog, say): the SoC's I2C unit lets
// go of the bus, so the chip's time is not left frozen by an access that never ends.
TEST_F(ChipModel, ABoardResetDuringAnAccessLeavesTheChipCounting) {
    qtest::allowVirtualTime(30);  // ten seconds after a boot
    chip().setTime(2026, 12, 26, 10, 0, 0);
    const uint64_t set = board().clock.now();
    i2c_Start(kChip, 0);
    i2c_WriteByte(0x02);
    ASSERT_TRUE(bus().inTransaction());
    ASSERT_TRUE(sim::coldBoot().completed);
    EXPECT_FALSE(bus().inTransaction());
    passMs(10000);
    const uint64_t seconds = (board().clock.now() - set) / 1000000000;
    const sim::Pcf8563::Calendar c = chip().time();
    const SYSTEMTIME t = ttest::record(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(OALRtcSystemTimeToSeconds(&t) - 851594400u, seconds) << now();
}

TEST_F(ChipModel, BoardFolderKeepsTheChipBetweenRuns) {
    char dir[] = "/tmp/qrb-pcf8563-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    chip().setTime(2031, 7, 4, 18, 30, 15);
    chip().setReg(0x0B, 0x5A);
    passMs(400);
    chip().save(dir);
    {
        sim::Pcf8563 other;
        other.attachClock(&board().clock);
        EXPECT_TRUE(other.voltageLow());  // a fresh chip
        other.load(dir);
        EXPECT_EQ(text(other.time()), "2031-07-04 18:30:15 w5");
        EXPECT_EQ(other.reg(0x0B), 0x5A);
        EXPECT_FALSE(other.voltageLow());
        passMs(600);  // the prescaler went along: a second after the set
        EXPECT_EQ(text(other.time()), "2031-07-04 18:30:16 w5");
    }
    std::ofstream(std::string(dir) + "/pcf8563.txt") << "pcf8563 1\nregisters 00 11\n";
    sim::Pcf8563 broken;
    EXPECT_THROW(broken.load(dir), std::runtime_error);
    std::remove((std::string(dir) + "/pcf8563.txt").c_str());
    rmdir(dir);
}

}  // namespace
