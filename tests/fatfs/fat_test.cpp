// The FAT reader core on volumes in memory: the FAT type decision, the next-cluster routines
// with their run counts (a FAT12 entry across two FAT sectors included), file lookups in the
// fixed root and in subdirectories, byte ranges over fragmented chains, single sectors, whole
// files, path conversion and directory changes, and what a failing reader does.
#include <cstring>
#include <random>

#include "common/image_test.h"
#include "fat_volume.h"

using fattest::Geometry;
using fattest::n11;
using fattest::Volume;

namespace {

struct TypeCase {
    const char* what;
    Geometry g;
    int builderType;
    BOOL mounts;
    DWORD fatType;
};
class FatType : public ::testing::TestWithParam<TypeCase> {};

Geometry geo(uint32_t total, uint8_t spc, uint32_t spf, uint32_t first = 0) {
    Geometry g;
    g.totalSectors = total, g.sectorsPerCluster = spc, g.sectorsPerFat = spf, g.firstSector = first;
    return g;
}

TEST_P(FatType, DecidedFromTheClusterCount) {
    const auto& c = GetParam();
    Volume vol(c.g, c.builderType);
    FatVolume v{};
    ASSERT_EQ(Init_FAT(Volume::read, &vol, &v, c.g.firstSector), c.mounts);
    if (!c.mounts) return;
    EXPECT_EQ(v.fatType, c.fatType);
    EXPECT_EQ(v.fatStartSector, c.g.firstSector + c.g.reserved);
    EXPECT_EQ(v.dataStartSector, vol.dataStart);
    EXPECT_TRUE(kern::logHas("Type: FAT" + std::to_string(c.fatType)));
}

Geometry with(Geometry g, void (*f)(Geometry&)) {
    f(g);
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, FatType,
    ::testing::Values(
        // 16 MB, 4 sectors per cluster, FAT at 4, data at 256 (the boot section's NandDisk).
        TypeCase{"nanddisk_16MB_is_FAT16", with(geo(32768, 4, 124), [](Geometry& g) { g.rootEntries = 64; }), 16, TRUE, 16},
        TypeCase{"few_clusters_is_FAT12", geo(8000, 2, 12), 12, TRUE, 12},
        TypeCase{"just_4085_clusters_is_FAT16", with(geo(0, 1, 16), [](Geometry& g) { g.totalSectors = 4 + 32 + 32 + 4085; }),
                 16, TRUE, 16},
        TypeCase{"4084_clusters_is_FAT12", with(geo(0, 1, 16), [](Geometry& g) { g.totalSectors = 4 + 32 + 32 + 4084; }), 12,
                 TRUE, 12},
        TypeCase{"volume_at_sector_63_counts_its_own_area", geo(8000, 2, 12, 63), 12, TRUE, 12},
        TypeCase{"sectors_per_fat_0_is_FAT32_whatever_its_size", with(geo(4000, 1, 8), [](Geometry& g) { g.fat32 = true; }),
                 32, TRUE, 32},
        TypeCase{"1024_byte_sectors_refused", with(geo(8000, 2, 12), [](Geometry& g) { g.bytesPerSector = 1024; }), 12,
                 FALSE, 0},
        TypeCase{"no_sectors_per_cluster_refused", geo(8000, 0, 12), 12, FALSE, 0},
        TypeCase{"three_sectors_per_cluster_refused", geo(8000, 3, 12), 12, FALSE, 0}),
    qtest::CaseName{});

TEST(FatMount, SignatureAndReaderFailures) {
    Volume vol(geo(8000, 2, 12), 12);
    FatVolume v{};
    EXPECT_FALSE(Init_FAT(Volume::read, &vol, nullptr, 0));
    EXPECT_TRUE(kern::logHas("Init_FAT() ERROR1"));
    vol.failSector = 0;
    EXPECT_FALSE(Init_FAT(Volume::read, &vol, &v, 0));
    vol.failSector = -1;
    vol.sector(0)[511] = 0;
    EXPECT_FALSE(Init_FAT(Volume::read, &vol, &v, 0));
}

TEST(FatMount, LogsTheLayout) {
    Geometry g = geo(32768, 4, 124);
    g.rootEntries = 64;
    Volume vol(g, 16);
    FatVolume v{};
    ASSERT_TRUE(Init_FAT(Volume::read, &vol, &v, 0));
    EXPECT_TRUE(kern::logHas("FAT  Sector:  0x00000004, length:124 sectors"));
    EXPECT_TRUE(kern::logHas("Root Sector:  0x000000fc, length:4 sectors"));
    EXPECT_TRUE(kern::logHas("Data Sector:  0x00000100"));
    EXPECT_TRUE(kern::logHas("Root Entries: 64"));
    EXPECT_TRUE(kern::logHas("Cluster Size: 4 sectors"));
    EXPECT_TRUE(kern::logHas("Sector  Size: 512 bytes"));
}

// FAT12 cluster 341: its entry starts at byte 511 of the first FAT sector and ends in the next.
TEST(FatChain, Fat12EntryAcrossTwoFatSectors) {
    Volume vol(geo(4000, 1, 12), 12);
    vol.setFat(340, 341);
    vol.setFat(341, 0xABC);
    vol.setFat(0xABC, 0xABD);
    vol.setFat(0xABD, 0xFFF);
    ASSERT_EQ(vol.sector(vol.fatStart)[511] & 0xF0, 0xC0);  // low nibble of 0xABC in the high half
    FatVolume v{};
    ASSERT_TRUE(Init_FAT(Volume::read, &vol, &v, 0));
    ASSERT_EQ(v.fatType, 12u);
    DWORD run = 0;
    EXPECT_EQ(FAT_NextCluster12(&v, 341, &run), 0xABCu);
    EXPECT_EQ(run, 2u);  // 0xABC, 0xABD
    run = 0;
    EXPECT_EQ(FAT_NextCluster12(&v, 340, &run), 341u);
    EXPECT_EQ(run, 1u);  // 341 is not followed by 342
    run = 7;
    EXPECT_EQ(FAT_NextCluster12(&v, 0xABD, &run), 0u);  // end of chain
    EXPECT_EQ(run, 0u);
}

struct NextCase {
    const char* what;
    int type;
};
class NextCluster : public ::testing::TestWithParam<NextCase> {};

// The run count follows consecutive entries across FAT-sector boundaries; a preset count is
// left alone.
TEST_P(NextCluster, CountsTheContiguousRun) {
    Geometry g = GetParam().type == 32 ? geo(70000, 1, 600) : geo(70000, 1, 300);
    g.fat32 = GetParam().type == 32;
    Volume vol(g, GetParam().type == 32 ? 32 : 16);
    std::vector<uint32_t> clusters = {10};
    for (uint32_t c = 250; c < 400; ++c) clusters.push_back(c);  // crosses FAT sectors 0/1 (FAT16) and 1..3 (FAT32)
    clusters.push_back(5);
    vol.chain(clusters, {});
    FatVolume v{};
    ASSERT_TRUE(Init_FAT(Volume::read, &vol, &v, 0));
    DWORD run = 0;
    EXPECT_EQ(v.pfnNextCluster(&v, 10, &run), 250u);
    EXPECT_EQ(run, 150u);
    run = 1;
    EXPECT_EQ(v.pfnNextCluster(&v, 399, &run), 5u);
    EXPECT_EQ(run, 1u);
}
INSTANTIATE_TEST_SUITE_P(Types, NextCluster, ::testing::Values(NextCase{"fat16", 16}, NextCase{"fat32", 32}),
                         qtest::CaseName{});

class FatFiles : public ::testing::Test {
protected:
    Geometry g = geo(20000, 4, 20);
    Volume vol{g, 16};
    FatVolume v{};
    std::vector<uint8_t> data = fattest::pattern(37 * 2048 + 123, 5);

