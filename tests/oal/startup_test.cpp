#include <elf.h>

#include <cstdio>

#include "common/image_test.h"
#include "oal/globals.h"
#include "oal/startup.h"
#include "sim/models/gpio.h"
#include "sim/models/pmum.h"

namespace {

struct LoadCase {
    const char* what;
    uint32_t loadPa;
    uint32_t row0Pa;
    bool completes;
};

class StartUpLoad : public ::testing::TestWithParam<LoadCase> {};

// Row 0 follows the megabyte the image runs in; only an image in the first megabyte sees
// BSP_ARGS at 0xA0000000, anything else halts at the debug-serial check.
TEST_P(StartUpLoad, PatchesRowZeroToTheLoadMegabyte) {
    sim::BootOptions o;
    o.loader.loadPa = GetParam().loadPa;
    sim::BootResult r = sim::boot(o);
    EXPECT_EQ(OEMAddressTable[0].pa, GetParam().row0Pa);
    EXPECT_EQ(r.completed, GetParam().completes) << r.reason;
    if (!GetParam().completes) {
        EXPECT_EQ(r.kind, sim::Stop::Kind::Halt);
        EXPECT_NE(r.reason.find("mismatch"), std::string::npos) << r.reason;
        // 0xA0000000 now shows the megabyte the image runs in, not the page the loader left at 0.
        EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(0xA000000C), sim::board().physRead32(GetParam().row0Pa + 0xC));
    }
}

INSTANTIATE_TEST_SUITE_P(Loads, StartUpLoad,
                         ::testing::Values(LoadCase{"LoadedInTheFirstMegabyte", 0x00001000, 0x00000000, true},
                                           LoadCase{"LoadedInTheSecondMegabyte", 0x00101000, 0x00100000, false},
                                           LoadCase{"LoadedInTheThirdMegabyte", 0x00201000, 0x00200000, false}),
                         qtest::CaseName());

TEST(StartUp, SetsUpTheCpuInOrderAndKeepsR1) {
    sim::BootOptions o;
    o.loader.cmdline = "kitl";
    qtest::bootDefault(o);
    auto& b = sim::board();
    EXPECT_EQ(g_CmdLinePA, o.loader.cmdlinePa);
    EXPECT_EQ(b.cpu.sp, 0x076E0000u);
    EXPECT_EQ(b.cpu.read(15, 0, 15, 1, 0), 0x3FFFu);
    EXPECT_EQ(b.cpu.read(15, 0, 3, 0, 0), 0xFFFFFFFFu);
    // The first coprocessor writes, in order: access, control, TLBs, caches, drain, domains.
    ASSERT_GE(b.cpu.cpLog.size(), 6u);
    const sim::CpOp expect[] = {{15, 0, 15, 1, 0, 0x3FFF}, {15, 0, 1, 0, 0, 0x78}, {15, 0, 8, 7, 0, 0},
                                {15, 0, 7, 7, 0, 0},       {15, 0, 7, 10, 4, 0},   {15, 0, 3, 0, 0, 0xFFFFFFFF}};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(b.cpu.cpLog[i], expect[i]) << "cp write " << i;
    // The start-up's own writes (the power-management start rewrites both later in OEMInit).
    auto& pmum = *b.find<sim::Pmum>();
    const auto pocr = pmum.writesTo(0x0C), acgr = pmum.writesTo(0x1024);
    ASSERT_FALSE(pocr.empty());
    ASSERT_FALSE(acgr.empty());
    EXPECT_EQ(pocr.front(), 0x80E50FFFu);
    EXPECT_EQ(acgr.front(), 0xFFFFFFFFu);
    EXPECT_EQ(b.busRead(0xD4015034, 4), 0x33u);
    EXPECT_EQ(b.busRead(0xD4282C08, 4) & 0x10, 0u);  // CIU bit 4 cleared
    EXPECT_TRUE(b.guestErrors.empty());
}

struct L2Case {
    const char* what;
    bool validHeader;
    uint32_t l2Word;
    bool l2On;
};
class StartUpL2 : public ::testing::TestWithParam<L2Case> {};

