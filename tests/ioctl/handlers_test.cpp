// The board's own handlers through the kernel's IOCTL slot: hive-clean query, reboot and
// watchdog against the OS-timer model's watchdog, post-init, the boot-arguments copy,
// physical word access and the GPIO interrupt configuration.
#include <map>
#include <tuple>

#include "ioctl_fixture.h"
#include "oal/cache.h"
#include "harness/settings_script.h"
#include "soc/intc.h"

namespace {

using iotest::Booted;
using iotest::io;
using iotest::kNoError;
using iotest::kUntouched;
using iotest::Result;

// ---- hive-clean query -------------------------------------------------------------------

sim::BootOptions withEreg(uint32_t ereg) {
    // Starts from the monitor's default settings and changes the value of EREG alone, so a boot
    // with these options differs from a default boot in nothing else. A list without an entry of
    // that name would pass through unchanged.
    auto settings = sim::defaultMonitorSettings();
    for (auto& s : settings)
        if (s.name == "EREG") s.value = ereg;
    sim::BootOptions o;
    o.loader.script = sim::writeSettingsScript(settings).bytes;
    return o;
}

// One hive question and its answer. ereg is both the value given to the loader and the word the
// request must return; kind is the input word, and line is the log text expected for that pair.
struct HiveCase {
    const char* what;
    uint32_t ereg, kind;
    const char* line;
};

// The fixture's boot() takes its arguments from options(), so the EREG of a case has to be in
// place before the board starts. It cannot be changed from the test body.
class HiveClean : public Booted, public ::testing::WithParamInterface<HiveCase> {
protected:
    sim::BootOptions options() const override { return withEreg(GetParam().ereg); }
};

// The kind picks the wording in the log but not the answer: kinds 1, 2, 3 and 0x20 all get the
// loader's EREG back. The output starts as 0xAAAAAAAA, so an answer of 0 is told apart from no
// answer.
TEST_P(HiveClean, AnswersTheLoadersEregForEveryKind) {
    const auto& c = GetParam();
    DWORD out = 0xAAAAAAAA;
    Result r = io(IOCTL_HAL_GET_HIVE_CLEAN_FLAG, c.kind, out);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(out, c.ereg);
    // Even on success the handler leaves the returned-size word alone, so a caller cannot learn
    // from it that 4 bytes were written.
    EXPECT_EQ(r.returned, kUntouched);
    EXPECT_TRUE(kern::logHas("OALIoCtlHalGetHiveCleanFlag"));
    EXPECT_TRUE(kern::logHas(c.line)) << kern::logText();
}

// Kinds 1 and 2 have names in the log; another kind is printed as its hexadecimal number, 0x20 as
// [0x20]. The two spaces before "cleaning" belong to the expected text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HiveClean,
    ::testing::Values(HiveCase{"SystemHiveCleaned", 1, 1, "OEM: do  cleaning system hive"},
                      HiveCase{"SystemHiveKept", 0, 1, "OEM: not  cleaning system hive"},
                      HiveCase{"UserProfilesCleaned", 1, 2, "OEM: do  cleaning user profiles"},
                      HiveCase{"OtherKindCleaned", 1, 3, "OEM: do  cleaning [0x3] hive"},
                      HiveCase{"OtherKindKept", 0, 0x20, "OEM: not  cleaning [0x20] hive"}),
    qtest::CaseName{});

// The kernel asks both questions itself at the end of its start-up, through the table.
TEST(KernelStartUp, AsksForCleanHivesThroughTheBoard) {
    // Each round boots a board of its own with the other EREG. The count of 2 at the end of the
    // round holds the second time only because a boot starts with an empty log.
    for (uint32_t ereg : {1u, 0u}) {
        qtest::bootDefault(withEreg(ereg));
        EXPECT_EQ(kern::state().hiveCleanSystem, ereg != 0);
        EXPECT_EQ(kern::state().hiveCleanUsers, ereg != 0);
        const std::string how = ereg ? "do " : "not ";
        const int system = qtest::logIndex("OEM: " + how + " cleaning system hive");
        const int users = qtest::logIndex("OEM: " + how + " cleaning user profiles");
        // The order is fixed: the post-init request finishes first, then comes the system hive
        // question, then the one about the user profiles.
        EXPECT_GT(system, qtest::logIndex("-OALIoCtlHalPostInit")) << "after the post-init notice";
        EXPECT_GT(users, system);
        EXPECT_EQ(qtest::logCount("OALIoCtlHalGetHiveCleanFlag"), 2);
    }
}

