// The QRB command words on the booted board with the boot loader's forms of their services:
// the table, each word on its main path, the RAM test's ranges and rates, the TIM words (mac,
// ddr), the product information, the hand-off words, ereg removing registry.dat so that the
// next boot starts from the default registry.
#include "board_monitor.h"
#include "fatfs/stack_helpers.h"
#include "flash/fmd.h"
#include "loader_forms/loader_forms.h"
#include "monitor/board_words.h"
#include "monitor/forth_table.h"
#include "monitor/nanddisk.h"
#include "sim/image_segment.h"
#include "sim/models/ost.h"
#include "sim/models/uart.h"

namespace {

// Two views of the same RAM word: the monitor's words are given the virtual address, while the
// tests look at memory by the physical one, which is 0x80000000 lower.
constexpr uint32_t kRamVa = 0x82000000, kRamPa = 0x02000000;

// Each test gets a freshly booted board, a captured console and an empty record of service calls.
// A test runs monitor lines with run(), then checks what was printed, what the DRAM holds and
// which loader services were called.
class BoardWords : public mtest::BoardMonitor {
protected:
    void SetUp() override {
        BoardMonitor::SetUp();
        // Done after the boot, so that only what the test's own lines cause is in the record.
        loader::reset();
    }
    // Takes a physical address; `n` is the number of bytes the caller will touch through the
    // pointer.
    uint8_t* dram(uint32_t pa, uint32_t n = 1) { return board().phys(pa, n); }
    uint32_t dram32(uint32_t pa) { return board().physRead32(pa); }
    BSP_ARGS* args() { return g_pBSPArgs; }
    // Compares the whole entry, arguments included: "SaveBspArgs 0x1" is not found by
    // "SaveBspArgs".
    bool called(const std::string& c) const {
        for (auto& s : loader::record().calls)
            if (s == c) return true;
        return false;
    }
    // Little-endian bytes of 32-bit words, as TIM package data holds them: 800 becomes 20 03 00
    // 00.
    static std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
        std::vector<uint8_t> v;
        for (uint32_t x : w)
            for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
        return v;
    }
};

// Turns an entry's packed name back into text. Each cell holds four characters, the first in its
// top byte, and spaces fill up the last cell, so they are dropped: "eflashb0" takes two full
// cells, "cl" one with two spaces.
std::string nameOf(const ForthEntry& e) {
    const DWORD n = ForthCells(&e);
    std::string s;
    for (DWORD i = 0; i < n; ++i) {
        // A name of one cell sits in the entry itself; a longer one is reached through a pointer.
        const DWORD c = n == 1 ? e.name.u : e.name.cells[i];
        for (int sh = 24; sh >= 0; sh -= 8)
            if (((c >> sh) & 0xFF) != ' ') s += char((c >> sh) & 0xFF);
    }
    return s;
}

// The order matters because the MONITOR_QRB_ constants index this table: an entry put in the
// middle without moving them would make them name its neighbours.
TEST(QrbTable, HoldsTheBoardWordsAndSettingsInOrder) {
    const char* names[] = {"BootMMC", "BootMMC2", "EREG",  "EPSM",  "cl",     "cw",       "cb",          "dumpl",
                           "dumpw",   "dump",     "ramtest", "monitor", "sleep", "menu",     "eboot",       "fb",
                           "ereg",    "epsm",     "eflashb0", "mac",  "_MAC",   "ddr",      "info",        "sja1000",
                           "epinfo",  "storepinfo", "_Product", "_SerialNo", "_CPLDVersion", "_Manufacture", "PCB", "MaxFreq"};
    // The bound is the table's count, not the size of `names`, so a new table entry needs its name
    // added at the same place in the list above.
    for (DWORD i = 0; i < MONITOR_QRB_ENTRIES; ++i) {
        const ForthEntry& e = g_ForthQrbTable[i];
        EXPECT_EQ(nameOf(e), names[i]) << i;
        // The kind follows from the name and position here: lower-case names are code words, the
        // first four entries are variables, and the rest, including those starting with an
        // underscore, are constants.
        const bool lower = names[i][0] >= 'a' && names[i][0] <= 'z';
        EXPECT_EQ(ForthKind(&e), lower ? FORTH_CODE : i < 4 ? FORTH_VAR : FORTH_CNST) << names[i];
        EXPECT_EQ(ForthFlags(&e), 0u) << names[i];
    }
    // The end tag lies just behind the counted entries.
    EXPECT_EQ(g_ForthQrbTable[MONITOR_QRB_ENTRIES].tag, FORTH_END_TAG);
    EXPECT_EQ(g_ForthQrbTable[MONITOR_QRB_PCB].value.u, 0x06010100u);
    EXPECT_EQ(g_ForthQrbTable[MONITOR_QRB_MAX_FREQ].value.u, 1066u);
}