    void SetUp() override {
        // A fragmented chain: runs of 5, 1, 20 and 12 clusters, out of order on the volume.
        std::vector<uint32_t> c;
        for (uint32_t k = 100; k < 105; ++k) c.push_back(k);
        c.push_back(40);
        for (uint32_t k = 300; k < 320; ++k) c.push_back(k);
        for (uint32_t k = 60; k < 72; ++k) c.push_back(k);
        vol.chain(c, data);
        vol.entry(vol.rootStart, 0, "BIG     DAT", 0, 100, uint32_t(data.size()));
        ASSERT_TRUE(Init_FAT(Volume::read, &vol, &v, 0));
    }
};

// Seeded random ranges over the fragmented file read back exactly; a failing permutation
// names its seed and range.
TEST_F(FatFiles, RangesOverAFragmentedChain) {
    const unsigned seed = 33;
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(FAT_FindFile(&v, n11("BIG     DAT")), 100u);
        const uint32_t off = rng() % data.size();
        const uint32_t len = 1 + rng() % uint32_t(data.size() - off);
        std::vector<uint8_t> got(len + 16, 0xEE);
        ASSERT_TRUE(FAT_ReadFileRange(&v, 100, got.data(), off, len)) << "seed " << seed << " off " << off << " len " << len;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + len, data.begin() + off)) << "seed " << seed << " off " << off
                                                                                  << " len " << len;
        ASSERT_EQ(got[len], 0xEE) << "wrote past the range";
    }
}

