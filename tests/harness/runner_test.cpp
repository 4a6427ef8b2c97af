// The runner as a person uses it: wrong input gets one line saying which option is wrong
// and what it accepts, with a non-zero exit, never a crash.
#include <gtest/gtest.h>

#include "runner_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/image_test.h"

namespace {

using rtest::lastLine;
using rtest::RunResult;
using rtest::runner;
using rtest::slurp;

struct BadInput {
    const char* what;
    const char* args;
    const char* says;
};

class RunnerInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(RunnerInput, IsRefusedWithOneClearLine) {
    const RunResult r = runner(GetParam().args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(lastLine(r.out).find(GetParam().says), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Options, RunnerInput,
    ::testing::Values(BadInput{"ArgsDirectory", "--args /tmp", "--args: '/tmp' is not a regular file"},
                      BadInput{"ScriptDirectory", "--script /tmp", "--script: '/tmp' is not a regular file"},
                      BadInput{"ArgsMissing", "--args /nonexistent/page", "--args: cannot open"},
                      BadInput{"ArgsShort", "--args /etc/hostname", "a BSP_ARGS page is 4096 bytes"},
                      BadInput{"LoadAbove256Mb", "--load-pa 0x10000000", "load address 0x10000000"},
                      BadInput{"LoadNegative", "--load-pa -1", "--load-pa: '-1' is not a whole number"},
                      BadInput{"LoadOffWhereTheImageRuns", "--load-pa 0x2000", "0x1000 past a megabyte boundary"},
                      BadInput{"LoadAboveTheFittedDram", "--load-pa 0x08001000", "inside DRAM"},
                      BadInput{"Dram64", "--dram-mb 64", "--dram-mb: '64' is not 128 or 256"},
                      BadInput{"RunNegative", "--run-ms -1", "--run-ms: '-1' is not a whole number"},
                      BadInput{"RunOverflow", "--run-ms 4294967296", "is not a whole number from 0 to 4294967295"},
                      BadInput{"RunTrailingJunk", "--run-ms 12x", "'12x' is not a whole number"},
                      BadInput{"RunEmpty", "--run-ms ''", "'' is not a whole number"},
                      BadInput{"RunWithoutValue", "--run-ms", "--run-ms: needs a value"},
                      BadInput{"WakeZero", "--run-ms 5 --wake-every-ms 0", "from 1 to 4294967295"},
                      BadInput{"Unknown", "--bogus", "unknown option '--bogus'"},
                      BadInput{"RegSetWithoutValue", "--reg-set Software", "is not KEY\\NAME=VALUE"},
                      BadInput{"RegSetWithoutName", "--reg-set 'Software=1'", "is not KEY\\NAME"},
                      BadInput{"PowerCutZero", "--power-cut-after 0", "from 1 to 4294967295"},
                      BadInput{"ExportWithoutFile", "--export-volume ''", "--export-volume: needs a file name"},
                      BadInput{"IoctlCodeNotANumber", "--ioctl zz", "--ioctl CODE: 'zz' is not a whole number"},
                      BadInput{"IoctlOddHex", "--ioctl 0x01013ED0:123,4", "--ioctl: HEXIN '123' is not pairs"},
                      BadInput{"IoctlNotHex", "--ioctl 0x01013ED0:0g,4", "--ioctl: HEXIN '0g' is not pairs"},
                      BadInput{"IoctlOutTooLarge", "--ioctl 0x01013ED0,65537", "from 0 to 65536"},
                      BadInput{"IoctlWithoutValue", "--ioctl", "--ioctl: needs a value"},
                      BadInput{"TimeNoLeapDay", "--time 2026-02-29T10:00:00", "--time: '2026-02-29T10:00:00' is not a time"},
                      BadInput{"TimeAfterTheChipsCentury", "--time 2100-01-01T00:00:00", "to 2099-12-31T23:59:59"},
                      BadInput{"TimeBeforeIt", "--time 1899-12-31T23:59:59", "from 1900-01-01T00:00:00"},
                      BadInput{"TimeHour24", "--time 2026-01-01T24:00:00", "is not a time"},
                      BadInput{"TimeWithABlank", "--time '2026-01-01 10:00:00'", "is not a time"},
                      BadInput{"TimeShort", "--time 2026-1-1T10:00:00", "is not a time"},
                      BadInput{"TimeWithoutValue", "--time", "--time: needs a value"},
                      BadInput{"BoardOnAFile", "--board /etc/hostname", "--board: '/etc/hostname' is not a directory"},
                      BadInput{"BoardUnderNothing", "--board /nonexistent/b", "--board: cannot make '/nonexistent/b'"}),
    qtest::CaseName{});

TEST(Runner, AnImageThatStopsEndsWithHaltedAndStatus2) {
    const RunResult r = runner("--load-pa 0x201000");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lastLine(r.out).rfind("halted: ", 0), 0u) << r.out;
}

TEST(Runner, ABootPrintsTheLogAndTheSummary) {
    const RunResult r = runner("--run-ms 1000");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("-OEMInit\n"), std::string::npos);
    EXPECT_NE(r.out.find("boot complete\n"), std::string::npos);
    EXPECT_EQ(lastLine(r.out).rfind("summary: virtual_ms=1000 ", 0), 0u) << r.out;
}

TEST(Runner, AnIoctlPrintsItsResultErrorAndOutput) {
    const RunResult r = runner("--ioctl 0x01013ED0,4 --ioctl 0x010100C4:01000000,8");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ioctl 0x01013ed0: TRUE, last error 0, returned 4, out 01 00 00 00\n"), std::string::npos)
        << r.out;
    // The hive-clean query wants a 4-byte output: refused with ERROR_INVALID_PARAMETER.
    EXPECT_NE(r.out.find("ioctl 0x010100c4: FALSE, last error 87, returned 0, out 00 00 00 00 00 00 00 00\n"),
              std::string::npos);
    EXPECT_LT(r.out.find("ioctl 0x01013ed0"), r.out.find("ioctl 0x010100c4")) << "sent in order";
    EXPECT_EQ(lastLine(r.out), "boot complete");
}

TEST(Runner, TheRebootRequestEndsWithTheWatchdogsReset) {
    const RunResult r = runner("--ioctl 0x0101003C");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("-OALIoCtlHalReboot\nioctl 0x0101003c: FALSE, last error 0"), std::string::npos) << r.out;
    EXPECT_EQ(lastLine(r.out), "reset by watchdog");
}

