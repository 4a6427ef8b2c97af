/*
 * Boots the image and checks what OEMInit leaves behind: log order, the kernel's entry table, the
 * memory end, the command line decision, display and L2 state, and extension memory. Inputs go in
 * before boot, through the kernel configuration, board options, loader page or controller
 * registers, because OEMInit reads them while booting. Results are then read from globals, the
 * simulated kernel's record and the log.
 */
#include <cstdio>

#include "common/image_test.h"
#include "oal/bsp_args.h"
#include "oal/cache.h"
#include "oal/coproc.h"
#include "oal/dbgzones.h"
#include "oal/globals.h"
#include "oal/oeminit.h"
#include "oal/xscdbg.h"

namespace {

// The steps of OEMInit that exist, seen through what each leaves behind, in order.
TEST(OEMInit, RunsItsStepsInOrder) {
    qtest::bootDefault();
    char trace[96];
    // This line contains the addresses of two image objects, so the expected text has to be
    // formatted at run time.
    std::snprintf(trace, sizeof trace, "XSCDBG:Trace initialized: CFG:%08x  Buffer: %08x, 14f0",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&g_XscDbgDesc)),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_OALTraceBuffer)));
    // Order matters here: the register context must be filled and dumped before the command line,
    // trace and clock steps report.
    const char* order[] = {"+OEMInit", "0gpdwHPM_BASE=0x0", "1gpdwHPM_BASE=0x85f00000", "+OALRegCtxInit",
                           "-OALRegCtxInit", " ********** start dumping g_OALRegCtx ********* ",
                           " **********   end dumping g_OALRegCtx ********* ", "No valid CmdLine at 0x0", trace,
                           "Enable SD1 Clocks", "Enable SD2 Clocks", "Enable SD3 Clocks", "Enable SD4 Clocks",
                           "Enable DMA Clocks", "Enable USB Clocks", "-OEMInit"};
    // Starting at -1 makes an absent first line fail too, since logIndex gives -1 for no match and
    // the comparison is strict.
    int last = -1;
    for (const char* line : order) {
        int at = qtest::logIndex(line);
        EXPECT_GT(at, last) << line;
        // After a missing line this falls back to -1, so one absence does not make the later lines
        // fail as well.
        last = at;
    }
    EXPECT_EQ(g_pNKGlobal->dwE0, 0xA11u);
    EXPECT_EQ(kern::state().slot70Calls, 1u);
    EXPECT_EQ(g_pBSPArgs, bspArgs());
    // Cache control: (control AND 0x0405BBFF) OR 0x50878 after an instruction-cache invalidate.
    const auto& log = sim::board().cpu.cpLog;
    // Searches backwards for the last write to the CP15 control register, as earlier ones may
    // exist.
    auto ctrl = std::find_if(log.rbegin(), log.rend(), [](const sim::CpOp& o) {
        return o.cp == 15 && o.op1 == 0 && o.crn == 1 && o.crm == 0 && o.op2 == 0;
    });
    // Must stop the test here, since the lines below dereference the iterator.
    ASSERT_NE(ctrl, log.rend());
    EXPECT_EQ(ctrl->value & 0x50878u, 0x50878u);
    // The base of a reverse iterator points one past its element, so std::prev gives the control
    // write itself and [-1] the operation logged just before it.
    EXPECT_EQ(std::prev(ctrl.base())[-1].crn, 7u);  // prefetch flush of the I-cache invalidate
    // KITL is started from OEMInit, between the kernel's OEMInit and extension-DRAM calls;
    // the kernel's own IOCTLs follow.
    EXPECT_EQ(kern::state().calls,
              (std::vector<std::string>{"KernelStart", "OEMInitGlobals", "OEMInitDebugSerial", "OEMInit",
                                        "KITLIoctl 16843064", "OEMGetExtensionDRAM", "IOCTL_HAL_POSTINIT",
                                        "IOCTL_HAL_GET_HIVE_CLEAN_FLAG", "ReadRegistryFromOEM",
                                         "IOCTL_HAL_INITREGISTRY"}));
    // Catches faults that the board model recorded without stopping the boot.
    EXPECT_TRUE(sim::board().guestErrors.empty());
}

