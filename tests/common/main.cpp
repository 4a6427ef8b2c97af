// The test programs' main: every test starts from a fresh process state, as if it ran alone
// (the image's statics reloaded from their pristine copy, no machine, a fresh kernel with its
// default configuration), and a guest error of any simulated board the test used fails the
// test unless the test declared it expected.
#include <gtest/gtest.h>

#include "common/image_test.h"
#include "sim/board.h"
#include "sim/image_segment.h"

namespace {

bool g_guestErrorsExpected = false;

class FreshState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        sim::destroyMachine();
        sim::reloadImageInPlace();
        kern::config() = kern::Config{};
        kern::reset();
        sim::guestErrorRecord().clear();
        g_guestErrorsExpected = false;
    }
    // Runs before the result printer reports the test (end events go to the listeners in
    // reverse order), so a failure added here is the test's own.
    // Every board of the test counts, also those a cold boot or a new machine replaced.
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (g_guestErrorsExpected) return;
        const sim::GuestErrorRecord& r = sim::guestErrorRecord();
        for (const std::string& e : r.kept) ADD_FAILURE() << "guest error: " << e;
        if (r.count > r.kept.size()) ADD_FAILURE() << (r.count - r.kept.size()) << " more guest errors";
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
