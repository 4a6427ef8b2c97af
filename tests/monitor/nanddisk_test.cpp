// The NandDisk words on the volume the loader stand-in provisions in the BootSection of the
// NAND model: store, overwrite and delete checked by fsck.fat -n and read back by mcopy after
// each; the cluster allocation; writes that do not fit, a full root directory, empty files,
// a total-sectors field claiming more than the partition; failed flash reads and writes;
// the nanddisk device's sectors; bfmt.
#include "board_monitor.h"
#include "fatfs/stack_helpers.h"
#include "flash/bootpart.h"
#include "harness/loader_fat.h"
#include "loader_forms/loader_forms.h"
#include "monitor/nanddisk.h"
#include "sim/chips/nand_chip.h"

namespace {

constexpr uint32_t kStagePa = 0x02000000;  // RAM the store word stages its file in (virtual 0x82000000)
// RAM that write() fills with a file's bytes. The monitor sees it as 0x83000000, the address in
// the expected copy lines, and it lies 16 MB above the staging area.
constexpr uint32_t kSourcePa = 0x03000000;

// Puts files on the volume through the monitor's words or NandDiskWrite, then judges the result
// from outside: volume() reads the partition back from the chip model, and mcopy and fsck.fat work
// on an image file made from it. putVolume goes the other way, for tests that need a volume
// prepared by mtools.
class NandDisk : public mtest::BoardMonitor {
protected:
    mtest::Scratch scratch;

