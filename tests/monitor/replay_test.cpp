// The engine's start in OEMInit and the replay of the loader's settings script, end to end
// on the simulated board: the loader stand-in writes the script, the image replays it.
#include <cstring>

#include "common/image_test.h"
#include "monitor_fixture.h"
#include "harness/settings_script.h"

using mtest::find;
using mtest::firstBlock;

namespace {

// Reads the same word of the argument page that withScript fills with the loader's flag, so a test
// sees whether the replay has overwritten it.
uint32_t formatPartition() { return sim::board().physRead32(0x74); }

// The walk stops at a link tag as well as at the end tag, so it counts within one block and does
// not follow the chain to the next.
int countIn(const ForthEntry* block, DWORD tag) {
    int n = 0;
    for (const ForthEntry* e = block; e->tag != FORTH_END_TAG && e->tag != FORTH_LINK_TAG; ++e) n += e->tag == tag;
    return n;
}

// A block has 41 usable slots; slot 41 holds the end or link tag and is outside the range. A null
// block contains nothing.
bool inBlock(const ForthEntry* e, const ForthEntry* block) { return block && e >= block && e < block + 41; }

// Starts from the factory page and changes only the word at 0x74, so a test differs from a normal
// boot in its script and in that flag alone.
sim::BootOptions withScript(const std::string& script, uint32_t loaderFormatFlag = 0) {
    sim::BootOptions o;
    auto page = qtest::factoryPage();
    qtest::setWord(page, 0x74, loaderFormatFlag);
    o.loader.bspArgs = page;
    o.loader.script = script;
    return o;
}

// The tap collects here for the whole process and nothing empties it. The test that compares the
// first four characters therefore depends on being the only one to install the tap.
std::string g_console;
void console(BYTE b) { g_console += char(b); }

}  // namespace

TEST(Replay, OEMInitStartsTheMonitorAndReplaysTheDefaultScript) {
    qtest::bootDefault();
    // The engine's start is placed between two other log lines: after the HPM base is reported and
    // before the command line is looked at.
    const int init = qtest::logIndex("InitKernelForth");
    ASSERT_GE(init, 0);
    EXPECT_LT(qtest::logIndex("1gpdwHPM_BASE=0x85f00000"), init);
    EXPECT_GT(qtest::logIndex("No valid CmdLine at 0x0"), init);
    EXPECT_EQ(formatPartition(), 0u);

    // The context at BSP_ARGS +0x300 points at the static stack area, empty again.
    EXPECT_EQ(sim::board().physRead32(0x300), ForthToCell(g_ForthAreas.stack));
    // 28 built-in settings redefined in place: 28 backups in the first dictionary block.
    ForthEntry* block = firstBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(countIn(block, FORTH_BACKUP_TAG), 28);
    // 28 backups and 13 free slots make up the 41 of the block, so the default script has added no
    // other entry.
    EXPECT_EQ(countIn(block, FORTH_FREE_TAG), 13);
    EXPECT_EQ(block[41].tag, FORTH_END_TAG);
    // A redefinition writes the new value into the built-in slot and keeps the old one in the
    // backup, so lookups still end in the original table.
    EXPECT_TRUE(mtest::inTable(find("ClockDivider"), g_ForthDispTable)) << "the slot stays in its table";
    EXPECT_EQ(find("ClockDivider")->value.u, 0x8000001Bu);
    ForthEntry* product = find("_Product");
    EXPECT_STREQ(product->value.text, "unknown");
    // Compares addresses, since the replayed text could equal the built-in one.
    EXPECT_NE(product->value.text, g_ProductText) << "a replayed text lives in the monitor heap";
    EXPECT_STREQ(find("_MAC")->value.text, "00-02-B3-C3-5F-11");
    EXPECT_TRUE(sim::board().guestErrors.empty());
}

struct FlagCase {
    const char* what;
    const char* script;
    uint32_t flag;
};
class ReplayFormatFlag : public ::testing::TestWithParam<FlagCase> {};