TEST_F(FatFiles, WholeFileIsOneReaderCallPerRun) {
    ASSERT_NE(FAT_FindFile(&v, n11("BIG     DAT")), FAT_NOT_FOUND);
    std::vector<uint8_t> got(data.size());
    const uint64_t before = vol.reads;
    ASSERT_TRUE(FAT_ReadFileRange(&v, 100, got.data(), 0, uint32_t(data.size())));
    EXPECT_EQ(got, data);
    // Data: the first sector, the rest of run 1, runs 2 and 3 whole, run 4's whole sectors and
    // its partial tail (6); FAT: one sector per next-run lookup (4), all in FAT sector 0 or 1.
    EXPECT_LE(vol.reads - before, 12u);
}

TEST_F(FatFiles, RangeEdges) {
    FAT_FindFile(&v, n11("BIG     DAT"));
    BYTE b[2] = {};
    EXPECT_TRUE(FAT_ReadFileRange(&v, 100, b, 0, 1));
    EXPECT_EQ(b[0], data[0]);
    EXPECT_FALSE(FAT_ReadFileRange(&v, 100, b, 0, 0));
    EXPECT_FALSE(FAT_ReadFileRange(&v, 100, b, uint32_t(data.size()) + 1, 1));
    EXPECT_FALSE(FAT_ReadFileRange(&v, 100, b, 0, uint32_t(data.size()) + 1));
    // An offset beyond the chain (the entry claims more than its clusters hold).
    vol.setFat(104, vol.end());
    EXPECT_FALSE(FAT_ReadFileRange(&v, 100, b, 6 * 2048, 1));
}

// A damaged FAT whose chain loops ends the read instead of hanging it.
TEST_F(FatFiles, LoopingChainEnds) {
    vol.setFat(104, 100);
    FAT_FindFile(&v, n11("BIG     DAT"));
    std::vector<uint8_t> got(data.size());
    FAT_ReadFileRange(&v, 100, got.data(), 0, uint32_t(data.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 5 * 2048, data.begin()));
}

struct WalkCase {
    const char* what;
    enum Walk { FindInLoopingDirectory, RunPastTheClusters } walk;
    int type;
};
class ChainWalk : public ::testing::TestWithParam<WalkCase> {};

// Every walk along a chain ends within the volume's cluster count (a chain with more links
// loops), whatever the FAT type's end marker would allow: a looping FAT32 directory is not
// walked for 2^28 links, nor a FAT16 one for 2^16.
TEST_P(ChainWalk, EndsWithinTheClusterCount) {
    const WalkCase& c = GetParam();
    Geometry g = c.type == 16 ? geo(8000, 1, 32) : geo(4000, 1, c.walk == WalkCase::RunPastTheClusters ? 600 : 8);
    g.fat32 = c.type == 32;
    Volume vol(g, c.type);
    FatVolume v{};
    ASSERT_TRUE(Init_FAT(Volume::read, &vol, &v, 0));
    // The data clusters, no more than the FAT has entries for.
    const uint32_t clusters = std::min<uint32_t>((g.totalSectors - vol.dataStart) / g.sectorsPerCluster,
                                                 g.sectorsPerFat * (c.type == 32 ? 128 : 256) - 2);
    vol.readBudget = 1000000;  // ends a walk that would not end otherwise
    if (c.walk == WalkCase::FindInLoopingDirectory) {
        uint32_t dir = 2;
        if (c.type == 16) {  // a subdirectory of the fixed root
            dir = 40;
            vol.entry(vol.rootStart, 0, "SUB        ", FAT_ATTR_DIRECTORY, dir, 0);
            FAT_ChangeDir(&v, "sub");
            ASSERT_EQ(v.dirCluster, dir);
        }
        vol.setFat(dir, dir + 1);
        vol.setFat(dir + 1, dir);  // and back: a loop of two clusters
        const uint64_t before = vol.reads;
        EXPECT_EQ(FAT_FindFile(&v, n11("NOTHERE TXT")), FAT_NOT_FOUND);
        // Per cluster: its directory sector and the FAT sector of its next link.
        EXPECT_LE(vol.reads - before, 2u * clusters + 2);
    } else {
        // Every FAT entry links to the next, far past the volume's clusters.
        for (uint32_t k = 9; k < g.sectorsPerFat * 128 - 1; ++k) vol.setFat(k, k + 1);
        DWORD run = 0;
        const uint64_t before = vol.reads;
        EXPECT_EQ(v.pfnNextCluster(&v, 9, &run), 10u);
        EXPECT_LE(run, clusters);
        EXPECT_LE(vol.reads - before, 2u + clusters / 128);
    }
}
INSTANTIATE_TEST_SUITE_P(Walks, ChainWalk,
                         ::testing::Values(WalkCase{"fat32_root_directory_loop", WalkCase::FindInLoopingDirectory, 32},
                                           WalkCase{"fat16_subdirectory_loop", WalkCase::FindInLoopingDirectory, 16},
                                           WalkCase{"fat32_run_past_the_clusters", WalkCase::RunPastTheClusters, 32}),
                         qtest::CaseName());

