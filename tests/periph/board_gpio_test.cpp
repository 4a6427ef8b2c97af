// Board GPIO, the board logic's I/Os and outputs, and PWM: what each call writes to the board
// logic, the GPIO block, the pads and the PWM units, and what the pins then do.
#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "common/image_test.h"
#include "drivers/cpld_board.h"
#include "drivers/gpio_board.h"
#include "drivers/mfu.h"
#include "hal/hal.h"
#include "sim/machine.h"
#include "sim/models/apbc.h"
#include "sim/models/cpld.h"
#include "sim/models/gpio.h"
#include "sim/models/mfp.h"
#include "sim/models/pwm.h"
#include "soc/clk.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"

namespace {

constexpr uint32_t kLogic = 0xF0000;  // the board logic's I/O registers in its window

using Writes = std::vector<std::pair<uint32_t, uint16_t>>;  // (register offset, value)

sim::BoardLogic& logic() { return *sim::machine().part<sim::BoardLogic>(); }

// Gives the logged writes in order, with offsets taken from kLogic, so a case can name a register
// as 0x14 instead of its place in the window. The list holds what was logged since the last
// clearWriteLog().
Writes logicWrites() {
    Writes w;
    for (const sim::BoardLogic::Write& x : logic().writes()) w.emplace_back(x.off - kLogic, x.value);
    return w;
}

// Units count from 1 to kUnits. Both an empty address and a device of another kind make the cast
// give null, which becomes an exception here rather than a null reference in the caller.
sim::Pwm& pwmUnit(unsigned n) {
    auto* found = dynamic_cast<sim::Pwm*>(sim::board().deviceAt(sim::Pwm::base(n)));
    if (!found) throw std::logic_error("no PWM unit there");
    return *found;
}

// The pad of SoC GPIO n, by the SoC's pad layout.
uint32_t padOf(unsigned n) { return n <= 36 ? 0x4C + 4 * n : n <= 55 ? 4 * (n - 37) : 0xE0 + 4 * (n - 56); }

// Flattens a device's write log to (offset, value) pairs in the order written, so one comparison
// checks the registers, the values, their order and that nothing else was written.
std::vector<std::pair<uint32_t, uint32_t>> logOf(const sim::Device& d) {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (const sim::RegWrite& w : d.writeLog()) v.emplace_back(w.off, w.value);
    return v;
}

class BoardIo : public qtest::Booted {
protected:
    // The base class sets up first and the logs are emptied after it, since the tests compare
    // whole logs with exact lists and a leftover entry would fail them. The APBC counters are not
    // reset here, so tests that watch them note the count beforehand and compare with it.
    void SetUp() override {
        qtest::Booted::SetUp();
        logic().clearWriteLog();
        gpio().clearCounters();
        mfp().clearWriteLog();
        for (unsigned n = 1; n <= sim::Pwm::kUnits; ++n) pwmUnit(n).clearWriteLog();
    }
    static DWORD regs() { return RTCTX_GetUserRegister(RTCTX_GPIO, 0); }
    static sim::Gpio& gpio() { return qtest::model<sim::Gpio>(); }
    static sim::Mfp& mfp() { return qtest::model<sim::Mfp>(); }
    static sim::Apbc& apbc() { return qtest::model<sim::Apbc>(); }
};

// --- the board logic's registers, per call ------------------------------------------------

struct LogicCase {
    const char* what;
    std::function<void()> prepare;  // board state before the call (may be empty)
    std::function<DWORD()> call;
    DWORD result;
    // Expected (offset, value) pairs in order. An empty list means that the call must write
    // nothing to the board logic.
    Writes writes;
};

class LogicWrites : public BoardIo, public ::testing::WithParamInterface<LogicCase> {};

TEST_P(LogicWrites, WriteTheBoardLogicsSetAndClearRegistersInOrder) {
    const LogicCase& c = GetParam();
    // Some preparations go through gpio_Init and write to the board logic themselves, so the log
    // is emptied again before the call under test.
    if (c.prepare) {
        c.prepare();
        logic().clearWriteLog();
    }
    // The count is noted after the preparation, so the later comparison covers the call alone.
    const uint64_t gpioWrites = gpio().writes;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(logicWrites(), c.writes);
    EXPECT_EQ(gpio().writes, gpioWrites) << "a board-logic pin reaches no SoC GPIO";
    EXPECT_TRUE(mfp().writeLog().empty()) << "nor a pad";
}

// gpio_Init has no result to check here; the fixed 0 lets the call fit LogicCase::call, which must
// give a DWORD.
DWORD init(DWORD pin, BOOL out, BOOL level) {
    gpio_Init(RTCTX_GetUserRegister(RTCTX_GPIO, 0), pin, out, level);
    return 0;
}
DWORD setLevel(DWORD pin, BOOL level) {
    gpio_SetLevel(RTCTX_GetUserRegister(RTCTX_GPIO, 0), pin, level);
    return 0;
}
DWORD getLevel(DWORD pin) { return gpio_GetLevel(RTCTX_GetUserRegister(RTCTX_GPIO, 0), pin); }
// The BOOL result goes into LogicCase::result. It is FALSE for the board logic's PWM pins too,
// although their writes are made; TRUE is what a SoC PWM pin gives.
DWORD pwm(DWORD pin, INT32 percent) { return static_cast<DWORD>(gpio_SetPwm(pin, percent)); }

// Pins 124 to 127 are bits 0x08, 0x04, 0x02 and 0x01, and pin 130 is bit 0x10. Register 0x14 sets
// a level and 0x16 clears it; 0x10 then makes the pin an output and 0x12 an input. Pin numbers are
// taken modulo 256, so 380 is 380 - 256 = 124. A PWM call writes the level to 0x0C before it
// switches the output on through 0x04. The levels fit 64 * percent / 100 rounded down and held at
// 63: 25 gives 16, 99 gives 63, 1 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Calls, LogicWrites,
    ::testing::Values(
        LogicCase{"init 124 output high", {}, [] { return init(124, TRUE, TRUE); }, 0, {{0x14, 0x08}, {0x10, 0x08}}},
        LogicCase{"init 125 input low", {}, [] { return init(125, FALSE, FALSE); }, 0, {{0x16, 0x04}, {0x12, 0x04}}},
        LogicCase{"init 126 output low", {}, [] { return init(126, TRUE, FALSE); }, 0, {{0x16, 0x02}, {0x10, 0x02}}},
        LogicCase{"init 127 input high", {}, [] { return init(127, FALSE, TRUE); }, 0, {{0x14, 0x01}, {0x12, 0x01}}},
        LogicCase{"init 130 output high", {}, [] { return init(130, TRUE, TRUE); }, 0, {{0x14, 0x10}, {0x10, 0x10}}},
        LogicCase{"init 380 is pin 124", {}, [] { return init(380, TRUE, TRUE); }, 0, {{0x14, 0x08}, {0x10, 0x08}}},
        LogicCase{"init 123 is no I/O", {}, [] { return init(123, TRUE, TRUE); }, 0, {}},
        LogicCase{"init 128 is no I/O", {}, [] { return init(128, TRUE, TRUE); }, 0, {}},
        LogicCase{"init 129 is no I/O", {}, [] { return init(129, TRUE, TRUE); }, 0, {}},
        LogicCase{"init 131 is no I/O", {}, [] { return init(131, TRUE, TRUE); }, 0, {}},
        LogicCase{"init 255 is no I/O", {}, [] { return init(255, TRUE, TRUE); }, 0, {}},
        LogicCase{"set level 130 low", {}, [] { return setLevel(130, FALSE); }, 0, {{0x16, 0x10}, {0x10, 0x10}}},
        LogicCase{"set level 126 high", {}, [] { return setLevel(126, TRUE); }, 0, {{0x14, 0x02}, {0x10, 0x02}}},
        LogicCase{"set level 129 is no I/O", {}, [] { return setLevel(129, TRUE); }, 0, {}},
        LogicCase{"get level 125 driven high", [] { logic().driveGpio(0x04, true); }, [] { return getLevel(125); }, 1,
                  {{0x16, 0x04}, {0x12, 0x04}}},
        LogicCase{"get level 125 driven low", [] { logic().driveGpio(0x1B, true); }, [] { return getLevel(125); }, 0,
                  {{0x16, 0x04}, {0x12, 0x04}}},
        LogicCase{"get level 124 an output high", [] { init(124, TRUE, TRUE); }, [] { return getLevel(124); }, 1,
                  {{0x16, 0x08}, {0x12, 0x08}}},
        LogicCase{"get level 128 is no I/O", [] { logic().driveGpio(0x1F, true); }, [] { return getLevel(128); }, 0, {}},
        LogicCase{"PWM 127 at 100", {}, [] { return pwm(127, 100); }, FALSE, {{0x0C, 63}, {0x04, 0x10}}},
        LogicCase{"PWM 127 at 50", {}, [] { return pwm(127, 50); }, FALSE, {{0x0C, 32}, {0x04, 0x10}}},
        LogicCase{"PWM 43 at 0", {}, [] { return pwm(43, 0); }, FALSE, {{0x0C, 0}, {0x04, 0x20}}},
        LogicCase{"PWM 128 at 99", {}, [] { return pwm(128, 99); }, FALSE, {{0x0C, 63}, {0x04, 0x40}}},
        LogicCase{"PWM 129 at 1", {}, [] { return pwm(129, 1); }, FALSE, {{0x0C, 0}, {0x04, 0x80}}},
        LogicCase{"PWM 299 is pin 43", {}, [] { return pwm(299, 25); }, FALSE, {{0x0C, 16}, {0x04, 0x20}}},
        LogicCase{"PWM 127 at 150 is at 100", {}, [] { return pwm(127, 150); }, FALSE, {{0x0C, 63}, {0x04, 0x10}}},
        LogicCase{"PWM 127 at minus 20 is at 0", {}, [] { return pwm(127, -20); }, FALSE, {{0x0C, 0}, {0x04, 0x10}}},
        LogicCase{"PWM 124 has no PWM", {}, [] { return pwm(124, 50); }, FALSE, {}},
        LogicCase{"PWM 130 has no PWM", {}, [] { return pwm(130, 50); }, FALSE, {}}),
    qtest::CaseName{});

