// The runner as a person uses it: wrong input gets one line saying which option is wrong
// and what it accepts, with a non-zero exit, never a crash.
#include <gtest/gtest.h>

#include "runner_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/image_test.h"
#include "sim/chips/nand_chip.h"

namespace {

using rtest::lastLine;
using rtest::RunResult;
using rtest::runner;
using rtest::slurp;

// One bad command line and the complaint it must draw. The text of args is pasted into a shell
// command by runRaw, so single quotes in it belong to the shell: --run-ms '' hands the runner an
// empty argument, and 'Software=1' arrives without its quotes.
struct BadInput {
    const char* what;
    const char* args;
    // A fragment looked for anywhere in the last line, not the whole line, so a case can pin just
    // the option's name, just the range, or both.
    const char* says;
};

class RunnerInput : public ::testing::TestWithParam<BadInput> {};

// A case whose args hold no --board gets a new folder from runner(); the two Board cases name
// their own and are passed on untouched.
TEST_P(RunnerInput, IsRefusedWithOneClearLine) {
    const RunResult r = runner(GetParam().args);
    // Exactly 1, not merely non-zero: a run that halts gives 2, and one killed by a signal gives
    // 128 or more, so neither can pass for a refusal.
    EXPECT_EQ(r.status, 1) << r.out;
    // runRaw joins stderr to stdout, so the message is found whichever stream carries it, but it
    // has to be the last line printed.
    EXPECT_NE(lastLine(r.out).find(GetParam().says), std::string::npos) << r.out;
}

// Many cases sit just past a limit: 4294967296 is one more than 32 bits hold, 65537 one more than
// the largest ioctl output, and a wake at 5 ms ties with the suspend when it must come later.
// 0x08001000 is 128 MB plus 0x1000, so it keeps the megabyte offset rule and fails for the DRAM
// size alone. The paths lean on the host: /tmp is a directory, /etc/hostname a regular file
// shorter than 4096 bytes, /nonexistent is absent and /proc is mounted.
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
                      BadInput{"TimeBeforeIt", "--time 1899-12-31T23:59:59", "from 2000-01-01T00:00:00"},
                      // The chip holds 1900-1999, but the image takes no time before 2000.
                      BadInput{"TimeBeforeTheImagesCentury", "--time 1999-12-31T23:59:59",
                               "--time: '1999-12-31T23:59:59' is not a time YYYY-MM-DDThh:mm:ss from 2000-01-01T00:00:00"},
                      // A file in /proc says it has no bytes and gives many.
                      BadInput{"ScriptLongerThanItsSizeSays", "--script /proc/self/smaps",
                               "--script: '/proc/self/smaps' has more than the 2048 bytes it may have"},
                      BadInput{"ArgsLongerThanItsSizeSays", "--args /proc/self/smaps",
                               "--args: '/proc/self/smaps' has more than the 4096 bytes it may have"},
                      BadInput{"StallLimitZero", "--stall-limit 0", "--stall-limit: '0' is not a whole number from 1 to 86400"},
                      BadInput{"TimeHour24", "--time 2026-01-01T24:00:00", "is not a time"},
                      BadInput{"TimeWithABlank", "--time '2026-01-01 10:00:00'", "is not a time"},
                      BadInput{"TimeShort", "--time 2026-1-1T10:00:00", "is not a time"},
                      BadInput{"TimeWithoutValue", "--time", "--time: needs a value"},
                      BadInput{"BoardOnAFile", "--board /etc/hostname", "--board: '/etc/hostname' is not a directory"},
                      BadInput{"BoardUnderNothing", "--board /nonexistent/b", "--board: cannot make '/nonexistent/b'"},
                      BadInput{"SuspendWithoutRun", "--suspend-at-ms 5", "--suspend-at-ms: goes with --run-ms"},
                      BadInput{"SuspendPastTheRun", "--run-ms 10 --suspend-at-ms 11", "11 is past the run's 10 ms"},
                      BadInput{"SuspendNotANumber", "--run-ms 10 --suspend-at-ms 1s", "'1s' is not a whole number"},
                      BadInput{"WakeAtWithoutSuspend", "--run-ms 10 --wake-at-ms 5 --wake gpio116",
                               "--wake-at-ms: goes with --suspend-at-ms"},
                      BadInput{"WakeAtWithoutInput", "--run-ms 10 --suspend-at-ms 2 --wake-at-ms 5",
                               "--wake-at-ms: goes with --wake"},
                      BadInput{"WakeWithoutTime", "--run-ms 10 --suspend-at-ms 2 --wake gpio50",
                               "--wake: goes with --wake-at-ms"},
                      BadInput{"WakeBeforeTheSuspend", "--run-ms 10 --suspend-at-ms 5 --wake-at-ms 5 --wake gpio50",
                               "--wake-at-ms: 5 does not come after --suspend-at-ms 5"},
                      BadInput{"WakeUnknownInput", "--run-ms 10 --suspend-at-ms 2 --wake-at-ms 5 --wake gpio7",
                               "--wake: 'gpio7' is not gpio116, gpio50 or line3"}),
    qtest::CaseName{});