// The loader's flag starts at 7, which no script here sets, so 7 afterwards means untouched and 0
// means written from EPSM's built-in value.
TEST_P(ReplayFormatFlag, EpsmReachesTheFormatPartitionFlag) {
    ASSERT_TRUE(sim::boot(withScript(GetParam().script, 7)).completed);
    EXPECT_EQ(formatPartition(), GetParam().flag) << GetParam().script;
}
// The flag is written even after an empty script, as long as EPSM exists. A line without its
// newline is not run, giving 0 and not 1. Forgetting after a definition brings back the earlier
// value 0, while forgetting the built-in one leaves nothing to write.
INSTANTIATE_TEST_SUITE_P(Scripts, ReplayFormatFlag,
                         ::testing::Values(FlagCase{"EpsmSetToOne", "1 VAR  EPSM\n", 1},
                                           FlagCase{"EmptyScript", "", 0},
                                           FlagCase{"UnterminatedLine", "1 VAR  EPSM", 0},
                                           FlagCase{"LaterDefinitionWins", "1 VAR  EPSM\n3 VAR  EPSM\n", 3},
                                           FlagCase{"DefinedThenForgotten", "1 VAR  EPSM\nFORGET EPSM\n", 0},
                                           FlagCase{"ForgottenEpsmLeavesTheLoadersFlag", "FORGET EPSM\n", 7}),
                         qtest::CaseName());

TEST(Replay, NumbersTextsAndNewVariablesTakeEffect) {
    ASSERT_TRUE(sim::boot(withScript("2 VAR  BootMMC\n"
                                     "\" Board \\\"X\\\" \\\\ 1\" CNST _Product\n"
                                     "42 VAR  newsetting\n"
                                     "7 VAR  Bpp\n"
                                     "8 VAR  Bpp\n"
                                     "1 VAR  EPSM\n"))
                    .completed);
    EXPECT_EQ(find("BootMMC")->value.u, 2u);
    EXPECT_STREQ(find("_Product")->value.text, "Board \"X\" \\ 1");
    ForthEntry* fresh = find("newsetting");
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(inBlock(fresh, firstBlock())) << "a new variable lands in a block after DISP";
    EXPECT_EQ(fresh->value.u, 42u);
    EXPECT_EQ(find("Bpp")->value.u, 8u);
    // Each redefinition adds a backup, also the second one of the same word. newsetting had no old
    // value to keep, so six lines leave five backups.
    EXPECT_EQ(countIn(firstBlock(), FORTH_BACKUP_TAG), 5) << "BootMMC, _Product, Bpp twice, EPSM";
    EXPECT_EQ(formatPartition(), 1u);
}

TEST(Replay, ReadsNoFurtherThanTheScriptArea) {
    // 2048 bytes without a NUL: a line, blank lines, and an unfinished last line; what
    // follows the area in memory must not be read.
    std::string script = "1 VAR  EPSM\n";
    while (script.size() + 41 <= 2048) script += std::string(40, ' ') + "\n";
    // The first line has 12 bytes and 49 blank lines of 41 follow, which makes 2021; 27 blanks
    // fill the area up to 2048.
    script += std::string(2048 - script.size(), ' ');
    ASSERT_EQ(script.size(), 2048u);
    sim::Board& b = sim::freshBoard();
    // Opens with a newline so that reading on would finish the blank last line and then run the
    // next one, turning the flag from 1 into 5.
    const char after[] = "\n5 VAR  EPSM\n";
    std::memcpy(b.phys(0x1000, sizeof after), after, sizeof after);
    // The board is made and loaded by hand because the bytes behind the script have to be in
    // memory before the image is entered.
    sim::BootResult r = sim::runToStop([&] { sim::loadAndEnter(b, withScript(script).loader); });
    ASSERT_TRUE(r.completed) << r.reason;
    EXPECT_EQ(formatPartition(), 1u);
}