// A SoC PWM pin reaches the unit, not the board logic; a pin of neither kind writes nothing.
TEST_F(BoardIo, PwmOnASocPinOrNoPwmPinLeavesTheBoardLogic) {
    EXPECT_EQ(gpio_SetPwm(98, 50), TRUE);
    EXPECT_EQ(gpio_SetPwm(99, 50), FALSE);
    EXPECT_EQ(gpio_SetPwm(0, 50), FALSE);
    EXPECT_TRUE(logicWrites().empty());
    // Pin 98 has its pad at 0xE0 + 4 * (98 - 56) = 0x188. The expected value is read back from the
    // pad, so this checks that one write went there and nowhere else, while PwmPins checks the
    // value itself.
    EXPECT_EQ(logOf(mfp()), (std::vector<std::pair<uint32_t, uint32_t>>{{0x188, mfp().pad(0x188)}})) << "pin 98's pad only";
}

// The board logic's GPIO state is read before the writes: an output reads its own level,
// an input what the board drives; reading a GPIO makes it an input.
TEST_F(BoardIo, ABoardLogicGpioReadsItsStateBeforeTheWrites) {
    // Mask 0x04 is pin 125. The board keeps driving it high through the whole test, which is why
    // the last read gives 1 again once the pin is an input.
    logic().driveGpio(0x04, true);
    EXPECT_EQ(getLevel(125), 1u);
    setLevel(125, FALSE);  // now driven low by the board logic
    EXPECT_EQ(logic().gpioDirection() & 0x04, 0x04);
    EXPECT_EQ(logic().gpioStates() & 0x04, 0);
    EXPECT_EQ(getLevel(125), 0u) << "the state before the read: an output at low";
    EXPECT_EQ(logic().gpioDirection() & 0x04, 0) << "the read made it an input";
    EXPECT_EQ(getLevel(125), 1u) << "an input the board drives high";
    // The line reads high, yet the level bits are 0: a read also writes the pin's mask to the
    // level-clear register 0x16, and what the board drives does not change those bits.
    EXPECT_EQ(logic().gpioLevel(), 0);
}

