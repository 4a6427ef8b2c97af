/*
 * Boots the simulated image and checks the board's IOCTL dispatcher, including its refusal of
 * unknown codes and its locking, and then the translation between physical and virtual addresses.
 */
#include "common/image_test.h"
#include "oal/dbgzones.h"
#include "oal_ioctl.h"

namespace {

TEST(OEMIoControl, DispatchesToTheFirstMatchingRow) {
    qtest::bootDefault();
    DWORD out = 0, ret = 0;
    EXPECT_TRUE(kern::state().oem->pfnIoctl(0x01013ED0, nullptr, 0, &out, 4, &ret));
    EXPECT_EQ(out, 1u);
}

TEST(OEMIoControl, UnknownCodeIsNotSupported) {
    qtest::bootDefault();
    dpCurSettings.ulZoneMask |= ZONE_BIT_IOCTL;
    kern::clearLog();
    EXPECT_FALSE(OEMIoControl(0x0101FFFC, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(kern::state().lastError, 50u);
    // The high half of the code gives device 0x0101, and bits 2 to 13 of 0xFFFC give function
    // 0xFFF, which is 4095.
    EXPECT_TRUE(kern::logHas("OEMIoControl: Unsupported Code 0x101fffc - device 0x0101 func 4095"));
}

TEST(OEMIoControl, HoldsItsSectionAfterPostInit) {
    bool sectionBeforePostInit = true;
    // The hook must be set before the boot, because it samples the section while start-up is still
    // running.
    kern::config().afterInitGlobals = [&] { sectionBeforePostInit = kern::state().ioctlSection != nullptr; };
    qtest::bootDefault();  // the kernel sends IOCTL_HAL_POSTINIT at the end of its start-up
    EXPECT_FALSE(sectionBeforePostInit);
    ASSERT_NE(kern::state().ioctlSection, nullptr);
    DWORD out = 0;
    OEMIoControl(0x01013ED0, nullptr, 0, &out, 4, nullptr);
    EXPECT_EQ(kern::state().ioctlSection->count, 0u);  // entered and left
}

TEST(AddressTranslation, FollowsTheAddressTable) {
    qtest::bootDefault();
    EXPECT_EQ(OALPAtoVA(0x00000000, TRUE), reinterpret_cast<void*>(0x80000000u));
    EXPECT_EQ(OALPAtoVA(0xD4019000, FALSE), reinterpret_cast<void*>(0xBFD19000u));
    // An address that no table row covers gives null here, and 0 in the other direction.
    EXPECT_EQ(OALPAtoVA(0xC0000000, FALSE), nullptr);
    EXPECT_EQ(OALVAtoPA(reinterpret_cast<void*>(0xBFD19048u)), 0xD4019048u);
    EXPECT_EQ(OALVAtoPA(reinterpret_cast<void*>(0x9B6FFFFFu)), 0x1B6FFFFFu);
    EXPECT_EQ(OALVAtoPA(reinterpret_cast<void*>(0x12345678u)), 0u);
}

}  // namespace