// Three bad lines stand before the good one, so a flag of 1 shows that the replay went past all of
// them.
TEST(Replay, ReportsErrorsOnTheConsoleAndGoesOn) {
    kern::config().afterInitGlobals = [] { ForthSetConsoleTap(console); };
    ASSERT_TRUE(sim::boot(withScript("5 CNST EPSM\nxyz\n9 VAR  PCB\n1 VAR  EPSM\n")).completed);
    EXPECT_EQ(formatPartition(), 1u);
    EXPECT_NE(g_console.find("ERROR3\r\n"), std::string::npos);
    EXPECT_NE(g_console.find("ERROR4\r\n"), std::string::npos);
    EXPECT_NE(g_console.find("ERROR1\r\n"), std::string::npos);
    EXPECT_EQ(g_console.substr(0, 4), "\r\n:)") << "the prompt goes to the console too";
    // The refused definition must leave the old value, not 9.
    EXPECT_EQ(find("PCB")->value.u, 0x06010100u);
}

TEST(Replay, TheLoadersEscapedTextsComeBackExactly) {
    auto settings = sim::defaultMonitorSettings();
    settings[5].textValue = "say \"hi\" \\o/";
    // The literal is split because a hex escape takes as many hex digits as follow it, and BEEF
    // would be read as part of it.
    settings[6].textValue = "\xC3\xA9" "BEEF \x7f\x01";
    settings[7].textValue = std::string(60, 'x');  // too long for a line: left out
    settings.push_back({"made.by.loader", false, false, 0xFFFFFFFF, "", "block"});
    settings.push_back({"_Extra", true, true, 0, "\ttab", "block"});
    const sim::SettingsScript script = sim::writeSettingsScript(settings);
    // The writer names the setting it could not fit in a line and still writes the others, so the
    // caller can report it.
    EXPECT_EQ(script.leftOut, std::vector<std::string>{"_CPLDVersion"});
    ASSERT_TRUE(sim::boot(withScript(script.bytes)).completed);
    EXPECT_STREQ(find("_Product")->value.text, "say \"hi\" \\o/");
    EXPECT_STREQ(find("_SerialNo")->value.text, "\xC3\xA9" "BEEF \x7f\x01");
    // The same address as the built-in text shows that the slot was never redefined.
    EXPECT_EQ(find("_CPLDVersion")->value.text, g_CpldVersionText) << "not replayed";
    EXPECT_EQ(find("made.by.loader")->value.u, 0xFFFFFFFFu);
    EXPECT_STREQ(find("_Extra")->value.text, "\ttab");
}

class Banner : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Banner, ReportsTheRamSizeAndLeavesTheProbedWordsAlone) {
    sim::BootOptions o;
    o.board.dramMb = GetParam();
    ASSERT_TRUE(sim::boot(o).completed);
    // The uncached address of physical 0x300, where the engine keeps its context in the argument
    // page.
    auto* ctx = reinterpret_cast<ForthContext*>(0xA0000300);
    sim::Board& b = sim::board();
    // The two writes tell the sizes apart. With 128 MB the second lands on the first and both
    // words read 0xCAFEF00D; with 256 MB they stay different. The probe has to restore either
    // state.
    b.physWrite32(0x08000000, 0x12345678);  // the same word as physical 0 on 128 MB
    b.physWrite32(0, 0xCAFEF00D);
    const uint32_t low = b.physRead32(0), high = b.physRead32(0x08000000);
    ramsize(ctx, nullptr);
    // The word pushes bytes: 128 gives 0x08000000 and 256 gives 0x10000000.
    EXPECT_EQ(ForthPop(ctx), GetParam() << 20);
    EXPECT_EQ(b.physRead32(0), low);
    EXPECT_EQ(b.physRead32(0x08000000), high);

    mtest::captureStdout();
    ForthBanner(ctx);
    const std::string o2 = mtest::captured();
    // Position 0 means that nothing is printed ahead of the banner.
    EXPECT_EQ(o2.find("\r\n========================================================================\r\n"
                      "Bootloader-Xscale built on ZEF "),
              0u);
    EXPECT_NE(o2.find("Running Divezor PXA168\r\nOccupied Memory:\r\nFLASH: 0MB\r\nRAM:   " +
                      std::to_string(GetParam()) + "MB\r\nEnter Command Interpreter. Help with ?\r\n"),
              std::string::npos)
        << o2;
}
INSTANTIATE_TEST_SUITE_P(Dram, Banner, ::testing::Values(128u, 256u), qtest::CaseName::number("", "Mb"));