// --- cpld_SetOutput over every channel ----------------------------------------------------

struct Known {
    // Offsets of the register that switches the output on and of the one that switches it off.
    // Both take the same mask, so no read of the other outputs is needed to change one.
    uint32_t set, clear;
    uint16_t mask;
};

TEST_F(BoardIo, SetOutputKnowsItsChannelsAndWritesNothingForTheRest) {
    std::map<DWORD, Known> known;
    // Channels 0 to 14 use bit c of the pair 0x00/0x02, with gaps: 1, 6, 7, 11, 12 and 13 must be
    // refused. Channel 14, for example, is mask 0x4000.
    for (DWORD c : {0u, 2u, 3u, 4u, 5u, 8u, 9u, 10u, 14u}) known[c] = {0x00, 0x02, static_cast<uint16_t>(1u << c)};
    // The second bank starts at channel 32, so channel 38 is bit 6, mask 0x40, of the pair
    // 0x04/0x06. Channel 35 is a gap.
    for (DWORD c : {32u, 33u, 34u, 36u, 37u, 38u, 39u}) known[c] = {0x04, 0x06, static_cast<uint16_t>(1u << (c - 32))};
    // Channel 101 lies apart from both banks and uses bit 0x20 of 0x10/0x12, the same register
    // pair that sets the direction of the board logic's GPIOs.
    known[101] = {0x10, 0x12, 0x20};
    std::vector<DWORD> channels;
    for (DWORD c = 0; c < 300; ++c) channels.push_back(c);
    // These share low bits with real channels: 0x10003 ends in 3 and 0x80000020 in 32. They must
    // be refused, so a channel has to be compared whole, unlike a pin number, which is cut to its
    // low byte.
    for (DWORD c : {0x10003u, 0x80000020u, 0xFFFFFFFFu, 0x80000000u, 0xFFFFFFE0u}) channels.push_back(c);
    for (DWORD c : channels) {
        logic().clearWriteLog();
        // Any nonzero value switches an output on, hence 7 rather than 1. The two declarators run
        // from left to right, so the set write comes first in the log.
        const BOOL on = cpld_SetOutput(c, 7), off = cpld_SetOutput(c, 0);
        // This channel takes a number instead of a switch: 7 and 0 both go as they are to the
        // level register 0x0C. It has no set/clear pair, so it is handled before the lookup in
        // `known`.
        if (c == CPLD_CHANNEL_PWM_LEVEL) {
            EXPECT_TRUE(on && off);
            EXPECT_EQ(logicWrites(), (Writes{{0x0C, 7}, {0x0C, 0}}));
            continue;
        }
        auto k = known.find(c);
        if (k == known.end()) {
            EXPECT_FALSE(on || off) << "channel " << c;
            EXPECT_TRUE(logicWrites().empty()) << "channel " << c;
            continue;
        }
        EXPECT_TRUE(on && off) << "channel " << c;
        EXPECT_EQ(logicWrites(), (Writes{{k->second.set, k->second.mask}, {k->second.clear, k->second.mask}}))
            << "channel " << c;
    }
}

// The outputs the board logic then drives, and the PWM-like outputs' level.
TEST_F(BoardIo, OutputsAndPwmOutputsFollowTheirChannels) {
    ASSERT_TRUE(cpld_SetOutput(14, 1));
    ASSERT_TRUE(cpld_SetOutput(33, 1));
    ASSERT_TRUE(cpld_SetOutput(9, 1));
    // Channel 9 is switched on and off again while 14 stays on in the same bank, which shows that
    // the clear write leaves the neighbouring bits as they are.
    ASSERT_TRUE(cpld_SetOutput(9, 0));
    EXPECT_TRUE(logic().output(14));
    EXPECT_TRUE(logic().output(33));
    EXPECT_FALSE(logic().output(9));
    EXPECT_EQ(gpio_SetPwm(128, 50), FALSE);
    // 50 percent becomes level 32 of 63, which is about 50.8 percent, so the value is worked out
    // from the level and not from the percentage asked for. Pin 128 drives output 38.
    EXPECT_NEAR(logic().pwmPercent(38), 32 * 100.0 / 63, 1e-9);
    EXPECT_EQ(logic().pwmPercent(36), 0) << "output 36 is off";
    // Pin 127 drives output 36. Setting it to 100 also rewrites the shared level, so output 38,
    // still on, moves from level 32 to 63.
    EXPECT_EQ(gpio_SetPwm(127, 100), FALSE);
    EXPECT_EQ(logic().pwmPercent(36), 100);
    EXPECT_EQ(logic().pwmPercent(38), 100) << "one level register for all four";
}