TEST(OEMInit, FillsTheEntryTable) {
    qtest::bootDefault();
    const OEMGLOBAL* g = kern::state().oem;
    ASSERT_EQ(g, &g_OEMGlobal);
    // Views the table as 32-bit words, so the byte offsets below are divided by 4: offset 0x084 is
    // slot 33.
    const DWORD* slot = reinterpret_cast<const DWORD*>(g);
    // Reduces a function or object address to the 32-bit form stored in a slot.
    auto fn = [](auto f) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(f)); };
    EXPECT_EQ(slot[0], 0x00060000u);
    EXPECT_EQ(slot[0x050 / 4], 100u);
    EXPECT_EQ(slot[0x09C / 4], 100u);
    EXPECT_EQ(slot[0x0E4 / 4], 10000u);
    EXPECT_EQ(slot[0x0A8 / 4], 0x20000u);
    // The same size as the save area used by the three coprocessor handlers at 0x078 to 0x080; the
    // two have to change together.
    EXPECT_EQ(slot[0x084 / 4], 0x9Cu);
    EXPECT_EQ(slot[0x088 / 4], 1u);
    EXPECT_EQ(slot[0x118 / 4], 12u);
    EXPECT_EQ(slot[0x078 / 4], fn(OEMCoProcInit));
    EXPECT_EQ(slot[0x07C / 4], fn(OEMCoProcSave));
    EXPECT_EQ(slot[0x080 / 4], fn(OEMCoProcRestore));
    EXPECT_EQ(slot[0x0C0 / 4], fn(OEMIsProcessorFeaturePresent));
    EXPECT_EQ(slot[0x01C / 4], fn(OEMCacheRangeFlush));
    EXPECT_EQ(slot[0x058 / 4], fn(OEMGetExtensionDRAM));
    EXPECT_EQ(slot[0x0D8 / 4], fn(&dpCurSettings));
    // Slots without a specific handler point at small default functions, whereas the offsets in
    // the loop below must hold null.
    EXPECT_EQ(slot[0x018 / 4], fn(OEMDefaultReturn0));
    EXPECT_EQ(slot[0x048 / 4], fn(OEMDefaultReturnArg1));
    EXPECT_EQ(slot[0x060 / 4], fn(OEMDefaultReturnArg2));
    for (unsigned off : {0x05Cu, 0x098u, 0x0B8u, 0x0CCu, 0x0D0u, 0x0D4u, 0x114u, 0x11Cu})
        EXPECT_EQ(slot[off / 4], 0u) << std::hex << off;
    // The guard and its complement live in separate words, and each must be the bitwise inverse of
    // the other.
    EXPECT_EQ(*static_cast<const DWORD*>(g->pdwStackGuard), ~*static_cast<const DWORD*>(g->pdwStackGuardComplement));
    // Zones 0, 1 and 3 are on. Zone 4, whose name is checked next, is off until a test or user
    // sets its bit.
    EXPECT_EQ(dpCurSettings.ulZoneMask, 0xBu);
    EXPECT_EQ(std::u16string(dpCurSettings.rglpszZones[4]), u"Stub/Keyv/Args");
}

struct MemoryEndCase {
    const char* what;
    // The end the kernel proposes and the end that must stand after boot.
    uint32_t kernelEnd, imageEnd;
};
class OEMInitMemoryEnd : public ::testing::TestWithParam<MemoryEndCase> {};

TEST_P(OEMInitMemoryEnd, LowersButNeverRaises) {
    // Has to precede the boot, during which the value is read and possibly lowered.
    kern::config().mainMemoryEnd = GetParam().kernelEnd;
    qtest::bootDefault();
    EXPECT_EQ(g_OEMGlobal.dwMainMemoryEndAddress, GetParam().imageEnd);
}

// The limit is 0x85F00000: an end of 0x86000000 is cut down to it, while 0x85000000 already lies
// below and stays.
INSTANTIATE_TEST_SUITE_P(Ends, OEMInitMemoryEnd,
                         ::testing::Values(MemoryEndCase{"AboveTheReservedRegionLowered", 0x86000000u, 0x85F00000u},
                                           MemoryEndCase{"BelowItKept", 0x85000000u, 0x85000000u}),
                         qtest::CaseName());

struct CmdAddrCase {
    const char* what;
    uint32_t pa;
    // Whether the line at this address is expected to be processed.
    bool parsed;
};
class OEMInitCmdLineAddress : public ::testing::TestWithParam<CmdAddrCase> {};

TEST_P(OEMInitCmdLineAddress, TakesOnlyAddressesInTheFirst128MB) {
    sim::BootOptions o;
    // Gives the board real memory at and above 0x08000000, so the upper cases test the address
    // check and not absent RAM.
    o.board.dramMb = 256;
    o.loader.cmdline = "kitl";
    o.loader.cmdlinePa = GetParam().pa;
    qtest::bootDefault(o);
    char want[64];
    std::snprintf(want, sizeof want, "No valid CmdLine at 0x%x", GetParam().pa);
    // Exactly one of the two outcomes must be logged: the refusal with its address, or the start
    // of processing.
    EXPECT_EQ(kern::logHas(want), !GetParam().parsed);
    EXPECT_EQ(qtest::logIndex("Processing CmdLine: ") >= 0, GetParam().parsed);
}