TEST_P(StartUpL2, EnablesL2OnlyWithValidHeaderAndNonzeroSwitch) {
    auto page = qtest::factoryPage();
    qtest::setWord(page, 0x7C, GetParam().l2Word);
    if (!GetParam().validHeader) qtest::setWord(page, 0x14, 4095);
    sim::BootOptions o;
    o.loader.bspArgs = page;
    sim::boot(o);
    auto& cpu = sim::board().cpu;
    EXPECT_EQ((cpu.control() >> 26) & 1, GetParam().l2On ? 1u : 0u);
    EXPECT_EQ(cpu.count(15, 1, 7, 7, 0), GetParam().l2On ? 1u : 0u);  // whole-L2 invalidate
    if (GetParam().l2On) {
        EXPECT_EQ(cpu.read(15, 1, 15, 1, 0) & (3u << 23), 0u);  // bits 24 and 23 clear
    }
}

INSTANTIATE_TEST_SUITE_P(Switch, StartUpL2,
                         ::testing::Values(L2Case{"Switch1", true, 1, true}, L2Case{"Switch0", true, 0, false},
                                           L2Case{"Switch0x80", true, 0x80, true},
                                           L2Case{"Switch1UnderABadHeader", false, 1, false}),
                         qtest::CaseName());

namespace {
// The type of the program's section that holds the address `a` (SHT_PROGBITS for data
// loaded from the file, SHT_NOBITS for bss), read from the program's own section headers.
uint32_t sectionTypeOf(const void* a) {
    FILE* f = std::fopen("/proc/self/exe", "rb");
    if (!f) return SHT_NULL;
    Elf32_Ehdr eh{};
    uint32_t type = SHT_NULL;
    if (std::fread(&eh, sizeof eh, 1, f) == 1 && eh.e_ident[EI_CLASS] == ELFCLASS32 &&
        std::fseek(f, static_cast<long>(eh.e_shoff), SEEK_SET) == 0) {
        const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a));
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            Elf32_Shdr sh{};
            if (std::fread(&sh, sizeof sh, 1, f) != 1) break;
            if ((sh.sh_flags & SHF_ALLOC) && at >= sh.sh_addr && at - sh.sh_addr < sh.sh_size) type = sh.sh_type;
        }
    }
    std::fclose(f);
    return type;
}
}  // namespace

// The command line's address lives in the image's initialised data beside StartUp, so a
// start-up that clears bss after StartUp stored it cannot lose it.
TEST(StartUp, KeepsTheCommandLineAddressInInitialisedData) {
    EXPECT_EQ(sectionTypeOf(&g_CmdLinePA), static_cast<uint32_t>(SHT_PROGBITS));
    sim::BootOptions o;
    o.loader.cmdline = "kitl";
    o.loader.cmdlinePa = 0x02123450;
    qtest::bootDefault(o);
    EXPECT_EQ(g_CmdLinePA, 0x02123450u);
}

// The kernel finds the table's own address in the word right after the 75 slots.
TEST(StartUp, TheWordAfterOemGlobalHoldsItsAddress) {
    qtest::bootDefault();
    const OEMGLOBAL* g = kern::state().oem;
    ASSERT_EQ(g, &g_OEMGlobal);
    const DWORD* words = reinterpret_cast<const DWORD*>(g);
    EXPECT_EQ(words[sizeof(OEMGLOBAL) / 4], static_cast<DWORD>(reinterpret_cast<uintptr_t>(g)));
    EXPECT_EQ(sectionTypeOf(&words[sizeof(OEMGLOBAL) / 4]), static_cast<uint32_t>(SHT_PROGBITS));
}

TEST(FindHighestGpioEdge, TakesTheHighestAndClearsOnlyIt) {
    qtest::bootDefault();
    auto* gpio = sim::board().find<sim::Gpio>();
    gpio->injectEdge(5);
    gpio->injectEdge(116);
    DWORD base = 0, mask = 0;
    EXPECT_EQ(OALFindHighestGpioEdge(&base, &mask), 116);
    EXPECT_EQ(base, 0xBFD19100u);
    EXPECT_EQ(mask, 0x00100000u);
    EXPECT_FALSE(gpio->edgePending(116));
    EXPECT_TRUE(gpio->edgePending(5));
    EXPECT_EQ(OALFindHighestGpioEdge(&base, &mask), 5);
    EXPECT_EQ(base, 0xBFD19000u);
    EXPECT_EQ(OALFindHighestGpioEdge(&base, &mask), -1);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(base, 0xBFD19000u);
}

TEST(CountLeadingZeros, MatchesTheInstruction) {
    EXPECT_EQ(OALCountLeadingZeros(0), 32u);
    EXPECT_EQ(OALCountLeadingZeros(0x80000000u), 0u);
    EXPECT_EQ(OALCountLeadingZeros(1), 31u);
    EXPECT_EQ(OALCountLeadingZeros(0x00010000u), 15u);
}

}  // namespace
