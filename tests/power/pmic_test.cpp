// The LP3972 library's checks and fixed answers that do not reach the chip.
#include "power_fixture.h"

#include "drivers/pmic_lp3972.h"
#include "sim/chips/lp3972.h"
#include "sim/models/i2c.h"
#include "sim/models/population.h"
#include "soc/i2c.h"
#include "soc/rtctx.h"

namespace {

class Pmic : public ptest::Power {
protected:
    // These tests program codes far below any operating point's supply to see the bytes on
    // the bus; the supply rule against the core's clock is tested with the frequency change.
    void SetUp() override {
        ptest::Power::SetUp();
        chip().onApplied = nullptr;
    }
    static sim::Lp3972& chip() { return *sim::machine().part<sim::Lp3972>(); }
    static sim::I2cBus& bus() { return sim::machine().part<sim::I2cBuses>()->power; }
    // ADTV1 and GO straight onto the bus, as a transaction takes no time: what the chip
    // does from the GO byte's acknowledge on shows without the library's waits.
    static void goAtOnce(DWORD mv) {
        const uint8_t code = static_cast<uint8_t>((mv - 725) / 25);
        bus().start(0x68);
        bus().write(0x23);
        bus().write(code);
        bus().stop();
        bus().start(0x68);
        bus().write(0x20);
        bus().write(1);
        bus().stop();
    }
};

struct VccCase {
    const char* what;
    DWORD mv;
    uint8_t code;
};
class PmicVcc : public Pmic, public ::testing::WithParamInterface<VccCase> {};

TEST_P(PmicVcc, WritesTheCodeThenTheApplyBit) {
    bus().clearTrace();
    EXPECT_EQ(lp3972_PMICLIB_SetVccCore(GetParam().mv), PMIC_STATUS_SUCCESS);
    char trace[64];
    std::snprintf(trace, sizeof trace, "S 68+ W 23+ W %02X+ P S 68+ W 20+ W 01+ P", GetParam().code);
    EXPECT_EQ(bus().traceText(), trace);
    EXPECT_EQ(chip().reg(0x23), GetParam().code);
    EXPECT_EQ(chip().targetMv(), 725u + 25u * GetParam().code);
    board().clock.runUntil(chip().settledAtNs());
    EXPECT_EQ(chip().appliedMv(), 725u + 25u * GetParam().code);
    EXPECT_EQ(g_VccCoreShadow, GetParam().code);
    DWORD mv = 0;
    EXPECT_EQ(lp3972_PMICLIB_GetVccCore(&mv), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(mv, 725u + 25u * GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Codes, PmicVcc,
                         ::testing::Values(VccCase{"mv1000", 1000, 11}, VccCase{"mv1010_rounds_down", 1010, 11},
                                           VccCase{"mv725", 725, 0}, VccCase{"mv1800", 1800, 43},
                                           VccCase{"mv1450", 1450, 29}),
                         qtest::CaseName());

// The core supply after GO: a rise counts once the output has slewed and settled, a fall at
// once; the figures are the chip model's.
struct SettleCase {
    const char* what;
    DWORD fromMv, toMv;
    uint64_t settleNs;  // slew at 10 mV/us, then 20 us
};
class PmicSettle : public Pmic, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(PmicSettle, TheCoreSupplyTakesItsSettleTime) {
    const SettleCase& c = GetParam();
    ASSERT_EQ(lp3972_PMICLIB_SetVccCore(c.fromMv), PMIC_STATUS_SUCCESS);
    board().clock.runUntil(chip().settledAtNs());
    ASSERT_EQ(chip().appliedMv(), c.fromMv);
    goAtOnce(c.toMv);
    const uint64_t go = board().clock.now();
    EXPECT_EQ(chip().settledAtNs() - go, c.settleNs);
    board().clock.runUntil(go + c.settleNs - 1);
    EXPECT_EQ(chip().appliedMv(), std::min(c.fromMv, c.toMv));
    board().clock.runUntil(go + c.settleNs);
    EXPECT_EQ(chip().appliedMv(), c.toMv);
}

INSTANTIATE_TEST_SUITE_P(Steps, PmicSettle,
                         ::testing::Values(SettleCase{"up 1225 to 1450", 1225, 1450, 42500},
                                           SettleCase{"down 1450 to 1225", 1450, 1225, 42500},
                                           SettleCase{"up 1325 to 1350", 1325, 1350, 22500},
                                           SettleCase{"whole range up", 725, 1800, 127500}),
                         [](const auto& i) {
                             std::string n;
                             for (char ch : std::string(i.param.what)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// The library's own wait after the GO byte covers the largest raise between operating
// points, in standard mode, the power unit's speed.
TEST_F(Pmic, ARaiseBetweenOperatingPointsHasSettledWhenTheCallReturns) {
    chip().onApplied = nullptr;
    ASSERT_EQ(lp3972_PMICLIB_SetVccCore(1225), PMIC_STATUS_SUCCESS);
    board().clock.runUntil(chip().settledAtNs());
    ASSERT_EQ(lp3972_PMICLIB_SetVccCore(1450), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(chip().appliedMv(), 1450u);
    const uint64_t go = chip().appliedLog().back().ns;
    // The 150-us first wait (a little short, as the timer library's waits are) less the
    // 90-us byte.
    EXPECT_GE(board().clock.now() - go, 58000u);
    EXPECT_GE(board().clock.now(), chip().settledAtNs());
}

// A driver that raises the clock right after GO, without the library's wait, runs the core
// on a supply still on its way up.
TEST_F(Pmic, AClockRaisedBeforeTheSupplySettledIsAGuestError) {
    IPM_SetVccMain(1225);
    IPM_DFM_ChangeFreq(&g_IPMOPTable[1]);
    board().clock.runUntil(chip().settledAtNs());
    ASSERT_TRUE(board().guestErrors.empty()) << board().guestErrors.front();
    goAtOnce(1450);  // then the frequency change at once
    IPM_DFM_ChangeFreq(&g_IPMOPTable[5]);
    qtest::expectGuestErrors();
    ASSERT_FALSE(board().guestErrors.empty());
    EXPECT_NE(board().guestErrors.front().find("needs 1450 mV, 1225 mV applied"), std::string::npos)
        << board().guestErrors.front();
    board().guestErrors.clear();
}

TEST_F(Pmic, TheFirstAccessMapsAndStartsTheUnitLaterOnesReuseIt) {
    EXPECT_EQ(g_PmicI2CRegs, 0u);  // the start did not touch the unit
    auto& unit = *static_cast<sim::I2cUnit*>(board().deviceAt(sim::I2cUnit::kPowerBase));
    EXPECT_EQ(PMICLIB_Write(0x29, 3), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(g_PmicI2CRegs, RTCTX_GetUserRegister(RTCTX_PWR_I2C, 0));
    const uint64_t icrWrites = unit.writesAt[0x10];
    EXPECT_EQ(PMICLIB_Write(0x29, 4), PMIC_STATUS_SUCCESS);
    EXPECT_LT(unit.writesAt[0x10] - icrWrites, icrWrites);  // no second unit start
    EXPECT_EQ(chip().reg(0x29), 4u);
    BYTE v = 0;
    EXPECT_EQ(PMICLIB_Read(0x29, &v), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(v, 4u);
    BYTE burst[3] = {};
    PMICLIB_Write(0x2A, 7);
    EXPECT_EQ(PMICLIB_BurstRead(0x28, 0x103, burst), PMIC_STATUS_SUCCESS);  // count AND 0xFF
    EXPECT_EQ(burst[1], 4u);
    EXPECT_EQ(burst[2], 7u);
    EXPECT_EQ(PMICLIB_Modify(0x29, 0x10, 0x04), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(chip().reg(0x29), 0x10u);
}

TEST_F(Pmic, AnAbsentChipLeavesTheShadowAndSaysWhy) {
    ASSERT_EQ(lp3972_PMICLIB_SetVccCore(1225), PMIC_STATUS_SUCCESS);
    chip().faults.absent = true;
    kern::clearLog();
    const DWORD s = lp3972_PMICLIB_SetVccCore(1450);
    EXPECT_NE(s, PMIC_STATUS_SUCCESS);
    EXPECT_EQ(g_VccCoreShadow, 20u);
    EXPECT_EQ(chip().appliedMv(), 1225u);
    EXPECT_TRUE(logHasText("[PMIC]: PMICLIB_Write Failed in PXA_I2CWrite (ulStatus = "));
    EXPECT_TRUE(logHasText("[PMIC]: PMICLIB_SetVccCore Failed in xxx_PMICLIB_Write  ADTV1 (ulStatus = "));
    // The frequency change goes on regardless; only the log shows the failed voltage.
    kern::clearLog();
    IPM_SetVccMain(1450);
    EXPECT_TRUE(logHasText("[IPM]: set VccMain to 1450 returned 0x"));
}

TEST_F(Pmic, DomainOperationsSetTheSelectionBeforeTheEnable) {
    bus().clearTrace();
    EXPECT_EQ(lp3972_PMICLIB_OperatePowerDomain(2, FALSE), PMIC_STATUS_SUCCESS);  // Op_V6, off
    EXPECT_EQ(chip().reg(0x39), 0x0Cu);
    EXPECT_EQ(chip().reg(0x12), 0u);
    EXPECT_EQ(bus().traceText(), "S 68+ W 39+ W 0C+ P S 68+ W 12+ W 00+ P");
    EXPECT_EQ(lp3972_PMICLIB_OperatePowerDomain(3, TRUE), PMIC_STATUS_SUCCESS);  // Op_V7, on
    EXPECT_EQ(chip().reg(0x39), 0xCCu);
    EXPECT_EQ(chip().reg(0x12), 0x04u);
    EXPECT_EQ(lp3972_PMICLIB_OperatePowerDomain(0, TRUE), PMIC_STATUS_SUCCESS);  // Op_V3
    EXPECT_EQ(lp3972_PMICLIB_OperatePowerDomain(1, TRUE), PMIC_STATUS_SUCCESS);  // Op_V4
    EXPECT_EQ(chip().reg(0x10), 0x05u);
    EXPECT_TRUE(kern::logHas("PMIC: Op_V6: --- g_V6V7Enable is 0x0 "));
    chip().faults.nakData = true;
    EXPECT_EQ(lp3972_PMICLIB_OperatePowerDomain(1, FALSE), PMIC_STATUS_FAILURE);
    EXPECT_TRUE(logHasText("[PMIC]:  lp3972_PMICLIB_OperatePowerDomain error, domain op failed"));
    EXPECT_EQ(g_V3V4Enable, 0x05u);  // unchanged after the failed write
}

TEST_F(Pmic, OutOfRangeVoltagesAreRefusedWithoutTraffic) {
    bus().clearTrace();
    for (DWORD mv : {DWORD{724}, DWORD{1801}, DWORD{0}}) {
        kern::clearLog();
        EXPECT_EQ(lp3972_PMICLIB_SetVccCore(mv), PMIC_STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(kern::logHas("[PMIC]: PMICLIB_SetVccCore Failed in Parameter Checking (ulMv = " + std::to_string(mv) + ")."));
        EXPECT_EQ(PMICLIB_SetVccSRAM(mv), PMIC_STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(g_VccCoreShadow, 0u);
    EXPECT_EQ(bus().traceText(), "");
}

TEST_F(Pmic, StartsOnceAndReportsTheChip) {
    EXPECT_EQ(g_PmicStarted, 1u);
    EXPECT_EQ(g_PmicAddress, 0x34u);
    EXPECT_EQ(PMICLIB_InitIFFT(), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(kern::logText(), "");  // a second start prints nothing
}

TEST_F(Pmic, EventsAndDomains) {
    bus().clearTrace();
    EXPECT_EQ(lp3972_PMICLIB_EnableEvent(1), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(lp3972_PMICLIB_DisableEvent(1), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(bus().traceText(), "");  // events never reach the chip
    EXPECT_EQ(lp3972_PMICLIB_EnableEvent(0), PMIC_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(kern::logHas("[PMIC]: PMICLIB_EnableEvent Failed, the specified event 0 are not supported."));
    EXPECT_EQ(lp3972_PMICLIB_EnableEvent(13), PMIC_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(kern::logHas("[PMIC]: PMICLIB_EnableEvent Failed in invalid enPMICPlatEventId."));
    EXPECT_EQ(lp3972_PMICLIB_DisableEvent(12), PMIC_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(lp3972_PMICLIB_OperatePowerDomain(4, TRUE), PMIC_STATUS_INVALID_PARAMETER);
    DWORD n = 0, domains[4] = {};
    EXPECT_EQ(lp3972_PMICLIB_GetPowerDomainNumber(&n), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(lp3972_PMICLIB_GetClientDomains(11, &n, domains), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(domains[0], 2u);
    EXPECT_EQ(domains[1], 3u);
    EXPECT_EQ(lp3972_PMICLIB_GetClientDomains(4, &n, domains), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(lp3972_PMICLIB_GetVccCore(nullptr), PMIC_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PMICLIB_GetVccSRAM(nullptr), PMIC_STATUS_INVALID_PARAMETER);
}

}  // namespace
