// The flash stack on the simulated board's NAND as the loader leaves it (MBR, boot section,
// empty NandDisk): the registry passes through the kernel's slots, the switch and erase
// IOCTLs, the boot-partition library's MBR search, OEMFS's allocation and its failures, the
// loader configuration page, a power-cut sweep over a flush, and the volume read back by
// dosfstools and mtools.
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <random>

#include "common/image_test.h"
#include "fat_volume.h"
#include "stack_helpers.h"
#include "flash/bootpart.h"
#include "flash/fat.h"
#include "flash/oemfs.h"
#include "flash/regpersist.h"
#include "harness/loader_fat.h"
#include "oal/bsp_args.h"
#include "oal/cfgpage.h"
#include "oal_ioctl.h"
#include "sim/chips/nand_chip.h"

namespace {

using stacktest::expectFsckAccepts;
using stacktest::haveTool;
using stacktest::ioctl;
using stacktest::regflush;

sim::NandChip& chip() { return *sim::machine().part<sim::NandChip>(); }


// The kernel's two passes through the board's slots.
bool writePass(const std::vector<uint8_t>& data, DWORD chunk) {
    OEMGLOBAL* oem = kern::state().oem;
    std::vector<uint8_t> copy(data);
    bool ok = true;
    for (size_t at = 0; at < copy.size(); at += chunk) {
        const DWORD n = DWORD(std::min<size_t>(chunk, copy.size() - at));
        ok = oem->pfnWriteRegistry(at == 0 ? 1 : 0, copy.data() + at, n) && ok;
    }
    if (copy.empty()) ok = oem->pfnWriteRegistry(1, copy.data(), 0) && ok;
    else ok = oem->pfnWriteRegistry(0, copy.data(), 0) && ok;
    return ok;
}
std::vector<uint8_t> readPass(DWORD chunk, std::vector<DWORD>* counts = nullptr) {
    OEMGLOBAL* oem = kern::state().oem;
    std::vector<uint8_t> out, buf(chunk);
    for (DWORD flags = 1;; flags = 0) {
        const DWORD n = oem->pfnReadRegistry(flags, buf.data(), chunk);
        if (counts) counts->push_back(n);
        if (n == 0 || n == 0xFFFFFFFF) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

// Rewrites the boot volume's first block (boot sector, FAT, root directory) through the
// partition layer, as a damaged or differently formatted volume would hold it.
void editFirstBlock(const std::function<void(std::vector<uint8_t>&)>& edit) {
    HANDLE part = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    ASSERT_NE(part, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> block(0x20000);
    ASSERT_TRUE(BP_SetDataPointer(part, 0));
    ASSERT_TRUE(ReadData(part, block.data(), 0x20000));
    edit(block);
    ASSERT_TRUE(BP_SetDataPointer(part, 0));
    ASSERT_TRUE(BP_WriteData(part, block.data(), 0x20000));
}

class FlashStack : public qtest::Booted {};

TEST_F(FlashStack, RoundTripOf300000BytesIn4096ByteCalls) {
    EXPECT_EQ(regflush(0xE0000000), 0xE0000000u);
    const auto data = fattest::pattern(300000, 1);
    ASSERT_TRUE(writePass(data, 4096));
    EXPECT_TRUE(kern::logHas("WriteRegistryToOEM -- END -- (300000)"));
    std::vector<DWORD> counts;
    EXPECT_EQ(readPass(4096, &counts), data);
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[counts.size() - 2], 300000u % 4096u);
    EXPECT_EQ(counts.back(), 0u);
    // The chain: whole blocks from cluster 2 on.
    EXPECT_TRUE(kern::logHas("[WRITE] Cluster 2."));
    EXPECT_TRUE(kern::logHas("[WRITE] Cluster 130."));
    EXPECT_FALSE(kern::logHas("[oemfs] Out of storage"));
}

TEST_F(FlashStack, EraseThenReadGivesNothing) {
    regflush(0xE0000000);
    ASSERT_TRUE(writePass(fattest::pattern(5000, 2), 4096));
    EXPECT_TRUE(ioctl(IOCTL_HAL_REGERASE, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(kern::logHas("Erase Registry!!!!"));
    kern::clearLog();
    std::vector<DWORD> counts;
    EXPECT_TRUE(readPass(4096, &counts).empty());
    EXPECT_EQ(counts, (std::vector<DWORD>{0}));
    EXPECT_TRUE(kern::logHas("[oemfs] registry.dat does not exist"));
    // A write pass whose start call has no data removes the file as well.
    ASSERT_TRUE(writePass(fattest::pattern(100, 3), 4096));
    ASSERT_TRUE(writePass({}, 4096));
    EXPECT_TRUE(readPass(4096).empty());
}

struct SwitchCase {
    const char* what;
    DWORD cmd;
    DWORD answer;
    bool writes, reads;  // after the command: a write pass stores, a read pass delivers
    const char* line;
};
class FlushSwitch : public qtest::BootedWithParam<SwitchCase> {};

TEST_P(FlushSwitch, SetsReadingAndWriting) {
    const auto& c = GetParam();
    regflush(0xE0000000);
    ASSERT_TRUE(writePass(fattest::pattern(3000, 4), 1000));  // an image to find
    EXPECT_EQ(regflush(c.cmd), c.answer);
    if (c.line) {
        EXPECT_NE(kern::logText().find(c.line), std::string::npos) << c.line;
    }
    const auto fresh = fattest::pattern(2000, 5);
    EXPECT_TRUE(writePass(fresh, 1000)) << "a write pass with writing off stores nothing and says TRUE";
    std::vector<DWORD> counts;
    const auto got = readPass(1000, &counts);
    if (!c.reads) {
        EXPECT_EQ(counts, (std::vector<DWORD>{0xFFFFFFFF}));
        // (after the switch's own line, which ends "\n\r")
        EXPECT_NE(kern::logText().find("ReadRegistryFromOEM -- ignore read\r\n"), std::string::npos);
    } else {
        EXPECT_EQ(got, c.writes ? fresh : fattest::pattern(3000, 4));
    }
    // The switches re-install the two hooks.
    EXPECT_EQ(kern::state().oem->pfnReadRegistry, &ReadRegistryFromOEM);
    EXPECT_EQ(kern::state().oem->pfnWriteRegistry, &WriteRegistryToOEM);
}
INSTANTIATE_TEST_SUITE_P(
    Commands, FlushSwitch,
    ::testing::Values(SwitchCase{"both_on", 0xE0000000, 0xE0000000, true, true, "RegflushIoCtrl 0xe0000000"},
                      SwitchCase{"writing_off", 0xC0000000, 0xC0000000, false, true, nullptr},
                      SwitchCase{"both_off", 0x80000000, 0x80000000, false, false, nullptr},
                      SwitchCase{"status_query", 0, 0, true, true, nullptr},
                      SwitchCase{"refused", 5, 0xFFFFFFFF, true, true, "RegflushIoCtrl Error on 0x5"}),
    qtest::CaseName{});

TEST_F(FlashStack, FlushIoctlChecksItsBuffers) {
    DWORD in = 0, out = 7;
    EXPECT_FALSE(ioctl(IOCTL_HAL_REGFLUSH, &in, 2, &out, 4));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ioctl(IOCTL_HAL_REGFLUSH, &in, 4, nullptr, 4));
    EXPECT_EQ(out, 7u);
    // After start: reading on, writing off; the status word shows the last pass.
    EXPECT_EQ(RegFlushEnable, REGFLUSH_READ_ON);
    EXPECT_EQ(regflush(0), 0u);
}

// The kernel's own start-up: the stored image is read back at the next boot, the board's
// volatile key is not in it.
TEST_F(FlashStack, KernelFlushSurvivesAColdBoot) {
    regflush(0xE0000000);
    kern::regSetDword("Software\\Test", "Boots", 41);
    ASSERT_TRUE(kern::regFlush());
    ASSERT_TRUE(sim::coldBoot().completed);
    EXPECT_EQ(kern::state().regLoad, kern::RegLoad::Loaded);
    EXPECT_EQ(kern::regGetDword("Software\\Test", "Boots"), 41u);
    EXPECT_EQ(kern::regGetDword("System\\QRB\\Boot", "Bpp"), 16u);  // written again by this boot
}

// A data call that cannot place its bytes fails, and the end of that pass commits nothing:
// the directory still names the previous file (whose clusters the allocation had to reuse
// once the volume ran short).
TEST_F(FlashStack, OutOfStorageFailsThePassAndCommitsNothing) {
    regflush(0xE0000000);
    const auto old = fattest::pattern(10000, 6);
    ASSERT_TRUE(writePass(old, 4096));
    const auto huge = fattest::pattern(17u << 20, 7);  // more than the 16 MB volume
    EXPECT_FALSE(writePass(huge, 1u << 20));
    EXPECT_TRUE(kern::logHas("[oemfs] Out of storage"));
    EXPECT_TRUE(kern::logHas("WriteRegistryToOEM: write error"));
    EXPECT_EQ(regflush(0) & 0x40, 0u) << "the end call is a write call of its own";
    ASSERT_NE(MyCreateFile("registry.dat", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FAT_LastFileSize(), 10000u);
}

// A data block that cannot be written fails the pass; the previous image was never touched.
TEST_F(FlashStack, FailedDataWriteKeepsTheOldImage) {
    qtest::expectGuestErrors();
    regflush(0xE0000000);
    const auto old = fattest::pattern(10000, 6);
    ASSERT_TRUE(writePass(old, 4096));  // clusters 2-6: the boot section's second block (flash block 9)
    chip().failProgram(10 * 64, sim::NandChip::kAlways);
    EXPECT_FALSE(writePass(fattest::pattern(20000, 7), 4096));
    chip().failProgram(10 * 64, 0);
    EXPECT_EQ(readPass(4096), old);
}

// A read call without the start flag that arrives in the middle of a write pass has no read
// pass to serve: it delivers nothing and leaves the write pass to finish (closing the write
// handle would commit half an image).
TEST_F(FlashStack, ReadCallInsideAWritePassLeavesThePassAlone) {
    regflush(0xE0000000);
    ASSERT_TRUE(writePass(fattest::pattern(3000, 14), 4096));
    OEMGLOBAL* oem = kern::state().oem;
    auto fresh = fattest::pattern(300000, 15);
    std::vector<uint8_t> buf(4096);
    bool ok = true;
    for (size_t at = 0; at < fresh.size(); at += 4096) {
        const DWORD n = DWORD(std::min<size_t>(4096, fresh.size() - at));
        ok = oem->pfnWriteRegistry(at == 0 ? 1 : 0, fresh.data() + at, n) && ok;
        if (at == 40 * 4096) {
            EXPECT_EQ(oem->pfnReadRegistry(0, buf.data(), 4096), 0u);
            EXPECT_TRUE(kern::logHas("ReadRegistryFromOEM: INVALID_HANDLE_VALUE"));
        }
    }
    EXPECT_TRUE(ok);
    EXPECT_TRUE(oem->pfnWriteRegistry(0, fresh.data(), 0));
    EXPECT_EQ(readPass(4096), fresh);
}

// Whole free blocks give out: the second, first-fit pass places the data in the holes.
TEST_F(FlashStack, FragmentedVolumeUsesTheSecondPass) {
    regflush(0xE0000000);
    // Mark the first cluster of every aligned group used, as small files would.
    ASSERT_NE(MyCreateFile("x.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    editFirstBlock([&](std::vector<uint8_t>& block) {
        for (uint32_t c = 2; c < 8128; c += 64) block[2048 + 2 * c] = 0xFF, block[2048 + 2 * c + 1] = 0xFF;
    });
    kern::clearLog();
    const auto data = fattest::pattern(200000, 8);
    ASSERT_TRUE(writePass(data, 4096));
    EXPECT_FALSE(kern::logHas("[WRITE] Cluster 2."));
    EXPECT_TRUE(kern::logHas("[WRITE] Cluster 3!"));  // a run of 63 after the used cluster 2
    EXPECT_TRUE(kern::logHas("[WRITE] Cluster 67!"));
    EXPECT_EQ(readPass(4096), data);
}

struct PlacementCase {
    const char* what;
    bool lastBlockUsed;      // cluster 8066, the first of the last flash block, used too
    const char* firstWrite;  // where the new chain goes
};
class NoWholeFreeBlock : public qtest::BootedWithParam<PlacementCase> {};

// No whole free flash block below the last one: every block holds another file's cluster, and
// REGISTRY.DAT lies in cluster 3. The new chain goes to the last block, which nothing else
// uses, before any block of other files, and never into the old file's block (the rewrite of
// that block, cut by a power loss, would lose the old file before the commit).
TEST_P(NoWholeFreeBlock, NewChainKeepsOutOfTheOldFilesBlock) {
    const PlacementCase& c = GetParam();
    regflush(0xE0000000);
    ASSERT_NE(MyCreateFile("x.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    const auto old = fattest::pattern(2000, 28);
    editFirstBlock([&](std::vector<uint8_t>& block) {
        auto fat = [&](uint32_t cl, uint16_t v) { block[2048 + 2 * cl] = uint8_t(v), block[2048 + 2 * cl + 1] = uint8_t(v >> 8); };
        for (uint32_t cl = 2; cl < 8128; cl += 64)
            if (cl != 8066 || c.lastBlockUsed) fat(cl, 0xFFFF);
        fat(3, 0xFFFF);
        uint8_t* e = &block[0x1F800];
        std::memcpy(e, "REGISTRYDAT", 11);
        e[26] = 3, e[28] = uint8_t(old.size()), e[29] = uint8_t(old.size() >> 8);
    });
    // The old file's data in its cluster (partition byte 0x20000 + 2048), written whole.
    HANDLE part = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    std::vector<uint8_t> first(0x20000, 0x00);
    std::copy(old.begin(), old.end(), first.begin() + 2048);
    ASSERT_TRUE(BP_SetDataPointer(part, 0x20000));
    ASSERT_TRUE(BP_WriteData(part, first.data(), 0x20000));
    ASSERT_EQ(readPass(4096), old);
    const uint64_t erasesOfItsBlock = chip().counters.erases;
    const std::vector<uint8_t> itsPage = chip().page(9 * 64 + 1);
    kern::clearLog();
    const auto data = fattest::pattern(20000, 29);
    ASSERT_TRUE(writePass(data, 4096));
    EXPECT_TRUE(kern::logHas(c.firstWrite)) << c.firstWrite;
    for (uint32_t cl = 3; cl < 66; ++cl) {
        EXPECT_FALSE(kern::logHas("[WRITE] Cluster " + std::to_string(cl) + "!")) << "cluster " << cl << ", the old file's block";
    }
    EXPECT_EQ(chip().page(9 * 64 + 1), itsPage) << "the old file's block was rewritten";
    EXPECT_EQ(chip().counters.erases - erasesOfItsBlock, 2u) << "one data block and the commit";
    EXPECT_EQ(readPass(4096), data);
}
INSTANTIATE_TEST_SUITE_P(Volumes, NoWholeFreeBlock,
                         ::testing::Values(PlacementCase{"last_block_free", false, "[WRITE] Cluster 8066!"},
                                           PlacementCase{"every_block_used", true, "[WRITE] Cluster 67!"}),
                         qtest::CaseName{});

// The stored file's chain links into a cluster its FAT marks free (a damaged FAT): the new
// chain may take that cluster, and the commit, freeing the old chain, must not free on
// through the new one.
TEST_F(FlashStack, OldChainEndingInAFreeClusterLeavesTheNewChainWhole) {
    regflush(0xE0000000);
    ASSERT_NE(MyCreateFile("x.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    editFirstBlock([&](std::vector<uint8_t>& block) {
        auto fat = [&](uint32_t c, uint16_t v) { block[2048 + 2 * c] = uint8_t(v), block[2048 + 2 * c + 1] = uint8_t(v >> 8); };
        for (uint32_t c = 2; c < 8128; c += 64) fat(c, 0xFFFF);  // no whole free block: first fit from cluster 3
        fat(3, 70);                                               // REGISTRYDAT: 3 -> 70, but 70 is marked free
        uint8_t* e = &block[0x1F800];
        std::memcpy(e, "REGISTRYDAT", 11);
        e[26] = 3, e[28] = 0xA0, e[29] = 0x0F;  // cluster 3, 4000 bytes
    });
    const auto data = fattest::pattern(200000, 13);
    ASSERT_TRUE(writePass(data, 4096));
    EXPECT_TRUE(kern::logHas("[WRITE] Cluster 67!"));  // the new chain took 67-129, the cluster with them
    EXPECT_EQ(readPass(4096), data);
}

struct ChainCase {
    const char* what;
    uint32_t cluster, link;  // FAT[cluster] = link in the stored file's chain 2 .. 148
};
class BrokenChain : public qtest::BootedWithParam<ChainCase> {};

// A registry.dat whose chain loops, ends before its size, or leaves the volume's clusters is
// no stored image: the read pass ends at once with a log line, and the kernel starts from its
// default registry, instead of walking the chain again for every chunk.
TEST_P(BrokenChain, IsNoStoredImage) {
    const ChainCase& c = GetParam();
    regflush(0xE0000000);
    ASSERT_TRUE(writePass(fattest::pattern(300000, 30), 4096));  // clusters 2 .. 148, one run
    ASSERT_NE(MyCreateFile("x.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    editFirstBlock([&](std::vector<uint8_t>& block) {
        block[2048 + 2 * c.cluster] = uint8_t(c.link), block[2048 + 2 * c.cluster + 1] = uint8_t(c.link >> 8);
    });
    kern::clearLog();
    std::vector<DWORD> counts;
    EXPECT_TRUE(readPass(4096, &counts).empty());
    EXPECT_EQ(counts, (std::vector<DWORD>{0}));
    EXPECT_TRUE(kern::logHas("[oemfs] registry.dat: its cluster chain does not hold the file"));
    EXPECT_TRUE(kern::logHas("ReadRegistryFromOEM: INVALID_HANDLE_VALUE"));
    ASSERT_TRUE(sim::coldBoot().completed);
    EXPECT_EQ(kern::state().regLoad, kern::RegLoad::NoImage);
}
INSTANTIATE_TEST_SUITE_P(Chains, BrokenChain,
                         ::testing::Values(ChainCase{"loops_back_to_its_start", 148, 2},
                                           ChainCase{"loops_inside", 120, 100},
                                           ChainCase{"ends_before_its_size", 100, 0xFFFF},
                                           ChainCase{"leaves_the_volume", 100, 8200}),
                         qtest::CaseName{});

// ---- boot partitions ---------------------------------------------------------------------

TEST(BootPartitions, OpenBeforeInitIsRefusedWithALogLine) {
    EXPECT_EQ(OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_NE(kern::logText().find("DEBUGCHK failed in file bootpart"), std::string::npos);
}

// The MBR moved to block 9; block 7 has gone bad and block 8's first page cannot be read:
// the search passes both.
TEST_F(FlashStack, MbrSearchPassesABadAndAnUnreadableBlock) {
    const uint32_t ppb = 64;
    chip().pokePage(9 * ppb, chip().page(7 * ppb), chip().ecc(7 * ppb));
    std::vector<uint8_t> work(OEMFS_WORK_BYTES);
    ASSERT_TRUE(BP_Init(work.data(), OEMFS_WORK_BYTES, u"test", nullptr, nullptr));
    ASSERT_TRUE(FMD_SetBlockStatus(7, BLOCK_STATUS_BAD));
    chip().uncorrectableReads(8 * ppb, sim::NandChip::kAlways);
    kern::clearLog();
    EXPECT_NE(OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(kern::logHas("IsValidMBR: MBR sector = 0x240 (valid MBR)"));
}

// No block holds the MBR any more and the last block's first page cannot be read: what the
// failed read left in the search's buffer never becomes the MBR image an open handle reads.
TEST_F(FlashStack, FailedLastReadOfTheMbrSearchStaysOutOfTheImage) {
    qtest::expectGuestErrors();
    std::vector<uint8_t> work(OEMFS_WORK_BYTES);
    ASSERT_TRUE(BP_Init(work.data(), OEMFS_WORK_BYTES, u"test", nullptr, nullptr));
    HANDLE h = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FlashInfo info{};
    ASSERT_TRUE(FMD_GetInfo(&info));
    const uint32_t ppb = 64, last = info.dwNumBlocks - 1;
    std::vector<uint8_t> zeros(chip().pageBytes(), 0xFF);
    std::fill(zeros.begin(), zeros.begin() + 2048, 0x00);
    chip().pokePage(7 * ppb, zeros, sim::PageEcc::Valid);  // the MBR is gone
    std::vector<uint8_t> other = zeros;
    other[446 + 4] = 0x42;
    chip().pokePage(last * ppb, other, sim::PageEcc::Valid);  // a table-like page that will not read
    chip().uncorrectableReads(last * ppb, sim::NandChip::kAlways);
    kern::clearLog();
    EXPECT_EQ(OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(kern::logHas("IsValidMBR: MBR sector = 0x1c0 (invalid MBR)"));
    EXPECT_NE(BP_GetPartInfo(h)->partType, 0x42);
}

TEST_F(FlashStack, PartitionEdges) {
    std::vector<uint8_t> work(OEMFS_WORK_BYTES);
    EXPECT_FALSE(BP_Init(work.data(), 133631, u"t", nullptr, nullptr));
    EXPECT_TRUE(kern::logHas("BP_Init Fails buffer size = 209ff < required = 20a00!!!"));
    ASSERT_TRUE(BP_Init(work.data(), 133632, u"t", nullptr, nullptr));
    HANDLE h = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_CREATE_NEW),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_ALWAYS), h);
    EXPECT_EQ(OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, FALSE, PART_OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    const DWORD bytes = PartCount(BP_GetPartInfo(h)) * 2048;
    BYTE b[2];
    EXPECT_FALSE(BP_SetDataPointer(h, bytes));
    ASSERT_TRUE(BP_SetDataPointer(h, bytes - 1));
    EXPECT_TRUE(ReadData(h, b, 1));
    ASSERT_TRUE(BP_SetDataPointer(h, bytes - 1));
    EXPECT_FALSE(ReadData(h, b, 2));
    EXPECT_TRUE(kern::logHas("ReadData: trying to read past end of partition."));
    // A write across a block boundary keeps the bytes around it.
    std::vector<uint8_t> before(8192), after(8192);
    ASSERT_TRUE(BP_SetDataPointer(h, 0x20000 - 4096));
    ASSERT_TRUE(ReadData(h, before.data(), 8192));
    const auto patch = fattest::pattern(3000, 9);
    ASSERT_TRUE(BP_SetDataPointer(h, 0x20000 - 1000));
    ASSERT_TRUE(BP_WriteData(h, const_cast<BYTE*>(patch.data()), 3000));
    std::copy(patch.begin(), patch.end(), before.begin() + 3096);
    ASSERT_TRUE(BP_SetDataPointer(h, 0x20000 - 4096));
    ASSERT_TRUE(ReadData(h, after.data(), 8192));
    EXPECT_EQ(after, before);
}

// ---- OEMFS failures ------------------------------------------------------------------------

TEST_F(FlashStack, VolumeOfAnotherLayoutIsRefused) {
    ASSERT_NE(MyCreateFile("x.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    editFirstBlock([&](std::vector<uint8_t>& block) {
        block[13] = 8;  // 8 sectors per cluster
    });
    EXPECT_EQ(MyCreateFile("registry.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(kern::logHas("[oemfs] Unsupported volume layout"));
}

struct LayoutCase {
    const char* what;
    uint32_t offset;  // in the boot sector
    uint8_t value;
};
class OtherLayout : public qtest::BootedWithParam<LayoutCase> {};

// Each field the commit's fixed offsets depend on, changed alone, makes the volume one OEMFS
// refuses to write (and to read).
TEST_P(OtherLayout, IsRefused) {
    ASSERT_NE(MyCreateFile("x.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    editFirstBlock([&](std::vector<uint8_t>& block) {
        block[GetParam().offset] = GetParam().value;
    });
    const uint64_t programs = chip().counters.programs;
    EXPECT_EQ(MyCreateFile("registry.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(MyCreateFile("registry.dat", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(qtest::logCount("[oemfs] Unsupported volume layout"), 2);
    EXPECT_EQ(chip().counters.programs, programs);
}
INSTANTIATE_TEST_SUITE_P(Fields, OtherLayout,
                         ::testing::Values(LayoutCase{"fat_at_sector_8", 14, 8}, LayoutCase{"root_of_128_entries", 17, 128},
                                           LayoutCase{"two_fats", 16, 2}, LayoutCase{"fat_of_200_sectors", 22, 200}),
                         qtest::CaseName{});

TEST_F(FlashStack, BothAccessBitsAreRefusedAndNothingChanges) {
    const uint64_t programs = chip().counters.programs, erases = chip().counters.erases;
    EXPECT_EQ(MyCreateFile("registry.dat", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(kern::logHas("[oemfs] READ and WRITE access at the same time not allowed!!"));
    EXPECT_EQ(chip().counters.programs, programs);
    EXPECT_EQ(chip().counters.erases, erases);
}

// The partition reader of the FAT core reports a failed move or read instead of handing on
// what the buffer held; a count of 0 sectors reads nothing and succeeds.
TEST_F(FlashStack, PartitionReaderReportsFailures) {
    qtest::expectGuestErrors();
    std::vector<uint8_t> work(OEMFS_WORK_BYTES);
    ASSERT_TRUE(BP_Init(work.data(), OEMFS_WORK_BYTES, u"t", nullptr, nullptr));
    HANDLE h = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<BYTE> buf(1024);
    EXPECT_TRUE(FAT_ReadPartitionSectors(h, 0, buf.data(), 1));
    EXPECT_EQ(buf[510], 0x55);
    EXPECT_TRUE(FAT_ReadPartitionSectors(h, 0, buf.data(), 0));
    EXPECT_FALSE(FAT_ReadPartitionSectors(h, PartCount(BP_GetPartInfo(h)) * 4, buf.data(), 1));
    EXPECT_TRUE(kern::logHas("[oemfs] Could not set DataPointer"));
    buf[510] = 0;
    EXPECT_FALSE(FAT_ReadPartitionSectors(h, 0x800000, buf.data(), 1)) << "sector 2^23 is byte 2^32, not byte 0";
    EXPECT_EQ(buf[510], 0);
    chip().uncorrectableReads(8 * 64 + 1, sim::NandChip::kAlways);  // partition sectors 4-7
    EXPECT_FALSE(FAT_ReadPartitionSectors(h, 3, buf.data(), 2));
    EXPECT_TRUE(kern::logHas("[oemfs] Could not read data"));
}

// A FAT that cannot be read at a write open fails the open; nothing is written and the
// stored file stays.
TEST_F(FlashStack, UnreadableFatFailsTheWriteOpen) {
    qtest::expectGuestErrors();
    regflush(0xE0000000);
    const auto old = fattest::pattern(3000, 17);
    ASSERT_TRUE(writePass(old, 4096));
    chip().uncorrectableReads(8 * 64 + 10, sim::NandChip::kAlways);  // FAT sectors 40-43
    const uint64_t programs = chip().counters.programs;
    EXPECT_FALSE(writePass(fattest::pattern(5000, 18), 4096));
    EXPECT_TRUE(kern::logHas("[oemfs] Could not read the FAT"));
    EXPECT_EQ(chip().counters.programs, programs);
    chip().uncorrectableReads(8 * 64 + 10, 0);
    EXPECT_EQ(readPass(4096), old);
}

// The commit reads the volume's first block again; when that fails nothing is committed.
TEST_F(FlashStack, UnreadableFirstBlockAtCloseCommitsNothing) {
    qtest::expectGuestErrors();
    regflush(0xE0000000);
    const auto old = fattest::pattern(3000, 19);
    ASSERT_TRUE(writePass(old, 4096));
    HANDLE h = MyCreateFile("registry.dat", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto fresh = fattest::pattern(5000, 20);
    DWORD n = 0;
    ASSERT_TRUE(MyWriteFile(h, fresh.data(), DWORD(fresh.size()), &n));
    const std::vector<uint8_t> before = chip().page(8 * 64 + 63);  // the root directory
    chip().uncorrectableReads(8 * 64 + 40, sim::NandChip::kAlways);
    kern::clearLog();
    EXPECT_FALSE(MyCloseFile(h));
    EXPECT_TRUE(kern::logHas("[oemfs] Could not read the volume's first block"));
    EXPECT_FALSE(kern::logHas("About to write"));
    EXPECT_EQ(chip().page(8 * 64 + 63), before);
    chip().uncorrectableReads(8 * 64 + 40, 0);
    EXPECT_EQ(readPass(4096), old);
}

// A new file and a root directory with no free entry: the commit fails rather than keep the
// file's clusters without a name.
TEST_F(FlashStack, FullRootDirectoryFailsTheCommit) {
    regflush(0xE0000000);
    ASSERT_NE(MyCreateFile("x.dat", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    editFirstBlock([&](std::vector<uint8_t>& block) {
        for (int i = 0; i < 64; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "F%02d     DAT", i);
            std::memcpy(&block[0x1F800 + 32 * i], name, 11);
        }
    });
    const std::vector<uint8_t> fat = chip().page(8 * 64 + 1);
    EXPECT_FALSE(writePass(fattest::pattern(3000, 21), 4096));
    EXPECT_TRUE(kern::logHas("[oemfs] Root directory full"));
    EXPECT_EQ(chip().page(8 * 64 + 1), fat) << "the FAT on flash is unchanged";
}

// A chunk that cannot be read ends the read pass with 0: the kernel gets the bytes read
// before it and none of the chunk buffer's stale ones.
TEST_F(FlashStack, UnreadableChunkEndsTheReadPass) {
    qtest::expectGuestErrors();
    regflush(0xE0000000);
    const auto data = fattest::pattern(300000, 22);
    ASSERT_TRUE(writePass(data, 4096));
    chip().uncorrectableReads(10 * 64 + 5, sim::NandChip::kAlways);  // the second chunk, clusters 66-129
    const auto got = readPass(4096);
    EXPECT_TRUE(kern::logHas("ReadRegistryFromOEM: read error"));
    EXPECT_TRUE(kern::logHas("ReadRegistryFromOEM -- END -- (131072)"));
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 131072));
}

// A failed program of the commit block: the close says so, and the pass fails at its end.
TEST_F(FlashStack, FailedCommitWriteFailsTheFlush) {
    qtest::expectGuestErrors();
    regflush(0xE0000000);
    const auto old = fattest::pattern(1000, 10);
    ASSERT_TRUE(writePass(old, 4096));
    // The partition's first block is the block after the MBR's (block 8); every program fails.
    chip().failProgram(8 * 64 + 5, sim::NandChip::kAlways);
    EXPECT_FALSE(writePass(fattest::pattern(1000, 11), 4096));
    EXPECT_TRUE(kern::logHas("WriteRegistryToOEM: commit failed"));
}

struct OverlapCase {
    const char* what;
    bool (*call)(DWORD* error);  // the overlapping call; true when it answered as refused
    DWORD error;                 // the error it sets (0: none to check)
    const char* line;
};
class OverlappingCall : public qtest::BootedWithParam<OverlapCase> {};

// The flash stack is one user at a time: a call arriving while a write pass is in the flash
// (here from inside the chip's program) is refused and logged, and the pass goes on.
TEST_P(OverlappingCall, IsRefused) {
    const auto& c = GetParam();
    regflush(0xE0000000);
    bool asked = false, refused = false;
    DWORD error = 0;
    auto cut = chip().cutNow;
    chip().cutNow = [&] {
        if (!asked) {
            asked = true;
            refused = c.call(&error);
        }
        return cut ? cut() : false;
    };
    ASSERT_TRUE(writePass(fattest::pattern(3000, 12), 4096));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(refused);  // the call did not run, and it says so
    if (c.error) {
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(kern::logHas(c.line)) << c.line;
    chip().cutNow = cut;
    EXPECT_EQ(readPass(4096), fattest::pattern(3000, 12));
}
INSTANTIATE_TEST_SUITE_P(
    Users, OverlappingCall,
    ::testing::Values(
        OverlapCase{"erase_ioctl",
                    [](DWORD* e) {
                        const BOOL ok = ioctl(IOCTL_HAL_REGERASE, nullptr, 0, nullptr, 0);
                        *e = kern::state().lastError;
                        return !ok;
                    },
                    170, "Flash busy: registry erase refused while registry write runs"},
        OverlapCase{"update_mode_ioctl",
                    [](DWORD* e) {
                        DWORD v = 1;
                        const BOOL ok = ioctl(IOCTL_HAL_UPDATE_MODE, &v, 4, nullptr, 0);
                        *e = kern::state().lastError;
                        return !ok && bspArgs()->updateMode == 1;  // the request still reached BSP_ARGS
                    },
                    170, "Flash busy: update mode refused while registry write runs"},
        OverlapCase{"read_pass",
                    [](DWORD*) {
                        std::vector<uint8_t> buf(4096);
                        return kern::state().oem->pfnReadRegistry(1, buf.data(), 4096) == 0;
                    },
                    0, "Flash busy: registry read refused while registry write runs"}),
    qtest::CaseName{});

// An erase whose commit cannot be written fails its IOCTL. The failed erases of the volume's
// first block left its pages partly erased, as a chip does: no image can be read after it.
TEST_F(FlashStack, EraseThatCannotCommitIsReported) {
    qtest::expectGuestErrors();
    regflush(0xE0000000);
    const auto old = fattest::pattern(3000, 16);
    ASSERT_TRUE(writePass(old, 4096));
    chip().failErase(8, sim::NandChip::kAlways);  // the volume's first block
    EXPECT_FALSE(ioctl(IOCTL_HAL_REGERASE, nullptr, 0, nullptr, 0));
    EXPECT_EQ(kern::state().lastError, 29u);
    chip().failErase(8, 0);
    EXPECT_EQ(chip().ecc(8 * 64 + 63), sim::PageEcc::Broken);
    EXPECT_TRUE(readPass(4096).empty());
    // The next flush finds the block unreadable and formats it again.
    const auto fresh = fattest::pattern(2000, 27);
    ASSERT_TRUE(writePass(fresh, 4096));
    EXPECT_TRUE(kern::logHas("[oemfs] The volume's first block is blank or unreadable: formatting BootSection: 32768 sectors"));
    EXPECT_EQ(readPass(4096), fresh);
}

struct UnreadableCase {
    const char* what;
    uint32_t row;  // the page of the volume's first block (flash block 8) that will not read
    const char* line;
};
class EraseOfAnUnreadableVolume : public qtest::BootedWithParam<UnreadableCase> {};

// An erase that cannot read the FAT or the directory has not removed the file: the IOCTL
// fails with 29, and the image is there once the page reads again.
TEST_P(EraseOfAnUnreadableVolume, FailsAndKeepsTheFile) {
    const UnreadableCase& c = GetParam();
    qtest::expectGuestErrors();
    regflush(0xE0000000);
    const auto old = fattest::pattern(3000, 24);
    ASSERT_TRUE(writePass(old, 4096));
    chip().uncorrectableReads(c.row, sim::NandChip::kAlways);
    kern::clearLog();
    EXPECT_FALSE(ioctl(IOCTL_HAL_REGERASE, nullptr, 0, nullptr, 0));
    EXPECT_EQ(kern::state().lastError, 29u);
    EXPECT_TRUE(kern::logHas(c.line)) << c.line;
    chip().uncorrectableReads(c.row, 0);
    EXPECT_EQ(readPass(4096), old);
}
INSTANTIATE_TEST_SUITE_P(Pages, EraseOfAnUnreadableVolume,
                         ::testing::Values(UnreadableCase{"fat", 8 * 64 + 10, "[oemfs] Could not read the FAT"},
                                           UnreadableCase{"directory", 8 * 64 + 63, "[oemfs] Could not read the directory"}),
                         qtest::CaseName{});

// ---- loader configuration page -------------------------------------------------------------

TEST_F(FlashStack, UpdateModeReachesArgsAndTheConfigurationPage) {
    const std::vector<uint8_t> before = chip().page(6 * 64);
    DWORD v = 1;
    ASSERT_TRUE(ioctl(IOCTL_HAL_UPDATE_MODE, &v, 4, nullptr, 0));
    EXPECT_EQ(bspArgs()->updateMode, 1u);
    EXPECT_TRUE(kern::logHas("Set EBOOT Flag to 1"));
    std::vector<uint8_t> after = chip().page(6 * 64);
    EXPECT_EQ(after[0x70], 1);
    after[0x70] = before[0x70];
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 2048, before.begin()));
    EXPECT_FALSE(chip().programmed(6 * 64 + 2) && chip().page(6 * 64 + 2)[0] != 0xFF);
    EXPECT_FALSE(ioctl(IOCTL_HAL_UPDATE_MODE, &v, 8, nullptr, 0));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
}

TEST_F(FlashStack, UpdateModeEraseRetriesAndFailedWritesAreReported) {
    chip().failErase(6, 2);
    DWORD v = 2;
    EXPECT_TRUE(ioctl(IOCTL_HAL_UPDATE_MODE, &v, 4, nullptr, 0));
    EXPECT_EQ(chip().page(6 * 64)[0x70], 2);
    qtest::expectGuestErrors();
    chip().failProgram(6 * 64 + 1, sim::NandChip::kAlways);
    v = 3;
    EXPECT_FALSE(ioctl(IOCTL_HAL_UPDATE_MODE, &v, 4, nullptr, 0));
    EXPECT_EQ(kern::state().lastError, 29u);
    EXPECT_TRUE(kern::logHas("FMD_WriteSector failure at sector 385"));
    EXPECT_EQ(bspArgs()->updateMode, 3u);  // the request still reached BSP_ARGS
}

TEST_F(FlashStack, ErasedConfigurationPageIsLeftAlone) {
    ASSERT_TRUE(FMD_Init(u"t", nullptr, nullptr));
    ASSERT_TRUE(FMD_EraseBlock(6));
    DWORD v = 1;
    EXPECT_TRUE(ioctl(IOCTL_HAL_UPDATE_MODE, &v, 4, nullptr, 0));
    EXPECT_TRUE(kern::logHas("Invalid EBoot Cfg number"));
    EXPECT_TRUE(kern::logHas("Set EBOOT Flag to 1"));
    EXPECT_FALSE(chip().programmed(6 * 64));
}

// ---- power-cut sweep -----------------------------------------------------------------------

enum class Seen { Old, New, Neither };

// For every flash program and erase of a flush, the power goes there; the next boot reads
// the old image, the new one, or (only while the volume's first block is rewritten) neither.
TEST(PowerCutSweep, FlushIsOldOrNewExceptDuringTheCommit) {
    // The old image is stored once; every round starts from that chip, boots (reading it) and
    // sets the new values.
    qtest::bootDefault();
    regflush(0xE0000000);
    kern::regSetDword("Software\\Test", "Gen", 1);
    kern::regSet("Software\\Test", "Blob", 3, fattest::pattern(20000, 1));
    ASSERT_TRUE(kern::regFlush());
    const auto prepared = chip().contents();
    auto setUp = [&] {
        ASSERT_TRUE(stacktest::coldBootCarrying(*prepared).completed);
        ASSERT_EQ(kern::regGetDword("Software\\Test", "Gen"), 1u);
        regflush(0xE0000000);
        kern::regSetDword("Software\\Test", "Gen", 2);
        kern::regSet("Software\\Test", "Blob", 3, fattest::pattern(150000, 2));  // two data blocks
    };
    setUp();
    const uint64_t start = sim::machine().powerCut.operations;
    ASSERT_TRUE(kern::regFlush());
    const uint64_t ops = sim::machine().powerCut.operations - start;
    ASSERT_GT(ops, 130u);
    std::map<Seen, unsigned> seen;
    for (uint64_t n = 1; n <= ops; ++n) {
        setUp();
        kern::clearLog();
        sim::machine().powerCut.arm(n);
        bool cut = false;
        try {
            kern::regFlush();
        } catch (const sim::Stop& s) {
            cut = s.kind == sim::Stop::Kind::PowerCut;
        }
        ASSERT_TRUE(cut) << "operation " << n;
        const bool inCommit = kern::logHas("About to write") && !kern::logHas("write done");
        sim::machine().powerLoss();
        ASSERT_TRUE(sim::coldBoot().completed) << "operation " << n;
        Seen s = Seen::Neither;
        const auto gen = kern::regGetDword("Software\\Test", "Gen");
        const auto blob = kern::regGet("Software\\Test", "Blob");
        if (kern::state().regLoad == kern::RegLoad::Loaded && gen && blob) {
            if (*gen == 1 && blob->data == fattest::pattern(20000, 1)) s = Seen::Old;
            else if (*gen == 2 && blob->data == fattest::pattern(150000, 2)) s = Seen::New;
            else FAIL() << "a mix of the two images after a cut at operation " << n;
        }
        ++seen[s];
        if (s == Seen::Neither) {
            EXPECT_TRUE(inCommit) << "neither image after a cut at operation " << n;
        }
    }
    EXPECT_GT(seen[Seen::Old], 0u);
    std::printf("power-cut sweep over %llu operations: old %u, new %u, neither %u\n",
                static_cast<unsigned long long>(ops), seen[Seen::Old], seen[Seen::New], seen[Seen::Neither]);
}

// ---- the volume read by tools of their own ---------------------------------------------------

// The loader's own read-back of the boot volume follows the same usable blocks as the
// image: a block the driver marked bad inside the boot section is skipped by both.
TEST_F(FlashStack, VolumeReadBackSkipsABlockMarkedBad) {
    std::vector<uint8_t> work(OEMFS_WORK_BYTES);
    ASSERT_TRUE(BP_Init(work.data(), OEMFS_WORK_BYTES, u"t", nullptr, nullptr));
    HANDLE h = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(FMD_SetBlockStatus(100, BLOCK_STATUS_BAD));
    auto marked = fattest::pattern(0x20000, 23);
    ASSERT_TRUE(BP_SetDataPointer(h, 95 * 0x20000));  // logical block 96: flash block 104 now
    ASSERT_TRUE(BP_WriteData(h, marked.data(), 0x20000));
    const DWORD bytes = PartCount(BP_GetPartInfo(h)) * 2048;
    std::vector<uint8_t> image(bytes);
    ASSERT_TRUE(BP_SetDataPointer(h, 0));
    ASSERT_TRUE(ReadData(h, image.data(), bytes));
    std::vector<uint8_t> loader;
    std::string why;
    ASSERT_TRUE(sim::readBootVolume(chip(), loader, &why)) << why;
    EXPECT_TRUE(loader == image) << "the loader's read-back differs from the image's partition";
}

TEST_F(FlashStack, DosfstoolsAndMtoolsReadTheVolume) {
    if (!haveTool("fsck.fat") || !haveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools are not installed";
    const std::string dir = ::testing::TempDir() + "qrb_volume_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    auto exportTo = [&](const std::string& name) {
        std::vector<uint8_t> v;
        std::string why;
        EXPECT_TRUE(sim::readBootVolume(chip(), v, &why)) << why;
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size());
        return dir + "/" + name;
    };
    expectFsckAccepts(exportTo("provisioned.img"));
    regflush(0xE0000000);
    for (size_t size : {1000u, 131072u, 300000u, 5000u}) {
        kern::regSet("Software\\Test", "Blob", 3, fattest::pattern(size, unsigned(size)));
        ASSERT_TRUE(kern::regFlush());
        const std::string img = exportTo("flush" + std::to_string(size) + ".img");
        expectFsckAccepts(img);
        const std::string got = img + ".registry";
        ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::REGISTRY.DAT " + got).c_str()), 0);
        std::ifstream f(got, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, kern::regImage()) << size;
    }
    std::system(("rm -rf " + dir).c_str());
}

// The erase marks registry.dat's entry deleted: a file behind it stays in the root for every
// FAT reader (they end a directory at its first zero entry).
TEST_F(FlashStack, AFileBehindTheErasedRegistryStaysVisibleToOtherReaders) {
    if (!haveTool("fsck.fat") || !haveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools are not installed";
    const std::string dir = ::testing::TempDir() + "qrb_erase_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    regflush(0xE0000000);
    ASSERT_TRUE(writePass(fattest::pattern(5000, 31), 4096));
    std::vector<uint8_t> v;
    std::string why;
    ASSERT_TRUE(sim::readBootVolume(chip(), v, &why)) << why;
    const std::string img = dir + "/volume.img", other = dir + "/OTHER.DAT";
    std::ofstream(img, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size());
    const auto bytes = fattest::pattern(3000, 32);
    std::ofstream(other, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + other + " ::/").c_str()), 0);
    std::ifstream in(img, std::ios::binary);
    v.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_TRUE(sim::writeBootVolume(chip(), v, &why)) << why;

    EXPECT_TRUE(ioctl(IOCTL_HAL_REGERASE, nullptr, 0, nullptr, 0));
    ASSERT_TRUE(sim::readBootVolume(chip(), v, &why)) << why;
    std::ofstream(img, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(v.data()), v.size());
    expectFsckAccepts(img);
    EXPECT_NE(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::REGISTRY.DAT " + dir + "/r").c_str()), 0);
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::OTHER.DAT " + dir + "/o").c_str()), 0);
    std::ifstream o(dir + "/o", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>()), bytes);
    std::system(("rm -rf " + dir).c_str());
}

struct LostCase {
    const char* what;
    uint32_t cut;  // the operation of the end call the power goes in: 1-65 its data block, 66 on the commit
};
class CommitCut : public qtest::BootedWithParam<LostCase> {};

// A power cut in the commit loses the volume's first block (boot sector, FAT, root directory):
// the next boot has no image, and the next flush formats the block again, says so, and stores
// its image on a volume that fsck.fat accepts.
TEST_P(CommitCut, NextFlushFormatsTheVolumeAgain) {
    const LostCase& c = GetParam();
    regflush(0xE0000000);
    ASSERT_TRUE(writePass(fattest::pattern(3000, 25), 4096));
    OEMGLOBAL* oem = kern::state().oem;
    auto fresh = fattest::pattern(5000, 26);
    ASSERT_TRUE(oem->pfnWriteRegistry(1, fresh.data(), DWORD(fresh.size())));
    sim::machine().powerCut.arm(c.cut);
    const sim::BootResult r = sim::runToStop([&] { oem->pfnWriteRegistry(0, fresh.data(), 0); });
    ASSERT_EQ(r.kind, sim::Stop::Kind::PowerCut);
    sim::machine().powerLoss();
    ASSERT_TRUE(sim::coldBoot().completed);
    EXPECT_NE(kern::state().regLoad, kern::RegLoad::Loaded);
    regflush(0xE0000000);
    kern::clearLog();
    kern::regSetDword("Software\\Test", "After", 7);
    ASSERT_TRUE(kern::regFlush()) << kern::logText();
    EXPECT_TRUE(kern::logHas("[oemfs] The volume's first block is blank or unreadable: formatting BootSection: 32768 sectors"));
    ASSERT_TRUE(sim::coldBoot().completed);
    EXPECT_EQ(kern::state().regLoad, kern::RegLoad::Loaded);
    EXPECT_EQ(kern::regGetDword("Software\\Test", "After"), 7u);
    if (haveTool("fsck.fat")) {
        std::vector<uint8_t> v;
        std::string why;
        ASSERT_TRUE(sim::readBootVolume(chip(), v, &why)) << why;
        const std::string img = ::testing::TempDir() + "qrb_lost_" + std::to_string(getpid()) + ".img";
        std::ofstream(img, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size());
        expectFsckAccepts(img);
        std::remove(img.c_str());
        std::remove((img + ".fsck").c_str());
    }
}
INSTANTIATE_TEST_SUITE_P(Cuts, CommitCut,
                         ::testing::Values(LostCase{"in_the_erase", 66}, LostCase{"in_the_first_program", 67},
                                           LostCase{"in_the_fat", 80}, LostCase{"in_the_last_program", 130}),
                         qtest::CaseName{});

}  // namespace