// The lower bound is exclusive and the upper one inclusive: 0x100 is refused and 0x101 taken,
// 0x08000000 is taken and 0x08000001 refused.
INSTANTIATE_TEST_SUITE_P(Edges, OEMInitCmdLineAddress,
                         ::testing::Values(CmdAddrCase{"At0x100Refused", 0x100, false},
                                           CmdAddrCase{"At0x101Taken", 0x101, true},
                                           CmdAddrCase{"At0x08000000Taken", 0x08000000, true},
                                           CmdAddrCase{"At0x08000001Refused", 0x08000001, false}),
                         qtest::CaseName());

class OEMInitDisplay : public ::testing::TestWithParam<bool> {};

TEST_P(OEMInitDisplay, NotesARunningController) {
    const bool running = GetParam();
    sim::BootOptions o;
    auto page = qtest::factoryPage();
    // Preset flags in the page, which show that detection adds a bit and keeps the existing ones.
    qtest::setWord(page, 0x304, 0x3);
    o.loader.bspArgs = page;
    // Board creation and entry are separate steps here, so that the controller registers can be
    // written in between.
    sim::Board& b = sim::freshBoard(o.board);
    if (running) {
        b.busWrite(0xD428284C, 0x3F, 4);  // the loader's splash screen: the display clocked and fetching
        b.busWrite(0xD420B1B8, 1, 4);
    }
    sim::BootResult r = sim::runToStop([&] { sim::loadAndEnter(b, o.loader); });
    ASSERT_TRUE(r.completed) << r.reason;
    // A running controller adds 0x10 to the preset 0x3, giving 0x13.
    EXPECT_EQ(bspArgs()->displayFlags, running ? 0x13u : 0x3u);
}

INSTANTIATE_TEST_SUITE_P(Running, OEMInitDisplay, ::testing::Bool(), qtest::CaseName::flag("Running", "Stopped"));

class OEMInitL2 : public ::testing::TestWithParam<uint32_t> {};

TEST_P(OEMInitL2, CopiesTheSwitchIntoTheMaintenanceFlag) {
    auto page = qtest::factoryPage();
    qtest::setWord(page, 0x7C, GetParam());
    sim::BootOptions o;
    o.loader.bspArgs = page;
    qtest::bootDefault(o);
    EXPECT_EQ(g_oalL2Enabled, GetParam());
}

// The 5 shows that the word is copied unchanged and not reduced to 0 or 1.
INSTANTIATE_TEST_SUITE_P(Switch, OEMInitL2, ::testing::Values(0u, 1u, 5u), qtest::CaseName::number("Switch"));

class ExtensionDram : public ::testing::TestWithParam<uint32_t> {};

// The probe must tell real memory at 0x08000000 from a second view of physical 0, which is what a
// 128 MB board offers there.
TEST_P(ExtensionDram, FindsOnlyMemoryThatDoesNotAlias) {
    sim::BootOptions o;
    o.board.dramMb = GetParam();
    qtest::bootDefault(o);
    auto& s = kern::state();
    EXPECT_EQ(s.extensionDram, GetParam() == 256);
    if (GetParam() == 256) {
        // Physical 0x08000000 is reported by its virtual address 0x88000000, with 128 MB as the
        // length.
        EXPECT_EQ(s.extensionStart, 0x88000000u);
        EXPECT_EQ(s.extensionLength, 0x08000000u);
        EXPECT_TRUE(kern::logHas("OEMGetExtensionDRAM: extending 0x08000000 bytes of ram at 0x88000000"));
    } else {
        EXPECT_EQ(s.extensionStart, 0u);
    }
    // Physical 0 (the resume record's first word) and 0x08000000 are as before the probe.
    sim::board().physWrite32(0, 0x12345678);
    // Only written on the larger board; on the smaller one this address could alias physical 0 and
    // destroy the first pattern.
    if (GetParam() == 256) sim::board().physWrite32(0x08000000, 0x9ABCDEF0);
    DWORD start = 0, len = 0;
    // Called again directly, after the patterns are in place, because the probe made during boot
    // ran before they existed. Whatever it writes to test for aliasing must be put back.
    OEMGetExtensionDRAM(&start, &len);
    EXPECT_EQ(sim::board().physRead32(0), 0x12345678u);
    if (GetParam() == 256) {
        EXPECT_EQ(sim::board().physRead32(0x08000000), 0x9ABCDEF0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExtensionDram, ::testing::Values(128u, 256u), qtest::CaseName::number("", "Mb"));

}  // namespace
