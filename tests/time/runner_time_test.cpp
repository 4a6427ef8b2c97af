// The runner's clock options as a person uses them: the chip's time set with --time, kept in
// the --board folder from one run to the next, and the kernel's time in the summary line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/image_test.h"

namespace {

// Starts the runner as a separate process and judges it as a shell user would, by its exit status
// and printed text. Each test builds an argument string, passes it to runner(), and checks the
// returned status and output, often only the last line. Tests that need state kept between runs
// use a temporary board folder, which is made before the test and removed after it. The refused
// inputs are a table fed to one parameterised test.
struct RunResult {
    int status;
    std::string out;
};

// The shell parses args, so quoting inside them counts, and 2>&1 puts error messages into the same
// captured text. The pipe is read to its end before pclose collects the status. A normal exit
// gives its own code; death by a signal gives 128 plus the signal number, so SIGSEGV (11) reads as
// 139.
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

// Trailing newlines are dropped first, otherwise the last line would be empty: "a\nb\n" gives "b".
// Text without a newline comes back whole.
std::string lastLine(const std::string& s) {
    std::string t = s;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

class BoardFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
    void TearDown() override {
        // The file has to go first, because rmdir removes only an empty directory.
        std::remove(file().c_str());
        rmdir(dir_);
    }
    std::string dir() const { return dir_; }
    std::string file() const { return std::string(dir_) + "/pcf8563.txt"; }

private:
    // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char dir_[32] = "/tmp/qrb-board-XXXXXX";
};

TEST_F(BoardFolder, TheClockSurvivesAReboot) {
    RunResult r = runner("--board " + dir() + " --time 2026-12-26T10:00:00 --run-ms 5000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Get_PCF8563: Year: 2026, Month: 12, Day: 26, Hour: 10, Minute: 0, second: 0"),
              std::string::npos);
    EXPECT_EQ(lastLine(r.out), "summary: virtual_ms=5000 ticks=5 irqs=5 idle_ms=4999 time=2026-12-26T10:00:05");
    // No --time here: the start at second 5 must come from the folder, and 1000 ms more gives
    // second 6.
    r = runner("--board " + dir() + " --run-ms 1000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Hour: 10, Minute: 0, second: 5"), std::string::npos) << r.out;
    EXPECT_NE(lastLine(r.out).find(" time=2026-12-26T10:00:06"), std::string::npos) << r.out;
}

TEST_F(BoardFolder, AStateTheSimulatorDidNotWriteIsRefused) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // runner starts.
    std::ofstream(file()) << "pcf8563 1\nregisters zz\n";
    const RunResult r = runner("--board " + dir());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(lastLine(r.out).find("--board: "), std::string::npos) << r.out;
}

TEST(RunnerTime, WithoutAChipTimeTheKernelKeepsThePlatformsDefault) {
    const RunResult r = runner("--run-ms 2000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(lastLine(r.out).find(" time=2000-01-01T00:00:02"), std::string::npos) << r.out;
}

struct BadInput {
    const char* what;
    const char* args;
    const char* says;
};

class RunnerTimeInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(RunnerTimeInput, IsRefusedWithOneClearLine) {
    const RunResult r = runner(GetParam().args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(lastLine(r.out).find(GetParam().says), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Options, RunnerTimeInput,
    ::testing::Values(BadInput{"NoLeapDay", "--time 2026-02-29T10:00:00", "--time: '2026-02-29T10:00:00' is not a time"},
                      BadInput{"AfterTheChipsCentury", "--time 2100-01-01T00:00:00", "to 2099-12-31T23:59:59"},
                      BadInput{"BeforeIt", "--time 1899-12-31T23:59:59", "from 1900-01-01T00:00:00"},
                      BadInput{"Hour24", "--time 2026-01-01T24:00:00", "is not a time"},
                      BadInput{"Blank", "--time '2026-01-01 10:00:00'", "is not a time"},
                      BadInput{"Short", "--time 2026-1-1T10:00:00", "is not a time"},
                      BadInput{"WithoutValue", "--time", "--time: needs a value"},
                      BadInput{"BoardOnAFile", "--board /etc/hostname", "--board: '/etc/hostname' is not a directory"},
                      BadInput{"BoardUnderNothing", "--board /nonexistent/b", "--board: cannot make '/nonexistent/b'"}),
    qtest::CaseName{});

}  // namespace
