// The monitor's file, NandDisk and SD words as this image links them: the boot loader's
// services are fixed answers here (no volume, nothing written or started), mmc and mmc2 are
// bound to no slot, and the partition words run without the library set up when no OEMFS
// open came first. And the runner's --monitor, which runs lines in the booted image.
#include "board_monitor.h"
#include "harness/runner_fixture.h"
#include "monitor/board_words.h"
#include "monitor/loader_services.h"
#include "monitor/nanddisk.h"
#include "monitor/sdmmc.h"

namespace {

// The services are called directly, without the interpreter, so the constants that the words
// further down run into are pinned in one place. If one of these answers changes, the messages
// expected from mount, boot, ddr and mac change with it.
TEST(LoaderServices, AnswerAsThisImageHasNoLoader) {
    ForthContext ctx{};
    TimHandle tim{};
    // Starts at 7 so that the 1 expected below can only come from FindTimPackage writing it beside
    // its null result.
    DWORD notFound = 7;
    EXPECT_EQ(GetMountedVolume(&ctx, MonitorNandDiskEntry()), nullptr);
    EXPECT_EQ(JumpToImage(0x1234, 5), 0x1234u) << "it returns, giving back its address";
    EXPECT_EQ(LoadTim(&tim), 109u);
    EXPECT_EQ(FindTimPackage(&notFound, &tim, 0x5F4D4143), nullptr);
    EXPECT_EQ(notFound, 1u);
    const TimPackage pkg{0x5F4D4143, 16};
    EXPECT_EQ(AddTimPackage(&tim, &pkg), 1u);
    EXPECT_EQ(SaveTim(), 3u);
    EXPECT_EQ(ParseTim(&tim, 0x80001000), 109u);
    EXPECT_EQ(SaveBspArgs(nullptr, 1), 0u);
    EXPECT_EQ(SetLoaderBlocks(0, 7), 0u);
    // The first byte is a marker: it must still be 1 after a block write and a sector read that
    // both answer 0.
    BYTE page[16] = {1};
    EXPECT_EQ(FlashWriteBlocks(0, page, sizeof page), 0u);
    EXPECT_EQ(FlashReadSector(0, page, nullptr), 0u);
    EXPECT_EQ(page[0], 1) << "nothing read";
    EXPECT_EQ(InitMfuEthernet(0xB0800000, 0, page), 0u);
    // There is no result to compare; the call passes by returning.
    LoaderMenu();
}

using Placeholders = mtest::BoardMonitor;

// Mounting finds the FAT volume and says so, but the current volume is taken from
// GetMountedVolume, which answers null. Words that need a volume therefore mount again and then
// stop with their own message.
TEST_F(Placeholders, FileWordsEndNotMounted) {
    run("mount nanddisk");
    EXPECT_TRUE(printed("FAT-Filesystem mounted")) << out();
    EXPECT_EQ(g_MonitorCurrentVolume, nullptr) << "the volume query answers no volume";
    struct Case {
        const char* line;
        const char* last;
    };
    // The output is cleared before each line, so the mount message must come from that line and
    // not from the one before. The dump and store words name their device, del does not, and the
    // closing message differs accordingly.
    for (Case c : {Case{"dumpfile nanddisk x 0x82000000", "Store not mounted!"}, Case{"store nanddisk a b", "Store not mounted!"},
                   Case{"del x", "NandDisk not mounted!"}}) {
        clearOut();
        run(c.line);
        EXPECT_TRUE(printed("FAT-Filesystem mounted")) << c.line << ": mounted again, asked again";
        EXPECT_TRUE(printed(c.last)) << c.line << ": " << out();
    }
    // Clearing here matters, as the lines above have already printed the volume check that must
    // not appear now.
    clearOut();
    run("cd sub");
    run("dir");
    EXPECT_FALSE(printed("Checking for volumes...")) << "cd and dir do nothing without a current volume";
}

// INB takes a count, a first block and a buffer address from the stack. With no slot bound the
// three numbers must still be consumed, or they would be left for the next word on the line.
TEST_F(Placeholders, MmcWordsTakeTheirOpAndArgumentsAndReadNothing) {
    for (const char* dev : {"mmc", "mmc2"}) {
        run(std::string("1 2 3 INB ") + dev);
        EXPECT_TRUE(takeStack().empty()) << dev;
        run(std::string("INIT ") + dev);
        EXPECT_TRUE(takeStack().empty()) << dev;
    }
    clearOut();
    // No device is named, so the word falls back to its default; the earlier INIT lines used both
    // names and do not choose it.
    run("mount");
    EXPECT_TRUE(printed("No FAT found on Partition")) << "mmc is the default device: " << out();
    EXPECT_TRUE(takeStack().empty());
}

// Both entries share one code pointer, and it is neither slot's device. A test that wants a card
// has to bind a slot device to a word of its own.
TEST_F(Placeholders, SdSlotDeviceIsReferencedByNothingHere) {
    EXPECT_EQ(g_ForthSdhcTable[MONITOR_SDHC_MMC].value.code, g_ForthSdhcTable[MONITOR_SDHC_MMC2].value.code);
    EXPECT_NE(g_ForthSdhcTable[MONITOR_SDHC_MMC].value.code, &MMC_Slot2Device);
    EXPECT_NE(g_ForthSdhcTable[MONITOR_SDHC_MMC].value.code, &MMC_Slot4Device);
}

// The board words that need the boot loader's TIM, menu or volume end as this image answers.
TEST_F(Placeholders, BootAndTheTimWordsEndAsThisImageHasNoLoader) {
    run("boot");
    EXPECT_TRUE(printed("Store not mounted!")) << "mmc reaches no card here: " << out();
    // The mac word reads its text from the following line, hence the newline inside the second
    // string. The address is stored before the TIM is loaded, so the failure does not take it
    // back.
    for (const char* line : {"ddr", "mac\n[00-11-22-33-44-55]"}) {
        clearOut();
        run(line);
        EXPECT_TRUE(printed("Could not load Tim")) << line << ": " << out();
    }
    EXPECT_STREQ(g_MacText, "00-11-22-33-44-55") << "the text is set all the same";
    // The word comes before its number: menu runs first and the interpreter stops there, so the 5
    // is never pushed.
    run("menu 5");
    EXPECT_TRUE(takeStack().empty()) << "the interpreter stops after the loader's menu";
}

// Without a board: the engine started on fresh statics, no OEMFS open ever set the partition
// library up.
using NoBoard = mtest::Engine;

// Both words must report the library's state and return. The mount goes on through its partition
// and FAT messages instead of stopping at the first one.
TEST_F(NoBoard, PartitionWordsReportALibraryNotSetUp) {
    // The log is emptied first, so the search for DEBUGCHK at the end covers only what these two
    // words wrote.
    kern::clearLog();
    run("mount nanddisk\n");
    EXPECT_NE(out().find("Flash partitions not initialised!"), std::string::npos) << out();
    EXPECT_NE(out().find("No User-Part found"), std::string::npos);
    EXPECT_NE(out().find("No FAT found on Partition"), std::string::npos);
    // Capturing starts again, so that the same message is seen to come from bfmt and not from the
    // mount.
    mtest::captureStdout();
    run("bfmt\n");
    EXPECT_NE(out().find("Flash partitions not initialised!"), std::string::npos) << out();
    for (const std::string& l : kern::logLines()) EXPECT_EQ(l.find("DEBUGCHK"), std::string::npos) << l;
}

// Each expected text is searched with a newline on both sides, so it has to be a whole line. An
// unknown word prints ERROR4 yet leaves the exit status at 0.
TEST(RunnerMonitor, LinesRunAfterTheBootAndTheRunGoesOn) {
    const rtest::RunResult r = rtest::runner("--monitor \"mount nanddisk\" --monitor nosuchword42");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line : {":)mount nanddisk", "Checking for volumes...", "---- done ----", "Try to mount volume 0 [0x0]:",
                             "Type: FAT16", "FAT-Filesystem mounted", ":)nosuchword42", "ERROR4", "boot complete"})
        EXPECT_NE(r.out.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << r.out;
    // A missing ERROR4 would give npos and pass this comparison; the loop above has already ruled
    // that out.
    EXPECT_LT(r.out.find("FAT-Filesystem mounted"), r.out.find("ERROR4")) << "in order";
    EXPECT_EQ(rtest::lastLine(r.out), "boot complete");
}

TEST(RunnerMonitor, InfoPrintsTheProductInformation) {
    const rtest::RunResult r = rtest::runner("--monitor info");
    EXPECT_EQ(r.status, 0) << r.out;
    // The values are those of the monitor's settings: PCB holds 0x06010100 and is printed in hex
    // without its leading zero, and the MAC text gets its brackets here.
    for (const char* line : {"Running Divezor PXA168", "RAM:   128MB", "Product: unknown", "Serial:  unknown", "CPLD:    unknown",
                             "Time:    unknown", "PCB:     6010100", "Freq.:   1066MHz", "MAC:     [00-02-B3-C3-5F-11]"})
        EXPECT_NE(r.out.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << r.out;
}

// --screen: the panel the settings give, as a PNG; black where no frame is shown.
TEST(RunnerScreen, DisplayGivesAPngOfThePanelSize) {
    rtest::TempDir dir;
    const std::string png = dir.path() + "/out.png";
    const rtest::RunResult r = rtest::runner("--monitor display --screen " + png);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nscreen: 640x480 to " + png + "\n"), std::string::npos) << r.out;
    const std::vector<uint8_t> f = mtest::readFile(png);
    // The height field ends at byte 23, so 24 bytes are the least that the reads below need.
    ASSERT_GE(f.size(), 24u);
    // Byte 0 of a PNG signature is not a letter, so the name is read from byte 1.
    EXPECT_EQ(std::string(f.begin() + 1, f.begin() + 4), "PNG");
    // PNG stores its integers with the high byte first: 640 is 00 00 02 80. The 8-byte signature,
    // the chunk length and the chunk type put the width at 16 and the height at 20.
    auto be32 = [&](size_t at) { return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3]; };
    EXPECT_EQ(be32(16), 640u) << "IHDR width";
    EXPECT_EQ(be32(20), 480u) << "IHDR height";
}

TEST(RunnerScreen, WithoutAPanelThereIsNoPicture) {
    rtest::TempDir dir;
    const rtest::RunResult r = rtest::runner("--screen " + dir.path() + "/out.png");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("--screen: the display controller has no panel size (run display first)"), std::string::npos) << r.out;
    // Here display has run, so a panel size exists and the failure can only come from the
    // directory that is not there.
    const rtest::RunResult none = rtest::runner("--monitor display --screen " + dir.path() + "/nosuchdir/out.png");
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("--screen: cannot write"), std::string::npos) << none.out;
}

// The quotes reach the runner as an empty argument, and 63 characters are too many for a line.
// Only the option's prefix in the message is checked, not the reason given.
TEST(RunnerMonitor, ALineTheEditorCannotTakeIsRefused) {
    for (const std::string& bad : {std::string("''"), std::string(63, 'x')}) {
        const rtest::RunResult r = rtest::runner("--monitor " + bad);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.out.find("--monitor:"), std::string::npos) << r.out;
    }
}

}  // namespace