    void SetUp() override {
        // The tools are looked for before the board is booted, since the skip returns from SetUp
        // at once.
        if (!mtest::haveTool("mkfs.fat") || !mtest::haveTool("mcopy") || !mtest::haveTool("fsck.fat"))
            GTEST_SKIP() << "dosfstools and mtools are not installed";
        BoardMonitor::SetUp();
        loader::reset();
        // The words that edit the volume need a buffer for a whole flash block, which the engine's
        // own heap can't supply; SmallHeap below shows what they report then.
        growHeap();
        g_MonitorLoadAddress = 0x80000000 + kStagePa;
    }
    sim::NandChip& chip() { return *sim::machine().part<sim::NandChip>(); }
    // Reads the chip anew on every call, so a copy taken before a word runs can be compared with
    // one taken after it.
    std::vector<uint8_t> volume() {
        std::vector<uint8_t> v;
        std::string why;
        EXPECT_TRUE(sim::readBootVolume(chip(), v, &why)) << why;
        return v;
    }
    void putVolume(const std::vector<uint8_t>& v) {
        std::string why;
        ASSERT_TRUE(sim::writeBootVolume(chip(), v, &why)) << why;
    }
    std::string volumeFile() {
        const std::string path = scratch.file("nanddisk.img");
        mtest::writeFile(path, volume());
        return path;
    }
    // The file as mcopy reads it from the volume (empty and false when mcopy finds none).
    bool mcopyOut(const std::string& name, std::vector<uint8_t>& bytes) {
        const std::string img = volumeFile(), out = scratch.file("out.bin");
        // The previous result is removed first, so that a file left from an earlier call can't
        // pass for this one's output.
        std::remove(out.c_str());
        if (mtest::sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::" + name + " " + out) != 0) return false;
        bytes = mtest::readFile(out);
        return true;
    }
    void expectFsckAccepts() { stacktest::expectFsckAccepts(volumeFile()); }
    // Programs and erases together: an unchanged sum means that the flash was not modified.
    uint64_t flashOps() { return chip().counters.programs + chip().counters.erases; }
    // The FAT starts at byte 2048 of the volume with two bytes per cluster, low byte first, so the
    // entry of cluster 2 is at bytes 2052 and 2053.
    static uint32_t fat(const std::vector<uint8_t>& v, uint32_t c) { return v[2048 + 2 * c] | v[2048 + 2 * c + 1] << 8; }
    // Scans the 64 root entries of 32 bytes from 0x1F800 up to 0x20000, where the data of cluster
    // 2 begins. The name is in directory form, 8 and 3 characters padded with spaces. The results
    // point into v, so v must outlive them and stay unchanged.
    static std::vector<const uint8_t*> entries(const std::vector<uint8_t>& v, const char* name11) {
        std::vector<const uint8_t*> e;
        for (uint32_t i = 0; i < 64; ++i)
            if (std::memcmp(&v[0x1F800 + 32 * i], name11, 11) == 0) e.push_back(&v[0x1F800 + 32 * i]);
        return e;
    }
    // A source volume on a RAM disk "src" holding the given files.
    void sources(const std::map<std::string, std::vector<uint8_t>>& files, uint32_t kb = 8192) {
        mtest::Medium m(scratch, "src.img", kb * 2);
        // From 8192 KB up, FAT16 with clusters of two sectors is forced; for a smaller disk the
        // choice is left to the formatter.
        ASSERT_TRUE(m.volume(0, kb, kb >= 8192 ? "-F 16 -s 2" : ""));
        for (auto& [name, bytes] : files) ASSERT_TRUE(m.copy(0, name, bytes)) << name;
        ramDisk("src", m.bytes());
    }
    // NandDiskWrite of bytes staged in RAM.
    BOOL write(const char* name11, const std::vector<uint8_t>& bytes) {
        if (!bytes.empty()) std::memcpy(board().phys(kSourcePa, uint32_t(bytes.size())), bytes.data(), bytes.size());
        return NandDiskWrite(ctx, reinterpret_cast<const BYTE*>(name11), ForthPtr<BYTE>(0x80000000 + kSourcePa), DWORD(bytes.size()));
    }
};

// A deleted file's entry is marked deleted, so a file stored behind it stays in the directory
// for every FAT reader, which ends a directory at its first zero entry.
TEST_F(NandDisk, AFileBehindADeletedOneStaysVisibleToOtherReaders) {
    const auto a = mtest::pattern(3000, 4), b = mtest::pattern(5000, 5);
    sources({{"A.BIN", a}, {"B.BIN", b}});
    run("mount nanddisk");
    run("store src a.bin a.bin");
    run("store src b.bin b.bin");
    run("del a.bin");
    std::vector<uint8_t> v = volume();
    // 0xE5 in the first name byte is the FAT mark for a deleted entry. A zero there would end the
    // directory and hide B.BIN.
    EXPECT_EQ(v[0x1F800], 0xE5) << "the first root entry, the deleted file's";
    std::vector<uint8_t> got;
    EXPECT_FALSE(mcopyOut("A.BIN", got));
    ASSERT_TRUE(mcopyOut("B.BIN", got));
    EXPECT_EQ(got, b);
    expectFsckAccepts();
    // The monitor's own reader and the next store take the slot again.
    run("store src a.bin a.bin");
    ASSERT_TRUE(mcopyOut("A.BIN", got));
    EXPECT_EQ(got, a);
    v = volume();
    EXPECT_EQ(entries(v, "A       BIN").size(), 1u);
}

TEST_F(NandDisk, StoreOverwriteAndDeleteLeaveAVolumeFsckAndMcopyAccept) {
    // The sizes need 1, 150 and 5 clusters of 2048 bytes, so overwriting a.bin with c.bin also has
    // to lengthen its chain.
    const auto a = mtest::pattern(100, 1), b = mtest::pattern(300 * 1024, 2), c = mtest::pattern(10000, 3);
    sources({{"A.BIN", a}, {"B.BIN", b}, {"C.BIN", c}});
    run("mount nanddisk");
    ASSERT_TRUE(printed("FAT-Filesystem mounted")) << out();
    std::vector<uint8_t> got;

    run("store src b.bin b.bin");
    EXPECT_TRUE(printed("First cluser=2")) << out();
    ASSERT_TRUE(mcopyOut("B.BIN", got));
    EXPECT_EQ(got, b);
    expectFsckAccepts();

    run("store src a.bin a.bin");
    ASSERT_TRUE(mcopyOut("A.BIN", got));
    EXPECT_EQ(got, a);
    expectFsckAccepts();

    clearOut();
    // The source is c.bin but the target is a.bin, the name already on the volume.
    run("store src c.bin a.bin");
    EXPECT_TRUE(printed("Overwriting file!")) << out();
    std::vector<uint8_t> v = volume();
    ASSERT_EQ(entries(v, "A       BIN").size(), 1u) << "one entry of the name, on the new chain";
    ASSERT_TRUE(mcopyOut("A.BIN", got));
    EXPECT_EQ(got, c);
    ASSERT_TRUE(mcopyOut("B.BIN", got));
    EXPECT_EQ(got, b);
    expectFsckAccepts();

    // The entry of a deleted file is marked deleted.
    clearOut();
    run("del a.bin");
    int removed = 0;
    std::string last;
    for (auto& l : outLines())
        if (l.rfind("Rem cluster ", 0) == 0) ++removed, last = l;
    EXPECT_EQ(removed, 5) << "five clusters of 2048 bytes hold 10000 bytes";
    EXPECT_NE(last.find("next 65535"), std::string::npos) << last;
    EXPECT_FALSE(mcopyOut("A.BIN", got));
    ASSERT_TRUE(mcopyOut("B.BIN", got));
    EXPECT_EQ(got, b);
    v = volume();
    // A deleted entry no longer matches, since its first name byte has been replaced.
    EXPECT_TRUE(entries(v, "A       BIN").empty());
    expectFsckAccepts();

    clearOut();
    run("del a.bin");
    EXPECT_TRUE(printed("File does not exist!")) << out();
}

// One file written to an empty volume, with the copy lines and the chain that must result.
struct Allocation {
    const char* what;
    uint32_t size;
    std::vector<std::string> copies;  // the copy lines, in order
    uint32_t first, last;             // the chain's clusters, in a row
};
// Data is copied in whole flash blocks of 64 clusters, so even 100 bytes move 131,072. 300 KB are
// 307,200 bytes: 150 clusters, numbers 2 to 151, spread over three blocks.
const Allocation kAllocations[] = {
    {"100 bytes take cluster 2", 100, {"Copy 0x83000000 [131072]to offset 0x20000"}, 2, 2},
    {"300 KB take three whole blocks", 300 * 1024,
     {"Copy 0x83000000 [131072]to offset 0x20000", "Copy 0x83020000 [131072]to offset 0x40000",
      "Copy 0x83040000 [131072]to offset 0x60000"},
     2, 151},
};
class Allocations : public NandDisk, public ::testing::WithParamInterface<Allocation> {};

TEST_P(Allocations, OnAnEmptyVolume) {
    const Allocation& c = GetParam();
    const auto data = mtest::pattern(c.size, 7);
    run("mount nanddisk");
    clearOut();
    ASSERT_TRUE(write("DATA    BIN", data));
    std::vector<std::string> copies;
    for (auto& l : outLines())
        if (l.rfind("Copy ", 0) == 0) copies.push_back(l);
    EXPECT_EQ(copies, c.copies);
    EXPECT_TRUE(printed("First cluser=" + std::to_string(c.first)));
    const std::vector<uint8_t> v = volume();
    // Within the chain every entry names the next cluster. For the one-cluster case the loop has
    // no turns, and the end mark below is the whole check.
    for (uint32_t k = c.first; k < c.last; ++k) ASSERT_EQ(fat(v, k), k + 1) << k;
    EXPECT_EQ(fat(v, c.last), 0xFFFFu);
    // For 300 KB this is cluster 152, which lies in the third copied block and must still be
    // marked free: copying a whole block doesn't allocate all of it.
    EXPECT_EQ(fat(v, c.last + 1), 0u) << "clusters beyond the need stay free";
    std::vector<uint8_t> got;
    ASSERT_TRUE(mcopyOut("DATA.BIN", got));
    EXPECT_EQ(got, data);
    expectFsckAccepts();
}
INSTANTIATE_TEST_SUITE_P(NandDisk, Allocations, ::testing::ValuesIn(kAllocations), qtest::CaseName{});

TEST_F(NandDisk, WithoutAWholeFreeBlockTheWriteTakesTheFreeRuns) {
    // mtools fills the volume with 30 pairs of a 40- and a 30-cluster file and deletes the
    // 30s: no whole flash block is free, only runs of 30 clusters.
    std::vector<uint8_t> v = volume();
    const std::string img = scratch.file("fill.img");
    mtest::writeFile(img, v);
    // A filler behind them takes the rest but for 20 clusters, less than a block.
    std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -i " + img, del = "MTOOLS_SKIP_CHECK=1 mdel -i " + img;
    // A pair takes 70 clusters, so the 30 pairs take 2100. The kept 40-cluster files separate the
    // holes, and none of the holes reaches the 64 clusters of a flash block.
    for (int i = 0; i < 30; ++i) {
        const std::string big = scratch.file("B" + std::to_string(i) + ".DAT"), small = scratch.file("S" + std::to_string(i) + ".DAT");
        mtest::writeFile(big, mtest::pattern(40 * 2048, 100 + i));
        mtest::writeFile(small, mtest::pattern(30 * 2048, 200 + i));
        copy += " " + big + " " + small;
        del += " ::S" + std::to_string(i) + ".DAT";
    }
    ASSERT_EQ(mtest::sh(copy + " ::/"), 0);
    // The data area has (16 MB - 128 KB) / 2048 = 8128 clusters. Less the 2100 of the pairs and
    // the 20 left free, the filler gets 6008.
    mtest::writeFile(scratch.file("FILLER.DAT"), mtest::pattern((8128 - 2100 - 20) * 2048, 300));
    ASSERT_EQ(mtest::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + scratch.file("FILLER.DAT") + " ::/"), 0);
    // The small files go after the filler is in place; deleted earlier, their clusters would be
    // open to the filler.
    ASSERT_EQ(mtest::sh(del), 0);
    putVolume(mtest::readFile(img));
    run("mount nanddisk");
    clearOut();
    // 204,795 bytes still need 100 clusters, the last one not quite full. Holes of 30 clusters
    // give at least four runs: 30 + 30 + 30 + 10.
    const auto data = mtest::pattern(100 * 2048 - 5, 9);
    ASSERT_TRUE(write("HOLES   BIN", data));
    int runs = 0;
    for (auto& l : outLines())
        if (l.rfind("Copy ", 0) == 0) {
            ++runs;
            // A whole-block copy prints its length right behind the bracket, as in [131072]; the
            // space tells the two kinds of line apart.
            EXPECT_NE(l.find("[ "), std::string::npos) << "a run of the second pass: " << l;
        }
    EXPECT_GE(runs, 4) << out();
    std::vector<uint8_t> got;
    ASSERT_TRUE(mcopyOut("HOLES.BIN", got));
    EXPECT_EQ(got, data);
    // A kept file between the holes must come through untouched. Its seed is 100 + 7.
    ASSERT_TRUE(mcopyOut("B7.DAT", got));
    EXPECT_EQ(got, mtest::pattern(40 * 2048, 107));
    expectFsckAccepts();
}

TEST_F(NandDisk, AStoreThatDoesNotFitKeepsTheOldFile) {
    // The 16 MB volume filled by mcopy up to about 1 MB, then a file of 100 KB stored.
    const std::string img = scratch.file("fill.img");
    mtest::writeFile(img, volume());
    // 15 MB take 7680 of the 8128 clusters and leave 448. The old file takes 50 of these. The new
    // one needs 768, so it wouldn't fit even if the old one's clusters were counted as free.
    mtest::writeFile(scratch.file("BIG.DAT"), mtest::pattern(15 * 1024 * 1024, 5));
    ASSERT_EQ(mtest::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + scratch.file("BIG.DAT") + " ::/"), 0);
    putVolume(mtest::readFile(img));
    const auto old = mtest::pattern(100 * 1024, 6), bigger = mtest::pattern(1536 * 1024, 8);
    sources({{"NEW.BIN", bigger}, {"OLD.BIN", old}});
    run("mount nanddisk");
    run("store src old.bin keep.bin");
    std::vector<uint8_t> got;
    ASSERT_TRUE(mcopyOut("KEEP.BIN", got));
    ASSERT_EQ(got, old);
    const std::vector<uint8_t> before = volume();
    const uint64_t ops = flashOps();
    clearOut();
    run("store src new.bin keep.bin");
    EXPECT_TRUE(printed("Out of storage!")) << out();
    // The room is checked before the old entry is given up, so this message must not appear when
    // the store is refused.
    EXPECT_FALSE(printed("Overwriting file!"));
    EXPECT_EQ(flashOps(), ops) << "nothing is written";
    EXPECT_EQ(volume(), before);
    ASSERT_TRUE(mcopyOut("KEEP.BIN", got));
    EXPECT_EQ(got, old);
    expectFsckAccepts();
}