// The memory words: what they print and what memory holds after them.
struct MemoryCase {
    const char* what;
    const char* line;
    // Whole output lines, compared after the prompt is stripped; other output is allowed beside
    // them.
    std::vector<std::string> printed;
    uint32_t pa, expected;  // a word of memory after the line
};
// Numbers without 0x are decimal, and memory is little-endian. The byte written at 0x82000001 is
// therefore bits 8 to 15 of the word, giving 0xA5A534A5. "dumpl ... 10" names an end of 0x8200000a
// but prints two words, as the last 2 bytes make no whole one. "dump ... 3" leaves 5 of a row's 8
// bytes empty, at three columns each: the 15 spaces before the dots.
const MemoryCase kMemory[] = {
    {"cl writes and re-reads a word", "cl 0x82000000 0x11223344",
     {"Change Adr 0x82000000(0xa5a5a5a5)->0x11223344 now 0x11223344"}, kRamPa, 0x11223344},
    {"cw writes the low 16 bits", "cw 0x82000000 0xABCD1234", {"Change Adr 0x82000000(0xa5a5)->0x1234 now 0x1234"}, kRamPa,
     0xA5A51234},
    {"cb writes the low byte", "cb 0x82000001 0x1234", {"Change Adr 0x82000001(0xa5)->0x34 now 0x34"}, kRamPa, 0xA5A534A5},
    {"dumpl takes whole words only", "dumpl 0x82000000 10",
     {" Memory Dump from 0x82000000 to 0x8200000a", "[82000000]  a5a5a5a5 a5a5a5a5"}, kRamPa, 0xA5A5A5A5},
    {"dumpw eight halfwords a row", "dumpw 0x82000000 18",
     {" Memory Dump from 0x82000000 to 0x82000012", "[82000000]  a5a5 a5a5 a5a5 a5a5 a5a5 a5a5 a5a5 a5a5",
      "[82000010]  a5a5"},
     kRamPa, 0xA5A5A5A5},
    {"dump is the hex dump", "dump 0x82000000 3", {"[82000000] a5 a5 a5 " + std::string(15, ' ') + "...     "}, kRamPa,
     0xA5A5A5A5},
};
class Memory : public BoardWords, public ::testing::WithParamInterface<MemoryCase> {};
TEST_P(Memory, WordsPrintWhatTheyDo) {
    const MemoryCase& c = GetParam();
    // A known pattern over more than the longest dump reads (18 bytes), so that both the old
    // values printed and the untouched neighbouring bytes can be predicted.
    std::memset(dram(kRamPa, 64), 0xA5, 64);
    run(c.line);
    for (auto& l : c.printed) EXPECT_TRUE(printed(l)) << l << "\n" << out();
    // For the dump words this shows that they only read.
    EXPECT_EQ(dram32(c.pa), c.expected);
}
INSTANTIATE_TEST_SUITE_P(BoardWords, Memory, ::testing::ValuesIn(kMemory), qtest::CaseName{});

TEST_F(BoardWords, RamtestOverARangeFillsChecksAndRates) {
    run("ramtest 0x82000000 0x82200000");
    // The fill leaves in each word its own virtual address. One word per 4 KB is sampled, 512 in
    // the 2 MB range.
    for (uint32_t a = 0; a < 0x200000; a += 0x1000) ASSERT_EQ(dram32(kRamPa + a), kRamVa + a);
    EXPECT_TRUE(printed("Fill memory: 0x82000000 to 0x82200000")) << out();
    EXPECT_TRUE(printed("Check memory: 0x82000000 to 0x82200000"));
    EXPECT_EQ(printedCount("[**]"), 2) << "a star per megabyte, in the fill and the check";
    EXPECT_TRUE(printed("Perf. Test..."));
    // Every access to memory takes 100 ns on this board: 4 bytes each, some 40 MB/s.
    unsigned w = 0, v = 0;
    bool found = false;
    // Once a line has matched, the short circuit keeps sscanf from running again, so `w` and `v`
    // stay those of the first match.
    for (auto& l : outLines()) found = found || std::sscanf(l.c_str(), "Write: %u MB/s, Verify %u MB/s", &w, &v) == 2;
    ASSERT_TRUE(found) << out();
    // 4 bytes per 100 ns is 40 bytes per microsecond, or 40 MB/s, as the upper limit; the lower
    // one leaves room for time spent outside the accesses.
    EXPECT_GE(w, 38u);
    EXPECT_LE(w, 40u);
    EXPECT_GE(v, 38u);
    EXPECT_LE(v, 40u);
    EXPECT_EQ(out().find("Error at"), std::string::npos);
}

