// Suspend to RAM and resume through the board logic and the boot loader: the sequence as
// the log and the models show it, the resume record and the save area the loader checks,
// the SRAM copy of the power-off routine, the wake inputs, the clocks after the resume, the
// OS timers, the CPU's state, time across a suspend, and the record once it has been used.
#include <algorithm>
#include <cstring>

#include "suspend_fixture.h"
#include "drivers/pmic_lp3972.h"
#include "oal/cache.h"
#include "oal/intr.h"
#include "power/ipm.h"
#include "power/ipm_dfm.h"
#include "sim/chips/lp3972.h"
#include "sim/chips/rtc_chips.h"
#include "sim/models/apbc.h"
#include "sim/models/population.h"
#include "sim/models/dma.h"
#include "sim/models/dmcu.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "sim/models/sdh.h"
#include "sim/models/uart.h"
#include "soc/ost.h"
#include "time/rtc.h"

namespace {

using namespace stest;

class Suspend : public qtest::Booted {};

DWORD areaPa() { return pa(&g_oalSaveArea); }

// The steps in their order, the board logic's writes before the power goes, and the kernel
// running on after it: its tick counts again.
TEST_F(Suspend, TheSequenceRunsInItsOrderAndTheKernelRunsOn) {
    const uint64_t ticks0 = kern::state().ticks;
    const uint64_t selfRefresh0 = qtest::model<sim::Dmcu>().selfRefreshEntries;
    EXPECT_EQ(suspendFor(50), OAL_WAKE_SOURCE_RESUME);
    int at = 0;
    for (const char* step : {"Step 2", "------ save done", "Step 2.1", "Step 4", "Step 5", "Step 5.5", "Step 6",
                             "------ restore done", "Step 7"}) {
        const int i = lineAt(step, at);
        ASSERT_GE(i, 0) << step << " missing or out of order:\n" << kern::logText();
        at = i;
    }
    // The board logic: the mask's complement cleared, the mask set, then the power-off
    // request, with DRAM in self-refresh (the board logic's model checks it).
    const auto& w = logic().writes();
    ASSERT_GE(w.size(), 3u);
    const size_t n = w.size();
    EXPECT_EQ(w[n - 3].off, sim::BoardLogic::kWakeClear);
    EXPECT_EQ(w[n - 2].off, sim::BoardLogic::kWakeSet);
    EXPECT_EQ(w[n - 1].off, sim::BoardLogic::kPowerOff);
    EXPECT_EQ(w[n - 1].value, 1u);
    EXPECT_EQ(qtest::model<sim::Dmcu>().selfRefreshEntries, selfRefresh0 + 1);
    EXPECT_EQ(logic().offWithoutSelfRefresh, 0u);
    EXPECT_EQ(logic().powerOffs, 1u);
    EXPECT_EQ(logic().wakes, 1u);
    EXPECT_GT(logic().offNs, 40 * kMs);
    // The power unit's first write after the power came back is the fixed clock word.
    const auto& p = qtest::model<sim::Pmua>().writeLog();
    ASSERT_FALSE(p.empty());
    size_t first = 0;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i].ns > w[n - 1].ns) {
            first = i;
            break;
        }
    EXPECT_EQ(p[first].off, static_cast<uint32_t>(PMUA_CCR));
    EXPECT_EQ(p[first].value, 0x00048001u);
    EXPECT_EQ(p[first + 1].off, static_cast<uint32_t>(PMUA_CC_AP));
    kern::runIdle(20, 1);  // a thread that wakes every millisecond
    EXPECT_GE(kern::state().ticks - ticks0, 15u) << "the tick runs after the resume";
}

// While the board is off the record names the resume entry and the area; once the resume
// used it, its signature is gone.
TEST_F(Suspend, TheResumeRecordNamesTheEntryAndTheAreaAndIsClearedOnceUsed) {
    uint32_t words[3] = {};
    atPowerUp([&] {
        for (uint32_t i = 0; i < 3; ++i) words[i] = sim::board().physRead32(4 * i);
    });
    suspendFor(10);
    EXPECT_EQ(words[0], pa(reinterpret_cast<const void*>(&OALCpuResume)));
    EXPECT_EQ(words[1], areaPa());
    EXPECT_EQ(words[2], OAL_RESUME_SIGNATURE);
    EXPECT_EQ(sim::board().physRead32(8), 0u) << "a used record keeps no signature";
    EXPECT_EQ(g_oalSaveArea.wordCount, 3166u);
    EXPECT_EQ(g_oalSaveArea.extraSize, 0x30B0u);
    EXPECT_EQ(g_oalSaveArea.modeMask, 0x3Fu);
    EXPECT_EQ(g_oalSaveArea.areaVA, static_cast<DWORD>(reinterpret_cast<uintptr_t>(&g_oalSaveArea)));
    EXPECT_EQ(g_oalSaveArea.checksum, OALSaveAreaChecksum(&g_oalSaveArea.wordCount, 3166));
}

