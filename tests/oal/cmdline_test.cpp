#include "common/image_test.h"
#include "oal/bsp_args.h"
#include "oal/cmdline.h"

#include <cstdio>

namespace {

constexpr uint32_t kKeep = 0xEEEEEEEE;  // field not written by the line

struct LineCase {
    const char* what;
    const char* line;
    uint32_t kitlFlags, physicalLoc, ipAddress, ipMask;
};

class CmdLine : public ::testing::TestWithParam<LineCase> {};

// Boots with the line left by the loader and checks the four KITL fields it may set.
TEST_P(CmdLine, SetsTheKitlFields) {
    auto page = qtest::factoryPage();
    for (uint32_t off : {0x38u, 0x48u, 0x58u, 0x5Cu}) qtest::setWord(page, off, kKeep);
    sim::BootOptions o;
    o.loader.bspArgs = page;
    o.loader.cmdline = GetParam().line;
    qtest::bootDefault(o);
    const BSP_ARGS* a = bspArgs();
    EXPECT_EQ(a->kitlFlags, GetParam().kitlFlags);
    EXPECT_EQ(a->PhysicalLoc, GetParam().physicalLoc);
    EXPECT_EQ(a->ipAddress, GetParam().ipAddress);
    EXPECT_EQ(a->ipMask, GetParam().ipMask);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CmdLine,
    ::testing::Values(
        LineCase{"KitlPassiveOnEth", "kitl=passive eth", 2, 0xC0800000, kKeep, kKeep},
        LineCase{"LeftmostDeviceWins", "rndis eth", kKeep, 0xD4208000, kKeep, kKeep},
        LineCase{"IpAddressInHex", "ipAddress=0xC0A80101", kKeep, kKeep, 0xC0A80101, kKeep},
        LineCase{"KitlEmptyValue", "kitl=", 0, kKeep, kKeep, kKeep},
        LineCase{"KitlUpperCaseXIsDecimal", "kitl=0X1F", 0, kKeep, kKeep, kKeep},
        LineCase{"KitlDecimal", "kitl=29", 29, kKeep, kKeep, kKeep},
        LineCase{"KitlHex", "kitl=0x1d", 0x1D, kKeep, kKeep, kKeep},
        LineCase{"KitlActiveWithBlanks", "kitl = active", 1, kKeep, kKeep, kKeep},
        LineCase{"KitlNone", "kitl=none", 0, kKeep, kKeep, kKeep},
        LineCase{"NamesAreCaseSensitive", "KITL=1", kKeep, kKeep, kKeep, kKeep},
        LineCase{"KitlWithoutValue", "kitl", 0x1D, kKeep, kKeep, kKeep},
        LineCase{"IpMaskWithoutValue", "ipMask", kKeep, kKeep, kKeep, 0x00FFFFFF},  // 255.255.255.0 in memory order
        LineCase{"IpAddressDotted", "ipAddress=192.168.1.1", kKeep, kKeep, 192, kKeep},
        LineCase{"IpAddressNineDigitsKeepTheLast8", "ipAddress=0x123456789", kKeep, kKeep, 0x23456789, kKeep},
        LineCase{"TextAfterCrIgnored", "kitl=2\r\nipMask=5", 2, kKeep, kKeep, kKeep},
        LineCase{"EleventhAndTwelfthArgumentsUnseen", "a b c d e f g h i j kitl=1 eth", kKeep, kKeep, kKeep, kKeep},
        LineCase{"TenthArgumentSeen", "a b c d e f g h i kitl=3", 3, kKeep, kKeep, kKeep},
        LineCase{"BlanksOnly", "   ", kKeep, kKeep, kKeep, kKeep}),
    qtest::CaseName());

TEST(CmdLineSplit, BlanksAfterAValueFormAnEmptyArgument) {
    qtest::bootDefault();
    char line[] = "kitl=1  ";
    char* names[10] = {};
    char* values[10] = {};
    ASSERT_EQ(OALSplitCmdLine(line, names, values, 10), 2u);
    EXPECT_STREQ(names[0], "kitl");
    EXPECT_STREQ(values[0], "1");
    EXPECT_STREQ(names[1], "");
    EXPECT_EQ(values[1], nullptr);
    char one[] = "kitl ";
    EXPECT_EQ(OALSplitCmdLine(one, names, values, 10), 1u);
}

TEST(CmdLine, UnknownOptionLogsFiveMismatches) {
    sim::BootOptions o;
    o.loader.cmdline = "bogus";
    qtest::bootDefault(o);
    EXPECT_EQ(qtest::logCount("This [] does not match []"), 5);  // raw text is echoed to the silent port
    EXPECT_EQ(qtest::logIndex("Match found "), -1);
}

TEST(CmdLine, MatchLogsShowTheStoredValue) {
    sim::BootOptions o;
    o.loader.cmdline = "kitl=active";
    qtest::bootDefault(o);
    EXPECT_TRUE(kern::logHas("Processing CmdLine: "));
    EXPECT_TRUE(kern::logHas("Found argument 0: with value "));
    EXPECT_TRUE(kern::logHas("Match found "));
    EXPECT_TRUE(kern::logHas("assign value 1"));
}

// The loader's line may cross a 4 KB page: it is parsed whole, and no byte of the loader's
// beyond the line is written.
TEST(CmdLine, ALineCrossingAPageIsParsedWhole) {
    auto page = qtest::factoryPage();
    qtest::setWord(page, 0x38, kKeep);
    qtest::setWord(page, 0x48, kKeep);
    sim::BootOptions o;
    o.loader.bspArgs = page;
    o.loader.cmdline = "kitl=2 eth";
    o.loader.cmdlinePa = 0x01FFFFF8;  // "kitl=2 e" in one page, "th" and the NUL in the next
    qtest::bootDefault(o);
    EXPECT_EQ(bspArgs()->kitlFlags, 2u);
    EXPECT_EQ(bspArgs()->PhysicalLoc, 0xC0800000u);
    const uint8_t* p = sim::board().phys(0x01FFFFF8, 16);
    EXPECT_EQ(std::memcmp(p, "kitl\0" "2\0" "eth\0", 11), 0) << "the parser's own ends, nothing else";
}

// The scan for the line's end stays inside the address-table row that maps the line: a
// line with no end inside its row is no line, and nothing of it is written.
TEST(CmdLine, TheLinesEndMustLieInsideItsRow) {
    qtest::bootDefault();
    // The last bytes of the on-chip SRAM row (cached virtual 0x9FB00000, 1 MB).
    const uint32_t rowEndPa = sim::SRAM_PA + sim::SRAM_BYTES;
    const uint32_t rowEndVa = 0x9FB00000 + 0x100000;
    uint8_t* p = sim::board().phys(rowEndPa - 16, 16);
    std::memcpy(p, "xxxxxxxxxkitl=77", 16);  // no NUL before the row ends
    bspArgs()->kitlFlags = 5;
    kern::clearLog();
    OALProcessCmdLine(reinterpret_cast<char*>(rowEndVa - 7));
    EXPECT_EQ(bspArgs()->kitlFlags, 5u);
    EXPECT_EQ(std::memcmp(p, "xxxxxxxxxkitl=77", 16), 0) << "nothing written";
    EXPECT_EQ(qtest::logIndex("Processing CmdLine: "), -1);
    EXPECT_TRUE(kern::logHas("No valid CmdLine at 0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%x", rowEndVa - 7);
        return std::string(b);
    }()));
    // The same line ending in a NUL as the row's last byte is taken.
    std::memcpy(p, "xxxxxxxxxkitl=7\0", 16);
    OALProcessCmdLine(reinterpret_cast<char*>(rowEndVa - 7));
    EXPECT_EQ(bspArgs()->kitlFlags, 7u);
    // The uncached view of a row is bounded the same way.
    std::memcpy(p, "xxxxxxxxxkitl=77", 16);
    OALProcessCmdLine(reinterpret_cast<char*>(rowEndVa + 0x20000000 - 7));
    EXPECT_EQ(bspArgs()->kitlFlags, 7u);
    EXPECT_EQ(std::memcmp(p, "xxxxxxxxxkitl=77", 16), 0);
}

TEST(CmdLineNumber, ParsesHexOnlyWithLowerCasePrefix) {
    EXPECT_EQ(OALParseNumber("0x"), 0u);
    EXPECT_EQ(OALParseNumber("0xfFz"), 0xFFu);
    EXPECT_EQ(OALParseNumber("4294967296"), 0u);  // wraps
    EXPECT_EQ(OALParseNumber("12ab"), 12u);
    EXPECT_EQ(OALHexDigit('g'), -1);
    EXPECT_EQ(OALHexDigit('F'), 15);
}

}  // namespace