TEST_F(NandDisk, AnEmptyFileHasClusterZeroAndIsDeletedAlone) {
    run("mount nanddisk");
    ASSERT_TRUE(write("EMPTY1  BIN", {}));
    ASSERT_TRUE(write("EMPTY2  BIN", {}));
    EXPECT_TRUE(printed("First cluser=0")) << out();
    std::vector<uint8_t> v = volume();
    for (const char* name : {"EMPTY1  BIN", "EMPTY2  BIN"}) {
        ASSERT_EQ(entries(v, name).size(), 1u) << name;
        // Bytes 26 and 27 of an entry hold the first cluster. Zero means that the file owns none.
        EXPECT_EQ(entries(v, name)[0][26] | entries(v, name)[0][27] << 8, 0) << name;
    }
    expectFsckAccepts();
    // Both entries carry cluster 0, so the cluster can't tell them apart; the delete has to go by
    // the entry itself.
    run("del empty2.bin");
    v = volume();
    EXPECT_TRUE(entries(v, "EMPTY2  BIN").empty());
    EXPECT_EQ(entries(v, "EMPTY1  BIN").size(), 1u) << "the other empty file stays";
    // Starts with one byte in it, so that the empty result must come from the file read back.
    std::vector<uint8_t> got{1};
    ASSERT_TRUE(mcopyOut("EMPTY1.BIN", got));
    EXPECT_TRUE(got.empty());
    expectFsckAccepts();
}