// The Ethernet resume hook's line goes through the board logic's output-clear register.
TEST_F(BoardIo, TheEthernetLineClearsOutputThree) {
    ASSERT_TRUE(cpld_SetOutput(3, 1));
    // Output 4 is switched on as a witness: the single write of mask 0x08 to the clear register
    // 0x02 must leave it on.
    ASSERT_TRUE(cpld_SetOutput(4, 1));
    logic().clearWriteLog();
    OALCpldClearOutput3();
    EXPECT_EQ(logicWrites(), (Writes{{0x02, 0x08}}));
    EXPECT_FALSE(logic().output(3));
    EXPECT_TRUE(logic().output(4));
}

// The Ethernet controller's resume clears that line on the board logic itself.
TEST_F(BoardIo, TheEthernetResumeClearsOutputThreeOnTheBoardLogic) {
    // The pads, the reset and the clock of the Ethernet controller are set up before its driver
    // touches it.
    PMX_ActivateGroup(PMX_GROUP_ETHERNET, TRUE);
    PXA_FunctionDomainReset(PXA_PMUA_MFU_CRC);
    PXA_ClockChange(PXA_PMUA_MFU_CRC, 0, 7, 1);
    MFU_CONTEXT* ctx = nullptr;
    MFU_GetContext(&ctx);
    ctx->regBase = RTCTX_GetUserRegister(RTCTX_MFU, 0);
    // Each area is given by its physical address and by the virtual one, which here is the
    // physical address plus 0xA0000000. The pairs must name the same memory and be filled in
    // before MFU_InitRings, which gets nothing but the context.
    ctx->descAreaPa = 0x00A00000;
    ctx->descAreaVa = 0xA0A00000;
    ctx->bufAreaPa = 0x00A10000;
    ctx->bufAreaVa = 0xA0A10000;
    ASSERT_EQ(MFU_InitRings(ctx), MFU_OK);
    ASSERT_EQ(MFU_Init(), 1u);
    MFU_PreSuspend();
    // Makes sure that the suspend found the controller running, so that the resume below is one of
    // a controller that was in use.
    ASSERT_EQ(ctx->wasRunning, 1u);
    // The line is raised after the suspend and the log emptied, so the clear that is seen can come
    // from MFU_PostResume alone.
    ASSERT_TRUE(cpld_SetOutput(3, 1));
    logic().clearWriteLog();
    MFU_PostResume();
    EXPECT_EQ(logicWrites(), (Writes{{0x02, 0x08}}));
    EXPECT_FALSE(logic().output(3));
}

// The board logic keeps driving its outputs while the SoC is off and after a cold boot; the
// supply's loss clears them.
TEST_F(BoardIo, TheBoardLogicsOutputsOutliveTheSocButNotTheSupply) {
    init(124, TRUE, TRUE);
    ASSERT_TRUE(cpld_SetOutput(36, 1));
    // Channel 128 sets the PWM level directly, without the percentage scaling of gpio_SetPwm, so
    // 40 is read back as 40.
    ASSERT_TRUE(cpld_SetOutput(128, 40));
    sim::machine().powerOff();
    sim::machine().coldBoot();
    EXPECT_EQ(logic().gpioStates(), 0x08);
    EXPECT_TRUE(logic().output(36));
    EXPECT_EQ(logic().pwmLevel(), 40);
    sim::machine().powerLoss();
    EXPECT_EQ(logic().gpioStates(), 0);
    EXPECT_FALSE(logic().output(36));
    EXPECT_EQ(logic().pwmLevel(), 0);
}

// A level beyond 63 is no PWM level of the board logic.
TEST_F(BoardIo, ALevelBeyondSixtyThreeIsAGuestError) {
    // Announces that guest errors are expected, before the call that raises one.
    qtest::expectGuestErrors();
    // 96 is 0x60, beyond the 63 that the level can hold. cpld_SetOutput passes it on unchanged and
    // still gives TRUE; the limit to 63 is applied in gpio_SetPwm, so a direct caller has to keep
    // the range itself.
    ASSERT_TRUE(cpld_SetOutput(128, 96));
    ASSERT_EQ(board().guestErrors.size(), 1u);
    EXPECT_NE(board().guestErrors[0].find("PWM level 0x60"), std::string::npos) << board().guestErrors[0];
}

// --- SoC GPIO pins -----------------------------------------------------------------------

struct SocCase {
    const char* what;
    std::function<void()> call;
    uint32_t pad;                         // the pad register the call writes (0: none)
    uint32_t padBefore, padAfter;         // its value
    std::map<uint32_t, uint64_t> writes;  // GPIO block registers written, and how often
    unsigned pin;                         // the one pin that changes
    bool output, level;                   // its direction and output latch after the call
};

class SocPinWrites : public BoardIo, public ::testing::WithParamInterface<SocCase> {};

