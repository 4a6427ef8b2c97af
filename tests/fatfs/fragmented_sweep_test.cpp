// A power-cut sweep over a registry flush on a NandDisk that other tools filled and fragmented:
// mtools copies files into the volume the loader provisioned and deletes every other one, and
// REGISTRY.DAT (the old image) lands in one of the holes. For every program and erase of the
// flush the power goes there; then the next boot has the old or the new image (neither only
// after a cut in the commit) and every other file as it was (but after a cut in the commit),
// and the next flush stores its image on a volume that fsck.fat -n accepts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "fat_volume.h"
#include "harness/loader_fat.h"
#include "sim/chips/nand_chip.h"
#include "stack_helpers.h"

namespace {

using stacktest::regflush;

constexpr uint32_t kBlockBytes = 0x20000;
constexpr uint32_t kClusterBytes = 2048;
constexpr uint32_t kBootSectionBytes = sim::kBootSectionBlocks * kBlockBytes;

// The files of a flat NandDisk image, read with this test's own FAT16 code: 8.3 name -> its
// bytes. A chain that leaves the volume, loops or is shorter than the size gives no bytes.
std::map<std::string, std::vector<uint8_t>> filesOf(const std::vector<uint8_t>& v) {
    std::map<std::string, std::vector<uint8_t>> files;
    auto fat = [&](uint32_t c) { return uint32_t(v[2048 + 2 * c] | v[2048 + 2 * c + 1] << 8); };
    const uint32_t clusters = uint32_t((v.size() - kBlockBytes) / kClusterBytes);
    for (uint32_t i = 0; i < 64; ++i) {
        const uint8_t* e = &v[0x1F800 + 32 * i];
        if (e[0] == 0x00 || e[0] == 0xE5 || e[0] == 0x20 || (e[11] & 0x18)) continue;
        const std::string name(reinterpret_cast<const char*>(e), 11);
        const uint32_t size = e[28] | e[29] << 8 | e[30] << 16 | uint32_t(e[31]) << 24;
        std::vector<uint8_t> bytes;
        uint32_t c = e[26] | e[27] << 8;
        for (uint32_t links = 0; bytes.size() < size && c >= 2 && c < 2 + clusters && links < clusters; ++links) {
            const uint8_t* d = &v[kBlockBytes + size_t(c - 2) * kClusterBytes];
            bytes.insert(bytes.end(), d, d + std::min<size_t>(kClusterBytes, size - bytes.size()));
            c = fat(c);
        }
        if (bytes.size() != size) bytes.clear();
        files[name] = bytes;
    }
    return files;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The registry values of the two generations: a small one, and one about 100 KB in all.
void setGeneration(int gen) {
    kern::regSetDword("Software\\Test", "Gen", DWORD(gen));
    kern::regSet("Software\\Test", "Blob", 3, fattest::pattern(gen == 1 ? 20000 : 96000, unsigned(gen)));
}
int generationLoaded() {
    if (kern::state().regLoad != kern::RegLoad::Loaded) return 0;
    const auto gen = kern::regGetDword("Software\\Test", "Gen");
    const auto blob = kern::regGet("Software\\Test", "Blob");
    if (!gen || !blob) return -1;
    if (*gen == 1 && blob->data == fattest::pattern(20000, 1)) return 1;
    if (*gen == 2 && blob->data == fattest::pattern(96000, 2)) return 2;
    return -1;
}

class FragmentedVolume : public ::testing::Test {
protected:
    std::string dir;
    std::shared_ptr<const sim::NandChip::Contents> prepared;
    std::map<std::string, std::vector<uint8_t>> others;  // the files other than REGISTRY.DAT

    void SetUp() override {
        if (!stacktest::haveTool("mcopy") || !stacktest::haveTool("mdel") || !stacktest::haveTool("fsck.fat"))
            GTEST_SKIP() << "dosfstools and mtools are not installed";
        dir = ::testing::TempDir() + "qrb_fragmented_" + std::to_string(getpid());
        ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
        qtest::bootDefault();
        sim::NandChip& chip = *sim::machine().part<sim::NandChip>();
        std::vector<uint8_t> volume;
        std::string why;
        ASSERT_TRUE(sim::readBootVolume(chip, volume, &why)) << why;
        const std::string img = dir + "/volume.img";
        writeFile(img, volume);
        // 31 pairs of a file of 220 clusters and one of 40 from cluster 2 on, the 40-cluster
        // ones then deleted: holes of 40 clusters, no whole free flash block below the last
        // one, which only partly lies below the writer's cluster bound.
        std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -i " + img, del = "MTOOLS_SKIP_CHECK=1 mdel -i " + img;
        for (int i = 0; i < 31; ++i) {
            char big[16], small[16];
            std::snprintf(big, sizeof big, "B%02d.DAT", i);
            std::snprintf(small, sizeof small, "S%02d.DAT", i);
            const auto bytes = fattest::pattern(220 * kClusterBytes - 100 * i, 1000 + unsigned(i));
            writeFile(dir + "/" + big, bytes);
            writeFile(dir + "/" + small, fattest::pattern(40 * kClusterBytes, 2000 + unsigned(i)));
            copy += " " + dir + "/" + big + " " + dir + "/" + small;
            del += std::string(" ::") + small;
            std::string name11 = std::string(big, 3) + "     DAT";
            others[name11] = bytes;
        }
        ASSERT_EQ(std::system((copy + " ::/").c_str()), 0);
        ASSERT_EQ(std::system(del.c_str()), 0);
        // The old image, copied in by mtools like the other files: into the first hole.
        setGeneration(1);
        writeFile(dir + "/REGISTRY.DAT", kern::regImage());
        ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + dir + "/REGISTRY.DAT ::/").c_str()), 0);
        volume = readFile(img);
        ASSERT_TRUE(sim::writeBootVolume(chip, volume, &why)) << why;
        auto files = filesOf(volume);
        for (auto& [name, bytes] : others) ASSERT_EQ(files[name], bytes) << name;
        ASSERT_EQ(files.count("REGISTRYDAT"), 1u);
        prepared = chip.contents();
    }
    void TearDown() override {
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }

    // A machine carrying the prepared chip, booted (it reads the old image), the new values set.
    void start() {
        const sim::BootResult r = stacktest::coldBootCarrying(*prepared);
        ASSERT_TRUE(r.completed) << r.reason;
        ASSERT_EQ(generationLoaded(), 1);
        regflush(0xE0000000);
        setGeneration(2);
    }
    std::vector<uint8_t> volume(size_t bytes = SIZE_MAX) {
        std::vector<uint8_t> v;
        std::string why;
        EXPECT_TRUE(sim::readBootVolume(*sim::machine().part<sim::NandChip>(), v, &why, bytes)) << why;
        return v;
    }
};

