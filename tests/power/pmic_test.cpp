// The LP3972 library's checks and fixed answers that do not reach the chip.
#include "power_fixture.h"

#include "drivers/pmic_lp3972.h"

namespace {

class Pmic : public ptest::Power {};

TEST_F(Pmic, OutOfRangeVoltagesAreRefusedWithoutTraffic) {
    for (DWORD mv : {DWORD{724}, DWORD{1801}, DWORD{0}}) {
        kern::clearLog();
        EXPECT_EQ(lp3972_PMICLIB_SetVccCore(mv), PMIC_STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(kern::logHas("[PMIC]: PMICLIB_SetVccCore Failed in Parameter Checking (ulMv = " + std::to_string(mv) + ")."));
        EXPECT_EQ(PMICLIB_SetVccSRAM(mv), PMIC_STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(g_VccCoreShadow, 0u);
}

TEST_F(Pmic, StartsOnceAndReportsTheChip) {
    EXPECT_EQ(g_PmicStarted, 1u);
    EXPECT_EQ(g_PmicAddress, 0x34u);
    EXPECT_EQ(PMICLIB_InitIFFT(), PMIC_STATUS_SUCCESS);
    EXPECT_EQ(kern::logText(), "");  // a second start prints nothing
}

TEST_F(Pmic, EventsAndDomains) {
    EXPECT_EQ(lp3972_PMICLIB_EnableEvent(1), PMIC_STATUS_SUCCESS);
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