// A refusal shows the value it refuses, cut short: never kilobytes of it.
struct LongValue {
    // The command line is option, the 5000 characters, then after, with nothing put between them;
    // a space that is needed is part of option.
    const char* what;
    const char* option;  // 5000 characters go between these two
    // Closes a quote opened in option, or spoils the value: 5000 sevens are valid hex pairs, so
    // IoctlHex needs the trailing x to be refused.
    const char* after;
    // Ends with the first few characters of the value, which shows that the cut keeps the front of
    // it.
    const char* says;
};

class RunnerLongValue : public ::testing::TestWithParam<LongValue> {};

// Sevens suit each option here: as a number they overflow, as a file name they are longer than the
// system takes, and after -- they are an unknown option.
TEST_P(RunnerLongValue, IsShownCutShort) {
    const std::string value(5000, '7');
    const RunResult r = runner(GetParam().option + value + GetParam().after);
    // Failure messages print 300 characters at most, so a runner that echoes the whole value does
    // not flood the test log.
    EXPECT_EQ(r.status, 1) << r.out.substr(0, 300);
    const std::string line = lastLine(r.out);
    // The limit is on the whole line, with the option's name and the explanation counted in, not
    // on the quoted value alone.
    EXPECT_LT(line.size(), 200u) << line.substr(0, 300);
    EXPECT_NE(line.find(GetParam().says), std::string::npos) << line.substr(0, 300);
    // The dots tell the reader that the value was shortened, so it is not taken for what was
    // typed.
    EXPECT_NE(line.find("..."), std::string::npos) << line.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RunnerLongValue,
    ::testing::Values(LongValue{"Number", "--run-ms ", "", "--run-ms: '777"},
                      LongValue{"Time", "--time ", "", "--time: '777"},
                      LongValue{"IoctlHex", "--ioctl 1:", "x", "--ioctl: HEXIN '777"},
                      LongValue{"RegSet", "--reg-set 'Software\\", "'", "--reg-set: 'Software\\777"},
                      LongValue{"NandChip", "--nand-chip ", "", "--nand-chip: '777"},
                      LongValue{"UnknownOption", "--", "", "unknown option '--777"},
                      LongValue{"FileName", "--script /tmp/", "", "--script: cannot open '/tmp/777"}),
    qtest::CaseName{});

// 0x201000 is 2 MB plus 0x1000, so it meets the offset and DRAM rules that the refused addresses
// break. The command line is accepted, and it is the image that stops: hence status 2 and not 1.
TEST(Runner, AnImageThatStopsEndsWithHaltedAndStatus2) {
    const RunResult r = runner("--load-pa 0x201000");
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means
    // "begins with". The same test is used for the other summary, halted and power cut lines.
    EXPECT_EQ(lastLine(r.out).rfind("halted: ", 0), 0u) << r.out;
}

// With --run-ms the summary comes after "boot complete", so that text is searched for in the whole
// output; runs without --run-ms have it as their last line.
TEST(Runner, ABootPrintsTheLogAndTheSummary) {
    const RunResult r = runner("--run-ms 1000");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("-OEMInit\n"), std::string::npos);
    EXPECT_NE(r.out.find("boot complete\n"), std::string::npos);
    // The space after the number matters: without it, virtual_ms=10000 would match too.
    EXPECT_EQ(lastLine(r.out).rfind("summary: virtual_ms=1000 ", 0), 0u) << r.out;
}

