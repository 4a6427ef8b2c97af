// The kernel's debug log as the runner echoes it: whole lines, each as it completes.
#include <gtest/gtest.h>

#include <string>

#include "common/image_test.h"
#include "nkservices.h"

namespace {

// The debug idle prints a mark per poll: one line grows for a long time before it ends. The
// echo looks at each printed byte once, not at the whole unfinished line at every print.
TEST(KernelLog, ALongLineBuiltMarkByMarkEchoesOnceWhenItEnds) {
    kern::config().echoLog = true;
    constexpr size_t kMarks = 300000;
    ::testing::internal::CaptureStdout();
    const uint64_t scanned0 = kern::logEchoScanned();
    NKDbgPrintfW(u"first\r\n");
    for (size_t i = 0; i < kMarks; ++i) NKDbgPrintfW(u"=");
    const std::string whileOpen = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    NKDbgPrintfW(u"%s\r\nlast\r\n", u"end");
    const std::string after = ::testing::internal::GetCapturedStdout();
    const uint64_t scanned = kern::logEchoScanned() - scanned0;
    EXPECT_EQ(whileOpen, "first\n") << "an unfinished line is not echoed";
    EXPECT_EQ(after, std::string(kMarks, '=') + "end\nlast\n");
    const uint64_t printed = 7 + kMarks + 11;
    EXPECT_EQ(scanned, printed) << "each printed byte looked at once";
}

}  // namespace
