// Rules of the I2C unit model that the drivers rely on but that no driver path shows on its
// own: the time a byte and a STOP take at each speed, the busy bit over the unit's own
// transfer, the sticky and live status bits, master abort, unit reset, a unit off or
// unclocked.
#include "i2c_fixture.h"
#include "sim/models/apbc.h"

namespace {

using i2ctest::Booted;
using sim::I2cUnit;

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
    static void startByte(BYTE address, DWORD extra = 0) {
        write(PXA_I2C_IDBR, address);
        write(PXA_I2C_ICR, kOn | extra | PXA_I2C_ICR_START | PXA_I2C_ICR_TB);
    }
    static void nextByte(DWORD extra = 0) { write(PXA_I2C_ICR, kOn | extra | PXA_I2C_ICR_TB); }
    // Time enough for any byte and its STOP at standard speed.
    static void settle() { board().clock.advance(200000); }
    static uint64_t now() { return board().clock.now(); }
};

// Each kind of byte at each speed: nothing of it shows before its time is up, all of it at
// that moment.
struct TimingCase {
    const char* what;
    bool fast;
    enum Kind { Address, Write, Read } kind;
    uint64_t ns;
};

class UnitTiming : public UnitModel, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(UnitTiming, AByteTakesItsBitTimesAtTheSpeedSet) {
    const TimingCase& c = GetParam();
    const DWORD fm = c.fast ? PXA_I2C_ICR_FM : 0;
    chip.ptr = 0x21;
    if (c.kind != TimingCase::Address) {
        startByte(c.kind == TimingCase::Read ? 0xA1 : 0xA0, fm);
        settle();
        write(PXA_I2C_ISR, PXA_I2C_ISR_STICKY);
        bus().clearTrace();
    }
    if (c.kind == TimingCase::Address) {
        startByte(0xA0, fm);
    } else {
        write(PXA_I2C_IDBR, 0x5A);
        nextByte(fm);
    }
    const uint64_t t0 = now();  // the moment the TB write took effect
    const DWORD done = c.kind == TimingCase::Read ? PXA_I2C_ISR_IRF : PXA_I2C_ISR_ITE;

    board().clock.runUntil(t0 + c.ns - 1);
    EXPECT_TRUE(unit().byteInFlight());
    EXPECT_EQ(unit().isr() & done, 0u);
    EXPECT_EQ(bus().traceText(), "");
    EXPECT_EQ(icr() & PXA_I2C_ICR_TB, PXA_I2C_ICR_TB);
    if (c.kind == TimingCase::Read) {
        EXPECT_EQ(unit().peek(PXA_I2C_IDBR), 0x5Au) << "IDBR before the byte is in";
    }

    board().clock.runUntil(t0 + c.ns);
    EXPECT_FALSE(unit().byteInFlight());
    EXPECT_EQ(unit().isr() & done, done);
    EXPECT_EQ(icr() & PXA_I2C_ICR_TB, 0u);  // TB cleared itself
    const char* trace = c.kind == TimingCase::Address ? "S A0+" : c.kind == TimingCase::Write ? "W 5A+" : "R 61+";
    EXPECT_EQ(bus().traceText(), trace);
    if (c.kind == TimingCase::Read) {
        EXPECT_EQ(read(PXA_I2C_IDBR), 0x61u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnitTiming,
    ::testing::Values(TimingCase{"standard address byte 10 bits", false, TimingCase::Address, 100000},
                      TimingCase{"fast address byte 10 bits", true, TimingCase::Address, 25000},
                      TimingCase{"standard data byte 9 bits", false, TimingCase::Write, 90000},
                      TimingCase{"fast data byte 9 bits", true, TimingCase::Write, 22500},
                      TimingCase{"standard received byte 9 bits", false, TimingCase::Read, 90000},
                      TimingCase{"fast received byte 9 bits", true, TimingCase::Read, 22500}),
    qtest::CaseName());

// Status polled at once, as a driver that does not wait would: no byte is done however
// often it looks.
TEST_F(UnitModel, PollingDoesNotHurryAByte) {
    startByte(0xA0);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(read(PXA_I2C_ISR) & PXA_I2C_ISR_ITE, 0u) << "poll " << i;
    EXPECT_TRUE(unit().byteInFlight());
    EXPECT_EQ(bus().traceText(), "");
}

// The next byte written before transmit-empty finds TB still set: it never goes out.
TEST_F(UnitModel, ADriverThatDoesNotWaitLosesItsSecondByte) {
    startByte(0xA0);
    settle();
    write(PXA_I2C_IDBR, 0x01);
    nextByte();
    write(PXA_I2C_IDBR, 0x02);  // too early: the first data byte is still on the bus
    nextByte(PXA_I2C_ICR_STOP);
    settle();
    EXPECT_EQ(bus().traceText(), "S A0+ W 01+");
    EXPECT_TRUE(unit().ownsBus());  // the STOP went with the lost byte
}

TEST_F(UnitModel, TheUnitIsBusyFromItsStartToTheEndOfItsStop) {
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, 0u);
    startByte(0xA0);
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, PXA_I2C_ISR_UB);  // the START is on its way
    settle();
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, PXA_I2C_ISR_UB);  // between bytes
    write(PXA_I2C_IDBR, 0x07);
    nextByte(PXA_I2C_ICR_STOP);
    const uint64_t t0 = now();
    board().clock.runUntil(t0 + 90000);  // the byte is done, its STOP is on the wires
    EXPECT_EQ(unit().isr() & (PXA_I2C_ISR_UB | PXA_I2C_ISR_ITE), PXA_I2C_ISR_UB | PXA_I2C_ISR_ITE);
    EXPECT_TRUE(unit().stopInFlight());
    EXPECT_EQ(bus().traceText(), "S A0+ W 07+");
    board().clock.runUntil(t0 + 90000 + I2cUnit::kStandardBitNs - 1);
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, PXA_I2C_ISR_UB);
    board().clock.runUntil(t0 + 90000 + I2cUnit::kStandardBitNs);
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, 0u);
    EXPECT_EQ(bus().traceText(), "S A0+ W 07+ P");
    EXPECT_EQ(chip.stops, 1u);
    // The bus-busy bits never showed the unit's own transfer.
    EXPECT_EQ(unit().isr() & (PXA_I2C_ISR_IBB | PXA_I2C_ISR_EBB), 0u);
}