// The rates divide by the time the OS timer measured: a timer that does not move measures
// none, and the rate is then worked out over one microsecond.
TEST_F(BoardWords, RamtestRatesWithATimerThatDoesNotMove) {
    // Clears bit 0 only and keeps the other bits of the register. It comes after the boot, which
    // ran with the timer moving.
    board().busWrite(sim::Ost::kBase + 0x84, board().busRead(sim::Ost::kBase + 0x84, 4) & ~1u, 4);  // counter 0 stops
    run("ramtest 0x82000000 0x82000040");
    // The range is 0x40 bytes: 64 bytes over one microsecond are 64 MB/s.
    EXPECT_TRUE(printed("Write: 64 MB/s, Verify 64 MB/s")) << out();
}

// Two arguments make a range even when both are zero, unlike the single argument that selects a
// mode. The range is empty, so the rates come out as 0.
TEST_F(BoardWords, RamtestZeroIsARangeFromAddressZero) {
    run("ramtest 0 0");
    EXPECT_TRUE(printed("Fill memory: 0x00000000 to 0x00000000")) << out();
    EXPECT_TRUE(printed("Write: 0 MB/s, Verify 0 MB/s"));
}

// Mode 2 checks all of RAM but the boot arguments' page and the boot loader's region, a
// star per megabyte: every word is made to hold its address but for three planted ones, and
// the image's own megabyte, which the board's RAM holds the running image in.
TEST_F(BoardWords, RamtestModeTwoChecksAllRamButTheLoadersRegion) {
    // At 100 ns per word, checking 112 MB takes about 2.9 s of board time, so this test sets its
    // own allowance.
    qtest::allowVirtualTime(10);
    uint8_t* ram = dram(0, 128u << 20);
    // The image's code and statics sit in its own first megabytes (more of them in a
    // sanitizer build): the pattern goes above them.
    const uint32_t imageEnd = sim::imageMegabytes() << 20;
    // The pattern is the one the check compares with: each word holds its virtual address,
    // physical plus 0x80000000.
    for (uint32_t pa = imageEnd; pa < (128u << 20); pa += 4) {
        const uint32_t v = 0x80000000 + pa;
        std::memcpy(ram + pa, &v, 4);
    }
    // One bad word in the main range, one in the loader's region that must go unreported, and one
    // in the last megabyte, which shows that the check resumes behind that region.
    for (uint32_t pa : {0x05000000u, 0x07000000u /* the loader's */, 0x07F00010u}) {
        const uint32_t v = 0xDEADBEEF;
        std::memcpy(ram + pa, &v, 4);
    }
    run("ramtest 2");
    const std::string o = out();
    // The output is cut to the text between the brackets, so that stars and errors printed
    // elsewhere are not counted.
    const size_t open = o.find("Check memory:\r\n["), close = o.find("]\r\n", open);
    ASSERT_NE(open, std::string::npos) << o.substr(0, 400);
    ASSERT_NE(close, std::string::npos);
    const std::string body = o.substr(open, close - open);
    // The main range ends 0x6F megabytes above 0x80000000 and gives 111 stars; 0x87F00000 to
    // 0x88000000 adds one, 112 in all.
    EXPECT_EQ(std::count(body.begin(), body.end(), '*'), 0x6F + 1) << "0x80100000 .. 0x86F00000, then 0x88000000";
    EXPECT_NE(body.find("Error at 85000000: 85000000->deadbeef"), std::string::npos);
    EXPECT_NE(body.find("Error at 87f00010: 87f00010->deadbeef"), std::string::npos);
    EXPECT_EQ(body.find("Error at 87000000"), std::string::npos) << "the loader's region is left alone";
    // Errors elsewhere only in the image's megabytes.
    for (size_t at = body.find("Error at "); at != std::string::npos; at = body.find("Error at ", at + 1)) {
        // "Error at " is 9 characters long, and the address behind it 8 hex digits.
        const uint32_t a = uint32_t(std::stoul(body.substr(at + 9, 8), nullptr, 16));
        if (a == 0x85000000 || a == 0x87F00010) continue;
        // The check starts above the boot arguments' page, so even errors in the image's own
        // memory cannot lie below 0x80001000.
        ASSERT_GE(a, 0x80001000u);
        ASSERT_LT(a, 0x80000000u + imageEnd);
    }
}

