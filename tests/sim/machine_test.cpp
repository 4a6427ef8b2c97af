// The machine's boots and power: what survives a cold boot, a power off and a power loss,
// the image's statics at their board addresses, and the guards that end a run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/image_test.h"
#include "hal/hal.h"
#include "nkservices.h"
#include "oal/globals.h"
#include "oal/intr.h"
#include "sim/image_segment.h"
#include "sim/models/ost.h"

namespace {

struct BootRecord {
    std::vector<std::string> log;
    std::vector<kern::AddressRow> table;
    std::vector<uint8_t> sysIntrRows;
};

BootRecord record() {
    BootRecord r;
    r.log = kern::logLines();
    r.table = kern::state().addressTable;
    const auto* rows = reinterpret_cast<const uint8_t*>(&g_oalSysIntrTable);
    r.sysIntrRows.assign(rows, rows + sizeof g_oalSysIntrTable);
    return r;
}

TEST(Machine, TwoColdBootsStartFromTheSameImage) {
    // The first boot's loader provisions the blank flash (and leaves its controller as the
    // provisioning did); the two boots compared both find the flash provisioned.
    qtest::bootDefault();
    ASSERT_TRUE(sim::coldBoot().completed);
    const BootRecord first = record();
    // The first boot's image hands out a SYSINTR; the next boot must not remember it.
    const DWORD s = OEMRequestSysIntr(0x00000014, 0);
    ASSERT_GE(s, 21u);
    ASSERT_TRUE(sim::coldBoot().completed);
    const BootRecord second = record();
    EXPECT_EQ(second.log, first.log);
    EXPECT_EQ(second.sysIntrRows, first.sysIntrRows);
    ASSERT_EQ(second.table.size(), first.table.size());
    for (size_t i = 0; i < first.table.size(); ++i) EXPECT_EQ(second.table[i].pa, first.table[i].pa) << i;
    EXPECT_EQ(OEMRequestSysIntr(0x00000014, 0), s) << "the same request gets the same row again";
    EXPECT_EQ(sim::machine().coldBoots, 3u);
}

TEST(Machine, ImageStaticsLieAtTheirBoardAddresses) {
    qtest::bootDefault();
    const auto va = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_OEMGlobal));
    const DWORD pa = OALVAtoPA(&g_OEMGlobal);
    EXPECT_EQ(pa, va - sim::kImageVa + 0x1000u);
    // The uncached view and physical memory show the same bytes as the static.
    const auto* uncached = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(va + 0x20000000u));
    EXPECT_EQ(std::memcmp(uncached, &g_OEMGlobal, sizeof g_OEMGlobal), 0);
    EXPECT_EQ(std::memcmp(sim::board().phys(pa, sizeof g_OEMGlobal), &g_OEMGlobal, sizeof g_OEMGlobal), 0);
    EXPECT_EQ(OALPAtoVA(pa, TRUE), static_cast<LPVOID>(&g_OEMGlobal));
}

TEST(Machine, PowerOffKeepsMemoryAndResetsTheSoc) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    b.physWrite32(0x04400000, 0x5AA5F00D);
    b.physWrite32(sim::SRAM_PA + 0x100, 0x12345678);
    auto& ost = *b.find<sim::Ost>();
    ASSERT_TRUE(ost.running(0)) << "the tick counts on counter 0";
    sim::machine().powerOff();
    EXPECT_EQ(b.physRead32(0x04400000), 0x5AA5F00Du);
    EXPECT_EQ(b.physRead32(sim::SRAM_PA + 0x100), 0x12345678u);
    EXPECT_FALSE(ost.running(0));
    EXPECT_EQ(ost.counter(0), 0u);
    EXPECT_FALSE(b.mapped()) << "the kernel's mapping goes with the power";
    EXPECT_EQ(b.cpu.control() & 1, 0u) << "the MMU is off after reset";
}

TEST(Machine, PowerLossClearsMemory) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    b.physWrite32(0x04400000, 0x5AA5F00D);
    b.physWrite32(sim::SRAM_PA + 0x100, 0x12345678);
    sim::machine().powerLoss();
    EXPECT_EQ(b.physRead32(0x04400000), 0u);
    EXPECT_EQ(b.physRead32(sim::SRAM_PA + 0x100), 0u);
    EXPECT_EQ(b.physRead32(0x0C), 0u) << "the boot-arguments page is gone too";
    ASSERT_TRUE(sim::coldBoot().completed) << "the loader writes a new page and boots";
}