TEST_F(FatFiles, SingleSectors) {
    vol.chain({500, 501}, fattest::pattern(1024, 9));
    vol.entry(vol.rootStart, 1, "KB      BIN", 0, 500, 1024);
    BYTE buf[512];
    EXPECT_EQ(FAT_ReadFileSector(&v, n11("KB      BIN"), buf, 0), 512u);
    EXPECT_EQ(buf[0], fattest::pattern(1024, 9)[0]);
    EXPECT_EQ(FAT_ReadFileSector(&v, n11("KB      BIN"), buf, 1), 512u);
    EXPECT_EQ(FAT_ReadFileSector(&v, n11("KB      BIN"), buf, 2), 0u);
    const uint64_t reads = vol.reads;
    EXPECT_EQ(FAT_ReadFileSector(&v, n11("KB      BIN"), buf, 3), 0u);
    EXPECT_EQ(vol.reads - reads, 1u);  // the directory sector only
    EXPECT_EQ(FAT_ReadFileSector(&v, n11("NONE    BIN"), buf, 0), 0u);
}

TEST_F(FatFiles, LoadFileStopsAtMaxLength) {
    vol.chain({600, 601, 602}, fattest::pattern(5000, 3));
    vol.entry(vol.rootStart, 2, "FIVEK   TXT", 0, 600, 5000);
    std::vector<uint8_t> dest(2000, 0xEE);
    const uint64_t sectors = vol.sectorsRead;
    ASSERT_TRUE(FAT_LoadFile(&v, n11("FIVEK   TXT"), dest.data(), 0, 1000));
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + 1000, fattest::pattern(5000, 3).begin()));
    EXPECT_EQ(dest[1000], 0xEE);
    EXPECT_EQ(vol.sectorsRead - sectors, 1u + 1u + 1u);  // directory, one whole sector, 488 of the next
    // The whole file, and more room than it needs.
    std::vector<uint8_t> all(8192, 0xEE);
    ASSERT_TRUE(FAT_LoadFile(&v, n11("FIVEK   TXT"), all.data(), 0, 8192));
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 5000, fattest::pattern(5000, 3).begin()));
    EXPECT_EQ(all[5000], 0xEE);
    // Skipping one cluster (4 sectors).
    std::vector<uint8_t> rest(5000, 0xEE);
    ASSERT_TRUE(FAT_LoadFile(&v, n11("FIVEK   TXT"), rest.data(), 4, 5000));
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 2952, fattest::pattern(5000, 3).begin() + 2048));
    EXPECT_FALSE(FAT_LoadFile(&v, n11("NOSUCH  TXT"), dest.data(), 0, 10));
    EXPECT_TRUE(kern::logHas("No such Filename: [NOSUCH  TXT]"));
}