// A suspend four seconds long in a run of ten: the board comes back at the wake, the tick
// runs on, and the kernel's clock has counted the time off.
TEST(Runner, ASuspendWakesAtTheWakeInputAndTheClockCountsTheTimeOff) {
    const RunResult r = runner("--time 2024-05-01T10:00:00 --run-ms 10000 --suspend-at-ms 1000 --wake-at-ms 5000 "
                               "--wake gpio116");
    EXPECT_EQ(r.status, 0) << r.out;
    // Only the leading digits are given, so a wake handled some milliseconds after the input at
    // 5000 still matches, as 5012 would.
    EXPECT_NE(r.out.find("resumed at 50"), std::string::npos) << r.out;
    const std::string last = lastLine(r.out);
    EXPECT_EQ(last.rfind("summary: virtual_ms=10000 ", 0), 0u) << last;
    EXPECT_NE(last.find(" suspends=1 wake_source=0x403 "), std::string::npos) << last;
    // A tick before the suspend, and about one a second in the five seconds after it.
    const size_t t = last.find(" ticks=");
    // Has to stop the test: npos + 7 wraps round to 6, and stoul would then be given text from
    // inside the line's first word and throw.
    ASSERT_NE(t, std::string::npos);
    // 7 is the length of " ticks=" with its leading space; stoul reads the digits from there and
    // stops at the next space.
    EXPECT_GE(std::stoul(last.substr(t + 7)), 5u) << last;
    // The run began at 10:00:00 plus the boot; ten seconds of run, four of them off.
    EXPECT_TRUE(last.find("time=2024-05-01T10:00:09") != std::string::npos ||
                last.find("time=2024-05-01T10:00:10") != std::string::npos)
        << last;
}

// With its wake disabled, the GPIO-116 edge leaves the board off to the end of the run.
TEST(Runner, AWakeInputWhoseWakeIsDisabledLeavesTheBoardOff) {
    // Suspend, wake time and wake input are the same as in the test before, so the ioctl sent
    // first is what keeps the board from resuming.
    const RunResult r = runner("--ioctl 0x010100A4:12000000 --run-ms 10000 --suspend-at-ms 1000 --wake-at-ms 5000 "
                               "--wake gpio116");
    // A board still off when the run ends is a normal result, not a halt, so the status stays 0.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("resumed at"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("board off: the board stayed off to the end of the run"), std::string::npos) << r.out;
    const std::string last = lastLine(r.out);
    // Virtual time goes on to the full ten seconds although the board never comes back.
    EXPECT_EQ(last.rfind("summary: virtual_ms=10000 ", 0), 0u) << last;
    // With the board off there is no kernel time to show, so the field reads off, and the wake
    // source reads none where the resumed run shows 0x403.
    EXPECT_NE(last.find(" suspends=1 wake_source=none time=off"), std::string::npos) << last;
}

// 0xffffffff stands for "no suspend yet" and differs from none, which the summary shows when a
// suspend was not followed by a wake.
TEST(Runner, WithoutASuspendTheWakeSourceIsTheInitialOne) {
    const RunResult r = runner("--run-ms 100");
    EXPECT_NE(lastLine(r.out).find(" suspends=0 wake_source=0xffffffff "), std::string::npos) << r.out;
}

// The option is CODE, then :HEXIN for input bytes and ,N for the size of the output buffer. The
// first call sends no input and offers 4 bytes; the second sends 01 00 00 00 and offers 8.
TEST(Runner, AnIoctlPrintsItsResultErrorAndOutput) {
    const RunResult r = runner("--ioctl 0x01013ED0,4 --ioctl 0x010100C4:01000000,8");
    // An ioctl that returns FALSE is reported in the output and does not change the runner's exit
    // status.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ioctl 0x01013ed0: TRUE, last error 0, returned 4, out 01 00 00 00\n"), std::string::npos)
        << r.out;
    // The hive-clean query wants a 4-byte output: refused with ERROR_INVALID_PARAMETER.
    EXPECT_NE(r.out.find("ioctl 0x010100c4: FALSE, last error 87, returned 0, out 00 00 00 00 00 00 00 00\n"),
              std::string::npos);
    // Compares positions in the output. It relies on both finds above: a missing second line would
    // give npos, which is larger than any position, and this check would pass.
    EXPECT_LT(r.out.find("ioctl 0x01013ed0"), r.out.find("ioctl 0x010100c4")) << "sent in order";
    EXPECT_EQ(lastLine(r.out), "boot complete");
}