TEST_F(NandDisk, AFullRootDirectoryFailsANewNameBeforeAnythingIsWritten) {
    const std::string img = scratch.file("fill.img");
    mtest::writeFile(img, volume());
    std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -i " + img;
    // 64 small files use up all 64 root entries while nearly all clusters stay free, so what stops
    // the write is the directory and not the space.
    for (int i = 0; i < 64; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.BIN", i);
        mtest::writeFile(scratch.file(name), mtest::pattern(10, uint32_t(i)));
        copy += " " + scratch.file(name);
    }
    ASSERT_EQ(mtest::sh(copy + " ::/"), 0);
    putVolume(mtest::readFile(img));
    run("mount nanddisk");
    const uint64_t ops = flashOps();
    clearOut();
    EXPECT_FALSE(write("NEWNAME BIN", mtest::pattern(5000, 1)));
    EXPECT_TRUE(printed("No free directory entry!")) << out();
    EXPECT_EQ(flashOps(), ops) << "no data written for an entry that cannot be made";
    // A file of a name already there takes its own entry's place.
    const auto data = mtest::pattern(5000, 2);
    EXPECT_TRUE(write("F07     BIN", data));
    std::vector<uint8_t> got;
    ASSERT_TRUE(mcopyOut("F07.BIN", got));
    EXPECT_EQ(got, data);
    expectFsckAccepts();
}