TEST_P(SocPinWrites, WriteThePadAndThePinsBankRegistersOnly) {
    const SocCase& c = GetParam();
    if (c.pad) {
        // The pad gets a known value first, so that the expected result shows which bits the call
        // replaced and which it kept.
        mfp().poke(c.pad, c.padBefore);
        mfp().clearWriteLog();
    }
    bool out[128], latch[128];
    // Direction and latch of all 128 pins are noted before the call. The bank registers serve many
    // pins each, so a wrong mask would show up as a change on another pin.
    for (unsigned n = 0; n < 128; ++n) out[n] = gpio().isOutput(n), latch[n] = gpio().output(n);
    c.call();
    // Without a pad in the case the list stays empty, so a plain level change must not write any
    // pad.
    std::vector<std::pair<uint32_t, uint32_t>> pads;
    if (c.pad) pads.emplace_back(c.pad, c.padAfter);
    EXPECT_EQ(logOf(mfp()), pads);
    // The map must match exactly: a register missing, an extra one or a second write to the same
    // one fails.
    EXPECT_EQ(gpio().writesAt, c.writes);
    for (unsigned n = 0; n < 128; ++n) {
        if (n == c.pin) continue;
        EXPECT_EQ(gpio().isOutput(n), out[n]) << "pin " << n;
        EXPECT_EQ(gpio().output(n), latch[n]) << "pin " << n;
    }
    EXPECT_EQ(gpio().isOutput(c.pin), c.output);
    EXPECT_EQ(gpio().output(c.pin), c.level);
    EXPECT_TRUE(logicWrites().empty());
}

// Pin 5 has its pad at 0x4C + 4 * 5 = 0x60 and pin 96 at 0xE0 + 4 * 40 = 0x180. gpio_Init replaces
// the low three pad bits and keeps the rest: 0xC0C5 becomes 0xC0C0, while pin 5 takes function 5,
// so 0x0882 becomes 0x0885. Each bank has its own set, clear and direction registers, so pins 96
// and 122 share 0x118 and 0x154. Setting the level of pin 40 changes its latch although it is
// still an input.
INSTANTIATE_TEST_SUITE_P(
    Calls, SocPinWrites,
    ::testing::Values(
        SocCase{"init 96 output high", [] { init(96, TRUE, TRUE); }, 0x180, 0xC0C5, 0xC0C0, {{0x118, 1}, {0x154, 1}}, 96,
                true, true},
        SocCase{"init 5 input low", [] { init(5, FALSE, FALSE); }, 0x060, 0x0882, 0x0885, {{0x24, 1}, {0x60, 1}}, 5, false,
                false},
        SocCase{"init 95 output low", [] { init(95, TRUE, FALSE); }, 0x17C, 0x0007, 0x0000, {{0x2C, 1}, {0x5C, 1}}, 95, true,
                false},
        SocCase{"init 122 output high", [] { init(122, TRUE, TRUE); }, 0x1E8, 0x0003, 0x0000, {{0x118, 1}, {0x154, 1}}, 122,
                true, true},
        SocCase{"init 352 is pin 96", [] { init(352, TRUE, TRUE); }, 0x180, 0x0001, 0x0000, {{0x118, 1}, {0x154, 1}}, 96,
                true, true},
        SocCase{"set level 40 high", [] { setLevel(40, TRUE); }, 0, 0, 0, {{0x1C, 1}}, 40, false, true},
        SocCase{"set level 63 high then low", [] { setLevel(63, TRUE), setLevel(63, FALSE); }, 0, 0, 0,
                {{0x1C, 1}, {0x28, 1}}, 63, false, false}),
    qtest::CaseName{});

// The level goes out before the direction: a pin that becomes an output shows no edge when
// it already stands at the level asked for.
struct GlitchCase {
    const char* what;
    bool held;        // the level the board holds the input at before
    bool latch;       // the output latch before
    bool level;       // the level asked for
};

class OutputStart : public BoardIo, public ::testing::WithParamInterface<GlitchCase> {};

TEST_P(OutputStart, AnOutputStartsAtItsLevel) {
    const GlitchCase& c = GetParam();
    constexpr DWORD pin = 96;
    // As an input the pin's latch can differ from the line, which the board then holds through
    // setPin.
    init(pin, FALSE, c.latch);  // a GPIO input, its latch as given
    gpio().setPin(pin, c.held);
    ASSERT_EQ(getLevel(pin), c.held ? 1u : 0u);
    // Both edges are armed, so a movement in either direction is counted. Old status is cleared
    // and the count noted before the pin turns into an output.
    PXA_GpioSetRisingEdge(pin);
    PXA_GpioSetFallingEdge(pin);
    PXA_GpioClearEdgeStatus(pin);
    const uint64_t edges = gpio().edgesDetected;
    init(pin, TRUE, c.level);
    EXPECT_EQ(gpio().edgesDetected, edges) << "the line moved while it became an output";
    EXPECT_EQ(getLevel(pin), c.level ? 1u : 0u);
    // The counter-check: moving the line for real must add exactly one edge, otherwise the
    // unchanged count above could just mean that detection was off.
    setLevel(pin, !c.level);
    EXPECT_EQ(gpio().edgesDetected, edges + 1) << "the pin's edges are seen";
}

// In both cases the old latch is the opposite of the held line. With the first, setting the
// direction before the level would pull the line from high to the low latch and back up, giving
// two edges.
INSTANTIATE_TEST_SUITE_P(Levels, OutputStart,
                         ::testing::Values(GlitchCase{"held high latch low to high", true, false, true},
                                           GlitchCase{"held low latch high to low", false, true, false}),
                         qtest::CaseName{});