// The reboot call comes back with FALSE and its result line is printed; the reset follows and ends
// the run, so "boot complete" is not the last line here.
TEST(Runner, TheRebootRequestEndsWithTheWatchdogsReset) {
    const RunResult r = runner("--ioctl 0x0101003C");
    // A reset that was asked for counts as a good end, unlike a halt, which gives 2.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("-OALIoCtlHalReboot\nioctl 0x0101003c: FALSE, last error 0"), std::string::npos) << r.out;
    EXPECT_EQ(lastLine(r.out), "reset by watchdog");
}

// The clock chip's time set with --time is kept in the --board folder from one run to the
// next; the summary line ends with the kernel's time.
class BoardFolder : public ::testing::Test {
protected:
    // The temporary folder itself, which exists before the first run, so a test can put a state
    // file in it before the runner starts.
    std::string dir() const { return tmp_.path(); }
    // Where the runner looks for the clock chip's kept state inside a board folder; the name has
    // to match the runner's.
    std::string file() const { return dir() + "/pcf8563.txt"; }

private:
    // googletest builds a new fixture for each test, so each has its own folder, removed when the
    // fixture is destroyed.
    rtest::TempDir tmp_;
};

TEST_F(BoardFolder, TheClockSurvivesAReboot) {
    RunResult r = runner("--board " + dir() + " --time 2026-12-26T10:00:00 --run-ms 5000");
    ASSERT_EQ(r.status, 0) << r.out;
    // The image's own log of its chip read, which shows that --time reached the chip before the
    // kernel asked for it.
    EXPECT_NE(r.out.find("Get_PCF8563: Year: 2026, Month: 12, Day: 26, Hour: 10, Minute: 0, second: 0"),
              std::string::npos);
    // The whole line is compared, so a field added, renamed or counted differently in the summary
    // needs a change here. The time is the start plus the 5000 ms of the run.
    EXPECT_EQ(lastLine(r.out), "summary: virtual_ms=5000 ticks=5 irqs=5 idle_ms=5000 op_changes=0 fcs=12 lpm_idles=6 suspends=0 "
                              "wake_source=0xffffffff time=2026-12-26T10:00:05");
    // No --time this time, so 10:00:05 can come only from the folder. The chip stands still
    // between runs: the next boot reads second 5, and one more second of run gives 10:00:06.
    r = runner("--board " + dir() + " --run-ms 1000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Hour: 10, Minute: 0, second: 5"), std::string::npos) << r.out;
    EXPECT_NE(lastLine(r.out).find(" time=2026-12-26T10:00:06"), std::string::npos) << r.out;
}

TEST_F(BoardFolder, AStateTheSimulatorDidNotWriteIsRefused) {
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the runner opens it.
    std::ofstream(file()) << "pcf8563 1\nregisters zz\n";
    const RunResult r = runner("--board " + dir());
    EXPECT_EQ(r.status, 1) << r.out;
    // Only the option at fault is pinned, not the wording of the complaint.
    EXPECT_NE(lastLine(r.out).find("--board: "), std::string::npos) << r.out;
}

// runner() supplies a new board folder, so no earlier run's clock state is found. The kernel then
// starts at 2000-01-01T00:00:00, and the 2000 ms of run make it 00:00:02.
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
    // Must stay above board, whose initializer calls tmp_.path(): members are initialized in the
    // order they are declared.
    rtest::TempDir tmp_;
    // Holding --board makes runner() pass the arguments on as they are, so successive runs in a
    // test share one board. The trailing space lets options be appended directly.
    std::string board = "--board " + tmp_.path() + "/board ";
};

TEST_F(RegistryRuns, AValueSetOnOneRunComesBackOnTheNext) {
    RunResult r = runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=42' --reg-set 'Software\\QRB\\Test\\Name=hello'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("registry flush: ok\n"), std::string::npos) << r.out;
    // Sets nothing, so what it prints was read back from the board.
    r = runner(board + "--reg-dump");
    ASSERT_EQ(r.status, 0) << r.out;
    // "stored image" says that the registry came from the board; a board with no finished flush
    // reports "default" instead.
    EXPECT_NE(r.out.find("registry (stored image):\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[HKLM\\Software\\QRB\\Test]\n  Answer = REG_DWORD 0x0000002A (42)\n  Name = REG_SZ \"hello\""),
              std::string::npos)
        << r.out;
}