TEST(SaveAreaChecksum, SeedAddThenRotate) {
    const DWORD words[3] = {1, 0x80000000, 0xFFFFFFFF};
    // 0x5A72 + 1 = 0x5A73 -> 0xB4E6; + 0x80000000 -> 0x8000B4E6 -> 0x000169CD; + 0xFFFFFFFF
    // -> 0x000169CC -> 0x0002D398.
    EXPECT_EQ(OALSaveAreaChecksum(words, 1), 0xB4E6u);
    EXPECT_EQ(OALSaveAreaChecksum(words, 2), 0x000169CDu);
    EXPECT_EQ(OALSaveAreaChecksum(words, 3), 0x0002D398u);
}

// A save area changed between sleep and wake: the loader starts the image cold.
struct Damage {
    const char* what;
    uint32_t offset;  // into the area
    const char* why;  // the loader's reason
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }
class Damaged : public Suspend, public ::testing::WithParamInterface<Damage> {};

TEST_P(Damaged, TheLoaderStartsTheImageCold) {
    const Damage& d = GetParam();
    const uint64_t cold0 = sim::loaderStats().coldStarts, resumes0 = sim::loaderStats().resumes;
    atPowerUp([&] {
        sim::Board& b = sim::board();
        b.physWrite32(areaPa() + d.offset, b.physRead32(areaPa() + d.offset) ^ 0x00010000u);
    });
    const sim::BootResult r = suspendExpectingOff(10);
    EXPECT_TRUE(r.completed) << r.reason;
    EXPECT_EQ(sim::loaderStats().coldStarts, cold0 + 1);
    EXPECT_EQ(sim::loaderStats().resumes, resumes0);
    EXPECT_NE(sim::loaderStats().lastDecision.find(d.why), std::string::npos) << sim::loaderStats().lastDecision;
    EXPECT_TRUE(kern::logHas("+OEMInit")) << "the image started anew";
    EXPECT_FALSE(kern::logHas("Step 5.5"));
}
INSTANTIATE_TEST_SUITE_P(
    Words, Damaged,
    ::testing::Values(Damage{"checksum", 0x00, "checksum"}, Damage{"word_count", 0x04, "word count"},
                      Damage{"address", 0x08, "address"}, Damage{"cpsr", 0x10, "checksum"},
                      Damage{"cp15_control", 0xAC, "checksum"}, Damage{"soc_gpio", 0xCC + 4 * 3000, "checksum"},
                      Damage{"last_word", 3166 * 4, "checksum"}),
    qtest::CaseName{});

// The resume entry itself, called as the loader does with the MMU off, refuses an area that
// is not this image's own whole area before it sums it.
struct Refusal {
    const char* what;
    std::function<void(sim::Board&)> damage;
    uint64_t maxReads;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }
class Refused : public Suspend, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, TheResumeEntryAnswersOne) {
    sim::Board& b = sim::board();
    const uint32_t area = areaPa();
    // A whole, consistent area of this image, named by the record.
    g_oalSaveArea.wordCount = OAL_SAVE_WORDS;
    g_oalSaveArea.areaVA = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&g_oalSaveArea));
    g_oalSaveArea.checksum = OALSaveAreaChecksum(&g_oalSaveArea.wordCount, OAL_SAVE_WORDS);
    b.physWrite32(0, pa(reinterpret_cast<const void*>(&OALCpuResume)));
    b.physWrite32(4, area);
    b.physWrite32(8, OAL_RESUME_SIGNATURE);
    GetParam().damage(b);
    b.cpu.cpRegs[sim::Cpu::key(15, 0, 1, 0, 0)] &= ~1u;  // as the loader calls it: MMU off
    b.cpu.entryPa = b.physRead32(0);
    const uint64_t reads0 = b.memReads;
    EXPECT_EQ(OALCpuResume(), 1u);
    EXPECT_LE(b.memReads - reads0, GetParam().maxReads);
}
INSTANTIATE_TEST_SUITE_P(
    Areas, Refused,
    ::testing::Values(
        Refusal{"another_area",
                [](sim::Board& b) {
                    // A copy of the area elsewhere in DRAM, consistent in itself.
                    std::memcpy(b.phys(0x00400000, sizeof g_oalSaveArea), &g_oalSaveArea, sizeof g_oalSaveArea);
                    b.physWrite32(4, 0x00400000);
                },
                4},
        Refusal{"count_past_the_area", [](sim::Board&) { g_oalSaveArea.wordCount = 0x00100000; }, 4},
        Refusal{"address_word", [](sim::Board&) { g_oalSaveArea.areaVA += 4; }, 4},
        Refusal{"checksum", [](sim::Board&) { g_oalSaveArea.checksum ^= 1; }, OAL_SAVE_WORDS + 8}),
    qtest::CaseName{});

