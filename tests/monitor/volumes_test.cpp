// Volumes and the file words on media made by mkfs.fat and mcopy behind a RAM-disk block
// device: partition tables (none, primary, extended chains, more volumes than the table
// holds, chains that go too deep or loop), mount, cd, dir, dumpfile, jump, and what a failed
// device read or a wrong argument does.
#include <functional>

#include "board_monitor.h"
#include "loader_forms/loader_forms.h"
#include "sim/stop.h"

using mtest::Medium;

namespace {

constexpr uint32_t kVolumeKb = 512;  // each volume: 1024 sectors

// GTEST_SKIP returns from SetUp at once, so without the two tools neither the base fixture's SetUp
// nor the test body runs. Otherwise the base is set up first and the loader state is reset for
// each test.
class Volumes : public mtest::BoardMonitor {
protected:
    mtest::Scratch scratch;
    void SetUp() override {
        if (!mtest::haveTool("mkfs.fat") || !mtest::haveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools are not installed";
        BoardMonitor::SetUp();
        loader::reset();
    }
    // Takes a physical address, while the monitor's commands get the cached one: a file dumped to
    // 0x82000000 is read back here at 0x02000000. The bytes are copied out, so a later command
    // does not change the result.
    std::vector<uint8_t> dram(uint32_t pa, size_t n) { return std::vector<uint8_t>(board().phys(pa, uint32_t(n)), board().phys(pa, uint32_t(n)) + n); }
};

// One medium and what the scan must make of it. An empty `volumes` means the mount falls back to
// sector 0. An empty `tables` means that no read counts are checked for the case.
struct TableCase {
    const char* what;
    uint32_t sectors;
    std::function<void(Medium&)> build;
    std::vector<uint32_t> volumes;  // the volume table after the scan
    std::vector<uint32_t> tables;   // sectors read as tables, once each
};

// Volumes of kVolumeKb at the given sectors.
void volumesAt(Medium& m, std::initializer_list<uint32_t> starts) {
    // ASSERT_TRUE leaves only this helper, not the caller, so a test must look at HasFatalFailure
    // after building its medium.
    for (uint32_t s : starts) ASSERT_TRUE(m.volume(s, kVolumeKb)) << s;
}

const TableCase kTables[] = {
    {"no partition table, a volume at sector 0", 2048, [](Medium& m) { volumesAt(m, {0}); }, {}, {}},
    {"one primary partition", 4096,
     [](Medium& m) {
         // An entry is type, start and length in sectors: 0x06 is a FAT16 partition, 0x05 an
         // extended one.
         m.table(0, {{0x06, 2048, 1024}});
         volumesAt(m, {2048});
     },
     {2048}, {0}},
    {"a primary and an extended partition with two logical volumes", 8192,
     [](Medium& m) {
         m.table(0, {{0x06, 2048, 1024}, {0x05, 4096, 4096}});
         // Starts are counted from the table that holds them: the logical volume is at 4096 + 63 =
         // 4159, the next table at 4096 + 2048 = 6144, and its volume at 6144 + 63 = 6207.
         m.table(4096, {{0x06, 63, 1024}, {0x05, 2048, 2048}});
         m.table(6144, {{0x06, 63, 1024}});
         volumesAt(m, {2048, 4159, 6207});
     },
     {2048, 4159, 6207}, {0, 4096, 6144}},
    {"three primaries and eight logical volumes: the table keeps ten", 24576,
     [](Medium& m) {
         m.table(0, {{0x06, 2048, 1024}, {0x06, 3072, 1024}, {0x06, 4096, 1024}, {0x05, 8192, 16384}});
         // The logical volumes lie at 8256 + 2048 * k. With three primaries before them they make
         // eleven, so the last one, k = 7 at 22592, finds no place and is missing from the
         // expected list.
         for (uint32_t k = 0; k < 8; ++k) {
             const uint32_t base = 8192 + 2048 * k;
             if (k < 7) m.table(base, {{0x06, 64, 1024}, {0x05, 2048, 2048}});
             else m.table(base, {{0x06, 64, 1024}});
             ASSERT_TRUE(m.volume(base + 64, kVolumeKb));
         }
         volumesAt(m, {2048, 3072, 4096});
     },
     {2048, 3072, 4096, 8256, 10304, 12352, 14400, 16448, 18496, 20544},
     {0, 8192, 10240, 12288, 14336, 16384, 18432, 20480}},
    {"a chain of ten extended tables ends after the eighth", 24576,
     [](Medium& m) {
         m.table(0, {{0x05, 2048, 20480}});
         // Tables lie at 2048, 4096 and so on up to 20480. The eighth is at 16384 and gives volume
         // 16448; those at 18432 and 20480 are beyond the limit, so 18496 and 20544 are not
         // expected.
         for (uint32_t k = 1; k <= 10; ++k) {
             const uint32_t base = 2048 * k;
             if (k < 10) m.table(base, {{0x06, 64, 1024}, {0x05, 2048, 2048}});
             else m.table(base, {{0x06, 64, 1024}});
             ASSERT_TRUE(m.volume(base + 64, kVolumeKb));
         }
     },
     {2112, 4160, 6208, 8256, 10304, 12352, 14400, 16448},
     {0, 2048, 4096, 6144, 8192, 10240, 12288, 14336, 16384}},
    {"a chain that links back to a table it came through", 8192,
     [](Medium& m) {
         // The link back works by 32-bit wraparound: 6144 + 0xFFFFF800 is 4096. Volume 4160 is
         // expected only once, so a scan that merely stopped at a depth limit would fail here by
         // recording it again.
         m.table(0, {{0x06, 2048, 1024}, {0x05, 4096, 4096}});
         m.table(4096, {{0x06, 64, 1024}, {0x05, 2048, 2048}});
         m.table(6144, {{0x06, 64, 1024}, {0x05, 0xFFFFF800, 2048}});  // 6144 - 2048: back to 4096
         volumesAt(m, {2048, 4160, 6208});
     },
     {2048, 4160, 6208}, {0, 4096, 6144}},
};

class Tables : public Volumes, public ::testing::WithParamInterface<TableCase> {};

TEST_P(Tables, ScanRecordsTheVolumesAndMountsTheFirst) {
    const TableCase& c = GetParam();
    Medium m(scratch, "disk.img", c.sectors);
    c.build(m);
    // A failed ASSERT inside the build function returns only from that function; without this
    // check the mount would run on a half-built medium.
    if (HasFatalFailure()) return;
    mtest::RamDisk& d = ramDisk("ramd", m.bytes());
    run("mount ramd 0");
    EXPECT_TRUE(printed("Checking for volumes...")) << out();
    EXPECT_TRUE(printed("---- done ----"));
    const std::vector<uint32_t> found(g_MonitorVolumeStart, g_MonitorVolumeStart + g_MonitorVolumeCount);
    EXPECT_EQ(found, c.volumes);
    // The message shows the start sector in hexadecimal, so volume 0 at sector 2048 is expected as
    // 0x800.
    const uint32_t first = c.volumes.empty() ? 0 : c.volumes[0];
    EXPECT_TRUE(printed("Try to mount volume 0 [0x" + ([&] {
                            char b[16];
                            std::snprintf(b, sizeof b, "%x", first);
                            return std::string(b);
                        })() + "]:"))
        << out();
    EXPECT_TRUE(printed("FAT-Filesystem mounted")) << out();
    // Every table is read once: a loop or a deep chain ends instead of reading on.
    for (uint32_t t : c.tables) EXPECT_EQ(std::count(d.firstSectors.begin(), d.firstSectors.end(), t), 1) << t;
    // The scan and the mount that follows it share a single initialisation of the device.
    EXPECT_EQ(d.inits, 1u);
}
INSTANTIATE_TEST_SUITE_P(Scan, Tables, ::testing::ValuesIn(kTables), qtest::CaseName{});

// Volume 1 is within the allowed numbers but was not found by the scan, so its start is sector 0.
// That sector holds the partition table here and no FAT boot sector, hence the failed mount.
TEST_F(Volumes, TheSecondVolumeOfAMediumWithOneIsSectorZero) {
    Medium m(scratch, "disk.img", 4096);
    m.table(0, {{0x06, 2048, 1024}});
    ASSERT_TRUE(m.volume(2048, kVolumeKb));
    ramDisk("ramd", m.bytes());
    run("mount ramd 1");
    EXPECT_TRUE(printed("Try to mount volume 1 [0x0]:")) << out();
    EXPECT_TRUE(printed("No FAT found on Partition"));
}

TEST_F(Volumes, VolumeNumberOfTenOrMoreIsRefused) {
    Medium m(scratch, "disk.img", 2048);
    ASSERT_TRUE(m.volume(0, kVolumeKb));
    mtest::RamDisk& d = ramDisk("ramd", m.bytes());
    run("mount ramd 10");
    EXPECT_TRUE(printed("No volume 10: volumes are numbered 0 to 9")) << out();
    EXPECT_FALSE(printed("Checking for volumes..."));
    // The number is refused before the device is touched.
    EXPECT_EQ(d.inits, 0u);
    // The largest DWORD would be -1 in a signed comparison and so pass as less than ten.
    EXPECT_EQ(MountVolume(ctx, nullptr, 0xFFFFFFFF), 0u);
    EXPECT_EQ(g_MonitorCurrentVolume, nullptr);
}

TEST_F(Volumes, AFailedReadReachesTheFatCoreAsNoVolume) {
    Medium good(scratch, "good.img", 2048);
    ASSERT_TRUE(good.volume(0, kVolumeKb));
    // Registered by hand instead of through ramDisk because the test needs the dictionary entry
    // itself, both as the key of the disk's bytes and for the mounted volume lookup at the end.
    ForthEntry* goodDisk = device("good", mtest::ramDiskWord);
    mtest::ramDisks()[goodDisk].bytes = good.bytes();
    mtest::RamDisk& bad = ramDisk("bad", std::vector<uint8_t>(2048 * 512, 0));
    bad.failSector = 0;
    run("mount good");
    ASSERT_TRUE(printed("FAT-Filesystem mounted")) << out();
    clearOut();
    // The FAT core's sector buffer still holds the good volume's boot sector.
    ForthEntry* badDisk = mtest::find("bad");
    // The read error must come back as FALSE; a caller that ignored it would go on with whatever
    // its buffer held before.
    EXPECT_EQ(MonitorReadSectors(badDisk, 0, g_ForthAreas.heap, 1), FALSE);
    run("mount bad");
    EXPECT_TRUE(printed("No FAT found on Partition")) << out();
    EXPECT_EQ(MonitorMountedVolume(badDisk), nullptr);
    EXPECT_NE(MonitorMountedVolume(goodDisk), nullptr) << "the good volume stays mounted";
}

TEST_F(Volumes, FailedDataReadIsReportedByDumpfile) {
    Medium m(scratch, "disk.img", 2048);
    ASSERT_TRUE(m.volume(0, kVolumeKb));
    ASSERT_TRUE(m.copy(0, "DATA.BIN", mtest::pattern(5000, 1)));
    mtest::RamDisk& d = ramDisk("ramd", m.bytes());
    run("mount ramd");
    FatVolume* v = MonitorMountedVolume(mtest::find("ramd"));
    ASSERT_NE(v, nullptr);
    // Directory form of the name: eight characters padded with blanks, then three for the
    // extension, without a dot.
    const BYTE name[] = "DATA    BIN";
    const DWORD c = FAT_FindFile(v, name);
    ASSERT_NE(c, FAT_NOT_FOUND);
    // Clusters are numbered from 2, so cluster c starts (c - 2) * sectorsPerCluster sectors into
    // the data area; for c = 2 the failing sector is dataStartSector + 1. The 5000 bytes take ten
    // sectors, so the failure falls inside the file. It is set only now because the mount and the
    // search have to succeed first.
    d.failSector = int64_t(v->dataStartSector + (c - 2) * v->sectorsPerCluster + 1);
    clearOut();
    run("dumpfile ramd data.bin 0x82000000");
    EXPECT_TRUE(printed("Load file DATA    BIN.")) << out();
    EXPECT_TRUE(printed("Could not read file!")) << out();
}

TEST_F(Volumes, MountCdDirAndDumpfileOnAnMkfsVolume) {
    Medium m(scratch, "disk.img", 16384);
    // 8192 KB in clusters of two sectors gives somewhat under 8192 clusters, well above the 4085
    // at which FAT16 begins. Another size or cluster setting could change the type checked below.
    ASSERT_TRUE(m.volume(0, 8192, "-F 16 -s 2"));
    // No size is a multiple of 512, so each file ends in a partly filled sector. With clusters of
    // 1024 bytes, 3000 and 10000 bytes also need chains of three and ten clusters, while 700 fit
    // in one.
    const auto hello = mtest::pattern(3000, 2), readme = mtest::pattern(700, 3), inner = mtest::pattern(10000, 4);
    ASSERT_TRUE(m.copy(0, "HELLO.TXT", hello));
    ASSERT_TRUE(m.copy(0, "README", readme));
    ASSERT_TRUE(m.mkdir(0, "SUB"));
    ASSERT_TRUE(m.copy(0, "INNER.BIN", inner, "SUB/"));
    ramDisk("ramd", m.bytes());
    run("mount ramd");
    ASSERT_TRUE(printed("FAT-Filesystem mounted")) << out();
    EXPECT_EQ(g_MonitorCurrentVolume, MonitorMountedVolume(mtest::find("ramd")));
    EXPECT_EQ(g_MonitorCurrentVolume->fatType, 16u);

    clearOut();
    run("dumpfile ramd hello.txt 0x82000000");
    EXPECT_TRUE(printed("Load file HELLO   TXT.")) << out();
    EXPECT_TRUE(printed("[]")) << out();
    EXPECT_EQ(dram(0x02000000, hello.size()), hello);
    // A text argument ends at the blank before the next one, with or without a dot.
    run("dumpfile ramd readme 0x82100000");
    EXPECT_TRUE(printed("Load file README     .")) << out();
    EXPECT_EQ(dram(0x02100000, readme.size()), readme);

    clearOut();
    // Names are looked up in the current directory only, so the file in SUB is not found until `cd
    // sub`.
    run("dumpfile ramd inner.bin 0x82200000");
    EXPECT_TRUE(printed("File: INNER   BIN not found!")) << out();
    run("cd sub");
    run("dumpfile ramd inner.bin 0x82200000");
    EXPECT_EQ(dram(0x02200000, inner.size()), inner);
    clearOut();
    run("dir");
    std::string listed = out();
    // Removes each ":)" and line end wherever it occurs, so that the rest can be compared exactly.
    for (const char* drop : {":)", "\r", "\n"})
        for (size_t at; (at = listed.find(drop)) != std::string::npos;) listed.erase(at, std::strlen(drop));
    EXPECT_EQ(listed, "dir") << "the echoed line, and a listing of nothing";
    run("cd ..");
    clearOut();
    // A new target address, so the copy made by the first dump cannot satisfy the comparison;
    // finding the file shows that `cd ..` led back to the root.
    run("dumpfile ramd hello.txt 0x82300000");
    EXPECT_EQ(dram(0x02300000, hello.size()), hello);
}

TEST_F(Volumes, DeviceArgumentThatIsNoCodeWordIsRefused) {
    Medium m(scratch, "disk.img", 2048);
    ASSERT_TRUE(m.volume(0, kVolumeKb));
    ramDisk("ramd", m.bytes());
    for (const char* line : {"mount 5", "mount nosuchdev", "dumpfile winceadr x 0x82000000", "store 0x80001000 a b"}) {
        // Cleared for each line, since the message left by the line before would otherwise satisfy
        // the check.
        clearOut();
        run(line);
        EXPECT_TRUE(printed("Not a device!")) << line << ": " << out();
        EXPECT_FALSE(printed("Checking for volumes...")) << line;
    }
}

TEST_F(Volumes, JumpEndsTheRunAtItsAddress) {
    // Without an argument the jump goes to 0x80001000.
    for (auto [line, address] : {std::pair{"jump 0x80100000", "0x80100000"}, std::pair{"jump", "0x80001000"}}) {
        std::string reason;
        try {
            run(line);
        } catch (const sim::Stop& s) {
            // The jump surfaces as an exception out of run. If none is thrown, the reason stays
            // empty and the comparison fails.
            reason = s.what();
        }
        EXPECT_EQ(reason, std::string("jump to ") + address + " (hand-off 0x0)") << line;
    }
}

}  // namespace