TEST(Machine, TheNthFlashOperationIsTheOneThePowerGoesIn) {
    sim::freshBoard();
    sim::PowerCut& cut = sim::machine().powerCut;
    cut.arm(3);
    EXPECT_FALSE(cut.tick());
    EXPECT_FALSE(cut.tick());
    EXPECT_TRUE(cut.tick());
    EXPECT_FALSE(cut.tick()) << "the countdown fires once";
    EXPECT_EQ(cut.operations, 4u);
}

TEST(Machine, AnEndlessPollOfAnUnmappedAddressHangs) {
    qtest::expectGuestErrors();
    sim::Board& b = sim::freshBoard({.pollLimit = 1000});
    const sim::BootResult r = sim::runToStop([&] {
        for (;;) (void)b.busRead(0xD4FF0000, 4);
    });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Hang);
    EXPECT_EQ(r.reason, "hang at 0xd4ff0000");
    EXPECT_EQ(b.guestErrors.size(), sim::Board::kGuestErrorsKept) << "the list stays bounded";
    EXPECT_EQ(b.guestErrorCount, 1000u);
}

TEST(Machine, AnAccessNoMappingServesIsADataAbort) {
    sim::Board& b = sim::freshBoard();
    b.mapRows({{0x9FD00000, 0xD4000000, 3u << 20}});
    b.cpu.cpRegs[sim::Cpu::key(15, 0, 1, 0, 0)] |= 1;
    struct Case {
        uint32_t addr;
        const char* report;
    };
    for (const Case c : {Case{0x90000000, "data abort: read32 at unmapped 0x90000000"},
                         Case{0x00F00000, "data abort: read32 at unmapped 0x00f00000"}}) {
        const sim::BootResult r = sim::runToStop([&] { (void)hal::read32(c.addr); });
        EXPECT_EQ(r.kind, sim::Stop::Kind::Fault);
        EXPECT_EQ(r.reason, c.report);
    }
}

// The debug idle (boot-argument ipmMode bit 3) polls the interrupt controller until the
// next tick, up to a second away: that is a wait for the tick, not an endless poll.
TEST(Machine, ADebugIdleWaitsForTheTick) {
    sim::BootOptions o;
    o.board.pollLimit = 20000;  // two milliseconds of identical reads
    o.loader.bspArgs = qtest::factoryPage();
    qtest::setWord(*o.loader.bspArgs, 0xF0, 0x3B);
    qtest::bootDefault(o);
    const sim::BootResult r = sim::runToStop([] {
        const kern::RunSummary s = kern::runIdle(2500);
        EXPECT_GE(s.ticks, 2u);
        EXPECT_GE(s.virtualMs, 2500u) << "the debug idle ends only at an interrupt";
        throw sim::Stop(sim::Stop::Kind::EndOfRun, "idle run done");
    });
    EXPECT_TRUE(r.completed) << r.reason;
    EXPECT_NE(kern::logText().find("=="), std::string::npos) << "it printed while it waited";
}