// The SRAM page: without its marker the routine is copied behind it; with the marker the
// copy there is what runs (a stale one stops the board).
TEST_F(Suspend, WithoutTheMarkerTheRoutineIsCopiedBehindIt) {
    sim::Board& b = sim::board();
    ASSERT_EQ(b.physRead32(OAL_SRAM_POWEROFF_PA), 0u);
    suspendFor(5);
    EXPECT_EQ(b.physRead32(OAL_SRAM_POWEROFF_PA), OAL_SRAM_CODE_MARKER);
    EXPECT_EQ(std::memcmp(b.phys(OAL_SRAM_POWEROFF_PA + 4, OAL_SRAM_POWEROFF_BYTES),
                          reinterpret_cast<const void*>(&OALSramPowerOff), OAL_SRAM_POWEROFF_BYTES),
              0);
    EXPECT_EQ(suspendFor(5), OAL_WAKE_SOURCE_RESUME) << "the second suspend runs the copy of the first";
    EXPECT_EQ(logic().powerOffs, 2u);
}

TEST_F(Suspend, WithTheMarkerTheCopyThereIsTrusted) {
    sim::Board& b = sim::board();
    b.physWrite32(OAL_SRAM_POWEROFF_PA, OAL_SRAM_CODE_MARKER);  // a copy of another build
    const sim::BootResult r = suspendExpectingOff(5);
    EXPECT_EQ(r.kind, sim::Stop::Kind::Halt);
    EXPECT_NE(r.reason.find("SRAM power-off routine is not what was copied"), std::string::npos) << r.reason;
    EXPECT_EQ(logic().powerOffs, 0u);
}

// The wake mask as the board logic receives it, and which edges power the board on.
struct WakeCase {
    const char* what;
    std::function<void()> setUp;
    Input edge;
    uint16_t clear, set;  // the last two wake-mask writes
    bool wakes;
};
void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.what; }
class Wakes : public Suspend, public ::testing::WithParamInterface<WakeCase> {};

void wakeIoctl(DWORD code, DWORD sysintr) {
    DWORD returned = 0;
    ASSERT_TRUE(kern::kernelIoControl(code, &sysintr, 4, nullptr, 0, &returned));
}
DWORD gpio50SysIntr() {
    DWORD irq = OALIrqGpio(50) | 0x100, sysintr = 0, returned = 0;
    EXPECT_TRUE(kern::kernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &irq, 4, &sysintr, 4, &returned));
    return sysintr;
}

