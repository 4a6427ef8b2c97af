// The test programs' main: every test starts from a fresh process state, as if it ran alone
// (the image's statics reloaded from their pristine copy, no machine, a fresh kernel with its
// default configuration), and a guest error of the simulated board fails the test unless the
// test declared it expected.
#include <gtest/gtest.h>

#include "common/image_test.h"
#include "sim/image_segment.h"

namespace {

bool g_guestErrorsExpected = false;

class FreshState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        sim::destroyMachine();
        sim::reloadImageInPlace();
        kern::config() = kern::Config{};
        kern::reset();
        g_guestErrorsExpected = false;
    }
    // Runs before the result printer reports the test (end events go to the listeners in
    // reverse order), so a failure added here is the test's own.
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (g_guestErrorsExpected || !sim::haveBoard()) return;
        const sim::Board& b = sim::board();
        for (const std::string& e : b.guestErrors) ADD_FAILURE() << "guest error: " << e;
        if (b.guestErrorCount > b.guestErrors.size())
            ADD_FAILURE() << (b.guestErrorCount - b.guestErrors.size()) << " more guest errors";
    }
};

}  // namespace

namespace qtest {
void expectGuestErrors() { g_guestErrorsExpected = true; }
}  // namespace qtest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
    return RUN_ALL_TESTS();
}