TEST_F(UnitModel, AStartAskedForDuringAStopWaitsForIt) {
    startByte(0xA0);
    settle();
    write(PXA_I2C_IDBR, 0x07);
    nextByte(PXA_I2C_ICR_STOP);
    board().clock.advance(90000);
    ASSERT_TRUE(unit().stopInFlight());
    const uint64_t stopEnd = now() + I2cUnit::kStandardBitNs;  // at most
    startByte(0xA1);
    EXPECT_TRUE(unit().stopInFlight());
    board().clock.runUntil(stopEnd + 100000);
    EXPECT_EQ(bus().traceText(), "S A0+ W 07+ P S A1+");
}

TEST_F(UnitModel, OnlyStickyBitsClearAndTheNakBitIsLive) {
    startByte(0x20);  // nobody: NAK
    settle();
    EXPECT_EQ(read(PXA_I2C_ISR), PXA_I2C_ISR_NAK | PXA_I2C_ISR_UB | PXA_I2C_ISR_ITE | PXA_I2C_ISR_BED);
    write(PXA_I2C_ISR, 0xFFF);
    EXPECT_EQ(read(PXA_I2C_ISR), PXA_I2C_ISR_NAK | PXA_I2C_ISR_UB);  // read-only, survive the write
    // The next acknowledged byte clears it.
    startByte(0xA0);
    settle();
    EXPECT_EQ(read(PXA_I2C_ISR), PXA_I2C_ISR_UB | PXA_I2C_ISR_ITE);
    EXPECT_EQ(bus().traceText(), "S 20- Sr A0+");
}

TEST_F(UnitModel, BusBusyBitsShowOthersHoldingTheBus) {
    startByte(0xA0);
    settle();
    EXPECT_TRUE(unit().ownsBus());
    EXPECT_EQ(read(PXA_I2C_ISR) & (PXA_I2C_ISR_IBB | PXA_I2C_ISR_EBB), 0u);
    bus().faults.sdaHeldLow = true;
    EXPECT_EQ(read(PXA_I2C_ISR) & (PXA_I2C_ISR_IBB | PXA_I2C_ISR_EBB), PXA_I2C_ISR_IBB | PXA_I2C_ISR_EBB);
    EXPECT_EQ(read(PXA_I2C_IBMR), 0x2u);  // data line low, clock high
}

// A byte that found the data line held goes once it is free, and then takes its time.
TEST_F(UnitModel, AByteWaitsForAHeldLineThenTakesItsTime) {
    bus().faults.sdaHeldLow = true;
    startByte(0xA0);
    settle();
    EXPECT_TRUE(unit().byteInFlight());
    EXPECT_EQ(bus().traceText(), "busy");
    bus().faults.sdaHeldLow = false;
    read(PXA_I2C_ISR);
    const uint64_t t0 = now();
    board().clock.runUntil(t0 + 100000 - 1);
    EXPECT_TRUE(unit().byteInFlight());
    board().clock.runUntil(t0 + 100000);
    EXPECT_EQ(bus().traceText(), "busy S A0+");
}

