// Rules of the I2C unit model that the drivers rely on but that no driver path shows on its
// own: completion counted in status polls, the sticky and live status bits, busy bits,
// master abort, unit reset, a unit off or unclocked.
#include "i2c_fixture.h"
#include "sim/models/apbc.h"

namespace {

using i2ctest::Booted;

class UnitModel : public Booted {
protected:
    void SetUp() override {
        Booted::SetUp();
        ASSERT_EQ(PXA_I2CInit(regs(), 0), PXA_STATUS_SUCCESS);
        bus().clearTrace();
    }
    static void write(DWORD off, DWORD v) { hal::write32(regs() + off, v); }
    static DWORD read(DWORD off) { return hal::read32(regs() + off); }
    static constexpr DWORD kOn = PXA_I2C_ICR_SCLE | PXA_I2C_ICR_IUE;
    static void startByte(BYTE address) {
        write(PXA_I2C_IDBR, address);
        write(PXA_I2C_ICR, kOn | PXA_I2C_ICR_START | PXA_I2C_ICR_TB);
    }
};

TEST_F(UnitModel, ByteCompletesOnStatusPollsNotOnTime) {
    unit().pollsPerByte = 3;
    startByte(0xA0);
    board().clock.advance(1000000000);  // a second of waiting does not finish the byte
    EXPECT_TRUE(unit().byteInFlight());
    EXPECT_EQ(bus().traceText(), "");
    EXPECT_EQ(read(PXA_I2C_ISR) & PXA_I2C_ISR_ITE, 0u);
    EXPECT_EQ(read(PXA_I2C_ISR) & PXA_I2C_ISR_ITE, 0u);
    EXPECT_EQ(read(PXA_I2C_ISR) & PXA_I2C_ISR_ITE, PXA_I2C_ISR_ITE);
    EXPECT_EQ(icr() & PXA_I2C_ICR_TB, 0u);  // TB cleared itself
    EXPECT_EQ(bus().traceText(), "S A0+");
}

TEST_F(UnitModel, OnlyStickyBitsClearAndTheNakBitIsLive) {
    startByte(0x20);  // nobody: NAK
    DWORD s = read(PXA_I2C_ISR);
    s = read(PXA_I2C_ISR);
    EXPECT_EQ(s, PXA_I2C_ISR_NAK | PXA_I2C_ISR_ITE | PXA_I2C_ISR_BED);
    write(PXA_I2C_ISR, 0xFFF);
    EXPECT_EQ(read(PXA_I2C_ISR), PXA_I2C_ISR_NAK);  // read-only, survives the write
    // The next acknowledged byte clears it.
    startByte(0xA0);
    read(PXA_I2C_ISR);
    EXPECT_EQ(read(PXA_I2C_ISR), PXA_I2C_ISR_ITE);
    EXPECT_EQ(bus().traceText(), "S 20- Sr A0+");
}

TEST_F(UnitModel, BusyBitsShowOthersNotOurOwnTransfer) {
    startByte(0xA0);
    EXPECT_EQ(read(PXA_I2C_ISR) & (PXA_I2C_ISR_UB | PXA_I2C_ISR_IBB), 0u);
    read(PXA_I2C_ISR);
    EXPECT_TRUE(unit().ownsBus());
    EXPECT_EQ(read(PXA_I2C_ISR) & (PXA_I2C_ISR_UB | PXA_I2C_ISR_IBB), 0u);
    bus().faults.sdaHeldLow = true;
    EXPECT_EQ(read(PXA_I2C_ISR) & (PXA_I2C_ISR_IBB | PXA_I2C_ISR_EBB), PXA_I2C_ISR_IBB | PXA_I2C_ISR_EBB);
    EXPECT_EQ(read(PXA_I2C_IBMR), 0x2u);  // data line low, clock high
}

TEST_F(UnitModel, MasterAbortStopsOwnTransferAndIsHarmlessWhenIdle) {
    write(PXA_I2C_ICR, kOn | PXA_I2C_ICR_MA);
    EXPECT_EQ(icr(), kOn);  // cleared itself
    EXPECT_EQ(bus().traceText(), "");
    startByte(0xA0);
    read(PXA_I2C_ISR);
    read(PXA_I2C_ISR);
    write(PXA_I2C_ICR, kOn | PXA_I2C_ICR_MA);
    EXPECT_EQ(bus().traceText(), "S A0+ P");
    EXPECT_EQ(chip.stops, 1u);
    EXPECT_FALSE(unit().ownsBus());
}

TEST_F(UnitModel, UnitResetDropsTheTransfer) {
    startByte(0xA0);
    read(PXA_I2C_ISR);
    read(PXA_I2C_ISR);
    write(PXA_I2C_ICR, PXA_I2C_ICR_UR | PXA_I2C_ICR_TB);
    EXPECT_EQ(read(PXA_I2C_ISR), 0u);
    EXPECT_EQ(read(PXA_I2C_IDBR), 0u);
    EXPECT_EQ(chip.stops, 1u);
    EXPECT_EQ(bus().traceText(), "S A0+ X");
    EXPECT_EQ(unit().ignoredTransfers, 1u);  // no byte moves while held in reset
}

TEST_F(UnitModel, UnitOffIgnoresTransfers) {
    write(PXA_I2C_IDBR, 0xA0);
    write(PXA_I2C_ICR, PXA_I2C_ICR_SCLE | PXA_I2C_ICR_START | PXA_I2C_ICR_TB);  // IUE clear
    for (int i = 0; i < 5; ++i) read(PXA_I2C_ISR);
    EXPECT_EQ(unit().ignoredTransfers, 1u);
    EXPECT_EQ(bus().traceText(), "");
}

TEST_F(UnitModel, ByteWithoutStartOnAnIdleBusIsAGuestError) {
    write(PXA_I2C_IDBR, 0x55);
    write(PXA_I2C_ICR, kOn | PXA_I2C_ICR_TB);
    qtest::expectGuestErrors();
    ASSERT_EQ(board().guestErrors.size(), 1u);
    EXPECT_NE(board().guestErrors[0].find("without START"), std::string::npos);
    EXPECT_EQ(bus().traceText(), "");
}

TEST_F(UnitModel, UnitHeldInResetIgnoresAccessesAndLetsGoOfTheBus) {
    startByte(0xA0);
    read(PXA_I2C_ISR);
    read(PXA_I2C_ISR);
    ASSERT_TRUE(unit().ownsBus());
    const uint64_t gated = unit().gatedAccesses;
    qtest::expectGuestErrors();  // each access to the unit held in reset
    hal::write32(RTCTX_GetUserRegister(RTCTX_APBC, 0) + 4 * 11, 0x4);  // TWSI held in reset
    EXPECT_EQ(bus().traceText(), "S A0+ X");
    startByte(0xA0);
    EXPECT_EQ(read(PXA_I2C_ISR), 0u);
    EXPECT_EQ(unit().gatedAccesses - gated, 3u);
    EXPECT_EQ(unit().icr(), 0u);  // back at its reset values
    EXPECT_EQ(bus().traceText(), "S A0+ X");
}

TEST_F(UnitModel, OtherSizesAndOffsetsAreGuestErrors) {
    hal::read16(regs() + PXA_I2C_ISR);
    hal::read32(regs() + 0x04);
    hal::write32(regs() + PXA_I2C_IBMR, 0);
    qtest::expectGuestErrors();
    EXPECT_EQ(board().guestErrors.size(), 3u);
}

}  // namespace