// A wait for interrupt with no interrupt pending and nothing scheduled would never end.
TEST(Machine, AWaitForInterruptNothingCanEndIsReported) {
    sim::Board& b = sim::freshBoard();
    ASSERT_FALSE(b.clock.hasEvents());
    const sim::BootResult r = sim::runToStop([] { hal::waitForInterrupt(); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Hang);
    EXPECT_EQ(r.reason, "hang in wait-for-interrupt: nothing can wake the CPU");
    // With an event to come, the wait ends at it.
    b.clock.schedule(b.clock.now() + 5000, [] {});
    const uint64_t before = b.clock.now();
    hal::waitForInterrupt();
    EXPECT_EQ(b.clock.now() - before, 5000u);
}

// What the board and the kernel record for tests keeps its first (or last) entries and
// counts the rest, so that a run of days at 1 ms ticks does not grow without limit.
TEST(Machine, RecordsOfALongRunStayBounded) {
    sim::Board& b = sim::freshBoard();
    constexpr uint64_t kMany = 3 * sim::Cpu::kCpLogCap;
    for (uint64_t i = 0; i < kMany; ++i) hal::cp15Write<0, 7, 10, 4>(0);  // drain the write buffer
    EXPECT_EQ(b.cpu.cpLog.size(), sim::Cpu::kCpLogCap);
    EXPECT_EQ(b.cpu.cpWrites, kMany);
    for (uint64_t i = 0; i < kMany; ++i) ProfilerHit(static_cast<DWORD>(i));
    EXPECT_EQ(kern::state().profilerHitCount, kMany);
    EXPECT_LT(kern::state().profilerHits.size(), kMany);
    EXPECT_EQ(kern::state().profilerHits.front(), 0u) << "the first hits are kept";
    const sim::Device& mfp = *b.deviceAt(0xD401E000);
    for (uint64_t i = 0; i < kMany; ++i) b.busWrite(0xD401E000, static_cast<uint32_t>(i & 7), 4);
    EXPECT_LE(mfp.writeLog().size(), sim::Device::kWriteLogCap);
    EXPECT_EQ(mfp.writeLog().back().value, static_cast<uint32_t>((kMany - 1) & 7)) << "the newest writes are kept";
}

TEST(Machine, ARunEndsAtItsTimeBudget) {
    sim::Board& b = sim::freshBoard({.budgetNs = 1000000});
    const sim::BootResult r = sim::runToStop([&] { b.clock.advance(2000000); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Hang);
    EXPECT_NE(r.reason.find("budget"), std::string::npos) << r.reason;
}

TEST(Machine, TheLoaderRefusesALoadAddressTheImageCannotRunFrom) {
    for (uint32_t pa : {0x00000800u, 0x00002000u, 0x000FF000u, 0x08001000u, 0xFFFFFFFFu}) {
        sim::BootOptions o;
        o.loader.loadPa = pa;
        sim::createMachine(o.board);
        EXPECT_THROW(sim::checkLoaderOptions(sim::machine(), o.loader), std::invalid_argument) << std::hex << pa;
    }
    sim::BootOptions ok;
    ok.loader.loadPa = 0x07001000;
    EXPECT_NO_THROW(sim::checkLoaderOptions(sim::createMachine(ok.board), ok.loader));
}

}  // namespace

namespace {

// A run has seconds of virtual time unless it asks for more: a poll that reads two addresses
// in turn (the poll guard sees no run of identical reads) ends in seconds of host time.
TEST(Machine, ARunHasSecondsOfVirtualTime) {
    sim::Board& b = sim::freshBoard();
    b.clock.advance(9000000000ull);
    const sim::BootResult r = sim::runToStop([&] {
        for (int i = 0; i < 20000000; ++i) {  // four seconds of reads
            (void)b.busRead(sim::SRAM_PA, 4);
            (void)b.busRead(sim::SRAM_PA + 4, 4);
        }
    });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Hang) << r.reason;
    EXPECT_NE(r.reason.find("budget"), std::string::npos) << r.reason;
    EXPECT_LE(b.clock.now(), 10000000000ull);
}

// An idle run asks for its length, and the time the board is off is not run.
TEST(Machine, AnIdleRunAsksForItsLengthAndTimeOffIsNotRun) {
    qtest::bootDefault();
    sim::Board& b = sim::board();
    EXPECT_EQ(kern::runIdle(30000).virtualMs, 30000u);
    sim::machine().stayOff(3600ull * 1000000000);
    b.clock.advance(5000000000ull);
    const sim::BootResult r = sim::runToStop([&] { b.clock.advance(10000000000ull); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Hang);
    EXPECT_NE(r.reason.find("budget"), std::string::npos) << r.reason;
}

// What runs at the process's exit (the sanitizers' module destructors of the image, which
// live in its segment) does not run from DRAM a power loss emptied.
TEST(Machine, TheProcessEndsCleanlyAfterAPowerLoss) {
    EXPECT_EXIT(
        {
            if (!sim::boot().completed) std::exit(3);
            sim::machine().powerLoss();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            if (!sim::boot().completed) std::exit(3);
            sim::machine().powerLoss();
            sim::destroyMachine();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Run only by the test below: a guest error on a board that a cold boot and then a new
// machine replace. The test's verdict must still see it.
TEST(GuestErrorVerdict, DISABLED_AnErrorOfAReplacedBoard) {
    sim::Board& b = sim::freshBoard();
    (void)b.busRead(0xD4FF0000, 4);
    sim::machine().coldBoot();
    sim::createMachine();
    sim::machine().coldBoot();
}

TEST(Machine, GuestErrorsOfReplacedBoardsFailTheTest) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string cmd = std::string(self) +
                            " --gtest_also_run_disabled_tests --gtest_filter=GuestErrorVerdict.DISABLED_AnErrorOfAReplacedBoard 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << out;
    EXPECT_NE(out.find("guest error: unimplemented read32 at 0xd4ff0000"), std::string::npos) << out;
    EXPECT_NE(out.find("[  FAILED  ] GuestErrorVerdict.DISABLED_AnErrorOfAReplacedBoard"), std::string::npos) << out;
}

}  // namespace
