// The runner's board folder: the NAND array kept between runs (a run is a power cycle of the
// board), the chip a new board carries, and the refusals of a folder or chip that do not fit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/chips/nand_chip.h"

namespace {

struct RunResult {
    int status;
    std::string out;
};

RunResult runner(const std::string& args) {
    const std::string cmd = std::string(QRB_RUNNER) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out};
}

std::string lastLine(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class NandBoardFolder : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char t[] = "/tmp/qrb-board-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = std::string(t) + "/board";
    }
    void TearDown() override { (void)!std::system(("rm -rf '" + dir.substr(0, dir.rfind('/')) + "'").c_str()); }
};

TEST_F(NandBoardFolder, IsMadeProvisionedAndKeptAcrossRuns) {
    const RunResult first = runner("--board " + dir + " --nand-chip 98BA");
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(lastLine(first.out), "boot complete");
    const std::string image = dir + "/nand.img";
    std::string err;
    auto chip = sim::NandChip::loadImage(image, &err);
    ASSERT_NE(chip, nullptr) << err;
    EXPECT_STREQ(chip->type().name, "98BA");
    EXPECT_EQ(chip->page(63)[0], 0x4E);  // the loader's relocation table
    EXPECT_EQ(chip->page(63)[1], 0x52);
    const std::string kept = slurp(image);
    // The second run is a power cycle of the same board: its chip and contents, no new provisioning.
    const RunResult second = runner("--board " + dir);
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(slurp(image), kept);
}

TEST_F(NandBoardFolder, KeepsTheChipItWasMadeWith) {
    ASSERT_EQ(runner("--board " + dir + " --nand-chip EC46").status, 0);
    const RunResult r = runner("--board " + dir + " --nand-chip 2CDC");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(lastLine(r.out).find("--nand-chip: the board in '" + dir + "' carries chip EC46"), std::string::npos) << r.out;
}

TEST_F(NandBoardFolder, RefusesAFileThatIsNoImage) {
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && echo junk > '" + dir + "/nand.img'").c_str()), 0);
    const RunResult r = runner("--board " + dir);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(lastLine(r.out).find("--board: " + dir + "/nand.img: not a NAND image"), std::string::npos) << r.out;
}

TEST(RunnerNand, UnknownChipIsRefused) {
    const RunResult r = runner("--nand-chip 1234");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(lastLine(r.out).find("--nand-chip: '1234' is not one of 20DA"), std::string::npos) << r.out;
}

}  // namespace