TEST_F(UnitModel, MasterAbortStopsOwnTransferAndIsHarmlessWhenIdle) {
    write(PXA_I2C_ICR, kOn | PXA_I2C_ICR_MA);
    EXPECT_EQ(icr(), kOn);  // cleared itself
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, 0u);
    EXPECT_EQ(bus().traceText(), "");
    startByte(0xA0);
    settle();
    write(PXA_I2C_ICR, kOn | PXA_I2C_ICR_MA);
    EXPECT_TRUE(unit().stopInFlight());
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, PXA_I2C_ISR_UB);
    EXPECT_EQ(icr(), kOn | PXA_I2C_ICR_MA);  // until the STOP is done
    board().clock.advance(I2cUnit::kStandardBitNs);
    EXPECT_EQ(icr(), kOn);
    EXPECT_EQ(bus().traceText(), "S A0+ P");
    EXPECT_EQ(chip.stops, 1u);
    EXPECT_FALSE(unit().ownsBus());
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, 0u);
    // A byte in flight is cancelled by the abort.
    startByte(0xA0);
    settle();
    write(PXA_I2C_IDBR, 0x33);
    nextByte();
    write(PXA_I2C_ICR, kOn | PXA_I2C_ICR_MA);
    EXPECT_EQ(icr() & PXA_I2C_ICR_TB, 0u);
    settle();
    EXPECT_EQ(bus().traceText(), "S A0+ P S A0+ P");
}

TEST_F(UnitModel, UnitResetDropsTheTransfer) {
    startByte(0xA0);
    settle();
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
    settle();
    EXPECT_EQ(unit().ignoredTransfers, 1u);
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_UB, 0u);
    EXPECT_EQ(bus().traceText(), "");
}

TEST_F(UnitModel, ByteWithoutStartOnAnIdleBusIsAGuestError) {
    write(PXA_I2C_IDBR, 0x55);
    write(PXA_I2C_ICR, kOn | PXA_I2C_ICR_TB);
    qtest::expectGuestErrors();
    ASSERT_EQ(board().guestErrors.size(), 1u);
    EXPECT_NE(board().guestErrors[0].find("without START"), std::string::npos);
    settle();
    EXPECT_EQ(bus().traceText(), "");
}

TEST_F(UnitModel, UnitHeldInResetIgnoresAccessesAndLetsGoOfTheBus) {
    startByte(0xA0);
    settle();
    ASSERT_TRUE(unit().ownsBus());
    const uint64_t gated = unit().gatedAccesses;
    qtest::expectGuestErrors();  // each access to the unit held in reset
    hal::write32(RTCTX_GetUserRegister(RTCTX_APBC, 0) + 4 * 11, 0x4);  // TWSI held in reset
    EXPECT_EQ(bus().traceText(), "S A0+ X");
    startByte(0xA0);
    EXPECT_EQ(read(PXA_I2C_ISR), 0u);
    EXPECT_EQ(unit().gatedAccesses - gated, 3u);
    EXPECT_EQ(unit().icr(), 0u);  // back at its reset values
    settle();
    EXPECT_EQ(bus().traceText(), "S A0+ X");
}

// Clocks stopped in the middle of a byte: it stands still and finishes its time later.
TEST_F(UnitModel, AByteStandsStillWhileTheClocksAreOff) {
    const DWORD apbc = RTCTX_GetUserRegister(RTCTX_APBC, 0) + 4 * 11;
    const DWORD clocks = hal::read32(apbc);
    startByte(0xA0);
    board().clock.advance(40000);
    hal::write32(apbc, clocks & ~0x3u);  // functional and bus clocks off, not in reset
    board().clock.advance(1000000);
    EXPECT_TRUE(unit().byteInFlight());
    EXPECT_EQ(bus().traceText(), "");
    hal::write32(apbc, clocks);
    board().clock.advance(55000);
    EXPECT_TRUE(unit().byteInFlight());
    board().clock.advance(10000);
    EXPECT_EQ(bus().traceText(), "S A0+");
}

TEST_F(UnitModel, OtherSizesAndOffsetsAreGuestErrors) {
    hal::read16(regs() + PXA_I2C_ISR);
    hal::read32(regs() + 0x04);
    hal::write32(regs() + PXA_I2C_IBMR, 0);
    qtest::expectGuestErrors();
    EXPECT_EQ(board().guestErrors.size(), 3u);
}

}  // namespace