// The cuts of the sweep: every erase, the first two and the last two programs of each block,
// and every eighth program between them (each cut is two boots and two flushes of host time).
bool sampled(uint64_t n, uint64_t ops) {
    const uint64_t inBlock = (n - 1) % 65;  // a block rewrite: its erase, then 64 programs
    return inBlock <= 2 || inBlock >= 63 || n % 8 == 0 || n == ops;
}

TEST_F(FragmentedVolume, PowerCutSweepOverAFlush) {
    start();
    const uint64_t before = sim::machine().powerCut.operations;
    ASSERT_TRUE(kern::regFlush());
    const uint64_t ops = sim::machine().powerCut.operations - before;
    ASSERT_EQ(ops, 130u) << "one data block and the commit";
    unsigned seen[3] = {};
    std::vector<uint64_t> cuts;
    for (uint64_t n = 1; n <= ops; ++n) {
        if (!sampled(n, ops)) continue;
        cuts.push_back(n);
        start();
        kern::clearLog();
        sim::machine().powerCut.arm(n);
        const sim::BootResult cut = sim::runToStop([] { kern::regFlush(); });
        ASSERT_EQ(cut.kind, sim::Stop::Kind::PowerCut) << "operation " << n;
        const bool inCommit = kern::logHas("About to write") && !kern::logHas("write done");
        sim::machine().powerLoss();
        const sim::BootResult r = sim::coldBoot();
        ASSERT_TRUE(r.completed) << "operation " << n << ": " << r.reason;
        const int gen = generationLoaded();
        ASSERT_GE(gen, 0) << "a mix of the two images after a cut at operation " << n;
        ++seen[gen];
        if (!inCommit) {
            EXPECT_NE(gen, 0) << "neither image after a cut at operation " << n;
            auto files = filesOf(volume());
            for (auto& [name, bytes] : others) EXPECT_TRUE(files[name] == bytes) << name << " after a cut at operation " << n;
        }
        // The next flush stores the new image, on a volume fsck.fat accepts.
        regflush(0xE0000000);
        setGeneration(2);
        ASSERT_TRUE(kern::regFlush()) << "the flush after a cut at operation " << n << "\n" << kern::logText();
        // fsck.fat reads the boot sector, the FAT and the root directory: the volume's first
        // block, in an image file of the volume's size.
        const std::vector<uint8_t> v = volume(kBlockBytes);
        const std::string img = dir + "/after" + std::to_string(n) + ".img";
        writeFile(img, v);
        ASSERT_EQ(truncate(img.c_str(), off_t(kBootSectionBytes)), 0);
    }
    // One shell for all the images.
    ASSERT_EQ(std::system(("for f in " + dir + "/after*.img; do fsck.fat -n $f >$f.fsck 2>&1; done; true").c_str()), 0);
    for (uint64_t n : cuts) {
        const std::string img = dir + "/after" + std::to_string(n) + ".img";
        EXPECT_EQ(stacktest::fsckComplaints(img + ".fsck"), "") << "after a cut at operation " << n;
    }
    std::printf("fragmented-volume sweep over %zu of %llu operations: old %u, new %u, neither %u\n", cuts.size(),
                static_cast<unsigned long long>(ops), seen[1], seen[2], seen[0]);
}

}  // namespace