// A stream of the test's: it keeps what is written and ends the input at the first read.
std::string g_streamOut;
// The console's input setting as seen from inside the read, which shows that it had been switched
// before the interpreter asked for more input.
DWORD g_stdinAtRead = 0;
// Follows the stream protocol: the operation is on top of the stack, for an output with the
// character below it; a read must leave a character.
void testStream(ForthContext* c, ForthEntry*) {
    const DWORD op = ForthPop(c);
    if (op == FORTH_OP_OUT) {
        g_streamOut += char(ForthPop(c));
    } else if (op == FORTH_OP_IN) {
        g_stdinAtRead = *ForthStdinCell();
        ForthPush(c, 0);
        // Without this the interpreter would go on reading from a stream that has nothing to give,
        // and run() would not return.
        ForthRootCell(FORTH_ROOT_RUNNING) = FORTH_STOPPED;
    }
}

TEST_F(BoardWords, MonitorMakesAStreamWordTheConsole) {
    device("tst", testStream);
    // The text is a global and would otherwise still hold what an earlier test wrote.
    g_streamOut.clear();
    run("monitor tst");
    // The console settings hold the handler's address, not that of the dictionary entry "tst".
    const DWORD stream = ForthToCell(&testStream);
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_STDOUT), stream);
    EXPECT_EQ(g_stdinAtRead, stream) << "the interpreter read its next line from it";
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_STDERR), stream);
    EXPECT_EQ(g_streamOut, "\r\n:)") << "the next prompt went to it";
}

TEST_F(BoardWords, MonitorWithoutAStreamChangesNothing) {
    const DWORD out0 = ForthRootCell(FORTH_ROOT_STDOUT);
    // No argument, a number instead of a word, and a name that is not in the dictionary.
    for (const char* line : {"monitor", "monitor 0x82000000", "monitor nosuchstream"}) {
        run(line);
        EXPECT_EQ(ForthRootCell(FORTH_ROOT_STDOUT), out0) << line;
        EXPECT_TRUE(printed("Not a stream!")) << line;
        // Otherwise the message of the first line would satisfy the check for the next two.
        clearOut();
    }
}

TEST_F(BoardWords, SleepWaitsItsMicroseconds) {
    // The clock counts nanoseconds: 5000 microseconds are 5e6, with 1 % allowed either way.
    const uint64_t t0 = board().clock.now();
    run("sleep 5000");
    EXPECT_NEAR(double(board().clock.now() - t0), 5e6, 5e4) << "5 ms as the OS timer counts them";
}

// The hand-off words stop the interpreter: the next line is not run.
struct HandOffCase {
    const char* what;
    const char* word;
    // g_EbootFlag after the word. It starts at 0, so only eboot is expected to change it.
    DWORD flag;
    bool menu;
};
const HandOffCase kHandOff[] = {
    {"menu runs the loader's menu", "menu", 0, true},
    {"eboot hands off with the flag", "eboot", 1, false},
    {"fb hands off without it", "fb", 0, false},
};
class HandOff : public BoardWords, public ::testing::WithParamInterface<HandOffCase> {};
TEST_P(HandOff, StopsTheInterpreter) {
    const HandOffCase& c = GetParam();
    g_EbootFlag = 0;
    g_HandOffAddress = 0;
    // 5 stands on the word's own line and 6 on the next. Either would be left on the stack if
    // interpretation went on, so an empty stack covers both.
    run(std::string(c.word) + " 5\n6\n");
    EXPECT_EQ(takeStack(), std::vector<DWORD>{}) << "nothing after the word runs";
    EXPECT_EQ(g_EbootFlag, c.flag);
    EXPECT_EQ(called("LoaderMenu"), c.menu);
    if (!c.menu) {
        // The address handed over is the physical one of the monitor's line stack area, because
        // the receiver is given physical addresses.
        EXPECT_EQ(g_HandOffAddress, OALVAtoPA(ForthPtr<void>(ForthRootCell(FORTH_ROOT_LINE_STK))));
    }
}
INSTANTIATE_TEST_SUITE_P(BoardWords, HandOff, ::testing::ValuesIn(kHandOff), qtest::CaseName{});