TEST_F(FatFiles, RootScanPassesNeverUsedEntriesSubdirectoryStopsAtThem) {
    vol.entry(vol.rootStart, 5, "LATE    TXT", 0, 700, 10);  // entries 3 and 4 stay zero
    EXPECT_EQ(FAT_FindFile(&v, n11("LATE    TXT")), 700u);
    EXPECT_EQ(FAT_LastFileSize(), 10u);
    // A subdirectory at cluster 800 with an entry behind a zero one.
    vol.chain({800}, {});
    vol.entry(vol.rootStart, 6, "SUB        ", FAT_ATTR_DIRECTORY, 800, 0);
    const uint32_t sub = vol.clusterSector(800);
    vol.entry(sub, 0, ".          ", FAT_ATTR_DIRECTORY, 800, 0);
    vol.entry(sub, 1, "..         ", FAT_ATTR_DIRECTORY, 0, 0);
    vol.entry(sub, 2, "HERE    TXT", 0, 801, 3);
    vol.entry(sub, 4, "HIDDEN  TXT", 0, 802, 3);
    FAT_ChangeDir(&v, "/sub");
    EXPECT_EQ(v.dirDepth, 1u);
    EXPECT_EQ(v.dirCluster, 800u);
    EXPECT_EQ(FAT_FindFile(&v, n11("HERE    TXT")), 801u);
    EXPECT_EQ(FAT_FindFile(&v, n11("HIDDEN  TXT")), FAT_NOT_FOUND);
    FAT_ChangeDir(&v, "here.txt");  // a file: the directory stays
    EXPECT_EQ(v.dirCluster, 800u);
    FAT_ChangeDir(&v, "..");
    EXPECT_EQ(v.dirDepth, 0u);
    EXPECT_EQ(v.dirSector, v.rootDirSector);
    EXPECT_EQ(FAT_FindFile(&v, n11("BIG     DAT")), 100u);
}

TEST_F(FatFiles, UnreadableDirectorySectorIsReportedNotAHit) {
    vol.failSector = vol.rootStart + 1;
    EXPECT_EQ(FAT_FindFile(&v, n11("NOTHERE TXT")), FAT_NOT_FOUND);
    EXPECT_TRUE(FAT_LastScanFailed());
    vol.failSector = -1;
    EXPECT_EQ(FAT_FindFile(&v, n11("NOTHERE TXT")), FAT_NOT_FOUND);
    EXPECT_FALSE(FAT_LastScanFailed());
}

// A volume of 64 KB clusters whose runs pass 4 GB, mostly unbacked: the boot sector, FAT and
// directory sectors are stored, every other sector reads as a pattern of its number. The
// reader refuses (and notes) a read that would run past the end of the caller's buffer.
struct HugeVolume {
    std::vector<uint8_t> meta;  // sectors 0 .. meta.size() / 512 - 1
    const BYTE* destEnd = nullptr;
    bool overrun = false;

    static BYTE fill(DWORD s, DWORD i) { return BYTE(s * 7 + i); }
    uint8_t* sector(DWORD s) { return meta.data() + size_t(s) * 512; }
    static BOOL read(HANDLE h, DWORD s, BYTE* buf, DWORD count) {
        auto* v = static_cast<HugeVolume*>(h);
        if (v->destEnd && buf < v->destEnd && uint64_t(v->destEnd - buf) < uint64_t(count) * 512) {
            v->overrun = true;
            return FALSE;
        }
        for (DWORD k = 0; k < count; ++k, buf += 512) {
            if (size_t(s + k) * 512 < v->meta.size()) std::memcpy(buf, v->sector(s + k), 512);
            else
                for (DWORD i = 0; i < 512; ++i) buf[i] = fill(s + k, i);
        }
        return TRUE;
    }
    void boot(DWORD reserved, DWORD rootEntries, DWORD spf16, DWORD spf32, DWORD total) {
        uint8_t* b = sector(0);
        b[0] = 0xEB, b[2] = 0x90;
        Volume::put16(b + 11, 512);
        b[13] = 128;
        Volume::put16(b + 14, uint16_t(reserved));
        b[16] = 1;
        Volume::put16(b + 17, uint16_t(rootEntries));
        Volume::put16(b + 22, uint16_t(spf16));
        Volume::put32(b + 32, total);
        Volume::put32(b + 36, spf32);
        Volume::put32(b + 44, 2);
        b[510] = 0x55, b[511] = 0xAA;
    }
    std::vector<uint8_t> expected(DWORD dataStart, const std::vector<std::pair<DWORD, DWORD>>& runs, DWORD bytes) const {
        std::vector<uint8_t> out;
        for (auto [c, n] : runs)
            for (DWORD s = dataStart + (c - 2) * 128; out.size() < bytes && s < dataStart + (c - 2 + n) * 128; ++s)
                for (DWORD i = 0; i < 512 && out.size() < bytes; ++i) out.push_back(fill(s, i));
        return out;
    }
};