// The clock chip's time set with --time is kept in the --board folder from one run to the
// next; the summary line ends with the kernel's time.
class BoardFolder : public ::testing::Test {
protected:
    std::string dir() const { return tmp_.path(); }
    std::string file() const { return dir() + "/pcf8563.txt"; }

private:
    rtest::TempDir tmp_;
};

TEST_F(BoardFolder, TheClockSurvivesAReboot) {
    RunResult r = runner("--board " + dir() + " --time 2026-12-26T10:00:00 --run-ms 5000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Get_PCF8563: Year: 2026, Month: 12, Day: 26, Hour: 10, Minute: 0, second: 0"),
              std::string::npos);
    EXPECT_EQ(lastLine(r.out), "summary: virtual_ms=5000 ticks=5 irqs=5 idle_ms=5000 op_changes=0 fcs=12 lpm_idles=6 time=2026-12-26T10:00:05");
    r = runner("--board " + dir() + " --run-ms 1000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Hour: 10, Minute: 0, second: 5"), std::string::npos) << r.out;
    EXPECT_NE(lastLine(r.out).find(" time=2026-12-26T10:00:06"), std::string::npos) << r.out;
}

TEST_F(BoardFolder, AStateTheSimulatorDidNotWriteIsRefused) {
    std::ofstream(file()) << "pcf8563 1\nregisters zz\n";
    const RunResult r = runner("--board " + dir());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(lastLine(r.out).find("--board: "), std::string::npos) << r.out;
}

TEST(Runner, WithoutAChipTimeTheKernelKeepsThePlatformsDefault) {
    const RunResult r = runner("--run-ms 2000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(lastLine(r.out).find(" time=2000-01-01T00:00:02"), std::string::npos) << r.out;
}

}  // namespace

// The registry through the runner: a value set on one run of a board is there on the next;
// a power cut in the flush leaves the board with what it had; the boot volume exports as a
// FAT image an independent reader takes.
class RegistryRuns : public ::testing::Test {
protected:
    rtest::TempDir tmp_;
    std::string board = "--board " + tmp_.path() + "/board ";
};

TEST_F(RegistryRuns, AValueSetOnOneRunComesBackOnTheNext) {
    RunResult r = runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=42' --reg-set 'Software\\QRB\\Test\\Name=hello'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("registry flush: ok\n"), std::string::npos) << r.out;
    r = runner(board + "--reg-dump");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("registry (stored image):\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[HKLM\\Software\\QRB\\Test]\n  Answer = REG_DWORD 0x0000002A (42)\n  Name = REG_SZ \"hello\""),
              std::string::npos)
        << r.out;
}

TEST_F(RegistryRuns, APowerCutInTheFlushKeepsTheStoredRegistry) {
    ASSERT_EQ(runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=1'").status, 0);
    RunResult r = runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=2' --power-cut-after 2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lastLine(r.out).rfind("power cut: ", 0), 0u) << r.out;
    r = runner(board + "--reg-dump");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  Answer = REG_DWORD 0x00000001 (1)"), std::string::npos) << r.out;
}

TEST_F(RegistryRuns, TheBootVolumeExportsAsAFatImage) {
    const std::string image = tmp_.path() + "/volume.img";
    const RunResult r = runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=7' --export-volume " + image);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("boot volume: "), std::string::npos) << r.out;
    const std::string volume = slurp(image);
    ASSERT_GE(volume.size(), 512u);
    EXPECT_EQ(volume.compare(3, 8, "QRB BOOT"), 0) << "the boot sector's OEM label";
    if (std::system("command -v mcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "mtools is not installed";
    const std::string got = tmp_.path() + "/registry.dat";
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + image + " ::REGISTRY.DAT " + got).c_str()), 0);
    EXPECT_GT(slurp(got).size(), 0u);
}