TEST_P(Wakes, TheMaskDecides) {
    const WakeCase& c = GetParam();
    c.setUp();
    const sim::BootResult r = suspendExpectingOff(20, c.edge);
    const auto clears = logic().writesTo(sim::BoardLogic::kWakeClear), sets = logic().writesTo(sim::BoardLogic::kWakeSet);
    ASSERT_FALSE(clears.empty());
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(clears.back(), c.clear);
    EXPECT_EQ(sets.back(), c.set);
    EXPECT_EQ(logic().wakeEnable(), c.set);
    if (c.wakes) {
        EXPECT_EQ(r.kind, sim::Stop::Kind::Fault) << "runToStop: the suspend came back: " << r.reason;
        EXPECT_EQ(logic().wakes, 1u);
        EXPECT_EQ(kern::state().wakeSource, OAL_WAKE_SOURCE_RESUME);
    } else {
        EXPECT_EQ(r.kind, sim::Stop::Kind::PowerOff) << r.reason;
        EXPECT_EQ(logic().maskedEdges, 1u);
        EXPECT_TRUE(logic().off());
    }
}
INSTANTIATE_TEST_SUITE_P(
    Inputs, Wakes,
    ::testing::Values(
        WakeCase{"gpio116_by_default", [] {}, Input::Gpio116, 0xC, 0x2, true},
        WakeCase{"gpio116_enabled_twice",
                 [] {
                     wakeIoctl(IOCTL_HAL_ENABLE_WAKE, 18);
                     wakeIoctl(IOCTL_HAL_ENABLE_WAKE, 18);
                 },
                 Input::Gpio116, 0xC, 0x2, true},
        WakeCase{"gpio116_disabled", [] { wakeIoctl(IOCTL_HAL_DISABLE_WAKE, 18); }, Input::Gpio116, 0xE, 0x0, false},
        WakeCase{"gpio50_not_enabled", [] {}, Input::Gpio50, 0xC, 0x2, false},
        WakeCase{"gpio50_enabled", [] { wakeIoctl(IOCTL_HAL_ENABLE_WAKE, gpio50SysIntr()); }, Input::Gpio50, 0x4, 0xA,
                 true},
        WakeCase{"line3", [] {}, Input::Line3, 0xC, 0x2, false}),
    qtest::CaseName{});

// After the resume: the wake source, and UART 1, the AC97 clock, the SD hosts and DMA
// clocked again, in this order.
TEST_F(Suspend, TheResumeBringsBackTheWakeSourceAndTheClocksInOrder) {
    const uint32_t uart1 = qtest::model<sim::Apbc>().peek(0);
    EXPECT_EQ(suspendFor(5), 0x403u);
    sim::Board& b = sim::board();
    EXPECT_EQ(qtest::model<sim::Apbc>().peek(0), uart1) << "UART 1's clock register as before the suspend";
    EXPECT_EQ(qtest::model<sim::Apbc>().peek(0x84), 3u) << "the AC97 clock register";
    for (uint32_t base : {0xD4280000u, 0xD4281000u, 0xD427E000u, 0xD427F000u}) {
        sim::Device* sdh = b.deviceAt(base);
        ASSERT_NE(sdh, nullptr);
        EXPECT_TRUE(sdh->clocked()) << sdh->name();
    }
    EXPECT_TRUE(qtest::model<sim::Dma>().clocked());
    // Order in the APB clock unit after the power came back: UART 1's reset and clock, then
    // the restore of the unit's 29 registers (from 0x00 up), then the AC97 clock.
    std::vector<uint32_t> apbc;
    for (const sim::RegWrite& w : qtest::model<sim::Apbc>().writeLog())
        if (w.ns > logic().writes().back().ns && w.off != 0x34) apbc.push_back(w.off);
    ASSERT_GE(apbc.size(), 3u + 28u);
    EXPECT_EQ(apbc[0], 0u) << "UART 1 first";
    EXPECT_EQ(apbc.back(), 0x84u) << "the AC97 clock last";
    const auto restore = std::find(apbc.begin() + 1, apbc.end(), 0x04u);
    ASSERT_NE(restore, apbc.end()) << "the restore of the unit";
    EXPECT_EQ(*(restore - 1), 0u) << "the restore begins with UART 1's register";
    std::vector<uint32_t> tail;
    for (const sim::RegWrite& w : qtest::model<sim::Pmua>().writeLog())
        if (w.off == 0x54 || w.off == 0x58 || w.off == 0xE0 || w.off == 0xE4 || w.off == 0x64) {
            if (tail.empty() || tail.back() != w.off) tail.push_back(w.off);
        }
    ASSERT_GE(tail.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(tail.end() - 5, tail.end()), (std::vector<uint32_t>{0x54, 0x58, 0xE0, 0xE4, 0x64}));
}