// The level register of the pin's bank, for each bank.
TEST_F(BoardIo, GetLevelReadsTheBitOfThePinsBank) {
    // The pins cover all four banks of 32: 3 is in bank 0, 40 in bank 1, 70 in bank 2, 100 and 122
    // in bank 3.
    for (DWORD pin : {3u, 40u, 70u, 100u, 122u}) {
        init(pin, FALSE, FALSE);
        gpio().setPin(pin, true);
        gpio().clearCounters();
        EXPECT_EQ(getLevel(pin), 1u) << pin;
        // One read of the level register and no other GPIO read is allowed; the counters were
        // reset after init and setPin, so those do not count.
        EXPECT_EQ(gpio().readsAt, (std::map<uint32_t, uint64_t>{{sim::Gpio::regOffset(sim::Gpio::LEVEL, pin), 1}})) << pin;
        gpio().setPin(pin, false);
        EXPECT_EQ(getLevel(pin), 0u) << pin;
    }
}

// --- SoC PWM pins ------------------------------------------------------------------------

struct PwmPinCase {
    DWORD pin;
    // Value for the pad's low three bits that connects the pin to its PWM unit; it differs between
    // pins.
    uint32_t padFunction;
    unsigned unit;
    const char* what;
};

class PwmPins : public BoardIo, public ::testing::WithParamInterface<PwmPinCase> {};

// Pad to the unit's function (the pad's other bits kept), the unit's clock started, then
// prescale, period and duty; nothing reaches the other units.
TEST_P(PwmPins, SelectThePadFunctionAndProgramTheirUnit) {
    const PwmPinCase& c = GetParam();
    const uint32_t pad = padOf(c.pin);
    // The low three bits start as 7, so the function has to replace them and not be ORed in: with
    // function 2 the pad must end as 0xC0C2, not 0xC0C7.
    mfp().poke(pad, 0xC0C7);
    mfp().clearWriteLog();
    ASSERT_FALSE(pwmUnit(c.unit).busClocked()) << "the board starts with the PWM clocks off";
    EXPECT_EQ(gpio_SetPwm(c.pin, 50), TRUE);
    EXPECT_EQ(logOf(mfp()), (std::vector<std::pair<uint32_t, uint32_t>>{{pad, 0xC0C0 | c.padFunction}}));
    EXPECT_EQ(apbc().unitReg(sim::Pwm::apbcUnit(c.unit)) & 7, 3u) << "bus and function clock on, out of reset";
    for (unsigned n = 1; n <= sim::Pwm::kUnits; ++n) {
        if (n != c.unit) {
            EXPECT_TRUE(pwmUnit(n).writeLog().empty()) << "unit " << n;
            continue;
        }
        // Prescale goes to 0x00, period to 0x08 and duty to 0x04, in that order. Half of the
        // period 318 is a duty of 159.
        EXPECT_EQ(logOf(pwmUnit(n)), (std::vector<std::pair<uint32_t, uint32_t>>{{0x00, 63}, {0x08, 318}, {0x04, 159}}));
        EXPECT_TRUE(pwmUnit(n).running());
        EXPECT_NEAR(pwmUnit(n).dutyPercent(), 50, 0.2);
    }
    EXPECT_TRUE(logicWrites().empty());
}

// Several pins lead to the same unit: 77, 85, 86, 98 and 106 all use unit 1. A unit has one duty
// register, so setting one of these pins changes the duty for the others connected to it.
INSTANTIATE_TEST_SUITE_P(
    Map, PwmPins,
    ::testing::Values(PwmPinCase{74, 2, 4, "pin 74"}, PwmPinCase{82, 2, 4, "pin 82"}, PwmPinCase{75, 2, 3, "pin 75"},
                      PwmPinCase{83, 2, 3, "pin 83"}, PwmPinCase{76, 2, 2, "pin 76"}, PwmPinCase{84, 2, 2, "pin 84"},
                      PwmPinCase{77, 2, 1, "pin 77"}, PwmPinCase{85, 2, 1, "pin 85"}, PwmPinCase{86, 2, 1, "pin 86"},
                      PwmPinCase{106, 2, 1, "pin 106"}, PwmPinCase{96, 1, 3, "pin 96"}, PwmPinCase{97, 1, 2, "pin 97"},
                      PwmPinCase{98, 1, 1, "pin 98"}, PwmPinCase{104, 1, 4, "pin 104"},
                      PwmPinCase{122, 3, 3, "pin 122"}),
    qtest::CaseName{});

// Every other pin number programs no unit.
TEST_F(BoardIo, NoOtherPinProgramsAUnit) {
    // The same pins as in the PwmPins cases. A pin added there must be added here too, or the loop
    // will find it giving TRUE.
    const std::vector<DWORD> map = {74, 75, 76, 77, 82, 83, 84, 85, 86, 96, 97, 98, 104, 106, 122};
    // The range includes 43, 127, 128 and 129, whose PWM is in the board logic: they also give
    // FALSE and must leave units and pads alone.
    for (DWORD pin = 0; pin < 256; ++pin) {
        if (std::find(map.begin(), map.end(), pin) != map.end()) continue;
        EXPECT_EQ(gpio_SetPwm(pin, 50), FALSE) << pin;
    }
    for (unsigned n = 1; n <= sim::Pwm::kUnits; ++n) EXPECT_TRUE(pwmUnit(n).writeLog().empty()) << "unit " << n;
    EXPECT_TRUE(mfp().writeLog().empty());
}