TEST_F(RegistryRuns, APowerCutInTheFlushKeepsTheStoredRegistry) {
    // This flush has to finish, since it gives the board the stored registry that the cut run must
    // leave intact.
    ASSERT_EQ(runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=1'").status, 0);
    // The cut comes after 2 flash operations, while the new value is being written; the next run
    // must still find 1 and not 2 or a damaged registry.
    RunResult r = runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=2' --power-cut-after 2");
    // A power cut asked for on the command line is an expected end, so it gives 0.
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
    // One boot sector at least. It has to stop the test, because compare throws when its start
    // position lies past the end of the string.
    ASSERT_GE(volume.size(), 512u);
    // In a FAT boot sector the 8-byte OEM name follows the 3-byte jump instruction, hence offset
    // 3.
    EXPECT_EQ(volume.compare(3, 8, "QRB BOOT"), 0) << "the boot sector's OEM label";
    // Placed after the checks that need no tool, so those still run on a host without mtools.
    if (std::system("command -v mcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "mtools is not installed";
    const std::string got = tmp_.path() + "/registry.dat";
    // The :: prefix means the image given with -i, and -n overwrites without a prompt that would
    // hang the test. MTOOLS_SKIP_CHECK turns off mtools' own doubts about unusual disk parameters.
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + image + " ::REGISTRY.DAT " + got).c_str()), 0);
    EXPECT_GT(slurp(got).size(), 0u);
}

// A new board: the loader provisions its flash before the image starts, and that is not the
// run's work; the first program or erase of the run is the flush's.
TEST_F(RegistryRuns, APowerCutCountsOnlyTheRunsOwnFlashOperations) {
    RunResult r = runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=1' --power-cut-after 1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lastLine(r.out).rfind("power cut: ", 0), 0u) << r.out;
    // The image's log line proves that the cut did not fall in the provisioning, where a count
    // that began too early would put it.
    EXPECT_NE(r.out.find("-OEMInit\n"), std::string::npos) << "the image ran before the power went";
    r = runner(board + "--reg-dump");
    EXPECT_EQ(r.status, 0) << r.out;
    // The cut flush was the board's first, so there is no older stored registry to fall back on,
    // unlike in the test with a cut after 2.
    EXPECT_NE(r.out.find("registry (default):\n"), std::string::npos) << r.out;
    EXPECT_EQ(lastLine(r.out), "boot complete") << "the board boots again";
}

// A board whose MBR is gone boots, but its boot section cannot be opened to write into.
TEST_F(RegistryRuns, AFailedFlushEndsWithHaltedAndStatus2) {
    // This run makes the board; until then there is no image file to load and damage.
    ASSERT_EQ(runner(board).status, 0);
    const std::string image = tmp_.path() + "/board/" + sim::NandChip::kImageFile;
    std::string err;
    auto chip = sim::NandChip::loadImage(image, &err);
    ASSERT_NE(chip, nullptr) << err;
    const uint32_t perBlock = chip->type().pagesPerBlock;
    uint32_t mbr = 0;
    // Looks at the first page of each block from block 7 on. The scan never visits row 0, so 0 can
    // mean "not found", and !mbr ends the loop at the first match.
    for (uint32_t row = 7 * perBlock; row < chip->pages() && !mbr; row += perBlock) {
        const std::vector<uint8_t> p = chip->page(row);
        // A boot record ends in 0x55 0xAA at bytes 510 and 511. Its first partition entry starts
        // at byte 446 with the type in byte 4 of the entry, so the page must also show type 0x20
        // at byte 450.
        if (chip->programmed(row) && p[510] == 0x55 && p[511] == 0xAA && p[446 + 4] == 0x20) mbr = row;
    }
    // Has to stop the test: going on with 0 would erase the chip's first page instead.
    ASSERT_NE(mbr, 0u) << "the loader's MBR";
    // Changes the chip in memory only; the board on disk loses its MBR when saveImage writes the
    // file back.
    chip->erasePageRaw(mbr);
    ASSERT_TRUE(chip->saveImage(image, &err)) << err;
    const RunResult r = runner(board + "--reg-set 'Software\\QRB\\Test\\Answer=1'");
    // The same status as an image that stops: the board booted, but the change asked for was not
    // stored.
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("registry flush: failed\n"), std::string::npos) << r.out;
    EXPECT_EQ(lastLine(r.out), "halted: the registry flush failed") << r.out;
}

