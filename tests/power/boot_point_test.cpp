// The board the image starts on runs the operating point the boot arguments report: the
// loader set its core clock and its core supply before it entered the image.
#include "power_fixture.h"

#include "sim/chips/lp3972.h"

namespace {

using ptest::Args;

struct PointCase {
    const char* what;
    uint32_t mode, op;
    uint32_t mhz, mv, ccsr;
};

class BootPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(BootPoint, TheLoaderLeavesTheReportedPoint) {
    const PointCase& c = GetParam();
    ptest::bootArgs(Args{c.mode, c.op, c.op, c.op});
    auto& pmua = *sim::board().find<sim::Pmua>();
    EXPECT_NEAR(double(pmua.coreHz()) / 1e6, c.mhz, 4.0);
    EXPECT_NEAR(double(PXA_GetAPClock()) / 1e6, c.mhz, 4.0) << "as the image reads it back";
    EXPECT_EQ(pmua.peek(sim::Pmua::CCSR), c.ccsr);
    EXPECT_EQ(sim::machine().part<sim::Lp3972>()->appliedMv(), c.mv);
    EXPECT_FALSE(sim::board().dramSelfRefresh());
    EXPECT_EQ(g_IPMKernelState.dwCurrentOP, c.op);
}

INSTANTIATE_TEST_SUITE_P(
    Points, BootPoint,
    ::testing::Values(PointCase{"op0", 0x33, 0, 156, 1225, 0x00C48001}, PointCase{"op1", 0x33, 1, 400, 1225, 0x00C48240},
                      PointCase{"op2", 0x33, 2, 624, 1325, 0x00C482C0}, PointCase{"op3", 0x33, 3, 800, 1325, 0x00C082C0},
                      PointCase{"op3_alternative_ccr", 0x233, 3, 800, 1325, 0x00C092C0},
                      PointCase{"op4_factory", 0x33, 4, 1066, 1350, 0x00C082C0},
                      PointCase{"op5", 0x33, 5, 1200, 1450, 0x00C084C0}),
    qtest::CaseName());

// A point outside the table: the loader leaves the clocks at their reset values.
TEST(BootPointOutside, LeavesTheResetClocks) {
    ptest::bootArgs(Args{0x33, 7, 7, 7});
    EXPECT_EQ(sim::board().find<sim::Pmua>()->coreHz(), 312000000u);
}

}  // namespace
