// The board logic's model: 16-bit registers in set/clear pairs, the power-off register, the
// wake inputs it watches only while the SoC is off, and what it keeps across the SoC's
// power cycles and loses with the supply.
#include "common/image_test.h"
#include "sim/models/cpld.h"

namespace {

using Input = sim::BoardLogic::Input;
constexpr uint32_t kBase = sim::BoardLogic::kBase;

sim::BoardLogic& logic() { return *sim::machine().part<sim::BoardLogic>(); }

TEST(BoardLogic, TheWakeLatchIsASetClearPair) {
    sim::Board& b = sim::freshBoard();
    b.busWrite(kBase + sim::BoardLogic::kWakeSet, 0xA, 2);
    EXPECT_EQ(logic().wakeEnable(), 0xAu);
    b.busWrite(kBase + sim::BoardLogic::kWakeClear, 0x8, 2);
    EXPECT_EQ(logic().wakeEnable(), 0x2u);
    EXPECT_EQ(b.busRead(kBase + sim::BoardLogic::kWakeSet, 2), 0x2u);
    EXPECT_EQ(b.busRead(kBase + sim::BoardLogic::kWakeClear, 2), 0x2u);
    // The board outputs' latches read back what was written.
    b.busWrite(kBase + 0xF0004, 0x1234, 2);
    EXPECT_EQ(b.busRead(kBase + 0xF0004, 2), 0x1234u);
}

TEST(BoardLogic, OnlySixteenBitAccessesToItsRegisters) {
    qtest::expectGuestErrors();
    sim::Board& b = sim::freshBoard();
    b.busWrite(kBase + sim::BoardLogic::kWakeSet, 0x2, 4);
    b.busRead(kBase + 0x100, 2);
    EXPECT_EQ(logic().wakeEnable(), 0u);
    ASSERT_EQ(b.guestErrors.size(), 2u);
    EXPECT_NE(b.guestErrors[0].find("write32"), std::string::npos) << b.guestErrors[0];
    EXPECT_NE(b.guestErrors[1].find("unimplemented offset 0x100"), std::string::npos) << b.guestErrors[1];
}

// The latch outlives the SoC's power-off and a cold boot; the supply's loss clears it.
TEST(BoardLogic, ItKeepsItsRegistersUntilTheSupplyGoes) {
    sim::Board& b = sim::freshBoard();
    b.busWrite(kBase + sim::BoardLogic::kWakeSet, 0x2, 2);
    sim::machine().powerOff();
    EXPECT_EQ(logic().wakeEnable(), 0x2u);
    sim::machine().coldBoot();
    EXPECT_EQ(logic().wakeEnable(), 0x2u);
    sim::machine().powerLoss();
    EXPECT_EQ(logic().wakeEnable(), 0u);
}

// A power-off write: an edge that came while the SoC ran wakes nothing; the next enabled
// edge powers the board on after the time off, and the loader runs.
TEST(BoardLogic, OnlyAnEnabledEdgeWhileOffPowersTheBoardOn) {
    qtest::expectGuestErrors();  // the power goes with DRAM awake here
    sim::Board& b = sim::freshBoard();
    sim::Clock& clock = sim::machine().clock;
    b.busWrite(kBase + sim::BoardLogic::kWakeSet, 0x8, 2);  // GPIO 50 only
    logic().scheduleEdge(Input::Gpio50, clock.now() + 1000);
    clock.advance(2000);
    logic().scheduleEdge(Input::Gpio116, clock.now() + 3000000);
    logic().scheduleEdge(Input::Gpio50, clock.now() + 5000000);
    bool loader = false;
    uint64_t onAt = 0;
    logic().onPowerOn = [&] {
        loader = true;
        onAt = clock.now();
        throw sim::Stop(sim::Stop::Kind::EndOfRun, "loader");
    };
    const uint64_t offAt = clock.now();
    const sim::BootResult r = sim::runToStop([&] { b.busWrite(kBase + sim::BoardLogic::kPowerOff, 1, 2); });
    EXPECT_EQ(r.reason, "loader");
    EXPECT_TRUE(loader);
    EXPECT_EQ(onAt - offAt, 5000000u);
    EXPECT_EQ(logic().maskedEdges, 1u) << "GPIO 116's edge left it off";
    EXPECT_EQ(logic().wakes, 1u);
    EXPECT_EQ(logic().lastWake, Input::Gpio50);
    EXPECT_EQ(logic().offWithoutSelfRefresh, 1u);
}

TEST(BoardLogic, WithNoEdgeToComeTheBoardStaysOffToTheLimit) {
    qtest::expectGuestErrors();
    sim::Board& b = sim::freshBoard();
    sim::Clock& clock = sim::machine().clock;
    logic().offLimitNs = clock.now() + 7000000;
    const sim::BootResult r = sim::runToStop([&] { b.busWrite(kBase + sim::BoardLogic::kPowerOff, 1, 2); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::PowerOff);
    EXPECT_EQ(clock.now(), logic().offLimitNs);
    EXPECT_TRUE(logic().off());
    EXPECT_EQ(b.busRead(kBase + sim::BoardLogic::kPowerOff, 2), 0u);
}

}  // namespace