TEST_F(NandDisk, TheClusterBoundStaysInsideThePartition) {
    // A boot sector claiming 262,144 sectors (128 MB) on the 16 MB BootSection, nearly full.
    const std::string img = scratch.file("fill.img");
    mtest::writeFile(img, volume());
    mtest::writeFile(scratch.file("BIG.DAT"), mtest::pattern(15 * 1024 * 1024 + 512 * 1024, 5));
    ASSERT_EQ(mtest::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + scratch.file("BIG.DAT") + " ::/"), 0);
    std::vector<uint8_t> v = mtest::readFile(img);
    // Bytes 32 to 35 are the 32-bit total-sectors field, low byte first: 0x00040000 is 262,144.
    v[32] = 0x00, v[33] = 0x00, v[34] = 0x04, v[35] = 0x00;
    putVolume(v);
    run("mount nanddisk");
    ASSERT_TRUE(printed("FAT-Filesystem mounted")) << out();
    clearOut();
    // The filler of 15.5 MB takes 7936 clusters and leaves 192 on the real partition. 1 MB needs
    // 512, so it could be placed only by believing the claimed size.
    EXPECT_FALSE(write("OVER    BIN", mtest::pattern(1024 * 1024, 3)));
    EXPECT_TRUE(printed("Out of storage!")) << out();
    // What fits is written inside the partition.
    const auto small = mtest::pattern(100 * 1024, 4);
    ASSERT_TRUE(write("SMALL   BIN", small));
    v = volume();
    const uint8_t* e = entries(v, "SMALL   BIN").at(0);
    // Follows the chain until an end mark, 0xFFF8 or above. Cluster c starts at 0x20000 + (c - 2)
    // * 2048, so the last one inside 16 MB is 8129; 8130 would start right at the end.
    for (uint32_t c = uint32_t(e[26] | e[27] << 8); c < 0xFFF8; c = fat(v, c))
        ASSERT_LT(0x20000u + (c - 2) * 2048u, v.size()) << "cluster " << c << " lies beyond the partition";
}

