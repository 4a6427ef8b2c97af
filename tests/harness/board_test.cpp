// The runner's board folder: the NAND array kept between runs (a run is a power cycle of the
// board), the chip a new board carries, and the refusals of a folder or chip that do not fit.
#include <gtest/gtest.h>

#include "runner_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/chips/nand_chip.h"

namespace {

using rtest::lastLine;
using rtest::RunResult;
using rtest::runner;
using rtest::slurp;

class NandBoardFolder : public ::testing::Test {
protected:
    rtest::TempDir tmp_;
    std::string dir = tmp_.path() + "/board";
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
