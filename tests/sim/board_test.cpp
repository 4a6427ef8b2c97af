// The simulated board's own rules that the image's tests rely on.
#include <gtest/gtest.h>

#include "common/image_test.h"

#include "hal/hal.h"
#include "harness/boot.h"
#include "sim/models/cpu_interface.h"
#include "sim/models/gpio.h"

namespace {

TEST(Board, DramAliasesAt128MbOnlyOnTheSmallBoard) {
    for (uint32_t mb : {128u, 256u}) {
        sim::Board& b = sim::freshBoard({.dramMb = mb});
        b.physWrite32(0, 0x11111111);
        b.physWrite32(0x08000000, 0x22222222);
        EXPECT_EQ(b.physRead32(0), mb == 128 ? 0x22222222u : 0x11111111u) << mb;
    }
}

TEST(Board, BothViewsOfARowShowTheSameMemory) {
    sim::Board& b = sim::freshBoard();
    b.mapRows({{0x80000000, 0, 16u << 20}});
    *reinterpret_cast<volatile uint32_t*>(0x80201000) = 0xCAFEF00D;
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(0xA0201000), 0xCAFEF00Du);
    EXPECT_EQ(b.physRead32(0x201000), 0xCAFEF00Du);
}

TEST(Board, RegisterWindowsFaultOnDirectAccess) {
    sim::Board& b = sim::freshBoard();
    b.mapRows({{0x9FD00000, 0xD4000000, 3u << 20}});
    b.cpu.cpRegs[sim::Cpu::key(15, 0, 1, 0, 0)] |= 1;
    EXPECT_EQ(hal::read32(0xBFF82C00), b.config().chipId);  // through the HAL: the model answers
    EXPECT_DEATH((void)*reinterpret_cast<volatile uint32_t*>(0xBFF82C00), "");
}

TEST(Board, AnUnansweredPollEndsTheRun) {
    sim::Board& b = sim::freshBoard({.pollLimit = 1000});
    try {
        for (int i = 0; i < 2000; ++i) (void)b.busRead(sim::CpuInterface::kBase, 4);
        FAIL() << "no hang reported";
    } catch (const sim::Stop& s) {
        EXPECT_EQ(s.kind, sim::Stop::Kind::Hang);
        EXPECT_STREQ(s.what(), "hang at 0xd4282c00");
    }
}

// A poll whose value waits for something the board has scheduled is no hang: time runs on
// to the event. Once nothing is scheduled any more, the same poll is endless.
TEST(Board, APollWaitingForAScheduledEventIsNoHang) {
    sim::Board& b = sim::freshBoard({.pollLimit = 1000});
    auto& gpio = *b.find<sim::Gpio>();
    b.busWrite(0xD4015008, 3, 4);  // the GPIO unit's clocks
    ASSERT_FALSE(b.clock.hasEvents());
    const uint64_t start = b.clock.now();
    b.clock.schedule(start + 1000000000, [&gpio] { gpio.setPin(16, true); });  // GPIO 16's pad is a GPIO at reset
    uint64_t reads = 0;
    while (!(b.busRead(sim::Gpio::kBase, 4) & (1u << 16))) ++reads;
    EXPECT_GE(b.clock.now() - start, 1000000000u);
    EXPECT_LT(reads, 2000u) << "time ran on to the event, no ten million reads";
    try {
        for (;;) (void)b.busRead(sim::Gpio::kBase + 4, 4);
    } catch (const sim::Stop& s) {
        EXPECT_EQ(s.kind, sim::Stop::Kind::Hang);
        EXPECT_STREQ(s.what(), "hang at 0xd4019004");
    }
}

TEST(Board, UnownedAddressesAreGuestErrors) {
    qtest::expectGuestErrors();
    sim::Board& b = sim::freshBoard();
    EXPECT_EQ(b.busRead(0xD4FF0000, 4), 0u);
    b.busWrite(0xD4282C00, 1, 4);  // the chip identifier is read-only
    ASSERT_EQ(b.guestErrors.size(), 2u);
    EXPECT_EQ(b.guestErrors[0], "unimplemented read32 at 0xd4ff0000");
    EXPECT_EQ(b.guestErrors[1], "ciu: write to the read-only chip identifier");
}

}  // namespace
