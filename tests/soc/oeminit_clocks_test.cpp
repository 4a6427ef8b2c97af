// OEMInit's pin and unit-clock steps, seen in the pad, APB clock and PMUA write logs.
#include <set>

#include "sim/models/apbc.h"
#include "sim/models/mfp.h"
#include "sim/models/pmua.h"
#include "soc_test.h"

namespace sim {
inline void PrintTo(const RegWrite& w, std::ostream* os) { *os << std::hex << "{0x" << w.off << ": 0x" << w.value << "}"; }
}  // namespace sim

namespace {

using soctest::model;

std::vector<sim::RegWrite> only(const std::vector<sim::RegWrite>& log, std::set<uint32_t> offsets) {
    std::vector<sim::RegWrite> out;
    for (auto& w : log)
        if (offsets.count(w.off)) out.push_back(w);
    return out;
}

TEST(OEMInitClocks, ActivatesTheI2cPinsThenStartsTheUnitsInOrder) {
    qtest::bootDefault();
    const auto pads = only(model<sim::Mfp>().writeLog(), {0x1A8, 0x198});
    const auto apb = only(model<sim::Apbc>().writeLog(), {0x2C, 0x28});
    const auto axi = only(model<sim::Pmua>().writeLog(), {0x54, 0x58, 0xE0, 0xE4, 0x64, 0x5C});

    // I2C_CLK, then I2C_DATA: function 1, drive strength 3, bit 7, no pull, both edges.
    const std::vector<sim::RegWrite> wantPads = {
        {0x1A8, 0x81, 0}, {0x1A8, 0xC81, 0}, {0x1A8, 0xC81, 0}, {0x1A8, 0xC81, 0}, {0x1A8, 0xCB1, 0},
        {0x198, 0x81, 0}, {0x198, 0xC81, 0}, {0x198, 0xC81, 0}, {0x198, 0xC81, 0}, {0x198, 0xCB1, 0}};
    EXPECT_EQ(pads, wantPads);
    // TWSI, then RTC: function domain reset, then clocks on (RTC with its extra bit).
    const std::vector<sim::RegWrite> wantApb = {{0x2C, 0x4, 0}, {0x2C, 0x3, 0}, {0x28, 0x4, 0}, {0x28, 0x83, 0}};
    ASSERT_EQ(apb, wantApb);
    // SD hosts 1-4, DMA, USB: reset bits cleared, then reset released and clocks on.
    const std::vector<sim::RegWrite> wantAxi = {{0x54, 0, 0}, {0x54, 0x1B, 0}, {0x58, 0, 0}, {0x58, 0x1B, 0},
                                                {0xE0, 0, 0}, {0xE0, 0x1B, 0}, {0xE4, 0, 0}, {0xE4, 0x1B, 0},
                                                {0x64, 0, 0}, {0x64, 0x9, 0},  {0x5C, 0, 0}, {0x5C, 0x1B, 0}};
    ASSERT_EQ(axi, wantAxi);

    // Across the blocks: pins, then the APB units, then the AXI units.
    EXPECT_LT(pads.back().ns, apb.front().ns);
    EXPECT_LT(apb.back().ns, axi.front().ns);
    // Each APB reset waits 125 us before its clock change.
    EXPECT_GE(apb[1].ns - apb[0].ns, 403u * 4000u / 13u);
    EXPECT_GE(apb[3].ns - apb[2].ns, 403u * 4000u / 13u);
    EXPECT_TRUE(model<sim::Apbc>().unitClocked(10));
    EXPECT_TRUE(model<sim::Apbc>().unitClocked(11));
    EXPECT_TRUE(model<sim::Pmua>().unitClocked(0x5C, 0x3, 0x18));

    // The SD, DMA and USB lines come in their order, before the end of OEMInit.
    int last = -1;
    for (const char* line : {"Enable SD1 Clocks", "Enable SD2 Clocks", "Enable SD3 Clocks", "Enable SD4 Clocks",
                             "Enable DMA Clocks", "Enable USB Clocks", "-OEMInit"}) {
        const int at = qtest::logIndex(line);
        EXPECT_GT(at, last) << line;
        last = at;
    }
    EXPECT_TRUE(sim::board().guestErrors.empty());
}

}  // namespace
