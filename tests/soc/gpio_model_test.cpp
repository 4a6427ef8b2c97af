// The GPIO model's rules: every route reaches the one model, edges come from pin
// transitions that match the enables and the AP mask, the enables are one state in three
// views, the level register shows outputs from the latch and inputs from the pin.
#include "hal/hal.h"
#include "sim/models/gpio.h"
#include "sim/models/mfp.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"
#include "soc_test.h"

namespace {

using soctest::model;

class GpioModel : public soctest::Booted {
protected:
    static sim::Gpio& gpio() { return model<sim::Gpio>(); }
    static uint32_t r(uint32_t off) { return sim::board().busRead(sim::Gpio::kBase + off, 4); }
    static void w(uint32_t off, uint32_t v) { sim::board().busWrite(sim::Gpio::kBase + off, v, 4); }
};

TEST_F(GpioModel, FixedAddressAndRegisterMapReachTheSameModel) {
    hal::write32(0xBFD19000 + 0x154, 1u << 4);  // fixed uncached view: GPIO 100 an output
    EXPECT_TRUE(gpio().isOutput(100));
    EXPECT_EQ(hal::read32(RTCTX_GetUserRegister(RTCTX_GPIO, 0) + 0x10C) & (1u << 4), 1u << 4);
    EXPECT_EQ(PXA_GpioGetBase(), 0xBFD19000u);
    EXPECT_EQ(r(0x10C) & (1u << 4), 1u << 4);
}

struct EdgeCase {
    const char* what;
    bool rising, falling, unmasked, output;
    bool from, to;
    bool pending;
};
class GpioEdge : public GpioModel, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(GpioEdge, DetectsMatchingTransitions) {
    const EdgeCase& c = GetParam();
    const unsigned g = 77;  // bank 2, bit 13
    const uint32_t bit = 1u << 13;
    w(0x9C + 8, c.unmasked ? bit : 0);
    w(c.rising ? 0x6C + 8 : 0x78 + 8, bit);
    w(c.falling ? 0x84 + 8 : 0x90 + 8, bit);
    if (c.output) {
        w(0x54 + 8, bit);
        w(c.from ? 0x18 + 8 : 0x24 + 8, bit);
    } else {
        w(0x60 + 8, bit);
        gpio().setPin(g, c.from);
    }
    w(0x48 + 8, 0xFFFFFFFF);
    ASSERT_FALSE(gpio().edgePending(g));
    if (c.output)
        w(c.to ? 0x18 + 8 : 0x24 + 8, bit);
    else
        gpio().setPin(g, c.to);
    EXPECT_EQ(gpio().edgePending(g), c.pending) << c.what;
    EXPECT_EQ(sim::board().irqLine(sim::Gpio::kIrqSource), c.pending) << c.what;
    EXPECT_EQ((r(0x08) & bit) != 0, c.to) << c.what;  // the level register follows
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, GpioEdge,
    ::testing::Values(EdgeCase{"rising edge, rising enabled", true, false, true, false, false, true, true},
                      EdgeCase{"falling edge, rising enabled", true, false, true, false, true, false, false},
                      EdgeCase{"falling edge, falling enabled", false, true, true, false, true, false, true},
                      EdgeCase{"rising edge, both enabled", true, true, true, false, false, true, true},
                      EdgeCase{"no change", true, true, true, false, true, true, false},
                      EdgeCase{"nothing enabled", false, false, true, false, false, true, false},
                      EdgeCase{"masked from the application processor", true, true, false, false, false, true, false},
                      EdgeCase{"an output's latch rises", true, false, true, true, false, true, true},
                      EdgeCase{"an output's latch falls", false, true, true, true, true, false, true}),
    qtest::CaseName());

TEST_F(GpioModel, EnablesAreOneStateInThreeViews) {
    w(0x130, 0x5);  // bank 3 rising enables
    w(0x16C, 0x2);  // set rising
    EXPECT_EQ(r(0x130), 0x7u);
    w(0x178, 0x1);  // clear rising
    EXPECT_EQ(r(0x130), 0x6u);
    w(0x13C, 0xF0);
    w(0x190, 0x30);  // clear falling
    w(0x184, 0x1);   // set falling
    EXPECT_EQ(r(0x13C), 0xC1u);
    for (uint32_t wo : {0x16Cu, 0x178u, 0x184u, 0x190u, 0x118u, 0x124u, 0x154u, 0x160u}) EXPECT_EQ(r(wo), 0u) << wo;
    EXPECT_TRUE(gpio().risingEnabled(97) && gpio().risingEnabled(98) && !gpio().risingEnabled(96));
}

TEST_F(GpioModel, LevelShowsOutputsFromTheLatchAndInputsFromThePin) {
    sim::board().busWrite(sim::Mfp::kBase + 0x58, 5, 4);  // GPIO 3's pad selects its GPIO function
    w(0x60, 0xFFFFFFFF);
    gpio().setPin(3, true);
    w(0x18, 1u << 5);  // latch high on an input: not seen
    EXPECT_EQ(r(0x00), 1u << 3);
    w(0x54, 1u << 5);  // now an output
    EXPECT_EQ(r(0x00), (1u << 3) | (1u << 5));
    EXPECT_EQ(r(0x0C), 1u << 5);
    w(0x0C, 1u << 3);  // direction written whole: 3 output (latch low), 5 input (pin low)
    EXPECT_EQ(r(0x00), 0u);
    w(0x00, 0xFFFFFFFF);  // read-only
    EXPECT_EQ(r(0x00), 0u);
    EXPECT_EQ(gpio().ignoredWrites, 1u);
}

// A pin reaches the GPIO block only while its pad selects the GPIO function: GPIO 3 (pad
// 0x58, GPIO function 5) and GPIO 60 (pad 0xF0, GPIO function 0).
TEST_F(GpioModel, APadWithAnotherFunctionKeepsThePinFromTheBlock) {
    w(0x60, 0xFFFFFFFF);
    w(0x64, 0xFFFFFFFF);
    w(0x9C, 0xFFFFFFFF);
    w(0xA0, 0xFFFFFFFF);
    w(0x6C, 1u << 3);         // rising edges on GPIO 3
    w(0x70, 1u << (60 - 32)); // and GPIO 60
    gpio().setPin(3, true);
    gpio().setPin(60, true);
    EXPECT_EQ(r(0x00) & (1u << 3), 0u) << "GPIO 3's pad is at function 0 after reset";
    EXPECT_EQ(r(0x04) & (1u << 28), 1u << 28) << "GPIO 60's pad is a GPIO at reset";
    EXPECT_FALSE(gpio().edgePending(3));
    sim::board().busWrite(sim::Mfp::kBase + 0x58, 0xC5, 4);  // function 5: the pin arrives, an edge
    EXPECT_EQ(r(0x00) & (1u << 3), 1u << 3);
    EXPECT_TRUE(gpio().edgePending(3));
    sim::board().busWrite(sim::Mfp::kBase + 0xF0, 0x1, 4);   // GPIO 60's pad to function 1
    EXPECT_EQ(r(0x04) & (1u << 28), 0u);
    EXPECT_FALSE(gpio().padIsGpio(60));
}

TEST_F(GpioModel, EdgeStatusIsWriteOneToClear) {
    gpio().injectEdge(5);
    gpio().injectEdge(6);
    EXPECT_TRUE(sim::board().irqLine(sim::Gpio::kIrqSource));
    w(0x48, 1u << 5);
    EXPECT_EQ(r(0x48), 1u << 6);
    w(0x48, 0);
    EXPECT_EQ(r(0x48), 1u << 6);
    PXA_GpioClearEdgeStatus(6);
    EXPECT_EQ(r(0x48), 0u);
    EXPECT_FALSE(sim::board().irqLine(sim::Gpio::kIrqSource));
}

}  // namespace