// The tick's match fired just before the counter wrapped, and the suspend came before its
// interrupt was taken: after the resume the tick comes at once, not a counter wrap later.
TEST_F(Suspend, AMatchThatPassedAcrossTheCounterWrapFiresAfterTheResume) {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    PXA_OST_SetPreload(0, 0xFFFFFF00);
    PXA_OST_SetTimer(0, 0xFFFFFF80);
    sim::machine().clock.advance(100000);  // 325 counts: the match fires, the counter wraps
    ASSERT_TRUE(qtest::model<sim::Ost>().status(0) & 1);
    ASSERT_LT(qtest::model<sim::Ost>().counter(0), 0x1000u);
    // Interrupts stay off into the suspend: the tick's interrupt is not taken before it.
    // The counts are taken through the counters' latches (a direct read may catch a counter
    // between two counts).
    auto& ost = qtest::model<sim::Ost>();
    const uint64_t latch1 = ost.writesAt[0xA8], latch2 = ost.writesAt[0xAC];
    suspendFor(5);
    EXPECT_EQ(ost.writesAt[0xA8], latch1 + 1) << "counter 1's latch";
    EXPECT_EQ(ost.writesAt[0xAC], latch2 + 1) << "counter 2's latch";
    // Within a millisecond of the resume the match interrupts, before the kernel has moved
    // the tick itself.
    const uint64_t irqs0 = kern::state().irqs;
    sim::machine().clock.advance(1000000);
    INTERRUPTS_ENABLE(TRUE);
    EXPECT_GE(kern::state().irqs, irqs0 + 1) << "the tick's match fires, not a counter wrap later";
    INTERRUPTS_ENABLE(was);
    const uint64_t ticks0 = kern::state().ticks;
    kern::runIdle(20, 1);
    EXPECT_GE(kern::state().ticks - ticks0, 15u);
}

// The CPU's banked registers and its MMU come back as they were.
TEST_F(Suspend, TheCpuModesAndTheMmuComeBack) {
    sim::Board& b = sim::board();
    constexpr uint32_t kModes[] = {0x11, 0x12, 0x17, 0x1B, 0x1F};
    std::vector<uint32_t> before;
    for (uint32_t m : kModes) before.push_back(b.cpu.bankedOf(m, 13));
    b.cpu.setBankedOf(0x11, 9, 0x99999999);
    b.cpu.setBankedOf(0x12, 16, 0x600000D3);
    const uint32_t ttb = b.cpu.read(15, 0, 2, 0, 0);
    b.cpu.cpLog.clear();
    suspendFor(5);
    for (size_t i = 0; i < std::size(kModes); ++i) EXPECT_EQ(b.cpu.bankedOf(kModes[i], 13), before[i]) << kModes[i];
    EXPECT_EQ(b.cpu.bankedOf(0x11, 9), 0x99999999u);
    EXPECT_EQ(b.cpu.bankedOf(0x12, 16), 0x600000D3u);
    EXPECT_EQ(b.cpu.read(15, 0, 2, 0, 0), ttb);
    EXPECT_TRUE(b.mapped());
    uint32_t phys = 0;
    EXPECT_TRUE(b.translate(0xBFD19000, phys));
    EXPECT_EQ(phys, 0xD4019000u);
    // The identity entries are gone again, written out of the cache and out of the TLBs:
    // after the MMU came on, a line clean of each entry, a drain and a TLB invalidate.
    const uint8_t* table = b.phys(ttb, 0x4000);
    for (uint32_t s : {areaPa() >> 20, ttb >> 20}) {
        uint32_t e;
        std::memcpy(&e, table + 4 * s, 4);
        EXPECT_NE(e, 0x40Eu | (s << 20)) << "section " << s;
    }
    size_t mmuOn = 0, cleans = 0, drain = 0, tlb = 0;
    for (size_t i = 0; i < b.cpu.cpLog.size(); ++i) {
        const sim::CpOp& op = b.cpu.cpLog[i];
        if (op.crn == 1 && op.op2 == 0 && (op.value & 1) && !mmuOn) mmuOn = i;
        if (mmuOn && i > mmuOn && op.crn == 7 && op.crm == 10 && op.op2 == 1) cleans = cleans ? cleans : i;
        if (cleans && i > cleans && op.crn == 7 && op.crm == 10 && op.op2 == 4) drain = drain ? drain : i;
        if (drain && i > drain && op.crn == 8 && op.crm == 7) tlb = tlb ? tlb : i;
    }
    EXPECT_GT(mmuOn, 0u);
    EXPECT_GT(cleans, mmuOn);
    EXPECT_GT(drain, cleans);
    EXPECT_GT(tlb, drain);
}