// FAT16 with 128 sectors per cluster: a chain that runs 65514..65525 and then loops back over
// 2..65525 reaches 2^32 bytes at the end of its second run; the load still stops at maxLength.
TEST(FatLongRuns, LoadFileStopsAtMaxLengthPastFourGigabytes) {
    HugeVolume hv;
    hv.meta.assign(258 * 512, 0);  // boot sector, 256 FAT sectors at 1, the root at 257
    hv.boot(1, 16, 256, 0, 258 + 65526 * 128);
    for (DWORD c = 2; c <= 65525; ++c) Volume::put16(hv.sector(1) + 2 * c, uint16_t(c == 65525 ? 2 : c + 1));
    uint8_t* e = hv.sector(257);
    std::memcpy(e, "LOOP    BIN", 11);
    Volume::put16(e + 26, 65514);
    Volume::put32(e + 28, 1u << 20);
    FatVolume v{};
    ASSERT_TRUE(Init_FAT(HugeVolume::read, &hv, &v, 0));
    ASSERT_EQ(v.fatType, 16u);
    std::vector<uint8_t> dest(1u << 20);
    hv.destEnd = dest.data() + dest.size();
    EXPECT_TRUE(FAT_LoadFile(&v, n11("LOOP    BIN"), dest.data(), 0, 1u << 20));
    EXPECT_FALSE(hv.overrun) << "read past the destination";
    EXPECT_EQ(dest, hv.expected(258, {{65514, 12}, {2, 4}}, 1u << 20));
}

// FAT32 with 128 sectors per cluster: a run of 65,536 clusters is 2^32 bytes; a range read
// that ends inside it reads only the sectors it needs.
TEST(FatLongRuns, ReadFileRangeEndsInsideAFourGigabyteRun) {
    HugeVolume hv;
    const DWORD fatSectors = 520, dataStart = 32 + fatSectors;
    hv.meta.assign(size_t(dataStart + 1) * 512, 0);  // and the root directory's first sector
    hv.boot(32, 0, 0, fatSectors, 0x0FFFFFFF);
    auto fat = [&](DWORD c, DWORD next) { Volume::put32(hv.sector(32) + 4 * c, next); };
    fat(2, 0x0FFFFFFF);  // the root directory
    fat(10, 100);
    for (DWORD c = 100; c < 100 + 65536; ++c) fat(c, c + 1 < 100 + 65536 ? c + 1 : 0x0FFFFFFF);
    uint8_t* e = hv.sector(dataStart);
    std::memcpy(e, "BIG     BIN", 11);
    Volume::put16(e + 26, 10);
    Volume::put32(e + 28, 1u << 20);
    FatVolume v{};
    ASSERT_TRUE(Init_FAT(HugeVolume::read, &hv, &v, 0));
    ASSERT_EQ(v.fatType, 32u);
    ASSERT_EQ(FAT_FindFile(&v, n11("BIG     BIN")), 10u);
    std::vector<uint8_t> dest(1u << 20);
    hv.destEnd = dest.data() + dest.size();
    EXPECT_TRUE(FAT_ReadFileRange(&v, 10, dest.data(), 0, 1u << 20));
    EXPECT_FALSE(hv.overrun) << "read past the destination";
    EXPECT_EQ(dest, hv.expected(dataStart, {{10, 1}, {100, 15}}, 1u << 20));
}

struct PathCase {
    const char* what;
    const char* path;
    DWORD max;
    std::string names;  // the bytes up to and including the final zero
};
class PathToNames : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathToNames, GivesBlankPaddedNames) {
    const auto& c = GetParam();
    std::vector<BYTE> out(11 * c.max + 1, 0xEE);
    FAT_PathToNames(c.path, out.data(), c.max);
    EXPECT_EQ(std::string(out.begin(), out.begin() + c.names.size()), c.names);
}
INSTANTIATE_TEST_SUITE_P(
    Paths, PathToNames,
    ::testing::Values(PathCase{"file_with_extension", "readme.txt", 1, std::string("README  TXT\0", 12)},
                      PathCase{"two_names", "a/b", 10, std::string("A          B          \0", 23)},
                      PathCase{"leading_slash", "/Dir/x.c", 10, std::string("DIR        X       C  \0", 23)},
                      PathCase{"dot_dot_ignores_the_rest", "../anything", 10, std::string("..         \0", 12)},
                      PathCase{"long_extension_cut", "a.html", 1, std::string("A       HTM\0", 12)},
                      PathCase{"dotless_keeps_11", "abcdefghijklm", 1, std::string("ABCDEFGHIJK\0", 12)},
                      PathCase{"stops_after_max", "a/b/c", 2, std::string("A          B          \0", 23)}),
    qtest::CaseName{});

}  // namespace
