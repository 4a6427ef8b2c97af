// Clock and reset gating: a unit whose clock is off or that is held in reset does not work;
// its registers answer with its bus clock alone, its function needs its functional clock,
// and putting it into reset clears its registers. Every clocked unit goes through the one
// gate, whichever power unit holds its clock register.
#include <gtest/gtest.h>

#include "common/image_test.h"
#include "sim/models/apbc.h"
#include "sim/models/ost.h"
#include "sim/models/sdh.h"

namespace {

constexpr uint32_t kTimerClock = sim::Apbc::kBase + 4 * sim::Ost::kApbcUnit;
constexpr uint32_t kPmua = 0xD4282800, kPmum = 0xD4050000;

bool mentions(const std::string& what) {
    for (const std::string& e : sim::board().guestErrors)
        if (e.find(what) != std::string::npos) return true;
    return false;
}

TEST(Gating, ATimerUnitHeldInResetGivesNoTick) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    auto& ost = *b.find<sim::Ost>();
    const kern::RunSummary before = kern::runIdle(20, 1);
    ASSERT_GE(before.ticks, 19u) << "the tick runs on the booted board";
    b.busWrite(kTimerClock, 0x4, 4);  // the unit into reset, clocks off
    EXPECT_FALSE(ost.running(0)) << "the reset stopped the counters";
    qtest::expectGuestErrors();
    EXPECT_EQ(b.busRead(sim::Ost::kBase + 0x28, 4), 0u) << "an unclocked unit answers nothing";
    ASSERT_EQ(b.guestErrors.size(), 1u);
    EXPECT_EQ(b.guestErrors[0], "ost: read32 at 0x28 while the unit's bus clock is off or it is held in reset");
    const kern::RunSummary held = kern::runIdle(20, 1);  // the idle's counter reads are refused too
    EXPECT_EQ(held.ticks, 0u);
    b.busWrite(kTimerClock, 0x33, 4);  // clocks back: the registers start from reset
    EXPECT_EQ(b.busRead(sim::Ost::kBase + 0x84, 4), 0u) << "the count enables were cleared";
    EXPECT_EQ(kern::runIdle(20, 1).ticks, 0u);
}

TEST(Gating, AStoppedClockFreezesTheCountersAndTheyGoOnAfter) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    auto& ost = *b.find<sim::Ost>();
    b.busWrite(kTimerClock, 0x30, 4);  // both clocks off, out of reset
    const uint32_t frozen = ost.counter(1);
    b.clock.advance(1000000);
    EXPECT_EQ(ost.counter(1), frozen);
    b.busWrite(kTimerClock, 0x33, 4);
    b.clock.advance(1000000);
    EXPECT_EQ(ost.counter(1) - frozen, 3250u) << "1 ms at 3.25 MHz once the clock runs again";
    EXPECT_TRUE(ost.running(1));
}

// The bus clock alone opens the registers; the function waits for the functional clock.
TEST(Gating, TheBusClockAloneReachesTheTimersButTheyDoNotCount) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    b.busWrite(kTimerClock, 0x31, 4);  // bus clock only
    const uint32_t c = b.busRead(sim::Ost::kBase + 0x2C, 4);
    b.clock.advance(1000000);
    EXPECT_EQ(b.busRead(sim::Ost::kBase + 0x2C, 4), c) << "counter 1 stands without its functional clock";
    b.busWrite(kTimerClock, 0x32, 4);  // functional clock only: counting, registers shut
    b.clock.advance(1000000);
    EXPECT_EQ(b.find<sim::Ost>()->counter(1) - c, 3250u);
    EXPECT_TRUE(b.guestErrors.empty());
    qtest::expectGuestErrors();
    (void)b.busRead(sim::Ost::kBase + 0x2C, 4);
    EXPECT_EQ(b.guestErrors.size(), 1u);
}

// One row per unit model behind a clock register: the register, the value that gives the
// unit its bus side only, and a register of the unit to reach.
struct UnitCase {
    const char* what;
    uint32_t clockPa, busOnly, unitPa;
    // Guest errors of the gated read and write: the watchdog's read gives 0 without one (the
    // suspend path reads the timer block whole).
    size_t errors = 2;
};

class GatedUnit : public ::testing::TestWithParam<UnitCase> {};

TEST_P(GatedUnit, AnswersWithItsBusClockAndIsAGuestErrorWithout) {
    const UnitCase& c = GetParam();
    qtest::bootDefault();
    sim::Board& b = sim::board();
    sim::Device* unit = b.deviceAt(c.unitPa);
    ASSERT_NE(unit, nullptr);
    b.busWrite(c.clockPa, c.busOnly, 4);
    (void)b.busRead(c.unitPa, 4);
    EXPECT_TRUE(b.guestErrors.empty()) << c.what << ": " << (b.guestErrors.empty() ? "" : b.guestErrors[0]);
    qtest::expectGuestErrors();
    b.busWrite(c.clockPa, 0, 4);
    const uint64_t gated = unit->gatedAccesses;
    EXPECT_EQ(b.busRead(c.unitPa, 4), 0u);
    b.busWrite(c.unitPa, 0, 4);
    EXPECT_EQ(unit->gatedAccesses - gated, 2u);
    EXPECT_EQ(b.guestErrors.size(), c.errors) << c.what;
    EXPECT_TRUE(mentions("bus clock is off")) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Units, GatedUnit,
    ::testing::Values(UnitCase{"OS timers", kTimerClock, 0x1, sim::Ost::kBase + 0x88},
                      UnitCase{"UART1", sim::Apbc::kBase + 0x00, 0x1, 0xD4017004},
                      UnitCase{"GPIO", sim::Apbc::kBase + 0x08, 0x1, 0xD401900C},
                      UnitCase{"RTC", sim::Apbc::kBase + 0x28, 0x1, 0xD4010004},
                      UnitCase{"I2C", sim::Apbc::kBase + 0x2C, 0x1, 0xD4011020},
                      UnitCase{"SD host 1", kPmua + 0x54, 0x09, 0xD4280038},
                      UnitCase{"SD host 4", kPmua + 0xE4, 0x09, 0xD427F038},
                      UnitCase{"USB", kPmua + 0x5C, 0x09, 0xD4208148},
                      UnitCase{"DMA", kPmua + 0x64, 0x09, 0xD4000100},
                      UnitCase{"display", kPmua + 0x4C, 0x09, 0xD420B1B8},
                      UnitCase{"flash controller", kPmua + 0x60, 0x19B, 0xD4283004},
                      UnitCase{"watchdog", kPmum + 0x200, 0x1, sim::Ost::kBase + 0x68, 1}),
    qtest::CaseName{});

// A unit clocked from the PMUA is reset by its register as an APB unit is by its own.
TEST(Gating, AnSdHostIsResetThroughItsPmuaRegister) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    const uint32_t enable = sim::Sdh::baseOf(3) + sim::Sdh::kSignalEnable;
    b.busWrite(enable, sim::Sdh::kCardInterrupt, 4);
    EXPECT_EQ(b.busRead(enable, 4), sim::Sdh::kCardInterrupt);
    b.busWrite(kPmua + 0xE0, 0x1A, 4);  // the bus side into reset
    b.busWrite(kPmua + 0xE0, 0x1B, 4);
    EXPECT_EQ(b.busRead(enable, 4), 0u);
}

}  // namespace