TEST_F(BoardWords, EpsmAsksForThePartitionFormat) {
    run("epsm");
    // The request is kept in two places, the boot arguments and the monitor's EPSM variable, and
    // both must be set.
    EXPECT_EQ(args()->formatPartition, 1u);
    EXPECT_EQ(MonitorQrbValue(MONITOR_QRB_EPSM), 1u);
}

// eflashb0 takes the geometry from the flash, not from what a word left in the record.
TEST_F(BoardWords, Eflashb0ReadsTheFlashGeometryFirst) {
    // With the record emptied, the geometry found in it afterwards can only come from the word
    // itself.
    g_MonitorFlashInfo = FlashInfo{};
    run("eflashb0");
    FlashInfo info{};
    ASSERT_TRUE(FMD_GetInfo(&info));
    EXPECT_EQ(g_MonitorFlashInfo.dwNumBlocks, info.dwNumBlocks);
    // Guards against a match of two empty records.
    EXPECT_NE(g_MonitorFlashInfo.dwNumBlocks, 0u);
    EXPECT_EQ(g_MonitorFlashInfo.wDataBytesPerSector, info.wDataBytesPerSector);
}

TEST_F(BoardWords, EregDeletesRegistryDatSoTheNextBootStartsFromTheDefaultRegistry) {
    stacktest::regflush(0xE0000000);
    kern::regSetDword("Software\\Test", "Boots", 41);
    ASSERT_TRUE(kern::regFlush());
    ASSERT_TRUE(sim::coldBoot().completed);
    // Proves that a saved registry really was loaded before ereg runs; otherwise NoImage at the
    // end could simply mean that nothing had ever been saved.
    ASSERT_EQ(kern::state().regLoad, kern::RegLoad::Loaded);
    // The cold boot started the system anew, so the capture made in SetUp has to be set up again.
    // `ctx` is used on as it is, which relies on the engine lying at the same place in the boot
    // arguments after each boot.
    mtest::captureStdout();
    growHeap();  // the NandDisk words edit a 128 KB flash block
    run("ereg");
    EXPECT_TRUE(printed("Deleting registry.dat.")) << out();
    EXPECT_EQ(MonitorQrbValue(MONITOR_QRB_EREG), 1u);
    ASSERT_TRUE(sim::coldBoot().completed);
    EXPECT_EQ(kern::state().regLoad, kern::RegLoad::NoImage);
    EXPECT_FALSE(kern::regGet("Software\\Test", "Boots"));
}