TEST_F(NandDisk, AnUnreadableFirstBlockIsNotEditedAndAFailedWriteIsReported) {
    sources({{"A.BIN", mtest::pattern(3000, 1)}});
    run("mount nanddisk");
    run("store src a.bin a.bin");
    const std::vector<uint8_t> before = volume();
    // The page that holds the volume's boot sector.
    uint32_t kFirstVolumeRow = 0;
    // The partition's place on the chip is found by content: the first 64 blocks are searched for
    // the page equal to the volume's first 2048 bytes.
    while (kFirstVolumeRow < 64 * 64 && !std::equal(before.begin(), before.begin() + 2048, chip().page(kFirstVolumeRow).begin()))
        ++kFirstVolumeRow;
    ASSERT_LT(kFirstVolumeRow, 64u * 64);
    chip().uncorrectableReads(kFirstVolumeRow, 1000);
    const uint64_t ops = flashOps();
    clearOut();
    run("del a.bin");
    EXPECT_TRUE(printed("Could not read the NandDisk!")) << out();
    EXPECT_EQ(flashOps(), ops);
    // The read fault has to be lifted before the comparison, since volume() reads the same page.
    chip().uncorrectableReads(kFirstVolumeRow, 0);
    EXPECT_EQ(volume(), before);
    // With pages of 2048 bytes, the page after the boot sector's is the one where the FAT begins.
    chip().failProgram(kFirstVolumeRow + 1, sim::NandChip::kAlways);
    EXPECT_FALSE(write("B       BIN", mtest::pattern(100, 2))) << "the flash refused the FAT";
    EXPECT_TRUE(printed("Could not write the NandDisk!")) << out();
}

// Boots with a chip whose 16 KB blocks are far smaller than the 128 KB that hold the volume's boot
// sector, FAT and root directory.
class SmallBlocks : public mtest::BoardMonitor {
protected:
    void boot() override {
        sim::BootOptions o;
        o.board.nandChip = "EC46";  // 512-byte pages, 32 to a 16 KB block
        qtest::bootDefault(o);
    }
};

TEST_F(SmallBlocks, BfmtRefusesFlashWhoseBlocksCannotHoldTheVolumesFirstBlock) {
    // With the larger heap in place, the refusal can be put down to the block size and not to a
    // missing buffer.
    growHeap();
    loader::reset();
    sim::NandChip& chip = *sim::machine().part<sim::NandChip>();
    const uint64_t ops = chip.counters.programs + chip.counters.erases;
    run("bfmt");
    EXPECT_TRUE(printed("The NandDisk needs 128 KB flash blocks")) << out();
    // The refusal comes before the partitions are touched, so the message about creating them must
    // not appear and the chip's counters must stand still.
    EXPECT_FALSE(printed("No BootSection found. Create..."));
    EXPECT_EQ(chip.counters.programs + chip.counters.erases, ops);
}