// The key may begin with its root, written in either of the registry's ways and any case.
TEST_F(RegistryRuns, AKeyMayNameItsRoot) {
    // Three spellings of one root. The values must land in a single key, which is why the expected
    // text lists A, B and C under one heading.
    const RunResult r = runner(board + "--reg-set 'HKEY_LOCAL_MACHINE\\Software\\QRB\\Test\\A=1' " +
                               "--reg-set 'hklm\\Software\\QRB\\Test\\B=2' --reg-set 'Hkey_Local_Machine\\Software\\QRB\\Test\\C=3' " +
                               "--reg-dump");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[HKLM\\Software\\QRB\\Test]\n  A = REG_DWORD 0x00000001 (1)\n"
                         "  B = REG_DWORD 0x00000002 (2)\n  C = REG_DWORD 0x00000003 (3)\n"),
              std::string::npos)
        << r.out;
    // A root that was not recognized would become a subkey of HKLM and show up in the dump under
    // one of these headings.
    for (const char* wrong : {"[HKLM\\HKEY_LOCAL_MACHINE", "[HKLM\\hklm", "[HKLM\\Hkey_Local_Machine"})
        EXPECT_EQ(r.out.find(wrong), std::string::npos) << wrong;
}

// Boot arguments whose lowest operating point lies below the boot point: the power manager's
// release of the boot hold lowers it, and that change is one of the run's.
TEST(Runner, TheSummaryCountsTheChangeThePowerManagersReleaseMakes) {
    rtest::TempDir tmp;
    std::vector<uint8_t> page = qtest::factoryPage();
    qtest::setWord(page, 0xF8, 2);  // ipmMinOP
    const std::string file = tmp.path() + "/args.bin";
    // Writes one full 4096-byte page, the size that --args demands; the temporary stream closes
    // here, before the runner reads the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(page.data()), 4096);
    const RunResult r = runner("--args " + file + " --run-ms 1000");
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t release = r.out.find("[IPM]: IPM_K_DbgGetKernelState");  // the power manager's first request
    // Without this start point the searches below would begin at npos and find nothing, and the
    // count would be a meaningless 0.
    ASSERT_NE(release, std::string::npos) << r.out;
    unsigned changes = 0;
    // Counts the change lines from the first request to the end of the output. The ++at moves past
    // the match just found; without it the loop would find the same line for ever.
    for (size_t at = release; (at = r.out.find("[IPM]: change OP from ", at)) != std::string::npos; ++at) ++changes;
    EXPECT_NE(r.out.find("[IPM]: IPM_K_RelMinOP: clientID: 0x1702\n[IPM]: change OP from 4 to 2.\n", release),
              std::string::npos)
        << r.out;
    // The expected number is taken from the log rather than fixed, and the space after it keeps a
    // count of 1 from matching 12.
    EXPECT_NE(lastLine(r.out).find(" op_changes=" + std::to_string(changes) + " "), std::string::npos)
        << changes << " changes; " << lastLine(r.out);
}

// Image code that loops without touching the board passes no virtual time: the run ends when
// it has computed for the stall limit without progress, and the board is kept.
TEST(Runner, ALoopThatTouchesNoDeviceEndsAtTheStallLimit) {
    rtest::TempDir tmp;
    const std::string script = tmp.path() + "/loop.fs";
    // Defines a word that loops and then calls it, so the script never returns to the boot.
    std::ofstream(script) << ": g DO LOOP ; g\n";
    const std::string dir = tmp.path() + "/board";
    // The limit of 1 keeps the test short: it is in seconds of host processor time, since virtual
    // time does not move here.
    const RunResult r = runner("--board " + dir + " --script " + script + " --stall-limit 1");
    EXPECT_EQ(r.status, 2) << r.out;
    const std::string line = lastLine(r.out);
    EXPECT_EQ(line.rfind("halted: no progress: virtual time stood still at ", 0), 0u) << line;
    EXPECT_NE(line.find(" through 1 s of host processor time"), std::string::npos) << line;
    // The script runs before the boot is reported complete, so a loop in it must keep that line
    // from appearing.
    EXPECT_EQ(r.out.find("boot complete"), std::string::npos);
    EXPECT_GT(slurp(dir + "/" + sim::NandChip::kImageFile).size(), 0u) << "the board is kept";
}