// mac: the line after the word is the address; '.' keeps it for now, ']' stores it in the
// loader's TIM.
struct MacCase {
    const char* what;
    const char* line;
    bool tim;                   // the loader has a TIM
    std::vector<uint8_t> held;  // its '_MAC' package data before (empty: none)
    const char* text;           // g_MacText after
    const char* message;
    std::vector<uint8_t> stored;  // the '_MAC' package data after (empty: none)
};
// Six address bytes, filled up with two zeros to the package's 8 bytes of data.
const std::vector<uint8_t> kMacData = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0, 0};
// g_MacText takes the new address even where storing fails, as in the corrupt and the no-TIM rows.
// The temporary message repeats the line as typed, while the permanent one prints the parsed
// bytes, hence its lower-case digits for upper-case input.
const MacCase kMac[] = {
    {"a dot keeps the address for now", "[00-11-22-AA-BB-CC.", true, {}, "00-11-22-AA-BB-CC",
     "Store [00-11-22-AA-BB-CC. temporary", {}},
    {"a bracket stores a new package", "[00-11-22-aa-bb-cc]", true, {}, "00-11-22-aa-bb-cc",
     "Store 00-11-22-aa-bb-cc permanently", kMacData},
    {"a bracket replaces the package", "[00-11-22-AA-BB-CC]", true, {1, 2, 3, 4, 5, 6, 7, 8}, "00-11-22-AA-BB-CC",
     "Store 00-11-22-aa-bb-cc permanently", kMacData},
    {"a package of another size is corrupt", "[00-11-22-AA-BB-CC]", true, {1, 2, 3, 4}, "00-11-22-AA-BB-CC",
     "Tim MAC corrupt!", {1, 2, 3, 4}},
    {"without a TIM nothing is stored", "[00-11-22-AA-BB-CC]", false, {}, "00-11-22-AA-BB-CC", "Could not load Tim", {}},
    {"a line without a bracket changes nothing", "00-11-22-AA-BB-CC", true, {}, "00-02-B3-C3-5F-11", nullptr, {}},
};
class Mac : public BoardWords, public ::testing::WithParamInterface<MacCase> {};
TEST_P(Mac, SetsTheAddress) {
    const MacCase& c = GetParam();
    loader::record().tim.present = c.tim;
    if (!c.held.empty()) loader::addPackage(TIM_ID_MAC, c.held);
    // 7 is the line after the address. It shows that mac consumes exactly one line and leaves the
    // interpreter running.
    run(std::string("mac\n") + c.line + "\n7\n");
    EXPECT_STREQ(g_MacText, c.text);
    if (c.message) {
        EXPECT_TRUE(printed(c.message)) << out();
    }
    // The prompt is printed before the address is read, so it shows the default one in every row.
    EXPECT_TRUE(printed("Enter MAC ADR. Act.Adr [00-02-B3-C3-5F-11]")) << out();
    EXPECT_EQ(takeStack(), std::vector<DWORD>{7}) << "the address line is consumed, the next one runs";
    const auto& p = loader::record().tim.packages;
    if (c.stored.empty()) {
        EXPECT_TRUE(p.empty() || c.held.size() == 0) << "nothing stored";
        EXPECT_FALSE(called("SaveTim")) << "no TIM written";
    } else {
        // A record is 8 bytes of id and size, then the data. The row with the corrupt package
        // comes here too: its four bytes must be unchanged, and a SaveTim call is expected for it
        // as well.
        ASSERT_GE(p.size(), 8 + c.stored.size());
        EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24, TIM_ID_MAC);
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 8, p.begin() + 8 + long(c.stored.size())), c.stored);
        EXPECT_TRUE(called("SaveTim"));
    }
}
INSTANTIATE_TEST_SUITE_P(BoardWords, Mac, ::testing::ValuesIn(kMac), qtest::CaseName{});

TEST_F(BoardWords, DdrListsTheSettingsOfTheTimPackage) {
    loader::record().tim.present = true;
    // The size counts the 8-byte head: 24 bytes of id and value pairs make 32, and (32 - 8) / 8
    // gives 3 settings. Id 60 is the 0x3c looked for in the log.
    loader::addPackage(TIM_ID_DDRC, words({4, 0x12345678, 47, 0xAB, 60, 0x99}));  // size 32: 3 settings
    run("ddr");
    EXPECT_TRUE(printed("3 Settings")) << out();
    EXPECT_TRUE(printed("[DEVUR_SDRTMGREG1_ID] = 0x12345678"));
    EXPECT_TRUE(printed("[DEVUR_OPDELAY_ID] = 0xab"));
    EXPECT_TRUE(kern::logHas("[0x3c] = 0x99")) << "an unknown id goes to the debug log";
}

TEST_F(BoardWords, DdrWithA24BytePackageReportsTwoSettings) {
    loader::record().tim.present = true;
    // 16 bytes of data and the 8-byte head make the 24; the ids are 0 and 1.
    loader::addPackage(TIM_ID_DDRC, words({0, 1, 1, 2}));
    run("ddr");
    EXPECT_TRUE(printed("2 Settings")) << out();
    EXPECT_TRUE(printed("[DEVUR_SDRREVREG_ID] = 0x1"));
    EXPECT_TRUE(printed("[DEVUR_SDRADCREG_ID] = 0x2"));
}

// A package smaller than its own head would count some 2^29 settings.
TEST_F(BoardWords, DdrRefusesAPackageShorterThanItsHead) {
    loader::record().tim.present = true;
    std::vector<uint8_t>& p = loader::record().tim.packages;
    // Written by hand because the size field must be wrong: 4 - 8 wraps to 0xFFFFFFFC, which
    // divided by 8 is 0x1FFFFFFF settings.
    const std::vector<uint8_t> head = words({TIM_ID_DDRC, 4, 0, 0});
    p.insert(p.end(), head.begin(), head.end());
    run("ddr");
    EXPECT_TRUE(printed("DDR-Info corrupt: size 4")) << out();
    EXPECT_EQ(out().find("Settings"), std::string::npos);
}