// The duty scales with the percentage on both kinds of PWM output; a percentage outside 0-100
// is taken as its nearest end.
struct DutyCase {
    const char* what;
    INT32 percent;
    uint32_t duty;   // of 318, SoC unit
    uint16_t level;  // of 63, board logic
};

class PwmDuty : public BoardIo, public ::testing::WithParamInterface<DutyCase> {};

TEST_P(PwmDuty, ScalesWithThePercentageWithinZeroToHundred) {
    const DutyCase& c = GetParam();
    EXPECT_EQ(gpio_SetPwm(98, c.percent), TRUE);
    EXPECT_EQ(pwmUnit(1).duty(), c.duty);
    EXPECT_EQ(pwmUnit(1).period(), 318u);
    EXPECT_EQ(gpio_SetPwm(127, c.percent), FALSE);
    EXPECT_EQ(logic().pwmLevel(), c.level);
    // The level is the first of the two writes; the second switches the output on.
    EXPECT_EQ(logicWrites().front(), (std::pair<uint32_t, uint16_t>{0x0C, c.level}));
}

// The SoC duty is 318 * percent / 100 rounded down: 99 gives 314.82, so 314, and 1 gives 3.
// INT_MAX is included because its product with 318 does not fit 32 bits, so the percentage has to
// be limited before it is scaled.
INSTANTIATE_TEST_SUITE_P(
    Percent, PwmDuty,
    ::testing::Values(DutyCase{"0", 0, 0, 0}, DutyCase{"1", 1, 3, 0}, DutyCase{"2", 2, 6, 1}, DutyCase{"50", 50, 159, 32},
                      DutyCase{"99", 99, 314, 63}, DutyCase{"100", 100, 318, 63}, DutyCase{"101", 101, 318, 63},
                      DutyCase{"255", 255, 318, 63}, DutyCase{"largest", INT_MAX, 318, 63},
                      DutyCase{"minus 1", -1, 0, 0}, DutyCase{"minus 40", -40, 0, 0},
                      DutyCase{"minus 2147483647", INT_MIN + 1, 0, 0}),
    qtest::CaseName{});

// A unit whose clock already runs keeps its clock register as it is (the clock source a
// loader chose included).
TEST_F(BoardIo, PwmOnARunningUnitLeavesItsClock) {
    // 0x13 has the two clock bits (0x03) on, the reset bit (0x04) off and a clock source in the
    // bits above. That counts as running, so gpio_SetPwm must not write the register at all.
    apbc().poke(4 * sim::Pwm::apbcUnit(1), 0x13);
    const uint64_t clockWrites = apbc().writes;
    EXPECT_EQ(gpio_SetPwm(98, 30), TRUE);
    EXPECT_EQ(apbc().writes, clockWrites);
    EXPECT_EQ(apbc().unitReg(sim::Pwm::apbcUnit(1)), 0x13u);
    // 30 percent of 318 is 95.4, rounded down to 95.
    EXPECT_EQ(pwmUnit(1).duty(), 95u);
}

// A unit held in reset is taken out of it, its clock source kept.
TEST_F(BoardIo, PwmReleasesAUnitHeldInReset) {
    // 0x17 is the running value 0x13 with the reset bit 0x04 added. The clocks are on already, but
    // the unit still needs the write that drops that bit.
    apbc().poke(4 * sim::Pwm::apbcUnit(2), 0x17);
    EXPECT_EQ(gpio_SetPwm(97, 100), TRUE);
    EXPECT_EQ(apbc().unitReg(sim::Pwm::apbcUnit(2)), 0x13u);
    EXPECT_EQ(pwmUnit(2).dutyPercent(), 100);
}

// What a unit's output does, from its registers.
struct OutputCase {
    const char* what;
    uint32_t duty, period;
    double percent;
};

class PwmOutput : public BoardIo, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(PwmOutput, FollowsDutyAndPeriod) {
    const OutputCase& c = GetParam();
    // The board starts with the PWM clocks off, so the unit's clock is switched on before its
    // registers are written.
    PXA_ClockChange(PXA_APBC_PWM2_CLK_RST, PXA_CLK_UNCHANGED, 3, PXA_CLK_UNCHANGED);
    // Strides count from 0 and pwmUnit() from 1, so base plus two strides is unit 3, which
    // PXA_APBC_PWM2_CLK_RST clocks.
    const DWORD unit = GPIO_PWM_UNIT_VA + 2 * GPIO_PWM_UNIT_STRIDE;
    hal::write32(unit + GPIO_PWM_PERIOD_REG, c.period);
    hal::write32(unit + GPIO_PWM_DUTY, c.duty);
    EXPECT_DOUBLE_EQ(pwmUnit(3).dutyPercent(), c.percent);
}

// The output is duty / period, so 100 of 400 is 25 percent, and it stays at 100 once the duty
// reaches the period. A period of 0 with a nonzero duty counts as full on, so no division by it
// may decide the result.
INSTANTIATE_TEST_SUITE_P(Registers, PwmOutput,
                         ::testing::Values(OutputCase{"quarter", 100, 400, 25}, OutputCase{"off", 0, 318, 0},
                                           OutputCase{"duty at the period", 318, 318, 100},
                                           OutputCase{"duty beyond the period", 500, 318, 100},
                                           OutputCase{"full duty bit", 0x400, 318, 100},
                                           OutputCase{"no period", 1, 0, 100}),
                         qtest::CaseName{});

