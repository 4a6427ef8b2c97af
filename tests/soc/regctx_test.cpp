#include "common/image_test.h"
#include "soc/regctx.h"
#include "soc/rtctx.h"

namespace {

TEST(RegCtx, FirstLookupMapsLaterOnesRemember) {
    qtest::bootDefault();
    const unsigned before = kern::state().paToVaCalls;
    const DWORD ost = RTCTX_GetUserRegister(RTCTX_OST, 0);
    EXPECT_EQ(ost, 0xBFD14000u);  // uncached view of physical 0xD4014000
    EXPECT_EQ(kern::state().paToVaCalls, before);  // mapped during OEMInit already
    // An id with no field in the context is mapped at its first lookup only.
    EXPECT_EQ(g_RTCTXRegTable[15].virtAddr, 0u);
    EXPECT_EQ(RTCTX_GetUserRegister(15, 0), 0xBFD16000u);
    EXPECT_EQ(RTCTX_GetUserRegister(15, 0), 0xBFD16000u);
    EXPECT_EQ(kern::state().paToVaCalls, before + 1);
}

TEST(RegCtx, WrongIdsAreRefusedAndLogged) {
    qtest::bootDefault();
    for (INT32 id : {-1, 55, INT32(0x80000000)}) {
        kern::clearLog();
        EXPECT_EQ(RTCTX_GetUserRegister(id, 0), 0u);
        char want[64];
        std::snprintf(want, sizeof want, "[RTCTX lib] get user register wrong ID %d", id);
        EXPECT_NE(kern::logText().find(want), std::string::npos) << id;
        EXPECT_NE(kern::logText().find("ctx_oal_reg_mapping.c line 30: "), std::string::npos);
    }
}

TEST(RegCtx, BlocksOutsideTheMemoryMapFailAndAreRetried) {
    qtest::bootDefault();
    // Physical 0x8001E000 (flash controller window) and 0xC0000000 lie in no address-table row.
    EXPECT_EQ(qtest::logCount("ERROR: SOC\\pxa168_dvzr_v1\\RTCTX\\oal\\ctx_oal_reg_mapping.c line 43: "
                              "[RTCTX lib] cannot get user register 7"), 1);
    kern::clearLog();
    const unsigned before = kern::state().paToVaCalls;
    EXPECT_EQ(RTCTX_GetUserRegister(7, 0), 0u);
    EXPECT_EQ(kern::state().paToVaCalls, before + 1);
    EXPECT_NE(kern::logText().find("cannot get user register 7"), std::string::npos);
    EXPECT_EQ(g_OALRegCtx.PXA_OND_CTL, 0u);
}

TEST(RegCtx, ContextHoldsItsFieldsAndTheDumpPrints49Values) {
    qtest::bootDefault();
    EXPECT_EQ(g_OALRegCtx.reserved29, 0u);
    EXPECT_EQ(g_OALRegCtx.unnamed48, 0u);  // physical 0xC0000000 is not mapped on this board
    EXPECT_EQ(g_OALRegCtx.PXA_INTRCR, 0xBFF82000u);
    EXPECT_EQ(g_OALRegCtx.PXA_AXI_SQU, 0xBFFA0000u);
    EXPECT_EQ(g_OALRegCtx.PXA_AXI_MFU, 0xBFA00000u);
    kern::clearLog();
    OALRegCtxDump();
    auto lines = kern::logLines();
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[1], " * PXA_INTRCR                =0xbff82000");
    EXPECT_EQ(lines[46], " * PXA_AXI_SQU               =0xbffa0000");
    EXPECT_EQ(lines[47], " * PXA_AXI_SPH_UTMI         =0xbff06000");  // after SQU, 25 wide
    EXPECT_EQ(lines[50], " **********   end dumping g_OALRegCtx ********* ");
}

}  // namespace