// The two failures are met in order: first no TIM at all, then a TIM without the package.
TEST_F(BoardWords, DdrWithoutTimOrPackage) {
    run("ddr");
    EXPECT_TRUE(printed("Could not load Tim")) << out();
    loader::record().tim.present = true;
    clearOut();
    run("ddr");
    EXPECT_TRUE(printed("Did not find DDR-Info")) << out();
}

TEST_F(BoardWords, InfoPrintsTheBannerAndTheProductInformation) {
    // Redefines one text and one number. The texts are printed from their buffers and so keep
    // "unknown", whereas PCB is read from the constant and shows the new value in hex.
    run("\" Gadget\" CNST _Product\n0x123 CNST PCB\ninfo");
    EXPECT_TRUE(printed("Running Divezor PXA168")) << out();
    EXPECT_TRUE(printed("Product: unknown")) << "the buffer, not the constant's new text";
    EXPECT_TRUE(printed("Serial:  unknown"));
    EXPECT_TRUE(printed("CPLD:    unknown"));
    EXPECT_TRUE(printed("Time:    unknown"));
    EXPECT_TRUE(printed("PCB:     123"));
    EXPECT_TRUE(printed("Freq.:   1066MHz"));
    EXPECT_TRUE(printed("MAC:     [00-02-B3-C3-5F-11]"));
}

TEST_F(BoardWords, StorepinfoStoresTheConstantsCurrentValues) {
    std::memset(dram(0x900, 0x700), 0x5A, 0x700);  // the area past the block keeps its content
    // Unlike info, storepinfo follows the constants. The serial number has 37 characters, five
    // more than its field holds, and must be cut without spilling into the next field.
    run("\" Gadget\" CNST _Product\n\" 0123456789012345678901234567890123456\" CNST _SerialNo\n77 CNST MaxFreq\nstorepinfo");
    const auto* b = reinterpret_cast<const ProductInfoBlock*>(dram(0x800, sizeof(ProductInfoBlock)));
    EXPECT_EQ(std::string(b->product, 32), std::string("Gadget") + std::string(26, '\0'));
    EXPECT_EQ(std::string(b->serialNo, 32), "01234567890123456789012345678901") << "32 characters, no NUL";
    EXPECT_EQ(std::string(b->cpldVersion, 32), std::string("unknown") + std::string(25, '\0'));
    // Numbers are stored as little-endian bytes, so the untouched PCB constant comes back by
    // joining them from the lowest up.
    EXPECT_EQ(b->pcb[0] | b->pcb[1] << 8 | b->pcb[2] << 16 | b->pcb[3] << 24, 0x06010100);
    EXPECT_EQ(b->maxFreq[0], 77);
    EXPECT_EQ(*dram(0x900), 0x5A);
    EXPECT_TRUE(called("SaveBspArgs 0x1"));
    // The page handed to the loader already holds the new name at the block's offset, so the block
    // is filled before the save.
    EXPECT_EQ(loader::record().savedArgs[0x800], 'G');
}

TEST_F(BoardWords, EpinfoErasesTheProductInformationArea) {
    run("epinfo");
    // The area is the upper half of the 4 KB page; the boot arguments in the lower half must
    // survive, as the signature shows.
    for (uint32_t a = 0x800; a < 0x1000; ++a) ASSERT_EQ(*dram(a), 0xFF) << a;
    EXPECT_EQ(args()->argsSignature, 0x53475241u) << "the page's header stays";
    EXPECT_TRUE(called("SaveBspArgs 0x1"));
}

// Plain RAM stands in for the chip: it returns what was written, so no errors are expected.
// Registers lie two bytes apart, which puts register 22 at offset 44.
TEST_F(BoardWords, Sja1000TestsTheTransmitBufferRegisters) {
    run("sja1000 0x82000000");
    EXPECT_TRUE(printed("CAN Register-Test. SJA1000 @0x82000000  Abort with key")) << out();
    EXPECT_TRUE(printed("REG 22 = 0x16"));
    EXPECT_TRUE(printed("Finished 8 Tests with 0 errors (0 %)"));
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(*dram(kRamPa + 2 * (22 + i)), i) << "register 22 + " << i;
    EXPECT_EQ(*dram(kRamPa), 0) << "operating mode at the end";
}