// A one in a bit the unit does not have is a guest error and is not kept.
TEST_F(BoardIo, APwmWriteBeyondItsFieldsIsAGuestError) {
    qtest::expectGuestErrors();
    PXA_ClockChange(PXA_APBC_PWM3_CLK_RST, PXA_CLK_UNCHANGED, 3, PXA_CLK_UNCHANGED);
    // The duty register has 11 bits: of 0xFFFFFFE1 the part 0xFFFFF800 is reported and 0x7E1 is
    // kept. Three strides from the base is unit 4, hence "pwm4" in the message.
    hal::write32(GPIO_PWM_UNIT_VA + 3 * GPIO_PWM_UNIT_STRIDE + GPIO_PWM_DUTY, 0xFFFFFFE1);
    ASSERT_EQ(board().guestErrors.size(), 1u);
    EXPECT_NE(board().guestErrors[0].find("pwm4: write of reserved bits 0xfffff800 to duty"), std::string::npos)
        << board().guestErrors[0];
    EXPECT_EQ(pwmUnit(4).peek(sim::Pwm::DUTY), 0x7E1u);
}

// --- without the pad block ----------------------------------------------------------------

// The pad block's mapping fails: gpio_Init still sets the pin without its pad, the PWM call
// and the pin print give FALSE before touching a unit or reading a pad.
TEST_F(BoardIo, WithoutThePadBlockNoPadIsTouched) {
    // The pad block's entry is pointed at a physical address that the address table does not map,
    // so asking for its virtual address fails.
    g_RTCTXRegTable[RTCTX_MFP] = RTCTX_REG_ENTRY{0x70000000, 0, 0x800, 0};  // outside every row
    const uint64_t clockWrites = apbc().writes, padReads = mfp().reads;
    init(96, TRUE, TRUE);
    EXPECT_EQ(g_GpioMfpBase, 0u);
    EXPECT_TRUE(gpio().isOutput(96));
    EXPECT_TRUE(gpio().output(96));
    EXPECT_EQ(gpio_SetPwm(98, 50), FALSE);
    // 7 is neither a direction nor a level, so a variable that still holds it was not written.
    DWORD dir = 7, level = 7, pad = 7;
    EXPECT_EQ(gpio_PrintPin(regs(), 96, &dir, &level, &pad), FALSE);
    EXPECT_EQ(pad, 7u);
    EXPECT_TRUE(mfp().writeLog().empty());
    EXPECT_EQ(mfp().reads, padReads);
    EXPECT_TRUE(pwmUnit(1).writeLog().empty());
    EXPECT_EQ(apbc().writes, clockWrites);
    EXPECT_NE(kern::logText().find("[RTCTX lib] cannot get user register 3\r\n"), std::string::npos) << kern::logText();
}

// --- gpio_PrintPin ------------------------------------------------------------------------

struct PrintCase {
    const char* what;
    DWORD pin;
    BOOL output, level;
    // The low three bits must be the function that init gives the pin, since the test pokes the
    // pad without them and lets gpio_Init fill them in. For pin 5, 0x0880 becomes 0x0885.
    uint32_t padValue;  // what the pad holds after the pin's init
    const char* text;
};

class PrintPin : public BoardIo, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintPin, ReportsDirectionLevelAndPad) {
    const PrintCase& c = GetParam();
    // The helpers that set up the pin need the number cut to a byte, while gpio_PrintPin gets the
    // uncut one and has to cut it itself.
    const DWORD pin = c.pin & 0xFF;
    mfp().poke(padOf(pin), c.padValue & ~7u);
    init(pin, c.output, c.level);
    // For an input, init sets just the latch. The reported level is that of the line, so the board
    // has to drive it.
    if (!c.output) gpio().setPin(pin, c.level);
    kern::clearLog();
    DWORD dir = 9, level = 9, pad = 9;
    EXPECT_EQ(gpio_PrintPin(regs(), c.pin, &dir, &level, &pad), TRUE);
    EXPECT_EQ(dir, c.output ? 1u : 0u);
    EXPECT_EQ(level, c.level ? 1u : 0u);
    EXPECT_EQ(pad, c.padValue);
    EXPECT_EQ(kern::logText(), c.text);
}

// AF is the whole pad value in decimal, not the function bits alone: 0xC0C0 prints as 49344. Pin
// 300 is reported under its cut number, 300 - 256 = 44.
INSTANTIATE_TEST_SUITE_P(
    Pins, PrintPin,
    ::testing::Values(PrintCase{"96 output high", 96, TRUE, TRUE, 0xC0C0, "\r\nPin 96 is Output, level high, AF:49344\r\n"},
                      PrintCase{"5 input low", 5, FALSE, FALSE, 0x0885, "\r\nPin 5 is Input, level low, AF:2181\r\n"},
                      PrintCase{"40 input high", 40, FALSE, TRUE, 0x0000, "\r\nPin 40 is Input, level high, AF:0\r\n"},
                      PrintCase{"300 is pin 44", 300, TRUE, FALSE, 0x0800, "\r\nPin 44 is Output, level low, AF:2048\r\n"}),
    qtest::CaseName{});

TEST_F(BoardIo, PrintPinRefusesTheBoardLogicsPins) {
    DWORD dir = 9, level = 9, pad = 9;
    for (DWORD pin : {123u, 124u, 130u, 255u}) EXPECT_EQ(gpio_PrintPin(regs(), pin, &dir, &level, &pad), FALSE) << pin;
    // Three untouched nines add up to 27, so a refused pin leaves the caller's variables as they
    // were.
    EXPECT_EQ(dir + level + pad, 27u);
    EXPECT_EQ(kern::logText(), "");
    EXPECT_TRUE(logicWrites().empty());
}

}  // namespace