class SmallHeap : public mtest::BoardMonitor {
protected:
    void SetUp() override {
        BoardMonitor::SetUp();  // the kernel engine's own 16 KB heap
        loader::reset();
    }
};

TEST_F(SmallHeap, WithoutABlockBufferTheNandDiskWordsReportIt) {
    run("mount nanddisk");
    clearOut();
    // The file need not exist: the block buffer is asked for before the directory is searched.
    run("del x");
    EXPECT_TRUE(printed("No memory for a flash block!")) << out();
}

TEST_F(NandDisk, NandDiskSectorsAcrossAFlashPage) {
    sources({{"A.BIN", mtest::pattern(9000, 1)}});
    run("mount nanddisk");
    run("store src a.bin a.bin");
    const std::vector<uint8_t> v = volume();
    struct Read {
        DWORD first, count;
    };
    // A page holds 4 sectors and a block 256. Sectors 8 and 9 lie in one page, 3 to 5 cross from
    // page 0 to page 1, 255 and 256 cross a block boundary, and 256 alone begins the second block.
    for (Read r : {Read{8, 2}, Read{3, 3}, Read{255, 2}, Read{256, 1}}) {
        // The 16 bytes behind the requested sectors keep their 0xEE unless the device writes too
        // far.
        std::vector<uint8_t> buf(r.count * 512 + 16, 0xEE);
        ForthPush(ctx, r.count);
        ForthPush(ctx, r.first);
        ForthPush(ctx, ForthToCell(buf.data()));
        ForthPush(ctx, FORTH_OP_INB);
        ForthNandDiskWord(ctx, nullptr);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + r.count * 512, v.begin() + r.first * 512)) << r.first;
        EXPECT_EQ(buf[r.count * 512], 0xEE) << "nothing past the sectors";
        EXPECT_TRUE(takeStack().empty());
    }
    // Past the partition's end the read fails, and the sector reader says so.
    EXPECT_EQ(MonitorReadSectors(MonitorNandDiskEntry(), DWORD(v.size() / 512), g_ForthAreas.heap, 1), FALSE);
    EXPECT_TRUE(printed("Could not set DataPointer")) << out();
}

TEST_F(NandDisk, BfmtFallsBackToItsDefaultsAndFormatsAnEmptyVolume) {
    sources({{"A.BIN", mtest::pattern(3000, 1)}});
    run("mount nanddisk");
    run("store src a.bin a.bin");
    clearOut();
    // These sizes are not taken over: the line checked below shows 128 and 512 blocks instead of 5
    // and 600.
    run("bfmt 5 600");
    const DWORD blocks = g_MonitorFlashInfo.dwNumBlocks;
    // User gets what is left of the flash: with 2048 blocks it would be 2048 - 128 - 512 - 6 =
    // 1402.
    EXPECT_TRUE(printed("Using Boot(128),XIP(512),User(" + std::to_string(blocks - 128 - 512 - 6) + ")")) << out();
    // 128 blocks of 128 KB are 16 MB, or 32,768 sectors of 512 bytes.
    EXPECT_TRUE(printed("Formating BootSection: 32768 sectors")) << out();
    std::vector<uint8_t> got;
    EXPECT_FALSE(mcopyOut("A.BIN", got)) << "the files are gone";
    const std::vector<uint8_t> v = volume();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[3]), 8), "QRB BOOT");
    // Entries 0 and 1 belong to no cluster; FAT16 keeps the media byte, here 0xF8, and an end mark
    // in them. Data clusters start at 2.
    EXPECT_EQ(fat(v, 0), 0xFFF8u);
    EXPECT_EQ(fat(v, 1), 0xFFFFu);
    expectFsckAccepts();
    // The fresh volume must also be usable by the monitor itself, so it is mounted again and
    // written to.
    run("mount nanddisk");
    EXPECT_TRUE(write("A       BIN", mtest::pattern(3000, 2)));
}

}  // namespace