// LoadProductInfo: the product block (unless the area holds a settings script), then the
// loader's TIM packages, which take precedence.
TEST_F(BoardWords, LoadProductInfoTakesTheBlockThenTheTim) {
    auto* b = reinterpret_cast<ProductInfoBlock*>(dram(0x800, sizeof(ProductInfoBlock)));
    // 0xFF marks every field as empty; the ones filled below are the only ones that may be taken
    // from the block.
    std::memset(b, 0xFF, sizeof *b);
    std::memcpy(b->product, "Board-7", 8);
    std::memcpy(b->manufacture, "2026-12-01", 11);
    const uint32_t pcb = 0x07000000;
    std::memcpy(b->pcb, &pcb, 4);
    loader::record().tim.present = true;
    loader::addPackage(TIM_ID_MAC, {0x00, 0x50, 0xC2, 0x0A, 0x0B, 0xFE, 0, 0});
    loader::addPackage(TIM_ID_SNO, {'S', 'N', '4', '2', 0});
    loader::addPackage(TIM_ID_MFRQ, words({800}));
    LoadProductInfo(ctx);
    EXPECT_STREQ(g_ProductText, "Board-7");
    EXPECT_STREQ(g_ManufactureText, "2026-12-01");
    EXPECT_STREQ(g_CpldVersionText, "unknown") << "an empty field is not taken";
    EXPECT_STREQ(g_SerialNoText, "SN42");
    EXPECT_STREQ(g_MacText, "00-50-C2-0A-0B-FE");
    // The address reaches both its text form and the six raw bytes in the boot arguments; the
    // package's two filling bytes are dropped.
    EXPECT_EQ(std::memcmp(args()->kitlMac, "\x00\x50\xC2\x0A\x0B\xFE", 6), 0);
    EXPECT_EQ(MonitorQrbValue(MONITOR_QRB_PCB), 0x07000000u);
    EXPECT_EQ(MonitorQrbValue(MONITOR_QRB_MAX_FREQ), 800u);
    // The constant must point at the buffer that was just filled, or words reading the constant
    // would miss the loaded text.
    EXPECT_EQ(g_ForthQrbTable[MONITOR_QRB_PRODUCT].value.text, g_ProductText);
}

// A field of 32 characters has no NUL in the block: the text is taken whole and info prints
// it alone, not running on into the next buffer.
TEST_F(BoardWords, AFullProductFieldIsTakenWholeAndPrintedAlone) {
    auto* b = reinterpret_cast<ProductInfoBlock*>(dram(0x800, sizeof(ProductInfoBlock)));
    std::memset(b, 0xFF, sizeof *b);
    const std::string full = "PRODUCT-NAME-OF-32-CHARACTERS-XY";
    ASSERT_EQ(full.size(), 32u);
    // Copies no NUL, so the byte after the name already belongs to the next field. The text buffer
    // needs room for a 33rd byte to end it.
    std::memcpy(b->product, full.data(), 32);
    std::memcpy(b->serialNo, "SN-9", 5);
    LoadProductInfo(ctx);
    EXPECT_EQ(std::string(g_ProductText), full);
    EXPECT_STREQ(g_SerialNoText, "SN-9");
    run("info");
    EXPECT_TRUE(printed("Product: " + full)) << out();
    EXPECT_TRUE(printed("Serial:  SN-9"));
}

TEST_F(BoardWords, LoadProductInfoLeavesASettingsScriptAlone) {
    // The settings script shares this area with the product block. Taken for a block, its first
    // line would become the product name.
    std::memcpy(dram(0x800, 16), "1 VAR BootMMC\n", 15);
    // Points the constant at another text first, so that the last check can see it being set back
    // to its buffer.
    run("\" Other\" CNST _Product");
    LoadProductInfo(ctx);
    EXPECT_STREQ(g_ProductText, "unknown");
    EXPECT_EQ(MonitorQrbValue(MONITOR_QRB_PCB), 0x06010100u);
    EXPECT_EQ(g_ForthQrbTable[MONITOR_QRB_PRODUCT].value.text, g_ProductText) << "the constant points at its buffer again";
}

}  // namespace