// A reset that keeps DRAM after a resume (the watchdog's) starts the image cold: the record
// it left is no longer a way back.
TEST_F(Suspend, AWatchdogResetAfterAResumeStartsCold) {
    suspendFor(5);
    const uint64_t resumes = sim::loaderStats().resumes;
    DWORD returned = 0;
    kern::kernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, &returned);
    const sim::BootResult reset = sim::runToStop([] { kern::runIdle(200); });
    ASSERT_EQ(reset.kind, sim::Stop::Kind::Reset) << reset.reason;
    const sim::BootResult r = sim::coldBoot();
    EXPECT_TRUE(r.completed) << r.reason;
    EXPECT_EQ(sim::loaderStats().resumes, resumes);
    EXPECT_EQ(sim::loaderStats().lastDecision, "cold start: no resume signature");
}

// A record left in DRAM by an earlier suspend never outlives a start of the image.
TEST(SuspendRecord, AStartClearsTheSignature) {
    sim::freshBoard();
    sim::board().physWrite32(8, OAL_RESUME_SIGNATURE);
    const sim::BootResult r = sim::runToStop([] { sim::loadAndEnter(sim::board(), {}); });
    ASSERT_TRUE(r.completed) << r.reason;
    EXPECT_EQ(sim::board().physRead32(8), 0u);
}

// A board whose clock chip reads 1 March 2024, 12:00, booted cold with the kernel's own
// start time far from it.
class SuspendTime : public ::testing::Test {
protected:
    void SetUp() override {
        sim::createMachine();
        sim::addLastingParts(sim::machine());
        sim::boardRtcChip().setTime(sim::machine(), {2024, 3, 1, 12, 0, 0});
        kern::reset();
        kern::config().coldBootTime = SYSTEMTIME{2000, 1, 6, 1, 0, 0, 0, 0};
        ASSERT_TRUE(sim::coldBoot().completed);
    }
};

// Time across an hour off: the kernel's clock is the chip's again, the time off counted.
TEST_F(SuspendTime, TheClockCountsAnHourOff) {
    qtest::allowVirtualTime(3700);
    SYSTEMTIME before{}, after{};
    ASSERT_TRUE(OEMGetRealTime(&before));
    suspendFor(3600 * 1000);
    ASSERT_TRUE(OEMGetRealTime(&after));
    const DWORD off = OALRtcSystemTimeToSeconds(&after) - OALRtcSystemTimeToSeconds(&before);
    EXPECT_GE(off, 3600u);
    EXPECT_LE(off, 3601u);
    EXPECT_NE(kern::logText().find("RTC Time: 3/1/2024 13:0:"), std::string::npos) << kern::logText();
}

// A chip that does not answer at the resume: the SoC clock goes on from its own time.
TEST_F(SuspendTime, AClockChipThatDoesNotAnswerLeavesTheSocTime) {
    SYSTEMTIME before{}, after{};
    ASSERT_TRUE(OEMGetRealTime(&before));
    atPowerUp([] { sim::boardRtcTarget(sim::machine())->faults.absent = true; });
    suspendFor(1000);
    ASSERT_TRUE(OEMGetRealTime(&after));
    EXPECT_EQ(after.wYear, 2024) << "not the SoC clock's reset time";
    const DWORD moved = OALRtcSystemTimeToSeconds(&after) - OALRtcSystemTimeToSeconds(&before);
    EXPECT_LE(moved, 2u) << "the time off is not known without the chip";
    EXPECT_EQ(kern::logText().find("RTC Time: "), std::string::npos) << "no chip time to log";
}

// The boot loader left the core faster than the point the kernel had: the frequency comes
// down before the voltage (a supply lowered under the faster clock would be a fault the
// power unit reports).
TEST(SuspendOperatingPoint, FrequencyAndVoltageMoveInTheOrderOfTheirDirection) {
    sim::BootOptions o;
    o.loader.bspArgs = qtest::factoryPage();
    qtest::setWord(*o.loader.bspArgs, 0xF8, 0);  // operating points 0 to 5
    qtest::setWord(*o.loader.bspArgs, 0xFC, 5);
    o.loader.resumeOp = 2;  // 624 MHz at 1325 mV
    qtest::bootDefault(o);
    ASSERT_EQ(IPM_K_ChangeOP(1), IPM_STATUS_SUCCESS);  // 400 MHz at 1225 mV
    ASSERT_EQ(g_IPMKernelState.dwCurrentOP, 1u);
    suspendFor(50);
    EXPECT_EQ(PXA_GetAPClock() / 1000000, 398u);
    EXPECT_EQ(sim::machine().part<sim::Lp3972>()->appliedMv(), 1225u);
}

}  // namespace