using HiveCleanSizes = Booted;

// Both sizes must be exactly 4: 8 is refused like 3, on either side. A null pointer is refused
// even when its size is right.
TEST_F(HiveCleanSizes, AnythingButFourAndFourIsRefused) {
    // Two words, so that the request with 8 input bytes points at real memory and is refused for
    // its size alone.
    const DWORD kind[2] = {1, 0};
    DWORD out = 0xAAAAAAAA;
    struct {
        const void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
    } bad[] = {{kind, 8, &out, 4}, {kind, 4, &out, 8}, {kind, 3, &out, 4}, {nullptr, 4, &out, 4}, {kind, 4, nullptr, 4}};
    for (auto& b : bad) {
        Result r = io(IOCTL_HAL_GET_HIVE_CLEAN_FLAG, b.in, b.inSize, b.out, b.outSize);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(out, 0xAAAAAAAAu) << "the output stays untouched";
    EXPECT_FALSE(logHasText("cleaning"));
}

// ---- watchdog and reboot ----------------------------------------------------------------

constexpr uint32_t kOst = sim::Ost::kBase;
constexpr uint32_t kPmum = 0xD4050000;  // main power-management unit

// timeoutUs is the request's input in microseconds; match is the value expected in the watchdog's
// match register at offset 0x68.
struct MatchCase {
    const char* what;
    uint32_t timeoutUs, match;
};

class WatchdogMatch : public Booted, public ::testing::WithParamInterface<MatchCase> {};

// The time-out becomes counts of a 256 Hz clock, timeoutUs * 256 / 1000000 rounded down, and is
// held at 0xFFFF when it would be larger. The checks read the registers back over the bus after
// the request has returned.
TEST_P(WatchdogMatch, ArmsTheWatchdogWithTheTimeOutInCounts) {
    const auto& c = GetParam();
    Result r = io(IOCTL_HAL_WATCHDOG, &c.timeoutUs, 4, nullptr, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(busWord(kOst + 0x68), c.match);
    EXPECT_EQ(busWord(kOst + 0x64), 3u) << "count and reset the board at the match";
    EXPECT_EQ(ost().watchdogCount(), 0u) << "counting starts from 0";
    EXPECT_EQ(ost().lockedWrites, 0u) << "every write after the unlock pair";
    // The request also has to leave its marks in the power-management unit. At 0x1020 just bit 4
    // is compared and the other bits may have any value; the word at 0x200 must be exactly 3.
    EXPECT_EQ(busWord(kPmum + 0x1020) & 0x10, 0x10u);
    EXPECT_EQ(busWord(kPmum + 0x200), 3u);
    EXPECT_TRUE(kern::logHas("+OEMIoCtlHalWatchdog"));
    EXPECT_TRUE(kern::logHas("-OEMIoCtlHalWatchdog"));
}

// One second gives 256 counts. 3906 us is 0.99994 of a count and becomes 0, while 3907 us is
// 1.0002 and becomes 1. 256000000 us would be 65536 counts, one more than the limit of 0xFFFF. The
// largest input guards the multiplication: in 32 bits the product would wrap and give 4294 instead
// of the limit.
INSTANTIATE_TEST_SUITE_P(Table, WatchdogMatch,
                         ::testing::Values(MatchCase{"Zero", 0, 0}, MatchCase{"OneSecond", 1000000, 256},
                                           MatchCase{"JustBelowTheCeiling", 255999999, 65535},
                                           MatchCase{"AtTheCeiling", 256000000, 0xFFFF},
                                           MatchCase{"Largest", 0xFFFFFFFF, 0xFFFF},
                                           MatchCase{"RoundsDown", 3906, 0}, MatchCase{"OneCount", 3907, 1}),
                         qtest::CaseName{});

using Watchdog = Booted;

// The handler logs its entry before it checks the input and its exit only after arming, so two
// refused requests leave two entry notices and no exit notice. The zero at offset 0x64 shows that
// the watchdog was never enabled.
TEST_F(Watchdog, ShortInputIsRefusedAndNothingIsArmed) {
    const DWORD t = 1000000;
    for (auto [in, size] : {std::pair<const void*, DWORD>{nullptr, 4}, {&t, 3}}) {
        Result r = io(IOCTL_HAL_WATCHDOG, in, size, nullptr, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(ost().peek(0x64), 0u);
    EXPECT_EQ(qtest::logCount("+OEMIoCtlHalWatchdog"), 2);
    EXPECT_FALSE(kern::logHas("-OEMIoCtlHalWatchdog"));
}

TEST_F(Watchdog, ResetsTheBoardWhenItsTimeOutRunsOut) {
    const DWORD t = 250000;  // a quarter second: 64 counts
    ASSERT_TRUE(io(IOCTL_HAL_WATCHDOG, &t, 4, nullptr, 0).ok);
    auto& clock = sim::board().clock;
    // The clock advances in nanoseconds. After 249 ms the 250 ms time-out is still running; the
    // next 2 ms carry it to 251 ms and past the match.
    clock.advance(249'000'000);
    EXPECT_EQ(ost().boardResets, 0u);
    // The reset ends the simulated run from inside the clock's advance. runToStop catches that and
    // hands back the kind and the reason, so the test can go on.
    const sim::BootResult r = sim::runToStop([&] { clock.advance(2'000'000); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Reset);
    EXPECT_EQ(r.reason, "reset by watchdog");
    EXPECT_EQ(ost().boardResets, 1u);
    EXPECT_EQ(sim::machine().resets, 1u);
}

using Reboot = Booted;

// The request arms the watchdog and returns; the reset comes later, when the clock reaches the
// match. This is why the exit notice is in the log and the caller sees FALSE with no error code.
TEST_F(Reboot, ArmsFifteenCountsAndTheBoardResetsAbout59msLater) {
    Result r = io(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(r.ok) << "the reboot request never reports success";
    EXPECT_EQ(r.error, kNoError);
    EXPECT_EQ(busWord(kOst + 0x68), 15u);
    EXPECT_EQ(ost().lockedWrites, 0u);
    const int in = qtest::logIndex("+ALIoCtlHalReboot"), out = qtest::logIndex("-OALIoCtlHalReboot");
    EXPECT_GE(in, 0);
    EXPECT_GT(out, in);

    auto& clock = sim::board().clock;
    clock.advance(58'000'000);
    EXPECT_EQ(ost().boardResets, 0u) << "15 counts at 256 Hz are 58.6 ms";
    // With this millisecond 59 ms have passed since the request, just over the 58.6 ms the 15
    // counts take.
    const sim::BootResult reset = sim::runToStop([&] { clock.advance(1'000'000); });
    EXPECT_EQ(reset.kind, sim::Stop::Kind::Reset);
    EXPECT_EQ(reset.reason, "reset by watchdog");

    // After the reset the loader starts the image again; DRAM kept what the last run left.
    sim::board().physWrite32(0x04100000, 0x5EED5EED);
    // The marker went into DRAM after the reset and before this boot, so finding it afterwards
    // shows that starting the image does not clear that memory.
    const sim::BootResult again = sim::coldBoot();
    EXPECT_TRUE(again.completed) << again.reason;
    EXPECT_EQ(sim::board().physRead32(0x04100000), 0x5EED5EEDu);
    EXPECT_EQ(sim::board().find<sim::Ost>()->boardResets, 0u) << "a fresh SoC";
}

// ---- post-init --------------------------------------------------------------------------

using PostInit = Booted;

TEST_F(PostInit, DiscardsTheDataCacheAndTheL2) {
    // With the L2 off, the comparison below would say nothing about the L2 part of the discard.
    ASSERT_NE(g_oalL2Enabled, 0u) << "the factory arguments switch the L2 on";
    auto& log = sim::board().cpu.cpLog;
    log.clear();
    EXPECT_TRUE(io(IOCTL_HAL_POSTINIT, nullptr, 0, nullptr, 0).ok);
    // A copy is needed here: log refers to the live list of coprocessor operations, which is
    // cleared for the reference run.
    auto byIoctl = log;
    log.clear();
    // The reference run. A null address with length 0 asks for the whole cache, and the post-init
    // request must have issued the same operations in the same order.
    OEMCacheRangeFlush(nullptr, 0, CACHE_SYNC_DISCARD | CACHE_SYNC_L2_DISCARD);
    // Two empty lists would be equal too, so the comparison counts only when the request did some
    // maintenance.
    EXPECT_FALSE(byIoctl.empty());
    EXPECT_EQ(byIoctl, log) << "the same maintenance as a discard of the data cache and the L2";
    const int in = qtest::logIndex("+OALIoCtlHalPostInit"), out = qtest::logIndex("-OALIoCtlHalPostInit");
    EXPECT_GE(in, 0);
    EXPECT_GT(out, in);
}

// ---- boot-arguments copy ----------------------------------------------------------------

using BspArgsCopy = Booted;

// A failed request still reports 4096 as the returned size, so a caller can ask first and allocate
// afterwards. A null buffer is answered in the same way, even with a sufficient size.
TEST_F(BspArgsCopy, ShortBufferReportsTheSizeNeeded) {
    std::vector<uint8_t> out(4096, 0xAA);
    for (auto [buf, size] : {std::pair<void*, DWORD>{out.data(), 4095}, {nullptr, 4096}}) {
        // Cleared in each round, so that the warning of the first request cannot satisfy the check
        // for the second.
        kern::clearLog();
        Result r = io(IOCTL_HAL_GET_BSP_ARGS, nullptr, 0, buf, size);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(r.returned, 4096u);
        EXPECT_TRUE(kern::logHas("WARN: OALIoCtlHalGetBspArgs: Buffer too small"));
    }
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 0xAA));
}

TEST_F(BspArgsCopy, CopiesThePageAsItIsNow) {
    // The arguments page lies at physical address 0, so this changes its word at offset 0x70. A
    // copy taken from a snapshot made at boot would miss the 7.
    sim::board().physWrite32(0x70, 7);  // a run-time change the copy must show
    // Larger than the page on purpose: the extra room is accepted, the returned size is 4096 and
    // not 5000, and byte 4096 must keep its fill value.
    std::vector<uint8_t> out(5000, 0xAA);
    Result r = io(IOCTL_HAL_GET_BSP_ARGS, nullptr, 0, out.data(), 5000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 4096u);
    EXPECT_EQ(iotest::bytes(out.data(), 4096), iotest::bytes(sim::board().phys(0, 4096), 4096));
    EXPECT_EQ(qtest::word(out, 0x70), 7u);
    EXPECT_EQ(out[4096], 0xAA) << "nothing behind the page";
}

// ---- physical word access ---------------------------------------------------------------

// DRAM words the tests write: well past the loaded image (whose statics span more than the
// first megabyte in the sanitizer build), so a test word never lands on the image's data.
constexpr DWORD kWord = 0x04000000, kWord2 = kWord + 4;

// pa is the address sent as input. For a refused case value is not looked at, because the output
// must then keep its fill pattern.
struct PhysReadCase {
    const char* what;
    DWORD pa, inSize, outSize;
    BOOL ok;
    DWORD value;  // what a successful read gives
};

class PhysicalRead : public Booted, public ::testing::WithParamInterface<PhysReadCase> {};

TEST_P(PhysicalRead, ReadsMappedWordsOnly) {
    const auto& c = GetParam();
    // Planted for every case, so a refused request on this address fails for its size or alignment
    // and not for want of a readable word.
    sim::board().physWrite32(kWord, 0xCAFEF00D);
    // Input and output have a second word each. It gives the 8-byte sizes real memory behind them,
    // and in the output it shows that no more than one word is written.
    const DWORD in[2] = {c.pa, 0};
    DWORD out[2] = {0xAAAAAAAA, 0xAAAAAAAA};
    Result r = io(IOCTL_HAL_GET_PHYSICAL_ADDRESS, in, c.inSize, out, c.outSize);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, kNoError) << "no error code either way";
    EXPECT_EQ(out[0], c.ok ? c.value : 0xAAAAAAAAu);
    EXPECT_EQ(r.returned, c.ok ? 4u : kUntouched);
    EXPECT_EQ(out[1], 0xAAAAAAAAu);
}

// The input must be exactly 4 bytes, while the output needs at least 4: the register case passes 8
// and succeeds, 3 is refused. The address must be mapped and divisible by 4, for registers as well
// as for DRAM.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhysicalRead,
    ::testing::Values(PhysReadCase{"DramWord", kWord, 4, 4, TRUE, 0xCAFEF00D},
                      PhysReadCase{"RegisterWord", 0xD4282C00, 4, 8, TRUE, 0x00A0A168},  // the chip identifier
                      PhysReadCase{"NoRowMapsIt", 0xE0000000, 4, 4, FALSE, 0},
                      PhysReadCase{"PastTheDramRow", 0x1B700000, 4, 4, FALSE, 0},
                      PhysReadCase{"BetweenRows", 0xC0000000, 4, 4, FALSE, 0},
                      PhysReadCase{"InputTooLong", kWord, 8, 4, FALSE, 0},
                      PhysReadCase{"InputTooShort", kWord, 3, 4, FALSE, 0},
                      PhysReadCase{"OutputTooShort", kWord, 4, 3, FALSE, 0},
                      // A word lies on a 4-byte boundary; the offsets between are refused.
                      PhysReadCase{"UnalignedDramWord", kWord + 1, 4, 4, FALSE, 0},
                      PhysReadCase{"HalfwayIntoAWord", kWord + 2, 4, 4, FALSE, 0},
                      PhysReadCase{"UnalignedRegister", 0xD4282C03, 4, 4, FALSE, 0}),
    qtest::CaseName{});

using PhysicalWrite = Booted;

TEST_F(PhysicalWrite, StoresIntoDramAndRegisters) {
    // The input is the address followed by the value, 8 bytes together.
    const DWORD dram[2] = {kWord2, 0x13572468};
    Result r = io(IOCTL_HAL_SET_PHYSICAL_ADDRESS, dram, 8, nullptr, 0);
    EXPECT_TRUE(r.ok);
    // A store that succeeds sets the returned size to 0; a refused one leaves that word untouched,
    // as the next test checks.
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(sim::board().physRead32(kWord2), 0x13572468u);

    const DWORD reg[2] = {kPmum + 0x1054, 0x00C0FFEE};
    EXPECT_TRUE(io(IOCTL_HAL_SET_PHYSICAL_ADDRESS, reg, 8, nullptr, 0).ok);
    EXPECT_EQ(busWord(kPmum + 0x1054), 0x00C0FFEEu);
}

TEST_F(PhysicalWrite, RefusesBadLengthsAndUnmappedAddressesWritingNothing) {
    sim::board().physWrite32(kWord2, 0x11111111);
    // The neighbouring word catches a store at an unaligned address: four bytes written at kWord2
    // + 1 would reach one byte into it.
    sim::board().physWrite32(kWord2 + 4, 0x33333333);
    const DWORD twelve[3] = {kWord2, 0x22222222, 0};
    const DWORD unmapped[2] = {0xE0000000, 0x22222222};
    const DWORD unaligned[3][2] = {{kWord2 + 1, 0x22222222}, {kWord2 + 2, 0x22222222}, {kWord2 + 3, 0x22222222}};
    // The first two words of the 12-byte input are a valid request, so its length alone is at
    // fault, as it is with 4 bytes. The null pointer comes with the right size for the same
    // reason.
    for (auto [in, size] : {std::pair<const void*, DWORD>{twelve, 12}, {twelve, 4}, {nullptr, 8}, {unmapped, 8},
                            {unaligned[0], 8}, {unaligned[1], 8}, {unaligned[2], 8}}) {
        Result r = io(IOCTL_HAL_SET_PHYSICAL_ADDRESS, in, size, nullptr, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kNoError);
        EXPECT_EQ(r.returned, kUntouched);
    }
    EXPECT_EQ(sim::board().physRead32(kWord2), 0x11111111u);
    EXPECT_EQ(sim::board().physRead32(kWord2 + 4), 0x33333333u);
}

// ---- update mode ------------------------------------------------------------------------

using UpdateMode = Booted;

// An input in memory that faults is a bad user buffer, not a bad parameter: the loader's
// request is left as it is, in the boot arguments and on flash.
TEST_F(UpdateMode, AFaultingInputIsAnInvalidUserBufferAndChangesNothing) {
    const DWORD before = bspArgs()->updateMode;
    // The size is right, so the request gets past the size check and fails when the input is
    // copied.
    Result r = io(IOCTL_HAL_UPDATE_MODE, iotest::faultPtr(), 4, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_USER_BUFFER);
    EXPECT_EQ(bspArgs()->updateMode, before);
    EXPECT_FALSE(logHasText("OALIoCtlUpdateMode set to")) << kern::logText();
    EXPECT_FALSE(logHasText("Set EBOOT Flag")) << kern::logText();
}

// ---- GPIO interrupt configuration -------------------------------------------------------

using GpioIntrCfg = Booted;

TEST_F(GpioIntrCfg, ReplacesTheWordOfOneGpio) {
    // The function zone has to be on for the handler's name to appear in the log, which the last
    // check looks for.
    dpCurSettings.ulZoneMask |= ZONE_BIT_FUNCTION;
    // The request is the GPIO number followed by its new configuration word. 127 is the highest
    // number the library takes; 128 is refused further down.
    const DWORD req[2] = {127, 0x82};
    EXPECT_TRUE(io(IOCTL_HAL_UPDATE_GPIO_INTR_CFG, req, 8, nullptr, 0).ok);
    EXPECT_EQ(PXA_INTCGPIOGetConfig(127), 0x82u);
    EXPECT_TRUE(kern::logHas("OALIOCtlUpdateGpioIntrCfg"));
}

// Two different checks refuse here, and the number in the message tells them apart: 1759 for an
// input that is too short, 1771 for one that faults while being copied. Neither sets an error
// code.
TEST_F(GpioIntrCfg, ShortOrFaultingInputIsReportedWithItsLine) {
    const DWORD req[2] = {20, 0x81};
    EXPECT_FALSE(io(IOCTL_HAL_UPDATE_GPIO_INTR_CFG, req, 7, nullptr, 0).ok);
    EXPECT_TRUE(kern::logHas("ERROR: SRC/OAL/OALLIB/plat_ioctl line 1759: OALIOCtlUpdateGpioIntrCfg: invalid param"))
        << kern::logText();
    Result r = io(IOCTL_HAL_UPDATE_GPIO_INTR_CFG, iotest::faultPtr(), 8, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kNoError);
    EXPECT_TRUE(kern::logHas("ERROR: SRC/OAL/OALLIB/plat_ioctl line 1771: OALIOCtlUpdateGpioIntrCfg: invalid param"));
    EXPECT_EQ(PXA_INTCGPIOGetConfig(20), 0u);
}

// The handler checks the input's size and memory but not the GPIO number, so it answers TRUE
// although nothing was configured. The refusal shows in the log alone.
TEST_F(GpioIntrCfg, AGpioBeyond127IsLeftToTheLibraryToRefuse) {
    const DWORD req[2] = {128, 0x81};
    EXPECT_TRUE(io(IOCTL_HAL_UPDATE_GPIO_INTR_CFG, req, 8, nullptr, 0).ok);
    EXPECT_TRUE(logHasText("[OAL INTC] PXA_INTCGPIOUpdateConfig: invalid GPIO number 128"));
}

// ---- fixed answers ----------------------------------------------------------------------

using FixedAnswers = Booted;

// The same word serves as input and output for both requests, so its unchanged pattern at the end
// covers the refused one and the accepted one.
TEST_F(FixedAnswers, RefuseSetsNoErrorAndAcceptTouchesNothing) {
    DWORD buf = 0xAAAAAAAA;
    Result refused = io(IOCTL_HAL_REFUSED, &buf, 4, &buf, 4);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, kNoError);
    Result accepted = io(IOCTL_HAL_ACCEPTED, &buf, 4, &buf, 4);
    EXPECT_TRUE(accepted.ok);
    EXPECT_EQ(accepted.returned, kUntouched);
    EXPECT_EQ(buf, 0xAAAAAAAAu);
    for (DWORD code : {IOCTL_HAL_PRESUSPEND, IOCTL_HAL_PROFILE}) EXPECT_TRUE(io(code, nullptr, 0, nullptr, 0).ok);
    EXPECT_TRUE(kern::logHas("OALIoCtlHalPreSuspend"));
    EXPECT_TRUE(kern::logHas("OALIoCtlHalProfile"));
}

}  // namespace
